// The menu download, the current-values export and the program's start-up end to end: a
// private cupsd whose queues stand for the printers (their make-and-model picks the installed
// menu from a test driver folder), the printer emulator and small scripted printers on a
// private virtual USB bus, and talvoris-settings run as a child process whose message boxes
// come out on stderr (TALVORIS_MESSAGE_BOX=stderr).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/exit_codes.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/single_instance.h"
#include "process/waiting_dialog.h"
#include "process/work_folder.h"
#include "emulator/clock.h"
#include "emulator/server.h"
#include "menu/menu_download.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/text_encoding.h"
#include "portlib/device_id.h"
#include "comm/printer_access.h"
#include "platform/strings.h"
#include "tests/support/cups_server.h"
#include "tests/support/refused_printer.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/exchange_test_support.h"
#include "tests/unit/startup_test_support.h"

extern char** environ;

namespace talvoris {
namespace {

namespace fs = std::filesystem;
using test::CupsServer;
using test::Le32;
using test::PackMenu;
using test::ReadFileText;
using test::ScopedEnv;
using test::TempFolder;

const std::string kScheme = std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme";
const std::string kPrinterMenuFile = kScheme + "/printer/RK-330_Printer.Dat";

constexpr char kRk210Serial[] = "RK210-0001";
constexpr char kRk330Serial[] = "RK330-0001";
constexpr char kScriptedSerial[] = "SCRIPT-01";
// Printers attached as usblp devices this user may not open (tests/support/refused_printer.h).
constexpr char kLocked210Serial[] = "LOCKED-210";
constexpr char kLocked330Serial[] = "LOCKED-330";
constexpr char kScriptedId[] = "MFG:Talvoris;MDL:RK-330;CLS:PRINTER;";
constexpr char kMenuFrameLog[] = "frame 1B 1D 1E 06 03 1B 1D 1F";
const std::string kMenuPrefix = "\x1B\x1D\x1E\x06\x03";
constexpr char kSetpriv[] = "/usr/bin/setpriv";
// The trace line of a run whose windows are up.
constexpr char kWindowsOpenTrace[] = "window layer: the windows of run mode";

std::string DeviceIdOf(const std::string& model) { return "MFG:Talvoris;MDL:" + model + ";CLS:PRINTER;"; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::vector<std::string> Lines(const std::string& text, const std::string& end = "\n") {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t at = text.find(end, start);
    if (at == std::string::npos) at = text.size();
    out.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  return out;
}

// One cupsd for the whole program, with a queue per printer the tests use, and a driver folder
// with the installed menus their makes and models name.
class StartupRoad : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      folder_ = std::make_unique<TempFolder>();
      driver_dir_ = folder_->File("drivers");
      const std::string rk330 = ReadFileText(kScheme + "/RK-330_Settings.Dat");
      folder_->Write("drivers/3/RK-210_Settings.Dat", ReadFileText(kScheme + "/RK-210_Settings.Dat"));
      folder_->Write("drivers/3/RK-330_Settings.Dat", rk330);
      folder_->Write("drivers/3/RK-V2_Settings.Dat", std::regex_replace(rk330, std::regex("MenuVersion=1"), "MenuVersion=2"));
      folder_->Write("drivers/3/RK-BAD_Settings.Dat",
                     "[GlobalSettings]\r\nMenuVersion=0\r\n[BaseSection]\r\nItemCount=999\r\n");
      setenv("TALVORIS_DRIVER_DIR", driver_dir_.c_str(), 1);

      test::CupsServerOptions options;
      options.usb_backend = TALVORIS_USB_BACKEND;
      cups_ = std::make_unique<CupsServer>(options);
      cups_->AddUsbQueue("RK210", BuildUsbUri(DeviceIdOf("RK-210"), kRk210Serial), "RK-210");
      cups_->AddUsbQueue("HELD", BuildUsbUri(DeviceIdOf("RK-210"), kRk210Serial), "RK-210");
      cups_->AddUsbQueue("RK330", BuildUsbUri(DeviceIdOf("RK-330"), kRk330Serial), "RK-330");
      cups_->AddUsbQueue("SCRIPTED", BuildUsbUri(kScriptedId, kScriptedSerial), "RK-330");
      cups_->AddUsbQueue("V2", BuildUsbUri(DeviceIdOf("RK-V2"), "V2-0001"), "RK-V2");
      cups_->AddUsbQueue("BADMENU", BuildUsbUri(DeviceIdOf("RK-BAD"), "BAD-0001"), "RK-BAD");
      cups_->AddSocketQueue("NET", 9, "RK-210");
      cups_->AddUsbQueue("LOCKED210", BuildUsbUri(DeviceIdOf("RK-210"), kLocked210Serial), "RK-210");
      cups_->AddUsbQueue("LOCKED330", BuildUsbUri(DeviceIdOf("RK-330"), kLocked330Serial), "RK-330");
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override {
    cups_.reset();
    folder_.reset();
  }

  CupsServer& Cups() { return *cups_; }
  const std::string& DriverDir() const { return driver_dir_; }

 private:
  std::unique_ptr<TempFolder> folder_;
  std::string driver_dir_;
  std::unique_ptr<CupsServer> cups_;
};

StartupRoad* const g_road = static_cast<StartupRoad*>(::testing::AddGlobalTestEnvironment(new StartupRoad));

// Counts the showings of the waiting dialog.
struct DialogEvents {
  int shown = 0;
  int hidden = 0;
};
class RecordingWaitingDialog : public WaitingDialog {
 public:
  explicit RecordingWaitingDialog(DialogEvents& events) : events_(events) {}
  void Show() override { ++events_.shown; }
  void Hide() override { ++events_.hidden; }

