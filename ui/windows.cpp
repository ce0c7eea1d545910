#include "ui/windows.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>

#include "process/command_line.h"
#include "process/exit_codes.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/single_instance.h"
#include "platform/message_box.h"
#include "platform/trace.h"
#include "ui/about_box.h"
#include "ui/item_dialogs.h"
#include "ui/main_view.h"
#include "ui/qt_platform.h"
#include "ui/warning_dialog.h"

namespace talvoris {

struct WindowLayer::Parts {
  std::unique_ptr<QApplication> application;  // null when the application object is not ours
  std::unique_ptr<TAboutBox> aboutBox;
  bool started = false;
};

namespace {

// How long the display's server may take to accept a connection.
constexpr int kDisplayConnectMs = 3000;

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// While the windows are open, a termination signal closes them as the user would, so the
// program still ends through its own code (run mode 99 exports, the lock is let go, the exit
// code is the documented one). The handler only writes a byte; the event loop does the rest.
int g_signalPipe[2] = {-1, -1};
// A signal came (it may come while the main window is still being made: its first read pumps
// events, and closing windows that are not shown yet closes nothing).
bool g_closeRequested = false;

void OnTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

class CloseOnSignal {
 public:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

  CloseOnSignal() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      Trace("window layer: no signal pipe: the windows end with the default signal action");
      return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
      char bytes[16];
      while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
      }
      Trace("window layer: ended by a signal; the windows close");
      g_closeRequested = true;
      QApplication::closeAllWindows();
      QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
    installed_ = true;
    g_closeRequested = false;
  }
  static bool Requested() { return g_closeRequested; }
  ~CloseOnSignal() {
    if (installed_) {
      for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    notifier_.reset();
    for (int& fd : g_signalPipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  CloseOnSignal(const CloseOnSignal&) = delete;
  CloseOnSignal& operator=(const CloseOnSignal&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previous_[std::size(kSignals)] {};
  bool installed_ = false;
};

int ExecUntilMainFormCloses() {
  const int result = QApplication::exec();
  return result == 0 ? kExitDone : kExitUnexpectedError;
}

}  // namespace

namespace {

// Whether `fd` connects to `address` within a short time.
bool Connects(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, kDisplayConnectMs) != 1) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Whether the X server DISPLAY names ("[host]:N[.S]") accepts a connection: its local socket
// for no host (or "unix"), else TCP port 6000 + N.
bool XServerAnswers(const std::string& display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5) return false;
  if (host.empty() || host == "unix") {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + number;
    // The abstract name first, as the X libraries try it.
    address.sun_path[0] = '\0';
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    bool ok = Connects(fd, reinterpret_cast<sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size()));
    ::close(fd);
    if (ok) return true;
    const int fd2 = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd2 < 0) return false;
    std::memset(address.sun_path, 0, sizeof address.sun_path);
    std::memcpy(address.sun_path, path.data(), path.size());
    ok = Connects(fd2, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd2);
    return ok;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(6000 + std::stoi(number)).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    ok = Connects(fd, a->ai_addr, a->ai_addrlen);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return ok;
}

// Whether the Wayland compositor's socket WAYLAND_DISPLAY names is there.
bool WaylandSocketThere(const std::string& name) {
  std::string path = name;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + name;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool DisplayAvailable() {
  // A platform named outright is Qt's to open (offscreen needs no server at all).
  if (EnvironmentSet("QT_QPA_PLATFORM")) return true;
  if (EnvironmentSet("DISPLAY") && XServerAnswers(std::getenv("DISPLAY"))) return true;
  if (EnvironmentSet("WAYLAND_DISPLAY") && WaylandSocketThere(std::getenv("WAYLAND_DISPLAY"))) return true;
  if (EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY")) Trace("the display named does not answer");
  return false;
}

WindowLayer::WindowLayer(int& argc, char** argv) : parts_(new Parts) {
  if (QApplication::instance()) {
    parts_->started = qobject_cast<QApplication*>(QApplication::instance()) != nullptr;
  } else if (!DisplayAvailable()) {
    Trace("no display: the program runs without windows");
  } else {
    parts_->application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName("Printer Settings");
    InstallQtPlatform();
    parts_->started = true;
  }
  if (parts_->started) parts_->aboutBox = std::make_unique<TAboutBox>();
}

WindowLayer::~WindowLayer() {
  parts_->aboutBox.reset();
  if (parts_->application) {
    UninstallQtPlatform();
    parts_->application.reset();
  }
  delete parts_;
}

bool WindowLayer::Started() const { return parts_->started; }

bool WindowLayerStarted() { return qobject_cast<QApplication*>(QApplication::instance()) != nullptr; }

int RunWindowedMode() {
  if (!WindowLayerStarted()) return kExitNoWindows;
  CloseOnSignal closeOnSignal;
  if (RunMode == kRunModeItemDialog) {
    ItemDialogModeRunner runner = CurrentItemDialogModeRunner();
    if (!runner) {
      ShowFunctionNotAvailable(nullptr);
      return kExitNoWindows;
    }
    Trace("window layer: the windows of run mode %d are open", int(RunMode));
    return runner();
  }

  std::unique_ptr<MainWindowPresence> presence = MainWindowPresence::TryClaim();
  if (!presence && IsMainWindowOpen()) {
    Trace("（%d）程序已運行，byby！", static_cast<int>(QApplication::arguments().size() - 1));
    return kExitMainWindowOpen;
  }

  TfrmMainView2 main;
  if (main.TerminateRequested()) return main.ExitCode();
  TfrmWarning warning(&main);
  main.SetWarningDialog(&warning);

  // The item dialogs hide the main window while they are open; the program ends only when the
  // main window itself closes.
  const bool quitOnLast = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&main, &TfrmMainView2::closed, QApplication::instance(), &QCoreApplication::quit,
                   Qt::QueuedConnection);
  main.show();
  main.raise();
  main.activateWindow();
  Trace("window layer: the windows of run mode %d are open", int(RunMode));
  // A signal that came while the window was being made closes it now, as the user would.
  if (CloseOnSignal::Requested()) {
    Trace("window layer: a signal came before the windows were open; they close");
    main.close();
  }
  const int code = ExecUntilMainFormCloses();
  QApplication::setQuitOnLastWindowClosed(quitOnLast);
  return code;
}

}  // namespace talvoris
