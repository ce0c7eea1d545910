#include "platform/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace talvoris {
namespace {

constexpr size_t kTempSuffix = 6;
// A temporary name must stay within NAME_MAX (255) with its dot, suffix and separator.
constexpr size_t kMaxTempStem = 200;

// The stop signals wait while a temporary file exists; they arrive once it is renamed or gone.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM}) sigaddset(&held, s);
    ::pthread_sigmask(SIG_BLOCK, &held, &old_);
  }
  ~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

OutputFileResult Failed(OutputFileProblem problem, int error = 0) {
  OutputFileResult r;
  r.problem = problem;
  r.error = error;
  return r;
}

// The descriptor a name stands for when it names one of this process's open descriptors.
std::optional<int> DescriptorName(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = path.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::atoi(digits.c_str());
  }
  return std::nullopt;
}

// Writes all of `bytes`, waiting where the descriptor is non-blocking; errno on failure.
int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, -1);
        continue;
      }
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What stands at `path` now, classified as a write of it meets it.
OutputFileResult Classify(const std::string& path, const OutputFileOptions& options, struct stat& st, bool& exists) {
  exists = false;
  if (path.empty()) return Failed(OutputFileProblem::kSystem, ENOENT);
  if (DescriptorName(path)) return {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Failed(OutputFileProblem::kSystem, errno);
    // "name/" can only be meant as a folder.
    if (path.back() == '/') return Failed(OutputFileProblem::kFolder);
    // A new name needs its folder.
    struct stat folder {};
    if (::stat(FolderOf(path).c_str(), &folder) != 0) return Failed(OutputFileProblem::kSystem, errno);
    if (!S_ISDIR(folder.st_mode)) return Failed(OutputFileProblem::kSystem, ENOTDIR);
    return {};
  }
  exists = true;
  if (S_ISLNK(st.st_mode)) return Failed(OutputFileProblem::kLink);
  if (S_ISDIR(st.st_mode)) return Failed(OutputFileProblem::kFolder);
  if (S_ISREG(st.st_mode)) return {};
  if ((S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) && options.devicesInPlace) return {};
  return Failed(OutputFileProblem::kNotAFile);
}

// Writes into an existing device or FIFO, or an open descriptor: never created, truncated or
// replaced.
OutputFileResult WriteInPlace(const std::string& path, std::string_view bytes, const struct stat* before) {
  OutputFileResult r;
  r.inPlace = true;
  if (const std::optional<int> fd = DescriptorName(path)) {
    if (::fcntl(*fd, F_GETFD) < 0) return Failed(OutputFileProblem::kSystem, EBADF);
    if (const int error = WriteAll(*fd, bytes)) return Failed(OutputFileProblem::kSystem, error);
    return r;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Failed(OutputFileProblem::kSystem, errno);
  // What was opened must be what was looked at: nothing swapped in between.
  struct stat now {};
  if (::fstat(fd, &now) != 0 || now.st_dev != before->st_dev || now.st_ino != before->st_ino ||
      (now.st_mode & S_IFMT) != (before->st_mode & S_IFMT)) {
    ::close(fd);
    return Failed(OutputFileProblem::kNotAFile);
  }
  const int error = WriteAll(fd, bytes);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) return Failed(OutputFileProblem::kSystem, errno);
  if (error) return Failed(OutputFileProblem::kSystem, error);
  return r;
}

std::string TempPrefix(const std::string& path) {
  const std::string folder = FolderOf(path);
  std::string stem = NameOf(path);
  if (stem.size() > kMaxTempStem) stem.resize(kMaxTempStem);
  return (folder == "/" ? "" : folder) + "/." + stem + ".";
}

bool IsSuffixChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Creates a temporary file of `prefix` and six random letters or digits, exclusively, with
// `mode` less the umask (the kernel takes it off).
int CreateTemp(const std::string& prefix, mode_t mode, std::string& name) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kTempSuffix];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      for (unsigned char& b : random) b = static_cast<unsigned char>(std::rand());
    }
    name = prefix;
    for (const unsigned char b : random) name += kChars[b % (sizeof kChars - 1)];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Renames the written temporary file over `path`. A name that was not there is not taken from
// whatever appeared there meanwhile; a regular file that was there must still be one.
int RenameOver(const std::string& temp, const std::string& path, bool existed, const OutputFileOptions& options) {
  if (!existed) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return errno;
  }
  struct stat st {};
  bool exists = false;
  const OutputFileResult now = Classify(path, options, st, exists);
  if (!now.ok()) return now.problem == OutputFileProblem::kSystem ? now.error : EEXIST;
  if (exists && !S_ISREG(st.st_mode)) return EEXIST;  // a device or FIFO appeared: never replaced
  return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

OutputFileResult ReplaceWhole(const std::string& path, std::string_view bytes, const OutputFileOptions& options,
                              const struct stat* old) {
  StopSignalsHeld held;
  std::string temp;
  const int fd = CreateTemp(TempPrefix(path), options.newFileMode & 0777, temp);
  if (fd < 0) return Failed(OutputFileProblem::kSystem, errno);
  int error = WriteAll(fd, bytes);
  if (!error && old) {
    // The file keeps its mode, and its owner where this user may give it (root replacing a
    // user's file).
    if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
    }
    if (::fchmod(fd, old->st_mode & 07777) != 0) error = errno;
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error && errno != EINTR) error = errno;
  if (!error) error = RenameOver(temp, path, old != nullptr, options);
  if (error) {
    ::unlink(temp.c_str());
    return Failed(OutputFileProblem::kSystem, error);
  }
  // The rename itself lasts only once the folder is on the disk.
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace

OutputFileResult ProbeOutputFile(const std::string& path, const OutputFileOptions& options) {
  struct stat st {};
  bool exists = false;
  return Classify(path, options, st, exists);
}

OutputFileResult WriteOutputFile(const std::string& path, std::string_view bytes, const OutputFileOptions& options) {
  struct stat st {};
  bool exists = false;
  const OutputFileResult found = Classify(path, options, st, exists);
  if (!found.ok()) return found;
  if (DescriptorName(path) || (exists && !S_ISREG(st.st_mode))) return WriteInPlace(path, bytes, exists ? &st : nullptr);
  return ReplaceWhole(path, bytes, options, exists ? &st : nullptr);
}

std::string OutputProblemText(const OutputFileResult& result) {
  switch (result.problem) {
    case OutputFileProblem::kNone: return "written";
    case OutputFileProblem::kLink: return "is a symbolic link";
    case OutputFileProblem::kFolder: return "is a folder";
    case OutputFileProblem::kNotAFile: return "is neither a file, a character device nor a FIFO";
    case OutputFileProblem::kSystem: return std::strerror(result.error);
  }
  return {};
}

int RemoveLeftoverOutputTemps(const std::string& path) {
  const std::string prefix = NameOf(TempPrefix(path));
  DIR* dir = ::opendir(FolderOf(path).c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + kTempSuffix || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool suffix = true;
    for (size_t i = prefix.size(); i < name.size(); ++i) suffix = suffix && IsSuffixChar(name[i]);
    struct stat st {};
    if (!suffix || ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace talvoris
