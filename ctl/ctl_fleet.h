#pragma once
// Runs talvoris-ctl once per printer, as child processes side by side: the model's state is per
// process, so several printers are never served by threads of one. No child can stop the
// others: each has a bounded time, its output is bounded, and whatever it prints or however it
// ends becomes its result. SIGINT and SIGTERM of the parent stop the children too.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvoris::ctl {

// Printers served at once unless --jobs says otherwise: a child spends most of its time waiting
// for its printer and holds about 3 MiB of its own (10 MiB resident, the rest shared), so a
// hundred fit on a small machine, and a hundred printers are served in one round rather than
// two. The spooler's limit of 100 clients is not at stake: a child holds a connection to it only
// for the length of one request (its printer lookup, a queue's job), never while it waits for
// its printer.
constexpr int kDefaultFleetJobs = 100;
// The longest one printer may take unless --timeout says otherwise; a child that is still
// running then is stopped (SIGTERM, then SIGKILL) and its printer counted as failed.
constexpr int kDefaultFleetTimeoutSeconds = 300;
// A child printing more than this on stdout is stopped: no result of ours comes near it.
constexpr size_t kMaxChildOutput = size_t{16} << 20;

struct ChildTask {
  std::string printer;            // the printer's name in results and the progress bar
  std::vector<std::string> args;  // the child's command line without the program
  // The file the child writes, if any: once it has ended, however (killed at its time limit or
  // when the run was interrupted), the temporary files of its write are removed.
  std::string outputFile = {};
};

enum class ChildEnd {
  kExited,          // it ended by itself: exitCode holds its code
  kSignalled,       // a signal ended it (not one we sent): signal holds it
  kTimedOut,        // still running at its time limit: stopped
  kOutputTooLarge,  // printed more than kMaxChildOutput: stopped
  kNotStarted,      // it could not be started (lastError says why)
  kInterrupted,     // the parent was interrupted before it ended (stopped) or before it started
};

struct ChildResult {
  ChildEnd end = ChildEnd::kNotStarted;
  int exitCode = -1;
  int signal = 0;
  std::string out;        // its stdout (up to kMaxChildOutput)
  std::string lastError;  // the last line it wrote to stderr, without the "talvoris-ctl: " prefix
  // The last line it told on its report channel (ctl/ctl_write_sequence.h): what it had done
  // when it told it, should it end before it prints its result. Empty when it told nothing.
  std::string report;
  int64_t elapsedMs = 0;
};

struct FleetRunOptions {
  // The program each child runs; empty: this program (its path from /proc/self/exe, so that
  // ps shows its name; /proc/self/exe itself should the file have been replaced meanwhile).
  std::string program;
  int jobs = kDefaultFleetJobs;
  int timeoutMs = kDefaultFleetTimeoutSeconds * 1000;
  // When set, and `program` is empty: each child is a fork of this process that calls this with
  // its command line (without the program) and ends with what it returns, the program not being
  // started anew; its start (loading the libraries, most of a small child's CPU) is saved. The
  // children stay as apart as before: own process, group, pipes and time limit. Used only while
  // this process has one thread; else the children are started as programs. The caller vouches
  // that nothing a child could share with another is open or loaded yet (no spooler connection,
  // no printer, no menu).
  std::function<int(const std::vector<std::string>&)> inProcess;
  bool progress = false;     // draw a progress bar on stderr (only for a terminal)
  std::string label;         // what the progress bar says is being done ("apply")
};

// Runs every task, at most `jobs` at a time, in task order, and returns one result per task in
// the same order. With TALVORIS_TRACE set, one trace line per child tells how it ended and when. When SIGINT or SIGTERM arrives the children are stopped, no more are started,
// and `interruptedBy` receives the signal (0 otherwise); the handlers in place before are put
// back on return. A child that has told of a write sequence on its report channel is given the
// time to finish it (a second signal ends the wait); one that then ends with exit code 0 is a
// child that ended by itself.
std::vector<ChildResult> RunChildren(const std::vector<ChildTask>& tasks, const FleetRunOptions& options,
                                     int& interruptedBy);

}  // namespace talvoris::ctl
