/*
 * Takes an argument list to an exit code. CtlMain calls RunCtl, which parses the options, sets the
 * lock wait and holder name, finds the command in a table and calls its function; a UsageError or
 * CtlError thrown on the way becomes a line on stderr and a code. On a single printer, the
 * settings commands open it first, read values through the shared model SchemeOptions or ReadItem,
 * and build the whole output in memory before printing, so a failed read leaves no partial
 * document on stdout. Set adds a planning pass that checks every value before the first write.
 */
#include "ctl/ctl_commands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "comm/driver_channel.h"
#include "comm/hex_text.h"
#include "comm/printer_access.h"
#include "ctl/ctl_access.h"
#include "ctl/ctl_command_line.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_fleet_commands.h"
#include "ctl/ctl_items.h"
#include "ctl/ctl_json.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_printers.h"
#include "ctl/ctl_run.h"
#include "ctl/ctl_status.h"
#include "ctl/ctl_profile_commands.h"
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
#include "portlib/usb_access.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/program_texts.h"

namespace talvoris::ctl {
namespace {

// ---- --timeout on one printer ----

// The line the process leaves when its time is up, made before the timer is set: the signal
// handler may only write it and end.
char g_timedOutLine[512];
// The line is written by length, as the array holds no terminator. StopAfter fills both before it
// installs the handler, so the handler finds them complete.
size_t g_timedOutLength = 0;

void OnTimeUp(int) {
  // write and _exit are among the few calls a signal handler may make. The result is tested but a
  // failed write changes nothing, since the process ends either way.
  if (::write(STDERR_FILENO, g_timedOutLine, g_timedOutLength) < 0) {
  }
  // _exit runs no destructors and flushes no streams, so output still buffered is dropped.
  _exit(kCtlNoAnswer);
}

// Ends the process with kCtlNoAnswer when it is still running after `seconds`, as a run over
// several printers stops a printer's process (an output file being replaced is renamed into
// place first: platform/output_file.h holds SIGALRM meanwhile).
void StopAfter(int seconds) {
  const std::string line =
      "talvoris-ctl: " +
      FillText(ProgramText("CtlTimedOut", "No result within %1 s (--timeout): stopped."), {std::to_string(seconds)}) + "\n";
  // A translation longer than 512 bytes is cut to fit, and then loses its closing line feed.
  g_timedOutLength = std::min(line.size(), sizeof g_timedOutLine);
  std::memcpy(g_timedOutLine, line.data(), g_timedOutLength);
  struct sigaction action {};
  action.sa_handler = OnTimeUp;
  // The handler has to be installed before alarm starts the count, because the default action of
  // SIGALRM ends the process without the message or the exit code.
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(static_cast<unsigned>(seconds));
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
  std::vector<std::string> refused;  // why printers this user may not open are closed to them
  for (const CtlPrinter& p : printers) {
    // The count taken before the read limits the text below to refusals met on this printer, so an
    // earlier printer's refusal is not listed again.
    const uint64_t refusalsBefore = NoPrinterAccessCount();
    const std::optional<uint8_t> status = ReadStatusByte(p);
    if (std::string why = NoPrinterAccessTextSince(refusalsBefore); !why.empty()) refused.push_back(std::move(why));
    if (o.json) {
      out << (first ? "\n" : ",\n") << "  {\"queue\": " << (p.queue.empty() ? "null" : JsonString(p.queue))
          << ", \"uri\": " << JsonString(p.uri) << ", \"port\": " << JsonString(p.port)
          << ", \"model\": " << JsonString(p.model) << ", \"serial\": " << JsonString(p.serial)
          << ", \"road\": " << JsonString(p.Road()) << ", \"online\": " << (p.online ? "true" : "false")
          << ", \"status\": " << (status ? std::to_string(*status) : "null") << "}";
    } else {
      // The text form shows the status in hexadecimal and JSON shows it in decimal: a byte of 24
      // is 0x18 here and 24 there. With no status the columns hold "-" and null.
      char statusText[8] = "-";
      if (status) std::snprintf(statusText, sizeof statusText, "0x%02X", *status);
      out << (p.queue.empty() ? "-" : p.queue) << "\t" << p.port << "\t" << p.model << "\t"
          << (p.serial.empty() ? "-" : p.serial) << "\t" << p.Road() << "\t" << (p.online ? "online" : "offline")
          << "\t" << statusText << "\t" << p.uri << "\n";
    }
    first = false;
  }
  if (o.json) out << (printers.empty() ? "]\n" : "\n]\n");
  PrintOut(out.str());
  // The reasons follow the list, so a refused printer still has its entry there. A silent spooler
  // decides the exit code ahead of refused access.
  for (const std::string& why : refused) std::cerr << "talvoris-ctl: " << ReplaceAll(why, "\r\n", " ") << "\n";
  if (!spooler) return kCtlNoAnswer;
  return refused.empty() ? kCtlDone : kCtlNoAccess;
}

// ---- show and get ----

int Show(const Options& o) {
  // The test for several printers precedes Need, which would refuse more than two words.
  if (IsFleetRun(o, 1)) return ShowFleet(o);
  Need(o, 2, 2, "show PRINTER [--page base|maintenance|advanced|all] [--json] [-o FILE]");
  // An output file that cannot be used ends the command here, before the printer is locked or
  // read.
  if (!o.output.empty()) CheckOutputFile(o.output);
  const CtlPrinter printer = OpenPrinter(o.words[1]);
  std::vector<uint8_t> pages;
  if (o.page == "all") {
    // With "all", pages on which the menu has no items are left out. A page asked for by name is
    // read even when it has no items.
    for (const PageName& p : ItemPages())
      if (SchemeOptions->GetItemLength(p.number) > 0) pages.push_back(p.number);
  } else {
    pages.push_back(o.page.empty() ? kPageBase : *PageByName(o.page));
  }
  // All chosen pages are read before anything is formatted, so one that fails ends the command
  // without output.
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
  PrintOrWrite(o, out.str());
  return kCtlDone;
}

int Get(const Options& o) {
  Need(o, 3, 3, "get PRINTER ITEM [--page PAGE] [--json]");
  const CtlPrinter printer = OpenPrinter(o.words[1]);
  // The item is looked up in the menu before the page is read, so a wrong name is reported without
  // that read. The whole page is then fetched for one item, since pages are the unit
  // ReadPageOrFail works in.
  const ItemRef ref = ItemOrFail(o, o.words[1], o.words[2]);
  ReadPageOrFail(printer, o.words[1], ref.page);
  PrintOut((o.json ? ItemJson(ref.page, ref.index) : ItemLine(ref.page, ref.index)) + "\n");
  return kCtlDone;
}

// ---- set ----

struct PlannedSet {
  ItemRef ref;
  TSettingItem item;
  int32_t value = 0;
  Bytes command;
  // Filled only in the writing pass, just before the comparison; a dry run never reads it from the
  // printer.
  int32_t old = kNoValue;
};

std::string ValueTitle(const PlannedSet& s, int32_t v) {
  // An unknown value gives an empty title, so "old_title" is "" in JSON where ItemJson would print
  // null.
  return v == kNoValue ? std::string() : SchemeOptions->GetTitleFromValue(s.ref.page, s.ref.index, v);
}

int Set(const Options& o) {
  if (o.words.size() < 3) throw UsageError("usage: talvoris-ctl set PRINTER ITEM=VALUE ... [--page PAGE] [--dry-run] [--json]");
  const std::string& name = o.words[1];
  const CtlPrinter printer = OpenPrinter(name);
  // Settings that hold for the whole menu, such as SleepBeforeRead and AffirmReadDisable below.
  // OpenPrinter must have loaded the menu before this reference is taken.
  const TTagSections& g = SchemeOptions->GlobalInfos();

  // Every value is checked before anything is sent: one refusal sends nothing at all.
  std::vector<PlannedSet> plan;
  for (size_t w = 2; w < o.words.size(); ++w) {
    // The split is at the first "=", so "Name=a=b" sets Name to "a=b". "=5" has no item and is
    // refused, while "Name=" passes an empty value on to ChooseValue.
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
      // Building the bytes now finds a malformed set command while nothing has been sent, and
      // gives the dry run the same bytes the writing pass sends.
      s.command = HexTextToBytesFixedStride(ComposeSetCommandText(g, s.item, s.value));
    } catch (const CommandTextError& e) {
      throw CtlError(kCtlBadMenu, "the set command of \"" + s.item.Name + "\" in the printer menu is not valid: " +
                                      e.what() + ". Nothing was sent to the printer.");
    }
    // An item named twice is planned twice. With 2 held, "X=1 X=2" writes 1, then reads 1 as the
    // old value of the second entry and writes 2.
    plan.push_back(std::move(s));
  }

