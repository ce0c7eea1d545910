#pragma once
// Items of the loaded menu as talvoris-ctl names them: pages by name, items by index or Name,
// values by rule value or title, and the printer's menu and values for a printer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/ctl_printers.h"
#include "menu/scheme_options.h"

namespace talvoris::ctl {

// A title as talvoris-ctl prints it in a line of text: control characters (tabs, line breaks of
// a menu's titles) become blanks, so a title never adds a column to a tab-separated line. (JSON
// documents carry the menu's titles as they are, their control characters escaped.)
std::string OneLineText(std::string_view text);

struct PageName {
  uint8_t number;
  const char* name;
};
// The item pages in the order "all" shows them.
const std::vector<PageName>& ItemPages();
// "base", "advanced", "maintenance", "group1", "group2", "group64"; empty for an unknown name.
std::optional<uint8_t> PageByName(const std::string& name);
const char* NameOfPage(uint8_t page);

struct ItemRef {
  uint8_t page;
  int32_t index;
};
// An item by its index on `page`, or by its Name (exact, else without case) on `page` first and
// then on the other pages. Empty when none.
std::optional<ItemRef> FindItem(const TSchemeOptions2& model, const std::string& token, uint8_t page);

// Why a value is refused (empty: accepted) and the value.
struct ValueChoice {
  int32_t value = 0;
  std::string refusal;
};
// VALUE for an item: a value of its rule, or the title of one (exact, or up to its " (" remark);
// for a 3-byte item a number that fits or a list of positions 1..24 ("1, 3, 24"). Anything
// else, and every value that would not fit the item's bytes, is refused.
ValueChoice ChooseValue(const TSettingItem& item, const std::string& text);

// Loads the menu of `printer` into SchemeOptions (and sets PrinterName and the work files for a
// queue), as the program's start does: the driver's menu, then for a menu of version 1 the
// menu downloaded from the printer. Returns an empty string, or why it failed.
std::string LoadMenuOf(const CtlPrinter& printer);

// Whether `page` is the ink maintenance page (its second item an ink action): its items are
// actions the windows run, not values they read or set.
bool IsInkActionPage(const TSchemeOptions2& model, uint8_t page);

// Reads `page`'s values from the printer over USB into the model, as the main window does. The
// ink maintenance page (its second item an ink action) is not read: false with `skipped` set.
bool ReadPageValues(const CtlPrinter& printer, uint8_t page, bool& skipped);

}  // namespace talvoris::ctl
