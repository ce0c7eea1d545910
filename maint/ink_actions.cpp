/*
 * Runs the ink-jet maintenance actions (cleanings, head and ink box changes, nozzle check) against
 * a MaintenanceHost, which does the sending, status reading, printing and pausing. Each action is
 * a chain of steps: a StepScope reports the start and end of a step, and a WaitWatch inside it
 * shows the waiting dialog and notices a stop. The results gather in an InkOutcome, where `sent`,
 * `stopped`, `gone` and `complete` tell how far the action came. A change of head or box spans
 * several calls, start first and then finish, abort or declined, and the same key must be passed
 * to each call that takes one.
 */
#include "maint/ink_actions.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "maint/time_data.h"
#include "platform/spooler.h"
#include "platform/stop_request.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/program_texts.h"
#include "process/waiting_dialog.h"

namespace talvoris {

namespace ink {
const Bytes kHeadCleaning = {0x1B, 0x1D, 0x1E, 0x10, 0x01, 0x1B, 0x1D, 0x1F};
const Bytes kDeepCleaning = {0x1B, 0x1D, 0x1E, 0x10, 0x02, 0x1B, 0x1D, 0x1F};
const Bytes kBearingCleaning = {0x1B, 0x1D, 0x1E, 0x10, 0x06, 0x1B, 0x1D, 0x1F};
const Bytes kHeadChangeStart = {0x1B, 0x1D, 0x1E, 0x11, 0x13, 0x00, 0x1B, 0x1D, 0x1F,
                                0x1B, 0x1D, 0x1E, 0x10, 0x03, 0x1B, 0x1D, 0x1F};
const Bytes kInkBoxChange = {0x1B, 0x1D, 0x1E, 0x10, 0x05, 0x1B, 0x1D, 0x1F};
const Bytes kChangeFinish = {0x1B, 0x1D, 0x1E, 0x10, 0x07, 0x1B, 0x1D, 0x1F};
const Bytes kInkBoxCancel = {0x1B, 0x1D, 0x1E, 0x10, 0x08, 0x1B, 0x1D, 0x1F};
const Bytes kHeadChangeCancel = {0x1B, 0x1D, 0x1E, 0x10, 0x08, 0x1B, 0x1D, 0x1F,
                                 0x1B, 0x1D, 0x1E, 0x11, 0x13, 0x01, 0x1B, 0x1D, 0x1F};
const Bytes kNozzlePageEnd = {0x1B, 0x1D, 0x1E, 0x10, 0x09, 0x81, 0x1B, 0x1D, 0x1F};
const Bytes kFormFeed = {0x0C};
}  // namespace ink

namespace {

// Counted from the start of the delivery step. With a poll every 200 ms this allows about 600
// looks at the job.
constexpr int kPageDeliveryMs = 120000;
constexpr int kPageDeliveryPollMs = 200;

// The one set of wait lengths shared by the actions here. It is created on first use and replaced
// through SetInkWaitTimings.
InkWaitTimings& Timings() {
  static InkWaitTimings timings;
  return timings;
}

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so setting the system time during a wait neither shortens nor
// lengthens it.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs one step: tells the host it begins and how it ended.
class StepScope {
 public:
  // Reports the step at once, before its work begins. The host is held by reference and must
  // outlive the scope.
  StepScope(MaintenanceHost& host, MaintStep::Kind kind, std::string name, Bytes bytes = {})
      : host_(host), start_(Clock::now()) {
    step_.kind = kind;
    step_.name = std::move(name);
    step_.bytes = std::move(bytes);
    host_.StepChanged(step_);
  }
  // The closing report is made here, so it also goes out on an early return. Objects declared
  // after the scope, such as a WaitWatch, are destroyed first, which closes the wait before the
  // step is reported as ended.
  ~StepScope() {
    step_.elapsedMs = MsSince(start_);
    host_.StepChanged(step_);
  }
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;
  // Only stores the result; the host hears of it when the scope ends. Work done between End() and
  // the closing brace still counts in the elapsed time.
  void End(bool done, std::string result = {}) {
    step_.done = done;
    step_.result = std::move(result);
  }
  MaintStep& Step() { return step_; }
  int64_t Elapsed() const { return MsSince(start_); }

