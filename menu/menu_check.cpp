// The menu check: every problem of a menu file, reported without stopping at the first one.
#include "menu/menu_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "comm/hex_text.h"
#include "menu/item_rules.h"
#include "menu/menu_load_error.h"
#include "menu/menu_wait_bounds.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"

namespace talvoris {
namespace {

constexpr char kGlobalSection[] = "GlobalSettings";
// A language's position here is also its index into budgets_, so CheckItem charges the rules of
// one language to the same budget throughout a run.
constexpr const char* kLanguages[] = {"CN", "CHT", "EN", "JP"};
// Positions a 3-byte item can hold.
constexpr size_t kMaxPositions = 24;
// A list of bad values names at most this many.
constexpr size_t kValuesNamed = 5;

// One integer key to check. With nonNegative set, CheckInteger reports a value below zero; def is
// the value handed to the read for a key the menu leaves out.
struct IntegerKey {
  const char* key;
  bool nonNegative;
  int32_t def = 0;
};

constexpr IntegerKey kGlobalIntegers[] = {
    {"MenuVersion", false},         {"SectionCount", true},        {"AffirmReadDisable", false},
    {"ReadOnLastFail", false},      {"TimeOutItem", false},        {"TimeOutPage", false},
    {"WriteReadDelay", true},       {"ReadMenuDelay", true},       {"SleepBeforeRead", true},
    {"ClearBeforeReadMenu", false}, {"MultiReadRetry", false},     {"CleanSleeptime", true},
    {"DeepcleanSleeptime", true},   {"RollercleanTime", true},     {"ChangeHeadTime", true},
    {"ChangeBoxTime", true},        {"DeepcleanIntervaltime", true}, {"NewPrinterSleeptime", true},
    {"SettingCommand", false},      {"LenBM", false},              {"LenLock", false},
    {"IconScheme", false},
};

// The order matters: CheckItem picks its results by index, numbers[1] being ParameterCount and
// numbers[2] being Default. Adding or moving an entry means adjusting those indexes.
constexpr IntegerKey kItemIntegers[] = {
    {"TaskIndex", false}, {"ParameterCount", true, 1}, {"Default", false}, {"SubGroup", false}};

// header is the section that holds the page's ItemCount; itemPrefix is what the section names of
// its items start with.
struct Page {
  const char* header;
  const char* itemPrefix;
};

constexpr Page kPages[] = {{"BaseSection", "BaseItem"},         {"AdvanceSection", "AdvanceItem"},
                           {"MaintenanceSection", "MaintenanceItem"}, {"SubGroup01", "SubGroup01Item"},
                           {"SubGroup02", "SubGroup02Item"},    {"SubGroup64", "SubGroup64Item"}};

// Pads the number to at least two digits and never cuts it: BaseItem with 7 gives BaseItem07, with
// 100 it gives BaseItem100.
std::string NumberedSection(std::string_view prefix, int32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return std::string(prefix) + digits;
}

// Collects the problems of one menu. An object is good for one Run, because Run moves the list out
// while the counters and rule budgets keep their state. The message box handler in CheckMenu fills
// boxes_ from outside while Run is parsing rules.
class Checker {
 public:
  explicit Checker(const IniFile& ini) : ini_(ini) {}

  std::vector<MenuProblem> Run() {
    if (!ini_.SectionExists(kGlobalSection)) {
      // This problem does not end the run: descriptors and pages are still checked below.
      Add(Kind::Global, "", "", "there is no [GlobalSettings] section (every global setting takes its default)");
    } else {
      for (const IntegerKey& k : kGlobalIntegers) CheckInteger(kGlobalSection, "", k);
      // Read a second time because the loop above drops the values it checked. An out-of-range
      // MenuVersion was already reported there, so it is left out here.
      const IniFile::CheckedInteger version = ini_.ReadIntegerChecked(kGlobalSection, "MenuVersion", 0);
      if (!version.outOfRange && version.value != 0 && version.value != 1)
        Add(Kind::Global, kGlobalSection, "", "MenuVersion " + version.text + " is neither 0 nor 1");
    }
    for (const char* descriptor : {"BaseItem00", "BaseItem99", "BaseItemME"}) CheckIcon(descriptor, "");
    for (const Page& page : kPages) CheckPage(page);
    // Must come after every other check, since the counts of unlisted problems are final only
    // then.
    CountTheRest();
    return std::move(problems_);
  }

