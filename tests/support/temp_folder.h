#pragma once
// A temporary folder removed with everything in it when the object goes away.
#include <string>
#include <string_view>

namespace talvoris::test {

class TempFolder {
 public:
  TempFolder();  // in the user's temporary folder
  explicit TempFolder(const std::string& base);  // in `base`
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Full path of `name` inside the folder.
  std::string File(std::string_view name) const;
  // Writes `bytes` to `name` inside the folder and returns its full path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// Reads a whole file into a string (empty when missing).
std::string ReadFileText(const std::string& path);

}  // namespace talvoris::test
