// The driver-channel client against a stand-in service: the request block as the service finds
// it, the bounds on what comes back, printer names in the name field, the socket path, and the
// model's item read over the channel (GetItemValueFromPrinter).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "process/process_state.h"
#include "comm/driver_channel.h"
#include "comm/driver_protocol.h"
#include "comm/hex_text.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/last_error.h"
#include "portlib/port_errors.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/driver_test_support.h"

namespace talvoris {
namespace {

using test::FakeDriver;

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Bytes i * 7 + 3 cut to eight bits: 3, 10, 17 and so on. As 7 is odd, the row repeats only after
// 256 bytes, so data shifted by fewer places does not compare equal.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// The name the block had when it lived in the shared /dev/shm.
bool SharedMemoryNameExists() {
  // Without O_CREAT the look itself does not make the object it asks about.
  int fd = ::shm_open(DriverBlockName(::getuid()).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class DriverChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("TALVORIS_DRIVER_SOCKET", tmp_.File("driverd.sock"));
    // No real service may be started behind the stand-in's back.
    env_.Set("TALVORIS_DRIVERD", tmp_.File("no-such-program"));
    fake_ = std::make_unique<FakeDriver>(tmp_.File("driverd.sock"));
  }
  void TearDown() override {
    fake_.reset();
    ::shm_unlink(DriverBlockName(::getuid()).c_str());
  }

  test::TempFolder tmp_;
  test::EnvGuard env_;
  std::unique_ptr<FakeDriver> fake_;
};

// Follows one exchange from both ends: first what the caller gets back, then what the service saw
// in the block.
TEST_F(DriverChannelTest, TheServiceFindsTheBlockFilledAndPrivate) {
  const Bytes request = HexTextToBytesFixedStride("1B 1D 1E 05 03 01 24 1B 1D 1F");
  // The reply holds no zero byte, so a string made from the plain literal keeps all 12 bytes.
  const std::string reply = std::string("\x1B\x1D\x1E\x05\x03\x01\x24\x01\xC5\x1B\x1D\x1F");
  fake_->SetScript(FakeDriver::Script::Reply(reply));
  uint8_t buffer[64];
  // 0xEE marks untouched bytes; the one right after the reply must still hold it at the end.
  std::memset(buffer, 0xEE, sizeof buffer);
  // Goes in as the capacity of the buffer, 64, and comes back as the number of bytes delivered,
  // 12.
  uint32_t length = sizeof buffer;
  // A stale error code, so that the check below proves that success resets it.
  SetLastError(99);
  ASSERT_TRUE(DriverWriteRead("RK-210 counter", request.data(), static_cast<uint32_t>(request.size()), buffer, length));
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  ASSERT_EQ(length, reply.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), reply);
  EXPECT_EQ(buffer[length], 0xEE) << "nothing beyond the reply is written";