 private:
  // Kinds of problem, each listed up to kMaxProblemsPerKind times.
  enum class Kind { Global, Number, Icon, Page, MissingItem, ParameterCount, ValueFit, Rule, RuleEntry, Positions, Count };
  // Gives the wording used in the closing line of a kind. Count is no kind but the size of the
  // per-kind arrays, so it falls through to the empty text.
  static const char* KindText(Kind kind) {
    switch (kind) {
      case Kind::Global: return "global settings";
      case Kind::Number: return "numbers that do not fit";
      case Kind::Icon: return "unknown icons";
      case Kind::Page: return "page item counts";
      case Kind::MissingItem: return "missing item sections";
      case Kind::ParameterCount: return "parameter counts";
      case Kind::ValueFit: return "values that do not fit their bytes";
      case Kind::Rule: return "rules that cannot be read";
      case Kind::RuleEntry: return "rule entries that cannot be read";
      case Kind::Positions: return "position lists that are too long";
      case Kind::Count: break;
    }
    return "";
  }

  // Lists a problem, or only counts it once its kind has reached the limit. The count parameter
  // says how many problems the line stands for, so a dropped line that summarises 7 entries adds 7
  // to notListed_, not 1.
  void Add(Kind kind, std::string section, std::string item, std::string problem, uint64_t count = 1) {
    const size_t k = static_cast<size_t>(kind);
    if (listed_[k] == kMaxProblemsPerKind) {
      notListed_[k] += count;
      return;
    }
    ++listed_[k];
    problems_.push_back({std::move(section), std::move(item), std::move(problem), count});
  }

  // One line per kind for the problems left out of the list.
  void CountTheRest() {
    // The closing lines are pushed directly: the list of such a kind is full, so Add would count
    // the line as one more unlisted problem instead of showing it.
    for (size_t k = 0; k < static_cast<size_t>(Kind::Count); ++k)
      if (notListed_[k] > 0)
        problems_.push_back({"", "", std::to_string(notListed_[k]) + " more problems of the kind \"" +
                                         KindText(static_cast<Kind>(k)) + "\" are not listed",
                             notListed_[k]});
  }

  // Returns the value only when nothing was reported for it. An empty result tells the caller to
  // skip checks that depend on the number, so one bad number does not cause follow-up reports.
  std::optional<int32_t> CheckInteger(const std::string& section, const std::string& item, const IntegerKey& k) {
    const IniFile::CheckedInteger v = ini_.ReadIntegerChecked(section, k.key, k.def);
    if (v.outOfRange) {
      Add(Kind::Number, section, item, std::string(k.key) + " \"" + v.text + "\" does not fit a 32-bit whole number");
      return std::nullopt;
    }
    if (k.nonNegative && v.value < 0) {
      Add(Kind::Number, section, item, std::string(k.key) + " \"" + v.text + "\" must not be negative");
      return std::nullopt;
    }
    // The wait bounds apply to global settings only; a key of the same name in an item or page
    // section is not held to them.
    if (section == kGlobalSection) {
      if (std::optional<std::string> problem = MenuWaitProblem(k.key, v.value)) {
        Add(Kind::Global, section, item, *problem);
        return std::nullopt;
      }
    }
    return v.value;
  }

  void CheckIcon(const std::string& section, const std::string& item) {
    const std::string icon = ini_.ReadString(section, "Icon", "");
    if (!icon.empty() && !IsKnownTileIcon(icon))
      Add(Kind::Icon, section, item, "the icon \"" + icon + "\" is not one the program carries (the default icon is shown)");
  }

