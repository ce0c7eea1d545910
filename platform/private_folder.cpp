/*
 * Creates or checks a folder that has to belong to one given user, and explains a refusal as a
 * sentence in `error`. EnsurePrivateFolder first makes the folder by path if it is absent, then
 * opens it and judges owner and mode with fstat on that descriptor, so a swap of the path in
 * between cannot mislead the checks. CheckOwnFolder runs only the second half and has a looser
 * rule for the mode.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/trace.h"

namespace talvoris {
namespace {

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

bool EnsurePrivateFolder(const std::string& path, uid_t owner, std::string& error, bool refuse_open) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error = Quoted(path) + " cannot be examined: " + std::strerror(errno);
      return false;
    }
    // Parents get the ordinary mode; only the last folder holds our files.
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // EEXIST is let through because another process may create the folder between the lstat above
    // and this call; the checks below then judge it like one that was there before.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "the folder " + Quoted(path) + " cannot be created: " + std::strerror(errno);
      return false;
    }
  }
  // Look at the folder through a descriptor that cannot follow a link, so what is checked is
  // what gets changed.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Keep errno, since the lstat below may overwrite it. That lstat only picks the message, and
    // the link test comes first because opening a link with these flags can also fail with
    // ENOTDIR.
    const int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      error = Quoted(path) + " is a symbolic link; another user may have placed it there. Remove it and start again.";
    else if (err == ENOTDIR)
      error = Quoted(path) + " is not a folder. Remove it and start again.";
    else
      error = "the folder " + Quoted(path) + " cannot be opened: " + std::strerror(err);
    return false;
  }
  bool ok = true;
  if (::fstat(fd, &st) != 0) {
    error = "the folder " + Quoted(path) + " cannot be examined: " + std::strerror(errno);
    ok = false;
  } else if (st.st_uid != owner) {
    error = "the folder " + Quoted(path) + " belongs to another user (uid " + std::to_string(st.st_uid) +
            "). Remove it or set TMPDIR to a folder of your own, and start again.";
    ok = false;
  } else if ((st.st_mode & 077) != 0 && refuse_open) {
    // Any group or other bit counts as open: 0755 & 077 is 055, so such a folder is refused here
    // with "755" in the text, while 0700 gives 0 and passes.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
    error = "the folder " + Quoted(path) + " is open to other users (mode " + mode + "); refusing it";
    ok = false;
  } else if ((st.st_mode & 077) != 0) {
    Trace("work folder %s was open to others (mode %o): closed", path.c_str(), st.st_mode & 07777);
    // Reached only when the owner matched, and changed through the descriptor, so the folder that
    // was examined is the one that gets the new mode.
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

bool CheckOwnFolder(const std::string& path, uid_t owner, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      error = Quoted(path) + " is a symbolic link; a folder of your own is needed there";
    else
      error = "the folder " + Quoted(path) + " cannot be opened: " + std::strerror(err);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = "the folder " + Quoted(path) + " cannot be examined: " + std::strerror(errno);
  } else if (st.st_uid != owner) {
    error = "the folder " + Quoted(path) + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // Only the write bits matter here: 0755 & 022 is 0 and passes, 0775 & 022 is 020 and is
    // refused. Others may read or enter the folder.
    ok = false;
  } else if ((st.st_mode & 022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
    error = "the folder " + Quoted(path) + " can be written by other users (mode " + mode + ")";
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace talvoris
