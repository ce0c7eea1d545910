// talvoris-ctl over many printers: the child-process runner on its own (children that hang,
// crash, flood their output or are interrupted), then the program against emulated printers
// behind a private cupsd and the driver service, one of them silent and one unknown.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <iostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ctl/ctl_fleet.h"
#include "ctl/ctl_fleet_commands.h"
#include "ctl/ctl_json_reader.h"
#include "tests/gui/printer_stack.h"
#include "tests/integration/ctl_runner.h"
#include "tests/support/temp_folder.h"

namespace talvoris::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace talvoris::ctl;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ProcessAlive(const std::string& pidFile) {
  const std::string text = ReadFileText(pidFile);
  if (text.empty()) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(text));
  return ::kill(pid, 0) == 0;
}

// Waits (up to 10 s) until the process whose pid is in `pidFile` has gone.
bool GoneSoon(const std::string& pidFile) {
  for (int i = 0; i < 1000 && ProcessAlive(pidFile); ++i) usleep(10000);
  return !ProcessAlive(pidFile);
}

ChildTask Shell(const std::string& name, const std::string& script) { return {name, {"-c", script, "sh"}}; }

FleetRunOptions ShellRun(int jobs, int timeoutMs) {
  FleetRunOptions options;
  options.program = "/bin/sh";
  options.jobs = jobs;
  options.timeoutMs = timeoutMs;
  return options;
}

// ---- the runner ----

TEST(CtlFleetRunner, EveryChildEndsInItsOwnResultWhateverTheOthersDo) {
  TempFolder folder;
  const std::string sleeper = folder.File("sleeper.pid");
  const std::vector<ChildTask> tasks = {
      Shell("ok", "printf '{\"items\": []}'; echo 'talvoris-ctl: said first' >&2; echo 'talvoris-ctl: said last' >&2"),
      Shell("code", "echo 'talvoris-ctl: The printer \"x\" does not answer.' >&2; exit 4"),
      // A hang whose process group holds another process: both are stopped at the time limit.
      Shell("hang", "sleep 300 & echo $! > '" + sleeper + "'; wait"),
      Shell("crash", "kill -SEGV $$"),
      Shell("flood", "head -c 40000000 /dev/zero"),
      Shell("control", "printf 'a\\033[2Jb\\001\\n' >&2; exit 9"),
  };
  FleetRunOptions options = ShellRun(6, 1500);
  int interrupted = -1;
  const int64_t start = NowMs();
  const std::vector<ChildResult> r = RunChildren(tasks, options, interrupted);
  EXPECT_LT(NowMs() - start, 60000);
  EXPECT_EQ(interrupted, 0);
  ASSERT_EQ(r.size(), tasks.size());

  EXPECT_EQ(r[0].end, ChildEnd::kExited);
  EXPECT_EQ(r[0].exitCode, 0);
  EXPECT_EQ(r[0].out, "{\"items\": []}");
  EXPECT_EQ(r[0].lastError, "said last");

  EXPECT_EQ(r[1].end, ChildEnd::kExited);
  EXPECT_EQ(r[1].exitCode, 4);
  EXPECT_EQ(r[1].lastError, "The printer \"x\" does not answer.");

  EXPECT_EQ(r[2].end, ChildEnd::kTimedOut);
  EXPECT_GE(r[2].elapsedMs, 1500);
  EXPECT_TRUE(GoneSoon(sleeper)) << "the hung child's own child still runs";

  EXPECT_EQ(r[3].end, ChildEnd::kSignalled);
  EXPECT_EQ(r[3].signal, SIGSEGV);

  EXPECT_EQ(r[4].end, ChildEnd::kOutputTooLarge);
  EXPECT_TRUE(r[4].out.empty());

  // Terminal control bytes of a child never reach the parent's terminal or its JSON.
  EXPECT_EQ(r[5].exitCode, 9);
  EXPECT_EQ(r[5].lastError, "a?[2Jb?");
}

TEST(CtlFleetRunner, NoMoreThanJobsRunAtOnce) {
  TempFolder folder;
  const std::string log = folder.File("log");
  std::vector<ChildTask> tasks;
  for (int i = 0; i < 7; ++i) tasks.push_back(Shell("p" + std::to_string(i), "echo + >> '" + log + "'; sleep 0.2; echo - >> '" + log + "'"));
  for (const int jobs : {1, 3}) {
    std::filesystem::remove(log);
    int interrupted = 0;
    const std::vector<ChildResult> r = RunChildren(tasks, ShellRun(jobs, 60000), interrupted);
    for (const ChildResult& c : r) EXPECT_EQ(c.exitCode, 0);
    int running = 0, most = 0, started = 0;
    std::istringstream lines(ReadFileText(log));
    for (std::string line; std::getline(lines, line);) {
      running += line == "+" ? 1 : -1;
      started += line == "+" ? 1 : 0;
      most = std::max(most, running);
    }
    EXPECT_EQ(started, 7);
    EXPECT_LE(most, jobs);
    EXPECT_GE(most, 1);
  }
}

TEST(CtlFleetRunner, ASignalToTheParentStopsTheChildrenAndStartsNoMore) {
  TempFolder folder;
  const std::string sleeper = folder.File("sleeper.pid");
  const std::string late = folder.File("late");
  const std::vector<ChildTask> tasks = {
      Shell("sleeper", "sleep 300 & echo $! > '" + sleeper + "'; wait"),
      // Once the sleeper's pid is out, SIGTERM to the parent (this test).
      Shell("signaller", "while [ ! -s '" + sleeper + "' ]; do sleep 0.01; done; kill -TERM $PPID; sleep 300"),
      Shell("late", "touch '" + late + "'"),
  };
  int interrupted = 0;
  const int64_t start = NowMs();
  const std::vector<ChildResult> r = RunChildren(tasks, ShellRun(2, 600000), interrupted);
  EXPECT_LT(NowMs() - start, 60000);
  EXPECT_EQ(interrupted, SIGTERM);
  for (const ChildResult& c : r) EXPECT_EQ(c.end, ChildEnd::kInterrupted);
  EXPECT_TRUE(GoneSoon(sleeper));
  EXPECT_FALSE(std::filesystem::exists(late));
  // The handler of before is back: this process still ignores nothing it did not ignore.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A child that does not end on SIGTERM is killed outright, in the middle of writing its file: the
// temporary file it leaves is removed once it has gone, and nothing else in the folder.
TEST(CtlFleetRunner, TheTemporaryFileOfAChildKilledWhileWritingIsRemoved) {
  TempFolder folder;
  const std::string file = folder.File("P.profile");
  const std::vector<std::string> others = {"P.profile.Ab3dE9", ".Q.profile.Ab3dE9", ".P.profile.Ab3d"};
  for (const std::string& name : others) folder.Write(name, "not ours");
  ChildTask stuck = Shell("stuck", "trap '' TERM; : > '" + folder.File(".P.profile.Ab3dE9") + "'; sleep 300");
  stuck.outputFile = file;
  int interrupted = 0;
  const std::vector<ChildResult> r = RunChildren({stuck}, ShellRun(1, 300), interrupted);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].end, ChildEnd::kTimedOut);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder.Path())) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ::testing::UnorderedElementsAreArray(others));
}

