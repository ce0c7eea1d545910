// talvoris-ctl run as a user runs it: a child process against the emulated ink-jet printer behind
// a private cupsd (the nozzle-check pages travel through it) and the driver service, with exact
// checks of the frames the printer received, its ink action counters and the driver's TimeData.
#include <pty.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "maint/time_data.h"
#include "tests/gui/printer_stack.h"
#include "tests/integration/ctl_runner.h"
#include "tests/support/child_process.h"
#include "tests/support/ink_frames.h"

namespace talvoris::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Frames = std::vector<std::string>;

constexpr char kInk[] = "IJ-560";
constexpr char kSerial[] = "IJ560-RUN";
constexpr char kPassbook[] = "RK-210";

const std::string kApplyFrame = "1B 1D 1E 10 00 01 1B 1D 1F";

class CtlRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No terminal for the programs: a change without start|finish|cancel would be guided.
    ASSERT_TRUE(std::freopen("/dev/null", "r", stdin));
    PrinterStackOptions options;
    options.printers = {{kInk, "IJ-560", kSerial}, {kPassbook, "RK-210", "RK210-RUN"}};
    options.timing.silence_ms = 150;
    stack_ = std::make_unique<PrinterStack>(options);
    const std::string driver = stack_->Folder().File("driver");
    std::filesystem::create_directories(driver + "/3");
    for (const char* model : {"IJ-560", "RK-210"})
      std::filesystem::copy_file(PrinterStack::MenuFile(model), driver + "/3/" + model + "_Settings.Dat");
    setenv("TALVORIS_DRIVER_DIR", driver.c_str(), 1);
    // Status waits of at most 40 passes of 50 ms (2 s), deep cleaning passes of 1 ms.
    setenv("TALVORIS_TEST_INK_WAITS", "40,50,1,100", 1);
  }
  static void TearDownTestSuite() {
    unsetenv("TALVORIS_TEST_INK_WAITS");
    unsetenv("TALVORIS_DRIVER_DIR");
    stack_.reset();
  }
  void SetUp() override {
    for (const char* line : {"clear", "timing clean 600", "timing deep-clean 600", "timing bearing-clean 300",
                             "timing head-change 600", "timing ink-box-change 600"})
      Control(line);
    stack_->Cups().PurgeJobs(kInk);
    stack_->TakeFrames(kSerial);
  }

  static std::string Control(const std::string& line) { return stack_->Control(kSerial, line); }
  // What the printer received, once at least `atLeast` frames have come.
  static Frames TakeFrames(size_t atLeast = 0) { return stack_->TakeFrames(kSerial, atLeast); }
  static CtlRun Run(std::vector<std::string> args) {
    return RunCtlProgram(stack_->Folder().Path(), std::move(args), TALVORIS_CTL_PROGRAM);
  }
  static bool IsJson(const std::string& text) { return IsJsonDocument(text, stack_->Folder().File("doc.json")); }
  static int Counter(const std::string& name) {
    const std::string text = Control("counters");
    const size_t at = text.find(name + "=");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + name.size() + 1));
  }
  static std::string TimeData() {
    std::string text;
    EXPECT_TRUE(ReadTimeDataText(kInk, text));
    return text;
  }
  // Waits (generously) until the printer has received `frame`.
  static bool WaitForFrame(const std::string& frame) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (Control("log").find("frame " + frame) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // talvoris-ctl started without waiting for it.
  using Started = StartedCtl;
  static Started Start(std::vector<std::string> args) {
    return StartCtlProgram(stack_->Folder().Path(), std::move(args), TALVORIS_CTL_PROGRAM, "bg");
  }
  static CtlRun Finish(const Started& s) { return FinishCtlProgram(s); }

  static inline std::unique_ptr<PrinterStack> stack_;
};

