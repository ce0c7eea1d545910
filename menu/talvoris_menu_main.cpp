// talvoris-menu: loads a menu file exactly as the program does and shows what it got, for
// menu authors and as a diagnostic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process/global_strings.h"
#include "comm/hex_text.h"
#include "menu/menu_check.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/language.h"
#include "platform/message_box.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"
#include "platform/program_info.h"

namespace talvoris {
namespace {

// Exit code for a bad command line; main prints the usage text along with it.
constexpr int kUsageError = 2;
// Exit code for a menu that cannot be loaded, for a check that finds problems and for any other
// exception that reaches main.
constexpr int kLoadError = 1;

const char kUsage[] =
    "usage: talvoris-menu [--lang CN|CHT|EN|JP] COMMAND MENU ...\n"
    "  check MENU                       every problem of the menu (exit 1 when there is one)\n"
    "  dump MENU                        the loaded model as JSON\n"
    "  title MENU PAGE INDEX VALUE      the title the item shows for VALUE\n"
    "  getcmd MENU PAGE [INDEX]         the page get command, or the item get command\n"
    "  setcmd MENU PAGE INDEX VALUE     the full set command of the item for VALUE\n"
    "  decode MENU PAGE HEX             decode a page reply (from its prefix on) into the items\n"
    "pages: 0 advanced, 1/100/101 base, 99 maintenance, 128/129/191 sub-groups 1, 2, 64\n";

// Marks a mistake in the arguments rather than in the menu. It derives from std::runtime_error, so
// main has to catch it ahead of std::exception, or the usage text and exit code 2 would be lost.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns s as a quoted JSON string. Bytes from 0x80 up are copied unchanged, so the result is
// valid JSON only when s is UTF-8.
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Two upper-case digits a byte with nothing between them: the bytes 0x1B, 0x05 give "1B05". The
// commands' own hex texts have blanks, this one does not.
std::string HexDigits(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

// Writes the record in its field order. Section is a fixed empty array, ReturnPrefix becomes a
// string of hex digits and LastDeepcleantime goes through DateTimeToIso. Every text field has to
// pass JsonString, since a quote or backslash in a menu would otherwise break the output.
std::string GlobalJson(const TTagSections& g) {
  std::ostringstream o;
  o << "{\"MenuVersion\": " << g.MenuVersion << ", \"PrinterName\": " << JsonString(g.PrinterName)
    << ", \"nSectionCount\": " << g.nSectionCount << ", \"Section\": []"
    << ", \"InstructionTail\": " << JsonString(g.InstructionTail)
    << ", \"EnterInstruction\": " << JsonString(g.EnterInstruction)
    << ", \"SaveInstruction\": " << JsonString(g.SaveInstruction)
    << ", \"InstructionGetValueClass\": " << JsonString(g.InstructionGetValueClass)
    << ", \"AffirmReadDisable\": " << (g.AffirmReadDisable ? "true" : "false")
    << ", \"ReadOnLastFail\": " << g.ReadOnLastFail << ", \"TimeOutItem\": " << g.TimeOutItem
    << ", \"TimeOutPage\": " << g.TimeOutPage << ", \"ReturnPrefix\": " << JsonString(HexDigits(g.ReturnPrefix))
    << ", \"WriteReadDelay\": " << g.WriteReadDelay << ", \"ReadMenuDelay\": " << g.ReadMenuDelay
    << ", \"SleepBeforeRead\": " << g.SleepBeforeRead
    << ", \"ClearBeforeReadMenu\": " << (g.ClearBeforeReadMenu ? "true" : "false")
    << ", \"MultiReadRetry\": " << (g.MultiReadRetry ? "true" : "false")
    << ", \"CleanSleeptime\": " << g.CleanSleeptime << ", \"DeepcleanSleeptime\": " << g.DeepcleanSleeptime
    << ", \"NewPrinterSleeptime\": " << g.NewPrinterSleeptime << ", \"RollercleanTime\": " << g.RollercleanTime
    << ", \"ChangeHeadTime\": " << g.ChangeHeadTime << ", \"ChangeBoxTime\": " << g.ChangeBoxTime
    << ", \"DeepcleanIntervaltime\": " << g.DeepcleanIntervaltime
    << ", \"LastDeepcleantime\": " << JsonString(DateTimeToIso(g.LastDeepcleantime))
    << ", \"DriverVersion\": " << JsonString(g.DriverVersion) << ", \"WebAddress\": " << JsonString(g.WebAddress)
    << ", \"LenBM\": " << g.LenBM << ", \"LenLock\": " << g.LenLock << ", \"SettingCommand\": " << g.SettingCommand
    << "}";
  return o.str();
}

// One item as a JSON object, its rule as [value, title] pairs under "rules". A ValueCurrent of
// kNoValue shows as -2147483648.
std::string ItemJson(const TSettingItem& it) {
  std::ostringstream o;
  o << "{\"TaskIndex\": " << it.TaskIndex << ", \"Name\": " << JsonString(it.Name)
    << ", \"GetInstruction\": " << JsonString(it.GetInstruction)
    << ", \"SetInstruction\": " << JsonString(it.SetInstruction) << ", \"Icon\": " << JsonString(it.Icon)
    << ", \"nParameterByte\": " << it.nParameterByte << ", \"RuleType\": " << JsonString(it.RuleType)
    << ", \"RuleString\": " << JsonString(it.RuleString) << ", \"Title\": " << JsonString(it.Title)
    << ", \"Note\": " << JsonString(it.Note) << ", \"Explain\": " << JsonString(it.Explain)
    << ", \"ValueDefault\": " << it.ValueDefault << ", \"ValueCurrent\": " << it.ValueCurrent
    << ", \"nRuleValueCount\": " << it.nRuleValueCount << ", \"iSubGroup\": " << it.iSubGroup << ", \"rules\": [";
  // The loop follows the length of RuleValue, not nRuleValueCount, and a value without a title
  // gets an empty one, so arrays of unequal length are never read past their end.
  for (size_t i = 0; i < it.RuleValues.RuleValue.size(); ++i) {
    if (i) o << ", ";
    o << "[" << it.RuleValues.RuleValue[i] << ", "
      << JsonString(i < it.RuleValues.RuleTitle.size() ? it.RuleValues.RuleTitle[i] : "") << "]";
  }
  o << "]}";
  return o.str();
}

// Writes the whole model as one JSON object: the global settings, the three index items, then the
// items of selected pages keyed by page number.
void Dump(const TSchemeOptions2& model) {
  std::cout << "{\"global\": " << GlobalJson(model.GlobalInfos()) << ",\n \"index\": {";
  const uint8_t indexes[] = {kIndexItemAdvance, kIndexItemMaintenance, kIndexItemBase};
  for (size_t i = 0; i < std::size(indexes); ++i) {
    TSettingItem item;
    model.GetIndexItem(indexes[i], item);
    // The cast to int is needed because a uint8_t would be streamed as a character. The comma goes
    // before each entry but the first, so none trails at the end.
    std::cout << (i ? ",\n  " : "\n  ") << "\"" << int(indexes[i]) << "\": " << ItemJson(item);
  }
  std::cout << "},\n \"pages\": {";
  // Page 1 stands for the base pages here. Sub-group N is page 127 + N, so 128, 129 and 191 are
  // sub-groups 1, 2 and 64; the ones between are not dumped.
  const uint8_t pages[] = {0, 1, 99, 128, 129, 191};
  for (size_t p = 0; p < std::size(pages); ++p) {
    std::cout << (p ? ",\n  " : "\n  ") << "\"" << int(pages[p]) << "\": [";
    for (int32_t i = 0; i < model.GetItemLength(pages[p]); ++i) {
      TSettingItem item;
      model.GetItem(pages[p], i, item);
      std::cout << (i ? ",\n    " : "\n    ") << ItemJson(item);
    }
    std::cout << "]";
  }
  std::cout << "}}\n";
}

// Parses a decimal argument; what is the name the usage text gives it, so the message tells which
// argument was wrong.
int32_t IntArg(const std::string& text, const char* what) {
  std::optional<int32_t> v = ParseInt32(text);
  if (!v) throw UsageError(std::string(what) + " \"" + text + "\" is not a number");
  return *v;
}

// The range is tested before the narrowing cast: 256 would otherwise wrap to 0 and quietly select
// the advanced page.
uint8_t PageArg(const std::string& text) {
  int32_t v = IntArg(text, "PAGE");
  if (v < 0 || v > 255) throw UsageError("PAGE " + text + " is outside 0..255");
  return static_cast<uint8_t>(v);
}

// Fetches an item by its zero-based INDEX after checking it against the page's length, so GetItem
// is not called with an index out of range. A page with no items refuses every INDEX.
TSettingItem ItemArg(const TSchemeOptions2& model, uint8_t page, const std::string& text) {
  int32_t index = IntArg(text, "INDEX");
  if (index < 0 || index >= model.GetItemLength(page))
    throw UsageError("page " + std::to_string(page) + " has no item " + text + " (it has " +
                     std::to_string(model.GetItemLength(page)) + ")");
  TSettingItem item;
  model.GetItem(page, index, item);
  return item;
}

// Takes the reply with or without white space: "1B 1D" and "1B1D" give the same digits. An odd
// number of digits or any other character is refused before the conversion; an empty text passes
// both tests.
Bytes ReplyArg(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2 != 0 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw UsageError("HEX must be pairs of hex digits");
  return HexTextToBytes(digits);
}

// The legacy code page that goes with a language, as the program takes both from the system:
// a menu in GB18030 is read as such with --lang CN on an English system.
const char* CodePageFor(TProgramLanguage lang) {
  switch (lang) {
    case plCN: return LegacyCodePageFor(kLangChinesePrc);
    case plCHT: return LegacyCodePageFor(kLangChineseTaiwan);
    case plJP: return LegacyCodePageFor(kLangJapanese);
    default: return LegacyCodePageFor(kLangEnglishUs);
  }
}

// Prints the problems to standard output and the summary to standard error. A missing or
// unreadable file is turned into a problem too, so it is listed in the same form as the findings
// of CheckMenu.
int Check(const std::string& menu, const char* codePage) {
  std::vector<MenuProblem> problems;
  if (!FileExists(menu)) {
    problems.push_back({"", "", "the menu file does not exist or is not a regular file"});
  } else {
    try {
      problems = CheckMenu(IniFile::Load(menu, codePage));
    } catch (const IniFileError& e) {
      problems.push_back({"", "", e.what()});
    }
  }
  for (const MenuProblem& p : problems) std::cout << menu << ": " << p.Text() << "\n";
  if (problems.empty()) {
    std::cout << menu << ": no problems\n";
    return 0;
  }
  // A problem carries a count, so the total can differ from the number of lines printed above.
  uint64_t total = 0;
  for (const MenuProblem& p : problems) total += p.count;
  std::cerr << "talvoris-menu: " << total << " problem" << (total == 1 ? "" : "s") << " in \""
            << menu << "\"\n";
  return kLoadError;
}

// Settles the arguments first, then the language, then loads the menu and runs the command. args
// is taken by value because the --lang pair is removed from it.
int Run(std::vector<std::string> args) {
  std::optional<TProgramLanguage> lang;
  // The option is recognised only in front of the command, its code in either case. A lone --lang
  // falls through to the missing command error below.
  if (args.size() >= 2 && args[0] == "--lang") {
    const std::string code = AsciiUpper(args[1]);
    if (code == "CN") lang = plCN;
    else if (code == "CHT") lang = plCHT;
    else if (code == "EN") lang = plEN;
    else if (code == "JP") lang = plJP;
    else throw UsageError("--lang takes CN, CHT, EN or JP");
    // With the pair gone, the command is args[0] and the menu args[1] whether or not a language
    // was given.
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2) throw UsageError("missing command or menu");
  const std::string command = args[0], menu = args[1];
  // The number of arguments counting command and menu: title and setcmd take 5, getcmd 3 or, with
  // INDEX, 4. An unknown command also gets 5, but is refused before the number is used.
  const size_t need = command == "dump" || command == "check" ? 2 : command == "getcmd" ? 3 : command == "decode" ? 4 : 5;
  if (command != "dump" && command != "check" && command != "title" && command != "getcmd" && command != "setcmd" &&
      command != "decode")
    throw UsageError("unknown command \"" + command + "\"");
  if (args.size() < need || args.size() > (command == "getcmd" ? 4u : need))
    throw UsageError("wrong number of arguments for " + command);

  if (lang) LoadGlobalStrings("RESSTRING", *lang);
  else LoadGlobalStrings("RESSTRING");
  // Null: the system's own code page, as the program reads menus.
  const char* codePage = lang ? CodePageFor(*lang) : nullptr;
  // check works on the ini file and needs no model, so it leaves before the handler and the
  // loading below.
  if (command == "check") return Check(menu, codePage);
  // Message boxes become lines on standard error, answered with Ok, which keeps standard output
  // for the command's result. The handler has to be in place before the model loads to catch boxes
  // raised by the loading.
  SetMessageBoxHandler([](const MessageBoxRequest& r) {
    std::cerr << r.caption << ": " << r.text << "\n";
    return MsgAnswer::Ok;
  });

  if (!FileExists(menu)) {
    std::cerr << "talvoris-menu: cannot open menu file \"" << menu << "\"\n";
    return kLoadError;
  }
  TSchemeOptions2 model;
  try {
    // Read as the program's loaders do (LoadFromFile, LoadPrinterMenu), in the chosen code page.
    const IniFile ini = IniFile::Load(menu, codePage);
    model.LoadDriverSettings(&ini);
    model.LoadSettings(&ini);
  } catch (const std::exception& e) {
    std::cerr << "talvoris-menu: " << e.what() << "\n";
    return kLoadError;
  }
  const TTagSections& g = model.GlobalInfos();

  if (command == "dump") {
    Dump(model);
  } else if (command == "title") {
    uint8_t page = PageArg(args[2]);
    // Called only for its range check; the item itself is not used.
    ItemArg(model, page, args[3]);
    std::cout << model.GetTitleFromValue(page, IntArg(args[3], "INDEX"), IntArg(args[4], "VALUE")) << "\n";
  } else if (command == "getcmd") {
    uint8_t page = PageArg(args[2]);
    if (args.size() == 4) {
      TSettingItem item = ItemArg(model, page, args[3]);
      std::cout << GetItemCommandText(g.InstructionGetValueClass, item.GetInstruction, g.InstructionTail) << "\n";
    } else {
      // Without INDEX, the item numbers of the whole page go into one command, in item order, as
      // ReadPageValues builds it for a printer.
      std::vector<std::string> keys;
      for (int32_t i = 0; i < model.GetItemLength(page); ++i) {
        TSettingItem item;
        model.GetItem(page, i, item);
        keys.push_back(item.GetInstruction);
      }
      std::cout << GetPageCommandText(g.InstructionGetValueClass, keys, g.InstructionTail) << "\n";
    }
  } else if (command == "setcmd") {
    uint8_t page = PageArg(args[2]);
    TSettingItem item = ItemArg(model, page, args[3]);
    // The value is not compared with the item's rule here; nParameterByte is what tells the call
    // how many value bytes the command takes.
    std::cout << SetItemCommandText(g.EnterInstruction, item.SetInstruction, item.nParameterByte,
                                    IntArg(args[4], "VALUE"), g.InstructionTail, g.SaveInstruction)
              << "\n";
  } else {  // decode
    uint8_t page = PageArg(args[2]);
    Bytes reply = ReplyArg(args[3]);
    // HEX has to begin at the return prefix: ReadPageValues searches for the prefix and passes the
    // reply from there on, while no search is made here.
    model.SetAllCurrentValues_ForPage(reply.data(), page, static_cast<int32_t>(reply.size()));
    for (int32_t i = 0; i < model.GetItemLength(page); ++i) {
      TSettingItem item;
      model.GetItem(page, i, item);
      // Every item of the page gets a line; one holding kNoValue prints -2147483648.
      std::cout << i << "=" << item.ValueCurrent << "\n";
    }
  }
  return 0;
}

}  // namespace
}  // namespace talvoris

int main(int argc, char** argv) {
  // Help and version are answered before Run, which would refuse them for lack of a menu.
  if (std::optional<int> answered = talvoris::AnswerHelpOrVersion(argc, argv, "talvoris-menu", talvoris::kUsage))
    return *answered;
  try {
    return talvoris::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const talvoris::UsageError& e) {
    std::cerr << "talvoris-menu: " << e.what() << "\n" << talvoris::kUsage;
    return talvoris::kUsageError;
  } catch (const std::exception& e) {
    std::cerr << "talvoris-menu: " << e.what() << "\n";
    return talvoris::kLoadError;
  }
}