  std::vector<FakeDriver::Seen> seen = fake_->TakeSeen();
  ASSERT_EQ(seen.size(), 1u);
  const FakeDriver::Seen& s = seen[0];
  EXPECT_EQ(s.block_name, "/Session_" + std::to_string(::getuid()) + "_QXPRW_APP1");
  // The fields checked below mean nothing unless the service found a block.
  ASSERT_TRUE(s.block_found);
  EXPECT_EQ(s.size, 65536u);
  EXPECT_EQ(s.request_length, request.size());
  EXPECT_EQ(s.capacity, 64u);
  EXPECT_EQ(s.printer, "RK-210 counter");
  EXPECT_EQ(s.request, std::string(request.begin(), request.end()));
  EXPECT_EQ(s.blocks_passed, 1u) << "the block travels with the request";
  EXPECT_EQ(s.mode, 0600u);
  EXPECT_EQ(s.owner, ::geteuid());
  EXPECT_FALSE(SharedMemoryNameExists()) << "nothing is left in the shared /dev/shm";
}

// What the caller gets for what the service leaves in the block and answers.
TEST_F(DriverChannelTest, WhatComesBackIsBoundedByTheCapacity) {
  // A call succeeds only when the status is 0 and the low byte of the value is not, which is why
  // 0x100 fails. A failed call delivers 0 bytes even though the service wrote a reply. The two
  // capacities differ only in the row with 70000, which the block cuts to 65408.
  struct Case {
    const char* what;
    uint32_t capacity;
    size_t reply_bytes;
    std::optional<uint32_t> length;  // written at offset 8, default the reply's size
    uint32_t value, status;
    bool ok;
    uint32_t delivered;
    uint32_t capacity_in_block;
  } cases[] = {
      {"a reply within the capacity", 64, 12, {}, 1, 0, true, 12, 64},
      {"a length above the capacity delivers the capacity", 10, 100, {}, 1, 0, true, 10, 10},
      {"a length beyond the block delivers the capacity", 64, 64, 0xFFFFFFF0u, 1, 0, true, 64, 64},
      {"capacity 0 delivers nothing whatever the service writes", 0, 50, {}, 1, 0, true, 0, 0},
      {"a capacity beyond the block is the block's", 70000, 65408, {}, 1, 0, true, 65408, 65408},
      {"a zero value is failure", 64, 12, {}, 0, 0, false, 0, 64},
      {"only the low byte of the value counts", 64, 12, {}, 0x100, 0, false, 0, 64},
      {"a failing status is failure", 64, 12, {}, 1, kErrorTimeout, false, 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = Pattern(c.reply_bytes);
    fake_->SetScript({reply, c.length, c.value, c.status});
    // One byte more than the capacity, so that the byte after the delivered data exists in each
    // row. For capacity 0 the buffer has two bytes, and the first must stay 0xEE.
    std::vector<uint8_t> buffer(std::max<uint32_t>(c.capacity, 1) + 1, 0xEE);
    uint32_t length = c.capacity;
    const uint8_t request[] = {0x1B, 0x1D, 0x1E, 0x05, 0x01, 0x1B, 0x1D, 0x1F};
    EXPECT_EQ(DriverWriteRead("P", request, sizeof request, buffer.data(), length), c.ok);
    // The error code is the service's status as it stands. In the rows that fail by their value it
    // is therefore 0, and only the return value tells of the failure.
    EXPECT_EQ(GetLastError(), c.status);
    EXPECT_EQ(length, c.delivered);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), c.delivered), reply.substr(0, c.delivered));
    EXPECT_EQ(buffer[c.delivered], 0xEE);
    std::vector<FakeDriver::Seen> seen = fake_->TakeSeen();
    // A failed exchange is one request as well: the client does not try again.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].capacity, c.capacity_in_block);
  }
}

// The request has to be in the block as a whole before the reply is copied out. Here the first 5
// of the 300 bytes are overwritten by the reply, yet the service must have seen all 300.
TEST_F(DriverChannelTest, RequestAndReplyMayShareOneBuffer) {
  std::string data = Pattern(300);
  fake_->SetScript(FakeDriver::Script::Reply("reply"));
  uint32_t length = static_cast<uint32_t>(data.size());
  auto* p = reinterpret_cast<uint8_t*>(data.data());
  // length serves twice, as the size of the request and as the capacity for the reply.
  ASSERT_TRUE(DriverWriteRead("P", p, length, p, length));
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(data.substr(0, 5), "reply");
  EXPECT_EQ(fake_->TakeSeen().at(0).request, Pattern(300));
}

TEST_F(DriverChannelTest, RequestLengthIsLimitedToTheBlock) {
  // One byte over the limit; the second call below uses the same buffer at exactly the limit.
  std::vector<uint8_t> big(kDriverMaxDataLength + 1, 0x41);
  fake_->SetScript(FakeDriver::Script::Reply(""));
  // Capacity 0 goes with the null reply pointer, which leaves the request's length as the only
  // thing to refuse.
  uint32_t length = 0;
  EXPECT_FALSE(DriverWriteRead("P", big.data(), kDriverMaxDataLength + 1, nullptr, length));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  // The refusal comes before the service is contacted.
  EXPECT_TRUE(fake_->TakeSeen().empty());

  length = 0;
  ASSERT_TRUE(DriverWriteRead("P", big.data(), kDriverMaxDataLength, nullptr, length));
  std::vector<FakeDriver::Seen> seen = fake_->TakeSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request_length, kDriverMaxDataLength);
  EXPECT_EQ(seen[0].request, std::string(kDriverMaxDataLength, 'A'));
}

