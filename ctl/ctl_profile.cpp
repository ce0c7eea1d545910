/*
 * Turns the settable items of a menu into a line-based text and back. Writing goes from
 * ProfileOfModel to ProfileText; reading goes from ReadProfileFile through ParseProfile to
 * MatchProfile, which ties the parsed lines to the items of a loaded menu. Both directions use
 * ProfilePages, ProfileKeys and IsProfileItem, so a key written from a menu is found again in that
 * menu. ParseProfile knows no menu and checks form only; rules and widths are checked by
 * MatchProfile. Errors end as CtlError with kCtlBadProfile, and a caller gets either a complete
 * result or none.
 */
#include "ctl/ctl_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <utility>

#include "comm/hex_text.h"
#include "ctl/ctl_command_line.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_items.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"
#include "process/program_texts.h"

namespace talvoris::ctl {
namespace {

// ProfileText writes this word and ParseProfile demands it, so changing it makes existing profiles
// unreadable.
constexpr std::string_view kFormatWord = "talvoris-profile";

// A name can serve as a key only if it holds no character that has a meaning in a line: blanks,
// "=", "#" and brackets. A leading "@" is kept for keys made from an index. UTF-8 letters are
// allowed.
bool UsableName(const std::string& name) {
  if (name.empty() || name[0] == '@' || !IsValidUtf8(name)) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '=' || c == '#' || c == '[' || c == ']') return false;
  return true;
}

// Why `value` cannot be set on `item`; empty when it can.
std::string RefusalOf(const TSettingItem& item, int32_t value) {
  // Only items of one or two bytes are held to their rule; a 3-byte item is checked for width
  // alone.
  if (item.nParameterByte == 1 || item.nParameterByte == 2) {
    bool inRule = false;
    for (const int32_t v : item.RuleValues.RuleValue) inRule = inRule || v == value;
    if (!inRule) return FillText(ProgramText("CtlNotInRule", "\"%1\" is not a value of the item's rule"), {std::to_string(value)});
  }
  // A value from the rule must fit as well, so both tests apply to the smaller items.
  if (!WireValueFits(value, item.nParameterByte)) {
    const WireValueRange r = WireValueLimits(item.nParameterByte);
    return FillText(ProgramText("CtlValueTooWide", "%1 does not fit the item's %2 byte(s) (%3 to %4)"),
                    {std::to_string(value), std::to_string(item.nParameterByte), std::to_string(r.min), std::to_string(r.max)});
  }
  return {};
}

// This does not return, and ParseProfile relies on that: after a failed test it goes on to use the
// optional it has just checked.
[[noreturn]] void BadLine(const std::string& source, int line, const std::string& why) {
  throw CtlError(kCtlBadProfile, FillText(ProgramText("CtlBadProfileLine", "%1, line %2: %3. Nothing was sent to the printer."),
                                          {source, std::to_string(line), why}));
}

[[noreturn]] void BadFile(const std::string& source, const std::string& why) {
  throw CtlError(kCtlBadProfile,
                 FillText(ProgramText("CtlBadProfile", "%1: %2. Nothing was sent to the printer."), {source, why}));
}

// A whole decimal number of at most 32 bits: digits with an optional sign, nothing else.
std::optional<int32_t> DecimalValue(std::string_view text) {
  size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Eleven characters are a sign and ten digits, as in "-2147483647", which std::stoll takes
  // without overflow. A longer text is refused even when its extra digits are leading zeros.
  if (at == text.size() || text.size() > 11 || text.find_first_not_of("0123456789", at) != std::string_view::npos)
    return std::nullopt;
  const long long n = std::stoll(std::string(text));
  // INT32_MIN itself is refused too, so the lowest number accepted is -2147483647.
  if (n < INT32_MIN + 1LL || n > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(n);
}

}  // namespace

// Decides both what is written to a profile and what a profile may set. A change here can make
// lines of existing profiles unknown items to MatchProfile.
bool IsProfileItem(const TTagSections& g, const TSettingItem& item) {
  if (item.nParameterByte < 1 || item.nParameterByte > 3) return false;
  const std::string_view set = TrimControl(item.SetInstruction);
  const std::string_view tail = TrimControl(g.InstructionTail);
  // A set command that ends with the frame end is a whole command (it takes no value).
  if (set.empty() || (!tail.empty() && set.size() >= tail.size() && set.substr(set.size() - tail.size()) == tail)) return false;
  // An item of one or two bytes without rule values is left out, as RefusalOf would refuse every
  // value for it.
  return item.nParameterByte == 3 || !item.RuleValues.RuleValue.empty();
}

// Empty pages are sorted out first, so IsInkActionPage is not asked about a page that has no
// items.
std::vector<uint8_t> ProfilePages(const TSchemeOptions2& model) {
  std::vector<uint8_t> pages;
  for (const PageName& p : ItemPages())
    if (model.GetItemLength(p.number) > 0 && !IsInkActionPage(model, p.number)) pages.push_back(p.number);
  return pages;
}

// Returns one key for every item of the page, settable or not, so that a key's place in the result
// equals the item's index. Names "Speed", "Dark", "Dark" give "Speed", "@1", "@2".
std::vector<std::string> ProfileKeys(const TSchemeOptions2& model, uint8_t page) {
  std::vector<std::string> names;
  std::map<std::string, int> uses;
  for (int32_t i = 0; i < model.GetItemLength(page); ++i) {
    TSettingItem item;
    model.GetItem(page, i, item);
    names.push_back(item.Name);
    ++uses[item.Name];
  }
  // All items that share a name get an index key, the first one included. The counts were finished
  // beforehand, so replacing a name here does not change the answer for the items after it.
  for (size_t i = 0; i < names.size(); ++i)
    if (!UsableName(names[i]) || uses[names[i]] > 1) names[i] = "@" + std::to_string(i);
  return names;
}

// Takes the values the model holds now, so the pages have to be read from the printer beforehand
// for the profile to show its settings.
Profile ProfileOfModel(const TSchemeOptions2& model, const std::string& printerModel) {
  Profile profile;
  profile.model = printerModel;
  profile.menuVersion = model.GlobalInfos().MenuVersion;
  for (const uint8_t page : ProfilePages(model)) {
    const std::vector<std::string> keys = ProfileKeys(model, page);
    for (int32_t i = 0; i < model.GetItemLength(page); ++i) {
      TSettingItem item;
      model.GetItem(page, i, item);
      if (!IsProfileItem(model.GlobalInfos(), item)) continue;
      ProfileItem p;
      p.page = page;
      p.key = keys[static_cast<size_t>(i)];
      // Titles on one line, as the file holds them, so a printer and a file compare alike.
      p.title = OneLineText(item.Title);
      // One of three cases follows: a missing value, a value that RefusalOf would refuse, or one
      // that can be set again. In the first two the item stays in the profile with kNoValue and a
      // text that says why.
      p.value = item.ValueCurrent;
      if (p.value == kNoValue) {
        p.valueTitle = ProgramText("CtlProfileNotReported", "not reported by the printer");
      } else if (!RefusalOf(item, p.value).empty()) {
        // A value no rule offers cannot be set again: kept for people, never written.
        p.valueTitle = FillText(ProgramText("CtlProfileOutsideRule", "the printer holds %1, which is not a value of the item's rule"),
                                {std::to_string(p.value)});
        p.value = kNoValue;
      } else {
        p.valueTitle = OneLineText(model.GetTitleFromValue(page, i, p.value));
      }
      profile.items.push_back(std::move(p));
    }
  }
  return profile;
}

// Texts from outside pass through OneLineText, because a line break in a title or in `origin`
// would start a line that ParseProfile reads as something else.
std::string ProfileText(const Profile& profile, const std::string& origin) {
  std::string text = "# talvoris-ctl settings profile: \"NAME = VALUE\" lines under their page; \"#\" starts a comment.\n";
  if (!origin.empty()) text += "# " + OneLineText(origin) + "\n";
  text += std::string(kFormatWord) + " " + std::to_string(kProfileFormat) + "\n";
  text += "model " + OneLineText(profile.model) + "\n";
  text += "menu-version " + std::to_string(profile.menuVersion) + "\n";
  // -1 equals no page number, so the first item opens a page header.
  int lastPage = -1;
  for (const ProfileItem& p : profile.items) {
    // Items of one page have to stand together in the profile: a page that comes back later would
    // get a second header, which ParseProfile refuses.
    if (p.page != lastPage) text += std::string("\n[") + NameOfPage(p.page) + "]\n";
    lastPage = p.page;
    if (!OneLineText(p.title).empty()) text += "# " + OneLineText(p.title) + "\n";
    // A complete line reads "Speed = 4  # 4 ips"; "-" stands for an item without a value.
    text += p.key + " = " + (p.value == kNoValue ? std::string("-") : std::to_string(p.value));
    if (!OneLineText(p.valueTitle).empty()) text += "  # " + OneLineText(p.valueTitle);
    text += "\n";
  }
  return text;
}

// Reads the text line by line in a fixed order: the format line, then the header with the model,
// then pages with their items. The first line that breaks a rule ends the reading through BadLine,
// with its number counted from 1.
Profile ParseProfile(std::string_view bytes, const std::string& source) {
  Profile profile;
  bool formatSeen = false, modelSeen = false, menuVersionSeen = false;
  int page = -1;
  std::map<int, int> pageLines;                          // page -> line of its header
  std::map<std::pair<int, std::string>, int> itemLines;  // (page, key) -> line
  // Holds the latest comment line until the next line that is neither blank nor a comment takes it
  // as a title.
  std::string pendingTitle;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);  // editors on other systems add it
  int number = 0;
  // A last line without a line break is still read, while a final line break adds no empty line.
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    ++number;
    // Files with CR LF line ends are accepted. The CR has to go before the test for control
    // characters, which would refuse it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // This comes before the messages that quote parts of the line, so they repeat valid text only.
    if (!IsValidUtf8(line)) BadLine(source, number, ProgramText("CtlProfileNotUtf8", "the line is not UTF-8 text"));
    for (const char c : line)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
        BadLine(source, number, ProgramText("CtlProfileControl", "the line holds control characters"));
    const std::string_view t = TrimControl(line);
    if (t.empty()) {
      // A blank line parts a comment from what follows, so a remark at the top of a section does
      // not become an item's title.
      pendingTitle.clear();
      continue;
    }
    if (t[0] == '#') {
      pendingTitle = TrimControl(t.substr(1));
      continue;
    }
    // Any line with content uses up the comment above it, so a comment over a page header does not
    // pass on to the first item.
    const std::string title = std::exchange(pendingTitle, {});
    if (!formatSeen) {
      // The format line comes before everything else: a reader that does not know the format
      // must not guess at the rest.
      const size_t blank = t.find_first_of(" \t");
      if (blank == std::string_view::npos || t.substr(0, blank) != kFormatWord)
        BadLine(source, number,
                FillText(ProgramText("CtlProfileNoFormat", "this is no talvoris-ctl profile: its first line is not \"%1\""),
                         {std::string(kFormatWord) + " " + std::to_string(kProfileFormat)}));
      const std::string_view version = TrimControl(t.substr(blank));
      // The version is compared as text, so a leading zero or a remark after the number is refused
      // as well.
      if (version != std::to_string(kProfileFormat))
        BadLine(source, number,
                FillText(ProgramText("CtlProfileFormat",
                                     "the profile has format \"%1\", which this talvoris-ctl cannot read (it reads format %2; "
                                     "a newer format needs a newer talvoris-ctl)"),
                         {std::string(version), std::to_string(kProfileFormat)}));
      formatSeen = true;
      continue;
    }
    if (t[0] == '[') {
      // Cuts the brackets off: "[base]" has 6 characters and gives the 4 after the first. Without
      // the closing bracket the page counts as unknown.
      const std::string name(t.substr(1, t.size() - 1 - (t.back() == ']' ? 1 : 0)));
      const std::optional<uint8_t> p = t.back() == ']' ? PageByName(name) : std::nullopt;
      if (!p) BadLine(source, number, FillText(ProgramText("CtlProfileUnknownPage", "unknown page \"%1\""), {std::string(t)}));
      if (const auto seen = pageLines.find(*p); seen != pageLines.end())
        BadLine(source, number, FillText(ProgramText("CtlProfileRepeated", "\"%1\" appears a second time (first on line %2)"),
                                         {std::string(t), std::to_string(seen->second)}));
      // The model is required before the first page, while the menu version may be missing.
      if (!modelSeen) BadLine(source, number, ProgramText("CtlProfileNoModel", "the profile names no model before its first page"));
      pageLines[*p] = number;
      // From here on lines are read as items, so a "model" line below a page header is no longer
      // accepted as header.
      page = *p;
      continue;
    }
    if (page < 0) {
      // The header: the model and the menu version.
      const size_t blank = t.find_first_of(" \t");
      const std::string_view word = t.substr(0, blank);
      const std::string_view rest = blank == std::string_view::npos ? std::string_view() : TrimControl(t.substr(blank));
      // A second "model" line, or one without a name, falls through to BadLine below. The name is
      // the rest of the line and may hold blanks.
      if (word == "model" && !rest.empty() && !modelSeen) {
        profile.model = rest;
        modelSeen = true;
        continue;
      }
      if (word == "menu-version" && !menuVersionSeen) {
        // A version that is no number also falls through to BadLine.
        const std::optional<int32_t> v = DecimalValue(rest);
        if (v) {
          profile.menuVersion = *v;
          profile.menuVersionGiven = true;
          menuVersionSeen = true;
          continue;
        }
      }
      BadLine(source, number,
              FillText(ProgramText("CtlProfileBadHeader", "\"%1\" is no header line (\"model MODEL\" or \"menu-version N\", each once)"),
                       {std::string(t)}));
    }
    // An item: KEY = VALUE, then optionally "#" and the value's title.
    const size_t eq = t.find('=');
    // Without "=" the key is empty and the line is refused below. "Speed = 4  # 4 ips" gives the
    // key "Speed", the value 4 and the value title "4 ips".
    const std::string key(TrimControl(t.substr(0, eq == std::string_view::npos ? 0 : eq)));
    if (eq == std::string_view::npos || key.empty() || key.find_first_of(" \t#[]") != std::string::npos)
      BadLine(source, number,
              FillText(ProgramText("CtlProfileBadLine", "\"%1\" is neither \"[PAGE]\", \"NAME = VALUE\" nor a comment"), {std::string(t)}));
    std::string_view rest = t.substr(eq + 1);
    std::string valueTitle;
    // Only the part after "=" is searched; the first "#" there ends the value.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
      valueTitle = TrimControl(rest.substr(hash + 1));
      rest = rest.substr(0, hash);
    }
    const std::string_view valueText = TrimControl(rest);
    ProfileItem item;
    item.page = static_cast<uint8_t>(page);
    item.key = key;
    item.title = title;
    item.valueTitle = valueTitle;
    // Kept so that MatchProfile can still name the line when the menu refuses the item.
    item.line = number;
    // For "-" nothing is assigned, and the item keeps the value a ProfileItem starts with.
    if (valueText != "-") {
      const std::optional<int32_t> v = DecimalValue(valueText);
      if (!v)
        BadLine(source, number, FillText(ProgramText("CtlProfileBadValue", "the value \"%1\" of %2 is neither a whole number nor \"-\""),
                                         {std::string(valueText), key}));
      item.value = *v;
    }
    // The page belongs to the lookup, so the same name may stand once on each page.
    if (const auto seen = itemLines.find({page, key}); seen != itemLines.end())
      BadLine(source, number, FillText(ProgramText("CtlProfileRepeated", "\"%1\" appears a second time (first on line %2)"),
                                       {key, std::to_string(seen->second)}));
    itemLines[{page, key}] = number;
    profile.items.push_back(std::move(item));
  }
  // Reached by an empty text or one that holds only blank lines and comments.
  if (!formatSeen)
    BadFile(source, FillText(ProgramText("CtlProfileNoFormat", "this is no talvoris-ctl profile: its first line is not \"%1\""),
                             {std::string(kFormatWord) + " " + std::to_string(kProfileFormat)}));
  if (!modelSeen) BadFile(source, ProgramText("CtlProfileNoModel", "the profile names no model before its first page"));
  return profile;
}

