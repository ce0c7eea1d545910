#include "app/startup.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "process/command_line.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/program_texts.h"
#include "process/single_instance.h"
#include "process/work_folder.h"
#include "comm/printer_access.h"
#include "comm/printer_info.h"
#include "menu/menu_load_error.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/last_error.h"
#include "platform/spooler.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"
#include "platform/trace.h"
#include "portlib/usb_access.h"

namespace talvoris {
namespace {

// The spooler is asked for at most this many jobs of the printer.
constexpr int kMaxQueuedJobsAsked = 10;

StartupOutcome Exit(int code) { return StartupOutcome{false, code}; }

// Refusals of the port library before this start-up's own.
uint64_t g_refusalsBefore = 0;

void ShowError(const std::string& text, const std::string& caption) {
  ShowMessageBox(text, caption, MsgIcon::Error);
}

bool WindowlessRunMode() { return RunMode == kRunModeExport || RunMode == kRunModeMenuRefresh; }

// A message for the person who started the program: on stderr in the windowless run modes
// (nobody may be there to answer a box), an error box otherwise.
void TellUser(const std::string& text) {
  if (WindowlessRunMode()) {
    std::fprintf(stderr, "talvoris-settings: %s\n", ReplaceAll(text, "\r\n", "\n").c_str());
    std::fflush(stderr);
  } else {
    ShowError(text, GlobalStrings.ErrorTitle);
  }
}

// A printer this user may not open is no printer that did not answer: when the start-up's
// exchanges met a refused device, the user is told why and how to fix it, and true is returned.
bool TellNoAccess() {
  const std::string text = NoPrinterAccessTextSince(g_refusalsBefore);
  if (text.empty()) return false;
  TellUser(text);
  return true;
}

// The menu file is missing after the download attempt.
StartupOutcome MenuMissing() {
  if (!TellNoAccess()) ShowError(GlobalStrings.ReadPrinterFailRetry, GlobalStrings.ErrorTitle);
  return Exit(kExitMenuMissing);
}

// A printer name that names no queue of the spooler ends the start with a message naming the
// queues there are, before the menu download tries a printer that is not there. A spooler that
// cannot be asked is left to the checks that follow.
std::optional<StartupOutcome> CheckQueueKnown() {
  if (SpoolerQueueExists(PrinterName) || GetLastError() != kErrorInvalidPrinterName) return std::nullopt;
  Trace("打开打印机失败 %s", PrinterName.c_str());
  std::vector<std::string> queues;
  std::string list;
  if (SpoolerListQueues(queues)) {
    for (const std::string& q : queues) list += (list.empty() ? "" : ", ") + q;
  }
  if (list.empty()) list = ProgramText("NoPrintQueueNone", "none");
  TellUser(FillText(ProgramText("NoPrintQueue", "No print queue named \"%1\" exists.\\r\\nThe print queues there are: %2"),
                    {PrinterName, list}));
  return Exit(kExitPrinterNotFound);
}

// Reads the [ReadPrinter] mirrors; a bookkeeping file that cannot be read leaves the defaults.
void ReadBookkeeping() {
  ReadPrinterCount = 0;
  ReadPrinterLast = false;
  try {
    IniFile ini = IniFile::Load(PrinterIniFile);
    ReadPrinterCount = ini.ReadInteger("ReadPrinter", "Count", 0);
    ReadPrinterLast = ini.ReadInteger("ReadPrinter", "Last", 0) != 0;
  } catch (const IniFileError& e) {
    Trace("start-up: %s", e.what());
  }
}

// Steps with a printer name: work files, menu choice, download, loading. Empty when the
// start-up goes on.
std::optional<StartupOutcome> PrepareMenu() {
  std::string error;
  switch (PrepareWorkFiles(error)) {
    case WorkFilesResult::kReady: break;
    case WorkFilesResult::kBadPrinterName:
      ShowError(error, GlobalStrings.ErrorTitle);
      return Exit(kExitBadPrinterName);
    case WorkFilesResult::kBadFolder:
      ShowError(error, GlobalStrings.ErrorTitle);
      return Exit(kExitWorkFolder);
  }
  if (std::optional<StartupOutcome> end = CheckQueueKnown()) return end;

  SchemeOptions = std::make_unique<TSchemeOptions2>();
  // No driver menu leaves the global settings at zero: version 0 with an empty path, and the
  // missing file is reported after the download attempt below.
  if (!GetDriverMenuFileName(PrinterName, InstalledMenuFile)) {
    Trace("start-up: no driver menu for printer %s", PrinterName.c_str());
    // A spooler that does not answer is no missing menu: say so, the user can act on it.
    if (GetLastError() == kErrorServerUnavailable) {
      ShowError(GlobalStrings.SpoolerNotAnswering, GlobalStrings.ErrorTitle);
      return Exit(kExitPrinterNotFound);
    }
  }
  try {
    SchemeOptions->LoadFromFile(InstalledMenuFile);
  } catch (const MenuLoadError& e) {
    ShowError(e.what(), GlobalStrings.ErrorTitle);
    return Exit(kExitMenuLoadError);
  }

  const int32_t version = SchemeOptions->GlobalInfos().MenuVersion;
  switch (version) {
    case 0: MenuFilePath = InstalledMenuFile; break;
    case 1: MenuFilePath = WorkBase + ".DAT"; break;
    default:
      ShowError(UnsupportedMenuVersionText(version), GlobalStrings.ErrorTitle);
      return Exit(kExitMenuVersion);
  }

  if (!FileExists(MenuFilePath)) {
    SchemeOptions->GetPrinterMenuResources();
    MenuDownloaded = true;
    if (!FileExists(MenuFilePath)) return MenuMissing();
  }

  try {
    SchemeOptions->LoadPrinterMenu(MenuFilePath);
  } catch (const MenuLoadError& e) {
    // A damaged cached menu is what a refresh is for: run mode 102 goes on and replaces it.
    if (!(version == 1 && RunMode == kRunModeMenuRefresh && !MenuDownloaded)) {
      ShowError(e.what(), GlobalStrings.ErrorTitle);
      return Exit(kExitMenuLoadError);
    }
    Trace("start-up: the cached menu does not load (%s); the refresh replaces it", e.what());
  }
  ReadBookkeeping();
  return std::nullopt;
}

// Refuses to go on while the printer's queue cannot be opened or holds jobs. The spooler
// refuses an empty name, so the stand-alone start goes on without the check.
std::optional<StartupOutcome> CheckPrinterQueue() {
  if (PrinterName.empty()) {
    Trace("start-up: no printer name, no queue check");
    return std::nullopt;
  }
  if (!SpoolerQueueExists(PrinterName)) {
    Trace("打开打印机失败 %s", PrinterName.c_str());
    // A spooler that does not answer is no missing printer: say so, the user can act on it.
    if (GetLastError() == kErrorServerUnavailable) {
      ShowError(GlobalStrings.SpoolerNotAnswering, GlobalStrings.ErrorTitle);
    }
    return Exit(kExitPrinterNotFound);
  }
  // A failed job query counts as an empty queue.
  if (SpoolerCountActiveJobs(PrinterName, kMaxQueuedJobsAsked) > 0) {
    ShowMessageBox(GlobalStrings.mPrintQueue, GlobalStrings.HintTitle, MsgIcon::Error);
    return Exit(kExitJobsQueued);
  }
  return std::nullopt;
}

StartupOutcome ExportValues() {
  // What this run wrote counts, not whether a file is there: another run may have written one.
  if (SchemeOptions->CreatePrinterValuesIni_ForPage(kRunModeExport)) return Exit(kExitDone);
  TellNoAccess();
  return Exit(kExitExportNotWritten);
}

StartupOutcome RefreshMenu() {
  const int32_t version = SchemeOptions->GlobalInfos().MenuVersion;
  if (version == 0) Trace("出現嚴重錯誤，2版菜單不需要從打印機讀取！");
  // A menu downloaded a moment ago during this start-up is not fetched twice.
  if (version == 1 && !MenuDownloaded && !SchemeOptions->GetPrinterMenuResources()) {
    // The working menu is kept; the caller still learns that the refresh failed.
    if (!TellNoAccess()) ShowError(GlobalStrings.ReadPrinterFailRetry, GlobalStrings.ErrorTitle);
    return Exit(kExitMenuRefreshFailed);
  }
  if (!FileExists(MenuFilePath)) return MenuMissing();
  return Exit(kExitDone);
}

}  // namespace

std::string UnsupportedMenuVersionText(int version) {
  return "当前版本【" + std::to_string(version) + "】的菜单没有实现！";
}

StartupOutcome RunStartup(const std::vector<std::string>& argv) {
  const int parameters = argv.empty() ? 0 : static_cast<int>(argv.size()) - 1;
  if (IsMainWindowOpen()) {
    Trace("（%d）程序已运行，byby！", parameters);
    return Exit(kExitMainWindowOpen);
  }
  std::string commandLine;
  for (const std::string& a : argv) commandLine += (commandLine.empty() ? "" : " ") + a;
  Trace("程序啓動，命令行：%s", commandLine.c_str());

  MenuDownloaded = false;
  g_refusalsBefore = NoPrinterAccessCount();
  PrinterName.clear();
  CurrentPage = RunMode = kRunModeStandAlone;
  ReadPrinterCount = 0;

  const CommandLine cl =
      ParseCommandLine(argv.empty() ? std::vector<std::string>{} : std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (!cl.hasParameters) {
    Trace("以無參數的方式運行程序。");
  } else {
    if (parameters > 4) Trace("start-up: parameters after the fourth are ignored");
    CurrentPage = cl.runMode;
    CurrentItem = cl.item;
    RunMode = CurrentPage;
    PrinterName = cl.printerName;
    // Without windows the user's own-language explanation goes to stderr; the port library's
    // English one would only repeat it.
    if (WindowlessRunMode()) SetNoAccessOnStderr(false);
    if (std::optional<StartupOutcome> end = PrepareMenu()) return *end;
  }

  if (std::optional<StartupOutcome> end = CheckPrinterQueue()) return *end;

  switch (CurrentPage) {
    case kRunModeExport: return ExportValues();
    case kRunModeMenuRefresh: return RefreshMenu();
    default: return StartupOutcome{true, kExitDone};
  }
}

int ReportNoDisplay() {
  const std::string text =
      FillText(ProgramText("NoDisplay", "No display was found, so the window of run mode %1 cannot be shown."),
               {std::to_string(RunMode)});
  ShowMessageBox(text, GlobalStrings.HintTitle, MsgIcon::Warning);
  return kExitNoWindows;
}

}  // namespace talvoris
