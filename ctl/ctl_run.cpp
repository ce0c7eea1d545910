// talvoris-ctl run: the maintenance page's actions from the command line. Every command, wait and
// reply check is the windows' own, from maint/; this file only picks the action, checks its
// arguments, reports the progress on stderr and the outcome on stdout, and turns Ctrl-C into a
// stopped wait (the wizard's abort command goes out where the action has one).
#include "ctl/ctl_run.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "ctl/ctl_access.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_json.h"
#include "ctl/ctl_output.h"
#include "maint/item_kind.h"
#include "maint/ink_actions.h"
#include "maint/maintenance_host.h"
#include "maint/printer_queries.h"
#include "maint/time_data.h"
#include "menu/scheme_options.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "process/global_strings.h"
#include "process/program_texts.h"

namespace talvoris::ctl {
namespace {

// ---- Ctrl-C ---------------------------------------------------------------------------------

volatile sig_atomic_t g_stopAsked = 0;

// A signal handler may do little more than store to a volatile sig_atomic_t, so it ends nothing
// itself: Pause, Stopped and TypedLine look at the flag and leave their loops.
void OnInterrupt(int) { g_stopAsked = 1; }

// Ctrl-C stops the current wait instead of the program while an action runs.
class InterruptScope {
 public:
  InterruptScope() {
    // Cleared before the handlers go in; cleared after them, a Ctrl-C arriving in between would be
    // lost.
    g_stopAsked = 0;
    // The empty braces leave sa_flags at zero, so SA_RESTART is not set. A blocked read() then
    // returns with EINTR on Ctrl-C, which TypedLine needs to get back to its look at the flag.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  // Puts back the handlers found at construction, also when an exception leaves RunMaintenance, so
  // Ctrl-C acts again as it did before the action.
  ~InterruptScope() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
  }
  // A copy would put the old handlers back at its own end, while the first scope still counts on
  // OnInterrupt.
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

// ---- the actions ------------------------------------------------------------------------------

enum class Kind { kClean, kDeepClean, kBearingClean, kNozzleCheck, kChangeHead, kChangeBox, kAlignment, kVertical,
                  kDryingTime, kClock, kInquiry };

// One row per Kind. The name is what FindAction compares and what the report starts its action
// with; the arguments text goes into the usage message and the output of list.
struct KindInfo {
  Kind kind;
  const char* name;       // the ACTION word
  const char* arguments;  // what follows it
};

// A new Kind needs a row here: InfoOf falls back to the first row, so a kind without one would be
// listed and reported as "clean".
const KindInfo kKinds[] = {
    {Kind::kClean, "clean", ""},
    {Kind::kDeepClean, "deep-clean", ""},
    {Kind::kBearingClean, "bearing-clean", ""},
    {Kind::kNozzleCheck, "nozzle-check", "[clean]"},
    {Kind::kChangeHead, "change-head", "[start|finish|cancel]"},
    {Kind::kChangeBox, "change-box", "[start|finish|cancel]"},
    {Kind::kAlignment, "alignment", "[get|print|set VALUE] [draft|normal|quality]"},
    {Kind::kVertical, "vertical", "[get|print|set POSITION]"},
    {Kind::kDryingTime, "drying-time", "[get|set POSITION]"},
    {Kind::kClock, "clock", "[get|set]"},
    {Kind::kInquiry, "inquiry", ""},
};

const KindInfo& InfoOf(Kind kind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds[0];
}

// The action an item of the maintenance page stands for, in the order the main window chooses
// the dialog a tile opens: the single-purpose dialogs first, then the ink actions of the item
// dialog by Icon. The plain settings item ("NormalSet") is no maintenance action.
std::optional<Kind> KindOf(const TSettingItem& item) {
  // Each case but kOther returns at once; only kOther goes on to the look at Icon below.
  switch (MaintItemKindOf(item)) {
    case MaintItemKind::kAlignment: return Kind::kAlignment;
    case MaintItemKind::kInquiry: return Kind::kInquiry;
    case MaintItemKind::kDryingTime: return Kind::kDryingTime;
    case MaintItemKind::kNormalSet: return std::nullopt;
    case MaintItemKind::kClock: return Kind::kClock;
    case MaintItemKind::kVertical: return Kind::kVertical;
    case MaintItemKind::kOther: break;
  }
  switch (InkActionOf(item.Icon)) {
    case InkAction::kClean: return Kind::kClean;
    case InkAction::kDeepClean: return Kind::kDeepClean;
    case InkAction::kBearingClean: return Kind::kBearingClean;
    case InkAction::kNozzleCheck: return Kind::kNozzleCheck;
    case InkAction::kChangeHead: return Kind::kChangeHead;
    case InkAction::kChangeBox: return Kind::kChangeBox;
    case InkAction::kNone: break;
  }
  return std::nullopt;
}

// Holds its own copy of the menu item, so the result of FindAction stays usable after the list it
// was picked from is gone.
struct Offered {
  Kind kind;
  TSettingItem item;
};

// What the printer's maintenance page offers, in menu order.
std::vector<Offered> OfferedActions() {
  std::vector<Offered> offered;
  for (int32_t i = 0; i < SchemeOptions->GetItemLength(kPageMaintenance); ++i) {
    TSettingItem item;
    SchemeOptions->GetItem(kPageMaintenance, i, item);
    // Items that stand for no action are left out here, so neither list nor FindAction sees them.
    // KindOf reads the item before it is moved into the list.
    if (const std::optional<Kind> kind = KindOf(item)) offered.push_back({*kind, std::move(item)});
  }
  return offered;
}

// ACTION: an item's Name (without regard to case), else an action word (its first item).
std::optional<Offered> FindAction(const std::string& word) {
  // Two passes, so an item's Name wins over an action word even when the word's item comes earlier
  // in the menu. With two cleaning items, "clean" picks the first and the second is reached by its
  // Name. The action word must match in lower case: "CLEAN" can only match a Name.
  const std::vector<Offered> offered = OfferedActions();
  for (const Offered& o : offered)
    if (AsciiLower(o.item.Name) == AsciiLower(word)) return o;
  for (const Offered& o : offered)
    if (word == InfoOf(o.kind).name) return o;
  return std::nullopt;
}

// ---- the host: progress on stderr, Ctrl-C, the road to the printer -----------------------------

std::string KindText(MaintStep::Kind kind) {
  // These words are the "kind" of a step in the JSON output, so scripts may depend on them.
  switch (kind) {
    case MaintStep::Kind::kCommand: return "command";
    case MaintStep::Kind::kStatusWait: return "status-wait";
    case MaintStep::Kind::kPause: return "pause";
    case MaintStep::Kind::kPrintPage: return "print-page";
    case MaintStep::Kind::kPageDelivery: return "page-delivery";
    case MaintStep::Kind::kTimeData: return "time-data";
  }
  return "";
}

// The steps that take time: StepChanged announces them when they begin and adds the seconds when
// they end. The other kinds show up only once they are over.
bool IsWait(MaintStep::Kind kind) {
  return kind == MaintStep::Kind::kStatusWait || kind == MaintStep::Kind::kPause ||
         kind == MaintStep::Kind::kPageDelivery;
}

// Sends each call down one of two roads: with a queue to MaintenanceHost, without one to the USB
// functions, or to a plain false where there is no USB counterpart. It also keeps the finished
// steps, which Print turns into the "steps" list.
class CtlHost : public MaintenanceHost {
 public:
  // The base is built first, so it takes its values from the parameter and not from printer_.
  // Whether stderr is a terminal is asked once here and decides how Line writes for the whole run.
  CtlHost(const CtlPrinter& printer, std::string label)
      : MaintenanceHost(printer.queue, printer.port, printer.device), printer_(printer), label_(std::move(label)),
        terminal_(isatty(STDERR_FILENO) == 1) {}