// A child that has told of a write sequence on its report channel (descriptor 3) and holds off
// SIGTERM, as talvoris-ctl does from its first write to its last read-back, is given the time to
// finish it, beyond the grace of a plain stop; one that told nothing is stopped as before. What
// each told last comes back with its result.
TEST(CtlFleetRunner, AStopWaitsForAChildInItsWriteSequenceAndKeepsWhatItTold) {
  TempFolder folder;
  const std::string writing = folder.File("writing");
  const std::vector<ChildTask> tasks = {
      Shell("writer", "trap '' TERM; echo '{\"step\": 1}' >&3; touch '" + writing + "'; sleep 3; "
                      "echo '{\"step\": 2}' >&3; echo done"),
      Shell("quiet", "echo '{\"step\": 0}' >&2; sleep 300"),
      // Once the writer is in its sequence, SIGTERM to the parent (this test).
      Shell("signaller", "while [ ! -e '" + writing + "' ]; do sleep 0.01; done; kill -TERM $PPID; sleep 300"),
  };
  int interrupted = 0;
  const std::vector<ChildResult> r = RunChildren(tasks, ShellRun(3, 600000), interrupted);
  EXPECT_EQ(interrupted, SIGTERM);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].end, ChildEnd::kExited);
  EXPECT_EQ(r[0].exitCode, 0);
  EXPECT_EQ(r[0].out, "done\n");
  EXPECT_EQ(r[0].report, "{\"step\": 2}");
  EXPECT_GE(r[0].elapsedMs, 3000);
  EXPECT_EQ(r[1].end, ChildEnd::kInterrupted);
  EXPECT_EQ(r[1].report, "");
  EXPECT_EQ(r[2].end, ChildEnd::kInterrupted);
}

TEST(CtlFleetRunner, AProgramThatCannotRunIsAFailureOfItsPrinterOnly) {
  FleetRunOptions options = ShellRun(2, 60000);
  options.program = "/nonexistent/talvoris-ctl";
  int interrupted = 0;
  const std::vector<ChildResult> r = RunChildren({{"a", {}}, {"b", {}}}, options, interrupted);
  ASSERT_EQ(r.size(), 2u);
  for (const ChildResult& c : r) {
    EXPECT_EQ(c.end, ChildEnd::kExited);
    EXPECT_EQ(c.exitCode, 127);
    EXPECT_THAT(c.lastError, HasSubstr("cannot run"));
  }
}

// The close-on-exec state of this process's descriptors above 2: what a child started as a
// program would hold of them are those without the flag.
std::vector<int> InheritedDescriptors() {
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

// A child that goes on in this program (a fork, no exec) ends as a started program would, and is
// as apart from the others: its own output only, none of the others' pipes, its own end.
TEST(CtlFleetRunner, ChildrenForkedIntoThisProgramAreApartAsProgramsAre) {
  TempFolder folder;
  const std::string sleeper = folder.File("sleeper.pid");
  const std::vector<int> inherited = InheritedDescriptors();
  FleetRunOptions options;
  options.jobs = 7;
  options.timeoutMs = 1500;
  options.inProcess = [&](const std::vector<std::string>& args) -> int {
    const std::string& what = args.at(0);
    if (what == "ok") {
      std::printf("{\"items\": [");
      std::cout << "]}";
      std::fprintf(stderr, "talvoris-ctl: said first\ntalvoris-ctl: said last\n");
      return 0;
    }
    if (what == "code") return 4;
    if (what == "throws") throw std::runtime_error("no such thing");
    if (what == "crash") ::raise(SIGSEGV);
    if (what == "hang") {
      std::ofstream(sleeper) << ::getpid();
      while (true) ::pause();
    }
    if (what == "fds") {
      // Every descriptor above 2 it holds, whatever its flags, but the listing's own.
      DIR* dir = ::opendir("/proc/self/fd");
      std::vector<int> fds;
      while (const dirent* e = dir ? ::readdir(dir) : nullptr)
        if (e->d_name[0] != '.' && std::atoi(e->d_name) > 2 && std::atoi(e->d_name) != ::dirfd(dir)) fds.push_back(std::atoi(e->d_name));
      if (dir) ::closedir(dir);
      std::sort(fds.begin(), fds.end());
      for (const int fd : fds) std::printf("%d ", fd);
      return 0;
    }
    return 99;
  };
  // Buffered in this process when the children are forked: it must not come out of any child.
  std::fputs("(text of the parent, printed once)", stdout);
  std::vector<ChildTask> tasks;
  for (const char* what : {"ok", "code", "throws", "crash", "hang", "fds", "fds"}) tasks.push_back({what, {what}});
  int interrupted = -1;
  const std::vector<ChildResult> r = RunChildren(tasks, options, interrupted);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  EXPECT_EQ(interrupted, 0);
  ASSERT_EQ(r.size(), tasks.size());
  EXPECT_EQ(r[0].end, ChildEnd::kExited);
  EXPECT_EQ(r[0].exitCode, 0);
  EXPECT_EQ(r[0].out, "{\"items\": []}");
  EXPECT_EQ(r[0].lastError, "said last");
  EXPECT_EQ(r[1].exitCode, 4);
  EXPECT_EQ(r[2].end, ChildEnd::kExited);
  EXPECT_EQ(r[2].exitCode, 1);
  EXPECT_EQ(r[2].lastError, "no such thing");
  EXPECT_EQ(r[3].end, ChildEnd::kSignalled);
  EXPECT_EQ(r[3].signal, SIGSEGV);
  EXPECT_EQ(r[4].end, ChildEnd::kTimedOut);
  EXPECT_TRUE(GoneSoon(sleeper));
  // Started side by side, each holds only what it would hold as a program of its own: what it
  // inherits, and its report channel on descriptor 3.
  std::vector<int> held = inherited;
  if (std::find(held.begin(), held.end(), 3) == held.end()) held.insert(held.begin(), 3);
  std::string expected;
  for (const int fd : held) expected += std::to_string(fd) + " ";
  for (const size_t i : {5u, 6u}) {
    EXPECT_EQ(r[i].exitCode, 0);
    EXPECT_EQ(r[i].out, expected);
  }
}

// A process with a second thread is never forked to go on: the children start as programs.
TEST(CtlFleetRunner, WithASecondThreadTheChildrenStartAsPrograms) {
  FleetRunOptions options;
  options.jobs = 2;
  options.timeoutMs = 60000;
  options.inProcess = [](const std::vector<std::string>&) {
    std::printf("went on in the program");
    return 0;
  };
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) usleep(1000);
  });
  int interrupted = 0;
  // This test program itself, started anew, lists no test of that name.
  const std::vector<ChildResult> r =
      RunChildren({{"a", {"--gtest_list_tests", "--gtest_filter=NoSuchTest"}}}, options, interrupted);
  stop = true;
  other.join();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].exitCode, 0);
  EXPECT_THAT(r[0].out, Not(HasSubstr("went on")));
}

