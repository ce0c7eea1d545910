#pragma once
// The ink maintenance actions of the maintenance page's items: head, deep and bearing cleaning,
// the nozzle-check pages, and the head and ink box changes, each a sequence of commands through
// the driver channel, status waits and "TimeData" updates. The item dialog and talvoris-ctl run
// these; they ask their own questions first and report the outcome in their own way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "comm/hex_text.h"
#include "maint/maintenance_host.h"

namespace talvoris {

// ---- the commands ----
namespace ink {
extern const Bytes kHeadCleaning;      // 10 01
extern const Bytes kDeepCleaning;      // 10 02
extern const Bytes kBearingCleaning;   // 10 06
extern const Bytes kHeadChangeStart;   // 11 13 00, 10 03
extern const Bytes kInkBoxChange;      // 10 05
extern const Bytes kChangeFinish;      // 10 07
extern const Bytes kInkBoxCancel;      // 10 08
extern const Bytes kHeadChangeCancel;  // 10 08, 11 13 01
extern const Bytes kNozzlePageEnd;     // 10 09 81
extern const Bytes kFormFeed;          // 0C
}  // namespace ink

inline constexpr uint8_t kBusyCleaning = 0x2A;  // cleaning and head change
inline constexpr uint8_t kBusyInkBox = 0x2E;    // ink box change

// The long waits of the ink actions. The printer takes minutes for some of them; tests and
// demonstrations shorten them here.
struct InkWaitTimings {
  int statusPasses = 901;     // the status wait's passes at most (about 15 minutes)
  int statusPassMs = 1000;    // one pass of the status wait
  int deepCleanPassMs = 100;  // one pass of the deep-cleaning wait (DeepcleanSleeptime + 1 passes)
  int nozzlePauseMs = 5000;   // after a nozzle-check page and after its closing command
};
// Installs the timings and returns the previous ones.
InkWaitTimings SetInkWaitTimings(const InkWaitTimings& timings);
const InkWaitTimings& CurrentInkWaitTimings();

// ---- the actions, by the item's Icon and Name ----
enum class InkAction { kNone, kClean, kDeepClean, kBearingClean, kNozzleCheck, kChangeHead, kChangeBox };
InkAction InkActionOf(const std::string& icon);
// The action's picture key: the item's Name without its "Ink_" prefix.
std::string InkPictureKey(const std::string& itemName);
// The steps of a change wizard by picture key ("Changehead" 5, "Changebox" 5, "ChangeheadA" 4,
// "ChangeboxA" 1; 0 for any other key) and the text of step `step` (1-based).
int ChangeStepCount(const std::string& key);
std::string ChangeStepText(const std::string& key, int step);

// The page a nozzle-check item prints: the resource and whether the page's end command and a
// form feed follow it. Empty for a name that has no page.
struct NozzlePage {
  const char* resource;
  bool closingCommands;
};
std::optional<NozzlePage> NozzlePageOf(const std::string& itemName);

// ---- the sequences ----
struct StatusWaitResult {
  // kGone: the printer left the bus while it was waited for.
  enum class End { kIdle, kFullLength, kStopped, kGone };
  End end = End::kFullLength;
  int passes = 0;
  std::optional<uint8_t> lastStatus;  // read on the last pass; empty when none could be read
};
const char* StatusWaitEndText(StatusWaitResult::End end);

// Whether a status wait may end on the status byte: a USB port and SettingCommand 1.
bool WaitsOnStatusByte(const std::string& port, int32_t settingCommand);
// Waits while the printer reports `busy`: up to statusPasses passes; after each, when
// `byStatus`, a status byte other than `busy` ends it, and so does the printer leaving the bus.
// `what` names the step for the host; `shown` is what the waiting dialog says it waits for. The
// dialog's Cancel, a termination signal and the host's own stop end it (kStopped) within a
// fraction of a second.
StatusWaitResult StatusWait(MaintenanceHost& host, uint8_t busy, bool byStatus, const std::string& what,
                            const std::string& shown);

struct InkOutcome {
  bool sent = false;        // the action's command (or page) was taken
  bool complete = false;    // every step was taken (a later command may be refused)
  bool stopped = false;     // a wait was stopped before its end
  bool abortSent = false;   // ... and the abort command went out
  bool gone = false;        // the printer left the bus during a wait
  bool pageCancelled = false;  // a nozzle-check page was not handed over and its job was cancelled
  std::optional<StatusWaitResult> wait;
  std::string timeData;     // the TimeData text written; empty when none was
};

// Head cleaning: 10 01, the status wait (busy 2A); with `countInTimeData` the counter of
// "TimeData" goes up by one, the stamp kept. A cleaning that was sent counts even when the wait
// is stopped: the printer cleans anyway.
InkOutcome RunHeadCleaning(MaintenanceHost& host, bool byStatus, bool countInTimeData);
// Deep cleaning: 10 02, then DeepcleanSleeptime + 1 passes (none when negative); "TimeData"
// gets `stamp` and the counter plus two.
InkOutcome RunDeepCleaning(MaintenanceHost& host, int32_t deepcleanSleeptime, const std::string& stamp);
InkOutcome RunBearingCleaning(MaintenanceHost& host);

// The first press of a change wizard ("Changehead"/"ChangeheadA": head change start,
// "ChangeboxA": 10 05, "Changebox": nothing). `sent` is true when there was nothing to send.
InkOutcome RunChangeStart(MaintenanceHost& host, const std::string& key);
// The final OK of a change: 10 07 for a head change and "ChangeboxA", 10 05 for "Changebox";
// then the status wait (2A for the head, 2E for the ink box). A stopped wait sends the abort
// command of a cancelled change.
InkOutcome RunChangeFinish(MaintenanceHost& host, bool headChange, const std::string& key, bool byStatus);
// The final question answered Cancel: the head change's abort, "ChangeboxA"'s 10 08, nothing for
// "Changebox".
InkOutcome RunChangeDeclined(MaintenanceHost& host, bool headChange, const std::string& key);
// Cancel at any step (the dialog's Cancel button): the head change's abort, or 10 08 for an ink
// box change; sent whether or not the change was started.
std::optional<Bytes> ChangeAbortCommand(bool headChange);
InkOutcome RunChangeAbort(MaintenanceHost& host, bool headChange);

// A nozzle-check page: the raw job and the wait until the spooler has handed it over (leavable;
// it ends early when the printer leaves the bus, and a page not handed over within two minutes
// has its job, and only that job, cancelled); then with `closingCommands` a pause, 10 09 81, a
// pause and a form feed.
InkOutcome RunNozzleCheck(MaintenanceHost& host, std::string_view page, bool closingCommands);

}  // namespace talvoris
