// Settings profiles of talvoris-ctl (backup, diff, restore, apply) run as a user runs them, against
// emulated printers behind a private cupsd and the driver service, with exact checks of the
// frames each printer received.
#include <signal.h>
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

#include "platform/printer_lock.h"
#include "portlib/portlib.h"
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
                        {"RK-210-LOOSE", "RK-210", kUsbSerial},
                        {"RK-211", "RK-211", kMisSerial, PrinterStack::MenuFile("RK-210")}};
    stack_ = std::make_unique<PrinterStack>(options);
    const std::string driver = stack_->Folder().File("driver");
    std::filesystem::create_directories(driver + "/3");
    for (const char* model : {"RK-210", "IJ-560", "RK-330"})
      std::filesystem::copy_file(PrinterStack::MenuFile(model), driver + "/3/" + model + "_Settings.Dat");
    // The RK-211's installed menu sets PrintDensity with PrintSpeed's command: the printer never
    // holds what was written to PrintDensity.
    std::string menu = ReadWholeFile(PrinterStack::MenuFile("RK-210"));
    const size_t set = menu.find("SetInstruction=1B 1D 1E 04 20");
    ASSERT_NE(set, std::string::npos);
    menu.replace(set, 29, "SetInstruction=1B 1D 1E 04 21");
    std::ofstream(driver + "/3/RK-211_Settings.Dat", std::ios::binary) << menu;
    setenv("TALVORIS_DRIVER_DIR", driver.c_str(), 1);
    // The second RK-210 is a USB printer no queue leads to.
    stack_->Cups().DeleteQueue("RK-210-LOOSE");
  }
  static void TearDownTestSuite() {
    unsetenv("TALVORIS_DRIVER_DIR");
    stack_.reset();
  }
  void SetUp() override {
    for (const char* serial : {kSerial, kInkSerial, kRk330Serial, kUsbSerial, kMisSerial}) {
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
  static std::string ReplaceAllText(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
  }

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
  static constexpr const char* kMisSerial = "RK211-PRF";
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
  // A second backup differs only in the comment that says when it was taken; --json tells what it holds.
  const CtlRun second = Run({"backup", "RK-210", "-o", File("second.profile"), "--json", "--lang", "EN"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(IsJson(second.out)) << second.out;
  EXPECT_THAT(second.out, HasSubstr("{\"page\": \"base\", \"name\": \"PrintDensity\", \"title\": \"Print density\", \"value\": 1, "
                                    "\"value_title\": \"Normal\"}"));
  const auto withoutOrigin = [](std::string t) { return t.erase(t.find("\n# Taken from "), t.find("\ntalvoris-profile") - t.find("\n# Taken from ")); };
  EXPECT_EQ(withoutOrigin(ReadWholeFile(File("second.profile"))), withoutOrigin(text));
  stack_->TakeFrames(kSerial);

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
  EXPECT_THAT(diffJson.out, HasSubstr("\"a\": {\"source\": \"RK-210\", \"kind\": \"printer\", \"model\": \"RK-210\", \"menu_version\": 0}"));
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

TEST_F(CtlProfileTest, HelpNamesTheProfileCommandsAndExitCode6) {
  const CtlRun help = Run({"--help"});
  ASSERT_EQ(help.code, 0) << help.err;
  for (const char* text : {"backup PRINTER [-o FILE]", "restore PRINTER FILE", "diff A B", "apply FILE PRINTER", "--check", "--force",
                           "or a bad profile"})
    EXPECT_THAT(help.out, HasSubstr(text));
  EXPECT_EQ(Run({"restore", "RK-210"}).code, 2);
  EXPECT_EQ(Run({"backup", "RK-210", "--json"}).code, 2);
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

TEST_F(CtlProfileTest, AProfileOfAnotherModelIsRefusedUnlessForcedAndItsItemsFit) {
  stack_->Control(kSerial, "set 20 0");
  stack_->Control(kSerial, "set 2B 0");
  stack_->Control(kSerial, "set 40 0");
  // Items are matched by page and name: Beeper is index 8 of the RK-330's base page and 11 of the RK-210's.
  const std::string shared = File("rk330-shared.profile");
  Write(shared, "talvoris-profile 1\nmodel RK-330\n[base]\nPrintDensity = 2\nBeeper = 1\n[advanced]\nBiDirectionalAlign = -3\n");
  const CtlRun refused = Run({"restore", "RK-210", shared, "--lang", "EN"});
  EXPECT_EQ(refused.code, 6);
  EXPECT_THAT(refused.err, HasSubstr("is of model RK-330 and the printer \"RK-210\" is of model RK-210; give --force"));
  EXPECT_THAT(stack_->TakeFrames(kSerial), IsEmpty());

  const CtlRun forced = Run({"restore", "RK-210", shared, "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(forced.out, "PrintDensity\t0 -> 2\nBeeper\t0 -> 1\nBiDirectionalAlign\t0 -> -3\n");
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)),
              ElementsAre(kEnter, "1B 1D 1E 04 20 02 1B 1D 1F", "1B 1D 1E 04 2B 01 1B 1D 1F", "1B 1D 1E 04 40 FD 1B 1D 1F", kSave));
  EXPECT_EQ(stack_->Control(kSerial, "get 40"), "-3\n");

  // Whole profiles of other models hold items this printer lacks: refused even with --force.
  const std::string ink = File("ij560.profile");
  ASSERT_EQ(Run({"backup", "IJ-560", "-o", ink}).code, 0);
  const std::string rk330 = File("rk330.profile");
  ASSERT_EQ(Run({"backup", "RK-330", "-o", rk330, "--lang", "EN"}).code, 0);
  const CtlRun inkForced = Run({"restore", "RK-210", ink, "--force", "--lang", "EN"});
  EXPECT_EQ(inkForced.code, 6);
  EXPECT_THAT(inkForced.err, HasSubstr(", line 9: the printer's menu has no settable item \"PrintQuality\" on page base"));
  const CtlRun rk330Forced = Run({"apply", rk330, "RK-210", "--force", "--json", "--lang", "EN"});
  EXPECT_EQ(rk330Forced.code, 6);
  EXPECT_THAT(rk330Forced.err, HasSubstr("no settable item \"PassbookFold\" on page base"));
  EXPECT_TRUE(IsJson(rk330Forced.out)) << rk330Forced.out;
  EXPECT_THAT(rk330Forced.out, HasSubstr("\"changed\": false, \"exit\": 6, \"error\": "));
  EXPECT_THAT(stack_->TakeFrames(kSerial), IsEmpty());
  // The ink maintenance page holds actions: never in a profile.
  EXPECT_THAT(ReadWholeFile(ink), Not(HasSubstr("Ink_Clean")));
  EXPECT_THAT(ReadWholeFile(ink), HasSubstr("\nmodel IJ-560\n"));
  // A diff across models says so first; the RK-330 keeps its menu in the printer (menu version 1).
  const CtlRun across = Run({"diff", "RK-210", rk330, "--lang", "EN"});
  ASSERT_EQ(across.code, 0) << across.err;
  EXPECT_EQ(across.out.rfind("model\tRK-210 -> RK-330\nmenu-version\t0 -> 1\n", 0), 0u) << across.out;
  EXPECT_THAT(across.out, HasSubstr("base\tPassbookFold\tabsent -> 0\t -> Horizontal fold"));
}

TEST_F(CtlProfileTest, ADamagedProfileIsRefusedNamingItsLineAndNothingIsSent) {
  const std::string good = ReadWholeFile(FreshBackup("good.profile"));
  ASSERT_THAT(good, HasSubstr("\ntalvoris-profile 1\nmodel RK-210\nmenu-version 0\n\n[base]\n# Print density\nPrintDensity = "));
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const size_t density = good.find("PrintDensity = ");
  const std::string densityLine = good.substr(density, good.find('\n', density) - density);
  struct Case {
    const char* what;
    std::string text;
    const char* err;
  };
  const Case cases[] = {
      {"empty", "", "no talvoris-ctl profile"},
      {"no profile at all", "[CurrentValues]\nTime = 1\n", "line 1: this is no talvoris-ctl profile"},
      {"newer format", replaced("talvoris-profile 1", "talvoris-profile 2"), "line 3: the profile has format \"2\""},
      {"unknown format", replaced("talvoris-profile 1", "talvoris-profile one"), "line 3: the profile has format \"one\""},
      {"no model", replaced("model RK-210\n", ""), "names no model"},
      {"model twice", replaced("menu-version 0\n", "model RK-210\n"), "line 5: \"model RK-210\" is no header line"},
      {"item before a page", replaced("\n[base]\n", "\nPrintDensity = 1\n[base]\n"), "line 7: \"PrintDensity = 1\" is no header"},
      {"no NAME = VALUE", replaced(densityLine, "PrintDensity 2"), "line 9: \"PrintDensity 2\" is neither"},
      {"unknown page", replaced("[base]", "[sideways]"), "line 7: unknown page \"[sideways]\""},
      {"page twice", replaced("[advanced]", "[base]"), "\"[base]\" appears a second time (first on line 7)"},
      {"unknown item", replaced(densityLine, "PrintDensty = 1"), "line 9: the printer's menu has no settable item \"PrintDensty\""},
      {"index of no item", replaced(densityLine, "@99 = 1"), "line 9: the printer's menu has no settable item \"@99\""},
      {"item twice", replaced(densityLine, densityLine + "\nPrintDensity = 1"), "line 10: \"PrintDensity\" appears a second time (first on line 9)"},
      {"value not in the rule", replaced(densityLine, "PrintDensity = 7"), "line 9: PrintDensity: \"7\" is not a value of the item's rule"},
      {"value too wide", replaced("EnabledFonts = ", "EnabledFonts = 16777216 # "), "EnabledFonts: 16777216 does not fit the item's 3 byte(s)"},
      {"title for a value", replaced(densityLine, "PrintDensity = Dark"), "line 9: the value \"Dark\" of PrintDensity is neither"},
      {"32-bit overflow", replaced(densityLine, "PrintDensity = 99999999999"), "line 9: the value \"99999999999\""},
      {"not UTF-8", replaced("# Print density", "# Print d\xE9nsity"), "line 8: the line is not UTF-8 text"},
      {"UTF-16", "\xFF\xFEt\0a\0l\0", "line 1: the line is not UTF-8 text"},
      {"NUL byte", replaced(densityLine, densityLine + std::string(1, '\0')), "line 9: the line holds control characters"},
      {"too large", good + std::string(1 << 20, '#'), "larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    const std::string file = File("damaged.profile");
    Write(file, c.text);
    const CtlRun r = Run({"restore", "RK-210", file, "--lang", "EN"});
    EXPECT_EQ(r.code, 6) << c.what << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.what;
    EXPECT_THAT(r.err, HasSubstr("Nothing was sent to the printer.")) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
  // No regular file: a folder, a FIFO (which must not hang the run) and a missing file.
  const std::string fifo = File("fifo.profile");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& file : {stack_->Folder().Path(), fifo}) {
    const CtlRun r = Run({"restore", "RK-210", file, "--lang", "EN"});
    EXPECT_EQ(r.code, 6) << file;
    EXPECT_THAT(r.err, HasSubstr("cannot be read")) << file;
  }
  const CtlRun missing = Run({"apply", File("missing.profile"), "RK-210", "--json"});
  EXPECT_EQ(missing.code, 6);
  EXPECT_TRUE(IsJson(missing.out)) << missing.out;
  EXPECT_THAT(missing.out, HasSubstr("\"changed\": false, \"exit\": 6, \"error\": \""));
  // Nothing at all reached the printer, not even a read.
  EXPECT_THAT(stack_->TakeFrames(kSerial), IsEmpty());

  // Windows line ends and a byte-order mark are read as written.
  Write(File("crlf.profile"), "\xEF\xBB\xBF" + ReplaceAllText(good, "\n", "\r\n"));
  const CtlRun crlf = Run({"restore", "RK-210", File("crlf.profile")});
  EXPECT_EQ(crlf.code, 0) << crlf.err;
  EXPECT_EQ(crlf.out, "unchanged\n");
}

TEST_F(CtlProfileTest, UnknownPrintersAndFilesThatAreLinks) {
  const std::string file = FreshBackup("known.profile");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"restore", "NO-SUCH-QUEUE", file}, {"backup", "usb:999", "-o", File("x.profile")}, {"diff", file, "NO-SUCH-QUEUE"}}) {
    const CtlRun r = Run(args);
    EXPECT_EQ(r.code, 3) << args[0] << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr("No printer")) << args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(File("x.profile")));

  // -o is never written through a link, and the file it names is replaced whole.
  const std::string victim = File("victim"), link = File("link.profile");
  Write(victim, "keep me");
  std::filesystem::create_symlink(victim, link);
  const CtlRun linked = Run({"backup", "RK-210", "-o", link});
  EXPECT_EQ(linked.code, 9);
  EXPECT_THAT(linked.err, HasSubstr("is a symbolic link"));
  EXPECT_EQ(ReadWholeFile(victim), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(Run({"backup", "RK-210", "-o", file}).code, 0);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing is left beside it.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(stack_->Folder().Path()))
    entries += e.path().filename().string().rfind("known.profile", 0) == 0;
  EXPECT_EQ(entries, 1u);
}

TEST_F(CtlProfileTest, APrinterThatStopsAnsweringMidRestoreIsNoSuccess) {
  stack_->Control(kSerial, "set 20 0");
  const std::string file = File("density.profile");
  Write(file, "talvoris-profile 1\nmodel RK-210\n[base]\nPrintDensity = 2\n");
  // The page is read, the settings are written, then the printer answers no more.
  stack_->Control(kSerial, "fault silence on=050301");
  const CtlRun r = Run({"restore", "RK-210", file, "--json", "--lang", "EN"});
  stack_->Control(kSerial, "clear");
  EXPECT_EQ(r.code, 4) << r.out;
  EXPECT_THAT(r.err, HasSubstr("The printer \"RK-210\" does not answer."));
  // What was written is told all the same.
  EXPECT_TRUE(IsJson(r.out)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("{\"changed\": true, \"check\": false, "));
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), ElementsAre(kEnter, "1B 1D 1E 04 20 02 1B 1D 1F", kSave));

  // A printer that does not answer at all: nothing is written.
  stack_->Control(kSerial, "set 20 0");
  stack_->Control(kSerial, "fault silence on=0503");
  const CtlRun silent = Run({"apply", file, "RK-210", "--json"});
  stack_->Control(kSerial, "clear");
  EXPECT_EQ(silent.code, 4);
  EXPECT_TRUE(IsJson(silent.out)) << silent.out;
  EXPECT_THAT(silent.out, HasSubstr("\"changed\": false, \"exit\": 4, "));
  EXPECT_THAT(silent.out, HasSubstr("\"summary\": {\"changed\": 0, \"unchanged\": 0, \"failed\": 1}"));
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());
}

