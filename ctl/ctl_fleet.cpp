#include "ctl/ctl_fleet.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "ctl/ctl_write_sequence.h"
#include "platform/last_error.h"
#include "platform/output_file.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"
#include "platform/trace.h"
#include "process/program_texts.h"

namespace talvoris::ctl {
namespace {

// How long a stopped child may take to end after SIGTERM before it is killed.
constexpr int64_t kStopGraceMs = 2000;
// The same for a child that has told of a write sequence: it finishes the sequence first, which
// its exchanges' time-outs bound (a second SIGINT or SIGTERM to the parent ends the wait).
constexpr int64_t kWriteGraceMs = 60000;
// The descriptor of a child's report channel (ctl/ctl_write_sequence.h), in the child.
constexpr int kReportFd = 3;
// The part of a child's stderr kept: its last line is all a result needs.
constexpr size_t kErrorTail = 8192;
constexpr size_t kMaxErrorLine = 600;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// SIGINT and SIGTERM while children run: noted and passed to the poll loop through a pipe.
int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_signalCount = 0;

void OnStopSignal(int signal) {
  const int saved = errno;
  g_signal = signal;
  g_signalCount = g_signalCount + 1;
  const char byte = static_cast<char>(signal);
  if (::write(g_signalPipe[1], &byte, 1) < 0) {
  }  // a full pipe already holds a wake-up
  errno = saved;
}

class StopSignals {
 public:
  StopSignals() {
    g_signal = 0;
    g_signalCount = 0;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    for (int& fd : g_signalPipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

struct Running {
  size_t task = 0;
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
  int reportFd = -1;
  int pidFd = -1;  // readable when the child has ended; -1 where the kernel has none
  int64_t startMs = 0;
  int64_t deadlineMs = 0;
  int64_t stoppedAtMs = 0;
  int64_t killAtMs = 0;  // when stopped: SIGKILL at this time
  ChildEnd stoppedAs = ChildEnd::kExited;
  bool outputTooLarge = false;
  std::string out;
  std::string err;
  std::string report;      // what came on the report channel since its last complete line
  std::string lastReport;  // its last complete line
  bool reported = false;
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The last line of a child's stderr, safe to print on a terminal and in JSON.
std::string LastLine(const std::string& err) {
  size_t end = err.size();
  while (end > 0 && (err[end - 1] == '\n' || err[end - 1] == '\r' || err[end - 1] == ' ')) --end;
  size_t start = err.rfind('\n', end == 0 ? 0 : end - 1);
  start = start == std::string::npos || end == 0 ? 0 : start + 1;
  std::string line = err.substr(start, end - start);
  constexpr std::string_view kPrefix = "talvoris-ctl: ";
  if (line.rfind(kPrefix, 0) == 0) line.erase(0, kPrefix.size());
  const bool utf8 = IsValidUtf8(line);
  for (char& c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (!utf8 && b >= 0x80)) c = '?';
  }
  if (line.size() > kMaxErrorLine) line = std::string(Utf8Prefix(line, kMaxErrorLine)) + "...";
  return line;
}

// This program's file, as the kernel knows it.
std::string ThisProgram() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "/proc/self/exe";
}

// Whether this process has one thread now: only then may a child be a fork that goes on
// running this program (no lock or half-done state of another thread is copied into it).
bool SingleThreaded() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return false;
  int count = 0;
  while (const dirent* e = ::readdir(tasks))
    if (e->d_name[0] != '.') ++count;
  ::closedir(tasks);
  return count == 1;
}

// In a forked child that goes on without exec: closes what exec would have closed (every file
// marked close-on-exec: the pipes of the other children, the signal pipe), so that it holds
// what a child started as a program holds.
void CloseAsExecWould() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return;
  const int own = ::dirfd(fds);
  std::vector<int> close;
  while (const dirent* e = ::readdir(fds)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    const int flags = fd == own ? -1 : ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC)) close.push_back(fd);
  }
  ::closedir(fds);
  for (const int fd : close) ::close(fd);
}