 private:
  MaintenanceHost& host_;
  MaintStep step_;
  Clock::time_point start_;
};

// A wait the person waiting can leave: the waiting dialog says what it waits for, the time passed
// and the longest time left; its Cancel, a termination signal and the host's own stop (Ctrl-C)
// end it within one slice.
class WaitWatch {
 public:
  static constexpr int kSliceMs = 100;

  WaitWatch(MaintenanceHost& host, const std::string& shown, int64_t longestMs)
      : host_(host), waiting_(WaitDescription{shown, longestMs}), start_(Clock::now()) {}

  // Spends `ms` milliseconds, after which the wait may still last `leftAfterMs`; false when the
  // wait was left.
  bool Pause(int ms, int64_t leftAfterMs) {
    // The end is a fixed point in time, so slices that run long do not add up. A pause of 250 ms
    // asks the host for about 100, 100 and 50 ms.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (!Left()) {
      // Rounded up: a pause never ends before its time.
      const int64_t rest = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      // Shows the rest of this pause plus what may follow it: 150 ms to go here and 2000 ms in
      // later passes gives 2150.
      waiting_.Progress(MsSince(start_), std::max<int64_t>(rest, 0) + leftAfterMs);
      // Reached after the check for a stop, so even a pause of 0 ms returns false when the wait
      // has been left.
      if (rest <= 0) return true;
      if (!host_.Pause(static_cast<int>(std::min<int64_t>(rest, kSliceMs)))) return false;
    }
    return false;
  }
  bool Left() const { return waiting_.CancelAsked() || host_.Stopped() || StopRequested(); }

 private:
  MaintenanceHost& host_;
  WaitingDialogScope waiting_;
  Clock::time_point start_;
};

bool SendStep(MaintenanceHost& host, const std::string& name, const Bytes& command) {
  StepScope step(host, MaintStep::Kind::kCommand, name, command);
  const bool ok = host.Send(command);
  step.End(ok, ok ? "taken" : "refused");
  return ok;
}

// The dialog text is fixed to the nozzle-check page, so the step suits only that action as it
// stands.
bool PauseStep(MaintenanceHost& host, const std::string& name, int ms) {
  StepScope step(host, MaintStep::Kind::kPause, name);
  WaitWatch watch(host, ProgramText("WaitNozzlePage", "Printing the nozzle-check page"), ms);
  const bool ok = watch.Pause(ms, 0);
  step.End(ok, ok ? "done" : "stopped");
  return ok;
}

// A failed write is traced and shown in the step but does not fail the cleaning:
// `outcome.timeData` is left unset and the callers do not look at it for `complete`.
void WriteTimeDataStep(MaintenanceHost& host, const std::string& text, InkOutcome& outcome) {
  StepScope step(host, MaintStep::Kind::kTimeData, "cleaning count in TimeData");
  const bool ok = host.WriteTimeData(text);
  if (!ok) Trace("TimeData of %s not written", host.PrinterName().c_str());
  if (ok) outcome.timeData = text;
  step.End(ok, text);
}

// The counter of "TimeData" before a cleaning: 0 when it cannot be read.
std::pair<std::string, int> ReadCounter(MaintenanceHost& host) {
  std::string text;
  const bool have = host.ReadTimeData(text);
  return {text, have ? TimeDataCounter(text) : 0};
}

}  // namespace

// Returns the timings that were in force, so a caller can put them back afterwards.
InkWaitTimings SetInkWaitTimings(const InkWaitTimings& timings) { return std::exchange(Timings(), timings); }

const InkWaitTimings& CurrentInkWaitTimings() { return Timings(); }