// The name field holds 31 UTF-16 code units and a terminator; longer names are refused before
// anything is sent.
TEST_F(DriverChannelTest, PrinterNamesMustFitTheNameField) {
  // The limit counts UTF-16 units, not UTF-8 bytes: 30 letters and U+20AC take 33 bytes but 31
  // units and fit, while 30 letters and U+1F600 make 32 units and do not. An empty name, invalid
  // UTF-8 and a name with a zero byte inside are refused with the same error. That last name is
  // built with an explicit length, as the literal alone would end at the zero.
  struct Case {
    std::string name;
    bool fits;
  } cases[] = {
      {Repeat('a', 31), true},
      {Repeat('a', 32), false},
      {Repeat('a', 30) + "\xE2\x82\xAC", true},       // U+20AC: one code unit
      {Repeat('a', 30) + "\xF0\x9F\x98\x80", false},  // U+1F600: two code units
      {"\xE6\x89\x93\xE5\x8D\xB0\xE6\x9C\xBA", true}, // three CJK characters
      {"", false},
      {"bad\xFF", false},
      {std::string("a\0b", 3), false},
  };
  fake_->SetScript(FakeDriver::Script::Reply("ok"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t reply[8];
    uint32_t length = sizeof reply;
    EXPECT_EQ(DriverWriteRead(c.name, reinterpret_cast<const uint8_t*>("x"), 1, reply, length), c.fits);
    std::vector<FakeDriver::Seen> seen = fake_->TakeSeen();
    if (c.fits) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].printer, c.name);
    } else {
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(GetLastError(), kErrorInvalidPrinterName);
      // A refused call also sets the length to 0, so that the caller does not take its untouched
      // buffer for a reply.
      EXPECT_EQ(length, 0u);
    }
  }
}

// Another local user (or a program of ours that hangs) holding the block's old name in the
// shared /dev/shm, open to all or locked, neither refuses nor holds up the channel.
TEST_F(DriverChannelTest, ANameTakenInSharedMemoryCannotStopTheChannel) {
  const std::string name = DriverBlockName(::getuid());
  struct Case {
    const char* what;
    mode_t mode;
    bool foreign;
  } cases[] = {
      {"a name of ours open to all and held locked", 0666, false},
      {"another user's name, held locked", 0600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Skips this row alone; GTEST_SKIP would end the test and mark the first row as skipped too.
    if (c.foreign && ::geteuid() != 0) {
      std::cout << "skipped (making a name of another user needs root): " << c.what << "\n";
      continue;
    }
    int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // The umask may take bits away from the mode given to shm_open, so the exact mode is set
    // afterwards.
    ASSERT_EQ(::fchmod(fd, c.mode), 0);
    if (c.foreign) {
      ASSERT_EQ(::fchown(fd, 4242, 4242), 0);
    }
    // The lock lasts until fd is closed after the exchange. A client that waited for a lock on
    // this name would hang in the call below.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    fake_->SetScript(FakeDriver::Script::Reply("ok"));
    uint8_t reply[8];
    uint32_t length = sizeof reply;
    EXPECT_TRUE(DriverWriteRead("P", reinterpret_cast<const uint8_t*>("x"), 1, reply, length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length), "ok");
    std::vector<FakeDriver::Seen> seen = fake_->TakeSeen();
    ASSERT_EQ(seen.size(), 1u);
    // Owner and mode show that the service got a different object: the one made above has mode
    // 0666 in the first row and another owner in the second.
    EXPECT_EQ(seen[0].owner, ::geteuid());
    EXPECT_EQ(seen[0].mode, 0600u);
    EXPECT_TRUE(SharedMemoryNameExists()) << "the other object is left alone";
    ::close(fd);
    ::shm_unlink(name.c_str());
  }
}

TEST_F(DriverChannelTest, NoServiceMeansFailureWithItsOwnStatus) {
  fake_.reset();
  uint8_t reply[8];
  uint32_t length = sizeof reply;
  EXPECT_FALSE(DriverWriteRead("P", reinterpret_cast<const uint8_t*>("x"), 1, reply, length));
  EXPECT_EQ(GetLastError(), kErrorServiceUnavailable);
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(DriverSetTimeData("P", "1", 1));
  EXPECT_EQ(GetLastError(), kErrorServiceUnavailable);
  EXPECT_FALSE(DriverGetTimeData("P", reply, sizeof reply));
  EXPECT_EQ(GetLastError(), kErrorServiceUnavailable);
  EXPECT_FALSE(SharedMemoryNameExists());
}

// The socket a test or an administrator names; else the one in the user's folder (the rule
// itself is tested with the work folder, which lies in the same folder).
TEST(DriverSocketPathTest, TheNamedSocketElseTheOneInTheUserFolder) {
  test::EnvGuard env;
  test::TempFolder tmp;
  std::string path, error;
  env.Set("TALVORIS_DRIVER_SOCKET", "/some/where.sock");
  env.Set("TMPDIR", tmp.Path());
  // The named path is returned unchanged, although nothing exists there.
  ASSERT_TRUE(DriverSocketPath(path, error));
  EXPECT_EQ(path, "/some/where.sock");

  env.Unset("TALVORIS_DRIVER_SOCKET");
  ASSERT_TRUE(DriverSocketPath(path, error)) << error;
  EXPECT_EQ(path, tmp.Path() + "/talvoris-driverd-2.sock");

  // A Unix socket address on Linux has room for 108 bytes, so a folder name of 120 characters is
  // too long by itself. The path is refused rather than cut.
  env.Set("TMPDIR", tmp.File(std::string(120, 'x')));
  EXPECT_FALSE(DriverSocketPath(path, error)) << "too long for a Unix socket";
}

// The check both ends make on the other: the user the process at the other end runs as.
TEST(DriverSocketPathTest, ThePeerUidIsTheUserAtTheOtherEnd) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // A start value that PeerUid has to overwrite.
  uid_t uid = 12345;
  EXPECT_TRUE(PeerUid(pair[0], uid));
  // Both ends of the pair belong to this process, so the peer is its own effective user.
  EXPECT_EQ(uid, ::geteuid());
  ::close(pair[0]);
  ::close(pair[1]);
  // A pipe has no peer credentials to ask for, so the query must fail.
  int notSocket[2];
  ASSERT_EQ(::pipe(notSocket), 0);
  EXPECT_FALSE(PeerUid(notSocket[0], uid));
  ::close(notSocket[0]);
  ::close(notSocket[1]);
}

