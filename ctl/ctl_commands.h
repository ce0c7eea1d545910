#pragma once
// The subcommands of talvoris-ctl and their command line. Exit codes: ctl/ctl_exit_codes.h.
#include <string>
#include <vector>

namespace talvoris::ctl {

// The usage text --help prints.
std::string CtlUsage();

// Runs one command line (without the program name) and returns the exit code. Expects
// GlobalStrings loaded; --lang loads them again in the language chosen.
int RunCtl(const std::vector<std::string>& args);

// A whole run of the program: RunCtl, then standard output flushed, closed and checked (a
// failure makes it kCtlOutputFailed). What main and each forked child of a fleet run end with.
int CtlMain(const std::vector<std::string>& args);

}  // namespace talvoris::ctl