 private:
  DialogEvents& events_;
};

// What a run of talvoris-settings left behind.
struct ProgramRun {
  int exitCode = -1;
  std::string err;
  std::vector<std::string> boxes;  // "caption|icon|text"
  int64_t msAfterSignal = -1;      // from the SIGTERM to the end of the run
};

class StartupRoadTest : public test::VirtualBusTest {
 protected:
  void SetUp() override {
    VirtualBusTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    fs::create_directories(tmp_.File("tmp"));
    fs::create_directories(tmp_.File("run"));
    ::chmod(tmp_.File("run").c_str(), 0700);
    env_.Set("TMPDIR", tmp_.File("tmp"));
    env_.Set("XDG_RUNTIME_DIR", tmp_.File("run"));
    env_.Set("LANG", "en_US.UTF-8");
    env_.Set("LC_ALL", std::nullopt);
    env_.Set("LC_MESSAGES", std::nullopt);
    env_.Set("TALVORIS_MESSAGE_BOX", "stderr");
    // The item dialog finds no driver service and starts none.
    env_.Set("TALVORIS_DRIVER_SOCKET", tmp_.File("driver.sock"));
    env_.Set("TALVORIS_DRIVERD", tmp_.File("no-driverd"));
    saved_strings_ = GlobalStrings;
    LoadGlobalStrings("RESSTRING", plEN);
    previous_factory_ = SetWaitingDialogFactory(
        [this] { return std::unique_ptr<WaitingDialog>(new RecordingWaitingDialog(dialog_)); });

    emulator::ServerOptions options;
    options.bus_dir = BusDir();
    emulator::PrinterOptions rk210;
    rk210.model = "RK-210";
    rk210.serial = kRk210Serial;
    rk210.menu_file = kScheme + "/RK-210_Settings.Dat";
    rk210.bus_name = "1";
    emulator::PrinterOptions rk330;
    rk330.model = "RK-330";
    rk330.serial = kRk330Serial;
    rk330.menu_file = kPrinterMenuFile;
    rk330.printer_menu_file = kPrinterMenuFile;
    rk330.bus_name = "2";
    options.printers = {rk210, rk330};
    std::string error;
    server_ = emulator::Server::Create(options, clock_, error);
    ASSERT_TRUE(server_) << error;
    server_thread_ = std::thread([this] { server_->Run(); });
    USBPrintRefresh();
  }
  void TearDown() override {
    if (server_) {
      server_->Stop();
      server_thread_.join();
      server_.reset();
    }
    SetWaitingDialogFactory(previous_factory_);
    GlobalStrings = saved_strings_;
    VirtualBusTest::TearDown();
  }

  static CupsServer& Cups() { return g_road->Cups(); }

  std::string Control(const std::string& line) {
    std::string answer = server_->Control(line);
    EXPECT_TRUE(answer.ends_with("ok\n")) << line << ": " << answer;
    return answer;
  }
  size_t MenuRequests(const std::string& serial) { return Count(Control("@" + serial + " log"), kMenuFrameLog); }

  // The process state of a start with `queue`: work files in the test's temporary folder.
  void UseQueue(const std::string& queue) {
    PrinterName = queue;
    std::string error;
    ASSERT_EQ(PrepareWorkFiles(error), WorkFilesResult::kReady) << error;
  }
  // A model with the global settings of an installed menu (and its items, when it has any).
  static std::unique_ptr<TSchemeOptions2> Installed(const std::string& model) {
    auto options = std::make_unique<TSchemeOptions2>();
    const std::string file = g_road->DriverDir() + "/3/" + model + "_Settings.Dat";
    options->LoadFromFile(file);
    options->LoadPrinterMenu(file);
    return options;
  }
  static std::unique_ptr<TSchemeOptions2> Trio() {
    IniFile ini = IniFile::FromBytes(test::kTrioMenu);
    auto options = std::make_unique<TSchemeOptions2>();
    options->LoadDriverSettings(&ini);
    options->LoadSettings(&ini);
    return options;
  }
  static std::string ReportedModel() {
    return IniFile::Load(PrinterIniFile).ReadString("PrinterInfo", "PrinterName", "<none>");
  }
  std::string WorkFile(const std::string& name) const { return tmp_.File("tmp/Talvoris Printer/" + name); }

  // How a run of talvoris-settings is started and ended.
  struct RunOptions {
    bool display = false;  // Qt's offscreen platform; false: no display variable at all
    // The run opens its windows: once they are up (the trace says so), the test sends SIGTERM,
    // which closes them as a user would.
    bool closeWindows = false;
    std::vector<std::string> env;  // more NAME=VALUE entries
    std::optional<uid_t> user;       // run as this user (and group) id, through setpriv
    std::vector<std::string> prefix;  // the start of the command line (a program with its path)
    std::vector<std::string> unset;  // environment variables the run does not get
    std::function<void()> meanwhile;  // runs while the program runs
    // SIGTERM goes out once this holds, in place of once the windows are up.
    std::function<bool()> signalWhen;
    int signal = SIGTERM;
    int deadlineSeconds = 60;
  };
  static RunOptions Shown(bool display, bool closeWindows = false, std::vector<std::string> env = {}) {
    RunOptions options;
    options.display = display;
    options.closeWindows = closeWindows;
    options.env = std::move(env);
    return options;
  }

