// talvoris-ctl as a user runs it: a child process against emulated printers behind a private
// cupsd and the driver service, with exact checks of the frames the printer received.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comm/printer_access.h"
#include "platform/strings.h"
#include "process/global_strings.h"
#include "tests/gui/printer_stack.h"
#include "tests/integration/ctl_runner.h"
#include "tests/support/refused_printer.h"

namespace talvoris::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class CtlProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PrinterStackOptions options;
    const std::string rk330 = std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/printer/RK-330_Printer.Dat";
    options.printers = {{"RK-210", "RK-210", "RK210-CTL"},
                        {"IJ-560", "IJ-560", "IJ560-CTL"},
                        {"RK-330", "RK-330", "RK330-CTL", rk330, rk330}};
    options.socketQueues = {{"RK-210-NET", "RK210-CTL"}};
    stack_ = std::make_unique<PrinterStack>(options);
    // The installed driver files: <driver dir>/3/<model>_Settings.Dat.
    const std::string driver = stack_->Folder().File("driver");
    std::filesystem::create_directories(driver + "/3");
    for (const char* model : {"RK-210", "IJ-560", "RK-330"})
      std::filesystem::copy_file(PrinterStack::MenuFile(model), driver + "/3/" + model + "_Settings.Dat");
    setenv("TALVORIS_DRIVER_DIR", driver.c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("TALVORIS_DRIVER_DIR");
    stack_.reset();
  }
  void SetUp() override {
    stack_->Control(kSerial, "clear");
    stack_->TakeFrames(kSerial);
  }

  static CtlRun Run(std::vector<std::string> args, const char* program = TALVORIS_CTL_PROGRAM) {
    return RunCtlProgram(stack_->Folder().Path(), std::move(args), program);
  }

  // The port ("USB002") `printers` lists for the printer of this serial; empty when none.
  static std::string PortOf(const std::string& serial) {
    std::istringstream lines(Run({"printers"}).out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      if (fields.size() > 3 && fields[3] == serial) return fields[1];
    }
    return {};
  }

  // Whether `text` is one JSON document, by Python's reader.
  static bool IsJson(const std::string& text) { return IsJsonDocument(text, stack_->Folder().File("doc.json")); }

  // The frames other than value reads among what the printer received.
  static std::vector<std::string> SetFrames(const std::vector<std::string>& frames) {
    std::vector<std::string> sets;
    for (const std::string& f : frames)
      if (f.rfind("1B 1D 1E 05 03", 0) != 0) sets.push_back(f);
    return sets;
  }

  static constexpr const char* kSerial = "RK210-CTL";
  static inline std::unique_ptr<PrinterStack> stack_;
};

