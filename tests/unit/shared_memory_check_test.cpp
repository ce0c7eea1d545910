// Which passed files the driver service takes for a caller's anonymous shared memory: memfds
// only, never a file with a name (on a disk or on a tmpfs such as /tmp or /dev/shm), a removed
// one, a pipe or a device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "driver/shared_memory_check.h"
#include "tests/support/temp_folder.h"

namespace talvoris {
namespace {

bool OnTmpfs(const std::string& folder) {
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

int OpenNew(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }

int OpenRemoved(const std::string& path) {
  const int fd = OpenNew(path);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

TEST(SharedMemoryCheckTest, OnlyAnonymousMemfdsPass) {
  test::TempFolder tmp;
  // /dev/shm is a tmpfs almost everywhere; the user's temporary folder may be one too.
  const bool shm_is_tmpfs = OnTmpfs("/dev/shm");
  std::optional<test::TempFolder> shm;
  if (shm_is_tmpfs) shm.emplace("/dev/shm");
  struct Case {
    const char* what;
    std::function<int()> open;
    bool accepted;
  } cases[] = {
      {"a memfd", [] { return ::memfd_create("block", MFD_CLOEXEC); }, true},
      {"a sealed memfd",
       [] {
         const int fd = ::memfd_create("sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
         if (fd >= 0) ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
         return fd;
       },
       true},
      {"a file in the temporary folder", [&] { return OpenNew(tmp.File("named")); }, false},
      {"a removed file in the temporary folder", [&] { return OpenRemoved(tmp.File("removed")); }, false},
      {"a file opened without a name", [&] { return ::open(tmp.Path().c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600); },
       false},
      {"a file on a tmpfs", [&] { return shm ? OpenNew(shm->File("named")) : -2; }, false},
      {"a removed file on a tmpfs", [&] { return shm ? OpenRemoved(shm->File("removed")) : -2; }, false},
      {"a pipe",
       [] {
         int fds[2];
         if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
         ::close(fds[1]);
         return fds[0];
       },
       false},
      {"a device", [] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = c.open();
    if (fd == -2) {
      std::cout << "skipped (/dev/shm is not a tmpfs): " << c.what << "\n";
      continue;
    }
    // O_TMPFILE is refused by a few file systems; the removed file stands for it there.
    if (fd < 0 && errno == EOPNOTSUPP) continue;
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(IsAnonymousSharedMemory(fd), c.accepted);
    ::close(fd);
  }
}

}  // namespace
}  // namespace talvoris
