#include "ctl/ctl_commands.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "comm/driver_channel.h"
#include "comm/hex_text.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_items.h"
#include "ctl/ctl_json.h"
#include "ctl/ctl_printers.h"
#include "menu/set_command.h"
#include "menu/values_export.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "platform/language.h"
#include "platform/last_error.h"
#include "platform/spooler.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"
#include "platform/text_encoding.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/program_texts.h"

namespace talvoris::ctl {
namespace {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Ends a command with an exit code and a message for stderr.
struct CtlError : std::runtime_error {
  CtlError(int c, const std::string& text) : std::runtime_error(text), code(c) {}
  int code;
};

struct Options {
  bool json = false;
  bool dryRun = false;
  std::string page;    // empty: the command's default
  std::string output;  // export -o FILE
  std::vector<std::string> words;
};

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      o.json = true;
    } else if (a == "--dry-run") {
      o.dryRun = true;
    } else if (a == "-o" || a == "--output") {
      if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError(a + " needs a file name");
      o.output = args[++i];
    } else if (a == "--page" || a == "--lang") {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      const std::string value = args[++i];
      if (a == "--page") {
        if (value != "all" && !PageByName(value)) throw UsageError("--page takes base, maintenance, advanced, group1, group2, group64 or all");
        o.page = value;
      } else {
        const std::string code = AsciiUpper(value);
        if (code == "CN") LoadGlobalStrings("RESSTRING", plCN);
        else if (code == "CHT") LoadGlobalStrings("RESSTRING", plCHT);
        else if (code == "EN") LoadGlobalStrings("RESSTRING", plEN);
        else if (code == "JP") LoadGlobalStrings("RESSTRING", plJP);
        else throw UsageError("--lang takes CN, CHT, EN or JP");
      }
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      throw UsageError("unknown option \"" + a + "\"");
    } else {
      o.words.push_back(a);
    }
  }
  return o;
}

std::string JsonValue(int32_t value) { return value == kNoValue ? "null" : std::to_string(value); }

// The printer, its menu loaded; ends the command when either cannot be had.
CtlPrinter OpenPrinter(const std::string& argument) {
  std::optional<CtlPrinter> printer = FindPrinter(argument);
  // A spooler that does not answer is no missing printer.
  if (!printer && GetLastError() == kErrorServerUnavailable)
    throw CtlError(kCtlNoAnswer, GlobalStrings.SpoolerNotAnswering);
  if (!printer)
    throw CtlError(kCtlNotFound, FillText(ProgramText("CtlPrinterNotFound", "No printer \"%1\" was found (give a print queue name, usb:NNN or a usb:// URI)."), {argument}));
  const std::string problem = LoadMenuOf(*printer);
  if (!problem.empty())
    throw CtlError(kCtlBadMenu,
                   FillText(ProgramText("CtlBadMenu", "The menu of printer \"%1\" cannot be used: %2"), {argument, problem}));
  return *printer;
}

std::string NoAnswerText(const std::string& argument) {
  return FillText(ProgramText("CtlNoAnswer", "The printer \"%1\" does not answer."), {argument});
}

// Reads `page` over USB; the ink page's values are left unknown (the windows do not read it).
void ReadPageOrFail(const CtlPrinter& printer, const std::string& argument, uint8_t page) {
  bool skipped = false;
  if (ReadPageValues(printer, page, skipped)) return;
  if (skipped) {
    for (int32_t i = 0; i < SchemeOptions->GetItemLength(page); ++i) SchemeOptions->SetItem_ValueCurrent(page, i, kNoValue);
    return;
  }
  // A network queue is reached, but pages are read over USB only, as the main window reads them.
  if (printer.online && printer.usbIndex < 0 && printer.port.find("USB") == std::string::npos)
    throw CtlError(kCtlNoAnswer, FillText(ProgramText("CtlNotOnUsb", "The printer \"%1\" is not on USB: its pages are read over USB only."),
                                          {argument}));
  throw CtlError(kCtlNoAnswer, NoAnswerText(argument));
}

