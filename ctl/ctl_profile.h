#pragma once
// Settings profiles: every settable item of a printer's value pages in a text file that people
// can read and `diff`, and that talvoris-ctl can load into another printer.
//
//   # talvoris-ctl settings profile
//   # Taken from "RK-210" (usb://Talvoris/RK-210?serial=RK0001) on 2026-12-16 15:30 UTC.
//   talvoris-profile 1
//   model RK-210
//   menu-version 0
//
//   [base]
//   # Print density
//   PrintDensity = 2  # Dark
//
// Lines starting with "#" are comments; after a value, "#" starts the value's title. Pages come
// in the order `show --page all` gives them, items in menu order. An item is named by its Name;
// one whose Name cannot name it (empty, the same as another item's on its page, or holding
// blanks, "=", "#", "[", "]", a leading "@" or control characters) by "@" and its index. A
// value of "-" is one the printer did not report (or holds outside the item's rule): it is
// never written to a printer.
#include <cstdint>
#include <string>
#include <vector>

#include "menu/scheme_options.h"

namespace talvoris::ctl {

constexpr int kProfileFormat = 1;
// Larger files are refused unread: a profile of the largest menu is far below it.
constexpr size_t kMaxProfileBytes = 1 << 20;

struct ProfileItem {
  uint8_t page = 0;
  std::string key;         // the item's Name, or "@INDEX"
  int32_t value = kNoValue;  // kNoValue: "-"
  std::string title;       // the item's title, for people
  std::string valueTitle;  // the value's title, for people
  int line = 0;            // the line of the file it was read from; 0 when taken from a printer
};

struct Profile {
  std::string model;
  int32_t menuVersion = 0;
  bool menuVersionGiven = false;  // the file has a menu-version line (a printer's profile always)
  std::vector<ProfileItem> items;  // page order, then menu order
};

// Whether an item of a value page holds a value that can be set: 1, 2 or 3 value bytes and a set
// command that is not a whole command of its own.
bool IsProfileItem(const TTagSections& g, const TSettingItem& item);

// The value pages of the loaded menu, in page order: item pages that have items, without the ink
// maintenance page (its items are actions).
std::vector<uint8_t> ProfilePages(const TSchemeOptions2& model);

// The keys that name the items of `page` in a profile, by index.
std::vector<std::string> ProfileKeys(const TSchemeOptions2& model, uint8_t page);

// The profile of the loaded menu's current values (read the ProfilePages first).
Profile ProfileOfModel(const TSchemeOptions2& model, const std::string& printerModel);

// The file text; `origin` (where and when it was taken) goes into a comment line.
std::string ProfileText(const Profile& profile, const std::string& origin);

// Reads a profile from untrusted bytes. `source` names the file in messages. Raises
// CtlError(kCtlBadProfile) naming the line for a file that is not valid UTF-8, not a profile, of a
// newer format, or holds a line that cannot be read, an unknown page, a repeated page or item, or
// a value that is no whole number. Items are not checked against a menu here (see MatchProfile).
Profile ParseProfile(std::string_view bytes, const std::string& source);

// The profile in file `path`: refused (kCtlBadProfile) when it is no regular file, larger than
// kMaxProfileBytes or cannot be read; otherwise as ParseProfile.
Profile ReadProfileFile(const std::string& path);

// A profile item matched to the loaded menu.
struct MatchedItem {
  uint8_t page;
  int32_t index;
  int32_t value;
};

// The items of `profile` that hold a value, matched by page and key to the loaded menu. Raises
// CtlError(kCtlBadProfile) naming the line for an item the menu does not have on that page (or
// that holds no settable value there) and for a value that is not in the item's rule or does not
// fit its bytes.
std::vector<MatchedItem> MatchProfile(const Profile& profile, const TSchemeOptions2& model, const std::string& source);

}  // namespace talvoris::ctl