// Whatever listens where this user's service should (a service of another user, say one
// started by the user whose runtime folder root kept after su) is sent nothing at all: the
// call fails, says why, and the listener never sees a byte or the request block.
TEST_F(DriverChannelTest, AServiceOfAnotherUserIsSentNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
  fake_.reset();
  const std::string socketPath = tmp_.File("driverd.sock");
  // The child reports over two pipes: received gets one line for each connection, with the bytes
  // read so far, and ready gets a single byte once listen() has succeeded.
  int received[2];
  ASSERT_EQ(::pipe(received), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bound as root in the test's folder, then listening as nobody: the credentials a
    // connecting client sees are those of the listen() call.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socketPath.c_str());
    // The group is changed first, because after setuid the process no longer has the right to do
    // it.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::setgid(65534) != 0 ||
        ::setuid(65534) != 0 || ::listen(fd, 4) != 0)
      ::_exit(1);
    [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
    // Runs on across connections: a byte sent on the first one would show in the second line too.
    long total = 0;
    while (true) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) break;
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) total += n;
      ::close(c);
      const std::string line = std::to_string(total) + "\n";
      w = ::write(received[1], line.data(), line.size());
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char r;
  // Waits until the child listens. If the child exits early, its end of the pipe closes and read
  // returns 0, so the test fails here instead of hanging; that needs the parent's own write end
  // closed first.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);

  const uint8_t request[] = {0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x01, 0x20, 0x1B, 0x1D, 0x1F};
  uint8_t reply[16];
  uint32_t length = sizeof reply;
  EXPECT_FALSE(DriverWriteRead("RK-210", request, sizeof request, reply, length));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(length, 0u);
  const std::string problem = DriverChannelProblem();
  EXPECT_NE(problem.find("\"" + socketPath + "\" runs as another user (uid 65534"), std::string::npos) << problem;
  // Makes the second connection, which is why two lines are awaited below.
  EXPECT_FALSE(DriverSetTimeData("RK-210", "1", 1));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);

  // Each connection the listener took brought nothing.
  ::close(received[1]);
  std::string lines;
  // Polls in steps of 10 ms for about 5 s at most and leaves early once both lines are in.
  // Newlines are counted because a read may bring both lines at once or only part of one.
  for (int waited = 0; std::count(lines.begin(), lines.end(), '\n') < 2 && waited < 5000; waited += 10) {
    pollfd p{received[0], POLLIN, 0};
    if (::poll(&p, 1, 10) != 1) continue;
    char buf[256];
    const ssize_t n = ::read(received[0], buf, sizeof buf);
    if (n <= 0) break;
    lines.append(buf, static_cast<size_t>(n));
  }
  ::close(received[0]);
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  // One line for each of the two calls, both with a total of 0 bytes.
  EXPECT_EQ(lines, "0\n0\n");
}

