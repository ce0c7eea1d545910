#include "process/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "process/work_folder.h"
#include "platform/temp_dir.h"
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

int TryLock(int fd) {
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

bool MainWindowLockPath(std::string& path, std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    path = std::string(runtime) + "/" + kLockFileName;
    return true;
  }
  const std::string folder = UserTempDir() + "/talvoris-" + std::to_string(::getuid());
  if (!EnsurePrivateFolder(folder, error)) return false;
  path = folder + "/" + kLockFileName;
  return true;
}

bool IsMainWindowOpen() {
  int fd = OpenLockFile();
  if (fd < 0) return false;
  bool held = false;
  if (TryLock(fd) != 0) held = errno == EWOULDBLOCK;
  ::close(fd);  // also releases the probe's own lock
  return held;
}

std::unique_ptr<MainWindowPresence> MainWindowPresence::TryClaim() {
  int fd = OpenLockFile();
  if (fd < 0) return nullptr;
  if (TryLock(fd) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<MainWindowPresence>(new MainWindowPresence(fd));
}

MainWindowPresence::~MainWindowPresence() { ::close(fd_); }

}  // namespace talvoris
