/*
 * Prints the usage or version text when the first argument asks for it and gives the caller an
 * exit code; later arguments are not looked at.
 */
#include "platform/program_info.h"

#include <cstdio>
#include <string>

#include "platform/version.h"

namespace talvoris {

std::string_view ProgramVersion() { return TALVORIS_VERSION; }

std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view program, std::string_view usage) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    if (!usage.empty() && usage.back() != '\n') std::fputc('\n', stdout);
  } else if (first == "--version") {
    std::printf("%.*s %.*s\n", static_cast<int>(program.size()), program.data(),
                static_cast<int>(ProgramVersion().size()), ProgramVersion().data());
  } else {
    return std::nullopt;
  }
  // Output is buffered, so a failed write may only show up at this flush; the exit code is then 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace talvoris
