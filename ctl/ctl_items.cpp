/*
 * Turns what a user types for pages, items and values into numbers of the loaded menu, and loads
 * that menu. LoadMenuOf has to run first: it sets the global SchemeOptions, on which
 * ReadPageValues works, while the lookup functions take the model as a parameter. FindItem settles
 * page and index, and ChooseValue then checks a text against the rule of that item. Bad input
 * comes back as an empty optional or a refusal text, not as an exception.
 */
#include "ctl/ctl_items.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "comm/hex_text.h"
#include "comm/printer_info.h"
#include "menu/item_rules.h"
#include "menu/menu_load_error.h"
#include "process/process_state.h"
#include "process/program_texts.h"
#include "process/work_folder.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"

namespace talvoris::ctl {
namespace {

// A 3-byte item holds a set of positions 1..24; position p is bit 24 - p.
constexpr int kPositions = 24;

std::optional<int64_t> WholeNumber(const std::string& text) {
  const std::string t(TrimControl(text));
  // At most 18 characters, sign included, stay below the int64_t limit of about 9.2e18, so strtoll
  // cannot overflow here.
  if (t.empty() || t.size() > 18) return std::nullopt;
  size_t at = t[0] == '-' || t[0] == '+' ? 1 : 0;
  if (at == t.size() || t.find_first_not_of("0123456789", at) != std::string::npos) return std::nullopt;
  return std::strtoll(t.c_str(), nullptr, 10);
}

// "1, 3, 24" as a position set.
std::optional<int64_t> PositionList(const std::string& text) {
  int64_t bits = 0;
  size_t at = 0;
  bool any = false;
  // The bound is <= so that an empty text or a trailing comma yields one more, empty part, which
  // WholeNumber refuses: "1,3," is no list.
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::optional<int64_t> p = WholeNumber(text.substr(at, end - at));
    if (!p || *p < 1 || *p > kPositions) return std::nullopt;
    // "1, 3, 24" sets bits 23, 21 and 0, which gives 0xA00001. A position named twice sets its bit
    // once.
    bits |= int64_t{1} << (kPositions - *p);
    any = true;
    at = end + 1;
  }
  return any ? std::optional<int64_t>(bits) : std::nullopt;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) { return AsciiUpper(a) == AsciiUpper(b); }

// A title up to its remark: "1/6 inch (default)" is also chosen by "1/6 inch".
std::string TitleBeforeRemark(const std::string& title) {
  const size_t p = title.find(" (");
  return std::string(TrimControl(p == std::string::npos ? title : title.substr(0, p)));
}

}  // namespace