std::string ItemJson(uint8_t page, int32_t index) {
  TSettingItem item;
  SchemeOptions->GetItem(page, index, item);
  const int32_t v = item.ValueCurrent;
  return "{\"page\": " + JsonString(NameOfPage(page)) + ", \"index\": " + std::to_string(index) +
         ", \"name\": " + JsonString(item.Name) + ", \"title\": " + JsonString(item.Title) + ", \"value\": " +
         JsonValue(v) + ", \"value_title\": " +
         (v == kNoValue ? std::string("null") : JsonString(SchemeOptions->GetTitleFromValue(page, index, v))) + "}";
}

std::string ItemLine(uint8_t page, int32_t index) {
  TSettingItem item;
  SchemeOptions->GetItem(page, index, item);
  const int32_t v = item.ValueCurrent;
  std::string line = std::string(NameOfPage(page)) + "\t" + std::to_string(index) + "\t" + item.Name + "\t" + item.Title + "\t";
  if (v == kNoValue) return line + "-";
  const std::string title = SchemeOptions->GetTitleFromValue(page, index, v);
  return line + std::to_string(v) + (title.empty() ? "" : "\t" + title);
}

void Need(const Options& o, size_t least, size_t most, const char* usage) {
  if (o.words.size() < least || o.words.size() > most) throw UsageError(std::string("usage: talvoris-ctl ") + usage);
}

// ---- printers ----

int Printers(const Options& o) {
  Need(o, 1, 1, "printers [--json]");
  std::vector<CtlPrinter> printers;
  // Without the spooler the USB printers are still listed, but the run is no success.
  const bool spooler = ListPrinters(printers);
  if (!spooler) std::cerr << "talvoris-ctl: " << ReplaceAll(GlobalStrings.SpoolerNotAnswering, "\r\n", " ") << "\n";
  std::ostringstream out;
  if (o.json) out << "[";
  bool first = true;
  for (const CtlPrinter& p : printers) {
    const std::optional<uint8_t> status = ReadStatusByte(p);
    if (o.json) {
      out << (first ? "\n" : ",\n") << "  {\"queue\": " << (p.queue.empty() ? "null" : JsonString(p.queue))
          << ", \"uri\": " << JsonString(p.uri) << ", \"port\": " << JsonString(p.port)
          << ", \"model\": " << JsonString(p.model) << ", \"serial\": " << JsonString(p.serial)
          << ", \"road\": " << JsonString(p.Road()) << ", \"online\": " << (p.online ? "true" : "false")
          << ", \"status\": " << (status ? std::to_string(*status) : "null") << "}";
    } else {
      char statusText[8] = "-";
      if (status) std::snprintf(statusText, sizeof statusText, "0x%02X", *status);
      out << (p.queue.empty() ? "-" : p.queue) << "\t" << p.port << "\t" << p.model << "\t"
          << (p.serial.empty() ? "-" : p.serial) << "\t" << p.Road() << "\t" << (p.online ? "online" : "offline")
          << "\t" << statusText << "\t" << p.uri << "\n";
    }
    first = false;
  }
  if (o.json) out << (printers.empty() ? "]\n" : "\n]\n");
  std::cout << out.str();
  return spooler ? kCtlDone : kCtlNoAnswer;
}

// ---- show and get ----

int Show(const Options& o) {
  Need(o, 2, 2, "show PRINTER [--page base|maintenance|advanced|all] [--json]");
  const CtlPrinter printer = OpenPrinter(o.words[1]);
  std::vector<uint8_t> pages;
  if (o.page == "all") {
    for (const PageName& p : ItemPages())
      if (SchemeOptions->GetItemLength(p.number) > 0) pages.push_back(p.number);
  } else {
    pages.push_back(o.page.empty() ? kPageBase : *PageByName(o.page));
  }
  for (const uint8_t page : pages) ReadPageOrFail(printer, o.words[1], page);
  std::ostringstream out;
  if (o.json) out << "{\"printer\": " << JsonString(o.words[1]) << ", \"model\": " << JsonString(printer.model) << ", \"items\": [";
  bool first = true;
  for (const uint8_t page : pages) {
    for (int32_t i = 0; i < SchemeOptions->GetItemLength(page); ++i) {
      if (o.json) out << (first ? "\n  " : ",\n  ") << ItemJson(page, i);
      else out << ItemLine(page, i) << "\n";
      first = false;
    }
  }
  if (o.json) out << (first ? "]}\n" : "\n]}\n");
  std::cout << out.str();
  return kCtlDone;
}

