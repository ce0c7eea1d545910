// talvoris-driverd as a program, as the settings program meets it: started by the driver-channel
// client when none runs, finding printers through a private cupsd (a usb:// queue on the
// virtual USB bus, a socket:// queue on TCP, both served by the printer emulator in its own
// process), keeping TimeData across a restart, ending cleanly on SIGTERM. Also the model's
// by-name exchanges, which choose their road from the same queues.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "comm/driver_channel.h"
#include "comm/driver_protocol.h"
#include "comm/hex_text.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/last_error.h"
#include "platform/message_box.h"
#include "portlib/port_errors.h"
#include "portlib/portlib.h"
#include "tests/support/child_process.h"
#include "tests/support/cups_server.h"
#include "tests/support/emulator_process.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/driver_test_support.h"

namespace talvoris {
namespace {

using Clock = std::chrono::steady_clock;
using test::ReadFileText;

constexpr char kSerial[] = "RK0042";
constexpr char kSecondSerial[] = "RK0043";  // a second printer, on TCP only
const std::string kMenuFile = std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/RK-210_Settings.Dat";
const Bytes kGetDensity = HexTextToBytesFixedStride("1B 1D 1E 05 03 01 20 1B 1D 1F");

int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto start = Clock::now();
  while (!done()) {
    if (ElapsedMs(start) > timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gone, or a zombie nobody has reaped yet (the service is not our child).
bool ProcessEnded(pid_t pid) {
  const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

// The emulator, a private cupsd with its queues, and the service's socket and state folder.
class DriverRoad : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      folder_ = std::make_unique<test::TempFolder>();
      for (const char* sub : {"vusb", "sys", "dev"}) ::mkdir(folder_->File(sub).c_str(), 0700);
      // The test, the service it starts and cupsd's backends all see this bus and no usblp printer.
      env_.Set("TALVORIS_VIRTUAL_USB", folder_->File("vusb"));
      env_.Set("TALVORIS_SYSFS_ROOT", folder_->File("sys"));
      env_.Set("TALVORIS_DEV_ROOT", folder_->File("dev"));
      env_.Set("TALVORIS_DRIVER_SOCKET", SocketPath());
      env_.Set("TALVORIS_DRIVERD", TALVORIS_DRIVERD);
      env_.Set("TALVORIS_DRIVERD_STATE", folder_->File("state"));
      emulator_ = std::make_unique<test::EmulatorProcess>(
          TALVORIS_EMULATOR, folder_->File("vusb"),
          std::vector<std::string>{std::string("model=RK-210,serial=") + kSerial + ",tcp=0,menu=" + kMenuFile,
                                   std::string("model=RK-210,serial=") + kSecondSerial + ",usb=0,tcp=0,menu=" +
                                       kMenuFile});
      test::CupsServerOptions options;
      options.usb_backend = TALVORIS_USB_BACKEND;
      cups_ = std::make_unique<test::CupsServer>(options);
      std::string usb_uri;
      for (const UsbPortEntry& port : RefreshUsbPorts()) {
        if (port.serial == kSerial) usb_uri = port.uri;
      }
      if (usb_uri.empty()) throw std::runtime_error("the emulated printer is not on the bus");
      cups_->AddUsbQueue("RK-usb", usb_uri, "RK-210");
      cups_->AddSocketQueue("RK-tcp", emulator_->Printer(kSerial).tcp_port, "RK-210");
      cups_->AddQueue("RK-lpt", "parallel:/dev/lp0", "Talvoris RK-210");
      cups_->AddSocketQueue("RK-two", emulator_->Printer(kSecondSerial).tcp_port, "RK-210");
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override {
    StopService();
    cups_.reset();
    emulator_.reset();
    folder_.reset();
  }

  std::string SocketPath() const { return folder_->File("driverd.sock"); }

  // The pid of the service listening on the socket, or -1 when none answers.
  pid_t ServicePid() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, SocketPath().c_str(), sizeof addr.sun_path - 1);
    pid_t pid = -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
      pid = cred.pid;
    }
    ::close(fd);
    return pid;
  }

  // Ends the service the client started (by its pid) and waits until it has cleaned up.
  bool StopService() {
    const pid_t pid = ServicePid();
    if (pid <= 0) return true;
    if (::kill(pid, SIGTERM) != 0) return false;
    struct stat st;
    return WaitUntil([&] { return ::lstat(SocketPath().c_str(), &st) != 0; }, 5000);
  }

