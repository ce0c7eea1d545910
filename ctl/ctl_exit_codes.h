#pragma once
// Exit codes of talvoris-ctl; scripts rely on them, so they never change meaning.

namespace talvoris::ctl {

enum CtlExit : int {
  kCtlDone = 0,          // success, whether anything changed or not
  kCtlFailed = 1,        // an unexpected error
  kCtlUsage = 2,         // a bad command line
  kCtlNotFound = 3,      // no such printer (or no such item)
  kCtlNoAnswer = 4,      // the printer (or the spooler) does not answer, or does not take the value
  kCtlRefusedValue = 5,  // a value not in the item's rule or too wide for its bytes: nothing sent
  kCtlBadMenu = 6,       // the printer's menu cannot be found or loaded
  kCtlBadProfile = 6,    // a profile that cannot be read or used, or is of another model: nothing sent
  kCtlSomeFailed = 7,    // a run over several printers in which some printers failed
  kCtlNoAccess = 8,      // the printer is attached but this user may not open its device
  kCtlOutputFailed = 9,  // the output could not be written: an -o file (a link, a folder, a full
                         // disk, ...) or standard output (a full disk, a closed file)
  kCtlInterrupted = 130,  // stopped by Ctrl-C (or SIGTERM) while the printer was busy

  kCtlPrinterBusy = 10,  // another run held the printer for all of the lock wait: nothing sent
};

}  // namespace talvoris::ctl