TEST(DriverProtocolTest, MalformedMessagesAreRecognised) {
  DriverRequest set;
  set.operation = DriverOperation::SetTimeData;
  set.printer = "P";
  set.data = "2024";
  const std::string good = EncodeDriverRequest(set);
  // Goes through a message as a receiver would: header first, then a payload of exactly the
  // announced length, then the payload's own fields. A failure at any step gives nullopt, so a bad
  // row does not show which check caught it.
  auto parse = [](std::string bytes) -> std::optional<DriverRequest> {
    if (bytes.size() < kDriverRequestHeaderSize) return std::nullopt;
    auto* h = reinterpret_cast<const uint8_t*>(bytes.data());
    std::optional<uint32_t> n = ParseDriverRequestHeader(h);
    if (!n || *n != bytes.size() - kDriverRequestHeaderSize) return std::nullopt;
    return ParseDriverRequestPayload(h, std::string_view(bytes).substr(kDriverRequestHeaderSize));
  };
  std::optional<DriverRequest> back = parse(good);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->printer, "P");
  EXPECT_EQ(back->data, "2024");

  // Each row replaces one header field and keeps the rest of the good message. The cuts show the
  // layout: magic at 0, version at 4, operation at 6, payload length at 8 and name length at 12.
  // Replacements that hold zero bytes are given a length, or the string would end at the first
  // zero.
  struct Case {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"wrong magic", "XDRQ" + good.substr(4)},
      {"the older version", good.substr(0, 4) + std::string("\x01\x00", 2) + good.substr(6)},
      {"unknown operation", good.substr(0, 6) + std::string("\x09\x00", 2) + good.substr(8)},
      {"name length beyond the payload",
       good.substr(0, 12) + std::string("\xFF\x00\x00\x00", 4) + good.substr(16)},
      {"payload length beyond the limit", good.substr(0, 8) + std::string("\xFF\xFF\xFF\x7F", 4) + good.substr(12)},
  };
  for (const Case& c : bad) EXPECT_FALSE(parse(c.bytes)) << c.what;
}

// ---- the model's item read over the driver channel ----

std::string Menu() {
  // The items differ in what the tests need: one parameter byte, two parameter bytes, and a read
  // instruction, "2Z", that is not hex. The default 7 is not an expected value in any row below,
  // so a fallback to it would be noticed.
  return "[GlobalSettings]\n\n[BaseSection]\nItemCount=3\n"
         "[BaseItem01]\nName=a\nGetInstruction=24\nParameterCount=1\nDefault=7\n"
         "[BaseItem02]\nName=b\nGetInstruction=25\nParameterCount=2\nDefault=7\n"
         "[BaseItem03]\nName=c\nGetInstruction=2Z\nParameterCount=1\nDefault=7\n";
}

TSchemeOptions2 LoadMenu() {
  IniFile ini = IniFile::FromBytes(Menu());
  TSchemeOptions2 options;
  options.LoadDriverSettings(&ini);
  options.LoadSettings(&ini);
  return options;
}

// The model's read takes the printer, page and item from process-wide variables, so these are
// reset both before and after each test. The reset must come before the assignments in SetUp.
// CurrentItem is left for each test to set.
class ItemReadOverDriverTest : public DriverChannelTest {
 protected:
  void SetUp() override {
    DriverChannelTest::SetUp();
    ResetProcessState();
    PrinterName = "RK-210";
    CurrentPage = kPageBase;
  }
  void TearDown() override {
    ResetProcessState();
    DriverChannelTest::TearDown();
  }
};