ItemRef ItemOrFail(const Options& o, const std::string& printer, const std::string& token) {
  const uint8_t page = o.page.empty() || o.page == "all" ? kPageBase : *PageByName(o.page);
  const std::optional<ItemRef> ref = FindItem(*SchemeOptions, token, page);
  if (!ref)
    throw CtlError(kCtlNotFound,
                   FillText(ProgramText("CtlItemNotFound", "The menu of printer \"%1\" has no item \"%2\"."), {printer, token}));
  return *ref;
}

int Get(const Options& o) {
  Need(o, 3, 3, "get PRINTER ITEM [--page PAGE] [--json]");
  const CtlPrinter printer = OpenPrinter(o.words[1]);
  const ItemRef ref = ItemOrFail(o, o.words[1], o.words[2]);
  ReadPageOrFail(printer, o.words[1], ref.page);
  std::cout << (o.json ? ItemJson(ref.page, ref.index) : ItemLine(ref.page, ref.index)) << "\n";
  return kCtlDone;
}

// ---- set ----

struct PlannedSet {
  ItemRef ref;
  TSettingItem item;
  int32_t value = 0;
  Bytes command;
  int32_t old = kNoValue;
};

// Reads one item from the printer over the road the item dialog reads it: the driver service for
// a queue, USB for a printer without one.
bool ReadItem(const CtlPrinter& printer, const ItemRef& ref, int32_t& value) {
  CurrentPage = ref.page;
  CurrentItem = ref.index;
  try {
    if (!printer.queue.empty()) return SchemeOptions->GetItemValueFromPrinter(value);
    return printer.usbIndex >= 0 && SchemeOptions->GetItemValueFromUSBPrinter(printer.usbIndex, value);
  } catch (const CommandTextError& e) {
    Trace("talvoris-ctl: no read of %s: %s", printer.queue.c_str(), e.what());
    return false;
  }
}

bool WriteCommand(const CtlPrinter& printer, Bytes command) {
  if (!printer.queue.empty()) {
    // No reply is asked for, as the item dialog sends it.
    uint32_t replyLength = 0;
    return DriverWriteRead(printer.queue, command.data(), static_cast<uint32_t>(command.size()), command.data(), replyLength);
  }
  int32_t nBuf = 0;
  return printer.usbIndex >= 0 &&
         SchemeOptions->DoWriteAndReadPrinter(printer.usbIndex, BytesToHexText(command), nullptr, 0, nBuf, false, false,
                                              0, false);
}

std::string ValueTitle(const PlannedSet& s, int32_t v) {
  return v == kNoValue ? std::string() : SchemeOptions->GetTitleFromValue(s.ref.page, s.ref.index, v);
}

std::string SpacedHex(const Bytes& bytes) {
  std::string text;
  char buf[4];
  for (const uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    text += (text.empty() ? "" : " ") + std::string(buf);
  }
  return text;
}

