// What talvoris-ctl writes for its user, run as a user runs it against emulated printers behind
// a private cupsd and the driver service: -o files replaced whole and never in place of a device,
// FIFO, link or folder; standard output that cannot be written is no success; a run over many
// printers stopped by Ctrl-C leaves no temporary file; every JSON document is UTF-8.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ctl/ctl_json_reader.h"
#include "tests/gui/printer_stack.h"
#include "tests/integration/ctl_runner.h"

namespace talvoris::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int kPrinters = 12;

std::string Name(int i) { return "OUT-" + std::string(i < 10 ? "0" : "") + std::to_string(i); }
std::string Serial(int i) { return "OUTSN" + std::to_string(i); }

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

class CtlOutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PrinterStackOptions options;
    for (int i = 1; i <= kPrinters; ++i) options.printers.push_back({Name(i), "RK-210", Serial(i)});
    stack_ = std::make_unique<PrinterStack>(options);
    const std::string driver = stack_->Folder().File("driver");
    std::filesystem::create_directories(driver + "/3");
    std::filesystem::copy_file(PrinterStack::MenuFile("RK-210"), driver + "/3/RK-210_Settings.Dat");
    setenv("TALVORIS_DRIVER_DIR", driver.c_str(), 1);
    profile_ = stack_->Folder().Write("density.profile", "talvoris-profile 1\nmodel RK-210\n[base]\nPrintDensity = 2\n");
  }
  static void TearDownTestSuite() {
    unsetenv("TALVORIS_DRIVER_DIR");
    stack_.reset();
  }
  void SetUp() override {
    for (int i = 1; i <= kPrinters; ++i) {
      stack_->Control(Serial(i), "clear");
      stack_->TakeFrames(Serial(i));
    }
    folder_ = std::make_unique<TempFolder>();
  }

  static CtlRun Run(std::vector<std::string> args) {
    return RunCtlProgram(stack_->Folder().Path(), std::move(args), TALVORIS_CTL_PROGRAM);
  }
  static bool IsJson(const std::string& text) {
    return IsJsonDocument(text, stack_->Folder().File("doc.json")) && ctl::ReadJsonDocument(text).has_value();
  }

  // Runs talvoris-ctl with its standard output on `stdoutPath` (a device: nothing is read back).
  static CtlRun RunInto(const std::string& stdoutPath, std::vector<std::string> args) {
    const std::string err = stack_->Folder().File("into.err");
    args.insert(args.begin(), TALVORIS_CTL_PROGRAM);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(stdoutPath.c_str(), O_WRONLY);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", ReadWholeFile(err)};
  }

  static inline std::unique_ptr<PrinterStack> stack_;
  static inline std::string profile_;
  std::unique_ptr<TempFolder> folder_;  // where a test's output goes, empty at its start
};

// What each command that takes -o writes there, and how its text begins.
struct OutputCommand {
  const char* name;
  std::vector<std::string> args;  // -o FILE follows
  const char* begins;
};

std::vector<OutputCommand> OutputCommands() {
  return {{"export", {"export", Name(1), "--lang", "EN"}, "[CurrentValues]\r\n"},
          {"backup", {"backup", Name(1)}, "# talvoris-ctl settings profile"},
          {"show", {"show", Name(1), "--json"}, "{\"printer\": \"OUT-01\""},
          {"show of several printers", {"show", Name(1), Name(2)}, "OUT-01\tbase\t0\tPrintDensity"}};
}

TEST_F(CtlOutputTest, APlainFileIsReplacedWholeKeepingItsMode) {
  for (const OutputCommand& c : OutputCommands()) {
    SCOPED_TRACE(c.name);
    const std::string file = folder_->Write(std::string(c.name) + ".out", "the old text, which is gone afterwards");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const ino_t before = Lstat(file).st_ino;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", file});
    const CtlRun r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadWholeFile(file).rfind(c.begins, 0), 0u) << ReadWholeFile(file);
    EXPECT_NE(Lstat(file).st_ino, before);
    EXPECT_EQ(Lstat(file).st_mode & 07777, 0640u);
  }
  // Nothing but the files themselves is left in the folder.
  EXPECT_EQ(Entries(folder_->Path()).size(), OutputCommands().size());
}

