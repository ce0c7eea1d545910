// Settings profiles of talvoris-ctl (backup, diff, restore, apply) run as a user runs them, against
// emulated printers behind a private cupsd and the driver service, with exact checks of the
// frames each printer received.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gui/printer_stack.h"
#include "tests/integration/ctl_runner.h"

namespace talvoris::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kEnter = "1B 1D 1E 05 01 1B 1D 1F";
constexpr const char* kSave = "1B 1D 1E 05 02 1B 1D 1F";

class CtlProfileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PrinterStackOptions options;
    const std::string rk330 = std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/printer/RK-330_Printer.Dat";
    options.printers = {{"RK-210", "RK-210", kSerial},
                        {"IJ-560", "IJ-560", kInkSerial},
                        {"RK-330", "RK-330", kRk330Serial, rk330, rk330},
                        {"RK-210-LOOSE", "RK-210", kUsbSerial}};
    stack_ = std::make_unique<PrinterStack>(options);
    const std::string driver = stack_->Folder().File("driver");
    std::filesystem::create_directories(driver + "/3");
    for (const char* model : {"RK-210", "IJ-560", "RK-330"})
      std::filesystem::copy_file(PrinterStack::MenuFile(model), driver + "/3/" + model + "_Settings.Dat");
    setenv("TALVORIS_DRIVER_DIR", driver.c_str(), 1);
    // The second RK-210 is a USB printer no queue leads to.
    stack_->Cups().DeleteQueue("RK-210-LOOSE");
  }
  static void TearDownTestSuite() {
    unsetenv("TALVORIS_DRIVER_DIR");
    stack_.reset();
  }
  void SetUp() override {
    for (const char* serial : {kSerial, kInkSerial, kRk330Serial, kUsbSerial}) {
      stack_->Control(serial, "clear");
      stack_->TakeFrames(serial);
    }
  }

  static CtlRun Run(std::vector<std::string> args) {
    return RunCtlProgram(stack_->Folder().Path(), std::move(args), TALVORIS_CTL_PROGRAM);
  }
  static bool IsJson(const std::string& text) { return IsJsonDocument(text, stack_->Folder().File("doc.json")); }
  static std::string File(const std::string& name) { return stack_->Folder().File(name); }
  static void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // The frames other than value reads among what the printer received.
  static std::vector<std::string> SetFrames(const std::vector<std::string>& frames) {
    std::vector<std::string> sets;
    for (const std::string& f : frames)
      if (f.rfind("1B 1D 1E 05 03", 0) != 0) sets.push_back(f);
    return sets;
  }

  // usb:NNN of the printer of this serial, from `printers`.
  static std::string UsbNameOf(const std::string& serial) {
    std::istringstream lines(Run({"printers"}).out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      if (fields.size() > 3 && fields[3] == serial && fields[1].rfind("USB", 0) == 0) return "usb:" + fields[1].substr(3);
    }
    return {};
  }

  // A backup of the RK-210 as it stands now.
  static std::string FreshBackup(const std::string& name) {
    const std::string file = File(name);
    const CtlRun r = Run({"backup", "RK-210", "-o", file, "--lang", "EN"});
    EXPECT_EQ(r.code, 0) << r.err;
    stack_->TakeFrames(kSerial);
    return file;
  }

  static constexpr const char* kSerial = "RK210-PRF";
  static constexpr const char* kInkSerial = "IJ560-PRF";
  static constexpr const char* kRk330Serial = "RK330-PRF";
  static constexpr const char* kUsbSerial = "RK210-USB";
  static inline std::unique_ptr<PrinterStack> stack_;
};

