#pragma once
// talvoris-settings --help and --version.
#include <optional>
#include <string>

namespace talvoris {

// The usage text: command line, run modes, where this user's work files and the export land,
// exit codes.
std::string SettingsUsage();

// Answers --help, -h or --version as the first argument (exit code 0); nullopt otherwise.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv);

}  // namespace talvoris
