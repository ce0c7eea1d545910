// The per-printer lock: where its file lies for each kind of printer, that a second holder waits
// and then learns who holds it, and that a planted lock file (a link, a FIFO, a second name of
// another file) is refused rather than followed, blocked on or overwritten.
#include "platform/printer_lock.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace talvoris::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class PrinterLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(folder_.File("locks").c_str(), 0700);
    setenv("TALVORIS_LOCK_DIR", folder_.File("locks").c_str(), 1);
  }
  void TearDown() override { unsetenv("TALVORIS_LOCK_DIR"); }

  std::string PathOf(const PrinterLockIdentity& identity) {
    std::string path, error;
    EXPECT_TRUE(PrinterLockPath(identity, path, error)) << error;
    return path;
  }
  TempFolder folder_;
};

TEST_F(PrinterLockTest, EachPrinterHasOneLockFileWhereEveryoneWhoReachesItCanReachIt) {
  // A virtual printer: beside its socket.
  mkdir(folder_.File("bus").c_str(), 0700);
  mkdir(folder_.File("bus/1").c_str(), 0700);
  const std::string socketPath = folder_.File("bus/1/socket");
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(PathOf({socketPath, "RK-210", "SN1", "usb://Talvoris/RK-210?serial=SN1"}), folder_.File("bus/1/lock"));
  ::close(s);

  // Others: in the lock folder, by serial (which outlives a replug), else device, else URI.
  const std::string bySerial = PathOf({"/dev/usb/lp0", "RK-210", "SN1", "usb://x"});
  EXPECT_EQ(bySerial, PathOf({"/dev/usb/lp3", "RK-210", "SN1", "usb://y"}));
  EXPECT_THAT(bySerial, StartsWith(folder_.File("locks/talvoris-printer-sn-RK-210-SN1-")));
  const std::string names[] = {
      bySerial,
      PathOf({"/dev/usb/lp0", "RK-210", "SN2", ""}),
      PathOf({"/dev/usb/lp0", "", "", ""}),
      PathOf({"/dev/usb/lp1", "", "", ""}),
      PathOf({"", "", "", "socket://10.0.0.1:9100"}),
      PathOf({"", "", "", "socket://10.0.0.1_9100"}),  // alike once made safe: the hash tells them apart
  };
  for (size_t i = 0; i < std::size(names); ++i)
    for (size_t j = i + 1; j < std::size(names); ++j) EXPECT_NE(names[i], names[j]) << i << " " << j;
  std::string path, error;
  EXPECT_FALSE(PrinterLockPath({}, path, error));
}

TEST_F(PrinterLockTest, ASecondHolderWaitsThenLearnsWhoHoldsIt) {
  const std::string path = PathOf({"", "RK-210", "SN1", ""});
  const mode_t oldMask = ::umask(077);
  PrinterLock first;
  std::string text;
  ASSERT_EQ(first.Take(path, "talvoris-ctl restore", 0, text), PrinterLockResult::kTaken) << text;
  ::umask(oldMask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u) << "other users must be able to take it too";

  // Held: a second holder (another open of the file, as another process has) waits its time.
  PrinterLock second;
  bool told = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.Take(path, "talvoris-ctl show", 300, text, [&](const std::string& holder) {
    told = true;
    EXPECT_THAT(holder, HasSubstr("talvoris-ctl restore"));
  }), PrinterLockResult::kBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(told);
  EXPECT_THAT(text, ::testing::MatchesRegex("pid " + std::to_string(::getpid()) + ", user [^,]+, talvoris-ctl restore"));
  EXPECT_FALSE(second.Held());

  // Released meanwhile: the waiter gets it.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    first.Release();
  });
  EXPECT_EQ(second.Take(path, "talvoris-ctl show", 10000, text), PrinterLockResult::kTaken) << text;
  release.join();
  EXPECT_TRUE(second.Held());
  EXPECT_THAT(ReadFileText(path), HasSubstr(", talvoris-ctl show\n"));
}

TEST_F(PrinterLockTest, PlantedLockFilesAreRefused) {
  std::string text;
  const std::string target = folder_.Write("precious", "keep me");
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); }},
      {"fifo", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
      {"second name", [&](const std::string& p) { ASSERT_EQ(::link(target.c_str(), p.c_str()), 0); }},
      {"folder", [&](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const std::string path = PathOf({"", "RK-210", "PLANT" + std::to_string(++serial), ""});
    c.plant(path);
    PrinterLock lock;
    EXPECT_EQ(lock.Take(path, "talvoris-ctl", 1000, text), PrinterLockResult::kFailed) << c.what;
    EXPECT_THAT(text, HasSubstr(path)) << c.what;
    EXPECT_FALSE(lock.Held());
  }
  EXPECT_EQ(ReadFileText(target), "keep me");
}

}  // namespace
}  // namespace talvoris::test