// Matches the whole name: "Ink_Holecheck" is an action, while "Ink_Holecheck1541" gives kNone here
// and is known to NozzlePageOf instead.
InkAction InkActionOf(const std::string& icon) {
  if (icon == "Ink_Clean") return InkAction::kClean;
  if (icon == "Ink_Deepclean") return InkAction::kDeepClean;
  if (icon == "Ink_Bearing_Clean") return InkAction::kBearingClean;
  if (icon == "Ink_Holecheck") return InkAction::kNozzleCheck;
  if (icon == "Ink_Changehead") return InkAction::kChangeHead;
  if (icon == "Ink_Changebox") return InkAction::kChangeBox;
  return InkAction::kNone;
}

// Drops the first four characters without checking them: "Ink_Changehead" becomes "Changehead",
// the form of key the change functions take. The size test keeps substr from throwing on names
// shorter than four.
std::string InkPictureKey(const std::string& itemName) { return itemName.size() > 4 ? itemName.substr(4) : std::string(); }

int ChangeStepCount(const std::string& key) {
  if (key == "Changehead" || key == "Changebox") return 5;
  if (key == "ChangeheadA") return 4;
  if (key == "ChangeboxA") return 1;
  return 0;
}

// Steps count from 1. The range test relies on ChangeStepCount, so an unknown key has 0 steps and
// gives an empty text; the arrays below must stay as long as the counts given there.
std::string ChangeStepText(const std::string& key, int step) {
  const TGlobalString& g = GlobalStrings;
  if (step < 1 || step > ChangeStepCount(key)) return {};
  if (key == "Changehead") {
    const std::string* texts[] = {&g.Step1, &g.Step2, &g.Step3, &g.Step4, &g.Step5};
    return *texts[step - 1];
  }
  if (key == "Changebox") {
    const std::string* texts[] = {&g.bStep1, &g.bStep2, &g.bStep3, &g.bStep4, &g.bStep5};
    return *texts[step - 1];
  }
  if (key == "ChangeheadA") {
    const std::string* texts[] = {&g.A4Step1, &g.A4Step2, &g.A4Step3, &g.A4Step4};
    return *texts[step - 1];
  }
  // Only "ChangeboxA" with step 1 gets this far: the other keys have returned above.
  return g.A4Step5;
}

std::optional<NozzlePage> NozzlePageOf(const std::string& itemName) {
  if (itemName == "Ink_Holecheck1541") return NozzlePage{"HoleCheck1541_2", true};
  if (itemName == "Ink_Holecheck1692") return NozzlePage{"HoleCheck1692", true};
  if (itemName == "Ink_Holecheck1000") return NozzlePage{"HoleCheck1000", false};
  if (itemName == "Ink_Holecheck1082") return NozzlePage{"HoleCheck1082", false};
  return std::nullopt;
}

const char* StatusWaitEndText(StatusWaitResult::End end) {
  switch (end) {
    case StatusWaitResult::End::kIdle: return "idle";
    case StatusWaitResult::End::kFullLength: return "full length";
    case StatusWaitResult::End::kStopped: return "stopped";
    case StatusWaitResult::End::kGone: return "printer gone";
  }
  return "";
}

// Both must hold: "USB001" with command 1 is watched by status, while "LPT1:" or another command
// waits out the full length. The search is case-sensitive.
bool WaitsOnStatusByte(const std::string& port, int32_t settingCommand) {
  return port.find("USB") != std::string::npos && settingCommand == 1;
}

