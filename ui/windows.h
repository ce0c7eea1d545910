#pragma once
// The entry points of the window layer for the program's start-up (app/startup.h):
//
//   int main(int argc, char** argv) {
//     LoadGlobalStrings("RESSTRING");
//     const bool windows = StartWindowLayer(argc, argv);  // boxes of the start-up are windows
//     StartupOutcome outcome = RunStartup(...);
//     if (outcome.openWindows) return windows ? RunWindowedMode() : ReportWindowsUnavailable();
//     return outcome.exitCode;
//   }
//
// Everything here runs on the main thread.

namespace talvoris {

// True when a display can be reached: QT_QPA_PLATFORM names a platform, or DISPLAY or
// WAYLAND_DISPLAY is set.
bool DisplayAvailable();

// Creates the application object and installs the Qt side of the platform hooks (message
// boxes, message pump, traces, waiting dialog; ui/qt_platform.h), then creates the about box
// (never shown by itself). False, with nothing created, when no display is available: the
// program then keeps its windowless handlers. A second call does nothing and returns the first
// call's result. GlobalStrings must be loaded first.
bool StartWindowLayer(int& argc, char** argv);

// Whether StartWindowLayer succeeded.
bool WindowLayerStarted();

// Opens the windows of RunMode and runs the message loop until the main form closes; returns
// the program's exit code (process/exit_codes.h).
//  - Run mode 1: the item dialog as the main form, through the runner registered with
//    SetItemDialogModeRunner (ui/item_dialogs.h); without one, a box says the dialog is not
//    part of the build and kExitNoWindows is returned.
//  - Any other: claims the main-window lock (another main window: kExitMainWindowOpen,
//    silently), creates TfrmMainView2 and then TfrmWarning; when the main window's creation
//    found the printer missing or jobs queued it ends with kExitPrinterNotFound or
//    kExitJobsQueued; otherwise shows the window and runs until it closes (kExitDone).
// Needs StartWindowLayer first (kExitNoWindows otherwise).
int RunWindowedMode();

// Removes the hooks and frees the application object (tests; the program just ends).
void StopWindowLayer();

}  // namespace talvoris