  void CheckPage(const Page& page) {
    // A page the menu does not have is no problem; only a page that is present must have a usable
    // ItemCount.
    if (!ini_.SectionExists(page.header)) return;
    // Negative counts are allowed through here so that the range check below reports them as a
    // page problem. A missing ItemCount reads as 0 and is reported as an empty page.
    const std::optional<int32_t> count = CheckInteger(page.header, "", {"ItemCount", false});
    if (!count) return;
    if (*count < 0 || *count > kMaxPageItems) {
      Add(Kind::Page, page.header, "", "ItemCount " + std::to_string(*count) + " is outside 0 to " + std::to_string(kMaxPageItems));
      return;
    }
    if (*count == 0) Add(Kind::Page, page.header, "", "the page is empty (ItemCount 0)");
    // Items are numbered from 1 and the count is included: ItemCount 3 checks items 01, 02 and 03,
    // and 0 checks none.
    for (int32_t i = 1; i <= *count; ++i) CheckItem(NumberedSection(page.itemPrefix, i), *count);
  }

  // The item's name for a report: its English title, any title, or its Name key.
  std::string ItemName(const std::string& section) const {
    for (const char* lang : {"EN", "CN", "CHT", "JP"}) {
      std::string title = ini_.ReadString(section, std::string("Title.") + lang, "");
      if (!title.empty()) return title;
    }
    return ini_.ReadString(section, "Name", "");
  }

  void CheckItem(const std::string& section, int32_t count) {
    if (!ini_.SectionExists(section)) {
      Add(Kind::MissingItem, section, "", "the item section is missing (ItemCount is " + std::to_string(count) + ")");
      return;
    }
    const std::string name = ItemName(section);
    std::optional<int32_t> numbers[std::size(kItemIntegers)];
    for (size_t k = 0; k < std::size(kItemIntegers); ++k) numbers[k] = CheckInteger(section, name, kItemIntegers[k]);
    CheckIcon(section, name);

    const std::string type = AsciiUpper(ini_.ReadString(section, "RuleType", ""));
    const bool hasRule = type == "ENUM" || type == "SERIAL";
    // Without a usable width neither the default nor the rules can be judged, so the item's check
    // ends here. The number problem itself is already reported.
    const std::optional<int32_t> bytes = numbers[1];
    if (!bytes) return;
    // CheckInteger has turned down negative values for this key, so the conversion to unsigned
    // keeps the value.
    const uint32_t n = static_cast<uint32_t>(*bytes);
    if (hasRule && (n < 1 || n > 3)) {
      Add(Kind::ParameterCount, section, name, "ParameterCount " + std::to_string(n) + " is not 1, 2 or 3, so no value can be sent");
      return;
    }
    // Runs for items without a rule too, but only for widths of 1 to 3 bytes. A default that
    // already failed as a number is skipped.
    if (numbers[2] && (n == 1 || n == 2 || n == 3) && !WireValueFits(*numbers[2], n))
      Add(Kind::ValueFit, section, name, NotFitting("Default", {*numbers[2]}, n));
    if (!hasRule) return;

    for (size_t l = 0; l < std::size(kLanguages); ++l) {
      const std::string key = std::string("Rule.") + kLanguages[l];
      if (!ini_.ValueExists(section, key)) continue;
      TSettingItem item;
      item.Title = name;
      item.RuleType = type;
      item.nParameterByte = n;
      item.RuleString = ini_.ReadString(section, key, "");
      try {
        // The budget outlives the item: later items with a rule in the same language draw on what
        // earlier ones left.
        ParseItemRule(item, &budgets_[l]);
      } catch (const MenuLoadError& e) {
        Add(Kind::Rule, section, name, key + ": " + e.Problem());
        continue;
      }
      std::vector<std::string> boxes = TakeBoxes();
      // Lists the first entries one by one and sums up the others: 10 boxes give 3 lines and a
      // fourth with count 7, so the totals still add up.
      for (size_t b = 0; b < std::min(boxes.size(), kMaxEntriesPerRule); ++b)
        Add(Kind::RuleEntry, section, name, key + ": " + boxes[b]);
      if (boxes.size() > kMaxEntriesPerRule)
        Add(Kind::RuleEntry, section, name,
            key + ": and " + std::to_string(boxes.size() - kMaxEntriesPerRule) + " more entries that cannot be read",
            boxes.size() - kMaxEntriesPerRule);
      // For 3-byte items the number of rule values is limited, not the size of each, so the fit
      // check below is skipped.
      if (n == 3) {
        if (item.RuleValues.RuleValue.size() > kMaxPositions)
          Add(Kind::Positions, section, name, key + " lists " + std::to_string(item.RuleValues.RuleValue.size()) +
                                 " positions; a 3-byte item holds at most 24");
        continue;
      }
      // The values of one rule that do not fit are gathered into a single problem, however many
      // there are.
      std::vector<int64_t> bad;
      for (int32_t v : item.RuleValues.RuleValue)
        if (!WireValueFits(v, n)) bad.push_back(v);
      if (!bad.empty()) Add(Kind::ValueFit, section, name, key + ": " + NotFitting("rule value", bad, n));
    }
  }

