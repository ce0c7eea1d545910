// talvoris-settings: started by the printer driver as
//   talvoris-settings [PRINTER [RUNMODE [ITEM [NUMBER]]]]
// or by hand without parameters. Exit codes: app/startup.h.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "process/global_strings.h"
#include "process/message_box_env.h"
#include "app/startup.h"
#include "platform/message_box.h"
#include "ui/ink_set_dialog.h"
#include "ui/set_item_dialog.h"
#include "ui/single_dialog_registration.h"
#include "ui/windows.h"

int main(int argc, char** argv) {
  using namespace talvoris;
  try {
    LoadGlobalStrings("RESSTRING");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvoris-settings: %s\n", e.what());
    return kExitUnexpectedError;
  }
  // With a display the start-up's boxes and waiting dialog are real windows; without one the
  // windowless modes still run.
  const bool windows = StartWindowLayer(argc, argv);
  if (windows) {
    RegisterSetItemDialog();
    RegisterInkSetDialog();
    RegisterSingleDialogs();
  }
  InstallMessageBoxHandlerFromEnvironment();
  try {
    const StartupOutcome outcome = RunStartup(std::vector<std::string>(argv, argv + argc));
    if (outcome.openWindows) return windows ? RunWindowedMode() : ReportWindowsUnavailable();
    return outcome.exitCode;
  } catch (const std::exception& e) {
    ShowMessageBox(e.what(), GlobalStrings.ErrorTitle, MsgIcon::Error);
    return kExitUnexpectedError;
  }
}
