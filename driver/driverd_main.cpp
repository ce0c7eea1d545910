// talvoris-driverd: the driver service of the printer settings program. It carries the
// program's request blocks to the printers and keeps their TimeData values.
//
//   talvoris-driverd [--socket PATH] [--state DIR] [--foreground] [--idle-exit SECONDS]
//
// Without --foreground it goes to the background and returns once its socket listens, so
// whoever started it can connect at once. SIGTERM and SIGINT end it cleanly. Started by systemd
// through talvoris-driverd.socket (socket activation), it serves the socket systemd hands over
// and stays in the foreground. Either way it ends by itself after a while without callers, so
// a service that a program started does not outlive the session; the next caller starts it
// again (the program, or systemd's socket).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/driver_protocol.h"
#include "driver/driver_service.h"
#include "driver/queue_resolver.h"
#include "platform/program_info.h"

namespace {

talvoris::DriverService* volatile g_service = nullptr;
volatile sig_atomic_t g_stop_requested = 0;

// A request to end that comes before the service exists is kept and honoured once it does.
void OnTerminate(int) {
  g_stop_requested = 1;
  if (g_service) g_service->Stop();
}

// The listening Unix socket systemd handed over (LISTEN_PID is this process, LISTEN_FDS is 1: the
// socket is descriptor 3), with its path; -1 when not socket-activated. The variables are removed
// so nothing this service starts takes them for its own.
int ActivatedSocket(std::string& path) {
  constexpr int kFirstPassedFd = 3;
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  const bool for_us = pid && fds && std::strtol(pid, nullptr, 10) == ::getpid();
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!for_us) return -1;
  if (std::strcmp(fds, "1") != 0) {
    std::fprintf(stderr, "talvoris-driverd: systemd passed %s sockets; one is expected\n", fds);
    return -1;
  }
  sockaddr_un addr{};
  socklen_t len = sizeof addr;
  int type = 0;
  socklen_t type_len = sizeof type;
  int listening = 0;
  socklen_t listening_len = sizeof listening;
  if (::getsockname(kFirstPassedFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sun_family != AF_UNIX ||
      len <= offsetof(sockaddr_un, sun_path) + 1 || addr.sun_path[0] == '\0' ||
      ::getsockopt(kFirstPassedFd, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_STREAM ||
      ::getsockopt(kFirstPassedFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listening_len) != 0 || !listening) {
    std::fprintf(stderr, "talvoris-driverd: the passed socket is not a listening Unix stream socket with a path\n");
    return -1;
  }
  path.assign(addr.sun_path, strnlen(addr.sun_path, sizeof addr.sun_path));
  return kFirstPassedFd;
}

constexpr char kUsage[] =
    "usage: talvoris-driverd [--socket PATH] [--state DIR] [--foreground] [--idle-exit SECONDS]\n"
    "       talvoris-driverd --help | --version\n"
    "--idle-exit: end after SECONDS without a caller (default $TALVORIS_DRIVERD_IDLE_EXIT, else 300;\n"
    "0: never)\n";

constexpr int kDefaultIdleExitSeconds = 300;
// A longer wait is as good as never, and its milliseconds still fit an int.
constexpr long kMaxIdleExitSeconds = 1000000;

// A number of seconds from 0 to kMaxIdleExitSeconds, digits only.
bool ParseIdleSeconds(const char* text, int& seconds) {
  if (!text || !*text) return false;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > kMaxIdleExitSeconds) return false;
  }
  seconds = static_cast<int>(value);
  return true;
}

void Usage() { std::fputs(kUsage, stderr); }

// $TALVORIS_DRIVERD_STATE, else $XDG_STATE_HOME/talvoris, else ~/.local/state/talvoris.
std::string DefaultStateDir() {
  const char* configured = std::getenv("TALVORIS_DRIVERD_STATE");
  if (configured && *configured) return configured;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/talvoris";
  const char* home = std::getenv("HOME");
  std::string home_dir = home && *home ? home : "";
  if (home_dir.empty()) {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) home_dir = pw->pw_dir;
  }
  if (home_dir.empty()) return {};
  return home_dir + "/.local/state/talvoris";
}

