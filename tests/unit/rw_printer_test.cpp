// The read/write worker against scripted printers on the virtual USB bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "process/process_state.h"
#include "comm/rw_printer.h"
#include "platform/ini_file.h"
#include "tests/unit/exchange_test_support.h"

namespace talvoris {
namespace {

using test::HexBytes;
using test::ReadFileText;
using test::ScriptedPrinter;

constexpr const char* kGetItem24 = "1B 1D 1E 05 03 01 24 1B 1D 1F";

class RWPrinterTest : public test::VirtualBusTest {
 protected:
  void SetUp() override {
    VirtualBusTest::SetUp();
    PrinterIniFile = tmp_.File("printer.ini");
  }

  // Runs one exchange to its end and collects it.
  static void Run(TRWPrinter& worker) {
    ASSERT_TRUE(worker.Start());
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
  }

  static std::string Held(const TRWPrinter& worker, bool find_header = false) {
    uint8_t buf[TRWPrinter::kBufferSize + 1];
    int32_t n = -1;
    if (!worker.GetData(buf, TRWPrinter::kBufferSize, n, find_header)) return "<none>";
    return std::string(reinterpret_cast<char*>(buf), n);
  }

  std::string IniValue(const char* key) const {
    return IniFile::Load(PrinterIniFile).ReadString("ReadPrinter", key, "<absent>");
  }
};

TEST(RWPrinterParameters, CommandTextBecomesBytesPairByPair) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {kGetItem24, HexBytes(kGetItem24)},
      {"1B ZZ 1D", std::string("\x1B\x00\x1D", 3)},  // a bad pair keeps its place as 00
      {"1b1d\t1e 0", "\x1B\x1D\x1E"},                // no blanks, TAB, a lone last digit
      {"", ""},
  };
  for (const Case& c : cases) {
    TRWPrinter worker;
    worker.SetParameters(0, c.text, true, 100, 0, false, 0, 64);
    EXPECT_EQ(std::string(worker.CommandBytes().begin(), worker.CommandBytes().end()), c.bytes) << c.text;
  }
}

TEST(ReplyNeeds, TellWhenAReplyIsWhole) {
  const ReplyNeed get = GetCommandReplyNeed({0x1B, 0x1D, 0x1E, 0x05, 0x03});
  const ReplyNeed framed = FramedReplyNeed();
  struct Case {
    const char* reply;
    bool get_whole;
    bool framed_whole;
  } cases[] = {
      {"", false, false},
      {"1B 1D 1E 05", false, false},
      {"1B 1D 1E 05 03 02 20 01 05 21", false, false},             // the second entry has no type yet
      {"1B 1D 1E 05 03 02 20 01 05 21 02 2C", false, false},       // nor all its value bytes
      {"1B 1D 1E 05 03 02 20 01 05 21 02 2C 01", false, false},    // nor the frame end
      {"1B 1D 1E 05 03 02 20 01 05 21 02 2C 01 1B 1D 1F", true, true},
      {"AA 1B 1D 1E 05 03 01 24 03 1B 1D 1F 1B 1D", false, true},  // value bytes that look like a frame end
      {"AA 1B 1D 1E 05 03 01 24 03 1B 1D 1F 1B 1D 1F", true, true},
      {"1B 1D 1E 05 03 03 20 07 1B 1D 1F", true, true},           // an unknown type ends what can be placed
      {"1B 1D 1E 12 09 10 00 1B 1D 1F", true, true},              // another command's whole reply
      {"1B 1D 1E 12 09 10 00", false, false},
  };
  for (const Case& c : cases) {
    const std::string bytes = HexBytes(c.reply);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto size = static_cast<int32_t>(bytes.size());
    EXPECT_EQ(get.complete(data, size), c.get_whole) << c.reply;
    EXPECT_EQ(framed.complete(data, size), c.framed_whole) << c.reply;
  }
}

