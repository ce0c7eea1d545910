#include "platform/printer_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/private_folder.h"
#include "platform/temp_dir.h"

namespace talvoris {
namespace {

constexpr const char* kSharedLockFolder = "/run/lock";
// No holder text of ours comes near this: a bigger file is not ours to overwrite.
constexpr off_t kMaxLockFileBytes = 4096;
constexpr size_t kMaxHolderText = 200;

bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A folder of root that everyone may write and nobody may remove others' names from.
bool IsSharedStickyFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISVTX) &&
         (st.st_mode & 0777) == 0777 && ::access(path.c_str(), W_OK | X_OK) == 0;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A file name for `key`: its safe characters for people, and a hash of it all so two keys
// never share a name because their other characters were dropped.
std::string LockFileName(const std::string& key) {
  std::string readable;
  for (const char c : key) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (readable.size() < 80) readable += safe ? c : '_';
  }
  char hash[20];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(key)));
  return "talvoris-printer-" + readable + "-" + hash + ".lock";
}

std::string UserName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

// The holder's text as written in the file, safe to print: one line of plain characters.
std::string ReadHolder(int fd) {
  char buf[kMaxHolderText + 1];
  const ssize_t n = ::pread(fd, buf, kMaxHolderText, 0);
  std::string text;
  for (ssize_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(buf[i]);
    if (c == '\n') break;
    text += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return text;
}

int OpenLockFile(const std::string& path, std::string& error) {
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | kFlags);
    // Another user's file that this one may only read still takes a lock.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd >= 0) return fd;
    if (errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
      if (fd >= 0) {
        // Open to every user who can reach the printer, whatever this process's umask.
        ::fchmod(fd, 0666);
        return fd;
      }
      if (errno == EEXIST) continue;  // made meanwhile by another: open that one
    }
    error = errno == ELOOP ? "the lock file \"" + path + "\" is a symbolic link; remove it"
                           : "the lock file \"" + path + "\" cannot be opened: " + std::strerror(errno);
    return -1;
  }
  error = "the lock file \"" + path + "\" keeps changing";
  return -1;
}

}  // namespace

bool PrinterLockFolder(std::string& folder, bool& shared, std::string& error) {
  const char* chosen = std::getenv("TALVORIS_LOCK_DIR");
  if (chosen && *chosen) {
    struct stat st {};
    if (::lstat(chosen, &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = std::string("TALVORIS_LOCK_DIR \"") + chosen + "\" is no folder";
      return false;
    }
    folder = chosen;
    shared = true;
    return true;
  }
  if (IsSharedStickyFolder(kSharedLockFolder)) {
    folder = kSharedLockFolder;
    shared = true;
    return true;
  }
  shared = false;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string why;
  if (runtime && *runtime == '/' && CheckOwnFolder(runtime, ::getuid(), why)) {
    folder = runtime;
    return true;
  }
  folder = UserTempDir() + "/talvoris-" + std::to_string(::getuid());
  return EnsurePrivateFolder(folder, error);
}

bool PrinterLockPath(const PrinterLockIdentity& identity, std::string& path, std::string& error) {
  // A virtual printer is reached only by those who can enter its bus folder: its lock lies there.
  if (!identity.devicePath.empty() && IsSocket(identity.devicePath)) {
    const size_t slash = identity.devicePath.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : identity.devicePath.substr(0, slash)) + "/lock";
    return true;
  }
  std::string key;
  if (!identity.serial.empty()) key = "sn-" + identity.model + "-" + identity.serial;
  else if (!identity.devicePath.empty()) key = "dev-" + identity.devicePath;
  else if (!identity.uri.empty()) key = "uri-" + identity.uri;
  else {
    error = "the printer has no device, serial number or URI to name its lock by";
    return false;
  }
  std::string folder;
  bool shared = false;
  if (!PrinterLockFolder(folder, shared, error)) return false;
  path = folder + "/" + LockFileName(key);
  return true;
}

PrinterLockResult PrinterLock::Take(const std::string& path, const std::string& who, int waitMs, std::string& text,
                                    const std::function<void(const std::string&)>& onWait) {
  Release();
  const int fd = OpenLockFile(path, text);
  if (fd < 0) return PrinterLockResult::kFailed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size > kMaxLockFileBytes) {
    ::close(fd);
    text = "the lock file \"" + path + "\" is not a lock file of ours (not a regular file, a second name of another " +
           "file, or too big); remove it";
    return PrinterLockResult::kFailed;
  }
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      text = "the lock file \"" + path + "\" cannot be locked: " + std::strerror(errno);
      ::close(fd);
      return PrinterLockResult::kFailed;
    }
    const std::string holder = ReadHolder(fd);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (waited.count() >= waitMs) {
      text = holder.empty() ? "another process (it did not say which)" : holder;
      ::close(fd);
      return PrinterLockResult::kBusy;
    }
    if (!told && onWait) onWait(holder.empty() ? "another process" : holder);
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(waited.count() < 1000 ? 20 : 100));
  }
  fd_ = fd;
  // Who holds it now; a file this process may only read keeps the old text.
  const std::string line = "pid " + std::to_string(::getpid()) + ", user " + UserName(::getuid()) + ", " + who + "\n";
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, line.data(), line.size(), 0) < 0) {
  }
  return PrinterLockResult::kTaken;
}

void PrinterLock::Release() {
  if (fd_ < 0) return;
  // The holder's text goes first, so nobody is named who holds nothing.
  if (::ftruncate(fd_, 0) != 0) {
  }
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace talvoris