TEST(CtlFleetNames, ProfileFilesAreNamedSafely) {
  const struct {
    const char* printer;
    const char* file;
  } cases[] = {
      {"FLEET-A", "FLEET-A.profile"},
      {"usb:007", "usb-007.profile"},
      {"usb://Talvoris/RK-210?serial=RK0001", "usb-RK0001.profile"},
      {"../../etc/passwd", "_.._.._etc_passwd.profile"},
      {".hidden", "_.hidden.profile"},
      {"a b/c\\d", "a_b_c_d.profile"},
      {"", "_.profile"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProfileFileName(c.printer), c.file) << c.printer;
}

TEST(CtlFleetJson, ChildDocumentsAreReadOnlyWhenWellFormed) {
  const std::optional<Json> doc =
      ReadJsonDocument(" {\"changed\": true, \"items\": [{\"name\": \"A\\u00e9\\ud83d\\ude00\", \"old\": -1.5e3}], \"x\": null}\n");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(JsonMember(*doc, "changed"));
  EXPECT_TRUE(JsonMember(*doc, "changed")->get<bool>());
  const Json* items = JsonMember(*doc, "items");
  ASSERT_TRUE(items);
  EXPECT_EQ(JsonText(*items), "[\n  {\"name\": \"A\xC3\xA9\xF0\x9F\x98\x80\", \"old\": -1500.0}\n]");
  EXPECT_EQ(JsonMember(items->at(0), "name")->get<std::string>(), "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(JsonMember(*items, "name"), nullptr);
  for (const char* bad : {"", "{", "{\"a\": 1} {}", "{\"a\": 01}", "{\"a\": \"\x01\"}", "[1,]", "{\"a\" 1}",
                          "\"\xC3\x28\"", "{\"a\": \"\\ud800\"}", "garbage {\"items\": []}", "nul",
                          "\xEF\xBB\xBF{}", "{\"a\": 1} // note"})
    EXPECT_FALSE(ReadJsonDocument(bad)) << bad;
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_FALSE(ReadJsonDocument(nested(kMaxJsonDepth + 2)));
  EXPECT_FALSE(ReadJsonDocument(std::string(kMaxJsonDepth + 1, '[') + "1" + std::string(kMaxJsonDepth + 1, ']')));
  EXPECT_FALSE(ReadJsonDocument(std::string(100000, '[')));
  EXPECT_TRUE(ReadJsonDocument(nested(kMaxJsonDepth + 1)));
  EXPECT_TRUE(ReadJsonDocument(nested(10)));
}

// A many-printer document carries each child's items as the child wrote them: read and written
// again they are the same text.
TEST(CtlFleetJson, ChildTextWrittenAgainIsTheSame) {
  for (const char* text :
       {"{\"printer\": \"Q\", \"model\": \"RK-210\", \"items\": [\n  {\"page\": \"base\", \"index\": 0, \"value\": -3, "
        "\"value_title\": null},\n  {\"page\": \"base\", \"index\": 1, \"value\": 2147483647, \"value_title\": \"\\\"x\\\"\\t\\u001f\"}\n]}",
        "{\"changed\": false, \"check\": true, \"printers\": [], \"summary\": {\"changed\": 0, \"unchanged\": 0, \"failed\": 0}}",
        "{\"steps\": [\n  {\"step\": \"a\", \"done\": true}\n], \"values\": {\"steps_to_do\": [\"one\", \"two\"], \"pages\": 12}}",
        "{\"printers\": [\n  {\"printer\": \"A\", \"items\": [\n  {\"name\": \"B\"}\n]}\n], \"values\": {}}"}) {
    const std::optional<Json> doc = ReadJsonDocument(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(JsonText(*doc), text);
  }
}

TEST(CtlFleetJson, WholeNumbersAreTakenOnlyWhenTheyFit) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {{"0", 0},       {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}, {"2147483648", std::nullopt},
               {"-2147483649", std::nullopt}, {"1.0", std::nullopt}, {"1e2", std::nullopt}, {"\"5\"", std::nullopt},
               {"true", std::nullopt}, {"null", std::nullopt}};
  for (const auto& c : cases) {
    const std::optional<Json> doc = ReadJsonDocument(c.text);
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(JsonInt32(*doc), c.value) << c.text;
  }
}

// Strings are written UTF-8 whatever bytes they were given, and read back as they were meant.
TEST(CtlFleetJson, StringsReadBackAsWritten) {
  const struct {
    std::string given;
    std::string written;
    std::string readBack;
  } cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"q\"b\\n\n\t\r\x01", "\"q\\\"b\\\\n\\n\\t\\r\\u0001\"", "q\"b\\n\n\t\r\x01"},
      {"\xC3\xA9\xE6\x97\xA5", "\"\xC3\xA9\xE6\x97\xA5\"", "\xC3\xA9\xE6\x97\xA5"},
      {"OUT-\xFF\xC3", "\"OUT-\xEF\xBF\xBD\xEF\xBF\xBD\"", "OUT-\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE6\x97", "\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.given), c.written) << c.given;
    const std::optional<Json> back = ReadJsonDocument(JsonString(c.given));
    ASSERT_TRUE(back) << c.given;
    EXPECT_EQ(back->get<std::string>(), c.readBack) << c.given;
  }
}

// ---- the program against emulated printers ----

// Four RK-210 printers (FLEET-D without a queue, FLEET-A also behind a second queue) and an
// IJ-560, all reached by children of talvoris-ctl.
class CtlFleetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PrinterStackOptions options;
    for (const char* letter : {"A", "B", "C", "D"})
      options.printers.push_back({std::string("FLEET-") + letter, "RK-210", std::string("FL-") + letter});
    options.printers.push_back({"FLEET-INK", "IJ-560", "FL-INK"});
    stack_ = std::make_unique<PrinterStack>(options);
    const std::string driver = stack_->Folder().File("driver");
    std::filesystem::create_directories(driver + "/3");
    for (const char* model : {"RK-210", "IJ-560"})
      std::filesystem::copy_file(PrinterStack::MenuFile(model), driver + "/3/" + model + "_Settings.Dat");
    setenv("TALVORIS_DRIVER_DIR", driver.c_str(), 1);
    stack_->Cups().DeleteQueue("FLEET-D");
    stack_->Cups().AddUsbQueue("FLEET-A2", "usb://Talvoris/RK-210?serial=FL-A", "RK-210");
  }
  static void TearDownTestSuite() {
    unsetenv("TALVORIS_DRIVER_DIR");
    stack_.reset();
  }
  void SetUp() override {
    for (const char* serial : kSerials) {
      stack_->Control(serial, "clear");
      stack_->TakeFrames(serial);
    }
  }

  static CtlRun Run(std::vector<std::string> args) {
    return RunCtlProgram(stack_->Folder().Path(), std::move(args), TALVORIS_CTL_PROGRAM);
  }
  static bool IsJson(const std::string& text) { return IsJsonDocument(text, stack_->Folder().File("doc.json")); }

  // The printers of a run's JSON document, by name: exit code and error.
  static std::map<std::string, std::pair<int, std::string>> Printers(const std::string& json) {
    std::map<std::string, std::pair<int, std::string>> out;
    const std::optional<Json> doc = ReadJsonDocument(json);
    if (!doc || !JsonMember(*doc, "printers")) return out;
    for (const Json& p : *JsonMember(*doc, "printers")) {
      const Json* error = JsonMember(p, "error");
      out[p.at("printer").get<std::string>()] = {p.at("exit").get<int>(),
                                                 error && error->is_string() ? error->get<std::string>() : "-"};
    }
    return out;
  }

  static constexpr const char* kSerials[] = {"FL-A", "FL-B", "FL-C", "FL-D", "FL-INK"};
  static constexpr const char* kUsbD = "usb://Talvoris/RK-210?serial=FL-D";
  static inline std::unique_ptr<PrinterStack> stack_;
};

