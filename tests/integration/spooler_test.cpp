// The spooler road end to end: a private cupsd with a usb:// queue (delivered by our usb backend
// through the port library to the printer emulator on a private virtual USB bus) and a socket://
// queue (the system's socket backend to the emulator's TCP port). One cupsd and one emulator
// serve the whole program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/printer_info.h"
#include "comm/spooler_jobs.h"
#include "platform/spooler.h"
#include "portlib/portlib.h"
#include "tests/support/cups_server.h"
#include "tests/support/emulator_process.h"
#include "tests/support/temp_folder.h"

namespace talvoris {
namespace {

using test::CupsJob;
using test::CupsServer;
using test::EmulatorProcess;
using test::TempFolder;

constexpr char kUsbQueue[] = "RK210";
constexpr char kUsbSerial[] = "RK0001";
constexpr char kNetQueue[] = "IJ560";
constexpr char kNetSerial[] = "IJ0001";
constexpr char kRawFormat[] = "application/vnd.cups-raw";
constexpr int kJobCompleted = 9;
// Enter setting mode, framed: the emulator logs the frame it received.
const std::string kSettingCommand = "\x1b\x1d\x1e\x05\x01\x1b\x1d\x1f";
constexpr char kSettingFrameLog[] = "frame 1B 1D 1E 05 01 1B 1D 1F";

// The bytes in the emulator's log form ("4E 4F 5A").
std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", c);
    out += buf;
  }
  return out;
}

// The emulator on a private bus, a private cupsd using our usb backend, and the two queues.
class SpoolerRoad : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      folder_ = std::make_unique<TempFolder>();
      bus_dir_ = folder_->File("vusb");
      mkdir(bus_dir_.c_str(), 0700);
      // The test, cupsd's backends and the program must all see this bus.
      setenv("TALVORIS_VIRTUAL_USB", bus_dir_.c_str(), 1);
      emulator_ = std::make_unique<EmulatorProcess>(
          TALVORIS_EMULATOR, bus_dir_,
          std::vector<std::string>{std::string("model=RK-210,serial=") + kUsbSerial,
                                   std::string("model=IJ-560,serial=") + kNetSerial + ",usb=0,tcp=0"});
      test::CupsServerOptions options;
      options.usb_backend = TALVORIS_USB_BACKEND;
      cups_ = std::make_unique<CupsServer>(options);
      usb_uri_ = UsbUriOf(kUsbSerial);
      cups_->AddUsbQueue(kUsbQueue, usb_uri_, "RK-210");
      cups_->AddSocketQueue(kNetQueue, emulator_->Printer(kNetSerial).tcp_port, "IJ-560");
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override {
    cups_.reset();
    emulator_.reset();
    folder_.reset();
  }

  CupsServer& Cups() { return *cups_; }
  EmulatorProcess& Emulator() { return *emulator_; }
  const std::string& UsbUri() const { return usb_uri_; }
  const std::string& BusDir() const { return bus_dir_; }

 private:
  static std::string UsbUriOf(const std::string& serial) {
    for (const UsbPortEntry& port : RefreshUsbPorts())
      if (port.serial == serial) return port.uri;
    throw std::runtime_error("the emulated printer " + serial + " is not on the bus");
  }

  std::unique_ptr<TempFolder> folder_;
  std::string bus_dir_;
  std::unique_ptr<EmulatorProcess> emulator_;
  std::unique_ptr<CupsServer> cups_;
  std::string usb_uri_;
};

SpoolerRoad* const g_road = static_cast<SpoolerRoad*>(::testing::AddGlobalTestEnvironment(new SpoolerRoad));

class SpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Cups().PurgeJobs(kUsbQueue);
    Cups().PurgeJobs(kNetQueue);
  }
  static CupsServer& Cups() { return g_road->Cups(); }
  static EmulatorProcess& Emulator() { return g_road->Emulator(); }
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A spooler that has stopped answering (cupsd frozen: it still takes connections): every call
// gives up within seconds with "the spooler does not answer" instead of hanging for minutes,
// and all works again once it answers.
TEST_F(SpoolerTest, AHungSpoolerIsGivenUpOnWithinSeconds) {
  struct Call {
    const char* what;
    std::function<bool()> run;
  } calls[] = {
      {"queue information", [] { SpoolerQueueInfo info; return SpoolerGetQueueInfo(kUsbQueue, info); }},
      {"job count", [] { return SpoolerCountActiveJobs(kUsbQueue) >= 0 && GetLastError() == kErrorSuccess; }},
      {"raw job", [] { return SpoolerSubmitRawJob(kNetQueue, "Hung spooler", kSettingCommand) != 0; }},
      {"empty raw job", [] { return SpoolerSubmitRawJob(kNetQueue, "Hung spooler", "") != 0; }},
      {"port name", [] {
         std::string port;
         bool online = false;
         return GetPrinterPortName(kUsbQueue, port, online);
       }},
  };
  Cups().Freeze();
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.run());
    EXPECT_EQ(GetLastError(), kErrorServerUnavailable);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 15000) << "a hung spooler held the call";
  }
  Cups().Thaw();
  SpoolerQueueInfo info;
  EXPECT_TRUE(SpoolerGetQueueInfo(kUsbQueue, info));
  EXPECT_EQ(GetLastError(), kErrorSuccess);
}