TEST_F(ItemReadOverDriverTest, TheReplyIsLinedUpOnItsPrefix) {
  // The value's bytes follow the type byte. For the two-byte item, 2C 01 has the low byte first:
  // 0x012C is 300. For the one-byte item, 00 0A gives 10 and 01 02 03 gives 0x010203, as with the
  // high byte first, and a single C5 is signed: 197 - 256 = -59. When two whole replies arrive,
  // the later one counts, so 01 followed by 03 gives 3.
  struct Case {
    const char* what;
    int32_t item;
    std::string reply;  // hex
    uint32_t value;     // the service's answer
    // Success does not promise a value: an unknown type and an item the printer does not know both
    // return true and leave the variable as it was.
    bool ok;
    int32_t expected;  // 12345: unchanged
  } cases[] = {
      {"one byte", 0, "1B 1D 1E 05 03 01 24 01 C5 1B 1D 1F", 1, true, -59},
      {"two bytes", 1, "1B 1D 1E 05 03 01 25 02 2C 01 1B 1D 1F", 1, true, 300},
      {"two bytes for a one-byte item", 0, "1B 1D 1E 05 03 01 24 02 00 0A 1B 1D 1F", 1, true, 10},
      {"three bytes", 0, "1B 1D 1E 05 03 01 24 03 01 02 03", 1, true, 0x010203},
      {"unknown type leaves the value", 0, "1B 1D 1E 05 03 01 24 07 01 1B 1D 1F", 1, true, 12345},
      {"a stray byte before the reply", 0, "00 1B 1D 1E 05 03 01 24 01 05", 1, true, 5},
      {"stray bytes that look like a frame start", 0, "1B 1D 1E 1B 1D 1E 05 03 01 24 01 20 1B 1D 1F", 1, true, 32},
      {"a late reply ahead of this one", 0, "1B 1D 1E 05 03 01 24 01 01 1B 1D 1F 1B 1D 1E 05 03 01 24 01 03 1B 1D 1F",
       1, true, 3},
      {"the printer does not know the item", 0, "1B 1D 1E 05 03 00 1B 1D 1F", 1, true, 12345},
      {"no prefix at all", 0, "A5 5A A5 5A 01 24 01 05 00 00 00 00", 1, false, 12345},
      {"a reply without its type byte", 0, "1B 1D 1E 05 03 01 24", 1, false, 12345},
      {"stray bytes and a reply cut before its type byte", 0, "A5 5A 1B 1D 1E 05 03 01 24", 1, false, 12345},
      {"a reply cut inside the value", 1, "1B 1D 1E 05 03 01 25 02 2C", 1, false, 12345},
      {"a failed exchange", 0, "1B 1D 1E 05 03 01 24 01 C5", 0, false, 12345},
  };
  TSchemeOptions2 model = LoadMenu();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes reply = HexTextToBytesFixedStride(c.reply);
    // The empty length stands for the reply's own size. The status is 0 in each row, so the last
    // row fails through its value alone.
    fake_->SetScript({std::string(reply.begin(), reply.end()), {}, c.value, 0});
    CurrentItem = c.item;
    int32_t value = 12345;
    EXPECT_EQ(model.GetItemValueFromPrinter(value), c.ok);
    EXPECT_EQ(value, c.expected);
    std::vector<FakeDriver::Seen> seen = fake_->TakeSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].printer, "RK-210");
    EXPECT_EQ(seen[0].capacity, 64u);
    // The item's GetInstruction, 24 or 25, sits between the fixed read prefix and the frame's end.
    const Bytes command = HexTextToBytesFixedStride(c.item == 0 ? "1B 1D 1E 05 03 01 24 1B 1D 1F"
                                                                : "1B 1D 1E 05 03 01 25 1B 1D 1F");
    EXPECT_EQ(seen[0].request, std::string(command.begin(), command.end()));
  }
}

// The instruction text is converted before anything is sent, so the exception leaves both the
// variable and the service untouched.
TEST_F(ItemReadOverDriverTest, ABadHexPairEndsTheReadWithAnError) {
  TSchemeOptions2 model = LoadMenu();
  CurrentItem = 2;
  int32_t value = 12345;
  EXPECT_THROW(model.GetItemValueFromPrinter(value), CommandTextError);
  EXPECT_EQ(value, 12345);
  EXPECT_TRUE(fake_->TakeSeen().empty());
}

}  // namespace
}  // namespace talvoris
