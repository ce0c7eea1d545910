// The driver service run in the test's own process, with a printer lookup from a table: the
// client's exchanges reach the printer emulator over TCP and over the virtual USB bus and come
// back; the service's checks on callers, block names, block owners and lengths; malformed
// messages; TimeData kept across a restart.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/process_state.h"
#include "comm/driver_channel.h"
#include "comm/driver_protocol.h"
#include "comm/hex_text.h"
#include "driver/driver_service.h"
#include "emulator/clock.h"
#include "emulator/server.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/last_error.h"
#include "portlib/port_errors.h"
#include "portlib/portlib.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/driver_test_support.h"
#include "tests/unit/exchange_test_support.h"

namespace talvoris {
namespace {

using Clock = std::chrono::steady_clock;
using test::ReadFileText;

// Each test gets its own emulator with one RK-210 and its own DriverService, both running on
// threads of the test process. Tests go through the client functions, or write raw messages and
// hand-made blocks to the service's socket, and then check the returned status against the frames
// and item values the emulator holds. The printer is listed under two names, RK-tcp and RK-usb, so
// both share one log and one set of items. FramesReceived empties that log, which divides a test
// into stretches. A test that needs other service options must stop the running service before it
// starts another, since both use the same socket path.
const std::string kMenuFile = std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/RK-210_Settings.Dat";
// Also the base of the time limit in the failure test: 1000 + 3000 = 4000 ms.
constexpr int kFirstByteMs = 1000;

// Measured on the steady clock, so a change of the system time cannot stretch or cut a wait.
int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Built from the whole range, so zero bytes do not end the text early.
std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

class DriverServiceTest : public test::VirtualBusTest {
 protected:
  void SetUp() override {
    VirtualBusTest::SetUp();
    // The client functions take no socket path, so this variable has to lead them to the service
    // under test.
    env_.Set("TALVORIS_DRIVER_SOCKET", SocketPath());
    // Nothing creates this file, so no service program can be started from it in place of the one
    // in this process.
    env_.Set("TALVORIS_DRIVERD", tmp_.File("no-such-program"));

    emulator::ServerOptions options;
    options.bus_dir = BusDir();
    emulator::PrinterOptions printer;
    printer.model = "RK-210";
    printer.serial = "RK210-0007";
    printer.menu_file = kMenuFile;
    // No fixed port is claimed; the one in use is read from Endpoints() below, once the emulator
    // exists.
    printer.tcp_port = 0;
    options.printers.push_back(printer);
    std::string error;
    emulator_ = emulator::Server::Create(options, clock_, error);
    ASSERT_TRUE(emulator_) << error;
    emulator_thread_ = std::thread([this] { emulator_->Run(); });
    // The emulator must exist before the ports are listed. ports[0] is used further down, so a
    // count other than one ends SetUp here.
    std::vector<UsbPortEntry> ports = RefreshUsbPorts();
    ASSERT_EQ(ports.size(), 1u);
    resolver_.Add("RK-usb", ports[0].uri);
    resolver_.Add("RK-tcp", "socket://127.0.0.1:" + std::to_string(emulator_->Endpoints().at(0).tcp_port));
    // This name and the next resolve to a URI but cannot be printed to: one device is absent, the
    // other has a scheme the service does not support.
    resolver_.Add("RK-gone", "usb://Talvoris/RK-210?serial=NOT-THERE");
    resolver_.Add("RK-ipp", "ipp://printer.example/ipp/print");
    StartService();
  }
  void TearDown() override {
    // The service goes first, so that none of its exchanges is still running against the emulator
    // when that stops.
    StopService();
    if (emulator_) {
      emulator_->Stop();
      emulator_thread_.join();
      emulator_.reset();
    }
    VirtualBusTest::TearDown();
  }

  std::string SocketPath() const { return tmp_.File("driverd.sock"); }

  // Replaces nothing by itself: a test that already has a service calls StopService first. The
  // socket, state folder and resolver are the same at every start, so stored TimeData carries
  // over.
  void StartService(std::function<bool(int, uid_t&)> peer_uid = {},
                    const std::function<void(DriverServiceOptions&)>& adjust = {}) {
    DriverServiceOptions options;
    options.socket_path = SocketPath();
    options.state_dir = tmp_.File("state");
    options.resolver = &resolver_;
    options.timing.first_byte_ms = kFirstByteMs;
    options.timing.silence_ms = 150;
    options.client_timeout_ms = 300;
    options.peer_uid = std::move(peer_uid);
    // Runs after the defaults are filled in, so a test can override any of them and leave the
    // others.
    if (adjust) adjust(options);
    std::string error;
    service_ = DriverService::Create(options, error);
    ASSERT_TRUE(service_) << error;
    service_thread_ = std::thread([this] { service_->Run(); });
  }
  // Does nothing without a service, so TearDown may call it after a failed start. The join must
  // come before the reset, because the thread is running inside the object.
  void StopService() {
    if (!service_) return;
    service_->Stop();
    service_thread_.join();
    service_.reset();
  }

