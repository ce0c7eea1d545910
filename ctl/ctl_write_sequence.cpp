#include "ctl/ctl_write_sequence.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "platform/strings.h"

namespace talvoris::ctl {
namespace {

int g_reportFd = -1;
int g_deferredSignal = 0;

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

void TakeParentReportChannel() {
  const char* text = std::getenv(kParentReportFdVariable);
  if (!text) return;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  const bool number = *text != '\0' && *end == '\0' && fd > 2 && fd < 65536;
  ::unsetenv(kParentReportFdVariable);
  struct stat st {};
  // Only a socket is a channel: a number that names some other file is not written to.
  if (!number || ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  g_reportFd = static_cast<int>(fd);
}

void SetParentReportChannel(int fd) { g_reportFd = fd; }

bool HasParentReportChannel() { return g_reportFd >= 0; }

void ReportToParent(const std::string& document) {
  if (g_reportFd < 0) return;
  std::string line = ReplaceAll(document, "\n", " ");
  while (!line.empty() && line.back() == ' ') line.pop_back();
  line += '\n';
  size_t sent = 0;
  while (sent < line.size()) {
    // A parent that has gone takes nothing: no SIGPIPE for it, the child goes on.
    const ssize_t n = ::send(g_reportFd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ::close(g_reportFd);
      g_reportFd = -1;
      return;
    }
  }
}

WriteSequence::WriteSequence() {
  const sigset_t set = StopSignalSet();
  blocked_ = ::pthread_sigmask(SIG_BLOCK, &set, &before_) == 0;
}

WriteSequence::~WriteSequence() {
  if (!blocked_) return;
  // Only those this sequence held back: one blocked by whoever ran us stays theirs.
  sigset_t set = StopSignalSet();
  for (const int s : {SIGINT, SIGTERM, SIGHUP})
    if (sigismember(&before_, s)) sigdelset(&set, s);
  // Taken here, so that unblocking does not deliver it: the caller prints what it did first.
  const timespec now{0, 0};
  for (int s; (s = ::sigtimedwait(&set, nullptr, &now)) > 0;)
    if (g_deferredSignal == 0) g_deferredSignal = s;
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

int DeferredStopSignal() { return g_deferredSignal; }

void EndByDeferredStopSignal() {
  if (g_deferredSignal == 0 || HasParentReportChannel()) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::signal(g_deferredSignal, SIG_DFL);
  ::raise(g_deferredSignal);
}

}  // namespace talvoris::ctl