TEST_F(CtlProfileTest, CtrlCDuringTheWriteWaitsForTheSaveAndTheReadBackAndTellsWhatWasWritten) {
  stack_->Control(kSerial, "set 20 0");
  const std::string file = File("interrupted.profile");
  Write(file, "talvoris-profile 1\nmodel RK-210\n[base]\nPrintDensity = 2\n");
  // The read-back answers late: Ctrl-C comes while the run waits for it, after the Save.
  stack_->Control(kSerial, "fault delay 1500 on=050301");
  const StartedCtl started = StartCtlProgram(stack_->Folder().Path(), {"restore", "RK-210", file, "--json"},
                                             TALVORIS_CTL_PROGRAM, "interrupted");
  std::vector<std::string> frames;
  for (int i = 0; i < 3000 && std::find(frames.begin(), frames.end(), kSave) == frames.end(); ++i) {
    for (std::string& f : stack_->TakeFrames(kSerial)) frames.push_back(std::move(f));
    usleep(10000);
  }
  ::kill(started.pid, SIGINT);
  const CtlRun r = FinishCtlProgram(started);
  stack_->Control(kSerial, "clear");
  for (std::string& f : stack_->TakeFrames(kSerial)) frames.push_back(std::move(f));
  // It ends by the signal, once the read-back is done and what was written is printed.
  EXPECT_EQ(r.code, 128 + SIGINT) << r.err;
  EXPECT_TRUE(IsJson(r.out)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("{\"changed\": true, \"check\": false, \"printer\": \"RK-210\""));
  EXPECT_THAT(SetFrames(frames), ElementsAre(kEnter, "1B 1D 1E 04 20 02 1B 1D 1F", kSave));
  const auto save = std::find(frames.begin(), frames.end(), kSave);
  ASSERT_NE(save, frames.end());
  EXPECT_NE(std::find_if(save, frames.end(), [](const std::string& f) { return f.rfind("1B 1D 1E 05 03 01", 0) == 0; }),
            frames.end());
  EXPECT_EQ(stack_->Control(kSerial, "get 20"), "2\n");
}

