/*
 * Turns the printer name into the paths of its work files, inside a folder that only the current
 * user can enter. PrepareWorkFiles runs the steps in order: it checks the name, makes or checks
 * the folder, then sets the process-wide paths that the rest of the start-up reads. Failures come
 * back as text for the user.
 */
#include "app/work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/process_state.h"
#include "platform/temp_dir.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::string WorkFolderPath() { return UserTempDir() + "/" + kWorkFolderName; }

// Gives a phrase without a full stop, which PrepareWorkFiles wraps into a sentence; empty means
// usable. The name becomes a file name, so a slash would point outside the work folder. The length
// limit counts bytes, not characters.
std::string PrinterNameProblem(std::string_view name) {
  if (name.empty()) return "the printer name is empty";
  if (name == "." || name == "..") return "the printer name " + Quoted(name) + " names a folder";
  if (name.find('/') != std::string_view::npos) return "the printer name " + Quoted(name) + " contains \"/\"";
  if (name.size() > kMaxPrinterNameBytes)
    return "the printer name is longer than " + std::to_string(kMaxPrinterNameBytes) + " bytes";
  return {};
}

bool EnsurePrivateFolder(const std::string& path, uid_t owner, std::string& error) {
  struct stat st {};
  // lstat sees a link itself, so even a dangling one counts as present and is refused at the open
  // below.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error = Quoted(path) + " cannot be examined: " + std::strerror(errno);
      return false;
    }
    // Parents get the ordinary mode; only the last folder holds our files.
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // EEXIST is no failure: another process may have made the folder since the lstat, and the
    // checks below judge it like any other.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "the folder " + Quoted(path) + " cannot be created: " + std::strerror(errno);
      return false;
    }
  }
  // Look at the folder through a descriptor that cannot follow a link, so what is checked is
  // what gets changed.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved because the lstat below can overwrite errno. The link test comes first, since opening
    // a link with these flags can also give ENOTDIR.
    const int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      error = Quoted(path) + " is a symbolic link; another user may have placed it there. Remove it and start again.";
    else if (err == ENOTDIR)
      error = Quoted(path) + " is not a folder. Remove it and start again.";
    else
      error = "the folder " + Quoted(path) + " cannot be opened: " + std::strerror(err);
    return false;
  }
  // Failures from here on set ok instead of returning, so the descriptor is always closed.
  bool ok = true;
  if (::fstat(fd, &st) != 0) {
    error = "the folder " + Quoted(path) + " cannot be examined: " + std::strerror(errno);
    ok = false;
  } else if (st.st_uid != owner) {
    error = "the folder " + Quoted(path) + " belongs to another user (uid " + std::to_string(st.st_uid) +
            "). Remove it or set TMPDIR to a folder of your own, and start again.";
    ok = false;
  } else if ((st.st_mode & 077) != 0) {
    Trace("work folder %s was open to others (mode %o): closed", path.c_str(), st.st_mode & 07777);
    // For example, mode 0750 leaves 050 under the mask and is cut to 0700.
    if (::fchmod(fd, 0700) != 0) {
      error = "the folder " + Quoted(path) + " cannot be closed to other users: " + std::strerror(errno);
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}

bool EnsurePrivateFolder(const std::string& path, std::string& error) {
  return EnsurePrivateFolder(path, ::getuid(), error);
}

// A bad name is refused before any folder is made, and both paths change only on success. Folder
// /tmp/W and printer Lab give /tmp/W/Lab and /tmp/W/Lab.ini.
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