TEST_F(CtlRunTest, ListNamesTheActionsOfThePrintersMenuAndSendsNothing) {
  const CtlRun r = Run({"run", kInk, "list", "--json", "--lang", "EN"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(IsJson(r.out)) << r.out;
  for (const char* pair : {"\"action\": \"clean\", \"item\": \"Ink_Clean\"", "\"action\": \"nozzle-check\", \"item\": \"Ink_Holecheck1082\"",
                           "\"action\": \"change-head\", \"item\": \"Ink_ChangeheadA\"", "\"action\": \"alignment\", \"item\": \"Ink_Adjust600\"",
                           "\"action\": \"vertical\", \"item\": \"Ink_Horizontal\"", "\"action\": \"drying-time\", \"item\": \"Ink_Dry\"",
                           "\"action\": \"clock\", \"item\": \"Ink_Timer\"", "\"action\": \"inquiry\", \"item\": \"Ink_Inquiry\""})
    EXPECT_THAT(r.out, HasSubstr(pair));
  // The plain settings item is no maintenance action.
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("NormalSet")));
  const CtlRun passbook = Run({"run", kPassbook, "list", "--json"});
  ASSERT_EQ(passbook.code, 0) << passbook.err;
  EXPECT_EQ(passbook.out, "{\"printer\": \"RK-210\", \"model\": \"RK-210\", \"actions\": []}\n");
  EXPECT_THAT(TakeFrames(), IsEmpty());
}

TEST_F(CtlRunTest, UnknownActionsAndBadArgumentsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  };
  const Case cases[] = {
      {{"run", kInk, "dance"}, 3, "offers no maintenance action \"dance\""},
      {{"run", kPassbook, "clean"}, 3, "offers no maintenance action \"clean\""},
      {{"run", "NO-SUCH-QUEUE", "clean"}, 3, "NO-SUCH-QUEUE"},
      {{"run", kInk}, 2, "usage"},
      {{"run", kInk, "clean", "now"}, 2, "usage"},
      {{"run", kInk, "change-head"}, 2, "start|finish|cancel"},
      {{"run", kInk, "alignment", "set", "11"}, 5, "from -10 to 10"},
      {{"run", kInk, "vertical", "set", "5"}, 5, "from -5 to 4"},
      {{"run", kInk, "drying-time", "set", "-1"}, 5, "from 0 to 4"},
      {{"run", kInk, "alignment", "get", "sideways"}, 2, "draft, normal or quality"},
      {{"run", kInk, "clean", "--dry-run"}, 2, "--dry-run"},
  };
  const int cleanings = Counter("cleanings");
  for (const Case& c : cases) {
    const CtlRun r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back() << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args.back();
  }
  EXPECT_THAT(TakeFrames(), IsEmpty());
  EXPECT_EQ(Counter("cleanings"), cleanings);
}

