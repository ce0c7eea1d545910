#include "platform/stop_request.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/trace.h"

namespace talvoris {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t g_stop = 0;
// Written by the handler: plain ints, set before the handler is installed.
int g_notifyPipe[2] = {-1, -1};
struct sigaction g_previous[std::size(kSignals)];

void OnStopSignal(int) {
  const int saved = errno;
  g_stop = 1;
  if (g_notifyPipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_notifyPipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

bool StopRequested() { return g_stop != 0; }

void RequestStop() { OnStopSignal(0); }

void ClearStopRequest() { g_stop = 0; }

int StopNotifyFd() { return g_notifyPipe[0]; }

StopSignalScope::StopSignalScope() {
  if (g_notifyPipe[0] >= 0) return;  // one scope at a time; an inner one changes nothing
  if (::pipe2(g_notifyPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_notifyPipe[0] = g_notifyPipe[1] = -1;
    Trace("no stop pipe: termination signals keep their default action");
    return;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
  installed_ = true;
  // A request made before the scope is told to whoever listens now.
  if (g_stop) RequestStop();
}

StopSignalScope::~StopSignalScope() {
  if (!installed_) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  for (int& fd : g_notifyPipe) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace talvoris