TEST_F(CtlProgramTest, HelpListsTheExitCodesAndTheEmulator) {
  const CtlRun r = Run({"--help"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* code : {"0 success", "2 usage", "3 printer", "4 the printer or the print spooler does not answer", "5 value refused", "6 the"})
    EXPECT_THAT(r.out, HasSubstr(code));
  // A newcomer without a printer learns where emulated ones come from.
  EXPECT_THAT(r.out, HasSubstr("TALVORIS_VIRTUAL_USB"));
  EXPECT_THAT(r.out, HasSubstr("talvoris-emulator --bus"));
  EXPECT_EQ(Run({}).code, 2);
}

TEST_F(CtlProgramTest, PrintersListsQueuesWithTheirUsbPrinters) {
  const CtlRun r = Run({"printers", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(IsJson(r.out)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("{\"queue\": \"RK-210\", \"uri\": \"usb://"));
  EXPECT_THAT(r.out, HasSubstr("\"model\": \"RK-210\", \"serial\": \"RK210-CTL\", \"road\": \"usb\", \"online\": true"));
  EXPECT_THAT(r.out, HasSubstr("\"serial\": \"IJ560-CTL\""));
  // Both printers have queues: no USB printer is listed a second time without one.
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\"queue\": null")));

  const CtlRun text = Run({"printers"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("RK-210\tUSB"));
}

TEST_F(CtlProgramTest, ShowAndGetReadThePrintersValues) {
  stack_->Control(kSerial, "set 20 2");  // PrintDensity: Dark
  stack_->Control(kSerial, "set 26 30");  // LineSpacing 30/180 inch
  const CtlRun show = Run({"show", "RK-210", "--json", "--lang", "EN"});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_TRUE(IsJson(show.out)) << show.out;
  EXPECT_THAT(show.out, HasSubstr("{\"page\": \"base\", \"index\": 0, \"name\": \"PrintDensity\", \"title\": "
                                  "\"Print density\", \"value\": 2, \"value_title\": \"Dark\"}"));
  EXPECT_THAT(show.out, HasSubstr("\"name\": \"LineSpacing\", \"title\": \"Line spacing\", \"value\": 30, "
                                  "\"value_title\": \"30/180 inch\\t ( 4.23mm )\"}"));
  // One page read over USB, nothing written.
  const std::vector<std::string> frames = stack_->TakeFrames(kSerial);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].rfind("1B 1D 1E 05 03 0E 20 21", 0), 0u) << frames[0];

  const CtlRun all = Run({"show", "RK-210", "--page", "all", "--json"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("\"page\": \"advanced\", \"index\": 5, \"name\": \"PowerSave\""));
  EXPECT_THAT(all.out, HasSubstr("\"page\": \"maintenance\", \"index\": 2, \"name\": \"HexDump\""));

  for (const char* item : {"0", "PrintDensity", "printdensity"}) {
    const CtlRun get = Run({"get", "RK-210", item, "--json", "--lang", "EN"});
    ASSERT_EQ(get.code, 0) << get.err;
    EXPECT_EQ(get.out,
              "{\"page\": \"base\", \"index\": 0, \"name\": \"PrintDensity\", \"title\": \"Print density\", "
              "\"value\": 2, \"value_title\": \"Dark\"}\n");
  }
  // --lang chooses the titles and the messages.
  const CtlRun chinese = Run({"get", "RK-210", "PrintDensity", "--lang", "CN", "--json"});
  ASSERT_EQ(chinese.code, 0) << chinese.err;
  EXPECT_THAT(chinese.out, ::testing::Not(HasSubstr("Print density")));
  EXPECT_THAT(chinese.out, ::testing::ContainsRegex("\"title\": \"[^\"]*\xE5"));
  EXPECT_THAT(Run({"get", "RK-210", "Nothing", "--lang", "CN"}).err, HasSubstr("的菜单中没有项目"));
  EXPECT_THAT(Run({"set", "RK-210", "PrintDensity=9", "--lang", "CN"}).err, HasSubstr("不是该项目规则中的值"));

  const CtlRun advanced = Run({"get", "RK-210", "PowerSave", "--lang", "EN"});
  ASSERT_EQ(advanced.code, 0) << advanced.err;
  EXPECT_THAT(advanced.out, HasSubstr("advanced\t5\tPowerSave\t"));
}

TEST_F(CtlProgramTest, SetSendsTheItemDialogsFrameAndReadsBack) {
  stack_->Control(kSerial, "set 20 1");
  stack_->Control(kSerial, "set 27 0");
  // By title and by rule value; a negative 2-byte value goes as sign and magnitude.
  const CtlRun r = Run({"set", "RK-210", "PrintDensity=Dark", "TopOfForm=-36", "--json", "--lang", "EN"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(stack_->Control(kSerial, "get 20"), "2\n");
  EXPECT_EQ(stack_->Control(kSerial, "get 27"), "-36\n");
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)),
              ElementsAre("1B 1D 1E 05 01 1B 1D 1F", "1B 1D 1E 04 20 02 1B 1D 1F", "1B 1D 1E 05 02 1B 1D 1F",
                          "1B 1D 1E 05 01 1B 1D 1F", "1B 1D 1E 04 27 24 80 1B 1D 1F", "1B 1D 1E 05 02 1B 1D 1F"));
  EXPECT_TRUE(IsJson(r.out)) << r.out;
  EXPECT_THAT(r.out, HasSubstr("{\"changed\": true, \"items\": ["));
  EXPECT_THAT(r.out, HasSubstr("\"name\": \"PrintDensity\", \"old\": 1, \"old_title\": \"Normal\", \"new\": 2, "
                               "\"new_title\": \"Dark\"}"));

  // A value already held is not written again.
  const CtlRun again = Run({"set", "RK-210", "PrintDensity=2", "--json"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "{\"changed\": false, \"items\": []}\n");
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());
}