// Goes to the background: the parent waits until the child reports that its socket listens
// (or that it failed) and ends with that outcome, so whoever started the service can connect
// as soon as it returns. The child loses its terminal. Returns the child's end of the report.
int Detach() {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid > 0) {
    ::close(report[1]);
    char ready = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &ready, 1);
    } while (n < 0 && errno == EINTR);
    ::_exit(n == 1 && ready == '1' ? 0 : 1);
  }
  ::close(report[0]);
  ::setsid();
  return report[1];
}

void ReportReady(int report_fd) {
  if (::chdir("/") != 0) {
    // Staying in the starting folder is harmless.
  }
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::close(null_fd);
  }
  [[maybe_unused]] ssize_t n = ::write(report_fd, "1", 1);
  ::close(report_fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> answered = talvoris::AnswerHelpOrVersion(argc, argv, "talvoris-driverd", kUsage))
    return *answered;
  std::string socket_path, state_dir;
  bool foreground = false;
  int idle_exit_seconds = kDefaultIdleExitSeconds;
  if (const char* configured = std::getenv("TALVORIS_DRIVERD_IDLE_EXIT"); configured && *configured &&
      !ParseIdleSeconds(configured, idle_exit_seconds)) {
    std::fprintf(stderr, "talvoris-driverd: TALVORIS_DRIVERD_IDLE_EXIT=%s is not a number of seconds (0 ... %ld)\n",
                 configured, kMaxIdleExitSeconds);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--socket" || arg == "--state") && i + 1 < argc) {
      (arg == "--socket" ? socket_path : state_dir) = argv[++i];
    } else if (arg == "--idle-exit" && i + 1 < argc) {
      if (!ParseIdleSeconds(argv[++i], idle_exit_seconds)) {
        std::fprintf(stderr, "talvoris-driverd: --idle-exit %s is not a number of seconds (0 ... %ld)\n", argv[i],
                     kMaxIdleExitSeconds);
        return 2;
      }
    } else if (arg == "--foreground") {
      foreground = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }
  std::string error;
  std::string activated_path;
  const int activated_fd = ActivatedSocket(activated_path);
  if (activated_fd >= 0) {
    socket_path = activated_path;
    foreground = true;
  } else if (socket_path.empty() && !talvoris::DriverSocketPath(socket_path, error)) {
    std::fprintf(stderr, "talvoris-driverd: %s\n", error.c_str());
    return 1;
  }
  if (state_dir.empty()) state_dir = DefaultStateDir();
  if (state_dir.empty()) {
    std::fprintf(stderr, "talvoris-driverd: no state folder (set --state or HOME)\n");
    return 1;
  }

  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  int report_fd = -1;
  if (!foreground && (report_fd = Detach()) < 0) {
    std::fprintf(stderr, "talvoris-driverd: cannot go to the background: %s\n", std::strerror(errno));
    return 1;
  }
  talvoris::SpoolerUriResolver resolver;
  talvoris::DriverServiceOptions options;
  options.socket_path = socket_path;
  options.activated_listen_fd = activated_fd;
  options.state_dir = state_dir;
  options.resolver = &resolver;
  options.idle_exit_ms = idle_exit_seconds * 1000;
  std::unique_ptr<talvoris::DriverService> service = talvoris::DriverService::Create(options, error);
  if (!service) {
    std::fprintf(stderr, "talvoris-driverd: %s\n", error.c_str());
    return 1;
  }
  if (report_fd >= 0) ReportReady(report_fd);

  g_service = service.get();
  if (g_stop_requested) service->Stop();
  service->Run();
  g_service = nullptr;
  service.reset();
  return 0;
}
