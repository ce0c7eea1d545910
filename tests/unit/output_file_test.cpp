// Output files a user names: a plain file replaced whole, devices and FIFOs written in place and
// never replaced, links and folders refused; the descriptor names of the shell; no temporary file
// left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/output_file.h"
#include "tests/support/temp_folder.h"

namespace talvoris {
namespace {

using test::ReadFileText;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the umask of the test at a known value.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(OutputFile, APlainFileIsReplacedWholeAndKeepsItsMode) {
  TempFolder folder;
  UmaskScope umask(022);
  // A new name: the asked mode less the umask.
  const std::string fresh = folder.File("fresh.txt");
  ASSERT_TRUE(WriteOutputFile(fresh, "new\n").ok());
  EXPECT_EQ(ReadFileText(fresh), "new\n");
  EXPECT_EQ(Lstat(fresh).st_mode & 07777, 0644u);
  OutputFileOptions own;
  own.newFileMode = 0600;
  const std::string secret = folder.File("secret.txt");
  ASSERT_TRUE(WriteOutputFile(secret, "s", own).ok());
  EXPECT_EQ(Lstat(secret).st_mode & 07777, 0600u);

  // An existing file: a new file takes its place (a reader holding the old one keeps it whole),
  // with the old file's mode.
  const std::string oldText = "old text, longer than the new one\n";
  const std::string old = folder.Write("old.txt", oldText);
  ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
  const int reader = ::open(old.c_str(), O_RDONLY);
  const ino_t before = Lstat(old).st_ino;
  const OutputFileResult r = WriteOutputFile(old, "new\n", own);
  ASSERT_TRUE(r.ok()) << OutputProblemText(r);
  EXPECT_FALSE(r.inPlace);
  EXPECT_EQ(ReadFileText(old), "new\n");
  EXPECT_NE(Lstat(old).st_ino, before);
  EXPECT_EQ(Lstat(old).st_mode & 07777, 0640u);
  char buf[64] = {};
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(0, ::read(reader, buf, sizeof buf)))), oldText);
  ::close(reader);
  // Nothing else is left in the folder.
  EXPECT_THAT(Entries(folder.Path()), ElementsAre("fresh.txt", "old.txt", "secret.txt"));
}

TEST(OutputFile, LinksFoldersSocketsAndMissingFoldersAreRefusedAndLeftAsTheyWere) {
  TempFolder folder;
  const std::string victim = folder.Write("victim", "keep me");
  const std::string link = folder.File("link");
  std::filesystem::create_symlink(victim, link);
  const std::string dangling = folder.File("dangling");
  std::filesystem::create_symlink(folder.File("nowhere"), dangling);
  const std::string sub = folder.File("sub");
  std::filesystem::create_directory(sub);
  const std::string socketPath = folder.File("socket");
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const struct {
    std::string path;
    OutputFileProblem problem;
    int error;
  } cases[] = {
      {link, OutputFileProblem::kLink, 0},
      {dangling, OutputFileProblem::kLink, 0},
      {sub, OutputFileProblem::kFolder, 0},
      {sub + "/", OutputFileProblem::kFolder, 0},
      {folder.File("new-folder/"), OutputFileProblem::kFolder, 0},
      {socketPath, OutputFileProblem::kNotAFile, 0},
      {folder.File("missing/file"), OutputFileProblem::kSystem, ENOENT},
      {"", OutputFileProblem::kSystem, ENOENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProbeOutputFile(c.path).problem, c.problem) << c.path;
    const OutputFileResult r = WriteOutputFile(c.path, "new");
    EXPECT_EQ(r.problem, c.problem) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
  }
  ::close(s);
  EXPECT_EQ(ReadFileText(victim), "keep me");
  EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode));
  EXPECT_TRUE(S_ISLNK(Lstat(dangling).st_mode));
  EXPECT_FALSE(std::filesystem::exists(folder.File("nowhere")));
  EXPECT_THAT(Entries(sub), IsEmpty());
  EXPECT_TRUE(S_ISSOCK(Lstat(socketPath).st_mode));
  EXPECT_THAT(Entries(folder.Path()), ElementsAre("dangling", "link", "socket", "sub", "victim"));
  EXPECT_EQ(std::string(OutputProblemText(WriteOutputFile(link, "x"))), "is a symbolic link");
}

TEST(OutputFile, AFifoIsWrittenInPlaceAndNeverReplaced) {
  TempFolder folder;
  const std::string fifo = folder.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = ReadFileText(fifo); });
  const OutputFileResult r = WriteOutputFile(fifo, "through the pipe\n");
  reader.join();
  ASSERT_TRUE(r.ok()) << OutputProblemText(r);
  EXPECT_TRUE(r.inPlace);
  EXPECT_EQ(got, "through the pipe\n");
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
  // Where only files are taken (the work files), it is refused, and still not replaced.
  OutputFileOptions filesOnly;
  filesOnly.devicesInPlace = false;
  EXPECT_EQ(WriteOutputFile(fifo, "x", filesOnly).problem, OutputFileProblem::kNotAFile);
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
  EXPECT_THAT(Entries(folder.Path()), ElementsAre("fifo"));
}

