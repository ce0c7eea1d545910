#include "driver/shared_memory_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace talvoris {
namespace {

// The device of the internal mount every memfd lives on, learnt from a memfd of our own; a
// tmpfs mounted anywhere (/tmp, /dev/shm) is a mount of its own with another device.
bool MemfdDevice(dev_t& dev) {
  static const struct Probe {
    bool ok = false;
    dev_t dev = 0;
    Probe() {
      const int fd = ::memfd_create("talvoris-probe", MFD_CLOEXEC);
      if (fd < 0) return;
      struct stat st;
      ok = ::fstat(fd, &st) == 0;
      dev = st.st_dev;
      ::close(fd);
    }
  } probe;
  dev = probe.dev;
  return probe.ok;
}

bool ProcNameIsMemfd(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[256];
  const ssize_t n = ::readlink(link, target, sizeof target);
  static constexpr char kPrefix[] = "/memfd:";
  return n > 0 && std::string(target, static_cast<size_t>(n)).starts_with(kPrefix);
}

}  // namespace

bool IsAnonymousSharedMemory(int fd) {
  struct stat st;
  dev_t memfd_dev = 0;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 && MemfdDevice(memfd_dev) &&
         st.st_dev == memfd_dev && ::fcntl(fd, F_GET_SEALS) >= 0 && ProcNameIsMemfd(fd);
}

}  // namespace talvoris