// The forked child that runs `run` in this program: as main does, then ends the process.
[[noreturn]] void RunInChild(const FleetRunOptions& options, const ChildTask& task) {
  // What the parent left in the thread's last error is no result of this printer's.
  SetLastError(0);
  int code = 1;
  try {
    code = options.inProcess(task.args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvoris-ctl: %s\n", e.what());
  } catch (...) {
    std::fputs("talvoris-ctl: unexpected failure\n", stderr);
  }
  std::cout.flush();
  std::cerr.flush();
  std::exit(code);
}

// Starts one child: its own process group (the parent passes signals on), ended by the kernel
// should the parent die, stdin from /dev/null, stdout and stderr into pipes. With `inProcess`
// the child goes on in this program (see FleetRunOptions), else it runs `program`.
bool StartChild(const std::string& program, const char* fallback, const FleetRunOptions& options, bool inProcess,
                const ChildTask& task, Running& r, std::string& why) {
  int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) != 0) {
    why = std::strerror(errno);
    for (int fd : {devNull, out[0], out[1], err[0], err[1], report[0], report[1]})
      if (fd >= 0) ::close(fd);
    return false;
  }
  std::vector<std::string> args = task.args;
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment of a started child: this one's, and where its report channel is.
  const std::string reportVariable = std::string(kParentReportFdVariable) + "=" + std::to_string(kReportFd);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, kParentReportFdVariable, std::strlen(kParentReportFdVariable)) != 0 ||
        (*e)[std::strlen(kParentReportFdVariable)] != '=')
      envp.push_back(*e);
  envp.push_back(const_cast<char*>(reportVariable.c_str()));
  envp.push_back(nullptr);

  // Nothing buffered here may be written a second time by a child that goes on in this program.
  if (inProcess) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
  }
  // No handler of ours may run in the child between fork and exec.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) _exit(127);
    ::dup2(devNull, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Last, as whatever held its number is on 0 to 2 now; dup2 onto itself keeps close-on-exec.
    if (report[1] == kReportFd) ::fcntl(kReportFd, F_SETFD, 0);
    else ::dup2(report[1], kReportFd);
    if (inProcess) {
      CloseAsExecWould();
      SetParentReportChannel(kReportFd);
      ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
      RunInChild(options, task);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    if (fallback) ::execve(fallback, argv.data(), envp.data());
    const char text[] = "talvoris-ctl: cannot run the program for this printer\n";
    if (::write(2, text, sizeof text - 1) < 0) {
    }
    _exit(127);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(devNull);
  ::close(out[1]);
  ::close(err[1]);
  ::close(report[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    ::close(report[0]);
    why = std::strerror(forkError);
    return false;
  }
  ::setpgid(pid, pid);  // also here, so a signal sent at once reaches its group
  r.pid = pid;
  r.outFd = out[0];
  r.errFd = err[0];
  r.reportFd = report[0];
  ::fcntl(r.outFd, F_SETFL, O_NONBLOCK);
  ::fcntl(r.errFd, F_SETFL, O_NONBLOCK);
  ::fcntl(r.reportFd, F_SETFL, O_NONBLOCK);
  r.pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (r.pidFd >= 0) ::fcntl(r.pidFd, F_SETFD, FD_CLOEXEC);
  return true;
}

// When a stopped child is killed: a child in a write sequence is given the time to finish it.
int64_t KillTime(const Running& r) { return r.stoppedAtMs + (r.reported ? kWriteGraceMs : kStopGraceMs); }

// Ends a child's group: SIGTERM now, SIGKILL when it has not ended after the grace time.
void Stop(Running& r, ChildEnd as, int64_t now) {
  if (r.killAtMs) return;
  r.stoppedAs = as;
  r.stoppedAtMs = now;
  r.killAtMs = KillTime(r);
  ::kill(-r.pid, SIGTERM);
  ::kill(r.pid, SIGTERM);
}

// Reads what the report channel holds now, keeping its last complete line; false at its end.
bool DrainReport(Running& r) {
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(r.reportFd, buf, sizeof buf);
    if (n > 0) {
      r.report.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = r.report.find('\n')) != std::string::npos; r.report.erase(0, end + 1)) {
        r.lastReport = r.report.substr(0, end);
        // The first line tells of a write sequence: a stop now waits for its end.
        if (!r.reported && r.killAtMs) r.killAtMs = std::max(r.killAtMs, r.stoppedAtMs + kWriteGraceMs);
        r.reported = true;
      }
      if (r.report.size() > kMaxChildOutput) r.report.clear();  // no line of ours comes near it
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Reads what a pipe holds now; false at its end.
bool Drain(int fd, Running& r, bool isOut, int64_t now) {
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (!isOut) {
        r.err.append(buf, static_cast<size_t>(n));
        if (r.err.size() > 2 * kErrorTail) r.err.erase(0, r.err.size() - kErrorTail);
      } else if (!r.outputTooLarge) {
        if (r.out.size() + static_cast<size_t>(n) > kMaxChildOutput) {
          r.outputTooLarge = true;
          r.out.clear();
          Stop(r, ChildEnd::kOutputTooLarge, now);
        } else {
          r.out.append(buf, static_cast<size_t>(n));
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

class ProgressBar {
 public:
  ProgressBar(bool on, std::string label, size_t total) : on_(on), label_(std::move(label)), total_(total) { Draw(); }
  ~ProgressBar() {
    if (on_) std::fputs("\r\033[K", stderr);
  }
  void Done(bool failed) {
    ++done_;
    failed_ += failed ? 1 : 0;
    Draw();
  }

 private:
  void Draw() {
    if (!on_) return;
    constexpr size_t kWidth = 30;
    const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '.');
    std::string text = "\r\033[K" + label_ + " [" + bar + "] " + std::to_string(done_) + "/" + std::to_string(total_);
    if (failed_) text += " (" + FillText(ProgramText("CtlFleetProgressFailed", "%1 failed"), {std::to_string(failed_)}) + ")";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }

  bool on_;
  std::string label_;
  size_t total_;
  size_t done_ = 0;
  size_t failed_ = 0;
};

}  // namespace

std::vector<ChildResult> RunChildren(const std::vector<ChildTask>& tasks, const FleetRunOptions& options,
                                     int& interruptedBy) {
  interruptedBy = 0;
  std::vector<ChildResult> results(tasks.size());
  const size_t jobs = static_cast<size_t>(std::max(1, options.jobs));
  StopSignals signals;
  ProgressBar progress(options.progress, options.label, tasks.size());
  const std::string program = options.program.empty() ? ThisProgram() : options.program;
  const char* fallback = options.program.empty() ? "/proc/self/exe" : nullptr;
  const bool inProcess = options.program.empty() && options.inProcess && SingleThreaded();
  Trace("fleet: children %s", inProcess ? "forked, going on in this program" : "started as programs");
  std::vector<Running> running;
  size_t next = 0;
  bool interrupted = false;
  sig_atomic_t signalsSeen = 0;

  const auto finish = [&](Running& r, int status) {
    ChildResult& result = results[r.task];
    result.elapsedMs = NowMs() - r.startMs;
    result.out = std::move(r.out);
    result.lastError = LastLine(r.err);
    result.report = std::move(r.lastReport);
    // A stopped child that still ended by itself with success had finished what it was doing.
    const bool finishedAnyway = r.killAtMs && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r.killAtMs && !finishedAnyway) {
      result.end = r.stoppedAs;
    } else if (WIFEXITED(status)) {
      result.end = ChildEnd::kExited;
      result.exitCode = WEXITSTATUS(status);
    } else {
      result.end = ChildEnd::kSignalled;
      result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    // A child killed outright while it wrote its file leaves the temporary file behind.
    if (!tasks[r.task].outputFile.empty()) RemoveLeftoverOutputTemps(tasks[r.task].outputFile);
    progress.Done(result.end != ChildEnd::kExited || result.exitCode != 0);
    Trace("fleet: %s: end %d, exit %d, signal %d, %lld ms", tasks[r.task].printer.c_str(), static_cast<int>(result.end),
          result.exitCode, result.signal, static_cast<long long>(result.elapsedMs));
  };

  while (next < tasks.size() || !running.empty()) {
    while (!interrupted && running.size() < jobs && next < tasks.size()) {
      Running r;
      r.task = next++;
      r.startMs = NowMs();
      r.deadlineMs = r.startMs + options.timeoutMs;
      std::string why;
      if (!StartChild(program, fallback, options, inProcess, tasks[r.task], r, why)) {
        results[r.task].end = ChildEnd::kNotStarted;
        results[r.task].lastError = why;
        progress.Done(true);
        continue;
      }
      running.push_back(std::move(r));
    }
    if (interrupted) {
      for (; next < tasks.size(); ++next) results[next].end = ChildEnd::kInterrupted;
      if (running.empty()) break;
    }

    int64_t now = NowMs();
    int64_t wait = 1000;
    std::vector<pollfd> fds;
    fds.push_back({g_signalPipe[0], POLLIN, 0});
    for (const Running& r : running) {
      wait = std::min(wait, (r.killAtMs ? r.killAtMs : r.deadlineMs) - now);
      if (r.outFd >= 0) fds.push_back({r.outFd, POLLIN, 0});
      if (r.errFd >= 0) fds.push_back({r.errFd, POLLIN, 0});
      if (r.reportFd >= 0) fds.push_back({r.reportFd, POLLIN, 0});
      if (r.pidFd >= 0) fds.push_back({r.pidFd, POLLIN, 0});
      else wait = std::min<int64_t>(wait, 20);  // no way to be woken by its end: look often
    }
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait)));
    now = NowMs();

    if (g_signal != 0 && !interrupted) {
      interrupted = true;
      interruptedBy = g_signal;
      signalsSeen = g_signalCount;
      for (Running& r : running) Stop(r, ChildEnd::kInterrupted, now);
    } else if (interrupted && g_signalCount != signalsSeen) {
      // Asked again: no child waits any longer for its write sequence.
      signalsSeen = g_signalCount;
      for (Running& r : running) r.killAtMs = std::min(r.killAtMs, now);
    }
    if (g_signalPipe[0] >= 0) {
      char drain[64];
      while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
      }
    }

    for (size_t i = 0; i < running.size();) {
      Running& r = running[i];
      if (r.outFd >= 0 && !Drain(r.outFd, r, true, now)) CloseFd(r.outFd);
      if (r.errFd >= 0 && !Drain(r.errFd, r, false, now)) CloseFd(r.errFd);
      if (r.reportFd >= 0 && !DrainReport(r)) CloseFd(r.reportFd);
      if (!r.killAtMs && now >= r.deadlineMs) Stop(r, ChildEnd::kTimedOut, now);
      if (r.killAtMs && now >= r.killAtMs) {
        ::kill(-r.pid, SIGKILL);
        ::kill(r.pid, SIGKILL);
        r.killAtMs = now + 1000;  // again later, should it still not have ended
      }
      int status = 0;
      if (::waitpid(r.pid, &status, WNOHANG) != r.pid) {
        ++i;
        continue;
      }
      // Whatever it wrote before it ended is in the pipes now.
      if (r.outFd >= 0) Drain(r.outFd, r, true, now);
      if (r.errFd >= 0) Drain(r.errFd, r, false, now);
      if (r.reportFd >= 0) DrainReport(r);
      CloseFd(r.outFd);
      CloseFd(r.errFd);
      CloseFd(r.reportFd);
      CloseFd(r.pidFd);
      finish(r, status);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return results;
}

}  // namespace talvoris::ctl