// Waits in passes of a pause and then, if `byStatus`, a status read. A status other than `busy`
// ends the wait as idle, whatever else it may say. Without `byStatus` nothing can end it early but
// a stop, and the full length counts as success.
StatusWaitResult StatusWait(MaintenanceHost& host, uint8_t busy, bool byStatus, const std::string& what,
                            const std::string& shown) {
  // A copy, so new timings set during the wait do not change its length halfway.
  const InkWaitTimings t = Timings();
  StatusWaitResult result;
  StepScope step(host, MaintStep::Kind::kStatusWait, what);
  WaitWatch watch(host, shown, int64_t{t.statusPasses} * t.statusPassMs);
  for (int pass = 0; pass < t.statusPasses; ++pass) {
    result.passes = pass + 1;
    // The pause comes before the read, so the first status is taken one pass after the command.
    // With 10 passes of 1000 ms, the first pass tells the dialog that 9000 ms may follow.
    if (!watch.Pause(t.statusPassMs, int64_t{t.statusPasses - pass - 1} * t.statusPassMs)) {
      result.end = StatusWaitResult::End::kStopped;
      break;
    }
    MaintWaitPass progress{pass + 1, t.statusPasses, step.Elapsed(), std::nullopt};
    if (byStatus) {
      const DeviceStatus read = host.ReadStatus();
      if (read.gone) {
        result.end = StatusWaitResult::End::kGone;
        // A status from an earlier pass says nothing about a printer that has left, so it is not
        // handed back.
        result.lastStatus.reset();
        break;
      }
      progress.status = read.status;
      result.lastStatus = progress.status;
    }
    // Called before the status is judged, so the host also sees the pass that ends the wait as
    // idle. A stopped pass or one that finds the printer gone is not reported.
    host.WaitGoesOn(step.Step(), progress);
    if (progress.status && *progress.status != busy) {
      Trace("status wait ended after %d passes: status %02X", pass + 1, *progress.status);
      result.end = StatusWaitResult::End::kIdle;
      break;
    }
  }
  if (result.end == StatusWaitResult::End::kFullLength) Trace("status wait ran its %d passes", t.statusPasses);
  step.End(result.end == StatusWaitResult::End::kIdle || result.end == StatusWaitResult::End::kFullLength,
           StatusWaitEndText(result.end));
  return result;
}

InkOutcome RunHeadCleaning(MaintenanceHost& host, bool byStatus, bool countInTimeData) {
  InkOutcome outcome;
  std::pair<std::string, int> before;
  // The counter is read before the command and written after the wait.
  if (countInTimeData) before = ReadCounter(host);
  outcome.sent = SendStep(host, "head cleaning", ink::kHeadCleaning);
  if (!outcome.sent) return outcome;
  outcome.wait = StatusWait(host, kBusyCleaning, byStatus, "wait for the cleaning",
                            ProgramText("WaitCleaning", "Cleaning the print head"));
  outcome.stopped = outcome.wait->end == StatusWaitResult::End::kStopped;
  outcome.gone = outcome.wait->end == StatusWaitResult::End::kGone;
  // Written even when the wait was stopped or the printer went away, since the command had been
  // taken. A count of 7 becomes 8, and an unreadable one becomes 1; a refused command returned
  // above and is not counted.
  if (countInTimeData) WriteTimeDataStep(host, TimeDataKeepingStamp(before.first, before.second + 1), outcome);
  outcome.complete = !outcome.stopped && !outcome.gone;
  return outcome;
}

InkOutcome RunDeepCleaning(MaintenanceHost& host, int32_t deepcleanSleeptime, const std::string& stamp) {
  InkOutcome outcome;
  const std::pair<std::string, int> before = ReadCounter(host);
  outcome.sent = SendStep(host, "deep cleaning", ink::kDeepCleaning);
  if (!outcome.sent) return outcome;
  {
    // The printer does not report the deep cleaning's end: the menu says how long it takes.
    // The length is bounded when the menu is loaded; the passes are counted wide all the same.
    StepScope step(host, MaintStep::Kind::kPause, "wait for the deep cleaning");
    // One pass more than the menu's number: 3 gives 4 passes and 0 gives 1, while a negative
    // number gives no wait at all.
    const int64_t passes = deepcleanSleeptime < 0 ? 0 : int64_t{deepcleanSleeptime} + 1;
    const int passMs = Timings().deepCleanPassMs;
    WaitWatch watch(host, ProgramText("WaitDeepCleaning", "Deep cleaning the print head"), passes * passMs);
    for (int64_t i = 0; i < passes && !outcome.stopped; ++i) {
      // The stop is noted, not returned, so this pass is still reported and the step is closed
      // before TimeData is written below.
      outcome.stopped = !watch.Pause(passMs, (passes - i - 1) * passMs);
      host.WaitGoesOn(step.Step(), {static_cast<int>(i + 1), static_cast<int>(passes), step.Elapsed(), std::nullopt});
    }
    step.End(!outcome.stopped, outcome.stopped ? "stopped" : "done");
  }
  // A deep cleaning counts as two: 7 becomes 9. It is counted after a stop too, because the
  // printer had taken the command, and the caller's stamp goes in with it.
  WriteTimeDataStep(host, TimeDataWithStamp(stamp, before.second + 2), outcome);
  outcome.complete = !outcome.stopped;
  return outcome;
}