  test::CupsServer& Cups() { return *cups_; }
  test::EmulatorProcess& Emulator() { return *emulator_; }

 private:
  test::EnvGuard env_;
  std::unique_ptr<test::TempFolder> folder_;
  std::unique_ptr<test::EmulatorProcess> emulator_;
  std::unique_ptr<test::CupsServer> cups_;
};

DriverRoad* const g_road = static_cast<DriverRoad*>(::testing::AddGlobalTestEnvironment(new DriverRoad));

class DriverProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    Emulator().Control("@" + std::string(kSerial) + " log-clear");
  }
  void TearDown() override { ResetProcessState(); }

  static test::EmulatorProcess& Emulator() { return g_road->Emulator(); }
  std::string EmulatorValue(const std::string& code) {
    std::string v = Emulator().Control("@" + std::string(kSerial) + " get " + code);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
  }
  std::vector<std::string> Frames() {
    return test::FramesInLog(Emulator().Log(kSerial));
  }
  static TSchemeOptions2 LoadModel() {
    IniFile ini = IniFile::FromBytes(ReadFileText(kMenuFile));
    TSchemeOptions2 model;
    model.LoadDriverSettings(&ini);
    model.LoadSettings(&ini);
    return model;
  }
};

TEST_F(DriverProcessTest, TheClientStartsTheServiceAndItReachesBothQueues) {
  ASSERT_TRUE(g_road->StopService());
  ASSERT_EQ(g_road->ServicePid(), -1);
  TSchemeOptions2 model = LoadModel();
  const TTagSections& g = model.GlobalInfos();
  int32_t wanted = 0;
  for (const char* queue : {"RK-tcp", "RK-usb"}) {
    SCOPED_TRACE(queue);
    wanted = (wanted + 1) % 4;
    const Bytes set = HexTextToBytesFixedStride(
        SetItemCommandText(g.EnterInstruction, "1B 1D 1E 04 20", 1, wanted, g.InstructionTail, g.SaveInstruction));
    uint32_t length = 0;
    ASSERT_TRUE(DriverWriteRead(queue, set.data(), static_cast<uint32_t>(set.size()), nullptr, length))
        << GetLastError();
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(WaitUntil([&] { return EmulatorValue("20") == std::to_string(wanted); }, 3000));

    uint8_t reply[64] = {};
    length = sizeof reply;
    ASSERT_TRUE(DriverWriteRead(queue, kGetDensity.data(), static_cast<uint32_t>(kGetDensity.size()), reply, length));
    ASSERT_GE(length, 9u);
    EXPECT_EQ(reply[7], 1);
    EXPECT_EQ(reply[8], wanted);

    // The model's item read of the item dialogs, over the same road.
    PrinterName = queue;
    CurrentPage = kPageBase;
    CurrentItem = 0;  // PrintDensity, item 20
    int32_t value = -1;
    ASSERT_TRUE(model.GetItemValueFromPrinter(value));
    EXPECT_EQ(value, wanted);
  }
  const pid_t pid = g_road->ServicePid();
  EXPECT_GT(pid, 0);
  EXPECT_NE(pid, ::getpid());
}

TEST_F(DriverProcessTest, TimeDataSurvivesARestartOfTheService) {
  const std::string stamp = "2024-05-17 08:30:00";
  ASSERT_TRUE(DriverSetTimeData("RK-usb", stamp.data(), static_cast<uint32_t>(stamp.size()))) << GetLastError();
  const pid_t first = g_road->ServicePid();
  ASSERT_TRUE(g_road->StopService()) << "the service ends on SIGTERM and removes its socket";
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(first); }, 5000));

  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_TRUE(DriverGetTimeData("RK-usb", buffer, sizeof buffer)) << GetLastError();
  EXPECT_EQ(std::string(buffer, stamp.size()), stamp);
  EXPECT_NE(g_road->ServicePid(), first);
  // A printer the spooler does not know has no TimeData.
  EXPECT_FALSE(DriverSetTimeData("NoSuchQueue", "1", 1));
  EXPECT_EQ(GetLastError(), kErrorInvalidPrinterName);
}

TEST_F(DriverProcessTest, ASecondServiceOnTheSocketEndsWithAnError) {
  ASSERT_TRUE(DriverSetTimeData("RK-tcp", "1", 1));  // one runs now
  const std::string command = std::string(TALVORIS_DRIVERD) + " --foreground --socket " + g_road->SocketPath() +
                              " 2>/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(DriverSetTimeData("RK-tcp", "2", 1)) << "the first one still serves";
}

