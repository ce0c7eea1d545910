#pragma once
// The error that ends the loading of a menu: a number that does not convert where the menu
// cannot do without it, or a size the program refuses. The message names the menu file, the
// section and the item so the menu's author can find the line.
#include <stdexcept>
#include <string>

namespace talvoris {

class MenuLoadError : public std::runtime_error {
 public:
  MenuLoadError(std::string menuFile, std::string section, std::string itemTitle, std::string problem);

  const std::string& MenuFile() const { return menu_file_; }
  const std::string& Section() const { return section_; }
  const std::string& ItemTitle() const { return item_title_; }
  const std::string& Problem() const { return problem_; }

  // The same error placed in a file and section (rule parsing knows neither).
  MenuLoadError In(const std::string& menuFile, const std::string& section) const;

 private:
  std::string menu_file_;
  std::string section_;
  std::string item_title_;
  std::string problem_;
};

}  // namespace talvoris