InkOutcome RunBearingCleaning(MaintenanceHost& host) {
  InkOutcome outcome;
  outcome.sent = outcome.complete = SendStep(host, "bearing cleaning", ink::kBearingCleaning);
  return outcome;
}

// "Changebox" sends nothing here and still reports `sent`; its command goes out in
// RunChangeFinish. The other three keys put the printer into the change now.
InkOutcome RunChangeStart(MaintenanceHost& host, const std::string& key) {
  InkOutcome outcome;
  if (key == "Changehead" || key == "ChangeheadA") {
    outcome.sent = SendStep(host, "head change start", ink::kHeadChangeStart);
  } else if (key == "ChangeboxA") {
    outcome.sent = SendStep(host, "ink box change", ink::kInkBoxChange);
  } else {
    outcome.sent = true;  // the ink box is changed by hand first
  }
  outcome.complete = outcome.sent;
  return outcome;
}

std::optional<Bytes> ChangeAbortCommand(bool headChange) {
  return headChange ? ink::kHeadChangeCancel : ink::kInkBoxCancel;
}

// ChangeAbortCommand returns a command for both values of `headChange`, so the dereference below
// always has one.
InkOutcome RunChangeAbort(MaintenanceHost& host, bool headChange) {
  InkOutcome outcome;
  outcome.sent = outcome.complete = SendStep(host, headChange ? "head change cancel" : "ink box change cancel",
                                             *ChangeAbortCommand(headChange));
  return outcome;
}

InkOutcome RunChangeFinish(MaintenanceHost& host, bool headChange, const std::string& key, bool byStatus) {
  InkOutcome outcome;
  const bool boxA = key == "ChangeboxA";
  // "ChangeboxA" sent kInkBoxChange at the start, so it closes with the finish command, as a head
  // change does. "Changebox" has sent nothing yet, and its change command goes out here.
  const Bytes& finish = headChange || boxA ? ink::kChangeFinish : ink::kInkBoxChange;
  outcome.sent = SendStep(host, headChange ? "head change finish" : "ink box change finish", finish);
  if (!outcome.sent) return outcome;
  // The busy byte must fit the change: a head change is watched with the cleaning's value, an ink
  // box change with its own. With the wrong one, the first status read would look idle.
  outcome.wait = StatusWait(host, headChange ? kBusyCleaning : kBusyInkBox, byStatus, "wait for the change",
                            headChange ? ProgramText("WaitHeadChange", "Changing the print head")
                                       : ProgramText("WaitInkBoxChange", "Changing the ink box"));
  if (outcome.wait->end == StatusWaitResult::End::kGone) {
    // Nothing reaches a printer that has left the bus, not even the abort command.
    outcome.gone = true;
    return outcome;
  }
  if (outcome.wait->end == StatusWaitResult::End::kStopped) {
    // Whoever stopped the wait gets the printer out of the change, as Cancel does.
    outcome.stopped = true;
    // `abortSent` tells whether the printer took the abort; the outcome stays stopped and
    // incomplete either way.
    outcome.abortSent = RunChangeAbort(host, headChange).sent;
    return outcome;
  }
  outcome.complete = true;
  return outcome;
}