  // Builds the sentence in singular or plural. A single 300 at n = 1 reads "rule value 300 does
  // not fit the item's 1 byte", followed by the range; of 7 values, five are named, then "and 2
  // more".
  static std::string NotFitting(const std::string& what, const std::vector<int64_t>& values, uint32_t n) {
    const WireValueRange r = WireValueLimits(n);
    std::string list;
    for (size_t i = 0; i < std::min(values.size(), kValuesNamed); ++i) list += (i ? ", " : "") + std::to_string(values[i]);
    if (values.size() > kValuesNamed) list += " and " + std::to_string(values.size() - kValuesNamed) + " more";
    return what + (values.size() > 1 ? "s " : " ") + list + " do" + (values.size() > 1 ? "" : "es") +
           " not fit the item's " + std::to_string(n) + " byte" + (n == 1 ? "" : "s") + " (" + std::to_string(r.min) +
           " to " + std::to_string(r.max) + ")";
  }

 public:
  // Boxes the rule parser showed since the last call.
  std::vector<std::string> boxes_;

 private:
  std::vector<std::string> TakeBoxes() { return std::exchange(boxes_, {}); }

  // Held by reference, so the menu must outlive the checker.
  const IniFile& ini_;
  RuleBudget budgets_[std::size(kLanguages)];
  std::vector<MenuProblem> problems_;
  size_t listed_[static_cast<size_t>(Kind::Count)] = {};
  uint64_t notListed_[static_cast<size_t>(Kind::Count)] = {};
};

}  // namespace

// With an item the text starts like [BaseItem03] item "Speed": and without one the colon is
// inserted before the trailing space, giving [BaseItem03]: instead.
std::string MenuProblem::Text() const {
  std::string out;
  if (!section.empty()) out += "[" + section + "] ";
  if (!item.empty()) out += "item \"" + item + "\": ";
  else if (!section.empty()) out.insert(out.size() - 1, ":");
  return out + problem;
}

std::vector<MenuProblem> CheckMenu(const IniFile& ini) {
  if (!LooksLikeMenu(ini))
    return {{"", "", "the file is not a printer menu: it has no [GlobalSettings], page or descriptor section"}};
  Checker checker(ini);
  // The rule parser reports bad entries in boxes; here they become problems.
  MessageBoxHandler previous = SetMessageBoxHandler([&checker](const MessageBoxRequest& r) {
    checker.boxes_.push_back(r.text);
    // Answering Ok at once lets the parser carry on without waiting for a user.
    return MsgAnswer::Ok;
  });
  std::vector<MenuProblem> problems;
  // The installed handler refers to the local checker, so the previous one has to be put back on
  // both ways out, normal return and exception, before checker is destroyed.
  try {
    problems = checker.Run();
  } catch (...) {
    SetMessageBoxHandler(previous);
    throw;
  }
  SetMessageBoxHandler(previous);
  return problems;
}

std::vector<MenuProblem> CheckMenuFile(const std::string& path) {
  if (!FileExists(path)) return {{"", "", "the menu file \"" + path + "\" does not exist or is not a regular file"}};
  try {
    // Only IniFileError becomes a problem line; other exceptions reach the caller.
    return CheckMenu(IniFile::Load(path));
  } catch (const IniFileError& e) {
    return {{"", "", e.what()}};
  }
}

bool IsKnownTileIcon(std::string_view name) {
  for (size_t i = 0; i < kKnownTileIconCount; ++i)
    if (EqualsNoCase(kKnownTileIcons[i], name)) return true;
  return false;
}

}  // namespace talvoris