// Two restores of one printer at once: the second waits for the first's whole conversation
// (reads, writes, read-back), so the printer ends with the second profile whole, never a mix.
TEST_F(CtlProfileTest, TwoRestoresOfOnePrinterAtOnceTakeTurns) {
  stack_->Control(kSerial, "set 20 1");
  stack_->Control(kSerial, "set 21 1");
  const std::string first = File("turn-first.profile"), second = File("turn-second.profile");
  Write(first, "talvoris-profile 1\nmodel RK-210\n[base]\nPrintDensity = 2\nPrintSpeed = 0\n");
  Write(second, "talvoris-profile 1\nmodel RK-210\n[base]\nPrintDensity = 0\nPrintSpeed = 2\n");
  // The read-backs answer late: the first is still at them when the second starts.
  stack_->Control(kSerial, "fault delay 700 on=050301");
  const StartedCtl a = StartCtlProgram(stack_->Folder().Path(), {"restore", "RK-210", first, "--lang", "EN"},
                                       TALVORIS_CTL_PROGRAM, "first");
  std::vector<std::string> frames;
  for (int i = 0; i < 3000 && std::find(frames.begin(), frames.end(), kEnter) == frames.end(); ++i) {
    for (std::string& f : stack_->TakeFrames(kSerial)) frames.push_back(std::move(f));
    usleep(10000);
  }
  // By the queue's printer's USB name: another name of the same printer takes the same lock.
  const StartedCtl b = StartCtlProgram(stack_->Folder().Path(), {"restore", UsbNameOf(kSerial), second, "--lang", "EN"},
                                       TALVORIS_CTL_PROGRAM, "second");
  const CtlRun ra = FinishCtlProgram(a);
  const CtlRun rb = FinishCtlProgram(b);
  stack_->Control(kSerial, "clear");
  for (std::string& f : stack_->TakeFrames(kSerial)) frames.push_back(std::move(f));
  EXPECT_EQ(ra.code, 0) << ra.err;
  EXPECT_EQ(rb.code, 0) << rb.err;
  EXPECT_THAT(rb.err, HasSubstr("The printer \"" + UsbNameOf(kSerial) + "\" is in use by pid "));
  EXPECT_THAT(rb.err, HasSubstr("talvoris-ctl restore; waiting up to 30 s."));
  EXPECT_EQ(rb.out, "PrintDensity\t2 -> 0\nPrintSpeed\t0 -> 2\n");
  EXPECT_THAT(SetFrames(frames), ElementsAre(kEnter, "1B 1D 1E 04 20 02 1B 1D 1F", "1B 1D 1E 04 21 00 1B 1D 1F", kSave,
                                             kEnter, "1B 1D 1E 04 20 00 1B 1D 1F", "1B 1D 1E 04 21 02 1B 1D 1F", kSave));
  // The first one's read-backs all came before the second one's first write.
  const auto secondEnter = std::find(std::find(frames.begin(), frames.end(), kSave), frames.end(), kEnter);
  EXPECT_EQ(std::count_if(frames.begin(), secondEnter, [](const std::string& f) { return f.rfind("1B 1D 1E 05 03 01", 0) == 0; }), 2);
  EXPECT_EQ(stack_->Control(kSerial, "get 20"), "0\n");
  EXPECT_EQ(stack_->Control(kSerial, "get 21"), "2\n");
}

