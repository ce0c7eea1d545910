#pragma once
// Exit codes of talvoris-settings; every box named here goes through ShowMessageBox.
//   0  the run completed: export written, menu refreshed (or nothing to refresh, menu version 0)
//   1  an unexpected error (box with its text, caption ErrorTitle)
//   2  a main tile window of this user is open: ended at once, silently
//   3  the printer name cannot name the work files ("/", ".", "..", empty, too long): error box
//   4  the work folder cannot be used (a symbolic link, another user's, not creatable, a planted
//      file of this printer that cannot be removed): error box
//   5  the menu's MenuVersion is neither 0 nor 1: box "当前版本【%d】的菜单没有实现！"
//   6  no menu file after the download attempt: box ReadPrinterFailRetry / ErrorTitle (when the
//      printer is attached but the user may not open it: why and how to fix it instead)
//   7  the menu file cannot be loaded (MenuLoadError): box with the error; in run mode 102 a
//      downloaded menu (MenuVersion 1) that does not load is replaced by the refresh instead
//   8  no print queue of that name: the message names the queues there are (on stderr in the
//      windowless run modes 101 and 102, an error box otherwise); a queue the main window
//      cannot open when it is created: trace only; when the spooler does not answer, box
//      SpoolerNotAnswering / ErrorTitle
//   9  jobs wait in the printer's queue: box mPrintQueue / HintTitle, error icon
//  10  run mode 101: the export file was not written (printer not an online USB printer, or
//      the read failed); no box, as the driver learns it from the missing file; a printer the
//      user may not open is explained on stderr
//  11  a windowed run mode where no display was found: box saying so and how to run windowless
//  12  run mode 102: the menu refresh failed (the printer did not answer, or what it sent is
//      not a menu); the working menu is kept. Box ReadPrinterFailRetry / ErrorTitle, or (on
//      stderr) why a printer the user may not open is closed to them
// A windowed run ended by SIGTERM, SIGINT or SIGHUP closes its windows and ends with 0.

namespace talvoris {

enum ExitCode : int {
  kExitDone = 0,
  kExitUnexpectedError = 1,
  kExitMainWindowOpen = 2,
  kExitBadPrinterName = 3,
  kExitWorkFolder = 4,
  kExitMenuVersion = 5,
  kExitMenuMissing = 6,
  kExitMenuLoadError = 7,
  kExitPrinterNotFound = 8,
  kExitJobsQueued = 9,
  kExitExportNotWritten = 10,
  kExitNoWindows = 11,
  kExitMenuRefreshFailed = 12,
};

}  // namespace talvoris