  std::ostringstream out;
  // The dry run opens the printer for its menu but does not read its values, so it also lists
  // items that already hold the value asked for.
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
    // plan cannot be empty, since at least one assignment was required, so the list needs no
    // separate closing for the empty case.
    if (o.json) out << "\n]}\n";
    PrintOut(out.str());
    return kCtlDone;
  }

  // Only values that differ are written: every write wears the printer's memory.
  std::vector<const PlannedSet*> written;
  for (PlannedSet& s : plan) {
    // When the menu sets AffirmReadDisable, a failed read is accepted and the item goes on to the
    // comparison with old as ReadItem left it.
    if (!ReadItem(printer, s.ref, s.old) && !g.AffirmReadDisable) {
      FailIfNoAccess(printer);
      throw CtlError(kCtlNoAnswer, NoAnswerText(name));
    }
    if (s.old == s.value) continue;
    // Items go one at a time through read, write and read-back. A failure here ends the command,
    // and items written before it keep their new values.
    if (!WriteCommand(printer, s.command)) {
      FailIfNoAccess(printer);
      throw CtlError(kCtlNoAnswer, NoAnswerText(name) + " (" + GlobalStrings.SetPrinterFail + ")");
    }
    // The pointers stay valid because plan is not resized after the planning pass.
    written.push_back(&s);
    // The pause comes from the menu and stands between the write and the read-back; without it the
    // printer could be asked before it has taken the new value.
    SleepWithMessages(static_cast<int>(g.SleepBeforeRead));
    int32_t readBack = kNoValue;
    if (ReadItem(printer, s.ref, readBack)) {
      // A different value ends the command even when AffirmReadDisable is set: that setting
      // excuses a missing answer, not a wrong one.
      if (readBack != s.value)
        throw CtlError(kCtlNoAnswer, s.item.Name + ": the printer holds " + std::to_string(readBack) + " after being set to " +
                                         std::to_string(s.value));
    } else if (!g.AffirmReadDisable) {
      throw CtlError(kCtlNoAnswer, NoAnswerText(name) + " (" + GlobalStrings.SetPrinterTimeout + ")");
    }
  }
  if (o.json) {
    // Only written items are listed. When each one already held its value the result is
    // {"changed": false, "items": []}, and the exit code is the same as after a change.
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
    // A change from 3 to 5 prints as the name, a tab and "3 -> 5"; an old value that could not be
    // read prints as null.
    for (const PlannedSet* s : written) out << s->item.Name << "\t" << JsonValue(s->old) << " -> " << s->value << "\n";
    if (written.empty()) out << "unchanged\n";
  }
  PrintOut(out.str());
  return kCtlDone;
}