TEST_F(CtlProfileTest, APrinterHeldByAnotherRunFailsAfterTheLockWaitNamingTheHolder) {
  std::string device;
  for (const UsbPortEntry& e : RefreshUsbPorts())
    if (e.serial == kSerial) device = e.device_path;
  std::string path, error, text;
  ASSERT_TRUE(PrinterLockPath({device, "RK-210", kSerial, ""}, path, error)) << error;
  PrinterLock held;
  ASSERT_EQ(held.Take(path, "a test that holds the printer", 0, text), PrinterLockResult::kTaken) << text;
  const std::string file = File("held.profile");
  Write(file, "talvoris-profile 1\nmodel RK-210\n[base]\nPrintDensity = 2\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"restore", "RK-210", file, "--lock-wait", "1", "--lang", "EN"}, {"show", "RK-210", "--lock-wait", "0", "--lang", "EN"}}) {
    const CtlRun r = Run(args);
    EXPECT_EQ(r.code, 10) << args[0];
    EXPECT_THAT(r.err, HasSubstr("The printer \"RK-210\" is in use by pid " + std::to_string(::getpid()) + ", user "));
    EXPECT_THAT(r.err, HasSubstr(", a test that holds the printer (waited " + args[args.size() - 3] + " s; --lock-wait sets how long). "
                                 "Nothing was sent to the printer."));
  }
  EXPECT_THAT(stack_->TakeFrames(kSerial), IsEmpty());
  EXPECT_EQ(Run({"show", "RK-210", "--lock-wait", "x"}).code, 2);
  held.Release();
  EXPECT_EQ(Run({"show", "RK-210", "--lock-wait", "0"}).code, 0);
}