TEST_F(CtlRunTest, CleaningsSendTheWindowsCommandsWaitAndCountInTimeData) {
  ASSERT_TRUE(WriteTimeDataText(kInk, "2017/08/09 10:10:33 9"));
  const int cleanings = Counter("cleanings"), deep = Counter("deep-cleanings"), bearings = Counter("bearing-cleanings");
  const CtlRun clean = Run({"run", kInk, "clean", "--json"});
  ASSERT_EQ(clean.code, 0) << clean.err;
  EXPECT_THAT(TakeFrames(1), ElementsAre(kCleanFrame));
  EXPECT_EQ(Counter("cleanings"), cleanings + 1);
  EXPECT_EQ(TimeData(), "2017/08/09 10:10:33 10");
  EXPECT_TRUE(IsJson(clean.out)) << clean.out;
  EXPECT_THAT(clean.out, HasSubstr("\"action\": \"clean\", \"item\": \"Ink_Clean\", \"done\": true, \"stopped\": false"));
  EXPECT_THAT(clean.out, HasSubstr("{\"step\": \"head cleaning\", \"kind\": \"command\", \"bytes\": \"" + kCleanFrame +
                                   "\", \"done\": true, \"result\": \"taken\""));
  EXPECT_THAT(clean.out, HasSubstr("\"kind\": \"status-wait\", \"done\": true, \"result\": \"idle\""));
  EXPECT_THAT(clean.out, HasSubstr("\"values\": {\"time_data\": \"2017/08/09 10:10:33 10\"}"));
  // stderr is no terminal: a line when the wait begins and one per step.
  EXPECT_THAT(clean.err, HasSubstr("talvoris-ctl: IJ-560: wait for the cleaning ...\n"));
  EXPECT_THAT(clean.err, ::testing::ContainsRegex("wait for the cleaning: idle \\([0-9.]+ s\\)\n"));
  EXPECT_EQ(clean.err.find('\r'), std::string::npos);

  const CtlRun deepRun = Run({"run", kInk, "Ink_Deepclean"});
  ASSERT_EQ(deepRun.code, 0) << deepRun.err;
  EXPECT_THAT(TakeFrames(1), ElementsAre(kDeepCleanFrame));
  EXPECT_EQ(Counter("deep-cleanings"), deep + 1);
  // A new stamp, the counter (the digit 1 of "10") plus two.
  EXPECT_THAT(TimeData(), ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} 3"));
  EXPECT_EQ(deepRun.out, "deep-clean\tdone\n");

  const CtlRun bearing = Run({"run", kInk, "bearing-clean"});
  ASSERT_EQ(bearing.code, 0) << bearing.err;
  EXPECT_THAT(TakeFrames(1), ElementsAre(kBearingFrame));
  EXPECT_EQ(Counter("bearing-cleanings"), bearings + 1);
}

