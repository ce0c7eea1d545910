#include "process/user_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/private_folder.h"
#include "process/program_texts.h"

namespace talvoris {
namespace {

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// $XDG_RUNTIME_DIR when it is an absolute path to a real folder of ours closed to everyone else.
bool RuntimeFolderOfOurs(std::string& path) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return false;
  struct stat st {};
  if (::lstat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return false;
  path = WithoutTrailingSlashes(runtime);
  return true;
}

struct Base {
  std::string path;
  bool fromTmpdir = false;
};

Base ChooseBase() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return {WithoutTrailingSlashes(tmp), true};
  std::string runtime;
  if (RuntimeFolderOfOurs(runtime)) return {runtime, false};
  return {"/tmp", false};
}

// A folder the user named (TMPDIR may be a link to one) that is theirs and that no other user
// may add names to: nobody else can have put anything in it.
bool ClosedFolderOfOurs(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

std::string SubFolder(const std::string& base) {
  return (base == "/" ? "" : base) + "/talvoris-" + std::to_string(::geteuid());
}

std::string CannotMake(const std::string& path, const std::string& why) {
  return FillText(ProgramText("UserFolderCannotMake",
                              "The folder \"%1\", where this program keeps your files, cannot be made or opened: "
                              "%2.\\r\\nSet TMPDIR to a folder of your own (for example: mkdir -m 700 ~/tmp; "
                              "export TMPDIR=~/tmp) and start again."),
                  {path, why});
}

std::string OtherOwner(const std::string& folder, const struct stat& st) {
  return FillText(ProgramText("UserFolderOtherOwner",
                              "The folder \"%1\", where this program keeps your files, belongs to another user "
                              "(owner %2, mode %3), so this program cannot use it.\\r\\nAsk that user or the "
                              "administrator to remove it, or set TMPDIR to a folder of your own (for example: "
                              "mkdir -m 700 ~/tmp; export TMPDIR=~/tmp), and start again."),
                  {folder, FolderOwnerText(st.st_uid), ModeText(st.st_mode)});
}

// "talvoris-<uid>" in a base other users may write to: ours, a real folder, closed to others.
bool PrepareSubFolder(const std::string& folder, std::string& error) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = CannotMake(folder, std::strerror(errno));
    return false;
  }
  // Checked through a descriptor that cannot follow a link, so what is checked is what is used.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0) {
    const int err = errno;
    if (::lstat(folder.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))) {
      error = FillText(ProgramText("UserFolderNotAFolder",
                                   "\"%1\", where this program keeps your files, is not a folder but a symbolic link "
                                   "or a file (owner %2, mode %3), which another user may have put there, so this "
                                   "program cannot use it.\\r\\nAsk its owner or the administrator to remove it, or "
                                   "set TMPDIR to a folder of your own (for example: mkdir -m 700 ~/tmp; export "
                                   "TMPDIR=~/tmp), and start again."),
                       {folder, FolderOwnerText(st.st_uid), ModeText(st.st_mode)});
    } else if (::lstat(folder.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
      error = OtherOwner(folder, st);  // closed to us, as a folder of another user may well be
    } else {
      error = CannotMake(folder, std::strerror(err));
    }
    return false;
  }
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = CannotMake(folder, std::strerror(errno));
  } else if (st.st_uid != ::geteuid()) {
    error = OtherOwner(folder, st);
    ok = false;
  } else if ((st.st_mode & 077) != 0) {
    error = FillText(ProgramText("UserFolderOpen",
                                 "The folder \"%1\", where this program keeps your files, is yours but open to other "
                                 "users (mode %2), so another user could have put files there.\\r\\nClose it with "
                                 "chmod 700 \"%1\", or set TMPDIR to a folder of your own, and start again."),
                     {folder, ModeText(st.st_mode)});
    ok = false;
  } else if ((st.st_mode & 0700) != 0700 && ::fchmod(fd, 0700) != 0) {
    error = CannotMake(folder, std::strerror(errno));
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string FolderOwnerText(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  // getpwuid may read files; the name is a courtesy, the number is what counts.
  if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name) text += " (" + std::string(pw->pw_name) + ")";
  return text;
}

std::string UserFolderPath() {
  const Base base = ChooseBase();
  struct stat st {};
  if (base.fromTmpdir && ::stat(base.path.c_str(), &st) != 0 && errno == ENOENT) return base.path;
  if (ClosedFolderOfOurs(base.path)) return base.path;
  return SubFolder(base.path);
}

bool PrepareUserFolder(std::string& path, std::string& error) {
  const Base base = ChooseBase();
  struct stat st {};
  if (base.fromTmpdir && ::stat(base.path.c_str(), &st) != 0 && errno == ENOENT) {
    // A TMPDIR named but not there yet: made for this user alone, so it is the folder.
    std::string why;
    if (!EnsurePrivateFolder(base.path, ::geteuid(), why)) {
      error = CannotMake(base.path, why);
      return false;
    }
    path = base.path;
    return true;
  }
  if (ClosedFolderOfOurs(base.path)) {
    path = base.path;
    return true;
  }
  const std::string folder = SubFolder(base.path);
  if (!PrepareSubFolder(folder, error)) return false;
  path = folder;
  return true;
}

}  // namespace talvoris