TEST_F(CtlProfileTest, AValueThePrinterDoesNotHoldAfterTheWriteIsNoSuccess) {
  stack_->Control(kMisSerial, "set 20 0");
  stack_->Control(kMisSerial, "set 21 0");
  const std::string file = File("rk211.profile");
  Write(file, "talvoris-profile 1\nmodel RK-211\n[base]\nPrintDensity = 2\n");
  const CtlRun r = Run({"restore", "RK-211", file, "--lang", "EN"});
  EXPECT_EQ(r.code, 4) << r.out;
  EXPECT_THAT(r.err, HasSubstr("PrintDensity: the printer holds 0 after being set to 2"));
  EXPECT_EQ(r.out, "PrintDensity\t0 -> 2\n");
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kMisSerial)), ElementsAre(kEnter, "1B 1D 1E 04 21 02 1B 1D 1F", kSave));
}

TEST_F(CtlProfileTest, AUsbPrinterWithoutAQueueTakesTheQueuesProfile) {
  const std::string usb = UsbNameOf(kUsbSerial);
  ASSERT_FALSE(usb.empty());
  stack_->Control(kSerial, "set 21 2");
  stack_->Control(kSerial, "set 26 30");
  stack_->Control(kUsbSerial, "set 21 0");
  stack_->Control(kUsbSerial, "set 26 24");
  const std::string file = FreshBackup("queue.profile");
  // The same model over the other road: USB writes and USB read-backs.
  const CtlRun diff = Run({"diff", usb, file, "--lang", "EN"});
  ASSERT_EQ(diff.code, 0) << diff.err;
  EXPECT_THAT(diff.out, HasSubstr("base\tPrintSpeed\t0 -> 2\t"));
  // Titles keep to their column: "30/180 inch\t ( 4.23mm )" loses its tab.
  EXPECT_THAT(diff.out, HasSubstr("base\tLineSpacing\t24 -> 30\t24/180 inch  ( 3.39mm ) -> 30/180 inch  ( 4.23mm )\n"));
  stack_->TakeFrames(kUsbSerial);
  const CtlRun restore = Run({"restore", usb, file});
  ASSERT_EQ(restore.code, 0) << restore.err;
  EXPECT_EQ(restore.out, "PrintSpeed\t0 -> 2\nLineSpacing\t24 -> 30\n");
  const std::vector<std::string> frames = stack_->TakeFrames(kUsbSerial);
  EXPECT_THAT(SetFrames(frames), ElementsAre(kEnter, "1B 1D 1E 04 21 02 1B 1D 1F", "1B 1D 1E 04 26 1E 1B 1D 1F", kSave));
  EXPECT_THAT(std::vector<std::string>(std::find(frames.begin(), frames.end(), kSave) + 1, frames.end()),
              ElementsAre("1B 1D 1E 05 03 01 21 1B 1D 1F", "1B 1D 1E 05 03 01 26 1B 1D 1F"));
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());
  const CtlRun again = Run({"restore", usb, file, "--json"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "{\"changed\": false, \"check\": false, \"printer\": \"" + usb + "\", \"model\": \"RK-210\", \"items\": []}\n");
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kUsbSerial)), IsEmpty());
  // Two printers side by side: nothing differs now.
  const CtlRun same = Run({"diff", "RK-210", usb, "--json"});
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_THAT(same.out, HasSubstr("\"same_model\": true, \"differ\": false, \"items\": []}"));
}