  // A printer without a queue is reached over USB: no driver, so no TimeData and no spooler.
  bool Send(const Bytes& command) override {
    if (!printer_.queue.empty()) return MaintenanceHost::Send(command);
    return WriteCommand(printer_, command);
  }
  bool ReadTimeData(std::string& text) override {
    // False is no error for Inquiry: it goes on without a cleaning counter.
    return !printer_.queue.empty() && MaintenanceHost::ReadTimeData(text);
  }
  bool WriteTimeData(const std::string& text) override {
    return !printer_.queue.empty() && MaintenanceHost::WriteTimeData(text);
  }
  bool PrintPage(std::string_view page, int& jobId) override {
    // Set before the queue is looked at, so the caller has a defined job number even when nothing
    // was printed.
    jobId = 0;
    return !printer_.queue.empty() && MaintenanceHost::PrintPage(page, jobId);
  }

  bool Pause(int ms) override {
    // In short slices, so Ctrl-C ends a wait at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The flag is looked at before the first sleep, so after a Ctrl-C each later Pause returns at
    // once.
    while (!g_stopAsked) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // The last slice is cut to what is left: Pause(120) sleeps about 50, 50 and 20 ms. The end
      // is fixed beforehand on the steady clock, so slow slices do not add up and a changed system
      // time does not matter.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
    // False means stopped, also when the Ctrl-C came during the last slice.
    return !g_stopAsked;
  }
  bool Stopped() const override { return g_stopAsked != 0; }

  void StepChanged(const MaintStep& step) override {
    // The same call reports the beginning and the end of a step; a beginning has no time, no
    // result and is not done. It is not stored, so steps_ holds ended steps only.
    const bool begins = step.elapsedMs == 0 && !step.done && step.result.empty();
    if (begins) {
      if (IsWait(step.kind)) Line(step.name + " ...", false);
      return;
    }
    // Stored before the line is written, failed steps included: the catch in RunMaintenance prints
    // a report only when this list is not empty.
    steps_.push_back(step);
    std::string line = step.name;
    if (!step.bytes.empty()) line += " (" + SpacedHex(step.bytes) + ")";
    // A result text wins over the done flag; "done" or "failed" stands in only when the step left
    // the text empty.
    line += ": " + (step.result.empty() ? std::string(step.done ? "done" : "failed") : step.result);
    if (IsWait(step.kind)) line += Seconds(step.elapsedMs);
    Line(line, true);
  }
  void WaitGoesOn(const MaintStep& step, const MaintWaitPass& pass) override {
    // Passes of a running wait are shown on a terminal only, where one line is rewritten; in a log
    // file they would pile up line by line.
    if (!terminal_) return;
    std::string line = step.name + Seconds(pass.elapsedMs);
    // The status is optional: a pass without a reply shows just the time.
    if (pass.status) {
      char status[16];
      std::snprintf(status, sizeof status, ", status %02X", *pass.status);
      line += status;
    }
    Line(line, false);
  }

  const std::vector<MaintStep>& Steps() const { return steps_; }
  const CtlPrinter& Printer() const { return printer_; }

  // A line on stderr: on a terminal the line of a running step is rewritten in place.
  void Line(const std::string& text, bool final) {
    const std::string full = "talvoris-ctl: " + label_ + ": " + text;
    // On a terminal the carriage return goes back to the line's start and the escape sequence
    // clears it, so a shorter text leaves no rest of a longer one; only a final text ends the
    // line. Elsewhere final texts and the "..." beginnings each get a line of their own, and other
    // passing texts are dropped.
    if (terminal_) {
      std::cerr << "\r\033[K" << full << (final ? "\n" : "") << std::flush;
    } else if (final || text.ends_with("...")) {
      std::cerr << full << "\n" << std::flush;
    }
  }

 protected:
  bool Query(const Bytes& query, uint32_t capacity, Bytes& reply) override {
    if (!printer_.queue.empty()) return MaintenanceHost::Query(query, capacity, reply);
    return QueryOverUsb(printer_, query, capacity, reply);
  }

 private:
  static std::string Seconds(int64_t ms) {
    char text[32];
    // Starts with a blank because it is appended to a step's text: 1500 ms gives " (1.5 s)".
    std::snprintf(text, sizeof text, " (%.1f s)", static_cast<double>(ms) / 1000.0);
    return text;
  }