TEST_F(CtlProfileTest, BackupDiffRestoreWritesOnlyWhatDiffers) {
  stack_->Control(kSerial, "set 20 1");  // PrintDensity: Normal
  stack_->Control(kSerial, "set 2B 2");  // Beeper: on errors and at the end of a job
  const std::string file = File("rk210.profile");
  const CtlRun backup = Run({"backup", "RK-210", "-o", file, "--lang", "EN"});
  ASSERT_EQ(backup.code, 0) << backup.err;
  // Values are read, nothing is written.
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());
  const std::string text = ReadWholeFile(file);
  EXPECT_THAT(text, HasSubstr("\ntalvoris-profile 1\nmodel RK-210\nmenu-version 0\n\n[base]\n# Print density\nPrintDensity = 1  # Normal\n"));
  EXPECT_THAT(text, HasSubstr("\n[group64]\n# "));
  EXPECT_THAT(text, Not(HasSubstr("[maintenance]\n# Ink")));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Two settings changed: the diff shows exactly those two, both ways round.
  ASSERT_EQ(Run({"set", "RK-210", "PrintDensity=3", "Beeper=0"}).code, 0);
  stack_->TakeFrames(kSerial);
  const CtlRun diff = Run({"diff", file, "RK-210", "--lang", "EN"});
  ASSERT_EQ(diff.code, 0) << diff.err;
  EXPECT_EQ(diff.out,
            "base\tPrintDensity\t1 -> 3\tNormal -> Extra dark (multi-part forms)\n"
            "base\tBeeper\t2 -> 0\tOn errors and at the end of a job -> Off\n");
  const CtlRun diffJson = Run({"diff", "RK-210", file, "--json", "--lang", "EN"});
  ASSERT_EQ(diffJson.code, 0) << diffJson.err;
  EXPECT_TRUE(IsJson(diffJson.out)) << diffJson.out;
  EXPECT_THAT(diffJson.out, HasSubstr("\"a\": {\"source\": \"RK-210\", \"kind\": \"printer\", \"model\": \"RK-210\"}"));
  EXPECT_THAT(diffJson.out, HasSubstr("{\"page\": \"base\", \"name\": \"PrintDensity\", \"title\": \"Print density\", \"a\": 3, "
                                      "\"a_title\": \"Extra dark (multi-part forms)\", \"b\": 1, \"b_title\": \"Normal\"}"));
  EXPECT_EQ(std::count(diffJson.out.begin(), diffJson.out.end(), '\n'), 4) << diffJson.out;
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());

  // --check reads, reports and sends nothing.
  const CtlRun check = Run({"restore", "RK-210", file, "--check", "--json"});
  ASSERT_EQ(check.code, 0) << check.err;
  EXPECT_TRUE(IsJson(check.out)) << check.out;
  EXPECT_THAT(check.out, HasSubstr("{\"changed\": true, \"check\": true, \"printer\": \"RK-210\", \"model\": \"RK-210\", \"items\": ["));
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());
  EXPECT_EQ(stack_->Control(kSerial, "get 20"), "3\n");

  // The restore: one run of the setting mode with exactly the two items, then each read back.
  const CtlRun restore = Run({"restore", "RK-210", file, "--json", "--lang", "EN"});
  ASSERT_EQ(restore.code, 0) << restore.err;
  const std::vector<std::string> frames = stack_->TakeFrames(kSerial);
  EXPECT_THAT(SetFrames(frames), ElementsAre(kEnter, "1B 1D 1E 04 20 01 1B 1D 1F", "1B 1D 1E 04 2B 02 1B 1D 1F", kSave));
  const auto save = std::find(frames.begin(), frames.end(), kSave);
  EXPECT_THAT(std::vector<std::string>(save + 1, frames.end()),
              ElementsAre("1B 1D 1E 05 03 01 20 1B 1D 1F", "1B 1D 1E 05 03 01 2B 1B 1D 1F"));
  EXPECT_EQ(stack_->Control(kSerial, "get 20"), "1\n");
  EXPECT_EQ(stack_->Control(kSerial, "get 2B"), "2\n");
  EXPECT_TRUE(IsJson(restore.out)) << restore.out;
  EXPECT_EQ(restore.out,
            "{\"changed\": true, \"check\": false, \"printer\": \"RK-210\", \"model\": \"RK-210\", \"items\": [\n"
            "  {\"page\": \"base\", \"index\": 0, \"name\": \"PrintDensity\", \"title\": \"Print density\", \"old\": 3, "
            "\"old_title\": \"Extra dark (multi-part forms)\", \"new\": 1, \"new_title\": \"Normal\"},\n"
            "  {\"page\": \"base\", \"index\": 11, \"name\": \"Beeper\", \"title\": \"Beeper\", \"old\": 0, \"old_title\": \"Off\", "
            "\"new\": 2, \"new_title\": \"On errors and at the end of a job\"}\n]}\n");

  // A second run writes nothing; the diff is empty.
  const CtlRun again = Run({"restore", "RK-210", file});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "unchanged\n");
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());
  const CtlRun same = Run({"diff", "RK-210", file});
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out, "");
}

TEST_F(CtlProfileTest, ApplyToOnePrinterReportsPerPrinterAndSummary) {
  stack_->Control(kSerial, "set 27 0");
  const std::string file = FreshBackup("apply.profile");
  stack_->Control(kSerial, "set 27 -36");  // TopOfForm: two bytes, sign and magnitude
  const CtlRun apply = Run({"apply", file, "RK-210", "--json"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_TRUE(IsJson(apply.out)) << apply.out;
  EXPECT_THAT(apply.out, HasSubstr("{\"changed\": true, \"check\": false, \"printers\": [\n  {\"printer\": \"RK-210\", "
                                   "\"changed\": true, \"exit\": 0, \"error\": null, \"items\": [\n"));
  EXPECT_THAT(apply.out, HasSubstr("\"name\": \"TopOfForm\""));
  EXPECT_THAT(apply.out, HasSubstr("\"summary\": {\"changed\": 1, \"unchanged\": 0, \"failed\": 0}}"));
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), ElementsAre(kEnter, "1B 1D 1E 04 27 00 00 1B 1D 1F", kSave));
  EXPECT_EQ(stack_->Control(kSerial, "get 27"), "0\n");

  const CtlRun again = Run({"apply", file, "RK-210"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("RK-210\tunchanged\n"));
  EXPECT_THAT(again.out, HasSubstr("RK-210   unchanged  -\n"));
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());

  // A printer that is not there: the document tells it, with the printer's exit code.
  const CtlRun missing = Run({"apply", file, "NO-SUCH-QUEUE", "--json"});
  EXPECT_EQ(missing.code, 3) << missing.err;
  EXPECT_TRUE(IsJson(missing.out)) << missing.out;
  EXPECT_THAT(missing.out, HasSubstr("\"printer\": \"NO-SUCH-QUEUE\", \"changed\": false, \"exit\": 3, \"error\": \"No printer"));
  EXPECT_THAT(missing.out, HasSubstr("\"summary\": {\"changed\": 0, \"unchanged\": 0, \"failed\": 1}}"));
  EXPECT_THAT(missing.err, HasSubstr("NO-SUCH-QUEUE"));
}

}  // namespace
}  // namespace talvoris::test