// A reply that comes in pieces (a transfer at a time, with pauses) is read to its end within
// the time-out; without a need, the first read is all there is.
TEST_F(RWPrinterTest, AReplyInPiecesIsReadToItsEndWithinTheTimeOut) {
  const std::string whole = HexBytes("1B 1D 1E 05 03 02 20 01 05 21 02 2C 01 1B 1D 1F");
  int last_piece_ms = 0;
  ScriptedPrinter& printer = AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [&](ScriptedPrinter& p, const std::string&) {
    p.SendSeries({{0, whole.substr(0, 5)}, {150, whole.substr(5, 6)}, {last_piece_ms, whole.substr(11)}});
  });
  struct Case {
    const char* what;
    bool need;
    int last_piece_ms;
    std::string held;
  } cases[] = {
      {"no need", false, 300, whole.substr(0, 5)},
      {"a get reply", true, 300, whole},
      {"the end comes after the time-out", true, 2500, whole.substr(0, 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    last_piece_ms = c.last_piece_ms;
    TRWPrinter worker;
    worker.SetParameters(0, kGetItem24, true, 1000, 0, false, 0, 1024);
    if (c.need) worker.SetReplyNeed(GetCommandReplyNeed({0x1B, 0x1D, 0x1E, 0x05, 0x03}));
    const auto start = std::chrono::steady_clock::now();
    Run(worker);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(worker.m_bResult);
    EXPECT_EQ(Held(worker), c.held);
    EXPECT_LT(ms.count(), 2400);  // never beyond the time-out (and a busy machine's slack)
    // What the printer sends after the exchange ended would wait for the next one: drop it.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.last_piece_ms + 100) - ms);
    printer.Device().ClearBulkIn();
  }
}

TEST_F(RWPrinterTest, ReadsTheReplyAndCountsTheRead) {
  AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [](ScriptedPrinter& p, const std::string& frame) {
    p.Send(HexBytes("AA BB 1B 1D 1E 05 03 01 24 01 C5 1B 1D 1F"));
  });
  IniFile ini(PrinterIniFile);
  ASSERT_TRUE(ini.WriteInteger("ReadPrinter", "Count", 41));
  ReadPrinterCount = 3;  // the file's count wins over the mirror

  TRWPrinter worker;
  worker.SetParameters(0, kGetItem24, true, 2000, 14, false, 5, 1024);
  Run(worker);
  EXPECT_TRUE(worker.m_bResult);
  EXPECT_EQ(Held(worker), HexBytes("AA BB 1B 1D 1E 05 03 01 24 01 C5 1B 1D 1F"));
  EXPECT_EQ(Held(worker, true), HexBytes("1B 1D 1E 05 03 01 24 01 C5 1B 1D 1F"));
  EXPECT_EQ(ReadPrinterCount, 42);
  EXPECT_TRUE(ReadPrinterLast);
  EXPECT_EQ(IniValue("Count"), "42");
  EXPECT_EQ(IniValue("Last"), "-1");

  // The caller's buffer holds nBufMax + 1 bytes: the 14 bytes fit into 13 + 1, not into 12 + 1.
  uint8_t exact[14];
  int32_t n = 99;
  EXPECT_FALSE(worker.GetData(exact, 12, n, false));
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(worker.GetData(exact, 13, n, false));
  EXPECT_EQ(n, 14);
}