// A name that looks like a profile file and is not there is told as a missing file, never looked
// for among the printers (without a spooler that said "The print spooler does not answer").
TEST_F(CtlProfileTest, AMistypedProfileFileIsToldAsAMissingFile) {
  const std::string file = FreshBackup("there.profile");
  for (const std::string& missing : {std::string("nope.profile"), File("typo.profle"), std::string("./RK-210")}) {
    const CtlRun r = Run({"diff", missing, file, "--lang", "EN"});
    EXPECT_EQ(r.code, 6) << missing << ": " << r.err;
    EXPECT_EQ(r.err, "talvoris-ctl: " + missing + ": the profile file does not exist. Nothing was sent to the printer.\n");
  }
  // A usb:// URI is a printer all the same, and a plain name a queue.
  EXPECT_THAT(Run({"diff", "usb://Talvoris/RK-210?serial=NONE", file}).err, HasSubstr("No printer"));
  EXPECT_THAT(Run({"diff", "RK-210", file}).out, Not(HasSubstr("does not exist")));
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());
}

// The profile's model is compared as --model compares, without regard to case; a profile of
// another menu version is taken with a warning; --check says that it wrote nothing.
TEST_F(CtlProfileTest, RestoreTellsWhatItTakesAndWhatItDidNotWrite) {
  stack_->Control(kSerial, "set 20 0");
  const std::string file = File("lower.profile");
  Write(file, "talvoris-profile 1\nmodel rk-210\nmenu-version 1\n[base]\nPrintDensity = 2\n");
  const CtlRun check = Run({"restore", "RK-210", file, "--check", "--lang", "EN"});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.out, "PrintDensity\t0 -> 2\n--check: nothing was written to the printer.\n");
  EXPECT_EQ(check.err, "talvoris-ctl: warning: the profile \"" + file + "\" was taken with menu version 1 and the printer "
                       "\"RK-210\" has menu version 0; its items are matched by page and name and checked against the "
                       "printer's menu.\n");
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());
  const CtlRun restore = Run({"restore", "RK-210", file, "--lang", "EN"});
  EXPECT_EQ(restore.code, 0) << restore.err;
  EXPECT_EQ(restore.out, "PrintDensity\t0 -> 2\n");
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), ElementsAre(kEnter, "1B 1D 1E 04 20 02 1B 1D 1F", kSave));
  // Without a menu-version line, or with the printer's own: no warning. diff takes the model
  // without regard to case too.
  for (const char* header : {"model rk-210\n", "model rk-210\nmenu-version 0\n"}) {
    Write(file, std::string("talvoris-profile 1\n") + header + "[base]\nPrintDensity = 2\n");
    const CtlRun again = Run({"restore", "RK-210", file});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err, "") << header;
  }
  EXPECT_THAT(Run({"diff", file, "RK-210", "--json"}).out, HasSubstr("\"model\": \"rk-210\", \"menu_version\": 0}, \"b\": {\"source\": \"RK-210\", \"kind\": \"printer\", \"model\": \"RK-210\", \"menu_version\": 0}, \"same_model\": true,"));
}