// ---- export ----

int Export(const Options& o) {
  Need(o, 2, 2, "export PRINTER [-o FILE]");
  if (!o.output.empty()) CheckOutputFile(o.output);
  const CtlPrinter printer = OpenPrinter(o.words[1]);
  // Only the base page is read and exported, so --page does not change the result.
  ReadPageOrFail(printer, o.words[1], kPageBase);
  const std::string text = CurrentValuesText(*SchemeOptions, kPageBase, LocalDateTimeText(std::time(nullptr)));
  if (o.output.empty()) {
    PrintOut(text);
    return kCtlDone;
  }
  // The file as run mode 101 writes it: the system's legacy code page, whole or not at all.
  WriteOutputOrFail(o.output, Utf8ToLegacy(text, SystemLegacyCodePage()));
  return kCtlDone;
}

}  // namespace

// The limits and defaults named in this text are written out by hand, so it has to be changed
// together with ParseOptions and kDefaultLockWaitSeconds: for example "default 30, 0 to 3600" for
// --lock-wait. RunUsage and StatusUsage supply the parts for their own commands.
std::string CtlUsage() {
  return "usage: talvoris-ctl [--lang CN|CHT|EN|JP] [--json] COMMAND ...\n"
         "       talvoris-ctl --help | --version\n"
         "\n"
         "Reads and changes the settings of Talvoris printers from the command line.\n"
         "PRINTER is a print queue name, usb:NNN (USB port USBNNN) or a usb:// URI.\n"
         "\n"
         "Commands:\n"
         "  printers                        the print queues and the USB printers without a queue\n"
         "  show PRINTER [--page PAGE] [-o FILE]\n"
         "                                  current values with their titles; PAGE is base (default),\n"
         "                                  maintenance, advanced, group1, group2, group64 or all\n"
         "  get PRINTER ITEM [--page PAGE]  one item, by its index on PAGE or by its name\n"
         "  set PRINTER ITEM=VALUE ...      VALUE by rule value or title; values already held are not\n"
         "                                  written; --dry-run prints the bytes and sends nothing\n"
         "  export PRINTER [-o FILE]        the current-values export of run mode 101, on stdout in\n"
         "                                  UTF-8, or into FILE as run mode 101 writes it\n" +
         RunUsage() + StatusUsage() +
         "  backup PRINTER [-o FILE]        the printer's profile: model, menu version and every\n"
         "                                  settable item of its value pages, as UTF-8 text\n"
         "  restore PRINTER FILE            writes the items whose values differ from the profile\n"
         "                                  FILE in one run of the setting mode (one save), then\n"
         "                                  reads each back; a second run writes nothing\n"
         "  diff A B                        the items that differ; A and B are each a profile file\n"
         "                                  (a path that exists, or a name with \"/\" or ending in\n"
         "                                  .profile) or a printer; exit 0 either way\n"
         "  apply FILE PRINTER              restore, reported per printer with a summary\n"
         "\n"
         "Many printers: show, backup and apply take several printers, or --model MODEL for every\n"
         "printer of that model (each once, however many queues lead to it; a printer named several\n"
         "ways on the command line is served once and reported with its other names):\n"
         "  show PRINTER PRINTER ...        each printer's lines after its name, then a summary table\n"
         "  backup PRINTER ... -o FOLDER    one profile per printer: FOLDER/NAME.profile, NAME the\n"
         "                                  queue (a USB printer: usb-SERIAL or usb-NNN)\n"
         "  apply FILE PRINTER ...          restore on each printer, then a summary table\n"
         "One talvoris-ctl process per printer, --jobs N at a time (default 100); one that runs longer\n"
         "than --timeout SECONDS (default 300) is stopped and counted as failed. A printer that fails\n"
         "never stops the others. A progress bar goes to stderr when it is a terminal. Ctrl-C stops\n"
         "them all, but a printer whose write has begun finishes it and its read-back first (up to\n"
         "60 s; Ctrl-C again stops it at once) and is reported changed. With one printer,\n"
         "--timeout SECONDS stops the run itself (exit 4); run does not take it.\n"
         "\n"
         "Profile options: --check reports what would be written and writes nothing (\"changed\"\n"
         "then says whether anything would change); --force loads a profile of another model\n"
         "(each item is still matched by page and name, and its value checked against the\n"
         "printer's menu). Models compare without regard to case; a profile of another menu\n"
         "version is taken with a warning. With --check the text ends by saying nothing was written.\n"
         "\n"
         "Options come anywhere up to \"--\"; what follows it is printers and files, even names that\n"
         "start with \"-\" (show -- -Counter-1).\n"
         "Options: --json prints one JSON document on stdout (UTF-8: bytes of the arguments that are\n"
         "not become U+FFFD); --lang chooses the language of titles and messages.\n"
         "\n"
         "One printer, one conversation: every command that reads or writes a printer holds its lock\n"
         "(/run/lock, shared by all users) from its first read to its last read-back. A printer\n"
         "another run holds is waited for up to --lock-wait SECONDS (default 30, 0 to 3600), then\n"
         "the command ends with exit 10 naming the holder (pid, user, program); nothing is sent.\n"
         "\n"
         "Without a printer: talvoris-emulator serves emulated printers on a virtual USB bus, a\n"
         "private folder that TALVORIS_VIRTUAL_USB names for this program too:\n"
         "  mkdir -m 700 ~/vusb; S=/usr/share/talvoris/Scheme\n"
         "  talvoris-emulator --bus ~/vusb --printer model=RK-210,serial=RK0001,menu=$S/RK-210_Settings.Dat &\n"
         "  TALVORIS_VIRTUAL_USB=~/vusb talvoris-ctl get usb:001 PrintDensity\n"
         "\n"
         "-o FILE (show, export, backup): a file is replaced whole (a temporary file beside it, then\n"
         "renamed; an existing file keeps its mode); an existing character device or FIFO (/dev/null,\n"
         "a named pipe) is written in place and never replaced; /dev/stdout, /dev/stderr and\n"
         "/dev/fd/N are those open files; a link or a folder is refused, exit 9.\n"
         "\n"
         "Exit codes: 0 success (changed or not); 1 unexpected error; 2 usage; 3 printer or item not\n"
         "found; 4 the printer or the print spooler does not answer (or the printer does not hold the\n"
         "value set); 5 value refused, nothing sent; 6 the printer's menu cannot be found or loaded,\n"
         "or a bad profile (unreadable, damaged, of a newer format, an item or value the printer's\n"
         "menu does not have, or a profile of another model without --force), nothing sent; 7 some\n"
         "printers of a run over several printers failed (with one printer: its own code); 8 the\n"
         "printer is attached but this user may not open it (the message says how to fix it);\n"
         "9 the output could not be written (an -o file, or standard output: a full disk, ...);\n"
         "10 another run held the printer for all of --lock-wait, nothing sent; 130 run stopped by\n"
         "Ctrl-C. An ACTION the printer's menu does not offer is 3.\n";
}

