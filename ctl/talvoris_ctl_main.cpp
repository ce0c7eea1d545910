// talvoris-ctl: the printer settings from the command line. Exit codes: ctl/ctl_exit_codes.h.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "ctl/ctl_commands.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_write_sequence.h"
#include "platform/program_info.h"
#include "process/global_strings.h"

// Answers help or version before any setup; otherwise takes the parent's channel, loads the
// strings, runs the command, and only then acts on a stop signal held back meanwhile.
int main(int argc, char** argv) {
  using namespace talvoris;
  if (std::optional<int> answered = AnswerHelpOrVersion(argc, argv, "talvoris-ctl", ctl::CtlUsage())) return *answered;
  try {
    // Comes before the command runs, so a program the command starts inherits neither the variable
    // nor the descriptor.
    ctl::TakeParentReportChannel();
    LoadGlobalStrings("RESSTRING");
    const int code = ctl::CtlMain(std::vector<std::string>(argv + 1, argv + argc));
    // The command has printed its results by now; if a stop signal was kept, the process can end
    // by it here instead of returning code.
    ctl::EndByDeferredStopSignal();
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvoris-ctl: %s\n", e.what());
    return ctl::kCtlFailed;
  }
}