// A service the client started ends by itself once no caller has come for its idle time
// (TALVORIS_DRIVERD_IDLE_EXIT, here 1 second), removing its socket; the next caller starts a
// new one, which has the TimeData the first one kept.
TEST_F(DriverProcessTest, AnIdleServiceEndsAndTheNextCallerStartsItAgain) {
  ASSERT_TRUE(g_road->StopService());
  test::EnvGuard env;
  env.Set("TALVORIS_DRIVERD_IDLE_EXIT", "1");
  ASSERT_TRUE(DriverSetTimeData("RK-tcp", "5", 1)) << GetLastError();
  const pid_t first = g_road->ServicePid();
  ASSERT_GT(first, 0);
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(first); }, 15000)) << "the idle service still runs";
  struct stat st;
  EXPECT_NE(::lstat(g_road->SocketPath().c_str(), &st), 0) << "the ended service left its socket";

  char buffer[8] = {};
  ASSERT_TRUE(DriverGetTimeData("RK-tcp", buffer, sizeof buffer)) << GetLastError();
  EXPECT_EQ(buffer[0], '5');
  const pid_t second = g_road->ServicePid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(second); }, 15000)) << "the restarted service does not end";
}

// systemd's socket activation, imitated by systemd-socket-activate: it binds the socket and
// execs the service on the first connection with the socket as descriptor 3, handing on only the
// variables it is told to (`environment`, NAME or NAME=VALUE).
pid_t StartActivated(const std::string& socket, std::vector<std::string> environment) {
  std::vector<std::string> args = {"/usr/bin/systemd-socket-activate", "-l", socket};
  for (const char* name : {"CUPS_SERVER", "TALVORIS_DRIVERD_STATE", "TALVORIS_VIRTUAL_USB", "TALVORIS_SYSFS_ROOT",
                           "TALVORIS_DEV_ROOT"}) {
    environment.push_back(name);
  }
  for (const std::string& variable : environment) {
    args.push_back("-E");
    args.push_back(variable);
  }
  args.push_back(TALVORIS_DRIVERD);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Kills and reaps the activated service when a check fails before it has ended.
struct ChildReaper {
  pid_t pid;
  ~ChildReaper() {
    if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
  }
};

bool ActivatorInstalled() { return ::access("/usr/bin/systemd-socket-activate", X_OK) == 0; }

// The activated service ends by itself when idle too, with 0 (so systemd starts it again on the
// next connection) and leaving the socket file to systemd.
TEST_F(DriverProcessTest, AnIdleActivatedServiceEndsAndLeavesTheSocket) {
  if (!ActivatorInstalled()) GTEST_SKIP() << "systemd-socket-activate is not installed: could not check";
  ASSERT_TRUE(g_road->StopService());
  const std::string socket = g_road->SocketPath();
  ::unlink(socket.c_str());
  const pid_t pid = StartActivated(socket, {"TALVORIS_DRIVERD_IDLE_EXIT=1"});
  ASSERT_GT(pid, 0);
  ChildReaper reaper{pid};
  struct stat st;
  ASSERT_TRUE(WaitUntil([&] { return ::lstat(socket.c_str(), &st) == 0; }, 10000)) << "the activator listens";
  ASSERT_TRUE(DriverSetTimeData("RK-tcp", "6", 1)) << GetLastError();
  int status = 0;
  ASSERT_TRUE(WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 15000)) << "still runs";
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(::lstat(socket.c_str(), &st), 0) << "the socket file is systemd's";
  ::unlink(socket.c_str());
}

// Started by systemd's socket activation, the service serves the handed-over socket and leaves
// the socket file to systemd when it ends.
TEST_F(DriverProcessTest, SocketActivationServesTheHandedOverSocket) {
  if (!ActivatorInstalled()) GTEST_SKIP() << "systemd-socket-activate is not installed: could not check";
  ASSERT_TRUE(g_road->StopService());
  const std::string socket = g_road->SocketPath();
  ::unlink(socket.c_str());
  const pid_t pid = StartActivated(socket, {});
  ASSERT_GT(pid, 0);
  ChildReaper reaper{pid};
  struct stat st;
  ASSERT_TRUE(WaitUntil([&] { return ::lstat(socket.c_str(), &st) == 0; }, 10000)) << "the activator listens";

  // The client finds the socket listening and starts nothing itself: the activated service answers.
  ASSERT_TRUE(DriverSetTimeData("RK-tcp", "7", 1)) << GetLastError();
  char buffer[8] = {};
  ASSERT_TRUE(DriverGetTimeData("RK-tcp", buffer, sizeof buffer)) << GetLastError();
  EXPECT_EQ(buffer[0], '7');
  EXPECT_EQ(g_road->ServicePid(), pid) << "the service runs in the activator's process";
  EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(::lstat(socket.c_str(), &st), 0) << "the socket file is systemd's";
  ::unlink(socket.c_str());
}