int Set(const Options& o) {
  if (o.words.size() < 3) throw UsageError("usage: talvoris-ctl set PRINTER ITEM=VALUE ... [--page PAGE] [--dry-run] [--json]");
  const std::string& name = o.words[1];
  const CtlPrinter printer = OpenPrinter(name);
  const TTagSections& g = SchemeOptions->GlobalInfos();

  // Every value is checked before anything is sent: one refusal sends nothing at all.
  std::vector<PlannedSet> plan;
  for (size_t w = 2; w < o.words.size(); ++w) {
    const size_t eq = o.words[w].find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("\"" + o.words[w] + "\" is not ITEM=VALUE");
    PlannedSet s;
    s.ref = ItemOrFail(o, name, o.words[w].substr(0, eq));
    SchemeOptions->GetItem(s.ref.page, s.ref.index, s.item);
    ValueChoice choice = ChooseValue(s.item, o.words[w].substr(eq + 1));
    // The ink maintenance page holds actions (cleaning, ...), which a setting must never start.
    if (IsInkActionPage(*SchemeOptions, s.ref.page))
      choice.refusal = ProgramText("CtlNotSettable", "the item holds no value that can be set");
    if (!choice.refusal.empty())
      throw CtlError(kCtlRefusedValue, FillText(ProgramText("CtlValueRefused", "%1: %2. Nothing was sent to the printer."),
                                                {s.item.Name, choice.refusal}));
    s.value = choice.value;
    try {
      s.command = HexTextToBytesFixedStride(ComposeSetCommandText(g, s.item, s.value));
    } catch (const CommandTextError& e) {
      throw CtlError(kCtlBadMenu, "the set command of \"" + s.item.Name + "\" in the printer menu is not valid: " +
                                      e.what() + ". Nothing was sent to the printer.");
    }
    plan.push_back(std::move(s));
  }

  std::ostringstream out;
  if (o.dryRun) {
    if (o.json) out << "{\"changed\": false, \"dry_run\": true, \"items\": [";
    for (size_t i = 0; i < plan.size(); ++i) {
      const PlannedSet& s = plan[i];
      if (o.json)
        out << (i ? ",\n  " : "\n  ") << "{\"page\": " << JsonString(NameOfPage(s.ref.page)) << ", \"index\": " << s.ref.index
            << ", \"name\": " << JsonString(s.item.Name) << ", \"new\": " << s.value
            << ", \"new_title\": " << JsonString(ValueTitle(s, s.value)) << ", \"bytes\": " << JsonString(SpacedHex(s.command)) << "}";
      else
        out << s.item.Name << "=" << s.value << "\t" << SpacedHex(s.command) << "\n";
    }
    if (o.json) out << "\n]}\n";
    std::cout << out.str();
    return kCtlDone;
  }

  // Only values that differ are written: every write wears the printer's memory.
  std::vector<const PlannedSet*> written;
  for (PlannedSet& s : plan) {
    if (!ReadItem(printer, s.ref, s.old) && !g.AffirmReadDisable) throw CtlError(kCtlNoAnswer, NoAnswerText(name));
    if (s.old == s.value) continue;
    if (!WriteCommand(printer, s.command))
      throw CtlError(kCtlNoAnswer, NoAnswerText(name) + " (" + GlobalStrings.SetPrinterFail + ")");
    written.push_back(&s);
    SleepWithMessages(static_cast<int>(g.SleepBeforeRead));
    int32_t readBack = kNoValue;
    if (ReadItem(printer, s.ref, readBack)) {
      if (readBack != s.value)
        throw CtlError(kCtlNoAnswer, s.item.Name + ": the printer holds " + std::to_string(readBack) + " after being set to " +
                                         std::to_string(s.value));
    } else if (!g.AffirmReadDisable) {
      throw CtlError(kCtlNoAnswer, NoAnswerText(name) + " (" + GlobalStrings.SetPrinterTimeout + ")");
    }
  }
  if (o.json) {
    out << "{\"changed\": " << (written.empty() ? "false" : "true") << ", \"items\": [";
    for (size_t i = 0; i < written.size(); ++i) {
      const PlannedSet& s = *written[i];
      out << (i ? ",\n  " : "\n  ") << "{\"page\": " << JsonString(NameOfPage(s.ref.page)) << ", \"index\": " << s.ref.index
          << ", \"name\": " << JsonString(s.item.Name) << ", \"old\": " << JsonValue(s.old)
          << ", \"old_title\": " << JsonString(ValueTitle(s, s.old)) << ", \"new\": " << s.value
          << ", \"new_title\": " << JsonString(ValueTitle(s, s.value)) << "}";
    }
    out << (written.empty() ? "]}\n" : "\n]}\n");
  } else {
    for (const PlannedSet* s : written) out << s->item.Name << "\t" << JsonValue(s->old) << " -> " << s->value << "\n";
    if (written.empty()) out << "unchanged\n";
  }
  std::cout << out.str();
  return kCtlDone;
}