TEST_F(CtlProgramTest, RefusedValuesAndDryRunSendNothing) {
  stack_->Control(kSerial, "set 20 1");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  };
  const Case cases[] = {
      {{"set", "RK-210", "PrintDensity=7"}, 5, "not a value of the item's rule"},
      {{"set", "RK-210", "PrintDensity=Dark", "Beeper=Loud"}, 5, "Beeper"},  // one refusal: nothing at all
      {{"set", "RK-210", "EnabledFonts=16777216"}, 5, "does not fit"},
      {{"set", "RK-210", "EnabledFonts=0,25"}, 5, "list of positions"},
      {{"set", "RK-210", "NoSuchItem=1"}, 3, "NoSuchItem"},
      {{"set", "NO-SUCH-QUEUE", "PrintDensity=1"}, 3, "NO-SUCH-QUEUE"},
      {{"set", "RK-210", "PrintDensity"}, 2, "ITEM=VALUE"},
      {{"get", "RK-210", "99"}, 3, "99"},
      {{"show", "usb:999"}, 3, "usb:999"},
      {{"show", "RK-210", "--page", "sideways"}, 2, "--page"},
  };
  for (const Case& c : cases) {
    const CtlRun r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back() << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());
  EXPECT_EQ(stack_->Control(kSerial, "get 20"), "1\n");

  const CtlRun dry = Run({"set", "RK-210", "EnabledFonts=1, 3", "PrintDensity=0", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "EnabledFonts=10485760\t1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 25 A0 00 00 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F\n"
            "PrintDensity=0\t1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 20 00 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F\n");
  EXPECT_THAT(stack_->TakeFrames(kSerial), IsEmpty());
  EXPECT_EQ(stack_->Control(kSerial, "get 20"), "1\n");
}

TEST_F(CtlProgramTest, UsbPrinterAndExport) {
  stack_->Control(kSerial, "set 20 3");
  // usb:NNN reaches the same printer; a queue leading to it brings its menu.
  const std::string port = PortOf(kSerial);
  ASSERT_EQ(port.rfind("USB", 0), 0u) << port;
  const CtlRun get = Run({"get", "usb:" + port.substr(3), "PrintDensity"});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_THAT(get.out, HasSubstr("base\t0\tPrintDensity\t"));
  EXPECT_THAT(get.out, HasSubstr("\t3\t"));

  const CtlRun exported = Run({"export", "RK-210", "--lang", "EN"});
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out.rfind("[CurrentValues]\r\nTime = ", 0), 0u) << exported.out;
  EXPECT_THAT(exported.out, HasSubstr("\r\n0 = "));
  EXPECT_THAT(exported.out, HasSubstr("Extra dark"));

  // -o FILE holds what run mode 101 writes, but for the time it was taken.
  const std::string file = stack_->Folder().File("export.ini");
  ASSERT_EQ(Run({"export", "RK-210", "-o", file}).code, 0);
  setenv("TALVORIS_MESSAGE_BOX", "stderr", 1);
  const CtlRun settings = Run({"RK-210", "101"}, TALVORIS_SETTINGS_PROGRAM);
  unsetenv("TALVORIS_MESSAGE_BOX");
  ASSERT_EQ(settings.code, 0) << settings.err;
  const auto withoutTime = [](std::string text) {
    const size_t at = text.find("Time = ");
    return at == std::string::npos ? text : text.erase(at, text.find("\r\n", at) - at);
  };
  const std::string ours = ReadWholeFile(file);
  const std::string theirs = ReadWholeFile(std::string(std::getenv("TMPDIR")) + "/Talvoris Printer/RK-210");
  ASSERT_THAT(theirs, HasSubstr("0 = "));
  EXPECT_EQ(withoutTime(ours), withoutTime(theirs));
}

TEST_F(CtlProgramTest, ANetworkQueueIsNoUsbPrinter) {
  const CtlRun r = Run({"show", "RK-210-NET"});
  EXPECT_EQ(r.code, 4);
  EXPECT_THAT(r.err, HasSubstr("not on USB"));
}