  CtlPrinter printer_;
  std::string label_;
  bool terminal_;
  std::vector<MaintStep> steps_;
};

// ---- what the run reports ------------------------------------------------------------------------

struct RunReport {
  // Starts as the action word and grows with what was asked, for example "alignment" to "alignment
  // set", so the text lines and the JSON name the exact run.
  std::string action;
  std::string item;
  bool done = false;
  bool stopped = false;
  // The second part goes into the output as it stands: a text has to pass through JsonString
  // first, a number through std::to_string, and "null" is written bare.
  std::vector<std::pair<std::string, std::string>> values;  // name, JSON value
  std::vector<std::string> textLines;                       // stdout without --json
};

// "bytes" is left out for a step that has none, while "result" is there even when empty.
std::string StepJson(const MaintStep& s) {
  std::string json = "{\"step\": " + JsonString(s.name) + ", \"kind\": " + JsonString(KindText(s.kind));
  if (!s.bytes.empty()) json += ", \"bytes\": " + JsonString(SpacedHex(s.bytes));
  json += ", \"done\": " + std::string(s.done ? "true" : "false") + ", \"result\": " + JsonString(s.result) +
          ", \"ms\": " + std::to_string(s.elapsedMs) + "}";
  return json;
}

void Print(const Options& o, const CtlHost& host, const std::string& argument, const RunReport& r) {
  // The output is collected first and handed to PrintOut in one piece. With --json the text lines
  // are ignored; without it the values and steps are, so an action has to fill both values and
  // textLines.
  std::ostringstream out;
  if (o.json) {
    out << "{\"printer\": " << JsonString(argument) << ", \"model\": " << JsonString(host.Printer().model)
        << ", \"action\": " << JsonString(r.action) << ", \"item\": " << JsonString(r.item)
        << ", \"done\": " << (r.done ? "true" : "false") << ", \"stopped\": " << (r.stopped ? "true" : "false")
        << ", \"steps\": [";
    const std::vector<MaintStep>& steps = host.Steps();
    for (size_t i = 0; i < steps.size(); ++i) out << (i ? ",\n  " : "\n  ") << StepJson(steps[i]);
    // With steps the bracket closes on a line of its own; without them the list is a plain [].
    out << (steps.empty() ? "]" : "\n]") << ", \"values\": {";
    for (size_t i = 0; i < r.values.size(); ++i)
      out << (i ? ", " : "") << JsonString(r.values[i].first) << ": " << r.values[i].second;
    out << "}}\n";
  } else {
    for (const std::string& line : r.textLines) out << line << "\n";
  }
  PrintOut(out.str());
}

// ---- checks --------------------------------------------------------------------------------------

std::string Flat(const std::string& text) { return ReplaceAll(text, "\r\n", " "); }

// The checks the windows make before the action; ends the command when the printer cannot take it.
void RequireReady(CtlHost& host, const std::string& argument, bool checkQueue, bool checkStatus) {
  // Returns when the action may go on and throws otherwise, so callers need no result check.
  // Without a queue checkQueue has no meaning and is not looked at.
  const CtlPrinter& p = host.Printer();
  if (p.queue.empty()) {
    // A USB printer without a queue: online while it is on the bus.
    if (p.usbIndex < 0) throw CtlError(kCtlNoAnswer, NoAnswerText(argument));
    // Only a reply that says "working" stops the action here; a status byte that could not be read
    // lets it go on.
    const std::optional<uint8_t> status = checkStatus ? host.StatusByte() : std::nullopt;
    if (status && *status == kStatusPrinterWorking) throw CtlError(kCtlNoAnswer, Flat(GlobalStrings.WaitingForPrinterWork));
    return;
  }
  // Only a printer that is gone counts as not found; a filled queue, an offline printer and a
  // working one share the no-answer exit code and differ in their text.
  switch (CheckPrinterReady(host, checkQueue, checkStatus)) {
    case PrinterReadiness::kReady: return;
    case PrinterReadiness::kGone:
      throw CtlError(kCtlNotFound, FillText(ProgramText("CtlPrinterNotFound", "No printer \"%1\" was found."), {argument}));
    case PrinterReadiness::kQueued: throw CtlError(kCtlNoAnswer, Flat(GlobalStrings.mPrintQueue));
    case PrinterReadiness::kOffline: throw CtlError(kCtlNoAnswer, Flat(GlobalStrings.PrinterNotFound));
    case PrinterReadiness::kWorking: throw CtlError(kCtlNoAnswer, Flat(GlobalStrings.WaitingForPrinterWork));
  }
}

// For a command that did not go out: callers use it when a send fails or an outcome says it was
// not sent.
[[noreturn]] void Refused(const std::string& argument) {
  throw CtlError(kCtlNoAnswer, NoAnswerText(argument) + " (" + Flat(GlobalStrings.SetPrinterFail) + ")");
}

// The counterpart of Refused for queries: the printer was asked but no usable value came back.
[[noreturn]] void NotRead(const std::string& argument) {
  throw CtlError(kCtlNoAnswer, NoAnswerText(argument) + " (" + Flat(GlobalStrings.PrinterStatusError) + ")");
}

// The end of a run whose wait did not end as it should: stopped (Ctrl-C), or a printer that
// never reported the end of its work while the wait could watch its status byte.
int WaitOutcome(const std::string& argument, const InkOutcome& outcome, bool byStatus, RunReport& r) {
  // Copied before the checks below, because one of them may throw and the report is still printed
  // then. WaitOutcome does not look at outcome.sent; callers have to deal with a command that was
  // not sent before they come here, or it would be reported as done.
  r.stopped = outcome.stopped;
  // Comes before the stop: if the printer is gone and Ctrl-C was pressed too, the run ends with
  // the error and not with the interrupted code.
  if (outcome.gone) {
    r.textLines.push_back(r.action + "\tprinter gone");
    throw CtlError(kCtlNoAnswer, NoAnswerText(argument) + " (" + Flat(GlobalStrings.PrinterNotFound) + ")");
  }
  if (outcome.stopped) {
    r.textLines.push_back(r.action + "\tstopped" + (outcome.abortSent ? "\tabort sent" : ""));
    return kCtlInterrupted;
  }
  // Using up the full length is a failure only when the status byte was watched. With byStatus
  // false the same end falls through to done, since there was no sign to wait for.
  if (outcome.wait && byStatus && outcome.wait->end == StatusWaitResult::End::kFullLength) {
    // A last status means the printer still answered but never became ready; without one it did
    // not answer at all, and the message says so.
    const std::string why = outcome.wait->lastStatus
                                ? FillText(ProgramText("CtlStillBusy", "The printer \"%1\" did not report the end of its work."), {argument})
                                : NoAnswerText(argument);
    r.textLines.push_back(r.action + "\tnot confirmed");
    throw CtlError(kCtlNoAnswer, why);
  }
  r.done = outcome.complete;
  r.textLines.push_back(r.action + "\tdone");
  return kCtlDone;
}

// ---- argument words ------------------------------------------------------------------------------

std::optional<int> IntegerWord(const std::string& word) {
  // Six characters at most keep the value between -99999 and 999999, so neither strtol nor the
  // cast to int can overflow.
  if (word.empty() || word.size() > 6) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  // Rejects words with a rest, such as "12x", and those without a digit, such as "-", where strtol
  // leaves the end at the start of the word.
  if (*end != '\0') return std::nullopt;
  return static_cast<int>(v);
}

// draft 1, normal 2, quality 3.
int QualityWord(const std::string& word) {
  if (word == "draft" || word == "1") return 1;
  if (word == "normal" || word == "2") return 2;
  if (word == "quality" || word == "3") return 3;
  throw UsageError("the print quality is draft, normal or quality, not \"" + word + "\"");
}

const char* QualityName(int quality) { return quality == 1 ? "draft" : quality == 3 ? "quality" : "normal"; }

// The text promises that nothing was sent, so callers have to check the value before their first
// Send; Alignment, Vertical and DryingTime do so even before RequireReady.
[[noreturn]] void OutOfRange(const TSettingItem& item, const std::string& value, int low, int high) {
  throw CtlError(kCtlRefusedValue,
                 FillText(ProgramText("CtlValueRefused", "%1: %2. Nothing was sent to the printer."),
                          {item.Name, FillText(ProgramText("CtlOutOfRange", "\"%1\" is not a whole number from %2 to %3"),
                                               {value, std::to_string(low), std::to_string(high)})}));
}

// ---- the actions ---------------------------------------------------------------------------------

struct Context {
  // The references point to objects in RunMaintenance and its caller, so a Context must not
  // outlive that call. Only args is its own copy.
  const Options& o;
  const std::string& argument;
  CtlHost& host;
  const Offered& action;
  std::vector<std::string> args;  // after ACTION
  // Filled while the action runs, not at its end: after an exception RunMaintenance prints what
  // stands here by then.
  RunReport& report;
};

const TTagSections& Globals() { return SchemeOptions->GlobalInfos(); }

// Callers ask once and give the same answer to the run and to WaitOutcome; with two different
// answers a wait by time could be judged as one by status.
bool ByStatus(CtlHost& host) { return WaitsOnStatusByte(host.Port(), Globals().SettingCommand); }

void NoMoreArguments(const Context& c, size_t most) {
  // Checks the upper limit only; a missing or wrong word is left to each action.
  if (c.args.size() > most)
    throw UsageError("usage: talvoris-ctl run PRINTER " + std::string(InfoOf(c.action.kind).name) + " " +
                     InfoOf(c.action.kind).arguments);
}

// Runs all three cleanings: check the printer, run, then judge the wait. They differ in the
// function that runs them and in whether the status byte is watched.
int Cleaning(Context& c) {
  NoMoreArguments(c, 0);
  RequireReady(c.host, c.argument, true, true);
  InkOutcome outcome;
  // Stays false for the deep and the bearing cleaning, so for them a wait that lasts its full
  // length counts as done.
  bool byStatus = false;
  if (c.action.kind == Kind::kClean) {
    byStatus = ByStatus(c.host);
    // The last argument makes this cleaning count in TimeData; the Clean button of the nozzle
    // check passes false for it.
    outcome = RunHeadCleaning(c.host, byStatus, true);
  } else if (c.action.kind == Kind::kDeepClean) {
    outcome = RunDeepCleaning(c.host, static_cast<int32_t>(Globals().DeepcleanSleeptime), LocalTimeStampNow());
  } else {
    outcome = RunBearingCleaning(c.host);
  }
  // Has to come before WaitOutcome, which would take an outcome without a wait for a finished one.
  if (!outcome.sent) Refused(c.argument);
  // Kept before the wait is judged, so the value is still in the report when WaitOutcome throws.
  if (!outcome.timeData.empty()) c.report.values.push_back({"time_data", JsonString(outcome.timeData)});
  return WaitOutcome(c.argument, outcome, byStatus, c.report);
}

// Two different jobs: with "clean" a head cleaning, otherwise a page printed through the spooler.
int NozzleCheck(Context& c) {
  NoMoreArguments(c, 1);
  if (!c.args.empty()) {
    // The Clean button of a nozzle-check item: a head cleaning that TimeData does not count.
    if (c.args[0] != "clean") throw UsageError("usage: talvoris-ctl run PRINTER nozzle-check [clean]");
    c.report.action += " clean";
    // The queue is not checked for the cleaning, only the status; the page further down checks
    // both.
    RequireReady(c.host, c.argument, false, true);
    const bool byStatus = ByStatus(c.host);
    const InkOutcome outcome = RunHeadCleaning(c.host, byStatus, false);
    if (!outcome.sent) Refused(c.argument);
    return WaitOutcome(c.argument, outcome, byStatus, c.report);
  }
  // The page name, the queue and the resource are checked in this order before RequireReady, so a
  // run that cannot succeed ends without touching the printer.
  const std::optional<NozzlePage> page = NozzlePageOf(c.action.item.Name);
  if (!page)
    throw CtlError(kCtlNotFound, "The printer menu names no nozzle-check page for the item \"" + c.action.item.Name +
                                     "\". Nothing was sent to the printer.");
  if (c.host.Printer().queue.empty())
    throw CtlError(kCtlNoAnswer, FillText(ProgramText("CtlNoQueue", "The printer \"%1\" has no print queue: nozzle-check pages are printed through the spooler."),
                                          {c.argument}));
  const std::optional<std::string_view> bytes = FindResource(page->resource);
  if (!bytes || bytes->empty()) throw CtlError(kCtlFailed, std::string("the page ") + page->resource + " is missing");
  RequireReady(c.host, c.argument, true, true);
  const InkOutcome outcome = RunNozzleCheck(c.host, *bytes, page->closingCommands);
  // A job cancelled after Ctrl-C is not treated here; it goes on to WaitOutcome, which reports the
  // stop.
  if (outcome.pageCancelled && !outcome.stopped) {
    // The page never reached the printer; its job (this run's only) is gone from the queue.
    throw CtlError(kCtlNoAnswer, NoAnswerText(c.argument) + " (" +
                                     (outcome.gone ? Flat(GlobalStrings.PrinterNotFound) + " " : std::string()) +
                                     Flat(ProgramText("NozzleJobCancelled", "The print job was cancelled.")) + ")");
  }
  // An unfinished run is accepted only when the user stopped it; otherwise it counts as refused.
  if (!outcome.sent || (!outcome.complete && !outcome.stopped)) Refused(c.argument);
  // False, as no status byte was watched here: a closing wait of full length is a normal end.
  return WaitOutcome(c.argument, outcome, false, c.report);
}

// A line typed on the terminal; empty when Ctrl-C came first or the input ended.
std::optional<std::string> TypedLine() {
  // Reads byte by byte with read() instead of std::getline, so a signal can break the wait and
  // nothing after the line feed is taken from the input.
  std::string line;
  char ch = 0;
  while (!g_stopAsked) {
    const ssize_t n = read(STDIN_FILENO, &ch, 1);
    // The signal ended the read early; going round again leads back to the flag, which ends the
    // loop if it was Ctrl-C or SIGTERM.
    if (n < 0 && errno == EINTR) continue;
    // A line cut off by the end of the input is dropped, not returned: GuidedChange must not take
    // it for an Enter.
    if (n <= 0) return std::nullopt;
    if (ch == '\n') return line;
    line += ch;
  }
  return std::nullopt;
}

// The change as the wizard guides it, on a terminal: the first press, each step with Enter
// (or "c" to cancel, which sends the abort command as the wizard's Cancel does), then the
// final OK and the wait for the printer.
int GuidedChange(Context& c, bool head, const std::string& key) {
  // The printer is in the middle of a change from the first press on, so each way out of the step
  // loop other than its normal end tries to send the abort command.
  c.report.action += " guided";
  RequireReady(c.host, c.argument, false, true);
  if (!RunChangeStart(c.host, key).sent) Refused(c.argument);
  const int count = ChangeStepCount(key);
  for (int step = 1; step <= count; ++step) {
    std::cerr << "talvoris-ctl: " << c.argument << ": " << step << "/" << count << " " << Flat(ChangeStepText(key, step))
              << "\n" << ProgramText("CtlStepPrompt", "Enter: next step, c then Enter: cancel the change") << " " << std::flush;
    const std::optional<std::string> answer = TypedLine();
    // No answer, meaning Ctrl-C or the end of the input, is treated like a typed "c". Any other
    // text, not just an empty line, moves on to the next step.
    if (!answer || AsciiLower(TrimControl(*answer)) == "c") {
      if (!RunChangeAbort(c.host, head).sent) Refused(c.argument);
      c.report.stopped = true;
      c.report.textLines.push_back(c.report.action + "\tcancelled");
      // A typed "c" is a choice the program offered and ends with the done code; Ctrl-C or an
      // ended input gives the interrupted code. The report says stopped in both cases.
      return g_stopAsked || !answer ? kCtlInterrupted : kCtlDone;
    }
  }
  // Checked again, this time with the queue: a person has worked on the printer since the first
  // check, and it may be off or busy now.
  RequireReady(c.host, c.argument, true, true);
  const bool byStatus = ByStatus(c.host);
  const InkOutcome outcome = RunChangeFinish(c.host, head, key, byStatus);
  if (!outcome.sent) Refused(c.argument);
  return WaitOutcome(c.argument, outcome, byStatus, c.report);
}

// Splits a change over separate calls for scripts: "start" lists the steps to do, "finish" waits
// for the printer and "cancel" aborts. No state is kept between the calls, so nothing here notices
// a "finish" without a "start".
int Change(Context& c) {
  const bool head = c.action.kind == Kind::kChangeHead;
  const std::string key = InkPictureKey(c.action.item.Name);
  // Guided only when a person can answer. With input from a pipe the missing word leads to the
  // usage error below instead of a wait for Enter.
  if (c.args.empty() && isatty(STDIN_FILENO) == 1) return GuidedChange(c, head, key);
  if (c.args.size() != 1)
    throw UsageError("usage: talvoris-ctl run PRINTER " + std::string(InfoOf(c.action.kind).name) + " start|finish|cancel");
  const std::string& what = c.args[0];
  c.report.action += " " + what;
  if (what == "start") {
    RequireReady(c.host, c.argument, false, true);
    const InkOutcome outcome = RunChangeStart(c.host, key);
    if (!outcome.sent) Refused(c.argument);
    // What the person at the printer does next, step by step, then "finish".
    std::string steps = "[";
    // Steps count from 1, as in GuidedChange, and go both into the numbered text lines and the
    // JSON array.
    for (int step = 1; step <= ChangeStepCount(key); ++step) {
      const std::string text = Flat(ChangeStepText(key, step));
      steps += (step > 1 ? ", " : "") + JsonString(text);
      c.report.textLines.push_back(std::to_string(step) + "\t" + text);
    }
    c.report.values.push_back({"steps_to_do", steps + "]"});
    // Done means that the start command went out, not that the change is finished.
    c.report.done = true;
    return kCtlDone;
  }
  if (what == "finish") {
    // Unlike start and cancel this also asks for an empty queue, and it is the only one of the
    // three that waits for the printer.
    RequireReady(c.host, c.argument, true, true);
    const bool byStatus = ByStatus(c.host);
    const InkOutcome outcome = RunChangeFinish(c.host, head, key, byStatus);
    if (!outcome.sent) Refused(c.argument);
    return WaitOutcome(c.argument, outcome, byStatus, c.report);
  }
  if (what == "cancel") {
    RequireReady(c.host, c.argument, false, true);
    if (!RunChangeAbort(c.host, head).sent) Refused(c.argument);
    c.report.done = true;
    c.report.textLines.push_back(c.report.action + "\tdone");
    return kCtlDone;
  }
  throw UsageError("usage: talvoris-ctl run PRINTER " + std::string(InfoOf(c.action.kind).name) + " start|finish|cancel");
}

int Alignment(Context& c) {
  std::vector<std::string> args = c.args;
  // The quality, where given, is the last word.
  int quality = 2;
  // The last word is the quality if it is neither a number nor one of get, print and set. "set 3
  // draft" leaves "set 3" with quality 1, "draft" alone becomes a get, and "set 3" keeps normal.
  // An unknown word lands in QualityWord, which throws.
  if (!args.empty() && !IntegerWord(args.back()) && args.back() != "get" && args.back() != "print" && args.back() != "set") {
    quality = QualityWord(args.back());
    args.pop_back();
  }
  const std::string what = args.empty() ? "get" : args[0];
  // "set" needs exactly its value after it, "get" and "print" nothing, so "get 3" is refused.
  if ((what == "set" && args.size() != 2) || (what != "set" && args.size() > 1) ||
      (what != "get" && what != "set" && what != "print"))
    throw UsageError("usage: talvoris-ctl run PRINTER alignment [get|print|set VALUE] [draft|normal|quality]");
  c.report.action += " " + what;
  // The code depends on the item as well as on the quality, and the print, set and read commands
  // below use the same one.
  const std::optional<uint8_t> q = AlignmentQualityCode(c.action.item.Name, quality);
  if (!q) throw UsageError("no quality code for this item");
  c.report.values.push_back({"quality", JsonString(QualityName(quality))});
  c.report.values.push_back({"quality_code", std::to_string(*q)});
  std::optional<Bytes> command;
  int value = 0;
  if (what == "set") {
    const std::optional<int> v = IntegerWord(args[1]);
    if (!v || *v < -kAlignmentOffset || *v > kAlignmentOffset) OutOfRange(c.action.item, args[1], -kAlignmentOffset, kAlignmentOffset);
    value = *v;
    std::string error;
    // Adding the offset moves the range from -kAlignmentOffset..kAlignmentOffset to
    // 0..2*kAlignmentOffset, so the command never carries a negative number. It is built before
    // RequireReady, so a menu that gives no command ends the run before anything is sent.
    command = AlignmentSetCommand(Globals(), c.action.item, *q, value + kAlignmentOffset, error);
    if (!command) throw CtlError(kCtlBadMenu, Flat(error));
  }
  // A plain get skips the status check; print and set need a printer that is not working.
  RequireReady(c.host, c.argument, false, what != "get");
  if (what == "print") {
    if (!c.host.Send(AlignmentPrintCommand(*q))) Refused(c.argument);
  } else if (what == "set") {
    if (!c.host.Send(*command)) Refused(c.argument);
  }
  // A get and a set share this read: for the set it shows whether the printer took the value.
  if (what != "print") {
    int32_t read = 0;
    if (!QueryAlignment(c.host, *q, read)) {
      // A read that fails ends a get in each case. After a set it is forgiven if the menu has
      // AffirmReadDisable; the value sent is then reported as the value read, and the comparison
      // below holds by itself.
      if (what == "get" || !Globals().AffirmReadDisable) NotRead(c.argument);
      read = value;
    }
    if (what == "set" && read != value)
      throw CtlError(kCtlNoAnswer, c.action.item.Name + ": the printer holds " + std::to_string(read) + " after being set to " +
                                       std::to_string(value));
    c.report.values.push_back({"value", std::to_string(read)});
    c.report.textLines.push_back(std::string(QualityName(quality)) + "\t" + std::to_string(read));
  } else {
    c.report.textLines.push_back(c.report.action + "\tdone");
  }
  c.report.done = true;
  return kCtlDone;
}

int Vertical(Context& c) {
  NoMoreArguments(c, 2);
  const std::string what = c.args.empty() ? "get" : c.args[0];
  // The first comparison catches both a "set" without a position and a position after another
  // word, such as "get 5".
  if ((what == "set") != (c.args.size() == 2) || (what != "get" && what != "set" && what != "print"))
    throw UsageError("usage: talvoris-ctl run PRINTER vertical [get|print|set POSITION]");
  c.report.action += " " + what;
  // The item's name decides between the one-byte and the two-byte form; the range, the set command
  // and the query must all follow the same choice.
  const bool oneByte = c.action.item.Name == "Ink_Horizontal2";
  const int low = oneByte ? kVerticalOneByteMin : kVerticalTwoByteMin;
  const int high = oneByte ? kVerticalOneByteMax : kVerticalTwoByteMax;
  int position = 0;
  if (what == "set") {
    const std::optional<int> v = IntegerWord(c.args[1]);
    if (!v || *v < low || *v > high) OutOfRange(c.action.item, c.args[1], low, high);
    position = *v;
  }
  RequireReady(c.host, c.argument, false, what != "get");
  // Ends here because a check page leaves no position to read back.
  if (what == "print") {
    if (!c.host.Send(VerticalCheckPageCommand())) Refused(c.argument);
    c.report.textLines.push_back(c.report.action + "\tdone");
    c.report.done = true;
    return kCtlDone;
  }
  if (what == "set" && !c.host.Send(VerticalSetCommand(oneByte, position))) Refused(c.argument);
  int32_t read = 0;
  if (!QueryVerticalPosition(c.host, oneByte, read)) {
    // The same rule as in Alignment: only a set, and only with AffirmReadDisable, may go on
    // without the read.
    if (what == "get" || !Globals().AffirmReadDisable) NotRead(c.argument);
    read = position;
  }
  if (what == "set" && read != position)
    throw CtlError(kCtlNoAnswer, c.action.item.Name + ": the printer holds " + std::to_string(read) + " after being set to " +
                                     std::to_string(position));
  c.report.values.push_back({"position", std::to_string(read)});
  c.report.textLines.push_back(std::to_string(read));
  c.report.done = true;
  return kCtlDone;
}

int DryingTime(Context& c) {
  NoMoreArguments(c, 2);
  const std::string what = c.args.empty() ? "get" : c.args[0];
  // Refuses "set" without a position and "get" with one.
  if ((what == "set") != (c.args.size() == 2) || (what != "get" && what != "set"))
    throw UsageError("usage: talvoris-ctl run PRINTER drying-time [get|set POSITION]");
  c.report.action += " " + what;
  int position = 0;
  if (what == "set") {
    const std::optional<int> v = IntegerWord(c.args[1]);
    if (!v || *v < 0 || *v > kDryingMaxPosition) OutOfRange(c.action.item, c.args[1], 0, kDryingMaxPosition);
    position = *v;
  }
  RequireReady(c.host, c.argument, false, true);
  if (what == "set" && !c.host.Send(HexTextToBytesFixedStride(InkDrySetCommandText(position)))) Refused(c.argument);
  // Read back after a set too: a drying time the printer did not take is no success.
  int32_t read = 0;
  // There is no AffirmReadDisable exception here, unlike in Alignment and Vertical: a failed read
  // ends a set as well.
  if (!QueryDryingPosition(c.host, read)) NotRead(c.argument);
  if (what == "set" && read != position)
    throw CtlError(kCtlNoAnswer, c.action.item.Name + ": the printer holds " + std::to_string(read) + " after being set to " +
                                     std::to_string(position));
  c.report.values.push_back({"position", std::to_string(read)});
  // A position counts half seconds: 5 gives "2.5" and 4 gives "2". Working in whole numbers keeps
  // the JSON number free of rounding.
  c.report.values.push_back({"seconds", std::to_string(read / 2) + (read % 2 ? ".5" : "")});
  c.report.textLines.push_back(std::to_string(read) + "\t" + std::to_string(read / 2) + (read % 2 ? ".5" : "") + " s");
  c.report.done = true;
  return kCtlDone;
}

int Clock(Context& c) {
  NoMoreArguments(c, 1);
  const std::string what = c.args.empty() ? "get" : c.args[0];
  if (what != "get" && what != "set") throw UsageError("usage: talvoris-ctl run PRINTER clock [get|set]");
  c.report.action += " " + what;
  RequireReady(c.host, c.argument, false, true);
  if (what == "set") {
    // No value means that the computer's time does not fit the printer's clock; the run then ends
    // before the set command is sent.
    const std::optional<uint32_t> seconds = LocalClockSecondsAt(std::time(nullptr));
    if (!seconds) throw CtlError(kCtlRefusedValue, Flat(GlobalStrings.ClockOutOfRange));
    if (!c.host.Send(ClockSetCommand(*seconds))) Refused(c.argument);
    // The printer takes the new time when it restarts: nothing to read back now.
    c.report.values.push_back({"set_to", JsonString(PrinterClockPlainText(*seconds))});
    c.report.textLines.push_back(PrinterClockPlainText(*seconds) + "\t" + Flat(GlobalStrings.mSetTime));
  } else {
    uint32_t seconds = 0;
    if (!QueryPrinterClock(c.host, seconds)) NotRead(c.argument);
    // The clock is given twice, as readable text and as the raw number of seconds the printer
    // sent.
    c.report.values.push_back({"clock", JsonString(PrinterClockPlainText(seconds))});
    c.report.values.push_back({"seconds", std::to_string(seconds)});
    c.report.textLines.push_back(PrinterClockPlainText(seconds));
  }
  c.report.done = true;
  return kCtlDone;
}

int Inquiry(Context& c) {
  NoMoreArguments(c, 0);
  RequireReady(c.host, c.argument, false, true);
  const int sleepBeforeRead = static_cast<int>(Globals().SleepBeforeRead);
  // The result is not needed here: the flag stays set after a Ctrl-C, so once the page count is
  // read, the next Pause returns false and ends the run as interrupted.
  c.host.Pause(sleepBeforeRead);
  uint32_t pages = 0;
  if (!QueryPageCount(c.host, pages)) NotRead(c.argument);
  // The printer gets the same breath between the two queries as in the inquiry window.
  if (!c.host.Pause(kInquiryBetweenQueriesMs)) {
    c.report.stopped = true;
    return kCtlInterrupted;
  }
  std::string timeData;
  // -1: no counter in the time data, so no cleaning is known to have used ink.
  const int counter = c.host.ReadTimeData(timeData) ? CleaningCounterOf(timeData).value_or(-1) : -1;
  c.host.Pause(sleepBeforeRead);
  int32_t percent = 0;
  if (!QueryInkPercent(c.host, percent)) throw CtlError(kCtlNoAnswer, Flat(GlobalStrings.ReadTimeout));
  const InkLevelView view = ChooseInkLevelView(percent, std::max(counter, 0));
  // "ink_printer" is the percentage as the printer sent it; "ink_level" is what ChooseInkLevelView
  // made of it together with the cleanings, so the two may differ.
  c.report.values = {{"pages", std::to_string(pages)},
                     {"ink_printer", std::to_string(percent)},
                     {"cleanings", counter >= 0 ? std::to_string(counter) : "null"},
                     {"ink_level", std::to_string(view.level)},
                     {"ink_text", JsonString(view.text)},
                     {"ink_picture", JsonString(view.picture)}};
  c.report.textLines = {"pages\t" + std::to_string(pages), "ink\t" + view.text + "\t" + view.picture};
  c.report.done = true;
  return kCtlDone;
}

// The test-only shortening of the long waits: TALVORIS_TEST_INK_WAITS="passes,passMs,deepPassMs,pauseMs".
void ApplyTestTimings() {
  const char* text = std::getenv("TALVORIS_TEST_INK_WAITS");
  if (!text || !*text) return;
  InkWaitTimings t = CurrentInkWaitTimings();
  // Starts from the current timings, so a part that is missing, empty, negative or no number keeps
  // its value: "5,,200" changes the first and the third and leaves the other two.
  int values[4] = {t.statusPasses, t.statusPassMs, t.deepCleanPassMs, t.nozzlePauseMs};
  std::istringstream in(text);
  std::string part;
  for (int& v : values) {
    if (!std::getline(in, part, ',')) break;
    const std::optional<int> n = IntegerWord(part);
    if (n && *n >= 0) v = *n;
  }
  // The order must stay that of the array above, which is also the order of the parts in the
  // variable.
  SetInkWaitTimings({values[0], values[1], values[2], values[3]});
}

// Uses the same list and the same words as FindAction, so what is shown here can be typed as
// ACTION.
int List(const Options& o, const std::string& argument, const CtlPrinter& printer) {
  std::ostringstream out;
  const std::vector<Offered> offered = OfferedActions();
  if (o.json) out << "{\"printer\": " << JsonString(argument) << ", \"model\": " << JsonString(printer.model) << ", \"actions\": [";
  // As text each action is one line with four columns divided by tabs; OneLineText keeps a title
  // from breaking that form. The last column is empty for an action without arguments.
  for (size_t i = 0; i < offered.size(); ++i) {
    const KindInfo& k = InfoOf(offered[i].kind);
    if (o.json)
      out << (i ? ",\n  " : "\n  ") << "{\"action\": " << JsonString(k.name) << ", \"item\": " << JsonString(offered[i].item.Name)
          << ", \"title\": " << JsonString(offered[i].item.Title) << ", \"arguments\": " << JsonString(k.arguments) << "}";
    else
      out << k.name << "\t" << offered[i].item.Name << "\t" << OneLineText(offered[i].item.Title) << "\t" << k.arguments << "\n";
  }
  if (o.json) out << (offered.empty() ? "]}\n" : "\n]}\n");
  PrintOut(out.str());
  return kCtlDone;
}

}  // namespace

// The argument forms are written out here a second time, next to those in kKinds, so a change to
// one has to be made in both.
std::string RunUsage() {
  return "  run PRINTER list                the maintenance actions the printer's menu offers\n"
         "  run PRINTER ACTION [ARGS]       runs one: clean, deep-clean, bearing-clean, nozzle-check [clean],\n"
         "                                  change-head|change-box start|finish|cancel (without them on a\n"
         "                                  terminal: guided step by step),\n"
         "                                  alignment [get|print|set VALUE] [draft|normal|quality],\n"
         "                                  vertical [get|print|set POSITION], drying-time [get|set\n"
         "                                  POSITION], clock [get|set] (set: the computer's local time),\n"
         "                                  inquiry (pages and ink); ACTION may also be the item's name.\n"
         "                                  Progress goes to stderr; Ctrl-C stops a wait (a change then\n"
         "                                  gets its abort command) and exits with 130\n";
}

// Goes from the command line to one action: check the words, open the printer, find the action in
// its menu, run it with a Context and print the report. The return value is the exit code;
// failures leave as exceptions.
int RunMaintenance(const Options& o) {
  if (o.words.size() < 3) throw UsageError("usage: talvoris-ctl run PRINTER ACTION [ARGS] | run PRINTER list");
  // Nobody may believe an action was only tried: the printer cleans, prints or changes at once.
  if (o.dryRun || o.check) throw UsageError("run takes neither --dry-run nor --check: its actions act on the printer");
  const std::string& argument = o.words[1];
  const CtlPrinter printer = OpenPrinter(argument);
  // Tested before the lookup, so "list" always means the listing, even if a menu item had that
  // name.
  if (o.words[2] == "list") {
    Need(o, 3, 3, "run PRINTER list");
    return List(o, argument, printer);
  }
  const std::optional<Offered> action = FindAction(o.words[2]);
  if (!action)
    throw CtlError(kCtlNotFound,
                   FillText(ProgramText("CtlNoSuchAction", "The menu of printer \"%1\" offers no maintenance action \"%2\" (see: talvoris-ctl run %1 list)."),
                            {argument, o.words[2]}));
  ApplyTestTimings();
  // Set up only now, so opening the printer and the lookup can still be ended by Ctrl-C in the
  // usual way. It lasts until the return, so the report is written before the old handlers come
  // back.
  InterruptScope interrupts;
  // The host and the report live outside the try block because the catch below prints from both.
  CtlHost host(printer, argument);
  RunReport report;
  report.action = InfoOf(action->kind).name;
  report.item = action->item.Name;
  // The arguments start after the first three words; with just three the list is empty, and
  // actions such as Clock take that as "get".
  Context c{o, argument, host, *action, std::vector<std::string>(o.words.begin() + 3, o.words.end()), report};
  int code = kCtlDone;
  try {
    switch (action->kind) {
      case Kind::kClean:
      case Kind::kDeepClean:
      case Kind::kBearingClean: code = Cleaning(c); break;
      case Kind::kNozzleCheck: code = NozzleCheck(c); break;
      case Kind::kChangeHead:
      case Kind::kChangeBox: code = Change(c); break;
      case Kind::kAlignment: code = Alignment(c); break;
      case Kind::kVertical: code = Vertical(c); break;
      case Kind::kDryingTime: code = DryingTime(c); break;
      case Kind::kClock: code = Clock(c); break;
      case Kind::kInquiry: code = Inquiry(c); break;
    }
  } catch (const CtlError&) {
    // What was done before the failure is still reported.
    if (!host.Steps().empty()) Print(o, host, argument, report);
    // The error goes on to the caller with its own exit code. A failure before the first ended
    // step prints nothing on stdout.
    throw;
  }
  // The notice goes to stderr, so the JSON on stdout stays readable for a program; the report that
  // follows is printed for a stopped run too.
  if (code == kCtlInterrupted)
    std::cerr << "talvoris-ctl: " << argument << ": " << ProgramText("CtlStopped", "stopped by the user") << "\n";
  Print(o, host, argument, report);
  return code;
}

}  // namespace talvoris::ctl
