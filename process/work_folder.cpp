/*
 * Prepares the folder that holds a printer's work files and publishes the paths built from it.
 * PrepareWorkFiles runs the steps in a fixed order: check the printer name, get the user's folder,
 * make the work folder beneath it, clear out foreign entries, then set the shared WorkBase and
 * PrinterIniFile. The first step that fails ends the run with a message in `error`, and both
 * globals keep their earlier values.
 */
#include "process/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "process/process_state.h"
#include "process/program_texts.h"
#include "process/user_folder.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The message for a folder on the way that is there but not ours; empty when it is not that.
std::string OtherOwnerMessage(const std::string& folder) {
  struct stat st {};
  // lstat examines the name itself, so a symbolic link is judged by the link's owner. An empty
  // result makes EnsureFolder fall back to the general reason.
  if (::lstat(folder.c_str(), &st) != 0 || st.st_uid == ::getuid()) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return FillText(ProgramText("WorkFolderOtherOwner",
                              "The work folder \"%1\" belongs to another user (owner %2, mode %3), so this program "
                              "cannot use it.\\r\\nAsk that user or the administrator to remove it, or set TMPDIR "
                              "to a folder of your own, and start again."),
                  {folder, FolderOwnerText(st.st_uid), mode});
}

bool EnsureFolder(const std::string& folder, std::string& error) {
  std::string why;
  if (EnsurePrivateFolder(folder, why)) return true;
  error = OtherOwnerMessage(folder);
  if (error.empty()) error = "The work folder cannot be used: " + why;
  return false;
}

// Removes from the folder every name another user may have planted while it was open to
// others: links, entries of other owners, anything but a plain file, and plain files with a
// second name elsewhere. False (with `error`) when one of `ours` (this printer's files) stays.
bool RemovePlantedEntries(const std::string& folder, const std::vector<std::string>& ours, std::string& error) {
  // The checks and removals below go through this descriptor, so they stay in the directory opened
  // here even if the path is later renamed or replaced.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    error = "The work folder cannot be used: " + Quoted(folder) + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  // On success the stream owns dirFd, and closedir at the end closes both.
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    error = "The work folder cannot be used: " + Quoted(folder) + " cannot be read: " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  const uid_t me = ::getuid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Links are not followed, so a symbolic link fails S_ISREG. Our own file with a link count of
    // 2 also goes, but only this name is removed; the data lives on under the other one.
    const bool planted = st.st_uid != me || !S_ISREG(st.st_mode) || st.st_nlink > 1;
    if (!planted) continue;
    Trace("work folder: removing %s (owner %u, mode %o, links %u): not a plain file of ours", name.c_str(),
          static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_nlink));
    // AT_REMOVEDIR removes only an empty directory; one with contents fails and reaches the check
    // below.
    if (::unlinkat(dirFd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0) continue;
    // Saved at once, because building the message may change errno.
    const int err = errno;
    // A leftover under any other name is tolerated. The scan goes on after a failure, so later
    // entries are still cleared.
    for (const std::string& own : ours) {
      if (own != name) continue;
      error = "The work folder cannot be used: " + Quoted(folder + "/" + name) +
              " was not made by this program and cannot be removed (" + std::strerror(err) +
              "). Remove it and start again.";
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

std::string WorkFolderPath() { return UserFolderPath() + "/" + kWorkFolderName; }

std::string PrinterNameProblem(std::string_view name) {
  if (name.empty()) return "the printer name is empty";
  if (name == "." || name == "..") return "the printer name " + Quoted(name) + " names a folder";
  if (name.find('/') != std::string_view::npos) return "the printer name " + Quoted(name) + " contains \"/\"";
  // At the limit, 244 bytes plus ".DAT" (4) plus ".XXXXXX" (7) makes exactly 255.
  if (name.size() > kMaxPrinterNameBytes)
    return "the printer name is longer than " + std::to_string(kMaxPrinterNameBytes) + " bytes";
  return {};
}

WorkFilesResult PrepareWorkFiles(std::string& error) {
  if (std::string problem = PrinterNameProblem(PrinterName); !problem.empty()) {
    error = "The printer's work files cannot be made: " + problem + ".";
    return WorkFilesResult::kBadPrinterName;
  }
  std::string parent;
  if (!PrepareUserFolder(parent, error)) return WorkFilesResult::kBadFolder;
  const std::string folder = parent + "/" + kWorkFolderName;
  if (!EnsureFolder(folder, error)) return WorkFilesResult::kBadFolder;
  // These names must match the files derived from WorkBase; a file missing from the list could
  // stay planted without stopping the start.
  if (!RemovePlantedEntries(folder, {PrinterName, PrinterName + ".ini", PrinterName + ".DAT"}, error))
    return WorkFilesResult::kBadFolder;
  WorkBase = folder + "/" + PrinterName;
  PrinterIniFile = WorkBase + ".ini";
  return WorkFilesResult::kReady;
}

}  // namespace talvoris