TEST_F(CtlOutputTest, LinksFoldersAndDevicesThatTakeNothingAreRefusedBeforeThePrinterIsAsked) {
  const std::string victim = folder_->Write("victim", "keep me");
  const std::string link = folder_->File("link");
  std::filesystem::create_symlink(victim, link);
  const std::string sub = folder_->File("sub");
  std::filesystem::create_directory(sub);
  const struct {
    std::string path;
    const char* err;
  } targets[] = {
      {link, "\" is a symbolic link: it is neither followed nor replaced. Nothing was written."},
      {sub, "sub\" is a folder. Nothing was written."},
      {folder_->File("no-such-folder/file"), "\" could not be written: No such file or directory."},
  };
  for (const OutputCommand& c : OutputCommands()) {
    for (const auto& t : targets) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-o", t.path});
      const CtlRun r = Run(args);
      EXPECT_EQ(r.code, 9) << c.name << " -o " << t.path << ": " << r.err;
      EXPECT_THAT(r.err, HasSubstr(t.err)) << c.name << " -o " << t.path;
      EXPECT_EQ(r.out, "") << c.name;
    }
  }
  for (int i = 1; i <= 2; ++i) EXPECT_THAT(stack_->TakeFrames(Serial(i)), IsEmpty());
  EXPECT_EQ(ReadWholeFile(victim), "keep me");
  EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode));
  EXPECT_THAT(Entries(sub), IsEmpty());
  EXPECT_EQ(Entries(folder_->Path()), (std::vector<std::string>{"link", "sub", "victim"}));

  // A device that takes nothing: the write fails, the device stays, and the run says so.
  const CtlRun full = Run({"backup", Name(1), "-o", "/dev/full"});
  EXPECT_EQ(full.code, 9);
  EXPECT_THAT(full.err, HasSubstr("\"/dev/full\" could not be written: No space left on device."));
  EXPECT_TRUE(S_ISCHR(Lstat("/dev/full").st_mode));
}

// An existing character device or FIFO is written in place and never replaced by a file: as
// root, `export -o /dev/null` once replaced the system's /dev/null. A scratch node of /dev/null
// stands for it where this user may make one.
TEST_F(CtlOutputTest, DevicesAndFifosAreWrittenInPlaceAndStayWhatTheyWere) {
  const std::string node = folder_->File("null");
  const bool scratch = ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const std::string fifo = folder_->File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const OutputCommand& c : OutputCommands()) {
    SCOPED_TRACE(c.name);
    // The FIFO: a reader gets the whole text.
    std::string got;
    std::thread reader([&] { got = ReadWholeFile(fifo); });
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", fifo});
    const CtlRun r = Run(args);
    // A run that never opened the FIFO must not leave the reader waiting for a writer.
    if (const int release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); release >= 0) ::close(release);
    reader.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(got.rfind(c.begins, 0), 0u) << got;
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
    // The device, and the descriptor the shell handed over as standard output.
    for (const std::string& target : {scratch ? node : std::string("/dev/null"), std::string("/dev/stdout")}) {
      args = c.args;
      args.insert(args.end(), {"-o", target});
      const CtlRun d = Run(args);
      EXPECT_EQ(d.code, 0) << target << ": " << d.err;
      EXPECT_EQ(d.out.empty(), target != "/dev/stdout") << target;
    }
    const struct stat st = Lstat(scratch ? node : std::string("/dev/null"));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
  }
  const std::vector<std::string> left = scratch ? std::vector<std::string>{"fifo", "null"} : std::vector<std::string>{"fifo"};
  EXPECT_EQ(Entries(folder_->Path()), left);
  if (!scratch) GTEST_SKIP() << "no scratch device node (this user may not make one): /dev/null itself was written";
}