  // Runs talvoris-settings with `args` and waits (at most 60 s) for it to end; `meanwhile` runs
  // while it runs.
  ProgramRun RunProgram(const std::vector<std::string>& args, const std::function<void()>& meanwhile = {}) {
    RunOptions options;
    options.meanwhile = meanwhile;
    return RunProgram(args, options);
  }
  ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options) {
    ProgramRun run;
    const std::string errFile = tmp_.File("stderr-" + std::to_string(++runs_));
    std::vector<std::string> all = {TALVORIS_SETTINGS_PROGRAM};
    if (options.user) {
      const std::string id = std::to_string(*options.user);
      all.insert(all.begin(), {kSetpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    }
    all.insert(all.begin(), options.prefix.begin(), options.prefix.end());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (name == "DISPLAY=" || name == "WAYLAND_DISPLAY=" || name == "QT_QPA_PLATFORM=" || name == "TALVORIS_TRACE=")
        continue;
      if (std::find(options.unset.begin(), options.unset.end(), name.substr(0, name.size() - 1)) != options.unset.end())
        continue;
      if (std::any_of(options.env.begin(), options.env.end(), [&](const std::string& e) { return e.starts_with(name); }))
        continue;
      envText.push_back(entry);
    }
    if (options.display) envText.push_back("QT_QPA_PLATFORM=offscreen");
    if (options.closeWindows || options.signalWhen) envText.push_back("TALVORIS_TRACE=1");
    envText.insert(envText.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return run;
    if (options.meanwhile) options.meanwhile();
    int status = 0;
    bool signalled = !options.closeWindows && !options.signalWhen;
    std::chrono::steady_clock::time_point signalledAt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.deadlineSeconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "talvoris-settings did not end";
        break;
      }
      const bool due = options.signalWhen ? options.signalWhen()
                                          : ReadFileText(errFile).find(kWindowsOpenTrace) != std::string::npos;
      if (!signalled && due) {
        ::kill(pid, options.signal);
        signalled = true;
        signalledAt = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (signalledAt != std::chrono::steady_clock::time_point{})
      run.msAfterSignal = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalledAt).count();
    EXPECT_TRUE(signalled) << "the moment to send SIGTERM never came";
    // A crash shows as 128 + the signal, as a shell reports it.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    run.err = ReadFileText(errFile);
    static const std::regex kBox("^[^|]*\\|(none|information|warning|error|question)\\|.*$");
    for (const std::string& line : Lines(run.err))
      if (std::regex_match(line, kBox)) run.boxes.push_back(line);
    return run;
  }

  ScopedEnv env_;
  DialogEvents dialog_;

 private:
  emulator::SystemClock clock_;  // the split menu reply follows in real time
  std::unique_ptr<emulator::Server> server_;
  std::thread server_thread_;
  TGlobalString saved_strings_;
  WaitingDialogFactory previous_factory_;
  int runs_ = 0;
};

// ---- the menu download, in this process ----

// The packed menu (about 10 KB) comes a USB transfer at a time, as usblp hands it over (1024
// bytes), or in smaller transfers; in one reply with the header, or as a piece of its own.
TEST_F(StartupRoadTest, DownloadsTheEmulatedPrintersMenuInOneReplyAndInTwo) {
  const std::string printerMenu = ReadFileText(kPrinterMenuFile);
  ASSERT_FALSE(printerMenu.empty());
  struct Case {
    bool split;
    int transfer;
  } cases[] = {{false, 1024}, {true, 1024}, {false, 64}, {true, 64}, {false, 7}};
  for (const Case& c : cases) {
    const bool split = c.split;
    SCOPED_TRACE(std::string(split ? "split" : "one reply") + ", transfers of " + std::to_string(c.transfer));
    Control(std::string("@") + kRk330Serial + " transfer " + std::to_string(c.transfer));
    Control(std::string("@") + kRk330Serial + " split " + (split ? "on" : "off"));
    Control(std::string("@") + kRk330Serial + " log-clear");
    UseQueue("RK330");
    tmp_.Write("tmp/Talvoris Printer/RK330.DAT", "stale");
    dialog_ = {};
    auto model = Installed("RK-330");
    EXPECT_TRUE(model->GetPrinterMenuResources());
    EXPECT_EQ(ReadFileText(WorkBase + ".DAT"), printerMenu);
    EXPECT_EQ(ReportedModel(), "RK-330");
    EXPECT_EQ(MenuRequests(kRk330Serial), 1u);
    EXPECT_EQ(dialog_.shown, 1);
    EXPECT_EQ(dialog_.hidden, 1);
  }
}

TEST_F(StartupRoadTest, APrinterThatCannotAnswerTheChallengeOrHoldsNoMenuKeepsTheOldCache) {
  struct Case {
    const char* label;
    const char* queue;
    const char* fault;  // for the RK-330
    std::string reported;
  } cases[] = {
      {"wrong CRC", "RK330", "wrong-crc", "<none>"},
      {"length 0: no menu held", "RK210", nullptr, "RK-210"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Control("clear");
    if (c.fault) Control(std::string("@") + kRk330Serial + " fault " + c.fault);
    Control(std::string("@") + kRk330Serial + " log-clear");
    UseQueue(c.queue);
    tmp_.Write(std::string("tmp/Talvoris Printer/") + c.queue + ".DAT", "stale");
    dialog_ = {};
    auto model = Installed("RK-330");
    EXPECT_FALSE(model->GetPrinterMenuResources());
    EXPECT_EQ(ReadFileText(WorkBase + ".DAT"), "stale") << "a failed download keeps the menu there was";
    EXPECT_EQ(ReportedModel(), c.reported);
    EXPECT_EQ(dialog_.hidden, dialog_.shown);
  }
  // The printer that failed the challenge was never asked for its menu.
  EXPECT_EQ(MenuRequests(kRk330Serial), 0u);
}

TEST_F(StartupRoadTest, ScriptedMenuRepliesAreTakenExactlyOrRefused) {
  using namespace std::string_literals;
  const std::string text = test::kTrioMenu;
  const std::string package = PackMenu(text);
  auto sameReply = [](const std::string& file, uint32_t announced) {
    return kMenuPrefix + Le32(announced) + "\0\0\0"s + file;
  };
  std::string damaged = package;
  damaged[40] = static_cast<char>(damaged[40] ^ 0x5A);
  const std::string tiny = "[GlobalSettings]\r\n[BaseSection]\r\nItemCount=1\r\n[BaseItem01]\r\nName=A\r\n";
  std::string noise;
  uint32_t x = 2463534242u;
  for (int i = 0; i < 600; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    noise.push_back(static_cast<char>(x));
  }
  const std::string nuls = PackMenu(std::string(4096, '\0'));
  const std::string random = PackMenu(noise);
  const std::string noGlobal = PackMenu("[BaseSection]\r\nItemCount=1\r\n[BaseItem01]\r\nName=A\r\n");
  const std::string noItems = PackMenu("[GlobalSettings]\r\nMenuVersion=1\r\n[BaseSection]\r\nItemCount=0\r\n");
  const std::string badNumber = PackMenu(text + "[AdvanceSection]\r\nItemCount=99999999999999999999\r\n");
  const std::string tinyPackage = PackMenu(tiny, std::nullopt, 150 - PackMenu(tiny).size());
  const std::string forty = "TALVORIS RK-330 PASSBOOK PRINTER 2024 XY";
  const std::string twenty = kMenuPrefix + Le32(4000) + "\0\0\0"s + std::string(8, '\xEE');
  const std::string file4000 = PackMenu(text, std::nullopt, 4000 - package.size());

  struct Case {
    const char* label;
    std::string name;       // the model name the printer reports
    std::string reply;      // its answer to the menu command
    std::string later;      // a piece of its own 300 ms later
    std::string menu;       // the .DAT expected; empty: none
    std::string reported;   // [PrinterInfo] PrinterName expected
  } cases[] = {
      {"file in the same reply", "SCRIPTED", sameReply(package, package.size()), "", text, "SCRIPTED"},
      {"200-byte reply announcing 150", "SCRIPTED", sameReply(tinyPackage, 150) + std::string(38, '\x11'), "", tiny,
       "SCRIPTED"},
      {"20 bytes announcing 4000, then 4000", "SCRIPTED", twenty, file4000, text, "SCRIPTED"},
      {"20 bytes announcing 4000, then 3999", "SCRIPTED", twenty, file4000.substr(0, 3999), "", "SCRIPTED"},
      {"40-byte model name", forty, sameReply(package, package.size()), "", text, forty.substr(0, 32)},
      {"damaged stream", "SCRIPTED", sameReply(damaged, damaged.size()), "", "", "SCRIPTED"},
      {"implausible size", "SCRIPTED", sameReply(PackMenu(text, 0x7FFFFFFFu), package.size()), "", "", "SCRIPTED"},
      {"no file header", "SCRIPTED", sameReply(std::string(50, '\x11'), 50), "", "", "SCRIPTED"},
      {"more than the buffer announced", "SCRIPTED", twenty.substr(0, 5) + Le32(40000) + twenty.substr(9), "", "",
       "SCRIPTED"},
      // Streams that unpack well but are no menu never replace the working one.
      {"NUL bytes", "SCRIPTED", sameReply(nuls, nuls.size()), "", "", "SCRIPTED"},
      {"random bytes", "SCRIPTED", sameReply(random, random.size()), "", "", "SCRIPTED"},
      {"items without a global section", "SCRIPTED", sameReply(noGlobal, noGlobal.size()), "", "", "SCRIPTED"},
      {"a global section without items", "SCRIPTED", sameReply(noItems, noItems.size()), "", "", "SCRIPTED"},
      {"a number that does not fit", "SCRIPTED", sameReply(badNumber, badNumber.size()), "", "", "SCRIPTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    printers_.clear();
    AddPrinter("3", kScriptedId, kScriptedSerial, [&c](test::ScriptedPrinter& p, const std::string& frame) {
      if (frame.starts_with("\x1B\x1D\x1E\x04\x0F\x08") && frame.size() >= 14) {
        const std::string challenge = frame.substr(6, 8);
        const uint32_t crc = static_cast<uint32_t>(
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(challenge.data()), 8));
        p.Send("\x1B\x1D\x1E\x04\x0F" + Le32(crc) + "\x01\x00"s + static_cast<char>(c.name.size()) + c.name +
               "\x1B\x1D\x1F");
      } else if (frame.starts_with(kMenuPrefix)) {
        p.Send(c.reply);
        if (!c.later.empty()) p.SendLater(c.later, 300);
      }
    });
    UseQueue("SCRIPTED");
    tmp_.Write("tmp/Talvoris Printer/SCRIPTED.DAT", "stale");
    auto model = Installed("RK-330");
    EXPECT_EQ(model->GetPrinterMenuResources(), !c.menu.empty());
    EXPECT_EQ(ReadFileText(WorkBase + ".DAT"), c.menu.empty() ? "stale" : c.menu);
    EXPECT_EQ(ReportedModel(), c.reported);
  }
}

// ---- the current-values export, in this process ----

TEST_F(StartupRoadTest, ExportWritesEveryItemAndLeavesUnreportedOnesEmpty) {
  Control(std::string("@") + kRk210Serial + " set 20 3");
  Control(std::string("@") + kRk210Serial + " set 21 0");
  struct Case {
    const char* lang;
    TProgramLanguage language;
    const char* codePage;
    std::string lines;
  } cases[] = {
      {"en_US.UTF-8", plEN, "WINDOWS-1252", "0 = Current :Extra dark \r\n1 = Current :Auto \r\n2 = \r\n"},
      {"ja_JP.UTF-8", plJP, "SHIFT_JIS", "0 = 設定値:最も濃い \r\n1 = 設定値:自動 \r\n2 = \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    ScopedEnv lang("LANG", c.lang);
    LoadGlobalStrings("RESSTRING", c.language);
    UseQueue("RK210");
    auto model = Trio();
    model->CreatePrinterValuesIni_ForPage(101);
    const std::string file = ReadFileText(WorkBase);
    const std::string head = "[CurrentValues]\r\nTime = ";
    ASSERT_TRUE(file.starts_with(head)) << file;
    const size_t timeEnd = file.find("\r\n", head.size());
    ASSERT_NE(timeEnd, std::string::npos);
    EXPECT_TRUE(std::regex_search(file.substr(head.size(), timeEnd - head.size()), std::regex("\\d\\d:\\d\\d:\\d\\d")));
    // Written in the system's legacy code page.
    EXPECT_EQ(file.substr(timeEnd + 2), Utf8ToLegacy(c.lines, c.codePage));
  }
}

TEST_F(StartupRoadTest, ExportOfAPrinterThatIsNotAnOnlineUsbPrinterOnlyDeletes) {
  auto model = Installed("RK-210");
  struct Case {
    const char* queue;
    bool stop;
  } cases[] = {{"NET", false}, {"RK210", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    Control(std::string("@") + kRk210Serial + " log-clear");
    UseQueue(c.queue);
    tmp_.Write(std::string("tmp/Talvoris Printer/") + c.queue, "[CurrentValues]\r\nTime = old\r\n");
    if (c.stop) Cups().StopQueue(c.queue);
    model->CreatePrinterValuesIni_ForPage(101);
    if (c.stop) Cups().StartQueue(c.queue);
    EXPECT_FALSE(fs::exists(WorkBase));
    EXPECT_EQ(Count(Control(std::string("@") + kRk210Serial + " log"), "frame"), 0u);
  }
}

// The export is a plain file of the work folder: a FIFO (which no one may be reading) or a
// folder in its place is neither deleted, replaced nor waited on, and no export is written.
TEST_F(StartupRoadTest, AnExportNeverReplacesWhatIsNoFileInItsPlace) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    UseQueue("RK210");
    const std::string path = WorkFile("RK210");
    fs::remove_all(path);
    ASSERT_EQ(fifo ? ::mkfifo(path.c_str(), 0600) : ::mkdir(path.c_str(), 0700), 0);
    auto model = Trio();
    EXPECT_FALSE(model->CreatePrinterValuesIni_ForPage(101));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
    fs::remove_all(path);
  }
}

// ---- talvoris-settings ----

TEST_F(StartupRoadTest, RunMode101ExportsTheReceiptPrintersBasePage) {
  Control(std::string("@") + kRk210Serial + " set 20 3");
  Control(std::string("@") + kRk210Serial + " set 21 0");
  ProgramRun run = RunProgram({"RK210", "101"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.boxes.empty()) << run.err;
  const std::vector<std::string> lines = Lines(ReadFileText(WorkFile("RK210")), "\r\n");
  ASSERT_EQ(lines.size(), 2u + 14u);
  EXPECT_EQ(lines[0], "[CurrentValues]");
  EXPECT_EQ(lines[2], "0 = Current :Extra dark ");
  EXPECT_EQ(lines[3], "1 = Current :High speed ");
  for (size_t i = 2; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with(std::to_string(i - 2) + " = Current :")) << lines[i];
  EXPECT_FALSE(fs::exists(WorkFile("RK210.DAT")));  // menu version 0: nothing downloaded
}

// Another run for the same printer writes its export while this one fails to read: this run
// reports its own failure, not the other run's file.
TEST_F(StartupRoadTest, RunMode101ReportsWhatThisRunWroteNotAnotherRunsFile) {
  Control(std::string("@") + kRk210Serial + " log-clear");
  Control(std::string("@") + kRk210Serial + " fault silence on=0503");
  const std::string otherRun = "[CurrentValues]\r\nTime = another run\r\n";
  ProgramRun run = RunProgram({"RK210", "101"}, [&] {
    // The page read has gone out, so this run has deleted its old export; now the other run
    // writes one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Control(std::string("@") + kRk210Serial + " log").find("frame 1B 1D 1E 05 03") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tmp_.Write("tmp/Talvoris Printer/RK210", otherRun);
  });
  Control("clear");
  EXPECT_EQ(run.exitCode, kExitExportNotWritten) << run.err;
  EXPECT_EQ(ReadFileText(WorkFile("RK210")), otherRun);
}

TEST_F(StartupRoadTest, MenuVersion1DownloadsOnceWithoutACacheAndAgainOnRefresh) {
  const std::string printerMenu = ReadFileText(kPrinterMenuFile);
  struct Case {
    const char* label;
    const char* runMode;
    bool cached;
  } cases[] = {
      {"102 without a cache: once, not twice", "102", false},
      {"102 with a cache: downloaded again", "102", true},
      {"101 without a cache: downloaded, then exported", "101", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(tmp_.File("tmp/Talvoris Printer"));
    if (c.cached) {
      std::string error;
      ASSERT_TRUE(EnsurePrivateFolder(tmp_.File("tmp/Talvoris Printer"), error)) << error;
      tmp_.Write("tmp/Talvoris Printer/RK330.DAT", "[BaseSection]\r\nItemCount=0\r\n");
    }
    Control(std::string("@") + kRk330Serial + " log-clear");
    ProgramRun run = RunProgram({"RK330", c.runMode});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.boxes.empty()) << run.err;
    EXPECT_EQ(ReadFileText(WorkFile("RK330.DAT")), printerMenu);
    EXPECT_EQ(MenuRequests(kRk330Serial), 1u);
    EXPECT_EQ(IniFile::Load(WorkFile("RK330.ini")).ReadString("PrinterInfo", "PrinterName", ""), "RK-330");
    if (std::string(c.runMode) == "101") {
      const std::vector<std::string> lines = Lines(ReadFileText(WorkFile("RK330")), "\r\n");
      EXPECT_EQ(lines.size(), 2u + 13u);
    }
  }
}

// An installed menu that is empty, not INI text, or holds a number wider than 32 bits used to
// start as an empty menu (or with MenuVersion 0); now the start stops with the menu error.
TEST_F(StartupRoadTest, AnInstalledMenuThatIsNoMenuOrHoldsAWideNumberStopsTheStart) {
  const std::string file = g_road->DriverDir() + "/3/RK-BAD_Settings.Dat";
  const std::string saved = ReadFileText(file);
  struct Case {
    std::string text;
    std::string inBox;
  } cases[] = {
      {"", "not a printer menu"},
      {std::string(512, '\0'), "not a printer menu"},
      {"[GlobalSettings]\r\nMenuVersion=2147483648\r\n", "MenuVersion"},
      {"[GlobalSettings]\r\nMenuVersion=0\r\n[BaseSection]\r\nItemCount=99999999999999999999\r\n", "ItemCount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inBox);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    ProgramRun run = RunProgram({"BADMENU", "101"});
    EXPECT_EQ(run.exitCode, kExitMenuLoadError) << run.err;
    ASSERT_EQ(run.boxes.size(), 1u) << run.err;
    EXPECT_NE(run.boxes[0].find(c.inBox), std::string::npos) << run.boxes[0];
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << saved;
}

// A refresh that fails keeps the working menu and says so in its exit code.
TEST_F(StartupRoadTest, AFailedRefreshKeepsTheWorkingMenuAndEndsWithItsCode) {
  const std::string printerMenu = ReadFileText(kPrinterMenuFile);
  fs::remove_all(tmp_.File("tmp/Talvoris Printer"));
  std::string error;
  ASSERT_TRUE(EnsurePrivateFolder(tmp_.File("tmp/Talvoris Printer"), error)) << error;
  tmp_.Write("tmp/Talvoris Printer/RK330.DAT", printerMenu);
  Control(std::string("@") + kRk330Serial + " fault wrong-crc");
  ProgramRun run = RunProgram({"RK330", "102"});
  Control("clear");
  EXPECT_EQ(run.exitCode, kExitMenuRefreshFailed) << run.err;
  EXPECT_EQ(run.boxes.size(), 1u) << run.err;
  EXPECT_EQ(ReadFileText(WorkFile("RK330.DAT")), printerMenu);
  // The next export still has its menu.
  ProgramRun exported = RunProgram({"RK330", "101"});
  EXPECT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(Lines(ReadFileText(WorkFile("RK330")), "\r\n").size(), 2u + 13u);
}

// A cached menu that does not load (NUL bytes an older version took for a menu) stops every run
// mode but the refresh, which replaces it.
TEST_F(StartupRoadTest, ARefreshReplacesACachedMenuThatDoesNotLoad) {
  const std::string printerMenu = ReadFileText(kPrinterMenuFile);
  fs::remove_all(tmp_.File("tmp/Talvoris Printer"));
  std::string error;
  ASSERT_TRUE(EnsurePrivateFolder(tmp_.File("tmp/Talvoris Printer"), error)) << error;
  tmp_.Write("tmp/Talvoris Printer/RK330.DAT", std::string(600, '\0'));
  ProgramRun exported = RunProgram({"RK330", "101"});
  EXPECT_EQ(exported.exitCode, kExitMenuLoadError) << exported.err;
  ProgramRun refreshed = RunProgram({"RK330", "102"});
  EXPECT_EQ(refreshed.exitCode, 0) << refreshed.err;
  EXPECT_TRUE(refreshed.boxes.empty()) << refreshed.err;
  EXPECT_EQ(ReadFileText(WorkFile("RK330.DAT")), printerMenu);
}

TEST_F(StartupRoadTest, AQueuedJobStopsTheStartInEveryRunMode) {
  const int job = Cups().SubmitHeldJob("HELD", "waiting", "\x1B\x40");
  for (const char* runMode : {"101", "102", "0"}) {
    SCOPED_TRACE(runMode);
    ProgramRun run = RunProgram({"HELD", runMode});
    EXPECT_EQ(run.exitCode, 9) << run.err;
    ASSERT_EQ(run.boxes.size(), 1u) << run.err;
    EXPECT_EQ(run.boxes[0], "Information|error|" + GlobalStrings.mPrintQueue);
    EXPECT_FALSE(fs::exists(WorkFile("HELD")));
  }
  Cups().CancelJob(job);
  Cups().PurgeJobs("HELD");
  EXPECT_EQ(RunProgram({"HELD", "101"}).exitCode, 0);
}

TEST_F(StartupRoadTest, StartsThatCannotGoOnSayWhyAndEndWithTheirOwnCode) {
  const std::string noDisplay = "Information|warning|No display was found, so the window of run mode ";
  const std::string howToRun = "run it without windows:\\r\\n  talvoris-settings PRINTER 101";
  const std::string communication = "Error|error|" + GlobalStrings.ReadPrinterFailRetry;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string box;  // the start of the one box expected; empty: none
  } cases[] = {
      {{"V2", "101"}, 5, "Error|error|当前版本【2】的菜单没有实现！"},
      {{"BADMENU", "101"}, 7, "Error|error|menu file"},
      {{"NET", "101"}, 10, ""},
      {{"RK210", "abc"}, 11, noDisplay + "0 cannot be shown."},
      {{"RK210", "356"}, 11, noDisplay + "100 cannot be shown."},
      {{"RK210", "-1"}, 11, noDisplay + "255 cannot be shown."},
      {{"RK210", "1", "3"}, 11, noDisplay + "1 cannot be shown."},
      {{}, 11, noDisplay + "100 cannot be shown."},
      {{"a/b", "101"}, 3, "Error|error|The printer's work files cannot be made: the printer name \"a/b\" contains"},
      {{"..", "101"}, 3, "Error|error|The printer's work files cannot be made"},
      {{".", "102"}, 3, "Error|error|The printer's work files cannot be made"},
      {{"", "101"}, 3, "Error|error|The printer's work files cannot be made: the printer name is empty"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    fs::remove_all(tmp_.File("tmp/Talvoris Printer"));
    ProgramRun run = RunProgram(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.box.empty()) {
      EXPECT_TRUE(run.boxes.empty()) << run.err;
    } else {
      ASSERT_EQ(run.boxes.size(), 1u) << run.err;
      EXPECT_TRUE(run.boxes[0].starts_with(c.box)) << run.boxes[0];
      if (c.exitCode == 11) {
        EXPECT_NE(run.boxes[0].find(howToRun), std::string::npos) << run.boxes[0];
      }
    }
    // A refused printer name makes nothing at all.
    if (c.exitCode == 3) {
      EXPECT_FALSE(fs::exists(tmp_.File("tmp/Talvoris Printer")));
    }
  }
  // The wrong-CRC printer with menu version 1 and no cache cannot start either.
  Control(std::string("@") + kRk330Serial + " fault wrong-crc");
  ProgramRun run = RunProgram({"RK330", "101"});
  EXPECT_EQ(run.exitCode, 6) << run.err;
  EXPECT_EQ(run.boxes, std::vector<std::string>{communication});
  EXPECT_FALSE(fs::exists(WorkFile("RK330.DAT")));
}

TEST_F(StartupRoadTest, AnUnknownPrinterNameSaysThatNoSuchQueueExistsAndListsTheQueues) {
  const std::string queues = "The print queues there are: ";
  // Windowless: a message on stderr, no box; no printer is asked for its menu.
  Control(std::string("@") + kRk330Serial + " log-clear");
  ProgramRun run = RunProgram({"NOSUCH", "101"});
  EXPECT_EQ(run.exitCode, 8) << run.err;
  EXPECT_TRUE(run.boxes.empty()) << run.err;
  EXPECT_NE(run.err.find("talvoris-settings: No print queue named \"NOSUCH\" exists.\n"), std::string::npos) << run.err;
  const size_t list = run.err.find(queues);
  ASSERT_NE(list, std::string::npos) << run.err;
  const std::string named = run.err.substr(list + queues.size());
  for (const char* queue : {"RK210", "RK330", "NET", "HELD"}) EXPECT_NE(named.find(queue), std::string::npos) << named;
  EXPECT_FALSE(fs::exists(WorkFile("NOSUCH")));
  // A windowed run mode: the same words in an error box, in the user's language.
  run = RunProgram({"NOSUCH", "0"}, Shown(false, false, {"LANG=zh_CN.UTF-8"}));
  EXPECT_EQ(run.exitCode, 8) << run.err;
  ASSERT_EQ(run.boxes.size(), 1u) << run.err;
  EXPECT_TRUE(run.boxes[0].starts_with("错误|error|不存在名为“NOSUCH”的打印队列。\\r\\n现有的打印队列：")) << run.boxes[0];
}

// Every run mode and every way a start ends, with a display and without one: the program ends
// with its documented code (before, every run that had opened Qt crashed at its very end).
TEST_F(StartupRoadTest, EveryRunModeEndsWithItsOwnCodeWithAndWithoutADisplay) {
  const int job = Cups().SubmitHeldJob("HELD", "waiting", "\x1B\x40");
  struct Case {
    std::vector<std::string> args;
    int withDisplay;
    int withoutDisplay;
    bool windows;  // with a display the run opens its windows, closed by the test
  } cases[] = {
      {{"RK210", "101"}, 0, 0, false},
      {{"RK330", "102"}, 0, 0, false},
      {{"RK210", "0"}, 0, 11, true},
      {{"RK210", "99"}, 0, 11, true},
      {{"RK210", "1", "0"}, 0, 11, true},
      {{}, 0, 11, true},
      {{"a/b", "101"}, 3, 3, false},
      {{"V2", "0"}, 5, 5, false},
      {{"BADMENU", "101"}, 7, 7, false},
      {{"NOSUCH", "101"}, 8, 8, false},
      {{"NOSUCH", "0"}, 8, 8, false},
      {{"HELD", "0"}, 9, 9, false},
      {{"HELD", "101"}, 9, 9, false},
      {{"NET", "101"}, 10, 10, false},
  };
  for (bool display : {true, false}) {
    for (const Case& c : cases) {
      std::string label = display ? "display" : "no display";
      for (const std::string& a : c.args) label += " [" + a + "]";
      SCOPED_TRACE(label);
      fs::remove_all(tmp_.File("tmp/Talvoris Printer"));
      ProgramRun run = RunProgram(c.args, Shown(display, display && c.windows));
      EXPECT_EQ(run.exitCode, display ? c.withDisplay : c.withoutDisplay) << run.err;
      // Run mode 99 exports the current values when its main window closes.
      if (display && c.args.size() > 1 && c.args[1] == "99") {
        EXPECT_TRUE(fs::exists(WorkFile("RK210"))) << run.err;
      }
    }
  }
  Cups().CancelJob(job);
  Cups().PurgeJobs("HELD");

  // A folder another user could have planted, and an open main window.
  for (bool display : {true, false}) {
    SCOPED_TRACE(display ? "display" : "no display");
    fs::remove_all(tmp_.File("tmp/Talvoris Printer"));
    fs::create_directory_symlink(tmp_.Path(), tmp_.File("tmp/Talvoris Printer"));
    EXPECT_EQ(RunProgram({"RK210", "101"}, Shown(display)).exitCode, 4);
    fs::remove(tmp_.File("tmp/Talvoris Printer"));
    std::unique_ptr<MainWindowPresence> window = MainWindowPresence::TryClaim();
    ASSERT_TRUE(window);
    EXPECT_EQ(RunProgram({"RK210", "0"}, Shown(display)).exitCode, 2);
  }
}

// A display variable naming a server that is not there (a closed remote session) is no
// display: the windowed run modes say so, the windowless ones run (Qt used to end the program).
TEST_F(StartupRoadTest, ADisplayThatDoesNotAnswerCountsAsNoDisplay) {
  int number = 4700 + ::getpid() % 1000;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  for (const std::string& display : {":" + std::to_string(number), "127.0.0.1:" + std::to_string(number)}) {
    SCOPED_TRACE(display);
    ProgramRun run = RunProgram({"RK210", "0"}, Shown(false, false, {"DISPLAY=" + display}));
    EXPECT_EQ(run.exitCode, 11) << run.err;
    ASSERT_EQ(run.boxes.size(), 1u) << run.err;
    EXPECT_TRUE(run.boxes[0].starts_with("Information|warning|No display was found")) << run.boxes[0];
    EXPECT_EQ(RunProgram({"RK210", "101"}, Shown(false, false, {"DISPLAY=" + display})).exitCode, 0);
  }
}

// A print spooler that stopped answering (cupsd frozen mid-run) ends the start within seconds
// with a box that says so, not minutes later with a printer communication error.
TEST_F(StartupRoadTest, AHungSpoolerIsReportedAsSuch) {
  Cups().Freeze();
  const auto start = std::chrono::steady_clock::now();
  ProgramRun run = RunProgram({"RK210", "101"});
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  Cups().Thaw();
  EXPECT_EQ(run.exitCode, 8) << run.err;
  ASSERT_EQ(run.boxes.size(), 1u) << run.err;
  EXPECT_TRUE(run.boxes[0].starts_with("Error|error|The print spooler does not answer.")) << run.boxes[0];
  EXPECT_LT(seconds, 30);
  EXPECT_EQ(RunProgram({"RK210", "101"}).exitCode, 0) << "the start goes on once the spooler answers";
}

TEST_F(StartupRoadTest, AWorkFolderThatIsALinkOrAnotherUsersIsRefused) {
  const std::string folder = tmp_.File("tmp/Talvoris Printer");
  const std::string elsewhere = tmp_.File("elsewhere");
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, folder);
  ProgramRun run = RunProgram({"RK210", "101"});
  EXPECT_EQ(run.exitCode, 4) << run.err;
  ASSERT_EQ(run.boxes.size(), 1u) << run.err;
  EXPECT_NE(run.boxes[0].find("symbolic link"), std::string::npos) << run.boxes[0];
  EXPECT_TRUE(fs::is_empty(elsewhere));

  if (::getuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  fs::remove(folder);
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  run = RunProgram({"RK210", "101"});
  EXPECT_EQ(run.exitCode, 4) << run.err;
  ASSERT_EQ(run.boxes.size(), 1u) << run.err;
  EXPECT_NE(run.boxes[0].find("another user"), std::string::npos) << run.boxes[0];
  EXPECT_TRUE(fs::is_empty(folder));
}

// What another user may have put into the work folder while it was open to others is not
// trusted: the planted menu is not loaded, the real one is downloaded, and the export is ours.
TEST_F(StartupRoadTest, FilesPlantedInTheWorkFolderAreRemovedNotRead) {
  const std::string printerMenu = ReadFileText(kPrinterMenuFile);
  const std::string folder = tmp_.File("tmp/Talvoris Printer");
  const std::string elsewhere = tmp_.File("elsewhere.DAT");
  struct Case {
    const char* label;
    bool needsRoot;
    std::function<void()> plant;  // puts RK330.DAT (a small menu of three items) there
  } cases[] = {
      {"a file of another user", true,
       [&] {
         tmp_.Write("tmp/Talvoris Printer/RK330.DAT", test::kTrioMenu);
         ASSERT_EQ(::chown((folder + "/RK330.DAT").c_str(), 65534, 65534), 0);
       }},
      {"a symbolic link", false,
       [&] {
         tmp_.Write("elsewhere.DAT", test::kTrioMenu);
         fs::create_symlink(elsewhere, folder + "/RK330.DAT");
       }},
      {"a second name of another file", false,
       [&] {
         tmp_.Write("elsewhere.DAT", test::kTrioMenu);
         fs::create_hard_link(elsewhere, folder + "/RK330.DAT");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsRoot && ::getuid() != 0) continue;
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);  // open to everyone, as another user found it
    c.plant();
    Control(std::string("@") + kRk330Serial + " log-clear");
    ProgramRun run = RunProgram({"RK330", "101"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(MenuRequests(kRk330Serial), 1u);
    EXPECT_EQ(ReadFileText(WorkFile("RK330.DAT")), printerMenu);
    EXPECT_EQ(Lines(ReadFileText(WorkFile("RK330")), "\r\n").size(), 2u + 13u);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(ReadFileText(elsewhere), test::kTrioMenu);  // left as it was
      fs::remove(elsewhere);
    }
  }
}

// Without TMPDIR every user gets a work folder of their own; a folder on the way that belongs
// to someone else is refused with its owner, its mode and what to do.
TEST_F(StartupRoadTest, EveryUserOfTheMachineGetsAWorkFolderOfTheirOwn) {
  if (::getuid() != 0) GTEST_SKIP() << "running the program as other users needs root";
  if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is missing";
  // User ids of nobody on this machine, different for each run of the test.
  const uid_t first = 3000000 + static_cast<uid_t>(::getpid() % 100000) * 3;
  const uid_t users[] = {first, first + 1, first + 2};
  auto privateFolder = [](uid_t user) { return "/tmp/talvoris-" + std::to_string(user); };
  struct Cleanup {
    std::vector<std::string> folders;
    ~Cleanup() {
      for (const std::string& f : folders) fs::remove_all(f);
    }
  } cleanup;
  for (uid_t user : users) {
    fs::remove_all(privateFolder(user));
    cleanup.folders.push_back(privateFolder(user));
  }
  RunOptions asUser = Shown(false);
  asUser.unset = {"TMPDIR", "XDG_RUNTIME_DIR"};
  const std::vector<std::string> args = {"RK210", "101"};

  // Two users one after the other: each gets /tmp/talvoris-<uid>/Talvoris Printer, 0700, theirs.
  for (uid_t user : {users[0], users[1]}) {
    SCOPED_TRACE(user);
    asUser.user = user;
    ProgramRun run = RunProgram(args, asUser);
    EXPECT_NE(run.exitCode, 4) << run.err;
    EXPECT_EQ(run.err.find("Permission denied"), std::string::npos) << run.err;
    for (const std::string& folder : {privateFolder(user), privateFolder(user) + "/Talvoris Printer"}) {
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
      EXPECT_EQ(st.st_uid, user) << folder;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
  }

  // A folder of the third user's name made by the first: refused, saying whose it is.
  ASSERT_TRUE(fs::create_directory(privateFolder(users[2])));
  ASSERT_EQ(::chown(privateFolder(users[2]).c_str(), users[0], users[0]), 0);
  ASSERT_EQ(::chmod(privateFolder(users[2]).c_str(), 0700), 0);
  asUser.user = users[2];
  ProgramRun run = RunProgram(args, asUser);
  EXPECT_EQ(run.exitCode, 4) << run.err;
  ASSERT_EQ(run.boxes.size(), 1u) << run.err;
  EXPECT_TRUE(run.boxes[0].starts_with("Error|error|The folder \"" + privateFolder(users[2]) +
                                       "\", where this program keeps your files, belongs to another user (owner uid " +
                                       std::to_string(users[0]) + ", mode 0700)"))
      << run.boxes[0];
  EXPECT_NE(run.boxes[0].find("set TMPDIR to a folder of your own"), std::string::npos) << run.boxes[0];

  // The fix the box offers works: TMPDIR set to a folder of the third user's own.
  char ownName[] = "/tmp/talvoris-own-XXXXXX";
  ASSERT_NE(::mkdtemp(ownName), nullptr);
  cleanup.folders.push_back(ownName);
  ASSERT_EQ(::chown(ownName, users[2], users[2]), 0);
  RunOptions fixed = asUser;
  fixed.env.push_back(std::string("TMPDIR=") + ownName);
  fixed.unset = {"XDG_RUNTIME_DIR"};
  run = RunProgram(args, fixed);
  EXPECT_NE(run.exitCode, 4) << run.err;
  EXPECT_TRUE(fs::is_directory(std::string(ownName) + "/Talvoris Printer")) << run.err;

  // TMPDIR set to a folder every user shares: each user gets a folder of their own in it, so
  // the first user to run there blocks nobody.
  char sharedName[] = "/tmp/talvoris-shared-XXXXXX";
  ASSERT_NE(::mkdtemp(sharedName), nullptr);
  const std::string shared = sharedName;
  cleanup.folders.push_back(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  RunOptions inShared = Shown(false, false, {"TMPDIR=" + shared});
  inShared.unset = {"XDG_RUNTIME_DIR"};
  for (uid_t user : {users[0], users[1]}) {
    SCOPED_TRACE(user);
    inShared.user = user;
    run = RunProgram(args, inShared);
    EXPECT_NE(run.exitCode, 4) << run.err;
    const std::string folder = shared + "/talvoris-" + std::to_string(user);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_directory(folder + "/Talvoris Printer"));
  }
}

// A SIGTERM that came while the main window read its first page (the message pump runs, the
// event loop does not yet) was lost: the window opened and the program ran on. It now ends the
// run as one that comes later does: the windows close and the run ends with 0. So do SIGINT and
// SIGHUP.
TEST_F(StartupRoadTest, ASignalDuringTheFirstPageReadEndsTheRun) {
  const std::string rk210 = std::string("@") + kRk210Serial;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Control(rk210 + " fault delay 2500 on=0503");
    Control(rk210 + " log-clear");
    RunOptions options = Shown(true);
    options.deadlineSeconds = 20;
    options.signal = signal;
    options.signalWhen = [&] { return Control(rk210 + " log").find("frame 1B 1D 1E 05 03") != std::string::npos; };
    const ProgramRun run = RunProgram({"RK210", "0"}, options);
    Control(rk210 + " clear");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find(kWindowsOpenTrace), std::string::npos) << "the windows opened after the signal\n" << run.err;
    // What is left of the one page read (its reply is late, not lost), then the end.
    EXPECT_LT(run.msAfterSignal, 10000);
  }
}

// A printer that is attached but that this user may not open (no udev rule, not in its group):
// the user is told why and how to fix it, in their language, in a box over the main window or
// on stderr without windows, and the run ends with its failure code, never as a success.
TEST_F(StartupRoadTest, APrinterThisUserMayNotOpenIsExplainedNotReportedAsSilent) {
  const std::string locked210 =
      test::AddRefusedUsblpPrinter(tmp_.File("sys"), tmp_.File("dev"), "lp0", DeviceIdOf("RK-210"), kLocked210Serial);
  const std::string locked330 =
      test::AddRefusedUsblpPrinter(tmp_.File("sys"), tmp_.File("dev"), "lp1", DeviceIdOf("RK-330"), kLocked330Serial);
  ASSERT_FALSE(locked210.empty());
  ASSERT_FALSE(locked330.empty());
  RunOptions locked;
  locked.prefix = test::WithoutAccessOverride();
  // The explanation as the program words it in `language`, as a box line or a stderr line.
  const auto explanation = [](const std::string& node, TProgramLanguage language) {
    const TGlobalString saved = GlobalStrings;
    LoadGlobalStrings("RESSTRING", language);
    std::string text = NoPrinterAccessText(node);
    const std::string caption = GlobalStrings.ErrorTitle;
    GlobalStrings = saved;
    return std::make_pair(caption + "|error|" + ReplaceAll(ReplaceAll(text, "\r", "\\r"), "\n", "\\n"),
                          "talvoris-settings: " + ReplaceAll(text, "\r\n", "\n") + "\n");
  };
  const std::string english = explanation(locked210, plEN).first;
  for (const char* part : {"The printer ", " is attached, but you (user ", "mode 0000", "70-talvoris-printers.rules"})
    EXPECT_NE(english.find(part), std::string::npos) << part << " in " << english;
  EXPECT_NE(english.find(locked210), std::string::npos) << english;
  // No group may open a node of mode 0000: joining its group is no fix to offer.
  EXPECT_EQ(english.find("adduser"), std::string::npos) << english;

  // With windows: the box comes instead of the read time-out when the main window's first read
  // is refused; the window stays open for the stand-alone work.
  struct Windowed {
    std::string lang;
    TProgramLanguage language;
  } windowed[] = {{"LANG=en_US.UTF-8", plEN}, {"LANG=zh_CN.UTF-8", plCN}};
  for (const Windowed& w : windowed) {
    SCOPED_TRACE(w.lang);
    RunOptions options = locked;
    options.display = true;
    options.closeWindows = true;
    options.env = {w.lang};
    const ProgramRun run = RunProgram({"LOCKED210", "0"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.boxes, std::vector<std::string>{explanation(locked210, w.language).first}) << run.err;
  }

  // Without windows: the export is not written (10) and the download of a menu kept in the
  // printer fails (6); stderr says why in the user's language, once.
  fs::remove_all(tmp_.File("tmp/Talvoris Printer"));
  ProgramRun run = RunProgram({"LOCKED210", "101"}, locked);
  EXPECT_EQ(run.exitCode, 10) << run.err;
  EXPECT_EQ(Count(run.err, explanation(locked210, plEN).second), 1u) << run.err;
  EXPECT_EQ(run.err.find("talvoris: no permission"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(WorkFile("LOCKED210")));
  RunOptions japanese = locked;
  japanese.env = {"LANG=ja_JP.UTF-8"};
  run = RunProgram({"LOCKED330", "102"}, japanese);
  EXPECT_EQ(run.exitCode, 6) << run.err;
  EXPECT_EQ(Count(run.err, explanation(locked330, plJP).second), 1u) << run.err;
  EXPECT_TRUE(run.boxes.empty()) << run.err;
}

TEST_F(StartupRoadTest, AnOpenMainWindowEndsEveryStartSilently) {
  std::unique_ptr<MainWindowPresence> window = MainWindowPresence::TryClaim();
  ASSERT_TRUE(window);
  ProgramRun run = RunProgram({"RK210", "101"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_FALSE(fs::exists(tmp_.File("tmp/Talvoris Printer")));
  window.reset();
  EXPECT_EQ(RunProgram({"RK210", "101"}).exitCode, 0);
}

}  // namespace
}  // namespace talvoris