// ---- export ----

int Export(const Options& o) {
  Need(o, 2, 2, "export PRINTER [-o FILE]");
  const CtlPrinter printer = OpenPrinter(o.words[1]);
  ReadPageOrFail(printer, o.words[1], kPageBase);
  const std::string text = CurrentValuesText(*SchemeOptions, kPageBase, LocalDateTimeText(std::time(nullptr)));
  if (o.output.empty()) {
    std::cout << text;
    return kCtlDone;
  }
  // The file as run mode 101 writes it: the system's legacy code page, whole or not at all.
  if (!WriteFileAtomically(o.output, Utf8ToLegacy(text, SystemLegacyCodePage())))
    throw CtlError(kCtlFailed, "cannot write \"" + o.output + "\"");
  return kCtlDone;
}

}  // namespace

std::string CtlUsage() {
  return "usage: talvoris-ctl [--lang CN|CHT|EN|JP] [--json] COMMAND ...\n"
         "       talvoris-ctl --help | --version\n"
         "\n"
         "Reads and changes the settings of Talvoris printers from the command line.\n"
         "PRINTER is a print queue name, usb:NNN (USB port USBNNN) or a usb:// URI.\n"
         "\n"
         "Commands:\n"
         "  printers                        the print queues and the USB printers without a queue\n"
         "  show PRINTER [--page PAGE]      current values with their titles; PAGE is base (default),\n"
         "                                  maintenance, advanced, group1, group2, group64 or all\n"
         "  get PRINTER ITEM [--page PAGE]  one item, by its index on PAGE or by its name\n"
         "  set PRINTER ITEM=VALUE ...      VALUE by rule value or title; values already held are not\n"
         "                                  written; --dry-run prints the bytes and sends nothing\n"
         "  export PRINTER [-o FILE]        the current-values export of run mode 101, on stdout in\n"
         "                                  UTF-8, or into FILE as run mode 101 writes it\n"
         "\n"
         "Options: --json prints one JSON document on stdout; --lang chooses the language of titles\n"
         "and messages.\n"
         "\n"
         "Exit codes: 0 success (changed or not); 1 unexpected error; 2 usage; 3 printer or item not\n"
         "found; 4 the printer or the print spooler does not answer (or the printer does not hold the\n"
         "value set); 5 value refused, nothing sent; 6 the printer's menu cannot be found or loaded.\n";
}

int RunCtl(const std::vector<std::string>& args) {
  // Boxes of the lower layers become lines on stderr: nobody may be there to answer a box.
  SetMessageBoxHandler([](const MessageBoxRequest& r) {
    std::cerr << "talvoris-ctl: " << ReplaceAll(r.text, "\r\n", " ") << "\n";
    return MsgAnswer::Ok;
  });
  try {
    const Options o = ParseOptions(args);
    if (o.words.empty()) throw UsageError("no command given (see talvoris-ctl --help)");
    const std::string& command = o.words[0];
    if (command == "printers") return Printers(o);
    if (command == "show") return Show(o);
    if (command == "get") return Get(o);
    if (command == "set") return Set(o);
    if (command == "export") return Export(o);
    throw UsageError("unknown command \"" + command + "\" (see talvoris-ctl --help)");
  } catch (const UsageError& e) {
    std::cerr << "talvoris-ctl: " << e.what() << "\n";
    return kCtlUsage;
  } catch (const CtlError& e) {
    std::cerr << "talvoris-ctl: " << ReplaceAll(e.what(), "\r\n", " ") << "\n";
    return e.code;
  }
}

}  // namespace talvoris::ctl