// A USB printer attached but closed to this user (no udev rule, not in its group): every
// command that opens it says why and how to fix it, in the chosen language, and ends with exit
// 7, never as a printer that does not answer nor as a success.
TEST_F(CtlProgramTest, APrinterThisUserMayNotOpenIsExplainedWithItsOwnCode) {
  const std::string sys = stack_->Folder().File("sys"), dev = stack_->Folder().File("dev");
  const std::string node =
      AddRefusedUsblpPrinter(sys, dev, "lp0", "MFG:Talvoris;MDL:RK-210;CLS:PRINTER;", "LOCKED-CTL");
  ASSERT_FALSE(node.empty());
  // Unplugged at the end: usblp printers come first in the listing, so the ports of the
  // emulated printers shift while it is there.
  struct Unplug {
    std::string sys, node;
    ~Unplug() {
      std::filesystem::remove_all(sys + "/class");
      std::filesystem::remove_all(sys + "/devices");
      std::filesystem::remove(node);
    }
  } unplug{sys, node};
  const std::string port = PortOf("LOCKED-CTL");
  ASSERT_EQ(port, "USB001");
  const auto runLocked = [](std::vector<std::string> args) {
    std::vector<std::string> line = WithoutAccessOverride();
    if (line.empty()) return Run(std::move(args));
    line.push_back(TALVORIS_CTL_PROGRAM);
    line.insert(line.end(), args.begin(), args.end());
    const std::string program = line.front();
    line.erase(line.begin());
    return Run(std::move(line), program.c_str());
  };
  const auto explanation = [&](TProgramLanguage language) {
    const TGlobalString saved = GlobalStrings;
    LoadGlobalStrings("RESSTRING", language);
    const std::string text = NoPrinterAccessText(node);
    GlobalStrings = saved;
    return "talvoris-ctl: " + ReplaceAll(text, "\r\n", " ") + "\n";
  };
  const std::string english = explanation(plEN);
  EXPECT_THAT(english, HasSubstr(node + " is attached, but you (user "));
  EXPECT_THAT(english, HasSubstr("70-talvoris-printers.rules"));

  struct Case {
    std::vector<std::string> args;
    TProgramLanguage language;
  } cases[] = {
      {{"get", "usb:001", "0", "--lang", "EN"}, plEN},
      {{"show", "usb://Talvoris/RK-210?serial=LOCKED-CTL", "--json", "--lang", "JP"}, plJP},
      {{"set", "usb:1", "PrintDensity=0", "--lang", "CHT"}, plCHT},
      {{"export", "usb:001", "--lang", "CN"}, plCN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CtlRun r = runLocked(c.args);
    EXPECT_EQ(r.code, 8) << r.err;
    EXPECT_EQ(r.err, explanation(c.language));
    EXPECT_THAT(r.out, IsEmpty());
  }
  // The listing still lists it, says why it cannot be opened, and is no success.
  const CtlRun printers = runLocked({"printers", "--lang", "EN"});
  EXPECT_EQ(printers.code, 8) << printers.err;
  EXPECT_THAT(printers.out, HasSubstr("-\tUSB001\tRK-210\tLOCKED-CTL\tusb\tonline\t-\t"));
  EXPECT_EQ(printers.err, english);
  // The same node open to the user is no refusal (what it answers is beside the point: a FIFO
  // hands the command back).
  ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
  const CtlRun open = runLocked({"get", "usb:001", "0", "--lang", "EN"});
  EXPECT_NE(open.code, 8) << open.err;
  EXPECT_THAT(open.err, ::testing::Not(HasSubstr("70-talvoris-printers.rules")));
}

TEST_F(CtlProgramTest, APrinterThatDoesNotAnswer) {
  stack_->Control(kSerial, "fault silence on=0503");
  const CtlRun r = Run({"show", "RK-210"});
  EXPECT_EQ(r.code, 4) << r.out;
  EXPECT_THAT(r.err, HasSubstr("does not answer"));
  // A set whose current value cannot be read writes nothing.
  stack_->TakeFrames(kSerial);
  const CtlRun set = Run({"set", "RK-210", "PrintDensity=0", "--json"});
  stack_->Control(kSerial, "clear");
  EXPECT_EQ(set.code, 4) << set.out;
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kSerial)), IsEmpty());
}

