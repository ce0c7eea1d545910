// talvoris-ctl status as a user runs it, against emulated printers behind a private cupsd and the
// driver service: the values it reports are the ones the emulator holds, the only frames that
// reach a printer are the inquiry's two queries, a printer that is gone is reported down, and the
// Prometheus file is well-formed and replaced whole.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "maint/time_data.h"
#include "tests/gui/printer_stack.h"
#include "tests/integration/ctl_runner.h"

namespace talvoris::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One stack of two ink-jet printers and a serial-impact printer is built for the whole suite and
// shared by its tests. A test sets a printer's state or fault through the emulator's control
// lines, runs talvoris-ctl to its end in a child process, and compares exit code and output with
// what it set. The frames the emulator recorded are then taken from the stack to show what the run
// sent. SetUp clears faults and drops recorded frames before each test, so a frame list covers
// that test's own runs.
constexpr char kInkA[] = "INK-A";
constexpr char kInkB[] = "INK-B";
constexpr char kPass[] = "PASS-C";
constexpr char kSerialA[] = "IJ-STA";
constexpr char kSerialB[] = "IJ-STB";
constexpr char kSerialC[] = "RK-STC";
const std::vector<std::string> kInquiryFrames = {"1B 1D 1E 12 07 02 1B 1D 1F", "1B 1D 1E 12 07 07 1B 1D 1F"};

// Every line of a Prometheus text exposition is a HELP, a TYPE or a sample line of a metric
// whose TYPE came before it; label values escape backslash, quote and line feed.
std::vector<std::string> BadPromLines(const std::string& text) {
  static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) [^\n]+)");
  static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (gauge|counter))");
  static const std::regex sample(
      R"re(([a-zA-Z_:][a-zA-Z0-9_:]*)\{[a-zA-Z_][a-zA-Z0-9_]*="(\\[\\"n]|[^"\\])*"(,[a-zA-Z_][a-zA-Z0-9_]*="(\\[\\"n]|[^"\\])*")*\} -?[0-9]+)re");
  std::vector<std::string> bad;
  // The metric of the latest TYPE line. A sample must belong to it, so one that comes back after
  // another metric's TYPE line is reported. It starts empty, which no sample's name can equal.
  std::string typed;
  std::istringstream in(text);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    // The match results point into line, which the next getline overwrites, so the name is copied.
    // A sample of another metric falls through to the HELP test, cannot match it, and lands in
    // bad.
    if (std::regex_match(line, m, type)) typed = m[1];
    else if (std::regex_match(line, m, sample) && m[1] == typed) continue;
    else if (!std::regex_match(line, help)) bad.push_back(line);
  }
  // getline hides whether the last line had its line feed, so the text itself is checked. Empty
  // text gives no bad lines; callers must look for the samples they expect.
  if (!text.empty() && text.back() != '\n') bad.push_back("(no final line feed)");
  return bad;
}

class CtlStatusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PrinterStackOptions options;
    options.printers = {{kInkA, "IJ-560", kSerialA}, {kInkB, "IJ-560", kSerialB}, {kPass, "RK-210", kSerialC}};
    options.timing.silence_ms = 150;
    stack_ = std::make_unique<PrinterStack>(options);
    const std::string driver = stack_->Folder().File("driver");
    // copy_file creates no folders, so both levels must exist before a file such as
    // 3/IJ-560_Settings.Dat goes in.
    std::filesystem::create_directories(driver + "/3");
    for (const char* model : {"IJ-560", "RK-210"})
      std::filesystem::copy_file(PrinterStack::MenuFile(model), driver + "/3/" + model + "_Settings.Dat");
    // The child program inherits the environment through fork and execv, so this must be set
    // before the first Run.
    setenv("TALVORIS_DRIVER_DIR", driver.c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("TALVORIS_DRIVER_DIR");
    stack_.reset();
  }
  void SetUp() override {
    for (const char* serial : {kSerialA, kSerialB, kSerialC}) {
      // Faults outlast the test that set them: the ink-jet values test ends with INK-A still busy
      // with 2A.
      stack_->Control(serial, "clear");
      stack_->TakeFrames(serial);
    }
  }

  // Each run overwrites the same ctl.out and ctl.err, so runs must not overlap; an earlier CtlRun
  // stays usable because it holds the text itself.
  static CtlRun Run(std::vector<std::string> args) {
    return RunCtlProgram(stack_->Folder().Path(), std::move(args), TALVORIS_CTL_PROGRAM);
  }
  static bool IsJson(const std::string& text) { return IsJsonDocument(text, stack_->Folder().File("doc.json")); }

  static inline std::unique_ptr<PrinterStack> stack_;
};