// The item read of the item dialogs through the real service while the printer misbehaves:
// stray bytes before the reply, a cut reply, a reply that leaves before it is whole, a printer
// that leaves the bus. Only a whole reply lined up on its prefix gives a value.
TEST_F(DriverProcessTest, ItemReadsOverTheServiceSurvivePrinterFaults) {
  TSchemeOptions2 model = LoadModel();
  CurrentPage = kPageBase;
  CurrentItem = 0;  // PrintDensity, item 20, one byte
  const std::string at = "@" + std::string(kSerial) + " ";
  struct Case {
    const char* fault;  // on the value reads
    bool ok;
  } cases[] = {
      {"garbage 3", true},
      {"garbage bytes=1B1D1E", true},
      {"garbage bytes=1B1D1E0503", true},
      {"truncate 8", false},   // ends at the type byte
      {"truncate 4", false},   // not even the prefix
      {"disconnect 6", false},  // the printer goes away inside the reply
  };
  for (const char* queue : {"RK-usb", "RK-tcp"}) {
    int32_t wanted = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(queue) + ": " + c.fault);
      wanted = wanted == 1 ? 2 : 1;
      Emulator().Control(at + "set 20 " + std::to_string(wanted));
      Emulator().Control(at + "fault " + c.fault + " on=0503 times=1");
      PrinterName = queue;
      int32_t value = 12345;
      EXPECT_EQ(model.GetItemValueFromPrinter(value), c.ok);
      EXPECT_EQ(value, c.ok ? wanted : 12345);
      Emulator().Control(at + "clear");
      // The printer and the road are fine again for the next read (a dropped connection
      // comes back on the next exchange).
      ASSERT_TRUE(WaitUntil([&] { return model.GetItemValueFromPrinter(value) && value == wanted; }, 10000));
    }
  }
}

// A reply that comes after the service gave up is not taken for the answer to the next read.
TEST_F(DriverProcessTest, ALateReplyIsNotTheNextReadsAnswer) {
  TSchemeOptions2 model = LoadModel();
  CurrentPage = kPageBase;
  CurrentItem = 0;
  const std::string at = "@" + std::string(kSerial) + " ";
  for (const char* queue : {"RK-usb", "RK-tcp"}) {
    SCOPED_TRACE(queue);
    PrinterName = queue;
    Emulator().Control(at + "set 20 1");
    // Later than the service waits for a first byte (5 s).
    Emulator().Control(at + "fault delay 6500 on=0503 times=1");
    int32_t value = 12345;
    EXPECT_FALSE(model.GetItemValueFromPrinter(value));
    EXPECT_EQ(value, 12345);
    Emulator().Control(at + "set 20 3");
    ASSERT_TRUE(model.GetItemValueFromPrinter(value));
    EXPECT_EQ(value, 3) << "the late reply carried the old value 1";
    Emulator().Control(at + "clear");
  }
}

// A printer that left: a clear failure at once, and the road works again when it is back.
TEST_F(DriverProcessTest, APrinterThatLeftFailsAndComesBack) {
  TSchemeOptions2 model = LoadModel();
  CurrentPage = kPageBase;
  CurrentItem = 0;
  const std::string at = "@" + std::string(kSerial) + " ";
  Emulator().Control(at + "set 20 2");
  PrinterName = "RK-usb";
  Emulator().Control(at + "unplug");
  int32_t value = 12345;
  const auto start = Clock::now();
  EXPECT_FALSE(model.GetItemValueFromPrinter(value));
  EXPECT_EQ(GetLastError(), kErrorDeviceNotConnected);
  EXPECT_LT(ElapsedMs(start), 10000);
  EXPECT_EQ(value, 12345);
  Emulator().Control(at + "plug");
  EXPECT_TRUE(WaitUntil([&] { return model.GetItemValueFromPrinter(value) && value == 2; }, 10000));
}