TEST_F(SpoolerTest, PortNameComesFromTheDeviceUriAndOnlineFromTheQueueState) {
  struct Case {
    const char* queue;
    const char* port;
  } cases[] = {{kUsbQueue, "USB001"}, {kNetQueue, "IP_127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    std::string port = "untouched";
    bool online = false;
    ASSERT_TRUE(GetPrinterPortName(c.queue, port, online));
    EXPECT_EQ(port, c.port);
    EXPECT_TRUE(online);

    // A stopped queue is the printer that works offline; its port stays the same.
    Cups().StopQueue(c.queue);
    ASSERT_TRUE(GetPrinterPortName(c.queue, port, online));
    EXPECT_FALSE(online);
    EXPECT_EQ(port, c.port);
    Cups().StartQueue(c.queue);
    ASSERT_TRUE(GetPrinterPortName(c.queue, port, online));
    EXPECT_TRUE(online);
  }

  // An unplugged USB printer stays a USB printer, offline; its queue's URI is no port name.
  Emulator().Control(std::string("@") + kUsbSerial + " unplug");
  std::string port;
  bool online = true;
  ASSERT_TRUE(GetPrinterPortName(kUsbQueue, port, online));
  EXPECT_EQ(port, "USB");
  EXPECT_FALSE(online);
  Emulator().Control(std::string("@") + kUsbSerial + " plug");
  ASSERT_TRUE(GetPrinterPortName(kUsbQueue, port, online));
  EXPECT_EQ(port, "USB001");
  EXPECT_TRUE(online);
}

TEST_F(SpoolerTest, UnknownEmptyOrMalformedNamesFailAndLeaveTheOutputsAlone) {
  // "RK210/../IJ560" must not reach another resource of the server; a blank cannot be in a name.
  for (const char* name : {"NoSuchQueue", "", "RK210/../IJ560", "RK210 ", "RK210?x"}) {
    SCOPED_TRACE(name);
    std::string port = "untouched";
    bool online = true;
    SetLastError(0);
    EXPECT_FALSE(GetPrinterPortName(name, port, online));
    EXPECT_EQ(GetLastError(), kErrorInvalidPrinterName);
    EXPECT_EQ(port, "untouched");
    EXPECT_TRUE(online);
    std::string file = "untouched";
    EXPECT_FALSE(GetDriverMenuFileName(name, file));
    EXPECT_EQ(file, "untouched");
    EXPECT_FALSE(SpoolerQueueExists(name));
  }
}

TEST_F(SpoolerTest, DriverMenuFileIsNamedByTheModelAfterTheMakersName) {
  ScopedEnv driver_dir("TALVORIS_DRIVER_DIR", "/opt/talvoris-drivers/");
  struct Case {
    const char* queue;
    const char* make_and_model;  // nullptr: one of the road's queues
    const char* file;            // nullptr: refused
  } cases[] = {
      {kUsbQueue, nullptr, "/opt/talvoris-drivers/3/RK-210_Settings.Dat"},
      {kNetQueue, nullptr, "/opt/talvoris-drivers/3/IJ-560_Settings.Dat"},
      {"TwoBlanks", "Talvoris RK-210 Plus", "/opt/talvoris-drivers/3/RK-210 Plus_Settings.Dat"},
      {"NoBlank", "Solo", "/opt/talvoris-drivers/3/Solo_Settings.Dat"},
      // A model with a path in it would lead out of the driver folder.
      {"Escape", "Talvoris ../../etc/passwd", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    if (c.make_and_model) Cups().AddQueue(c.queue, "socket://127.0.0.1:9/?snmp=false", c.make_and_model);
    std::string file = "untouched";
    EXPECT_EQ(GetDriverMenuFileName(c.queue, file), c.file != nullptr);
    EXPECT_EQ(file, c.file ? c.file : "untouched");
    if (c.make_and_model) Cups().DeleteQueue(c.queue);
  }
}

TEST(PortNameFromDeviceUri, MapsEachKindOfDeviceToItsPortName) {
  ASSERT_NE(g_road, nullptr);
  struct Case {
    std::string uri;
    std::string port;  // empty: the URI itself
  } cases[] = {
      {g_road->UsbUri(), "USB001"},
      {"usb://Talvoris/RK-210", "USB001"},  // no serial: maker and model
      {"usb://talvoris/rk-210", "USB001"},  // compared without case
      // A printer not attached: still a USB port (offline, see GetPrinterPortName).
      {"usb://Talvoris/RK-210?serial=NOTATTACHED", "USB"},
      {"usb://Other/P1?serial=RK0001X", "USB"},
      {"talvoris://Talvoris/RK-210", "USB001"},  // a queue of our own backend
      {"TALVORIS://Talvoris/RK-210?serial=NOTATTACHED", "USB"},
      {"parallel:/dev/lp0", "LPT1"},
      {"parallel:/dev/lp9", "LPT10"},
      {"parallel:/dev/lpx", ""},
      {"parallel:/dev/usb/lp0", ""},
      {"serial:/dev/ttyS0", "COM1"},
      {"serial:/dev/ttyS3?baud=115200", "COM4"},
      {"serial:/dev/ttyUSB0", ""},
      {"socket://127.0.0.1", "IP_127.0.0.1"},
      {"socket://10.1.2.3:9100", "IP_10.1.2.3"},
      {"socket://printer.example:9100/?snmp=false", "IP_printer.example"},
      {"socket://[fe80::1]:9100", "IP_fe80::1"},
      {"SOCKET://10.0.0.7", "IP_10.0.0.7"},
      {"ipp://printer.example/ipp/print", ""},
      {"file:///dev/null", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(PortNameFromDeviceUri(c.uri), c.port.empty() ? c.uri : c.port);
  }
}

TEST_F(SpoolerTest, ActiveJobsAreCountedUpToTheLimitWhateverTheirState) {
  EXPECT_EQ(SpoolerCountActiveJobs(kUsbQueue), 0);
  int first = Cups().SubmitHeldJob(kUsbQueue, "held one", "x");
  EXPECT_EQ(SpoolerCountActiveJobs(kUsbQueue), 1);
  Cups().SubmitHeldJob(kUsbQueue, "held two", "y");
  EXPECT_EQ(SpoolerCountActiveJobs(kUsbQueue), 2);
  EXPECT_EQ(SpoolerCountActiveJobs(kUsbQueue, 1), 1);
  EXPECT_EQ(SpoolerCountActiveJobs(kNetQueue), 0);  // another queue's jobs are not this one's
  Cups().CancelJob(first);
  EXPECT_EQ(SpoolerCountActiveJobs(kUsbQueue), 1);  // a cancelled job is no longer waiting

  // A job waiting in a stopped queue counts until it has printed.
  Cups().StopQueue(kNetQueue);
  ASSERT_TRUE(SendRawToPrinter(kNetQueue, "queued", "Printer setting job"));
  EXPECT_EQ(SpoolerCountActiveJobs(kNetQueue), 1);
  Cups().StartQueue(kNetQueue);
  std::vector<CupsJob> jobs = Cups().Jobs(kNetQueue);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(Cups().WaitForJobEnd(jobs[0].id).state, kJobCompleted);
  EXPECT_EQ(SpoolerCountActiveJobs(kNetQueue), 0);

  EXPECT_EQ(SpoolerCountActiveJobs("NoSuchQueue"), 0);
  EXPECT_EQ(SpoolerCountActiveJobs(""), 0);
}

// A job is followed and cancelled by its id: the program's own nozzle-check page, never another
// user's job beside it.
TEST_F(SpoolerTest, AJobIsFollowedAndCancelledByItsIdAlone) {
  const int mine = Cups().SubmitHeldJob(kUsbQueue, "Print test", "x");
  const int theirs = Cups().SubmitHeldJob(kUsbQueue, "someone's job", "y");
  EXPECT_EQ(SpoolerGetJobState(kUsbQueue, mine), SpoolerJobState::kActive);
  EXPECT_TRUE(SpoolerCancelJob(kUsbQueue, mine));
  EXPECT_EQ(SpoolerGetJobState(kUsbQueue, mine), SpoolerJobState::kEnded);
  EXPECT_EQ(SpoolerGetJobState(kUsbQueue, theirs), SpoolerJobState::kActive);
  EXPECT_TRUE(SpoolerCancelJob(kUsbQueue, mine));  // an ended job: nothing left to do
  // A job handed over in full.
  Cups().StopQueue(kNetQueue);
  ASSERT_TRUE(SendRawToPrinter(kNetQueue, "queued", "Printer setting job"));
  const int printed = Cups().Jobs(kNetQueue).at(0).id;
  EXPECT_EQ(SpoolerGetJobState(kNetQueue, printed), SpoolerJobState::kActive);
  Cups().StartQueue(kNetQueue);
  EXPECT_EQ(Cups().WaitForJobEnd(printed).state, kJobCompleted);
  EXPECT_EQ(SpoolerGetJobState(kNetQueue, printed), SpoolerJobState::kCompleted);
  EXPECT_EQ(SpoolerGetJobState(kUsbQueue, 999999), SpoolerJobState::kNotListed);
  EXPECT_EQ(SpoolerGetJobState("", mine), SpoolerJobState::kUnknown);
  EXPECT_FALSE(SpoolerCancelJob("", theirs));
  EXPECT_EQ(SpoolerGetJobState(kUsbQueue, theirs), SpoolerJobState::kActive);
  Cups().CancelJob(theirs);
}

TEST_F(SpoolerTest, RawJobsCarryTheirTitlesAndReachThePrinterUntouched) {
  struct Case {
    const char* queue;
    const char* serial;
  } cases[] = {{kUsbQueue, kUsbSerial}, {kNetQueue, kNetSerial}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    long printed_before = Emulator().PrintDataCount(c.serial);
    std::string page = std::string("NOZZLE CHECK ") + c.queue + "\r\n\x0c";

    ASSERT_TRUE(PrintRawTest(c.queue, page.data(), page.size()));
    ASSERT_TRUE(SendRawToPrinter(c.queue, kSettingCommand, "Printer setting job"));

    std::vector<CupsJob> jobs = Cups().Jobs(c.queue);
    ASSERT_EQ(jobs.size(), 2u);
    std::vector<std::string> titles;
    for (const CupsJob& job : jobs) {
      titles.push_back(job.title);
      EXPECT_EQ(job.format, kRawFormat);
      EXPECT_EQ(Cups().WaitForJobEnd(job.id).state, kJobCompleted) << Cups().JobLog(job.id);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Print test", "Printer setting job"}));

    // Both documents arrived byte for byte: the page as print data, the command as a frame.
    EXPECT_TRUE(Emulator().WaitForLog(c.serial, kSettingFrameLog)) << Emulator().Log(c.serial);
    EXPECT_NE(Emulator().Log(c.serial).find("print " + Hex(page)), std::string::npos) << Emulator().Log(c.serial);
    EXPECT_EQ(Emulator().PrintDataCount(c.serial), printed_before + static_cast<long>(page.size()));
  }
}

TEST_F(SpoolerTest, AnUnknownOrEmptyPrinterNameCreatesNoJob) {
  size_t jobs_before = Cups().Jobs().size();
  const char page[] = "PAGE";
  for (const char* name : {"NoSuchQueue", ""}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_FALSE(PrintRawTest(name, page, sizeof page - 1));
    EXPECT_EQ(GetLastError(), kErrorInvalidPrinterName);
    EXPECT_FALSE(SendRawToPrinter(name, kSettingCommand, "Printer setting job"));
    EXPECT_EQ(SpoolerSubmitRawJob(name, "Print test", page), 0);
  }
  EXPECT_EQ(Cups().Jobs().size(), jobs_before);
}

TEST_F(SpoolerTest, AQueueRefusingJobsStillCountsAsOpenedForTheTestPage) {
  // The test page reports that the printer could be reached; the command reports the refusal.
  Cups().SetAcceptingJobs(kUsbQueue, false);
  const char page[] = "PAGE";
  SetLastError(0);
  EXPECT_TRUE(PrintRawTest(kUsbQueue, page, sizeof page - 1));
  EXPECT_NE(GetLastError(), kErrorSuccess);
  EXPECT_FALSE(SendRawToPrinter(kUsbQueue, kSettingCommand, "Printer setting job"));
  Cups().SetAcceptingJobs(kUsbQueue, true);
  EXPECT_TRUE(Cups().Jobs(kUsbQueue).empty());
}

TEST_F(SpoolerTest, AnEmptyCommandMakesAJobThatSendsNothing) {
  long printed_before = Emulator().PrintDataCount(kUsbSerial);
  std::string log_before = Emulator().Log(kUsbSerial);
  ASSERT_TRUE(SendRawToPrinter(kUsbQueue, "", "Printer setting job"));
  std::vector<CupsJob> jobs = Cups().Jobs(kUsbQueue);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, "Printer setting job");
  EXPECT_TRUE(Cups().WaitForJobEnd(jobs[0].id).Ended());
  EXPECT_EQ(Emulator().PrintDataCount(kUsbSerial), printed_before);
  EXPECT_EQ(Emulator().Log(kUsbSerial), log_before);
}

// ---- The backend on its own, as cupsd runs it ----

struct RunResult {
  int exit_code = -1;
  std::string out;
};

RunResult RunShell(const std::string& command) {
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The backend ends once its bytes are written; the emulator may still be taking them in.
bool WaitForPrintData(const std::string& serial, long count, int timeout_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (g_road->Emulator().PrintDataCount(serial) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return g_road->Emulator().PrintDataCount(serial) == count;
}

// The private cupsd runs from its own folder, so the system's AppArmor profile for
// /usr/sbin/cupsd (enforcing on a stock Debian desktop) does not confine it; jobs through its
// backend pass the other tests. Where AppArmor is off the confinement itself cannot be seen.
TEST(PrivateCupsd, RunsOutsideTheSystemCupsdProfile) {
  ASSERT_NE(g_road, nullptr);
  const std::string proc = "/proc/" + std::to_string(g_road->Cups().Pid());
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(proc + "/exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(exe.string(), g_road->Cups().Folder() + "/sbin/cupsd") << "the private copy runs, not the system's";

  const std::string profiles = test::ReadFileText("/sys/kernel/security/apparmor/profiles");
  if (profiles.empty()) GTEST_SKIP() << "AppArmor is not enabled on this machine: could not check the confinement";
  std::string label = test::ReadFileText(proc + "/attr/apparmor/current");
  if (label.empty()) label = test::ReadFileText(proc + "/attr/current");
  while (!label.empty() && (label.back() == '\n' || label.back() == '\0')) label.pop_back();
  EXPECT_EQ(label, "unconfined") << "profiles loaded:\n" << profiles;
}

// Installed under its own name the backend lists talvoris:// URIs (never taking the usb scheme
// of the system's backend); installed as a private cupsd's "usb" backend it lists usb:// ones.
TEST(UsbBackend, ListsTheAttachedPrintersForDeviceDiscovery) {
  ASSERT_NE(g_road, nullptr);
  TempFolder tmp;
  const std::string usb_uri = g_road->UsbUri();
  const std::string own_uri = "talvoris" + usb_uri.substr(usb_uri.find("://"));
  ASSERT_EQ(symlink(TALVORIS_USB_BACKEND, tmp.File("usb").c_str()), 0);
  ASSERT_EQ(symlink(TALVORIS_USB_BACKEND, tmp.File("talvoris").c_str()), 0);
  const std::string rest =
      " \"Talvoris RK-210\" \"Talvoris RK-210 (USB001)\" \"MFG:Talvoris;MDL:RK-210;CLS:PRINTER;\" \"\"\n";
  struct Case {
    std::string program;
    std::string uri;
  } cases[] = {
      {TALVORIS_USB_BACKEND, own_uri},
      {tmp.File("talvoris"), own_uri},
      {tmp.File("usb"), usb_uri},
  };
  for (const Case& c : cases) {
    RunResult run = RunShell(c.program + " 2>/dev/null");
    EXPECT_EQ(run.exit_code, 0) << c.program;
    EXPECT_EQ(run.out, "direct " + c.uri + rest) << c.program;
  }
  // A job for the talvoris:// URI reaches the same printer.
  const long before = g_road->Emulator().PrintDataCount(kUsbSerial);
  const std::string file = tmp.Write("job.prn", "OWN\x0c");
  RunResult run = RunShell("DEVICE_URI='" + own_uri + "' " + tmp.File("talvoris") + " 9 user title 1 '' " + file + " 2>&1");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(WaitForPrintData(kUsbSerial, before + 4)) << g_road->Emulator().PrintDataCount(kUsbSerial);
}

TEST(UsbBackend, SendsAFileOncePerCopyAndRefusesBadInvocations) {
  ASSERT_NE(g_road, nullptr);
  TempFolder tmp;
  std::string data = "COPY\x0c";
  std::string file = tmp.Write("job.prn", data);
  std::string backend = TALVORIS_USB_BACKEND;
  long before = g_road->Emulator().PrintDataCount(kUsbSerial);

  RunResult run = RunShell("DEVICE_URI='" + g_road->UsbUri() + "' " + backend + " 7 user title 3 '' " + file + " 2>&1");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(WaitForPrintData(kUsbSerial, before + 3 * static_cast<long>(data.size())))
      << g_road->Emulator().PrintDataCount(kUsbSerial);

  // Standard input is sent once: copies are the filters' business then.
  run = RunShell("printf 'STDIN' | DEVICE_URI='" + g_road->UsbUri() + "' " + backend + " 8 user title 3 '' 2>&1");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(WaitForPrintData(kUsbSerial, before + 3 * static_cast<long>(data.size()) + 5))
      << g_road->Emulator().PrintDataCount(kUsbSerial);

  const std::string failures[] = {
      "DEVICE_URI='socket://127.0.0.1:9' " + backend + " 9 user title 1 '' " + file,   // not a usb:// URI
      "DEVICE_URI='" + g_road->UsbUri() + "' " + backend + " 9 user title",            // too few arguments
      "DEVICE_URI='" + g_road->UsbUri() + "' " + backend + " 9 user title 1 '' " + tmp.File("missing"),
  };
  for (const std::string& command : failures) {
    SCOPED_TRACE(command);
    run = RunShell(command + " 2>&1");
    EXPECT_EQ(run.exit_code, 1) << run.out;  // CUPS_BACKEND_FAILED
  }
  EXPECT_EQ(g_road->Emulator().PrintDataCount(kUsbSerial), before + 3 * static_cast<long>(data.size()) + 5);
}

}  // namespace
}  // namespace talvoris