TEST_F(CtlStatusTest, AnInkJetPrintersValuesAreTheEmulatorsAndOnlyTheTwoQueriesReachIt) {
  stack_->Control(kSerialA, "state PageCount 4321");
  stack_->Control(kSerialA, "state InkLevel 95");
  ASSERT_TRUE(WriteTimeDataText(kInkA, "2017/08/09 10:10:33 9"));
  const CtlRun r = Run({"status", kInkA, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(IsJson(r.out)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("{\"printer\": \"INK-A\", \"model\": \"IJ-560\", \"serial\": \"IJ-STA\", \"up\": true, "
                               "\"exit\": 0, \"error\": null, \"status\": 24, \"state\": \"ready\""));
  // The ink level is the printer's 95 less what nine counted cleanings used, as the inquiry shows it.
  EXPECT_THAT(r.out, HasSubstr("\"ink_jet\": true, \"pages\": 4321, \"ink_printer\": 95, \"ink_level\": 90, "
                               "\"ink_text\": \"90%\", \"cleanings\": 9}"));
  // Taking the frames also empties the list, so the IsEmpty check after the busy run below covers
  // that run alone.
  EXPECT_EQ(stack_->TakeFrames(kSerialA), kInquiryFrames);
  // Read, never written.
  std::string timeData;
  ASSERT_TRUE(ReadTimeDataText(kInkA, timeData));
  EXPECT_EQ(timeData, "2017/08/09 10:10:33 9");

  // A printer busy with a cleaning is not asked: its status alone is reported, and it is up.
  stack_->Control(kSerialA, "fault busy 2A");
  const CtlRun busy = Run({"status", kInkA});
  EXPECT_EQ(busy.code, 0) << busy.err;
  EXPECT_THAT(busy.out, HasSubstr("up\t1\nstatus\t0x2A cleaning\tbusy: head cleaning or head change\npages\t-\n"));
  EXPECT_THAT(stack_->TakeFrames(kSerialA), IsEmpty());
}

TEST_F(CtlStatusTest, TheStatusByteIsNamedAsTheMaintenanceActionsAndThePortStatusBitsMeanIt) {
  struct Case {
    const char* fault;
    const char* json;
  } cases[] = {
      {nullptr, "\"status\": 24, \"state\": \"ready\""},
      {"fault busy 1F", "\"status\": 31, \"state\": \"working\""},
      {"fault busy 2A", "\"status\": 42, \"state\": \"cleaning\""},
      {"fault busy 2E", "\"status\": 46, \"state\": \"ink-box-change\""},
      {"fault busy 38", "\"status\": 56, \"state\": \"paper-out\""},
      {"fault busy 10", "\"status\": 16, \"state\": \"fault\""},
      {"fault busy 08", "\"status\": 8, \"state\": \"offline\""},
  };
  for (const Case& c : cases) {
    // The first case sets no fault and relies on this to get the ready byte, 24. Faults are given
    // in hexadecimal and JSON reports decimal: 2A is 2 * 16 + 10 = 42.
    stack_->Control(kSerialC, "clear");
    if (c.fault) stack_->Control(kSerialC, c.fault);
    const CtlRun r = Run({"status", kPass, "--json"});
    // A printer that answers with a fault or offline byte still gives exit code 0, since its
    // status could be read.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.json));
    // A serial-impact printer has no inquiry: nothing but its status is read.
    EXPECT_THAT(r.out, HasSubstr("\"ink_jet\": false, \"pages\": null"));
  }
  EXPECT_THAT(stack_->TakeFrames(kSerialC), IsEmpty());
}

TEST_F(CtlStatusTest, AFleetReportsAPrinterThatIsGoneAsDownAndWritesThePrometheusFileWhole) {
  stack_->Control(kSerialA, "state PageCount 777");
  stack_->Control(kSerialB, "unplug");
  const std::string folder = stack_->Folder().File("metrics");
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/talvoris.prom";
  // A second name of the file as it was: replaced whole, the old file is never written into.
  std::ofstream(file) << "old\n";
  // Both names now lead to one file. Writing into it in place would change "before" too, while
  // putting a new file under the first name leaves "before" with the old text.
  ASSERT_EQ(::link(file.c_str(), (folder + "/before").c_str()), 0);

  const std::string strange = "NO\"SUCH\\";
  const CtlRun r = Run({"status", kInkA, kInkB, kPass, strange, "--format", "prometheus", "-o", file, "--lang", "EN"});
  // INK-A and PASS-C are up, INK-B and the strange name are not; this mixture gives 7, where INK-B
  // alone gives 4 below.
  EXPECT_EQ(r.code, 7) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string text = ReadWholeFile(file);
  EXPECT_THAT(BadPromLines(text), IsEmpty()) << text;
  EXPECT_THAT(text, HasSubstr("# TYPE talvoris_printer_up gauge\n"
                              "talvoris_printer_up{printer=\"INK-A\",model=\"IJ-560\",serial=\"IJ-STA\"} 1\n"));
  EXPECT_THAT(text, ::testing::ContainsRegex("\ntalvoris_printer_up\\{printer=\"INK-B\",[^}]*\\} 0\n"));
  EXPECT_THAT(text, HasSubstr("talvoris_printer_up{printer=\"PASS-C\",model=\"RK-210\",serial=\"RK-STC\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("talvoris_printer_up{printer=\"NO\\\"SUCH\\\\\",model=\"\",serial=\"\"} 0\n"));
  EXPECT_THAT(text, HasSubstr("talvoris_status_byte{printer=\"PASS-C\",model=\"RK-210\",serial=\"RK-STC\"} 24\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE talvoris_pages_total counter\n"
                              "talvoris_pages_total{printer=\"INK-A\",model=\"IJ-560\",serial=\"IJ-STA\"} 777\n"));
  // The number is left open because this test sets neither the ink level nor the cleaning count.
  EXPECT_THAT(text, HasSubstr("talvoris_ink_level_percent{printer=\"INK-A\",model=\"IJ-560\",serial=\"IJ-STA\"} "));
  EXPECT_EQ(ReadWholeFile(folder + "/before"), "old\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // A temporary file left behind would appear as a third name. Directory order is unspecified,
  // hence the unordered match.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("talvoris.prom", "before"));
  EXPECT_EQ(stack_->TakeFrames(kSerialA), kInquiryFrames);
  EXPECT_THAT(stack_->TakeFrames(kSerialC), IsEmpty());

  // The printer that is gone, on its own: its own exit code, and still its metrics.
  const CtlRun gone = Run({"status", kInkB, "--format", "prometheus", "--lang", "EN"});
  // The stack is shared and the model test expects both ink-jet printers up, so the printer
  // returns before the checks on this run.
  stack_->Control(kSerialB, "plug");
  EXPECT_EQ(gone.code, 4) << gone.err;
  EXPECT_THAT(gone.err, HasSubstr("does not answer"));
  EXPECT_THAT(BadPromLines(gone.out), IsEmpty()) << gone.out;
  EXPECT_THAT(gone.out, ::testing::ContainsRegex("\ntalvoris_printer_up\\{printer=\"INK-B\",model=\"IJ-560\",[^}]*\\} 0\n"));
}

TEST_F(CtlStatusTest, AModelGivesOneDocumentAndPrintersGiveASummaryTable) {
  // The model is given in lower case and must still select both IJ-560 printers.
  const CtlRun json = Run({"status", "--model", "ij-560", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  ASSERT_TRUE(IsJson(json.out)) << json.out;
  EXPECT_THAT(json.out, HasSubstr("{\"printer\": \"INK-A\", \"model\": \"IJ-560\""));
  EXPECT_THAT(json.out, HasSubstr("{\"printer\": \"INK-B\", \"model\": \"IJ-560\""));
  EXPECT_THAT(json.out, HasSubstr("\"summary\": {\"up\": 2, \"down\": 0, \"failed\": 0}}\n"));
  for (const char* serial : {kSerialA, kSerialB}) EXPECT_EQ(stack_->TakeFrames(serial), kInquiryFrames) << serial;

  stack_->Control(kSerialC, "fault busy 38");
  const CtlRun table = Run({"status", kPass, "NO-SUCH-PRINTER", "--lang", "EN"});
  EXPECT_EQ(table.code, 7) << table.err;
  EXPECT_THAT(table.out, ::testing::StartsWith("PRINTER          MODEL   UP   STATUS          PAGES  INK  CLEANINGS  DETAIL\n"
                                               "PASS-C           RK-210  yes  0x38 paper-out  -      -    -\n"
                                               "NO-SUCH-PRINTER  -       no   -               -      -    -          No printer"));
  // The unknown name counts both as down and as failed, so the three counts add up to 3 for two
  // printers.
  EXPECT_THAT(table.out, HasSubstr("(exit 3)\n2 printer(s): 1 up, 1 down, 1 failed\n"));
  EXPECT_THAT(stack_->TakeFrames(kSerialC), IsEmpty());
}

}  // namespace
}  // namespace talvoris::test
