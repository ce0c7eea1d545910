/*
 * Builds the text of a menu loading error from its place and problem, and copies an error with a
 * new file and section.
 */
#include "menu/menu_load_error.h"

namespace talvoris {
namespace {

// Empty parts drop out with their separators: no file, section "BaseItem01" and title "Speed"
// give: section [BaseItem01], item "Speed": problem.
std::string Compose(const std::string& file, const std::string& section, const std::string& title,
                    const std::string& problem) {
  std::string where;
  if (!file.empty()) where += "menu file \"" + file + "\"";
  if (!section.empty()) where += (where.empty() ? "section [" : ", section [") + section + "]";
  if (!title.empty()) where += (where.empty() ? "item \"" : ", item \"") + title + "\"";
  return where.empty() ? problem : where + ": " + problem;
}

}  // namespace

// The base class is initialised first, so Compose reads the strings before the members move them
// away.
MenuLoadError::MenuLoadError(std::string menuFile, std::string section, std::string itemTitle,
                             std::string problem)
    : std::runtime_error(Compose(menuFile, section, itemTitle, problem)),
      menu_file_(std::move(menuFile)),
      section_(std::move(section)),
      item_title_(std::move(itemTitle)),
      problem_(std::move(problem)) {}

MenuLoadError MenuLoadError::In(const std::string& menuFile, const std::string& section) const {
  return MenuLoadError(menuFile, section, item_title_, problem_);
}

}  // namespace talvoris