// The system's /dev/null, and a scratch node of it in a folder of the test where this user may
// make one (root): written in place, still the same character device afterwards.
TEST(OutputFile, ACharacterDeviceIsWrittenInPlaceAndStaysADevice) {
  TempFolder folder;
  std::vector<std::string> nodes = {"/dev/null"};
  const std::string scratch = folder.File("null");
  if (::mknod(scratch.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) nodes.push_back(scratch);
  for (const std::string& node : nodes) {
    const struct stat before = Lstat(node);
    const OutputFileResult r = WriteOutputFile(node, "discarded\n");
    ASSERT_TRUE(r.ok()) << node << ": " << OutputProblemText(r);
    EXPECT_TRUE(r.inPlace) << node;
    const struct stat after = Lstat(node);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << node;
    EXPECT_EQ(after.st_ino, before.st_ino) << node;
    EXPECT_EQ(after.st_rdev, before.st_rdev) << node;
  }
  EXPECT_EQ(Entries(folder.Path()), nodes.size() > 1 ? std::vector<std::string>{"null"} : std::vector<std::string>{});
  // A device that takes nothing: the failure is told, and the device stays.
  const OutputFileResult full = WriteOutputFile("/dev/full", "x");
  EXPECT_EQ(full.problem, OutputFileProblem::kSystem);
  EXPECT_EQ(full.error, ENOSPC);
  EXPECT_TRUE(S_ISCHR(Lstat("/dev/full").st_mode));
  if (nodes.size() == 1) GTEST_SKIP() << "no scratch device node: this user may not make one";
}

// /dev/stdout and its kin name an open descriptor: written there, at its place, not reopened.
TEST(OutputFile, DescriptorNamesWriteToTheOpenDescriptor) {
  TempFolder folder;
  const std::string target = folder.Write("target", "head:");
  const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const int savedOut = ::dup(1);
  ASSERT_EQ(::dup2(fd, 1), 1);
  const OutputFileResult viaStdout = WriteOutputFile("/dev/stdout", "one,");
  ::dup2(savedOut, 1);
  ::close(savedOut);
  const OutputFileResult viaProc = WriteOutputFile("/proc/self/fd/" + std::to_string(fd), "two,");
  const OutputFileResult viaDevFd = WriteOutputFile("/dev/fd/" + std::to_string(fd), "three");
  ::close(fd);
  for (const OutputFileResult& r : {viaStdout, viaProc, viaDevFd}) {
    EXPECT_TRUE(r.ok()) << OutputProblemText(r);
    EXPECT_TRUE(r.inPlace);
  }
  EXPECT_EQ(ReadFileText(target), "head:one,two,three");
  EXPECT_TRUE(S_ISREG(Lstat(target).st_mode));
  // A descriptor that is not open is a failure, not a file of that name.
  EXPECT_EQ(WriteOutputFile("/dev/fd/987", "x").error, EBADF);
}

// A stop signal that comes while the temporary file exists waits until it has been renamed: the
// process it ends leaves the whole new file and no temporary file beside it.
TEST(OutputFile, AStopSignalInTheMiddleOfAWriteLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string target = folder.File("big.out");
  const std::string bytes(size_t{64} << 20, 'x');
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(target);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(signal, SIG_DFL);  // as a program starts, whatever this test was started with
      _exit(WriteOutputFile(target, bytes).ok() ? 0 : 1);
    }
    // The signal is sent once the temporary file is there.
    bool sent = false;
    int status = 0;
    for (int i = 0; i < 100000 && !sent; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      for (const std::string& name : Entries(folder.Path()))
        if (name.rfind(".big.out.", 0) == 0) sent = ::kill(pid, signal) == 0;
      if (!sent) ::usleep(100);
    }
    if (sent) ::waitpid(pid, &status, 0);
    ASSERT_TRUE(sent) << "the write ended before its temporary file was seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_THAT(Entries(folder.Path()), ElementsAre("big.out"));
    EXPECT_EQ(std::filesystem::file_size(target), bytes.size());
  }
}

TEST(OutputFile, OnlyTheTemporaryFilesOfAWriteAreSweptAway) {
  TempFolder folder;
  for (const char* name : {".x.profile.Ab3dE9", ".x.profile.zzzzzz", "x.profile", "x.profile.Ab3dE9", ".x.profile.Ab3dE",
                           ".x.profile.Ab3dE9a", ".x.profile.Ab-dE9", ".y.profile.Ab3dE9"})
    folder.Write(name, "text");
  std::filesystem::create_directory(folder.File(".x.profile.folder"));
  std::filesystem::create_symlink(folder.File("x.profile"), folder.File(".x.profile.link12"));
  EXPECT_EQ(RemoveLeftoverOutputTemps(folder.File("x.profile")), 2);
  EXPECT_THAT(Entries(folder.Path()), ElementsAre(".x.profile.Ab-dE9", ".x.profile.Ab3dE", ".x.profile.Ab3dE9a", ".x.profile.folder",
                                                  ".x.profile.link12", ".y.profile.Ab3dE9", "x.profile", "x.profile.Ab3dE9"));
}

}  // namespace
}  // namespace talvoris