int RunCtl(const std::vector<std::string>& args) {
  // Boxes of the lower layers become lines on stderr: nobody may be there to answer a box.
  SetMessageBoxHandler([](const MessageBoxRequest& r) {
    std::cerr << "talvoris-ctl: " << ReplaceAll(r.text, "\r\n", " ") << "\n";
    return MsgAnswer::Ok;
  });
  // A printer this user may not open ends the command with the explanation in the chosen
  // language; the port library's English line would only repeat it.
  SetNoAccessOnStderr(false);
  // Only UsageError and CtlError are turned into exit codes here; other exceptions pass on to the
  // caller.
  try {
    const Options o = ParseOptions(args);
    if (o.words.empty()) throw UsageError("no command given (see talvoris-ctl --help)");
    const std::string& command = o.words[0];
    // The test is >= 0 because 0 is a valid wait. Both settings must be made before the command
    // runs, since LockPrinter reads them when a printer is opened.
    SetPrinterLockWait(o.lockWait >= 0 ? o.lockWait : kDefaultLockWaitSeconds);
    SetPrinterLockHolderName("talvoris-ctl " + command);
    // One line per subcommand; each lives in its own file where it is more than a few lines.
    static const struct {
      const char* name;
      int (*run)(const Options&);
      bool output;         // takes -o FILE
      // Counted with the command as word 0: show takes printers from word 1, and apply from word 2
      // because word 1 is the profile file.
      size_t fleetFrom;    // the word its printers start at when it serves several; 0: never
    } kCommands[] = {
        {"printers", Printers, false, 0},
        {"show", Show, true, 1},
        {"get", Get, false, 0},
        {"set", Set, false, 0},
        {"export", Export, true, 0},
        {"backup", Backup, true, 1},
        {"restore", Restore, false, 0},
        {"diff", Diff, false, 0},
        {"apply", Apply, false, 2},
        {"run", RunMaintenance, false, 0},
        {"status", PrinterStatus, true, 1},
    };
    for (const auto& c : kCommands) {
      if (command != c.name) continue;
      // An -o that a command would not honour is no silent stdout.
      if (!o.output.empty() && !c.output) throw UsageError("-o is taken by show, export, backup and status only");
      // --timeout: a run over several printers stops each printer's process at it; a command on
      // one printer stops itself. `run` waits as long as the printer's work takes, and a stop in
      // the middle of a head change would skip its abort command: Ctrl-C stops it properly.
      if (o.timeout && command == "run") throw UsageError("--timeout is not taken by run (Ctrl-C stops it)");
      // The timer starts before the command opens its printer, so waiting for the lock counts too:
      // with --timeout 10 and --lock-wait 30, a printer held throughout ends the command after 10
      // s with exit 4, not after 30 s with exit 10.
      if (o.timeout && !(c.fleetFrom && IsFleetRun(o, c.fleetFrom))) StopAfter(o.timeout);
      return c.run(o);
    }
    throw UsageError("unknown command \"" + command + "\" (see talvoris-ctl --help)");
  } catch (const UsageError& e) {
    std::cerr << "talvoris-ctl: " << e.what() << "\n";
    return kCtlUsage;
  } catch (const CtlError& e) {
    std::cerr << "talvoris-ctl: " << ReplaceAll(e.what(), "\r\n", " ") << "\n";
    return e.code;
  }
}

// FinishStdout runs last, once the command has printed, and the value it returns is the exit code.
int CtlMain(const std::vector<std::string>& args) { return FinishStdout(RunCtl(args)); }

}  // namespace talvoris::ctl