// Another run for the same printer counts its reads in the same file meanwhile: its reads must
// not be lost when this run writes its own count.
TEST_F(RWPrinterTest, ReadsCountedByAnotherRunMeanwhileAreKept) {
  std::atomic<bool> asked{false};
  AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [&asked](ScriptedPrinter& p, const std::string&) {
    asked = true;
    p.Send(HexBytes("1B 1D 1E 05 03 01 24 01 C5 1B 1D 1F"));
  });
  IniFile ini(PrinterIniFile);
  ASSERT_TRUE(ini.WriteInteger("ReadPrinter", "Count", 41));

  // The other run holds the lock while it updates the file.
  const int lockFd = ::open(BookkeepingLockPath(PrinterIniFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
  TRWPrinter worker;
  worker.SetParameters(0, kGetItem24, true, 2000, 12, false, 0, 1024);
  ASSERT_TRUE(worker.Start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!asked && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(asked);  // this run has read the file (count 41) and sent its command
  IniFile other = IniFile::Load(PrinterIniFile);
  ASSERT_TRUE(other.WriteInteger("ReadPrinter", "Count", 100));  // 59 reads of the other run
  ::close(lockFd);
  worker.WaitFor();

  EXPECT_TRUE(worker.m_bResult);
  EXPECT_EQ(IniValue("Count"), "101");
  EXPECT_EQ(ReadPrinterCount, 101);
  EXPECT_EQ(IniValue("Last"), "-1");
}

TEST_F(RWPrinterTest, ReplyWithoutFrameStartIsNotHandedOverWithHeaderSearch) {
  AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [](ScriptedPrinter& p, const std::string&) { p.Send("garbage"); });
  TRWPrinter worker;
  worker.SetParameters(0, kGetItem24, true, 2000, 0, false, 0, 1024);
  Run(worker);
  EXPECT_TRUE(worker.m_bResult);
  uint8_t buf[64];
  int32_t n = 64;
  EXPECT_FALSE(worker.GetData(buf, 63, n, true));
  EXPECT_EQ(n, 64);
  EXPECT_EQ(Held(worker), "garbage");
}

TEST_F(RWPrinterTest, ExchangeWithoutReadSucceedsOnceWrittenAndCountsNothing) {
  ScriptedPrinter& p = AddPrinter("1", "MFG:ABC;MDL:P1;", "S1");
  IniFile ini(PrinterIniFile);
  ASSERT_TRUE(ini.WriteInteger("ReadPrinter", "Count", 7));
  TRWPrinter worker;
  worker.SetParameters(0, "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 24 0A 1B 1D 1F", false, 2000, 0, false, 0, 0);
  Run(worker);
  EXPECT_TRUE(worker.m_bResult);
  EXPECT_EQ(p.WaitReceived(16), HexBytes("1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 24 0A 1B 1D 1F"));
  EXPECT_EQ(ReadPrinterCount, 7);
  EXPECT_EQ(IniValue("Count"), "7");
  EXPECT_EQ(IniValue("Last"), "-1");
}

TEST_F(RWPrinterTest, LeastByteDecidesTheOutcome) {
  struct Case {
    uint32_t read_capacity;
    int32_t least;
    bool ok;
  } cases[] = {
      {0, 0, true},      // a read of nothing that ends without error succeeds
      {1024, 4, true},   // 4 bytes came
      {1024, 5, false},  // 4 bytes are too few
  };
  AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [](ScriptedPrinter& p, const std::string&) { p.Send("abcd"); });
  for (const Case& c : cases) {
    TRWPrinter worker;
    worker.SetParameters(0, kGetItem24, true, 1000, c.least, true, 0, c.read_capacity);
    Run(worker);
    EXPECT_EQ(worker.m_bResult, c.ok) << c.read_capacity << "/" << c.least;
  }
}

TEST_F(RWPrinterTest, FlushDropsStaleBytesAndContinuedReadsLandContiguously) {
  ScriptedPrinter& p = AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [](ScriptedPrinter& self, const std::string&) {
    // The last piece comes after a gap of far more than 100 ms.
    self.SendSeries({{0, "part1-"}, {30, "part2-"}, {60, "part3"}, {600, "too-late"}});
  });
  p.Send("stale reply of an earlier command");

  TRWPrinter worker;
  worker.SetParameters(0, kGetItem24, true, 2000, 0, true, 0, 4096);
  Run(worker);
  EXPECT_TRUE(worker.m_bResult);
  EXPECT_EQ(Held(worker), "part1-part2-part3");
}

TEST_F(RWPrinterTest, NoReadGoesBeyondTheBuffer) {
  const std::string flood(40000, 'x');
  AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [&flood](ScriptedPrinter& p, const std::string&) { p.Send(flood); });
  TRWPrinter worker;
  worker.SetParameters(0, kGetItem24, true, 2000, 0, true, 0, TRWPrinter::kBufferSize);
  Run(worker);
  EXPECT_TRUE(worker.m_bResult);
  EXPECT_EQ(worker.BytesHeld(), TRWPrinter::kBufferSize);
}

TEST_F(RWPrinterTest, SilenceFailsAfterTheTimeOutAndStillCounts) {
  AddPrinter("1", "MFG:ABC;MDL:P1;", "S1");
  TRWPrinter worker;
  worker.SetParameters(0, kGetItem24, true, 200, 0, false, 0, 1024);
  auto start = std::chrono::steady_clock::now();
  Run(worker);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_FALSE(worker.m_bResult);
  EXPECT_EQ(ReadPrinterCount, 1);
  EXPECT_FALSE(ReadPrinterLast);
  EXPECT_EQ(IniValue("Count"), "1");
  EXPECT_EQ(IniValue("Last"), "0");
}

