#pragma once
// A process-wide request to stop, made by SIGTERM, SIGINT or SIGHUP while a StopSignalScope
// lives (or by RequestStop). Every wait of the windows polls it and ends at once; the window
// layer also hears of it through StopNotifyFd to close the windows.
namespace talvoris {

// True once a stop was requested.
bool StopRequested();
// Requests a stop; safe in a signal handler.
void RequestStop();
// Forgets a request (tests, which run many stops in one process).
void ClearStopRequest();

// The read end of a pipe that gets a byte at every request while a StopSignalScope lives; -1
// without one.
int StopNotifyFd();

// While it lives, SIGTERM, SIGINT and SIGHUP request a stop instead of ending the process; the
// previous handlers come back when it ends. Requests made before it (a signal in the first
// moments of a run) are kept, so the caller can still see them.
class StopSignalScope {
 public:
  StopSignalScope();
  ~StopSignalScope();
  StopSignalScope(const StopSignalScope&) = delete;
  StopSignalScope& operator=(const StopSignalScope&) = delete;
  bool Installed() const { return installed_; }

 private:
  bool installed_ = false;
};

}  // namespace talvoris
