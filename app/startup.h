#pragma once
// The program's start-up: the single-instance rule, the command line, the per-printer work
// files, the choice, download and loading of the menu, the printer queue check, and the
// windowless run modes 101 (export the current values) and 102 (refresh the downloaded menu).
// The windowed run modes are handed back to the caller, which opens the windows (or, without a
// display, says so). A printer name that names no print queue ends the start with a message that
// lists the queues (on stderr in the windowless run modes, a box otherwise).
//
// Exit codes: process/exit_codes.h.
#include <string>
#include <vector>

#include "process/exit_codes.h"

namespace talvoris {

struct StartupOutcome {
  // A windowed run mode passed every check: the window layer opens the windows for RunMode
  // (item dialog for 1, the main tile window on CurrentPage otherwise).
  bool openWindows = false;
  // The exit code when no window is to be opened.
  int exitCode = kExitDone;
};

// Runs the start-up sequence for the command line `argv` (argv[0] is the program). Expects
// GlobalStrings to be loaded. Sets the process-wide state and SchemeOptions. Runs the windowless
// run modes to their end. Errors that nobody expects propagate as exceptions.
StartupOutcome RunStartup(const std::vector<std::string>& argv);

// The box for a windowed run mode started where no display was found (it says how to run
// windowless); returns kExitNoWindows.
int ReportNoDisplay();

// "当前版本【<version>】的菜单没有实现！"
std::string UnsupportedMenuVersionText(int version);

}  // namespace talvoris
