#pragma once
// The entry points of the window layer for the program's start-up (app/startup.h):
//
//   int main(int argc, char** argv) {
//     LoadGlobalStrings("RESSTRING");
//     WindowLayer windows(argc, argv);  // with a display, the start-up's boxes are windows
//     StartupOutcome outcome = RunStartup(...);
//     if (outcome.openWindows) return windows.Started() ? RunWindowedMode() : ReportNoDisplay();
//     return outcome.exitCode;
//   }                                   // the windows end here, before Qt's own globals do
//
// Everything here runs on the main thread.

namespace talvoris {

// True when a display can be reached: QT_QPA_PLATFORM names a platform, or the X server that
// DISPLAY names accepts a connection, or the Wayland socket WAYLAND_DISPLAY names is there. A
// display variable naming nothing that answers counts as no display (Qt would end the program).
bool DisplayAvailable();

// The application object and everything that lives with it. Constructed in main() and ended
// when main() returns, so the windows end while Qt itself still stands.
class WindowLayer {
 public:
  // Creates the application object when a display is available and installs the Qt side of
  // the platform hooks (message boxes, message pump, traces, waiting dialog; ui/qt_platform.h)
  // and the about box (never shown by itself). Without a display nothing is created and the
  // program keeps its windowless handlers. An application object made elsewhere (the form
  // tests) is used as it is and left alone. GlobalStrings must be loaded first.
  WindowLayer(int& argc, char** argv);
  // Removes the hooks, then frees the about box and the application object.
  ~WindowLayer();
  WindowLayer(const WindowLayer&) = delete;
  WindowLayer& operator=(const WindowLayer&) = delete;

  bool Started() const;

 private:
  struct Parts;
  Parts* parts_;
};

// QApplication::exec, unless a termination signal came while the windows were being made (a
// first page read pumps messages before the loop runs, and an exit asked for then would be
// lost): then the windows close and the result is 0 at once.
int ExecUnlessStopped();

// Whether an application object with windows exists.
bool WindowLayerStarted();

// Opens the windows of RunMode and runs the message loop until the main form closes; returns
// the program's exit code (process/exit_codes.h).
//  - Run mode 1: the item dialog as the main form, through the runner registered with
//    SetItemDialogModeRunner (ui/item_dialogs.h); without one, the box of a function that is
//    not available and kExitNoWindows.
//  - Any other: claims the main-window lock (another main window: kExitMainWindowOpen,
//    silently), creates TfrmMainView2 and then TfrmWarning; when the main window's creation
//    found the printer missing or jobs queued it ends with kExitPrinterNotFound or
//    kExitJobsQueued; otherwise shows the window and runs until it closes (kExitDone).
// While the windows are open, SIGTERM, SIGINT and SIGHUP close them as the user would (run
// mode 99 still exports), and the run ends with kExitDone. Needs a WindowLayer with a display
// (kExitNoWindows otherwise).
int RunWindowedMode();

}  // namespace talvoris