std::string OneLineText(std::string_view text) {
  std::string out;
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the letters
  // of UTF-8 titles would turn into blanks.
  for (const char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  return std::string(TrimControl(out));
}

const std::vector<PageName>& ItemPages() {
  // FindItem searches the other pages in this order, and profiles list their pages in it.
  static const std::vector<PageName> pages = {{kPageBase, "base"},         {kPageAdvance, "advanced"},
                                              {kPageMaintenance, "maintenance"}, {kPageSubGroup1, "group1"},
                                              {kPageSubGroup2, "group2"},  {kPageSubGroup64, "group64"}};
  return pages;
}

std::optional<uint8_t> PageByName(const std::string& name) {
  for (const PageName& p : ItemPages())
    if (name == p.name) return p.number;
  return std::nullopt;
}

const char* NameOfPage(uint8_t page) {
  for (const PageName& p : ItemPages())
    if (p.number == page) return p.name;
  return "";
}

std::optional<ItemRef> FindItem(const TSchemeOptions2& model, const std::string& token, uint8_t page) {
  // A token that reads as a number is taken as an index and nothing else: out of range it ends the
  // search, so an item whose Name is all digits is not found by that Name.
  if (const std::optional<int64_t> index = WholeNumber(token)) {
    if (*index < 0 || *index >= model.GetItemLength(page)) return std::nullopt;
    return ItemRef{page, static_cast<int32_t>(*index)};
  }
  std::vector<uint8_t> order = {page};
  for (const PageName& p : ItemPages())
    if (p.number != page) order.push_back(p.number);
  // The exact pass covers all pages before the one without case starts, so an exact Name on
  // another page wins over "speed" for "Speed" on the page asked for.
  for (const bool exact : {true, false}) {
    for (const uint8_t pg : order) {
      for (int32_t i = 0; i < model.GetItemLength(pg); ++i) {
        TSettingItem item;
        model.GetItem(pg, i, item);
        if (exact ? item.Name == token : SameIgnoringCase(item.Name, token)) return ItemRef{pg, i};
      }
    }
  }
  return std::nullopt;
}

ValueChoice ChooseValue(const TSettingItem& item, const std::string& text) {
  ValueChoice choice;
  std::optional<int64_t> value;
  if (item.nParameterByte == 1 || item.nParameterByte == 2) {
    const std::vector<int32_t>& values = item.RuleValues.RuleValue;
    const std::vector<std::string>& titles = item.RuleValues.RuleTitle;
    // A number is compared with the rule's values first and may still match a title after that:
    // with values 0 and 1 titled "200" and "300", the text "200" chooses 0.
    if (const std::optional<int64_t> n = WholeNumber(text)) {
      for (const int32_t v : values)
        if (v == *n) value = v;
    }
    const std::string wanted(TrimControl(text));
    // The two lists may differ in length, so both bound the index; the first match ends the loop.
    for (size_t i = 0; !value && i < titles.size() && i < values.size(); ++i)
      if (std::string(TrimControl(titles[i])) == wanted) value = values[i];
    // Runs only when no whole title matched. The test for an empty text keeps it from matching a
    // title that is nothing but a remark.
    for (size_t i = 0; !value && i < titles.size() && i < values.size(); ++i)
      if (!wanted.empty() && TitleBeforeRemark(titles[i]) == wanted) value = values[i];
    if (!value) {
      choice.refusal = FillText(ProgramText("CtlNotInRule", "\"%1\" is not a value of the item's rule"), {text});
      return choice;
    }
  } else if (item.nParameterByte == 3) {
    // A lone number is the value itself, not a position: "3" sets bits 1 and 0, which are
    // positions 23 and 24. Position 3 alone has to be given as 2097152.
    value = WholeNumber(text);
    if (!value) value = PositionList(text);
    if (!value) {
      choice.refusal =
          FillText(ProgramText("CtlNotPositions", "\"%1\" is neither a number nor a list of positions 1 to 24"), {text});
      return choice;
    }
  } else {
    choice.refusal = ProgramText("CtlNotSettable", "the item holds no value that can be set");
    return choice;
  }
  // Values taken from a rule are checked for width too, and the check comes before the value is
  // narrowed to int32_t.
  if (!WireValueFits(*value, item.nParameterByte)) {
    const WireValueRange r = WireValueLimits(item.nParameterByte);
    choice.refusal = FillText(ProgramText("CtlValueTooWide", "%1 does not fit the item's %2 byte(s) (%3 to %4)"),
                              {std::to_string(*value), std::to_string(item.nParameterByte), std::to_string(r.min),
                               std::to_string(r.max)});
    return choice;
  }
  choice.value = static_cast<int32_t>(*value);
  return choice;
}

std::string LoadMenuOf(const CtlPrinter& printer) {
  // Each call starts from a new model, so references into the former one end here. After a failure
  // the pointer is still set but its menu may be incomplete; the returned text tells.
  SchemeOptions = std::make_unique<TSchemeOptions2>();
  std::string menuFile;
  if (!printer.queue.empty()) {
    PrinterName = printer.queue;
    std::string error;
    if (PrepareWorkFiles(error) != WorkFilesResult::kReady) return error;
    if (!GetDriverMenuFileName(printer.queue, menuFile)) return "the queue's driver names no menu file";
  } else {
    PrinterName.clear();
    // The model becomes part of a file name, so a slash in it would lead into another folder.
    if (printer.model.empty() || printer.model.find('/') != std::string::npos)
      return "the printer reports no usable model name";
    menuFile = DriverDirectory() + "/3/" + printer.model + "_Settings.Dat";
  }
  if (!FileExists(menuFile)) return "the menu file \"" + menuFile + "\" does not exist";
  try {
    SchemeOptions->LoadFromFile(menuFile);
    // The driver's file is read first because its MenuVersion tells where the menu is: with 0 the
    // same file holds it, with 1 the printer does.
    const int32_t version = SchemeOptions->GlobalInfos().MenuVersion;
    if (version == 0) {
      SchemeOptions->LoadPrinterMenu(menuFile);
      return {};
    }
    if (version != 1) return "menu version " + std::to_string(version) + " is not supported";
    // Version 1: the menu lives in the printer; it is downloaded once into the work files.
    if (printer.queue.empty()) return "the printer keeps its menu in itself; reach it through its print queue";
    const std::string downloaded = WorkBase + ".DAT";
    // A file that is already there is used without asking the printer. After a download, the
    // file's existence is the test of success.
    if (!FileExists(downloaded)) SchemeOptions->GetPrinterMenuResources();
    if (!FileExists(downloaded)) return "the printer's menu could not be downloaded";
    SchemeOptions->LoadPrinterMenu(downloaded);
  } catch (const MenuLoadError& e) {
    return e.what();
  }
  return {};
}

bool IsInkActionPage(const TSchemeOptions2& model, uint8_t page) {
  TSettingItem second;
  model.GetItem(page, 1, second);
  // Searching backwards from position 0 makes this a prefix test.
  return second.Icon.rfind("Ink", 0) == 0;
}

bool ReadPageValues(const CtlPrinter& printer, uint8_t page, bool& skipped) {
  skipped = IsInkActionPage(*SchemeOptions, page);
  // False without `skipped` means that the printer is not online over USB or that the read itself
  // failed.
  if (skipped || printer.usbIndex < 0 || !printer.online) return false;
  return SchemeOptions->GetPrinterValues_ForPage(printer.usbIndex, page);
}

}  // namespace talvoris::ctl