// Must mirror RunChangeStart: the keys that sent a command there are cancelled here, and
// "Changebox" needs none.
InkOutcome RunChangeDeclined(MaintenanceHost& host, bool headChange, const std::string& key) {
  if (headChange) return RunChangeAbort(host, true);
  if (key == "ChangeboxA") return RunChangeAbort(host, false);
  InkOutcome outcome;
  outcome.sent = outcome.complete = true;  // nothing to undo
  return outcome;
}

// Prints the page, waits for its job to leave the spooler and, with `closingCommands`, sends the
// page end and the form feed with a pause before each. `sent` speaks of the page alone: it stays
// true when a later command is refused, and then only `complete` is false.
InkOutcome RunNozzleCheck(MaintenanceHost& host, std::string_view page, bool closingCommands) {
  InkOutcome outcome;
  int jobId = 0;
  {
    StepScope step(host, MaintStep::Kind::kPrintPage, "nozzle-check page");
    // A job the spooler refused prints nothing: it is no page sent.
    outcome.sent = host.PrintPage(page, jobId) && jobId > 0;
    step.End(outcome.sent, outcome.sent ? std::to_string(page.size()) + " bytes, job " + std::to_string(jobId) : "refused");
  }
  if (!outcome.sent) return outcome;
  {
    // Wait until the spooler has handed the page over: the page's end command must reach the
    // printer after it, and a job left behind (a printer that went away) would make every later
    // action refuse to start. A page that cannot be handed over takes its job with it; only the
    // job this run queued is cancelled.
    StepScope step(host, MaintStep::Kind::kPageDelivery, "page handed to the printer");
    WaitWatch watch(host, ProgramText("WaitPageDelivery", "Handing the nozzle-check page to the printer"),
                    kPageDeliveryMs);
    SpoolerJobState state = SpoolerJobState::kActive;
    while (state == SpoolerJobState::kActive && !outcome.stopped && !outcome.gone) {
      state = host.PageJobState(jobId);
      // The job is looked at before the printer, so a page handed over just before the printer
      // went away still counts as delivered.
      if (state != SpoolerJobState::kActive) break;
      if (host.ReadStatus().gone) {
        outcome.gone = true;
        break;
      }
      if (step.Elapsed() >= kPageDeliveryMs) break;
      // A stop leaves `state` at kActive, so it falls into the cancelling branch below, as a lost
      // printer and the time limit do.
      outcome.stopped = !watch.Pause(kPageDeliveryPollMs, std::max<int64_t>(kPageDeliveryMs - step.Elapsed(), 0));
    }
    // A spooler without job history forgets a job once it has ended: it left nothing behind.
    const bool delivered = state == SpoolerJobState::kCompleted || state == SpoolerJobState::kNotListed;
    if (!delivered) {
      Trace("nozzle-check page (job %d) not handed over after %lld ms", jobId, static_cast<long long>(step.Elapsed()));
      outcome.pageCancelled = host.CancelPageJob(jobId);
    }
    // The order of the tests matters: a lost printer, a stop and the time limit all leave the job
    // active, so the two special causes are asked for first.
    step.End(delivered, delivered               ? "delivered"
                        : outcome.gone          ? "printer gone, job cancelled"
                        : outcome.stopped       ? "stopped, job cancelled"
                        : state == SpoolerJobState::kActive ? "still queued, job cancelled"
                                                : "job ended without printing");
    if (!delivered) return outcome;
  }
  if (!closingCommands) {
    outcome.complete = true;
    return outcome;
  }
  if (!PauseStep(host, "pause after the page", Timings().nozzlePauseMs)) {
    outcome.stopped = true;
    return outcome;
  }
  // A refusal ends the run with neither `stopped` nor `gone` set; the form feed is not sent
  // without the page end before it.
  if (!SendStep(host, "nozzle-check page end", ink::kNozzlePageEnd)) return outcome;
  if (!PauseStep(host, "pause after the page end", Timings().nozzlePauseMs)) {
    outcome.stopped = true;
    return outcome;
  }
  outcome.complete = SendStep(host, "form feed", ink::kFormFeed);
  return outcome;
}

}  // namespace talvoris
