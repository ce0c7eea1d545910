#pragma once
// What every program of the package answers before it does anything else:
//   PROGRAM --help (or -h)   its usage on stdout, exit 0
//   PROGRAM --version        "PROGRAM VERSION" on stdout, exit 0
#include <optional>
#include <string_view>

namespace talvoris {

// The package's version, e.g. "0.1.0".
std::string_view ProgramVersion();

// Answers --help, -h or --version given as the first argument and returns the exit code (0);
// nullopt when the first argument is neither and the program goes on.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view program, std::string_view usage);

}  // namespace talvoris