Profile ReadProfileFile(const std::string& path) {
  // Built before the file is opened, so that no other call comes between open and the tests of
  // errno.
  const std::string unreadable = ProgramText("CtlProfileUnreadable", "the profile cannot be read (no such file, or no regular file)");
  // Non-blocking: a FIFO put in the file's place must not hang the run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
    BadFile(path, ProgramText("CtlProfileMissing", "the profile file does not exist"));
  if (fd < 0) BadFile(path, unreadable);
  struct stat st {};
  std::string bytes;
  // Folders and FIFOs can be opened this way too, so the type is checked on the open descriptor,
  // which cannot be exchanged for another file any more.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool tooLarge = ok && static_cast<uint64_t>(st.st_size) > kMaxProfileBytes;
  if (ok && !tooLarge) {
    char buf[65536];
    // The file may grow after its size was taken, so the limit is checked while reading too. The
    // loop stops once the limit is passed, at most one buffer beyond it.
    while (bytes.size() <= kMaxProfileBytes) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A failed read marks the result, and the next line leaves the loop for it as for the end of
      // the file.
      if (n < 0) ok = false;
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // The descriptor is closed before these tests, because BadFile throws and would otherwise leave
  // it open.
  if (tooLarge || bytes.size() > kMaxProfileBytes)
    BadFile(path, FillText(ProgramText("CtlProfileTooLarge", "the file is larger than %1 bytes, more than any profile"),
                           {std::to_string(kMaxProfileBytes)}));
  if (!ok) BadFile(path, unreadable);
  return ParseProfile(bytes, path);
}

// Finds the index of each profile item in `model` and checks its value against that menu. The
// profile's model name and menu version play no part here. The result keeps the order of the
// profile.
std::vector<MatchedItem> MatchProfile(const Profile& profile, const TSchemeOptions2& model, const std::string& source) {
  std::map<std::pair<uint8_t, std::string>, int32_t> keys;
  for (const uint8_t page : ProfilePages(model)) {
    const std::vector<std::string> pageKeys = ProfileKeys(model, page);
    for (int32_t i = 0; i < model.GetItemLength(page); ++i) {
      TSettingItem item;
      model.GetItem(page, i, item);
      // Only settable items get an entry, so a line for any other item is reported as unknown.
      // Keys are built from this menu, and "@3" therefore means its item with index 3.
      if (IsProfileItem(model.GlobalInfos(), item)) keys[{page, pageKeys[static_cast<size_t>(i)]}] = i;
    }
  }
  std::vector<MatchedItem> matched;
  for (const ProfileItem& p : profile.items) {
    const auto found = keys.find({p.page, p.key});
    if (found == keys.end())
      BadLine(source, p.line,
              FillText(ProgramText("CtlProfileUnknownItem", "the printer's menu has no settable item \"%1\" on page %2"),
                       {p.key, NameOfPage(p.page)}));
    // Comes after the lookup, so an item with "-" still has to exist in the menu even though
    // nothing is set for it.
    if (p.value == kNoValue) continue;
    TSettingItem item;
    model.GetItem(p.page, found->second, item);
    const std::string refusal = RefusalOf(item, p.value);
    // One refused value ends the whole match, so the caller does not get a list with some of the
    // items missing.
    if (!refusal.empty()) BadLine(source, p.line, p.key + ": " + refusal);
    matched.push_back({p.page, found->second, p.value});
  }
  return matched;
}

}  // namespace talvoris::ctl