TEST_F(RWPrinterTest, OpenFailureLeavesTheIniFileUntouched) {
  const std::string before = "[ReadPrinter]\nCount=5\nLast=-1\n";
  tmp_.Write("printer.ini", before);
  ReadPrinterLast = true;
  TRWPrinter worker;
  worker.SetParameters(3, kGetItem24, true, 200, 0, false, 0, 1024);  // no printer number 4
  Run(worker);
  EXPECT_FALSE(worker.m_bResult);
  EXPECT_EQ(ReadFileText(PrinterIniFile), before);
  EXPECT_FALSE(ReadPrinterLast);
  EXPECT_EQ(ReadPrinterCount, 5);
}

TEST_F(RWPrinterTest, WithoutAPrinterFileTheCountIsKeptInMemory) {
  AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [](ScriptedPrinter& p, const std::string&) { p.Send("ok"); });
  PrinterIniFile.clear();
  ReadPrinterCount = 9;
  TRWPrinter worker;
  worker.SetParameters(0, kGetItem24, true, 1000, 0, false, 0, 64);
  Run(worker);
  EXPECT_TRUE(worker.m_bResult);
  EXPECT_EQ(ReadPrinterCount, 10);
  EXPECT_TRUE(ReadPrinterLast);
  // Nothing was written: neither a file named after the empty path nor one in the folder.
  EXPECT_FALSE(std::filesystem::exists(".ini"));
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.Path())) entries += e.path().filename() != "bus" && e.path().filename() != "sys" && e.path().filename() != "dev";
  EXPECT_EQ(entries, 0u);
}

TEST_F(RWPrinterTest, FailuresSwitchAffirmReadDisableOnlyWhenTheMenuAllows) {
  AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [](ScriptedPrinter& p, const std::string& frame) {
    if (frame == HexBytes(kGetItem24)) p.Send("reply");
  });
  struct Case {
    const char* name;
    int32_t read_on_last_fail;
    int32_t printer;  // 0 answers; 5 does not exist
    const char* command;
    int32_t count_before;
    bool switched;
  } cases[] = {
      {"failed read, ReadOnLastFail 0", 0, 0, "1B 1D 1E 05 03 01 25 1B 1D 1F", 0, true},
      {"failed read, ReadOnLastFail 1", 1, 0, "1B 1D 1E 05 03 01 25 1B 1D 1F", 0, false},
      {"good read", 0, 0, kGetItem24, 0, false},
      {"open failure before any read", 0, 5, kGetItem24, 0, false},
      {"open failure after earlier reads", 0, 5, kGetItem24, 2, true},
  };
  for (const Case& c : cases) {
    tmp_.Write("printer.ini", "[ReadPrinter]\nCount=" + std::to_string(c.count_before) + "\n");
    bool switched = false;
    TRWPrinter worker;
    worker.SetParameters(c.printer, c.command, true, 150, 1, false, 0, 64);
    worker.SetModelLink({c.read_on_last_fail, [&switched] { switched = true; }});
    ASSERT_TRUE(worker.Start());
    // The switch happens on the owner's thread when the worker is collected.
    while (!worker.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(switched) << c.name;
    worker.WaitFor();
    EXPECT_EQ(switched, c.switched) << c.name;
  }
}

TEST_F(RWPrinterTest, OnlyOneExchangeRunsAtATime) {
  ScriptedPrinter& p = AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [](ScriptedPrinter& self, const std::string&) {
    self.SendLater("slow reply", 300);
  });
  TRWPrinter first;
  first.SetParameters(0, kGetItem24, true, 2000, 1, false, 0, 64);
  ASSERT_TRUE(first.Start());

  TRWPrinter second;
  second.SetParameters(0, "1B 1D 1E 05 02 1B 1D 1F", false, 2000, 0, false, 0, 0);
  EXPECT_FALSE(second.Start());
  EXPECT_TRUE(second.Finished());
  EXPECT_FALSE(second.m_bResult);
  EXPECT_FALSE(first.Start());  // a worker runs once

  first.WaitFor();
  EXPECT_TRUE(first.m_bResult);
  EXPECT_EQ(Held(first), "slow reply");
  EXPECT_EQ(p.Frames().size(), 1u);

  TRWPrinter third;  // free again once the first has ended
  third.SetParameters(0, "1B 1D 1E 05 02 1B 1D 1F", false, 2000, 0, false, 0, 0);
  Run(third);
  EXPECT_TRUE(third.m_bResult);
}

}  // namespace
}  // namespace talvoris