TEST_F(CtlFleetTest, ShowOverSeveralPrintersReadsTheOthersWhenOneIsSilentAndOneUnknown) {
  stack_->Control("FL-B", "fault silence on=0503");
  stack_->Control("FL-C", "set 20 2");
  const CtlRun json = Run({"show", "FLEET-A", "FLEET-B", "NO-SUCH-PRINTER", "FLEET-C", kUsbD, "--json", "--lang", "EN"});
  EXPECT_EQ(json.code, 7) << json.err;
  ASSERT_TRUE(IsJson(json.out)) << json.out;
  const auto printers = Printers(json.out);
  ASSERT_EQ(printers.size(), 5u) << json.out;
  EXPECT_EQ(printers.at("FLEET-A"), std::make_pair(0, std::string("-")));
  EXPECT_EQ(printers.at("FLEET-C"), std::make_pair(0, std::string("-")));
  EXPECT_EQ(printers.at(kUsbD), std::make_pair(0, std::string("-")));
  EXPECT_EQ(printers.at("FLEET-B").first, 4);
  EXPECT_THAT(printers.at("FLEET-B").second, HasSubstr("does not answer"));
  EXPECT_EQ(printers.at("NO-SUCH-PRINTER").first, 3);
  EXPECT_THAT(printers.at("NO-SUCH-PRINTER").second, HasSubstr("NO-SUCH-PRINTER"));
  EXPECT_THAT(json.out, HasSubstr("{\"printer\": \"FLEET-C\", \"exit\": 0, \"error\": null, \"model\": \"RK-210\", \"items\": [\n"
                                  "  {\"page\": \"base\", \"index\": 0, \"name\": \"PrintDensity\", \"title\": \"Print density\", "
                                  "\"value\": 2, \"value_title\": \"Dark\"}"));
  EXPECT_THAT(json.out, HasSubstr("\"summary\": {\"read\": 3, \"failed\": 2}}"));
  // Nothing but value reads reached any printer.
  for (const char* serial : kSerials)
    for (const std::string& frame : stack_->TakeFrames(serial)) EXPECT_EQ(frame.rfind("1B 1D 1E 05 03", 0), 0u) << frame;

  // Text: the item lines by printer, then the summary table on stdout; no progress bar off a terminal.
  const CtlRun text = Run({"show", "FLEET-C", "FLEET-B", "--lang", "EN"});
  EXPECT_EQ(text.code, 7);
  EXPECT_THAT(text.out, HasSubstr("FLEET-C\tbase\t0\tPrintDensity\tPrint density\t2\tDark\n"));
  EXPECT_THAT(text.out, HasSubstr("\nPRINTER  RESULT  DETAIL\n"
                                  "FLEET-C  read    14 item(s)\n"
                                  "FLEET-B  failed  The printer \"FLEET-B\" does not answer. (exit 4)\n"
                                  "2 printer(s): 1 read, 1 failed\n"));
  EXPECT_THAT(text.err, Not(HasSubstr("[")));
}