TEST_F(CtlRunTest, OnATerminalTheWaitIsOneLineUpdatedInPlace) {
  Control("timing clean 1500");
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(TALVORIS_CTL_PROGRAM, TALVORIS_CTL_PROGRAM, "run", kInk, "clean", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string terminal;
  char buf[512];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) terminal.append(buf, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << terminal;
  // The line of the wait is rewritten with the time waited and the status byte, then ended.
  EXPECT_THAT(terminal, HasSubstr("\r\033[Ktalvoris-ctl: IJ-560: wait for the cleaning ..."));
  EXPECT_THAT(terminal, ::testing::ContainsRegex("\r\033\\[Ktalvoris-ctl: IJ-560: wait for the cleaning \\([0-9.]+ s\\), status 2A"));
  EXPECT_THAT(terminal, ::testing::ContainsRegex("wait for the cleaning: idle \\([0-9.]+ s\\)\r?\n"));
  EXPECT_THAT(terminal, HasSubstr("clean\tdone"));
  EXPECT_THAT(TakeFrames(1), ElementsAre(kCleanFrame));
}

TEST_F(CtlRunTest, ABusyPrinterIsRefusedBeforeAnythingIsSent) {
  Control("fault busy 1F");
  const CtlRun r = Run({"run", kInk, "clean", "--lang", "EN"});
  EXPECT_EQ(r.code, 4);
  EXPECT_THAT(r.err, HasSubstr("Printer is working"));
  EXPECT_THAT(TakeFrames(), IsEmpty());
}

TEST_F(CtlRunTest, APrinterThatNeverFinishesOrStopsAnsweringDuringTheWaitIsNoSuccess) {
  // Busy for good: the wait runs its full length (2 s here) and the run fails.
  Control("fault busy 2A");
  const CtlRun busy = Run({"run", kInk, "clean", "--json"});
  EXPECT_EQ(busy.code, 4) << busy.err;
  EXPECT_THAT(busy.err, HasSubstr("did not report the end of its work"));
  EXPECT_THAT(busy.out, HasSubstr("\"done\": false"));
  EXPECT_THAT(busy.out, HasSubstr("\"result\": \"full length\""));
  EXPECT_THAT(TakeFrames(1), ElementsAre(kCleanFrame));
  Control("clear");

  // The printer leaves the bus while it cleans: the wait ends there, as a printer not found.
  Control("timing clean 60000");
  const Started s = Start({"run", kInk, "clean"});
  ASSERT_TRUE(WaitForFrame(kCleanFrame));
  Control("unplug");
  const CtlRun gone = Finish(s);
  Control("plug");
  EXPECT_EQ(gone.code, 4) << gone.err;
  EXPECT_THAT(gone.err, HasSubstr("does not answer"));
  EXPECT_THAT(gone.err, HasSubstr("No printer is found"));
  EXPECT_EQ(gone.out, "clean\tprinter gone\n");
}

TEST_F(CtlRunTest, CtrlCDuringAWaitSendsTheAbortCommandWhereThereIsOne) {
  Control("timing head-change 60000");
  Control("timing clean 60000");
  ASSERT_TRUE(WriteTimeDataText(kInk, "2017/08/09 10:10:33 0"));
  struct Case {
    std::vector<std::string> args;
    std::string command;  // the frame after which the wait begins
    Frames frames;
  } cases[] = {
      {{"run", kInk, "change-head", "finish", "--json"}, kFinishFrame, {kFinishFrame, kCancelFrame, kHeadModeOff}},
      // A cleaning has no abort: the printer goes on, and the cleaning counts.
      {{"run", kInk, "clean", "--json"}, kCleanFrame, {kCleanFrame}},
  };
  const int cancels = Counter("change-cancels");
  for (const Case& c : cases) {
    const Started s = Start(c.args);
    ASSERT_TRUE(WaitForFrame(c.command));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // inside the status wait
    kill(s.pid, SIGINT);
    const CtlRun r = Finish(s);
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_EQ(TakeFrames(c.frames.size()), c.frames) << c.args[2];
    EXPECT_TRUE(IsJson(r.out)) << r.out;
    EXPECT_THAT(r.out, HasSubstr("\"done\": false, \"stopped\": true"));
    EXPECT_THAT(r.err, HasSubstr("stopped by the user"));
  }
  EXPECT_EQ(Counter("change-cancels"), cancels + 1);
  EXPECT_EQ(TimeData(), "2017/08/09 10:10:33 1");
}

TEST_F(CtlRunTest, TheChangeStepsAsTheWizardSendsThem) {
  struct Case {
    std::vector<std::string> args;
    Frames frames;
    const char* out;
  };
  const int starts = Counter("head-change-starts"), changes = Counter("head-changes"),
            finishes = Counter("ink-box-finishes"), cancels = Counter("change-cancels");
  const Case cases[] = {
      {{"run", kInk, "change-head", "start", "--lang", "EN"}, {kHeadModeOn, kHeadStart},
       "1\tDismount the printhead.\n2\tDismount the Ink heart.\n3\tSetup the Ink heart.\n4\tSetup the printhead.\n5\tFinish.\n"},
      {{"run", kInk, "change-head", "finish"}, {kFinishFrame}, "change-head finish\tdone\n"},
      {{"run", kInk, "Ink_Changebox", "start", "--lang", "EN"}, {}, "1\tOpen the cover.\n2\tTake the inkbox out.\n"},
      {{"run", kInk, "Ink_Changebox", "finish"}, {kInkBoxFrame}, "change-box finish\tdone\n"},
      {{"run", kInk, "Ink_ChangeboxA", "start"}, {kInkBoxFrame}, "1\t"},
      {{"run", kInk, "Ink_ChangeboxA", "finish"}, {kFinishFrame}, "change-box finish\tdone\n"},
      {{"run", kInk, "Ink_ChangeheadA", "cancel"}, {kCancelFrame, kHeadModeOff}, "change-head cancel\tdone\n"},
      {{"run", kInk, "change-box", "cancel"}, {kCancelFrame}, "change-box cancel\tdone\n"},
  };
  for (const Case& c : cases) {
    const CtlRun r = Run(c.args);
    ASSERT_EQ(r.code, 0) << c.args[2] << " " << c.args[3] << ": " << r.err;
    EXPECT_EQ(TakeFrames(c.frames.size()), c.frames) << c.args[2] << " " << c.args[3];
    EXPECT_THAT(r.out, HasSubstr(c.out)) << c.args[2] << " " << c.args[3];
  }
  EXPECT_EQ(Counter("head-change-starts"), starts + 1);
  EXPECT_EQ(Counter("head-changes"), changes + 1);
  EXPECT_EQ(Counter("ink-box-finishes"), finishes + 1);
  EXPECT_EQ(Counter("change-cancels"), cancels + 2);
}

TEST_F(CtlRunTest, OnATerminalAChangeIsGuidedStepByStep) {
  struct Case {
    const char* item;
    std::string typed;  // what the person at the printer types
    int code;
    Frames frames;
    const char* last;  // the last thing said on the terminal
  } cases[] = {
      {"Ink_ChangeheadA", "\n\n\n\n", 0, {kHeadModeOn, kHeadStart, kFinishFrame}, "change-head guided\tdone"},
      {"Ink_Changehead", "\nc\n", 0, {kHeadModeOn, kHeadStart, kCancelFrame, kHeadModeOff}, "change-head guided\tcancelled"},
  };
  for (const Case& c : cases) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(TALVORIS_CTL_PROGRAM, TALVORIS_CTL_PROGRAM, "run", kInk, c.item, "--lang", "EN", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string terminal;
    size_t typed = 0, answered = 0;
    char buf[512];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
      terminal.append(buf, static_cast<size_t>(n));
      // One answer per prompt, as a person reads the step and then presses Enter.
      size_t prompts = 0;
      for (size_t at = terminal.find("cancel the change"); at != std::string::npos; at = terminal.find("cancel the change", at + 1))
        ++prompts;
      for (; answered < prompts && typed < c.typed.size(); ++answered) {
        const size_t end = c.typed.find('\n', typed) + 1;
        ASSERT_EQ(write(master, c.typed.data() + typed, end - typed), static_cast<ssize_t>(end - typed));
        typed = end;
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << terminal;
    EXPECT_EQ(TakeFrames(c.frames.size()), c.frames) << c.item;
    EXPECT_THAT(terminal, HasSubstr(c.last)) << terminal;
  }
}

TEST_F(CtlRunTest, NozzleCheckPagesGoThroughTheSpoolerBeforeTheirClosingCommands) {
  ASSERT_TRUE(WriteTimeDataText(kInk, "2017/08/09 10:10:33 4"));
  const int pages = Counter("nozzle-pages");
  const CtlRun r = Run({"run", kInk, "nozzle-check", "--json"});  // the first: Ink_Holecheck1541
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(IsJson(r.out)) << r.out;
  const std::string log = Control("log");
  const size_t end = log.find("frame " + kPageEndFrame);
  ASSERT_NE(end, std::string::npos) << log;
  const size_t lastPrint = log.rfind("print ");
  EXPECT_EQ(log.substr(lastPrint), "print 0C\n");
  EXPECT_GT(lastPrint, end);
  EXPECT_LT(log.rfind("print ", lastPrint - 1), end) << "the page came after its end command";
  EXPECT_THAT(TakeFrames(1), ElementsAre(kPageEndFrame));
  EXPECT_EQ(Counter("nozzle-pages"), pages + 1);
  EXPECT_THAT(r.out, HasSubstr("\"kind\": \"page-delivery\", \"done\": true, \"result\": \"delivered\""));

  // The Clean button of the item: a cleaning that TimeData does not count.
  const CtlRun clean = Run({"run", kInk, "Ink_Holecheck1082", "clean"});
  ASSERT_EQ(clean.code, 0) << clean.err;
  EXPECT_THAT(TakeFrames(1), ElementsAre(kCleanFrame));
  EXPECT_EQ(TimeData(), "2017/08/09 10:10:33 4");
}

TEST_F(CtlRunTest, ValuesOfTheSingleDialogsAreReadAndSetWithTheirBytes) {
  struct Case {
    std::vector<std::string> args;
    Frames frames;
    const char* out;
  };
  const int alignmentPages = Counter("alignment-pages");
  Control("set 68 -2");  // Ink_Adjust: the alignment of quality 01
  Control("state DryingTime 100");
  const Case cases[] = {
      {{"run", kInk, "alignment"}, {"1B 1D 1E 12 02 01 01 1B 1D 1F"}, "normal\t-2\n"},
      {{"run", kInk, "alignment", "set", "-10"},
       {kEnterFrame, "1B 1D 1E 11 02 01 01 F6 1B 1D 1F", kSaveFrame, "1B 1D 1E 12 02 01 01 1B 1D 1F"}, "normal\t-10\n"},
      {{"run", kInk, "alignment", "print", "draft"}, {"1B 1D 1E 10 10 01 00 1B 1D 1F"}, "alignment print\tdone\n"},
      {{"run", kInk, "Ink_Adjust1200", "get", "quality"}, {"1B 1D 1E 12 02 01 02 1B 1D 1F"}, "quality\t0\n"},
      {{"run", kInk, "vertical", "set", "-1"},
       {"1B 1D 1E 11 31 00 FF 1B 1D 1F", kApplyFrame, "1B 1D 1E 12 16 00 1B 1D 1F"}, "-1\n"},
      {{"run", kInk, "Ink_Horizontal", "set", "12"},
       {"1B 1D 1E 11 31 00 D2 00 1B 1D 1F", kApplyFrame, "1B 1D 1E 12 14 00 1B 1D 1F"}, "12\n"},
      {{"run", kInk, "vertical", "print"}, {"1B 1D 1E 10 25 00 1B 1D 1F"}, "vertical print\tdone\n"},
      {{"run", kInk, "drying-time"}, {"1B 1D 1E 12 09 1B 1D 1F"}, "2\t1 s\n"},
      {{"run", kInk, "drying-time", "set", "4"},
       {"1B 1D 1E 11 1D C8 00 1B 1D 1F", kApplyFrame, "1B 1D 1E 12 09 1B 1D 1F"}, "4\t2 s\n"},
  };
  for (const Case& c : cases) {
    const CtlRun r = Run(c.args);
    ASSERT_EQ(r.code, 0) << c.args[2] << ": " << r.err;
    EXPECT_EQ(TakeFrames(c.frames.size()), c.frames) << c.args[2];
    EXPECT_EQ(r.out, c.out) << c.args[2];
  }
  EXPECT_EQ(Control("get 68"), "-10\n");
  EXPECT_EQ(Counter("alignment-pages"), alignmentPages + 1);
}

// A value comes only from a reply that answers the query: a stray byte ahead of the alignment
// reply used to make the quality code (01) the alignment, and a set was then called done.
TEST_F(CtlRunTest, AValueIsReadOnlyFromAReplyThatAnswersItsQuery) {
  Control("set 68 5");
  Control("fault garbage 1 on=1202");
  const CtlRun get = Run({"run", kInk, "alignment", "get"});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(get.out, "normal\t5\n");
  const CtlRun set = Run({"run", kInk, "alignment", "set", "7"});
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.out, "normal\t7\n");
  // Four stray bytes leave no room for the value in the 11 bytes asked for.
  Control("clear");
  Control("fault garbage 4 on=1202");
  const CtlRun cut = Run({"run", kInk, "alignment", "get", "--json"});
  EXPECT_EQ(cut.code, 4) << cut.out;
  EXPECT_THAT(cut.out, Not(HasSubstr("\"value\"")));
  const CtlRun unconfirmed = Run({"run", kInk, "alignment", "set", "-3"});
  EXPECT_EQ(unconfirmed.code, 4) << unconfirmed.out;
  EXPECT_EQ(Control("get 68"), "-3\n");
  Control("clear");
}

// A reply late for one run is not the next run's answer: the drying-time reply comes a second
// after the driver service gave up (5 s), while the next run asks a printer that answers
// nothing. It used to print the old position (2) and exit 0.
TEST_F(CtlRunTest, AReplyLateForOneRunIsNotTheNextRunsAnswer) {
  Control("state DryingTime 100");
  Control("fault delay 6000 on=1209 times=1");
  const CtlRun late = Run({"run", kInk, "drying-time", "get"});
  EXPECT_EQ(late.code, 4) << late.out;
  Control("state DryingTime 200");
  Control("fault silence on=1209");
  const CtlRun next = Run({"run", kInk, "drying-time", "get", "--json"});
  EXPECT_EQ(next.code, 4) << next.out;
  EXPECT_THAT(next.out, Not(HasSubstr("\"position\"")));
  Control("clear");
  const CtlRun again = Run({"run", kInk, "drying-time", "get"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "4\t2 s\n");
}

TEST_F(CtlRunTest, TheInquiryReadsPagesAndInkLessTheCountedCleanings) {
  Control("state PageCount 123456");
  Control("state InkLevel 95");
  ASSERT_TRUE(WriteTimeDataText(kInk, "2017/08/09 10:10:33 9"));
  const CtlRun r = Run({"run", kInk, "inquiry", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(TakeFrames(2), ElementsAre("1B 1D 1E 12 07 02 1B 1D 1F", "1B 1D 1E 12 07 07 1B 1D 1F"));
  EXPECT_TRUE(IsJson(r.out)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\"values\": {\"pages\": 123456, \"ink_printer\": 95, \"cleanings\": 9, \"ink_level\": 90, "
                               "\"ink_text\": \"90%\", \"ink_picture\": \"Ink_full\"}"));
  // A printer that does not answer the queries.
  Control("fault silence on=1207");
  const CtlRun silent = Run({"run", kInk, "inquiry"});
  EXPECT_EQ(silent.code, 4);
  EXPECT_THAT(silent.err, HasSubstr("does not answer"));
}

TEST_F(CtlRunTest, TheClockIsSetToTheLocalWallClockOfTheTimeZone) {
  struct Case {
    const char* tz;
    int64_t offset;  // local minus UTC, seconds
  } cases[] = {{"Asia/Shanghai", 8 * 3600}, {"Etc/GMT+5", -5 * 3600}, {"UTC", 0}};
  const char* previous = std::getenv("TZ");
  const std::string saved = previous ? previous : "";
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    const int64_t before = std::time(nullptr);
    const CtlRun r = Run({"run", kInk, "clock", "set", "--json"});
    const int64_t after = std::time(nullptr);
    ASSERT_EQ(r.code, 0) << c.tz << ": " << r.err;
    const Frames frames = TakeFrames(2);
    // 1B 1D 1E 10 1D s0 s1 s2 s3 1B 1D 1F, then the restart 11 01.
    ASSERT_EQ(frames.size(), 2u) << c.tz;
    const std::string& f = frames[0];
    ASSERT_EQ(f.size(), 35u) << f;
    ASSERT_EQ(f.substr(0, 15), "1B 1D 1E 10 1D ") << f;
    EXPECT_EQ(f.substr(27), "1B 1D 1F") << f;
    EXPECT_EQ(frames[1], "1B 1D 1E 11 01 1B 1D 1F");
    uint32_t s = 0;
    for (int i = 3; i >= 0; --i) s = s << 8 | static_cast<uint32_t>(std::stoul(f.substr(15 + 3 * i, 2), nullptr, 16));
    EXPECT_GE(int64_t{s} - c.offset, before) << c.tz;
    EXPECT_LE(int64_t{s} - c.offset, after) << c.tz;
    EXPECT_TRUE(IsJson(r.out)) << r.out;
  }
  if (previous) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  const CtlRun get = Run({"run", kInk, "clock", "--json"});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_THAT(TakeFrames(1), ElementsAre("1B 1D 1E 12 0E 1B 1D 1F"));
  EXPECT_THAT(get.out, ::testing::ContainsRegex("\"clock\": \"[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\""));
}

// The resident memory of this process (the driver service runs in it), in kB.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A run against a printer that sends one-byte transfers without end after its query: it must
// end on its own with "no answer" and without buffering without bound.
void ExpectAFloodedRunToEndSoon(const std::string& folder, const std::vector<std::string>& args) {
  const StartedCtl s = StartCtlProgram(folder, args, TALVORIS_CTL_PROGRAM, "flood");
  int status = 0;
  rusage usage{};
  pid_t done = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((done = ::wait4(s.pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (done == 0) {
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, &status, 0);
  }
  ASSERT_EQ(done, s.pid) << "still reading after a minute";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kB";
}

// A printer that floods the host: the run fails within its time limits and neither it nor the
// driver service buffers without bound (it used to read for minutes and grow past a gigabyte).
TEST_F(CtlRunTest, APrinterThatFloodsTheHostCostsBoundedTimeAndMemory) {
  const long residentBefore = ResidentKb();
  Control("fault flood on=1209");
  ExpectAFloodedRunToEndSoon(stack_->Folder().Path(), {"run", kInk, "drying-time", "get"});
  Control("clear");
  // Unbounded, the service took some 200 MB here.
  EXPECT_LT(ResidentKb() - residentBefore, 64 * 1024) << "kB the driver service took";
  const CtlRun again = Run({"run", kInk, "drying-time", "get"});
  EXPECT_EQ(again.code, 0) << again.err;
}

// Last: it takes the IJ-560's queue away.
TEST_F(CtlRunTest, AUsbPrinterWithoutAQueueIsReachedOverUsb) {
  stack_->Cups().DeleteQueue(kInk);
  std::string port;
  std::istringstream lines(Run({"printers"}).out);
  for (std::string line; std::getline(lines, line);)
    if (line.find(kSerial) != std::string::npos) port = line.substr(line.find('\t') + 1, 6);
  ASSERT_EQ(port.rfind("USB", 0), 0u) << port;
  const std::string printer = "usb:" + port.substr(3);
  Control("state DryingTime 150");
  const CtlRun dry = Run({"run", printer, "drying-time", "set", "1"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, "1\t0.5 s\n");
  EXPECT_THAT(TakeFrames(3), ElementsAre("1B 1D 1E 11 1D 32 00 1B 1D 1F", kApplyFrame, "1B 1D 1E 12 09 1B 1D 1F"));
  // Without the driver there is no TimeData, so no cleaning is counted against the ink.
  Control("state InkLevel 40");
  const CtlRun inquiry = Run({"run", printer, "inquiry", "--json"});
  ASSERT_EQ(inquiry.code, 0) << inquiry.err;
  EXPECT_THAT(inquiry.out, HasSubstr("\"cleanings\": null, \"ink_level\": 40, \"ink_text\": \"40%\", \"ink_picture\": \"Ink_half\""));
  // A nozzle-check page needs the spooler.
  const CtlRun page = Run({"run", printer, "nozzle-check"});
  EXPECT_EQ(page.code, 4);
  EXPECT_THAT(page.err, HasSubstr("no print queue"));
  EXPECT_THAT(TakeFrames(2), ElementsAre("1B 1D 1E 12 07 02 1B 1D 1F", "1B 1D 1E 12 07 07 1B 1D 1F"));
  // The USB road bounds a flooding printer as the driver service does, for the maintenance
  // queries and the item reads.
  Control("fault flood on=1209");
  ExpectAFloodedRunToEndSoon(stack_->Folder().Path(), {"run", printer, "drying-time", "get"});
  Control("clear");
  Control("fault flood on=0503");
  ExpectAFloodedRunToEndSoon(stack_->Folder().Path(), {"get", printer, "PrintQuality"});
  Control("clear");
}

}  // namespace
}  // namespace talvoris::test
