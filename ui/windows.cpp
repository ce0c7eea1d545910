#include "ui/windows.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/single_instance.h"
#include "process/exit_codes.h"
#include "platform/message_box.h"
#include "platform/trace.h"
#include "ui/about_box.h"
#include "ui/item_dialogs.h"
#include "ui/main_view.h"
#include "ui/qt_platform.h"
#include "ui/warning_dialog.h"

namespace talvoris {
namespace {

struct WindowLayer {
  std::unique_ptr<QApplication> application;
  std::unique_ptr<TAboutBox> aboutBox;
};

WindowLayer& Layer() {
  static WindowLayer layer;
  return layer;
}

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

bool DisplayAvailable() {
  return EnvironmentSet("QT_QPA_PLATFORM") || EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY");
}

bool StartWindowLayer(int& argc, char** argv) {
  WindowLayer& layer = Layer();
  if (layer.application || QApplication::instance()) {
    return static_cast<bool>(qobject_cast<QApplication*>(QApplication::instance()));
  }
  if (!DisplayAvailable()) {
    Trace("no display: the program runs without windows");
    return false;
  }
  layer.application = std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName("Printer Settings");
  InstallQtPlatform();
  layer.aboutBox = std::make_unique<TAboutBox>();
  return true;
}

bool WindowLayerStarted() { return qobject_cast<QApplication*>(QApplication::instance()) != nullptr; }

int RunWindowedMode() {
  if (!WindowLayerStarted()) return kExitNoWindows;
  if (RunMode == 1) {
    if (ItemDialogModeRunner runner = CurrentItemDialogModeRunner()) return runner();
    ShowMessageBox("The item dialog (run mode 1) is not part of this build of the program yet.",
                   GlobalStrings.HintTitle, MsgIcon::Information);
    return kExitNoWindows;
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
  if (!Layer().aboutBox) Layer().aboutBox = std::make_unique<TAboutBox>();

  // The item dialogs hide the main window while they are open; the program ends only when the
  // main window itself closes.
  const bool quitOnLast = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&main, &TfrmMainView2::closed, QApplication::instance(), &QCoreApplication::quit,
                   Qt::QueuedConnection);
  main.show();
  main.raise();
  main.activateWindow();
  const int result = QApplication::exec();
  QApplication::setQuitOnLastWindowClosed(quitOnLast);
  return result == 0 ? kExitDone : kExitUnexpectedError;
}

void StopWindowLayer() {
  WindowLayer& layer = Layer();
  layer.aboutBox.reset();
  if (layer.application) {
    UninstallQtPlatform();
    layer.application.reset();
  }
}

}  // namespace talvoris
