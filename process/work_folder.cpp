#include "process/work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "process/process_state.h"
#include "platform/temp_dir.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::string WorkFolderPath() { return UserTempDir() + "/" + kWorkFolderName; }

std::string PrinterNameProblem(std::string_view name) {
  if (name.empty()) return "the printer name is empty";
  if (name == "." || name == "..") return "the printer name " + Quoted(name) + " names a folder";
  if (name.find('/') != std::string_view::npos) return "the printer name " + Quoted(name) + " contains \"/\"";
  if (name.size() > kMaxPrinterNameBytes)
    return "the printer name is longer than " + std::to_string(kMaxPrinterNameBytes) + " bytes";
  return {};
}

WorkFilesResult PrepareWorkFiles(std::string& error) {
  if (std::string problem = PrinterNameProblem(PrinterName); !problem.empty()) {
    error = "The printer's work files cannot be made: " + problem + ".";
    return WorkFilesResult::kBadPrinterName;
  }
  const std::string folder = WorkFolderPath();
  std::string why;
  if (!EnsurePrivateFolder(folder, why)) {
    error = "The work folder cannot be used: " + why;
    return WorkFilesResult::kBadFolder;
  }
  WorkBase = folder + "/" + PrinterName;
  PrinterIniFile = WorkBase + ".ini";
  return WorkFilesResult::kReady;
}

}  // namespace talvoris