TEST_F(CtlFleetTest, HelpNamesExitCode7AndTheManyPrinterOptions) {
  const CtlRun r = Run({"--help"});
  ASSERT_EQ(r.code, 0);
  for (const char* text : {"--model MODEL", "--jobs N", "--timeout SECONDS", "-o FOLDER", "7 some\nprinters"})
    EXPECT_THAT(r.out, HasSubstr(text));
  const std::string man = ReadFileText(std::string(TALVORIS_SOURCE_ROOT) + "/dist/man/talvoris-ctl.1");
  EXPECT_THAT(man, HasSubstr("7 some printers of a run over several printers failed"));
  EXPECT_THAT(man, HasSubstr(".SH MANY PRINTERS"));
}

TEST_F(CtlFleetTest, AModelIsEveryPrinterOfItOnce) {
  const CtlRun r = Run({"show", "--model", "rk-210", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(IsJson(r.out)) << r.out;
  // FLEET-A2 leads to FLEET-A's printer; FLEET-D has no queue; the IJ-560 is of another model.
  std::vector<std::string> names;
  for (const auto& [name, result] : Printers(r.out)) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("FLEET-A", "FLEET-B", "FLEET-C", kUsbD));
  EXPECT_EQ(stack_->TakeFrames("FL-INK").size(), 0u);

  EXPECT_EQ(Run({"show", "--model", "RK-999"}).code, 3);
  EXPECT_EQ(Run({"show", "FLEET-A", "--model", "RK-210"}).code, 2);
  // One printer of a model: its own exit code.
  stack_->Control("FL-INK", "fault silence on=0503");
  EXPECT_EQ(Run({"show", "--model", "IJ-560"}).code, 4);
}

TEST_F(CtlFleetTest, JobsBoundHowManyPrintersAreServedAtOnce) {
  // Each page read answers 1 s late: four printers one at a time take at least 4 s, two at a
  // time at least 2 s.
  for (const char* serial : {"FL-A", "FL-B", "FL-C", "FL-D"}) stack_->Control(serial, "fault delay 1000 on=0503");
  const std::vector<std::string> four = {"show", "FLEET-A", "FLEET-B", "FLEET-C", kUsbD};
  for (const int jobs : {1, 2}) {
    std::vector<std::string> args = four;
    args.insert(args.end(), {"--jobs", std::to_string(jobs)});
    const int64_t start = NowMs();
    const CtlRun r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_GE(NowMs() - start, 4000 / jobs) << "--jobs " << jobs;
  }
}

TEST_F(CtlFleetTest, APrinterThatHangsIsStoppedAtItsTimeLimit) {
  // Its replies come an hour late: without the time limit its child would wait for each read.
  stack_->Control("FL-B", "fault delay 3600000 on=0503");
  const CtlRun r = Run({"show", "FLEET-A", "FLEET-B", "--timeout", "1", "--json", "--lang", "EN"});
  EXPECT_EQ(r.code, 7) << r.err;
  const auto printers = Printers(r.out);
  EXPECT_EQ(printers.at("FLEET-A").first, 0);
  // Its child would give up on its own after some seconds; the time limit comes first.
  EXPECT_EQ(printers.at("FLEET-B"), std::make_pair(4, std::string("no result within 1 s: stopped")));
  stack_->Control("FL-B", "clear");
}

// --timeout is honoured with one printer too: the run stops itself as a printer's process of a
// run over several printers is stopped. `run` refuses it: Ctrl-C stops a maintenance action
// with its abort command.
TEST_F(CtlFleetTest, ATimeoutStopsARunOnOnePrinterToo) {
  stack_->Control("FL-B", "fault delay 3600000 on=0503");
  const CtlRun r = Run({"show", "FLEET-B", "--timeout", "1", "--lang", "EN"});
  stack_->Control("FL-B", "clear");
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(r.err, "talvoris-ctl: No result within 1 s (--timeout): stopped.\n");
  EXPECT_EQ(r.out, "");
  const CtlRun maintenance = Run({"run", "FLEET-INK", "clean", "--timeout", "5"});
  EXPECT_EQ(maintenance.code, 2);
  EXPECT_THAT(maintenance.err, HasSubstr("--timeout is not taken by run"));
  EXPECT_THAT(stack_->TakeFrames("FL-INK"), IsEmpty());
}

// ---- apply and backup over several printers ----

constexpr const char* kEnter = "1B 1D 1E 05 01 1B 1D 1F";
constexpr const char* kSave = "1B 1D 1E 05 02 1B 1D 1F";

// The frames other than value reads among what a printer received.
std::vector<std::string> SetFrames(const std::vector<std::string>& frames) {
  std::vector<std::string> sets;
  for (const std::string& f : frames)
    if (f.rfind("1B 1D 1E 05 03", 0) != 0) sets.push_back(f);
  return sets;
}

class CtlFleetApplyTest : public CtlFleetTest {
 protected:
  void SetUp() override {
    CtlFleetTest::SetUp();
    // Every printer at PrintDensity 1, PrintSpeed 1, Beeper 1; the profile wants 2, 0, 0.
    for (const char* serial : kSerials)
      for (const char* code : {"20", "21", "2B"}) stack_->Control(serial, std::string("set ") + code + " 1");
    profile_ = stack_->Folder().Write("three.profile",
                                      "talvoris-profile 1\nmodel RK-210\n[base]\nPrintDensity = 2\nPrintSpeed = 0\n"
                                      "Beeper = 0\n");
  }
  static std::vector<std::string> Values(const std::string& serial) {
    std::vector<std::string> values;
    for (const char* code : {"20", "21", "2B"}) values.push_back(stack_->Control(serial, std::string("get ") + code));
    return values;
  }
  static std::vector<std::string> Taken() { return {"2\n", "0\n", "0\n"}; }
  static std::vector<std::string> Untouched() { return {"1\n", "1\n", "1\n"}; }
  std::string profile_;
};

TEST_F(CtlFleetApplyTest, TheOthersAreAppliedWhenOneStopsAnsweringAndOneIsUnknown) {
  // FLEET-B's pages are read and its settings written; then it answers no more.
  stack_->Control("FL-B", "fault silence on=050301");
  const CtlRun r = Run({"apply", profile_, "FLEET-A", "FLEET-B", "NO-SUCH-PRINTER", "FLEET-C", kUsbD, "--json", "--lang", "EN"});
  EXPECT_EQ(r.code, 7) << r.err;
  ASSERT_TRUE(IsJson(r.out)) << r.out;
  EXPECT_EQ(r.out.rfind("{\"changed\": true, \"check\": false, \"printers\": [\n", 0), 0u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("{\"printer\": \"FLEET-A\", \"changed\": true, \"exit\": 0, \"error\": null, \"items\": [\n"
                               "  {\"page\": \"base\", \"index\": 0, \"name\": \"PrintDensity\", \"title\": \"Print density\", "
                               "\"old\": 1, \"old_title\": \"Normal\", \"new\": 2, \"new_title\": \"Dark\"},"));
  // What reached FLEET-B before it fell silent is told with its failure.
  EXPECT_THAT(r.out, HasSubstr("{\"printer\": \"FLEET-B\", \"changed\": true, \"exit\": 4, \"error\": \"The printer \\\"FLEET-B\\\" "
                               "does not answer."));
  EXPECT_THAT(r.out, HasSubstr("{\"printer\": \"NO-SUCH-PRINTER\", \"changed\": false, \"exit\": 3, \"error\": \"No printer "
                               "\\\"NO-SUCH-PRINTER\\\" was found"));
  EXPECT_THAT(r.out, HasSubstr("\"summary\": {\"changed\": 3, \"unchanged\": 0, \"failed\": 2}}"));
  const auto printers = Printers(r.out);
  EXPECT_EQ(printers.at(kUsbD).first, 0);
  EXPECT_EQ(printers.at("FLEET-C").first, 0);
  // Each printer got one run of the setting mode with the three items, and nothing else.
  for (const char* serial : {"FL-A", "FL-B", "FL-C", "FL-D"}) {
    EXPECT_THAT(SetFrames(stack_->TakeFrames(serial)),
                ElementsAre(kEnter, "1B 1D 1E 04 20 02 1B 1D 1F", "1B 1D 1E 04 21 00 1B 1D 1F", "1B 1D 1E 04 2B 00 1B 1D 1F", kSave))
        << serial;
    EXPECT_EQ(Values(serial), Taken()) << serial;
  }
  EXPECT_THAT(stack_->TakeFrames("FL-INK"), IsEmpty());

  // A second run changes nothing and writes nothing.
  stack_->Control("FL-B", "clear");
  const CtlRun again = Run({"apply", profile_, "FLEET-A", "FLEET-B", "FLEET-C", kUsbD, "--json"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("\"summary\": {\"changed\": 0, \"unchanged\": 4, \"failed\": 0}}"));
  EXPECT_EQ(again.out.rfind("{\"changed\": false, ", 0), 0u);
  for (const char* serial : {"FL-A", "FL-B", "FL-C", "FL-D"}) EXPECT_THAT(SetFrames(stack_->TakeFrames(serial)), IsEmpty());
}

TEST_F(CtlFleetApplyTest, TextOutputEndsWithTheSummaryTable) {
  stack_->Control("FL-C", "set 20 2");
  stack_->Control("FL-C", "set 21 0");
  stack_->Control("FL-C", "set 2B 0");
  const CtlRun r = Run({"apply", profile_, "FLEET-A", "FLEET-C", "NO-SUCH-PRINTER", "--lang", "EN"});
  EXPECT_EQ(r.code, 7);
  EXPECT_THAT(r.out, HasSubstr("FLEET-A\tPrintDensity\t1 -> 2\nFLEET-A\tPrintSpeed\t1 -> 0\nFLEET-A\tBeeper\t1 -> 0\n"
                               "FLEET-C\tunchanged\nNO-SUCH-PRINTER\tfailed\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("FLEET-A +changed +PrintDensity, PrintSpeed, Beeper\n"
                                              "FLEET-C +unchanged +-\n"
                                              "NO-SUCH-PRINTER +failed +No printer \"NO-SUCH-PRINTER\" was found"));
  // stderr is no terminal here: no progress bar.
  EXPECT_THAT(r.err, Not(HasSubstr("\r")));
}

TEST_F(CtlFleetApplyTest, CheckChangesNothing) {
  const CtlRun r = Run({"apply", profile_, "--model", "RK-210", "--check", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(IsJson(r.out)) << r.out;
  EXPECT_EQ(r.out.rfind("{\"changed\": true, \"check\": true, ", 0), 0u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\"summary\": {\"changed\": 4, \"unchanged\": 0, \"failed\": 0}}"));
  for (const char* serial : {"FL-A", "FL-B", "FL-C", "FL-D"}) {
    EXPECT_THAT(SetFrames(stack_->TakeFrames(serial)), IsEmpty()) << serial;
    EXPECT_EQ(Values(serial), Untouched()) << serial;
  }
}

TEST_F(CtlFleetApplyTest, AModelIsAppliedToEachOfItsPrintersOnce) {
  const CtlRun r = Run({"apply", profile_, "--model", "RK-210", "--jobs", "2", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& [name, result] : Printers(r.out)) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("FLEET-A", "FLEET-B", "FLEET-C", kUsbD));
  // FLEET-A2 leads to FLEET-A's printer and is not served a second time.
  EXPECT_EQ(SetFrames(stack_->TakeFrames("FL-A")).size(), 5u);
  EXPECT_EQ(Values("FL-A"), Taken());
  EXPECT_EQ(Values("FL-INK"), Untouched());
}

TEST_F(CtlFleetApplyTest, ABadProfileFailsEveryPrinterBeforeAnyIsTouched) {
  const std::string bad = stack_->Folder().Write("bad.profile", "talvoris-profile 1\nmodel RK-210\n[base]\nPrintDensity = x\n");
  const CtlRun r = Run({"apply", bad, "FLEET-A", "FLEET-B", "--lang", "EN", "--json"});
  EXPECT_EQ(r.code, 7);
  EXPECT_THAT(r.err, HasSubstr("bad.profile"));
  ASSERT_TRUE(IsJson(r.out)) << r.out;
  const auto printers = Printers(r.out);
  ASSERT_EQ(printers.size(), 2u);
  for (const auto& [name, result] : printers) {
    EXPECT_EQ(result.first, 6) << name;
    EXPECT_THAT(result.second, HasSubstr("bad.profile")) << name;
  }
  for (const char* serial : {"FL-A", "FL-B"}) EXPECT_THAT(stack_->TakeFrames(serial), IsEmpty());
  // The one printer of a model: its own code.
  EXPECT_EQ(Run({"apply", bad, "--model", "IJ-560"}).code, 6);
  EXPECT_EQ(Run({"apply", profile_, "FLEET-A", "--model", "RK-210"}).code, 2);
}

// Two queues of one printer, its usb:NNN and its usb:// URI are one printer: one process, one
// run of the setting mode, one save, reported once under its first name with the others.
TEST_F(CtlFleetApplyTest, APrinterNamedSeveralWaysIsRunOnce) {
  std::string usbA;
  std::istringstream lines(Run({"printers"}).out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("\tFL-A\t") != std::string::npos && line.find("\tUSB") != std::string::npos)
      usbA = "usb:" + line.substr(line.find("\tUSB") + 4, 3);
  ASSERT_FALSE(usbA.empty());
  const std::string uriA = "usb://Talvoris/RK-210?serial=FL-A";
  const CtlRun r = Run({"apply", profile_, "FLEET-A", "FLEET-A2", usbA, "FLEET-B", uriA, "--json", "--lang", "EN"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(IsJson(r.out)) << r.out;
  std::vector<std::string> names;
  for (const auto& [name, result] : Printers(r.out)) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("FLEET-A", "FLEET-B"));
  EXPECT_THAT(r.out, HasSubstr("\"names\": [\"FLEET-A\", \"FLEET-A2\", \"" + usbA + "\", \"" + uriA + "\"]}"));
  EXPECT_THAT(r.out, HasSubstr("\"summary\": {\"changed\": 2, \"unchanged\": 0, \"failed\": 0}}"));
  EXPECT_THAT(SetFrames(stack_->TakeFrames("FL-A")),
              ElementsAre(kEnter, "1B 1D 1E 04 20 02 1B 1D 1F", "1B 1D 1E 04 21 00 1B 1D 1F", "1B 1D 1E 04 2B 00 1B 1D 1F", kSave));
  EXPECT_EQ(Values("FL-A"), Taken());

  // In text, and for show: one row, with the other names.
  const CtlRun text = Run({"show", usbA, "FLEET-A2", "FLEET-C", "FLEET-A", "--lang", "EN"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_THAT(text.out, ::testing::ContainsRegex("\n" + usbA + " +read +14 item\\(s\\) \\(also named FLEET-A2, FLEET-A\\)\n"
                                                 "FLEET-C +read +14 item\\(s\\)\n2 printer\\(s\\): 2 read, 0 failed\n"));
  // A name that leads nowhere stands for itself.
  const CtlRun unknown = Run({"show", "NO-SUCH-PRINTER", "NO-SUCH-PRINTER-2", "--json"});
  EXPECT_EQ(Printers(unknown.out).size(), 2u) << unknown.out;
}

TEST_F(CtlFleetApplyTest, BackupOfSeveralPrintersWritesOneFileEach) {
  const std::string folder = stack_->Folder().File("backups");
  const CtlRun r = Run({"backup", "FLEET-A", kUsbD, "NO-SUCH-PRINTER", "-o", folder, "--json"});
  EXPECT_EQ(r.code, 7) << r.err;
  ASSERT_TRUE(IsJson(r.out)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("{\"printer\": \"FLEET-A\", \"exit\": 0, \"error\": null, \"file\": \"" + folder + "/FLEET-A.profile\"}"));
  EXPECT_THAT(r.out, HasSubstr("\"summary\": {\"saved\": 2, \"failed\": 1}}"));
  for (const char* name : {"FLEET-A.profile", "usb-FL-D.profile"}) {
    const std::string text = ReadFileText(folder + "/" + name);
    EXPECT_THAT(text, HasSubstr("model RK-210\n")) << name;
    EXPECT_THAT(text, HasSubstr("\nPrintDensity = 1  # Normal\n")) << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
  // Backups only read.
  for (const char* serial : {"FL-A", "FL-D"}) EXPECT_THAT(SetFrames(stack_->TakeFrames(serial)), IsEmpty());
  // -o must be a folder for several printers.
  EXPECT_EQ(Run({"backup", "FLEET-A", "FLEET-B", "-o", profile_}).code, 2);
}

// A queue whose name starts with "-" (lpadmin -p -Counter-1 makes one): given after "--", and
// handed to each printer's process after "--", it is never read as an option.
TEST_F(CtlFleetApplyTest, AQueueNamedLikeAnOptionIsServedAfterTheEndOfOptions) {
  constexpr const char* kDashed = "-Counter-1";
  stack_->Cups().AddUsbQueue(kDashed, kUsbD, "RK-210");
  struct Remove {
    ~Remove() { stack_->Cups().DeleteQueue(kDashed); }
  } remove;
  // One printer.
  const CtlRun show = Run({"show", "--lang", "EN", "--", kDashed});
  EXPECT_EQ(show.code, 0) << show.err;
  EXPECT_THAT(show.out, HasSubstr("base\t0\tPrintDensity\tPrint density\t1\tNormal\n"));
  const CtlRun bare = Run({"show", kDashed});
  EXPECT_EQ(bare.code, 2);
  EXPECT_THAT(bare.err, HasSubstr("unknown option \"-Counter-1\" (a printer or file whose name starts with \"-\" goes after \"--\")"));
  // A model: the queue is the name its printer's process is given.
  const CtlRun model = Run({"apply", "--model", "RK-210", "--json", "--", profile_});
  EXPECT_EQ(model.code, 0) << model.err;
  std::vector<std::string> names;
  for (const auto& [name, result] : Printers(model.out)) names.push_back(name);
  EXPECT_THAT(names, ElementsAre(kDashed, "FLEET-A", "FLEET-B", "FLEET-C"));
  EXPECT_EQ(Values("FL-D"), Taken());
  // Printers named on the command line: a backup of each, and a show.
  const std::string folder = stack_->Folder().File("dashed");
  const CtlRun backup = Run({"backup", "-o", folder, "--json", "--", kDashed, "FLEET-B"});
  EXPECT_EQ(backup.code, 0) << backup.out;
  EXPECT_THAT(ReadFileText(folder + "/-Counter-1.profile"), HasSubstr("\nPrintDensity = 2  # "));
  const CtlRun several = Run({"show", "--json", "--", kDashed, "FLEET-B"});
  EXPECT_EQ(several.code, 0) << several.out;
  EXPECT_THAT(several.out, HasSubstr("\"summary\": {\"read\": 2, \"failed\": 0}}"));
}

// ---- an apply stopped part way ----

// Twenty RK-210 printers, each behind a queue, whose value reads answer late: an apply spends
// most of its time in page reads and read-backs, so a stop finds printers in every state.
class CtlFleetInterruptTest : public ::testing::Test {
 protected:
  static constexpr int kPrinters = 20;
  static void SetUpTestSuite() {
    PrinterStackOptions options;
    for (int i = 1; i <= kPrinters; ++i) options.printers.push_back({Name(i), "RK-210", Serial(i)});
    stack_ = std::make_unique<PrinterStack>(options);
    const std::string driver = stack_->Folder().File("driver");
    std::filesystem::create_directories(driver + "/3");
    std::filesystem::copy_file(PrinterStack::MenuFile("RK-210"), driver + "/3/RK-210_Settings.Dat");
    setenv("TALVORIS_DRIVER_DIR", driver.c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("TALVORIS_DRIVER_DIR");
    stack_.reset();
  }
  static std::string Name(int i) { return "STOP-" + std::to_string(100 + i).substr(1); }
  static std::string Serial(int i) { return "ST-" + std::to_string(100 + i).substr(1); }
  static inline std::unique_ptr<PrinterStack> stack_;
};

TEST_F(CtlFleetInterruptTest, EveryPrinterChangedBeforeTheStopIsReportedChanged) {
  std::vector<std::string> args = {"apply", stack_->Folder().Write("stop.profile",
                                                                   "talvoris-profile 1\nmodel RK-210\n[base]\nPrintDensity = 2\n"
                                                                   "PrintSpeed = 0\nBeeper = 0\n"),
                                   "--json", "--jobs", "10", "--lang", "EN"};
  std::map<std::string, std::vector<std::string>> frames;
  for (int i = 1; i <= kPrinters; ++i) {
    args.push_back(Name(i));
    for (const char* code : {"20", "21", "2B"}) stack_->Control(Serial(i), std::string("set ") + code + " 1");
    stack_->Control(Serial(i), "clear");
    stack_->Control(Serial(i), "fault delay 150 on=0503");
    stack_->TakeFrames(Serial(i));
  }
  const auto collect = [&] {
    bool saved = false;
    for (int i = 1; i <= kPrinters; ++i) {
      for (std::string& f : stack_->TakeFrames(Serial(i))) frames[Serial(i)].push_back(std::move(f));
      for (const std::string& f : frames[Serial(i)]) saved = saved || f == kSave;
    }
    return saved;
  };
  const StartedCtl started = StartCtlProgram(stack_->Folder().Path(), args, TALVORIS_CTL_PROGRAM, "stopped");
  // The stop comes as soon as one printer has its Save: that one is in its read-back, the others
  // anywhere from not started to done.
  const int64_t start = NowMs();
  while (!collect() && NowMs() - start < 60000) usleep(10000);
  ::kill(started.pid, SIGINT);
  const CtlRun r = FinishCtlProgram(started);
  collect();
  EXPECT_EQ(r.code, 128 + SIGINT) << r.err;
  ASSERT_TRUE(IsJsonDocument(r.out, stack_->Folder().File("stopped.json"))) << r.out;
  const std::optional<Json> doc = ReadJsonDocument(r.out);
  ASSERT_TRUE(doc);
  const Json* printers = JsonMember(*doc, "printers");
  ASSERT_TRUE(printers && printers->is_array());
  ASSERT_EQ(printers->size(), static_cast<size_t>(kPrinters));

  size_t changedInFact = 0, reportedChanged = 0;
  for (int i = 1; i <= kPrinters; ++i) {
    const Json& p = printers->at(static_cast<size_t>(i - 1));
    ASSERT_EQ(p.at("printer").get<std::string>(), Name(i));
    std::vector<std::string> values;
    for (const char* code : {"20", "21", "2B"}) values.push_back(stack_->Control(Serial(i), std::string("get ") + code));
    const bool changed = values == std::vector<std::string>{"2\n", "0\n", "0\n"};
    // Never left half-way: the whole setting-mode run or nothing of it.
    const std::vector<std::string> sets = SetFrames(frames[Serial(i)]);
    EXPECT_TRUE(sets.empty() || sets.size() == 5u) << Name(i) << ": " << sets.size() << " frames";
    if (changed) EXPECT_EQ(sets.size(), 5u) << Name(i);
    else EXPECT_EQ(values, (std::vector<std::string>{"1\n", "1\n", "1\n"})) << Name(i);
    changedInFact += changed ? 1 : 0;
    EXPECT_EQ(p.at("changed").get<bool>(), changed) << Name(i) << ": " << JsonText(p);
    reportedChanged += p.at("changed").get<bool>() ? 1 : 0;
    if (changed) {
      std::vector<std::string> names;
      for (const Json& item : p.at("items")) names.push_back(item.at("name").get<std::string>());
      EXPECT_THAT(names, ElementsAre("PrintDensity", "PrintSpeed", "Beeper")) << Name(i);
    }
  }
  EXPECT_GE(changedInFact, 1u);
  EXPECT_EQ(doc->at("changed").get<bool>(), changedInFact > 0);
  // The printers that finished their run of the setting mode are counted as changed.
  const Json* summary = JsonMember(*doc, "summary");
  ASSERT_TRUE(summary);
  EXPECT_EQ(JsonText(summary->at("changed")), std::to_string(reportedChanged)) << r.out;
  for (int i = 1; i <= kPrinters; ++i) stack_->Control(Serial(i), "clear");
}

}  // namespace
}  // namespace talvoris::test
