#include "ui/windows.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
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

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// While the windows are open, a termination signal closes them as the user would, so the
// program still ends through its own code (run mode 99 exports, the lock is let go, the exit
// code is the documented one). The handler only writes a byte; the event loop does the rest.
int g_signalPipe[2] = {-1, -1};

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
      QApplication::closeAllWindows();
      QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
    installed_ = true;
  }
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

bool DisplayAvailable() {
  return EnvironmentSet("QT_QPA_PLATFORM") || EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY");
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
  const int code = ExecUntilMainFormCloses();
  QApplication::setQuitOnLastWindowClosed(quitOnLast);
  return code;
}

}  // namespace talvoris