// A script that sends a backup or a report into a file on a full disk must not get success with
// an empty or cut file: every command that prints fails with exit 9 and says why.
TEST_F(CtlOutputTest, StandardOutputThatCannotBeWrittenIsNoSuccess) {
  const std::string folder = folder_->File("backups");
  const std::vector<std::vector<std::string>> commands = {
      {"backup", Name(1)},
      {"show", Name(1)},
      {"show", Name(1), "--json"},
      {"get", Name(1), "PrintDensity"},
      {"export", Name(1)},
      {"apply", profile_, Name(1), "--json"},
      {"restore", Name(1), profile_, "--check"},
      {"diff", profile_, Name(1)},
      {"printers"},
      {"set", Name(1), "PrintDensity=1", "--dry-run"},
      {"show", Name(1), Name(2)},
      {"backup", Name(1), Name(2), "-o", folder},
      {"apply", profile_, Name(1), Name(2), "--json"},
  };
  for (const std::vector<std::string>& args : commands) {
    const CtlRun r = RunInto("/dev/full", args);
    std::string line;
    for (const std::string& a : args) line += a + " ";
    EXPECT_EQ(r.code, 9) << line << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr("The output could not be written to standard output: No space left on device.")) << line;
    // Said once, however many writes failed.
    EXPECT_EQ(r.err.find("standard output"), r.err.rfind("standard output")) << line << ": " << r.err;
  }
  // The printers were read (and the applies wrote), as the runs say nothing else failed.
  EXPECT_EQ(stack_->Control(Serial(2), "get 20"), "2\n");
}

// Ctrl-C in a backup of many printers: the run ends by SIGINT, no temporary file is left in the
// folder, and every profile there is whole.
TEST_F(CtlOutputTest, CtrlCInABackupOfManyPrintersLeavesNoTemporaryFile) {
  // Printer by printer the reads answer later, so the children end and write their files one
  // after another while the signal comes.
  for (int i = 1; i <= kPrinters; ++i) stack_->Control(Serial(i), "fault delay " + std::to_string(i * 40) + " on=0503");
  const std::string folder = folder_->File("backups");
  std::vector<std::string> args = {"backup", "-o", folder};
  for (int i = 1; i <= kPrinters; ++i) args.push_back(Name(i));
  const StartedCtl started = StartCtlProgram(stack_->Folder().Path(), args, TALVORIS_CTL_PROGRAM, "interrupted");
  // Once the first profiles are there.
  for (int i = 0; i < 3000; ++i) {
    std::error_code ec;
    size_t profiles = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) profiles += e.path().extension() == ".profile";
    if (profiles >= 2) break;
    ::usleep(5000);
  }
  ::kill(started.pid, SIGINT);
  const CtlRun r = FinishCtlProgram(started);
  EXPECT_EQ(r.code, 128 + SIGINT) << r.err;
  size_t whole = 0;
  for (const std::string& name : Entries(folder)) {
    EXPECT_NE(name[0], '.') << name;
    EXPECT_TRUE(name.ends_with(".profile")) << name;
    const std::string text = ReadWholeFile(folder + "/" + name);
    EXPECT_EQ(text.rfind("# talvoris-ctl settings profile", 0), 0u) << name;
    EXPECT_THAT(text, HasSubstr("\nmodel RK-210\n")) << name;
    whole += 1;
  }
  EXPECT_GE(whole, 2u);
}

// Names given on the command line may hold any bytes; the JSON documents are UTF-8 all the same,
// each bad sequence made U+FFFD.
TEST_F(CtlOutputTest, EveryJsonDocumentIsUtf8WhateverBytesItsArgumentsHold) {
  const std::string bad = "OUT-\xFF\xC3";
  const std::string repaired = "OUT-\xEF\xBF\xBD\xEF\xBF\xBD";
  const std::string badFile = folder_->Write("pro\xFF.profile", ReadWholeFile(profile_));
  const struct {
    std::vector<std::string> args;
    int code;
    std::string holds;
  } cases[] = {
      {{"apply", profile_, bad, "--json"}, 3, "\"printer\": \"" + repaired + "\""},
      {{"apply", profile_, Name(1), bad, "--json"}, 7, "\"printer\": \"" + repaired + "\""},
      {{"show", Name(1), bad, "--json"}, 7, "\"printer\": \"" + repaired + "\""},
      {{"backup", Name(1), bad, "-o", folder_->File("backups"), "--json"}, 7, "\"printer\": \"" + repaired + "\""},
      {{"diff", badFile, Name(1), "--json"}, 0, "pro\xEF\xBF\xBD.profile\""},
  };
  for (const auto& c : cases) {
    const CtlRun r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.err;
    EXPECT_TRUE(IsJson(r.out)) << c.args[0] << ": " << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.holds)) << c.args[0];
  }
}

}  // namespace
}  // namespace talvoris::test
