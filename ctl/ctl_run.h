#pragma once
// talvoris-ctl run PRINTER ACTION [ARGS]: the maintenance actions of the printer's maintenance
// page (cleanings, nozzle check, head and ink box changes, alignment, vertical adjustment, drying
// time, clock, page and ink inquiry), through the same sequences as the windows (maint/).
#include <string>

#include "ctl/ctl_command_line.h"

namespace talvoris::ctl {

// Runs the command; its exit code (ctl/ctl_exit_codes.h).
int RunMaintenance(const Options& o);

// The usage lines of the command, for --help.
std::string RunUsage();

}  // namespace talvoris::ctl
