#pragma once
// The menu check for menu authors (talvoris-menu check) and for menus that arrive from a
// printer: every problem of a menu file, not only the first one that stops the loading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvoris {

class IniFile;

struct MenuProblem {
  std::string section;  // where the problem is; empty for the whole file
  std::string item;     // the item's title (or name) when the problem is an item's
  std::string problem;
  // How many problems the line stands for: more than 1 for the line that counts the problems
  // of one kind left out of the list.
  uint64_t count = 1;
  // "[section] item "title": problem"
  std::string Text() const;
};

// Every problem of the menu, in file order: numbers that do not fit 32 bits (or are negative
// where the model keeps them unsigned), a missing [GlobalSettings] section, a MenuVersion other
// than 0 or 1, ItemCount outside 0 to 255, empty pages, missing item sections, rules that do not
// parse or pass the menu's rule budget (checked in every language the menu has a rule for), rule
// values and defaults that do not fit the item's bytes, rules with more positions than a
// 3-byte item has, and icons the program does not carry. A menu that loads cleanly and has none
// of these gives an empty list. Message boxes of the rule parser are collected, not shown.
// A menu may hold millions of bad entries: of each kind of problem the first
// kMaxProblemsPerKind are listed (of one rule's bad entries the first kMaxEntriesPerRule),
// and one closing line per kind counts the rest.
constexpr size_t kMaxProblemsPerKind = 20;
constexpr size_t kMaxEntriesPerRule = 3;
std::vector<MenuProblem> CheckMenu(const IniFile& ini);

// The same for a file; a file that is missing, unreadable or no menu at all is one problem.
std::vector<MenuProblem> CheckMenuFile(const std::string& path);

// Whether the program carries a tile icon of that name (compared without regard to case).
bool IsKnownTileIcon(std::string_view name);

// The names of the tile icons, generated from resources/icons at build time.
extern const char* const kKnownTileIcons[];
extern const size_t kKnownTileIconCount;

}  // namespace talvoris
