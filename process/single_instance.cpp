#include "process/single_instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "process/user_folder.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

constexpr char kLockFileName[] = "talvoris-settings.lock";

// Opens (creating when needed) the lock file without following a link; -1 on failure.
int OpenLockFile() {
  std::string path, error;
  if (!MainWindowLockPath(path, error)) {
    Trace("main window lock: %s", error.c_str());
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Trace("main window lock: cannot open %s: %s", path.c_str(), std::strerror(errno));
  return fd;
}

// The whole file, as an open-file-description lock: it belongs to the descriptor (not the
// process), so two descriptors conflict even within one process, and it ends with the descriptor.
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

int TryLock(int fd) {
  struct flock lock = WholeFile(F_WRLCK);
  int r;
  do r = ::fcntl(fd, F_OFD_SETLK, &lock);
  while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

bool MainWindowLockPath(std::string& path, std::string& error) {
  std::string folder;
  if (!PrepareUserFolder(folder, error)) return false;
  path = folder + "/" + kLockFileName;
  return true;
}

bool IsMainWindowOpen() {
  // Only asks who holds the lock, taking none: a start that asks at the same moment as another
  // must not take that one's question for an open window. No lock file: no window.
  std::string path, error;
  if (!MainWindowLockPath(path, error)) {
    Trace("main window lock: %s", error.c_str());
    return false;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock = WholeFile(F_WRLCK);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::unique_ptr<MainWindowPresence> MainWindowPresence::TryClaim() {
  int fd = OpenLockFile();
  if (fd < 0) return nullptr;
  if (TryLock(fd) != 0) {
    if (errno != EAGAIN && errno != EACCES) Trace("main window lock: %s", std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<MainWindowPresence>(new MainWindowPresence(fd));
}

MainWindowPresence::~MainWindowPresence() { ::close(fd_); }

}  // namespace talvoris
