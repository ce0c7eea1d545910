// A file written whole survives a writer killed at any moment: readers find the old file or
// the new one, never a part, and a later write still succeeds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/temp_dir.h"
#include "tests/support/temp_folder.h"

namespace talvoris {
namespace {

std::string Contents(char c) { return std::string(1 << 20, c) + "end\n"; }

TEST(FileWriteKill, AWriterKilledAtAnyMomentLeavesTheOldFileOrTheNewOneWhole) {
  test::TempFolder dir;
  const std::string path = dir.File("values.ini");
  const std::string a = Contents('a'), b = Contents('b');
  ASSERT_TRUE(WriteFileAtomically(path, a));
  std::mt19937 random(20261218);
  int seenNew = 0;
  for (int round = 0; round < 60; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) WriteFileAtomically(path, (i % 2) ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string now;
    ASSERT_TRUE(ReadWholeFile(path, now, 4u << 20)) << "round " << round;
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": a torn file of " << now.size() << " bytes";
    if (now == b) ++seenNew;
  }
  EXPECT_GT(seenNew, 0) << "the writer never got a file written: the kills came too early to show anything";
  // Temporary files a killed writer left beside the file do not stop the next write.
  ASSERT_TRUE(WriteFileAtomically(path, "last\n"));
  std::string last;
  ASSERT_TRUE(ReadWholeFile(path, last, 100));
  EXPECT_EQ(last, "last\n");
}

}  // namespace
}  // namespace talvoris