TEST_F(CtlProgramTest, ASpoolerThatDoesNotAnswerIsNoMissingPrinter) {
  stack_->Cups().Freeze();
  const CtlRun printers = Run({"printers", "--json"});
  const CtlRun show = Run({"show", "RK-210"});
  stack_->Cups().Thaw();
  // The USB printers are still listed, but the run is no success.
  EXPECT_EQ(printers.code, 4);
  EXPECT_TRUE(IsJson(printers.out)) << printers.out;
  EXPECT_THAT(printers.out, HasSubstr("\"serial\": \"RK210-CTL\""));
  EXPECT_EQ(show.code, 4) << show.err;
  EXPECT_FALSE(show.err.empty());
}

TEST_F(CtlProgramTest, TheInkMaintenancePageHoldsActionsNotValues) {
  constexpr const char* kInkSerial = "IJ560-CTL";
  stack_->TakeFrames(kInkSerial);
  const CtlRun show = Run({"show", "IJ-560", "--page", "maintenance", "--json"});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_TRUE(IsJson(show.out)) << show.out;
  EXPECT_THAT(show.out, HasSubstr("\"name\": \"Ink_Clean\""));
  EXPECT_THAT(show.out, HasSubstr("\"value\": null, \"value_title\": null}"));
  const CtlRun set = Run({"set", "IJ-560", "Ink_Clean=1"});
  EXPECT_EQ(set.code, 5) << set.err;
  // Neither read nor started: the windows never read this page, and a cleaning costs ink.
  EXPECT_THAT(stack_->TakeFrames(kInkSerial), IsEmpty());
}

TEST_F(CtlProgramTest, AMenuKeptInThePrinterIsDownloadedOnce) {
  constexpr const char* kRk330 = "RK330-CTL";
  stack_->TakeFrames(kRk330);
  const CtlRun first = Run({"show", "RK-330", "--json"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(IsJson(first.out)) << first.out;
  EXPECT_THAT(first.out, HasSubstr("\"page\": \"base\", \"index\": 0, "));
  const auto downloads = [](const std::vector<std::string>& frames) {
    return std::count_if(frames.begin(), frames.end(), [](const std::string& f) { return f.rfind("1B 1D 1E 06 03", 0) == 0; });
  };
  EXPECT_GE(downloads(stack_->TakeFrames(kRk330)), 1);
  const CtlRun second = Run({"show", "RK-330", "--json"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(downloads(stack_->TakeFrames(kRk330)), 0);
}

// Last: it takes the IJ-560's queue away.
TEST_F(CtlProgramTest, UsbPrinterWithoutAQueueIsSetOverUsb) {
  constexpr const char* kInkSerial = "IJ560-CTL";
  stack_->Cups().DeleteQueue("IJ-560");
  const CtlRun printers = Run({"printers", "--json"});
  ASSERT_EQ(printers.code, 0) << printers.err;
  EXPECT_TRUE(IsJson(printers.out)) << printers.out;
  EXPECT_THAT(printers.out, HasSubstr("{\"queue\": null, \"uri\": \"usb://Talvoris/IJ-560?serial=IJ560-CTL\""));
  const std::string port = PortOf(kInkSerial);
  ASSERT_EQ(port.rfind("USB", 0), 0u) << port;

  stack_->Control(kInkSerial, "set 20 0");
  stack_->TakeFrames(kInkSerial);
  // A title up to its remark chooses the value: "Fine" is "Fine (1200 dpi)".
  const CtlRun set = Run({"set", "usb:" + port.substr(3), "PrintQuality=Fine", "--lang", "EN"});
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(stack_->Control(kInkSerial, "get 20"), "2\n");
  EXPECT_THAT(SetFrames(stack_->TakeFrames(kInkSerial)),
              ElementsAre("1B 1D 1E 05 01 1B 1D 1F", "1B 1D 1E 04 20 02 1B 1D 1F", "1B 1D 1E 05 02 1B 1D 1F"));
  EXPECT_EQ(set.out, "PrintQuality\t0 -> 2\n");
}

}  // namespace
}  // namespace talvoris::test