// Menu titles holding tabs ("30/180 inch\t ( 4.23mm )") are printed on one line of text: they add
// no column to show's lines, for one printer or several. (JSON documents keep the menu's title,
// its tab escaped; the Ansible module puts it on one line of its diff.)
TEST_F(CtlProfileTest, TitlesWithTabsAddNoColumn) {
  stack_->Control(kSerial, "set 26 30");
  stack_->Control(kUsbSerial, "set 26 30");
  const std::string usb = UsbNameOf(kUsbSerial);
  const struct {
    std::vector<std::string> args;
    size_t tabs;  // the most a line may hold
    const char* line;
  } cases[] = {
      {{"show", "RK-210", "--page", "all", "--lang", "EN"}, 5, "base\t6\tLineSpacing\tLine spacing\t30\t30/180 inch  ( 4.23mm )\n"},
      {{"show", "RK-210", usb, "--lang", "EN"}, 6, "RK-210\tbase\t6\tLineSpacing\tLine spacing\t30\t30/180 inch  ( 4.23mm )\n"},
  };
  for (const auto& c : cases) {
    const CtlRun r = Run(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.line));
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(static_cast<size_t>(std::count(line.begin(), line.end(), '\t')), c.tabs) << line;
  }
}

}  // namespace
}  // namespace talvoris::test