  // Strips the closing "ok\n", three characters: an answer of "3\nok\n" becomes "3\n", the form
  // the tests compare with. The min keeps a shorter answer from wrapping the length below zero.
  std::string Control(const std::string& line) {
    std::string answer = emulator_->Control(line);
    EXPECT_TRUE(answer.ends_with("ok\n")) << line << ": " << answer;
    return answer.substr(0, answer.size() - std::min<size_t>(answer.size(), 3));
  }
  // The frames the emulator received since the last call.
  std::vector<std::string> FramesReceived() {
    // Reading and clearing are two commands, so call this when no exchange is under way: a frame
    // logged between them would be cleared unread.
    std::vector<std::string> frames = test::FramesInLog(Control("log"));
    Control("log-clear");
    return frames;
  }

  // Sends raw bytes on the service's socket, with the descriptors `passed` travelling with
  // them, and returns the answer (value, status); a status of 0xFFFFFFFF when the service
  // answered nothing.
  DriverAnswer AskRaw(const std::string& bytes, const std::vector<int>& passed = {}) {
    DriverAnswer answer;
    answer.status = 0xFFFFFFFF;
    int fd = ConnectRaw();
    if (passed.empty()) {
      SendAllWithin(fd, bytes, 2000);
    } else {
      iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
      // CMSG_SPACE counts the padding after the data and CMSG_LEN does not. With one descriptor on
      // 64-bit Linux the buffer takes 24 bytes and cmsg_len is 20.
      std::vector<char> control(CMSG_SPACE(passed.size() * sizeof(int)));
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(passed.size() * sizeof(int));
      std::memcpy(CMSG_DATA(c), passed.data(), passed.size() * sizeof(int));
      // MSG_NOSIGNAL turns a connection closed by the service into a failed send; otherwise
      // SIGPIPE would end the whole test program.
      EXPECT_EQ(::sendmsg(fd, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    uint8_t header[kDriverAnswerHeaderSize];
    // The socket stays open during this wait, so a message cut short ends by the service's own
    // limit of 300 ms, well inside these 3000 ms.
    if (ReceiveExactWithin(fd, header, sizeof header, 3000)) ParseDriverAnswerHeader(header, answer);
    ::close(fd);
    return answer;
  }
  // The caller closes the descriptor. addr is zeroed and at most size - 1 bytes are copied, so the
  // path keeps its terminator.
  int ConnectRaw() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, SocketPath().c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // Reads the same menu file as the emulator, so the item codes and instructions on both sides
  // agree.
  TSchemeOptions2 LoadModel() {
    IniFile ini = IniFile::FromBytes(ReadFileText(kMenuFile));
    TSchemeOptions2 model;
    model.LoadDriverSettings(&ini);
    model.LoadSettings(&ini);
    return model;
  }

  test::EnvGuard env_;
  // The service holds a pointer to this, so it is declared before service_ and is destroyed after
  // it.
  test::MapResolver resolver_;
  emulator::SystemClock clock_;
  std::unique_ptr<emulator::Server> emulator_;
  std::thread emulator_thread_;
  std::unique_ptr<DriverService> service_;
  std::thread service_thread_;
};

// An item read and an item set through DriverWriteRead reach the printer and come back, on
// both roads the service knows; the model's read over the channel sees the new value.
TEST_F(DriverServiceTest, ItemReadAndSetReachThePrinterOnEveryRoad) {
  TSchemeOptions2 model = LoadModel();
  const TTagSections& g = model.GlobalInfos();
  // These globals choose the item that GetItemValueFromPrinter reads further down.
  CurrentPage = kPageBase;
  CurrentItem = 0;  // PrintDensity, item 20, one byte
  for (const char* printer : {"RK-tcp", "RK-usb"}) {
    SCOPED_TRACE(printer);
    // Puts the value back to 2 in each round, since the round before left it at 3.
    Control("set 20 2");
    const Bytes get = HexTextToBytesFixedStride("1B 1D 1E 05 03 01 20 1B 1D 1F");
    uint8_t reply[64] = {};
    // Goes in as the capacity of reply and comes back as the number of bytes received.
    uint32_t length = sizeof reply;
    ASSERT_TRUE(DriverWriteRead(printer, get.data(), static_cast<uint32_t>(get.size()), reply, length))
        << GetLastError();
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    EXPECT_EQ(AsString(Bytes(reply, reply + length)),
              AsString(HexTextToBytesFixedStride("1B 1D 1E 05 03 01 20 01 02 1B 1D 1F")));

    // This one write carries three frames: 05 01 to enter, 04 20 03 to set item 20 to 3, and 05 02
    // to save. They appear separately in the log below.
    const Bytes set = HexTextToBytesFixedStride(
        SetItemCommandText(g.EnterInstruction, "1B 1D 1E 04 20", 1, 3, g.InstructionTail, g.SaveInstruction));
    uint8_t none[16];
    // A capacity of 0 asks for no reply, so the call does not wait for one.
    length = 0;
    ASSERT_TRUE(DriverWriteRead(printer, set.data(), static_cast<uint32_t>(set.size()), none, length));
    EXPECT_EQ(length, 0u);
    // The printer applies what it was sent after the write has returned.
    const auto start = Clock::now();
    while (Control("get 20") != "3\n" && ElapsedMs(start) < 3000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Control("get 20"), "3\n");

    // The model takes its printer from this global, not from an argument.
    PrinterName = printer;
    int32_t value = 0;
    ASSERT_TRUE(model.GetItemValueFromPrinter(value));
    EXPECT_EQ(value, 3);
    // Five frames in order: the first read, the three of the set command, and the model's own
    // read.
    EXPECT_EQ(FramesReceived(), (std::vector<std::string>{
                                    "1B 1D 1E 05 03 01 20 1B 1D 1F", "1B 1D 1E 05 01 1B 1D 1F",
                                    "1B 1D 1E 04 20 03 1B 1D 1F", "1B 1D 1E 05 02 1B 1D 1F",
                                    "1B 1D 1E 05 03 01 20 1B 1D 1F"}));
  }
}

TEST_F(DriverServiceTest, TheReplyStopsAtTheCapacity) {
  // A page read answers far more than 10 bytes.
  const Bytes get = HexTextToBytesFixedStride("1B 1D 1E 05 03 04 20 21 22 23 1B 1D 1F");
  uint8_t reply[32] = {};
  uint32_t length = 10;
  ASSERT_TRUE(DriverWriteRead("RK-tcp", get.data(), static_cast<uint32_t>(get.size()), reply, length));
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(AsString(Bytes(reply, reply + 6)), AsString(HexTextToBytesFixedStride("1B 1D 1E 05 03 04")));
  // Bytes 0 to 9 fill the capacity, so byte 10 is the first that must stay untouched.
  EXPECT_EQ(reply[10], 0);
}

TEST_F(DriverServiceTest, FailuresOfThePrinterAndOfTheLookup) {
  struct Case {
    const char* printer;
    const char* fault;
    uint32_t status;
  } cases[] = {
      {"RK-tcp", "silence on=0503", kErrorTimeout},
      {"RK-usb", "silence on=0503", kErrorTimeout},
      {"no such queue", nullptr, kErrorInvalidPrinterName},
      {"RK-gone", nullptr, kErrorDeviceNotConnected},
      {"RK-ipp", nullptr, kErrorNotSupported},
  };
  const Bytes get = HexTextToBytesFixedStride("1B 1D 1E 05 03 01 20 1B 1D 1F");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer);
    // The fault answers no frame that begins with command 05 03, which is the read sent here; the
    // lookup cases need no fault, as they fail before the printer is reached.
    if (c.fault) Control(std::string("fault ") + c.fault);
    uint8_t reply[64];
    uint32_t length = sizeof reply;
    const auto start = Clock::now();
    EXPECT_FALSE(DriverWriteRead(c.printer, get.data(), static_cast<uint32_t>(get.size()), reply, length));
    EXPECT_EQ(GetLastError(), c.status);
    // It went in as 64, so a failure has to reset it; otherwise a caller would take stale bytes
    // for a reply.
    EXPECT_EQ(length, 0u);
    EXPECT_LT(ElapsedMs(start), kFirstByteMs + 3000);
    Control("clear");
  }
}

// A request block as a caller makes it, with the fields a test wants.
struct Block {
  uint32_t size = kDriverBlockSize;
  // The read command used with these blocks, 1B 1D 1E 05 03 01 20 1B 1D 1F, is 10 bytes long.
  uint32_t request_length = 10;
  uint32_t capacity = 64;
  std::string printer = "RK-tcp";
  bool name_without_end = false;
  off_t file_size = kDriverBlockSize;
  mode_t mode = 0600;
  bool foreign_owner = false;
  std::string on_disk;  // a file at this path instead of shared memory
  bool unlinked = false;  // the file at on_disk removed once open
};

// Returns a descriptor the caller must close. The block is first written at full size and then
// given the size, mode and owner the case asks for.
int MakeBlock(const Block& b, const Bytes& request) {
  int fd = b.on_disk.empty() ? ::memfd_create("block", MFD_CLOEXEC)
                             : ::open(b.on_disk.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  if (b.unlinked) {
    EXPECT_EQ(::unlink(b.on_disk.c_str()), 0);
  }
  // A new file is empty, and touching a mapping beyond the end of its file raises SIGBUS, so it is
  // grown before it is written.
  EXPECT_EQ(::ftruncate(fd, kDriverBlockSize), 0);
  auto* p = static_cast<uint8_t*>(::mmap(nullptr, kDriverBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  EXPECT_NE(p, MAP_FAILED);
  StoreLe32(p + kDriverBlockSizeOffset, b.size);
  StoreLe32(p + kDriverRequestLengthOffset, b.request_length);
  StoreLe32(p + kDriverReplyLengthOffset, b.capacity);
  uint8_t field[kDriverPrinterNameBytes];
  EXPECT_TRUE(EncodeDriverPrinterName(b.printer, field));
  // Overwrites the encoded name and its padding, so no zero byte is left in the field.
  if (b.name_without_end) std::memset(field, 'A', sizeof field);
  std::memcpy(p + kDriverPrinterNameOffset, field, sizeof field);
  // Copies the real request whatever request_length says, so a false length changes nothing but
  // its own field.
  std::memcpy(p + kDriverDataOffset, request.data(), request.size());
  ::munmap(p, kDriverBlockSize);
  // Cuts the file only after the mapping is gone; for the 4096-byte case the writes above would
  // otherwise have had no room.
  EXPECT_EQ(::ftruncate(fd, b.file_size), 0);
  // memfd_create takes no mode and the one given to open is reduced by the umask, so the mode is
  // set here exactly.
  EXPECT_EQ(::fchmod(fd, b.mode), 0);
  if (b.foreign_owner) {
    EXPECT_EQ(::fchown(fd, 4242, 4242), 0);
  }
  return fd;
}

// Requests written straight onto the socket, with blocks made by hand: everything but the
// caller's own private shared-memory block, or beyond its bounds, is refused before the printer
// hears of it.
TEST_F(DriverServiceTest, BlocksAndLabelsTheServiceRefuses) {
  const uid_t uid = ::getuid();
  const std::string own = DriverBlockName(uid);
  // What travels with the message: one block, no descriptor, two blocks, or the read end of a
  // pipe.
  enum class Pass { kBlock, kNothing, kTwoBlocks, kPipe };
  struct Case {
    const char* what;
    std::string label;
    Block block;
    Pass pass;
    uint32_t status;
  };
  // Changes a default block, so that a case differs from the good request only in what its
  // description names.
  auto with = [](std::function<void(Block&)> change) {
    Block b;
    change(b);
    return b;
  };
  const std::string disk_file = tmp_.File("block-on-disk");
  // A tmpfs file passes every test a disk file fails (shared memory, seals readable) but has a
  // name others may reach: /dev/shm is a tmpfs on most systems, as /tmp is on many.
  struct statfs shm_fs {};
  std::optional<test::TempFolder> tmpfs;
  if (::statfs("/dev/shm", &shm_fs) == 0 && shm_fs.f_type == TMPFS_MAGIC) tmpfs.emplace("/dev/shm");
  // The first case is the measure for the rest: the same label and block unchanged must succeed,
  // so a refusal comes from the change.
  std::vector<Case> cases = {
      {"a good request", own, {}, Pass::kBlock, kErrorSuccess},
      {"another session's label", DriverBlockName(uid + 1), {}, Pass::kBlock, kErrorAccessDenied},
      {"a path", "/../../etc/passwd", {}, Pass::kBlock, kErrorAccessDenied},
      {"the label without its slash", own.substr(1), {}, Pass::kBlock, kErrorAccessDenied},
      {"the label with more after it", own + "x", {}, Pass::kBlock, kErrorAccessDenied},
      {"no block with the request", own, {}, Pass::kNothing, kErrorFileNotFound},
      {"two blocks with the request", own, {}, Pass::kTwoBlocks, kErrorInvalidParameter},
      {"a pipe for a block", own, {}, Pass::kPipe, kErrorAccessDenied},
      {"a file on disk for a block", own, with([&](Block& b) { b.on_disk = disk_file; }), Pass::kBlock,
       kErrorAccessDenied},
      {"a removed file on disk for a block", own, with([&](Block& b) {
         // After the unlink the open file has no name but still lives on its file system, and that
         // alone must get it refused.
         b.on_disk = tmp_.File("gone-from-disk");
         b.unlinked = true;
       }),
       Pass::kBlock, kErrorAccessDenied},
      {"a block others may read", own, with([](Block& b) { b.mode = 0644; }), Pass::kBlock, kErrorAccessDenied},
      {"a block of another user", own, with([](Block& b) { b.foreign_owner = true; }), Pass::kBlock,
       kErrorAccessDenied},
      {"a request length beyond the block", own, with([](Block& b) { b.request_length = 65409; }), Pass::kBlock,
       kErrorInvalidParameter},
      {"a capacity beyond the block", own, with([](Block& b) { b.capacity = 65409; }), Pass::kBlock,
       kErrorInvalidParameter},
      {"a huge request length", own, with([](Block& b) { b.request_length = 0xFFFFFFFF; }), Pass::kBlock,
       kErrorInvalidParameter},
      {"a wrong size field", own, with([](Block& b) { b.size = 4096; }), Pass::kBlock, kErrorInvalidData},
      {"a block cut short", own, with([](Block& b) { b.file_size = 4096; }), Pass::kBlock, kErrorInvalidData},
      {"a name without its terminator", own, with([](Block& b) { b.name_without_end = true; }), Pass::kBlock,
       kErrorInvalidPrinterName},
  };
  if (tmpfs) {
    cases.push_back({"a file on a tmpfs for a block", own, with([&](Block& b) { b.on_disk = tmpfs->File("block"); }),
                     Pass::kBlock, kErrorAccessDenied});
    cases.push_back({"a removed file on a tmpfs for a block", own, with([&](Block& b) {
                       b.on_disk = tmpfs->File("gone");
                       b.unlinked = true;
                     }),
                     Pass::kBlock, kErrorAccessDenied});
  } else {
    std::cout << "skipped (/dev/shm is not a tmpfs): the blocks on a tmpfs\n";
  }
  const Bytes get = HexTextToBytesFixedStride("1B 1D 1E 05 03 01 20 1B 1D 1F");
  // Drops earlier frames, so that the first case counts only its own.
  FramesReceived();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tested before MakeBlock, whose fchown to another user needs root.
    if (c.block.foreign_owner && ::geteuid() != 0) {
      std::cout << "skipped (needs root): " << c.what << "\n";
      continue;
    }
    std::vector<int> passed;
    if (c.pass == Pass::kBlock || c.pass == Pass::kTwoBlocks) passed.push_back(MakeBlock(c.block, get));
    // Both blocks are good on their own, so it is their number that is refused.
    if (c.pass == Pass::kTwoBlocks) passed.push_back(MakeBlock(c.block, get));
    int pipe_fds[2] = {-1, -1};
    if (c.pass == Pass::kPipe) {
      ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
      passed.push_back(pipe_fds[0]);
    }
    DriverRequest request;
    request.block_name = c.label;
    // Returns once the answer has come or the wait is over, so the descriptors can be closed
    // straight after.
    const DriverAnswer answer = AskRaw(EncodeDriverRequest(request), passed);
    for (int fd : passed) ::close(fd);
    // The read end was closed with the passed descriptors; the write end was never passed on. It
    // stays -1 in cases without a pipe.
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.value, c.status == kErrorSuccess ? 1u : 0u);
    std::vector<std::string> frames = FramesReceived();
    if (c.status == kErrorSuccess) {
      // One frame also shows that the good request was sent to the printer just once.
      EXPECT_EQ(frames.size(), 1u);
    } else {
      EXPECT_TRUE(frames.empty()) << "a refused request reached the printer";
    }
  }
}

TEST_F(DriverServiceTest, ACallerOfAnotherUserIsRefused) {
  StopService();
  // Returning true reports the caller's user as known, so the refusal comes from the user id
  // itself and not from a failed lookup.
  StartService([](int, uid_t& uid) {
    uid = ::geteuid() + 1;
    return true;
  });
  const Bytes get = HexTextToBytesFixedStride("1B 1D 1E 05 03 01 20 1B 1D 1F");
  uint8_t reply[64];
  uint32_t length = sizeof reply;
  EXPECT_FALSE(DriverWriteRead("RK-tcp", get.data(), static_cast<uint32_t>(get.size()), reply, length));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // The TimeData call sends no block, so this shows the caller is checked for that kind of request
  // too.
  EXPECT_FALSE(DriverSetTimeData("RK-tcp", "1", 1));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_TRUE(FramesReceived().empty());
}

// Malformed, cut or idle connections are answered or dropped, and the service goes on serving.
TEST_F(DriverServiceTest, MalformedMessagesNeverStopTheService) {
  DriverRequest set;
  set.operation = DriverOperation::SetTimeData;
  set.printer = "RK-tcp";
  set.data = "x";
  // The cases cut this message by its layout: the operation is in bytes 6 and 7, the payload
  // length in bytes 8 to 11, and the payload follows. The name length case announces a payload of
  // 4 bytes that holds 00 00 01 00, little-endian for 65536. Literals with zero bytes are given
  // their length, because the constructor would otherwise stop at the first zero.
  const std::string good = EncodeDriverRequest(set);
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t status;  // 0xFFFFFFFF: no answer
  } cases[] = {
      {"nothing at all", "", 0xFFFFFFFF},
      {"half a header", good.substr(0, 6), 0xFFFFFFFF},
      {"garbage", std::string(64, '\xA5'), kErrorInvalidData},
      {"a payload length beyond every limit", good.substr(0, 8) + std::string("\xFF\xFF\xFF\xFF", 4),
       kErrorInvalidData},
      {"a payload cut short", good.substr(0, good.size() - 2), 0xFFFFFFFF},
      {"an unknown operation", good.substr(0, 6) + std::string("\x07\x00", 2) + good.substr(8), kErrorInvalidData},
      {"a printer name length beyond the payload",
       good.substr(0, 8) + std::string("\x04\x00\x00\x00", 4) + std::string("\x00\x00\x01\x00", 4),
       kErrorInvalidData},
      {"a write-read without a block name",
       good.substr(0, 6) + std::string("\x01\x00", 2) + std::string(4, '\0'), kErrorInvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AskRaw(c.bytes).status, c.status);
    // Sent on a new connection after each bad one. It only stores TimeData, so it does not depend
    // on the printer.
    EXPECT_EQ(AskRaw(good).status, kErrorSuccess) << "the service still serves";
  }
}

// Several programs at once on one printer: each exchange is whole, none sees another's reply.
// (The service takes turns per device URI; RK-usb and RK-tcp are one emulated printer reached
// two ways, so each round keeps to one of them.)
TEST_F(DriverServiceTest, CallersOfOnePrinterAtOnceAreServedOneAfterTheOther) {
  const char* codes[] = {"20", "21", "22", "23"};
  // The four values differ, so a reply that went to the wrong caller shows in the value as well as
  // in the item code.
  const int32_t values[] = {2, 0, 1, 3};
  for (int i = 0; i < 4; ++i) Control(std::string("set ") + codes[i] + " " + std::to_string(values[i]));
  for (const char* printer : {"RK-usb", "RK-tcp"}) {
    SCOPED_TRACE(printer);
    std::vector<std::thread> callers;
    // Counted by all callers at once, hence atomic: 4 callers with 3 rounds each make the 12
    // expected below.
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i) {
      callers.emplace_back([&, i] {
        for (int round = 0; round < 3; ++round) {
          const Bytes get = HexTextToBytesFixedStride(std::string("1B 1D 1E 05 03 01 ") + codes[i] + " 1B 1D 1F");
          uint8_t reply[64] = {};
          uint32_t length = sizeof reply;
          bool ok = DriverWriteRead(printer, get.data(), static_cast<uint32_t>(get.size()), reply, length);
          // In the reply, byte 6 is the item code and byte 8 the value, so at least 9 bytes must
          // have arrived before both can be trusted to be new.
          if (ok && length >= 9 && reply[6] == get[6] && reply[8] == values[i]) {
            ++good;
          }
        }
      });
    }
    // The callers use good, codes and values by reference, so they must end before the count is
    // read and the round's variables go.
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(good.load(), 12);
  }
}

// Runs a read of item 20 on another thread while the printer is slow to answer it, and waits
// until the printer has the command.
class SlowRead {
 public:
  // Only the first 05 03 command is delayed, as times=1 says, so later reads run at normal speed.
  // The thread keeps the printer pointer, which must stay valid until it ends; the tests pass
  // literals.
  SlowRead(std::function<std::string(const std::string&)> control, const char* printer, int delay_ms)
      : control_(std::move(control)) {
    control_("fault delay " + std::to_string(delay_ms) + " on=0503 times=1");
    thread_ = std::thread([this, printer] {
      const Bytes get = HexTextToBytesFixedStride("1B 1D 1E 05 03 01 20 1B 1D 1F");
      uint8_t reply[64] = {};
      uint32_t length = sizeof reply;
      // A plain bool is enough, because Finish reads it only after the join; done_ is atomic
      // because Done may be called while the thread runs.
      ok_ = DriverWriteRead(printer, get.data(), static_cast<uint32_t>(get.size()), reply, length);
      done_ = true;
    });
    const auto start = Clock::now();
    // Looks at the log without clearing it, so the frame is still there for the test's own check.
    // An earlier read of item 20 in the log would end this wait at once.
    while (control_("log").find("frame 1B 1D 1E 05 03 01 20") == std::string::npos && ElapsedMs(start) < 10000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Covers a test that leaves before Finish: destroying a thread that was not joined would
  // terminate the program.
  ~SlowRead() {
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const { return done_; }
  // To be called once, since a second join on the same thread throws.
  bool Finish() {
    thread_.join();
    return ok_;
  }

 private:
  std::function<std::string(const std::string&)> control_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  bool ok_ = false;
};

// A caller that gave up while another used the printer: its request is never sent, and the
// next caller's command goes out once.
TEST_F(DriverServiceTest, ARequestWhoseCallerHasGoneIsDropped) {
  StopService();
  // The slow read is answered after 2500 ms, beyond the fixture's 1000 ms for the first byte, so
  // the limit is raised to let it succeed.
  StartService({}, [](DriverServiceOptions& o) { o.timing.first_byte_ms = 8000; });
  TSchemeOptions2 model = LoadModel();
  const TTagSections& g = model.GlobalInfos();
  auto set_command = [&](int32_t value) {
    return HexTextToBytesFixedStride(
        SetItemCommandText(g.EnterInstruction, "1B 1D 1E 04 20", 1, value, g.InstructionTail, g.SaveInstruction));
  };
  Control("set 20 1");
  // Also clears the log that SlowRead searches for its own frame.
  FramesReceived();
  SlowRead slow([this](const std::string& line) { return Control(line); }, "RK-tcp", 2500);

  // The caller that goes: its request and block reach the service, then it closes.
  const Bytes gone = set_command(2);
  Block b;
  b.request_length = static_cast<uint32_t>(gone.size());
  b.capacity = 0;
  int block = MakeBlock(b, gone);
  DriverRequest request;
  request.block_name = DriverBlockName(::getuid());
  const std::string bytes = EncodeDriverRequest(request);
  int fd = ConnectRaw();
  // Sent while the slow read still holds the printer, and closed without reading an answer, so the
  // service finds the caller gone when its turn comes.
  ASSERT_TRUE(SendWithDescriptorWithin(fd, bytes, block, 2000));
  ::close(fd);
  ::close(block);

  const Bytes next = set_command(3);
  uint32_t length = 0;
  // The null reply goes with a length of 0: nothing is to be received. This call has to wait
  // behind the slow read.
  EXPECT_TRUE(DriverWriteRead("RK-tcp", next.data(), static_cast<uint32_t>(next.size()), nullptr, length));
  EXPECT_TRUE(slow.Finish());
  const auto start = Clock::now();
  while (Control("get 20") != "3\n" && ElapsedMs(start) < 3000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Control("get 20"), "3\n");
  // The log has the slow read and then one set command with value 3. A frame 04 20 02 would mean
  // that the abandoned request was sent.
  EXPECT_EQ(FramesReceived(), (std::vector<std::string>{"1B 1D 1E 05 03 01 20 1B 1D 1F", "1B 1D 1E 05 01 1B 1D 1F",
                                                        "1B 1D 1E 04 20 03 1B 1D 1F", "1B 1D 1E 05 02 1B 1D 1F"}));
}

// Waiting for a printer that others keep busy ends with a clear "busy" after the service's
// limit, long before the other exchange ends.
TEST_F(DriverServiceTest, TheWaitForABusyPrinterIsBounded) {
  StopService();
  StartService({}, [](DriverServiceOptions& o) {
    // Above the 4000 ms delay, so the slow read itself does not time out while the second caller
    // waits.
    o.timing.first_byte_ms = 8000;
    o.printer_wait_ms = 300;
  });
  SlowRead slow([this](const std::string& line) { return Control(line); }, "RK-usb", 4000);
  const Bytes get = HexTextToBytesFixedStride("1B 1D 1E 05 03 01 21 1B 1D 1F");
  uint8_t reply[64];
  uint32_t length = sizeof reply;
  EXPECT_FALSE(DriverWriteRead("RK-usb", get.data(), static_cast<uint32_t>(get.size()), reply, length));
  EXPECT_EQ(GetLastError(), kErrorBusy);
  EXPECT_EQ(length, 0u);
  // Still running, so the second caller was turned away by its 300 ms limit and not because the
  // first exchange had ended.
  EXPECT_FALSE(slow.Done());
  EXPECT_TRUE(slow.Finish());
}

TEST_F(DriverServiceTest, TimeDataIsKeptPerPrinterAcrossRestarts) {
  // These three names test how a value is filed: one has a slash, one means the parent folder, and
  // one is not ASCII.
  resolver_.Add("a/b", "socket://127.0.0.1:1");
  resolver_.Add("..", "socket://127.0.0.1:1");
  resolver_.Add("\xE6\x89\x93\xE5\x8D\xB0", "socket://127.0.0.1:1");
  const std::string printers[] = {"RK-tcp", "RK-usb", "a/b", "..", "\xE6\x89\x93\xE5\x8D\xB0"};
  for (const std::string& p : printers) {
    // The name is part of the value, so mixed-up entries show: RK-tcp has 6 characters and gets
    // "2024-05-06 RK-tcp", ".." gets "2024-05-02 ..".
    const std::string value = "2024-05-0" + std::to_string(p.size()) + " " + p;
    ASSERT_TRUE(DriverSetTimeData(p, value.data(), static_cast<uint32_t>(value.size()))) << p;
  }
  // Replaces the stored value with an empty one, which must survive the restart as a value and not
  // turn into a missing entry.
  ASSERT_TRUE(DriverSetTimeData("RK-usb", "", 0));

  StopService();
  StartService();

  for (const std::string& p : printers) {
    SCOPED_TRACE(p);
    const std::string value = p == "RK-usb" ? "" : "2024-05-0" + std::to_string(p.size()) + " " + p;
    std::vector<char> buffer(64, '#');
    ASSERT_TRUE(DriverGetTimeData(p, buffer.data(), static_cast<uint32_t>(buffer.size())));
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    EXPECT_EQ(std::string(buffer.data(), value.size()), value);
    // The filler right after the value is untouched, so no terminator is written; callers must not
    // take the buffer for a C string.
    EXPECT_EQ(buffer[value.size()], '#');
  }
  // Every value lives in the store's own folder, under a name of its own.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_.File("state"))) {
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().parent_path().string(), tmp_.File("state") + "/TimeData");
      files.push_back(e.path().filename().string());
    }
  }
  // Five names give five files, the one with the empty value included.
  EXPECT_EQ(files.size(), std::size(printers));