// Connections that say nothing (a caller that hangs, or anybody else of this user) do not hold
// the service up: each would have held every other caller for seconds.
TEST_F(DriverProcessTest, SilentConnectionsHoldNobodyUp) {
  ASSERT_TRUE(DriverSetTimeData("RK-tcp", "1", 1));  // the service runs
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, g_road->SocketPath().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    silent.push_back(fd);
  }
  uint8_t reply[64] = {};
  uint32_t length = sizeof reply;
  const auto start = Clock::now();
  EXPECT_TRUE(DriverWriteRead("RK-tcp", kGetDensity.data(), static_cast<uint32_t>(kGetDensity.size()), reply, length));
  // Served one after the other, four silent callers hold the service 4 x 5 s.
  EXPECT_LT(ElapsedMs(start), 8000);
  for (int fd : silent) ::close(fd);
}

// CPU time the process has used so far, in milliseconds.
int64_t CpuMs(pid_t pid) {
  const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  int64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
}

size_t OpenDescriptors(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

// A service that runs out of descriptors (callers that connect and say nothing, under a low
// descriptor limit) neither spins on the socket nor stops serving: the silent callers make room
// and a real request is answered.
TEST_F(DriverProcessTest, RunningOutOfDescriptorsNeitherSpinsNorStopsTheService) {
  ASSERT_TRUE(DriverSetTimeData("RK-tcp", "1", 1));  // the service runs
  const pid_t pid = g_road->ServicePid();
  ASSERT_GT(pid, 0);
  rlimit old{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit low = old;
  low.rlim_cur = OpenDescriptors(pid) + 12;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
  struct Restore {
    pid_t pid;
    rlimit old;
    std::vector<int> fds;
    ~Restore() {
      for (int fd : fds) ::close(fd);
      ::prlimit(pid, RLIMIT_NOFILE, &old, nullptr);
    }
  } restore{pid, old, {}};
  // More silent callers than the limit leaves room for; the rest wait in the socket's queue.
  for (int i = 0; i < 40; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, g_road->SocketPath().c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;  // the queue is full
    }
    restore.fds.push_back(fd);
  }
  ASSERT_GT(restore.fds.size(), 12u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int64_t before = CpuMs(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const int64_t used = CpuMs(pid) - before;
  // Trying accept4 again at once whenever it fails keeps a core busy all the while (on a
  // machine shared with other work, still a good part of a second); waiting uses next to none.
  EXPECT_LT(used, 200) << "CPU time used in 3 s while out of descriptors";

  uint8_t reply[64] = {};
  uint32_t length = sizeof reply;
  EXPECT_TRUE(DriverWriteRead("RK-tcp", kGetDensity.data(), static_cast<uint32_t>(kGetDensity.size()), reply, length))
      << GetLastError();
  EXPECT_GT(length, 0u);
}

// A slow printer holds up only its own callers: programs of one user talk to other printers
// meanwhile (each used to wait for one lock per user).
TEST_F(DriverProcessTest, ASlowPrinterHoldsUpOnlyItsOwnCallers) {
  Emulator().Control("@" + std::string(kSerial) + " fault delay 4000 on=0503 times=1");
  std::atomic<bool> slow_done{false};
  bool slow_ok = false;
  std::thread slow([&] {
    uint8_t reply[64] = {};
    uint32_t length = sizeof reply;
    slow_ok = DriverWriteRead("RK-tcp", kGetDensity.data(), static_cast<uint32_t>(kGetDensity.size()), reply, length);
    slow_done = true;
  });
  ASSERT_TRUE(Emulator().WaitForLog(kSerial, "frame 1B 1D 1E 05 03 01 20 1B 1D 1F"));
  uint8_t reply[64] = {};
  uint32_t length = sizeof reply;
  EXPECT_TRUE(DriverWriteRead("RK-two", kGetDensity.data(), static_cast<uint32_t>(kGetDensity.size()), reply, length));
  EXPECT_FALSE(slow_done) << "the other printer's read waited for the slow one";
  slow.join();
  EXPECT_TRUE(slow_ok);
  Emulator().Control("@" + std::string(kSerial) + " clear");
}

// ---- the model's by-name exchanges: USB only for an online queue on a USB port ----

class ByNameExchangeTest : public DriverProcessTest {
 protected:
  void SetUp() override {
    DriverProcessTest::SetUp();
    PrinterIniFile = tmp_.File("printer.ini");
    saved_strings_ = GlobalStrings;
    GlobalStrings.PrinterNotFound = "No printer is found!";
    GlobalStrings.HintTitle = "Information";
    previous_ = SetMessageBoxHandler([this](const MessageBoxRequest& r) {
      boxes_.push_back(r);
      return MsgAnswer::Ok;
    });
  }
  void TearDown() override {
    SetMessageBoxHandler(previous_);
    GlobalStrings = saved_strings_;
    DriverProcessTest::TearDown();
  }

  void ExpectPrinterNotFoundBox() {
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "No printer is found!");
    EXPECT_EQ(boxes_[0].caption, "Information");
    EXPECT_EQ(boxes_[0].icon, MsgIcon::Error);
    boxes_.clear();
  }

  test::TempFolder tmp_;
  std::vector<MessageBoxRequest> boxes_;
  TGlobalString saved_strings_;
  MessageBoxHandler previous_;
};

TEST_F(ByNameExchangeTest, OnlyAnOnlineUsbQueueIsReachedByName) {
  TSchemeOptions2 model = LoadModel();
  const std::string get = "1B 1D 1E 05 03 01 20 1B 1D 1F";
  struct Case {
    const char* queue;
    bool usb;
  } cases[] = {{"RK-usb", true}, {"RK-tcp", false}, {"RK-lpt", false}, {"NoSuchQueue", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    Emulator().Control("@" + std::string(kSerial) + " log-clear");
    uint8_t buffer[1024] = {};
    int32_t nBuf = sizeof buffer;
    EXPECT_EQ(model.DoWriteAndReadPrinter(std::string(c.queue), get, buffer, 1023, nBuf, true, false, 0, true), c.usb);
    if (c.usb) {
      ASSERT_GE(nBuf, 9);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "\x1B\x1D\x1E\x05\x03");
      EXPECT_EQ(Frames(), std::vector<std::string>{get});
    } else {
      EXPECT_TRUE(Frames().empty()) << "no exchange for a printer that does not qualify";
    }
    EXPECT_TRUE(boxes_.empty());
  }
  // A stopped queue works offline: no USB road either.
  g_road->Cups().StopQueue("RK-usb");
  uint8_t buffer[16];
  int32_t nBuf = sizeof buffer;
  EXPECT_FALSE(model.DoWriteAndReadPrinter(std::string("RK-usb"), get, buffer, 15, nBuf, true, false, 0, true));
  g_road->Cups().StartQueue("RK-usb");
}

TEST_F(ByNameExchangeTest, WritePrinterAndWriteAndReadPrinter) {
  TSchemeOptions2 model = LoadModel();
  const uint8_t enter[] = {0x1B, 0x1D, 0x1E, 0x05, 0x01, 0x1B, 0x1D, 0x1F};
  const uint8_t get[] = {0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x01, 0x20, 0x1B, 0x1D, 0x1F};

  PrinterName = "RK-usb";
  EXPECT_TRUE(model.WritePrinter(enter, sizeof enter));
  EXPECT_TRUE(Emulator().WaitForLog(kSerial, "frame 1B 1D 1E 05 01 1B 1D 1F"));
  uint8_t reply[512] = {};
  int32_t nBuf = sizeof reply;
  ASSERT_TRUE(model.WriteAndReadPrinter(get, sizeof get, reply, sizeof reply - 1, nBuf, true));
  EXPECT_EQ(nBuf, 12);
  EXPECT_EQ(reply[6], 0x20);
  EXPECT_EQ(std::to_string(reply[8]), EmulatorValue("20"));
  EXPECT_TRUE(boxes_.empty());

  // Online but not on USB: false, and no box.
  PrinterName = "RK-tcp";
  EXPECT_FALSE(model.WritePrinter(enter, sizeof enter));
  EXPECT_TRUE(boxes_.empty());

  // Offline or unknown: the PrinterNotFound box, and nothing is sent.
  Emulator().Control("@" + std::string(kSerial) + " log-clear");
  g_road->Cups().StopQueue("RK-usb");
  PrinterName = "RK-usb";
  EXPECT_FALSE(model.WritePrinter(enter, sizeof enter));
  ExpectPrinterNotFoundBox();
  nBuf = sizeof reply;
  EXPECT_FALSE(model.WriteAndReadPrinter(get, sizeof get, reply, sizeof reply - 1, nBuf, true));
  ExpectPrinterNotFoundBox();
  g_road->Cups().StartQueue("RK-usb");
  PrinterName = "NoSuchQueue";
  EXPECT_FALSE(model.WritePrinter(enter, sizeof enter));
  ExpectPrinterNotFoundBox();
  EXPECT_TRUE(Frames().empty());
}

}  // namespace
}  // namespace talvoris
