// talvoris-settings: started by the printer driver as
//   talvoris-settings [PRINTER [RUNMODE [ITEM [NUMBER]]]]
// or by hand without parameters. Exit codes: process/exit_codes.h.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/startup_help.h"
#include "app/startup.h"
#include "platform/message_box.h"
#include "process/global_strings.h"
#include "process/message_box_env.h"
#include "ui/set_item_dialog.h"
#include "ui/single_dialog_registration.h"
#include "ui/windows.h"

namespace {

int Run(int argc, char** argv) {
  using namespace talvoris;
  // With a display the start-up's boxes and waiting dialog are real windows; without one the
  // windowless modes still run. The layer ends when this function returns, while Qt's own
  // globals still stand.
  WindowLayer windows(argc, argv);
  if (windows.Started()) {
    RegisterSetItemDialog();
    RegisterSingleDialogs();
  }
  InstallMessageBoxHandlerFromEnvironment();
  try {
    const StartupOutcome outcome = RunStartup(std::vector<std::string>(argv, argv + argc));
    if (outcome.openWindows) return windows.Started() ? RunWindowedMode() : ReportNoDisplay();
    return outcome.exitCode;
  } catch (const std::exception& e) {
    ShowMessageBox(e.what(), GlobalStrings.ErrorTitle, MsgIcon::Error);
    return kExitUnexpectedError;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvoris;
  try {
    LoadGlobalStrings("RESSTRING");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvoris-settings: %s\n", e.what());
    return kExitUnexpectedError;
  }
  if (std::optional<int> answered = AnswerHelpOrVersion(argc, argv)) return *answered;
  return Run(argc, argv);
}