  // Too small for the 17 characters of "2024-05-06 RK-tcp": the call fails and writes no part of
  // the value.
  char small[4] = {'#', '#', '#', '#'};
  EXPECT_FALSE(DriverGetTimeData("RK-tcp", small, sizeof small));
  EXPECT_EQ(GetLastError(), kErrorMoreData);
  EXPECT_EQ(std::string(small, 4), "####");
  // RK-gone is known to the lookup but never had a value set, which gives a different error from a
  // name the lookup does not know.
  EXPECT_FALSE(DriverGetTimeData("RK-gone", small, sizeof small));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(DriverSetTimeData("no such queue", "1", 1));
  EXPECT_EQ(GetLastError(), kErrorInvalidPrinterName);
  EXPECT_FALSE(DriverGetTimeData("no such queue", small, sizeof small));
  EXPECT_EQ(GetLastError(), kErrorInvalidPrinterName);
}

TEST_F(DriverServiceTest, ASecondServiceOnTheSameSocketIsRefused) {
  DriverServiceOptions options;
  options.socket_path = SocketPath();
  options.state_dir = tmp_.File("state");
  options.resolver = &resolver_;
  std::string error;
  // The fixture's service is running on this path, so Create must return nothing and say why in
  // error.
  EXPECT_FALSE(DriverService::Create(options, error));
  EXPECT_NE(error.find("another"), std::string::npos) << error;
  // The first one still answers.
  EXPECT_TRUE(DriverSetTimeData("RK-tcp", "1", 1));
}

}  // namespace
}  // namespace talvoris
