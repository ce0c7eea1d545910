// The model's USB exchanges by printer index against scripted printers on the virtual bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "process/process_state.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/message_pump.h"
#include "tests/unit/exchange_test_support.h"

namespace talvoris {
namespace {

using test::HexBytes;
using test::ScriptedPrinter;
using Clock = std::chrono::steady_clock;

// Short name for the value an item gets when a page read brings nothing for it; it keeps the
// expected lists readable.
constexpr int32_t N = kNoValue;

// A base page of three items (one, two and three value bytes) and two advanced items (one and
// two bytes).
std::string Menu(const std::string& globals = "") {
  // The first occurrence of a key counts, so the test's own settings go first.
  return "[GlobalSettings]\n" + globals + "\nTimeOutPage=1000\nSleepBeforeRead=5\n" +
         "\n[BaseSection]\nItemCount=3\n"
         "[BaseItem01]\nName=a\nGetInstruction=1A\nParameterCount=1\nDefault=7\n"
         "[BaseItem02]\nName=b\nGetInstruction=1B\nParameterCount=2\nDefault=7\n"
         "[BaseItem03]\nName=c\nGetInstruction=1C\nParameterCount=3\nDefault=7\n"
         "[AdvanceSection]\nItemCount=2\n"
         "[AdvanceItem01]\nName=x\nGetInstruction=24\nParameterCount=1\nDefault=7\n"
         "[AdvanceItem02]\nName=y\nGetInstruction=25\nParameterCount=2\nDefault=7\n";
}

// Both loaders take the same parsed text, driver settings first. No printer is involved, so the
// items start out with the defaults from the menu.
TSchemeOptions2 LoadMenu(std::string_view text) {
  IniFile ini = IniFile::FromBytes(text);
  TSchemeOptions2 options;
  options.LoadDriverSettings(&ini);
  options.LoadSettings(&ini);
  return options;
}

// Collects the current values in item order. In menus with Default=7, a 7 in an expected list
// means that no exchange has touched the item.
std::vector<int32_t> Values(const TSchemeOptions2& options, uint8_t page) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < options.GetItemLength(page); ++i) {
    TSettingItem item;
    options.GetItem(page, i, item);
    out.push_back(item.ValueCurrent);
  }
  return out;
}

// Answers value reads (05 03) with the entries it holds for the asked keys, in the order asked;
// keys it does not hold are left out of the reply. `before` goes ahead of every reply.
struct ValuePrinter {
  // The first byte is the type, which for types 1 to 3 equals the number of value bytes after it.
  // A test can also put in an unknown type or a length that does not suit the item.
  std::map<uint8_t, std::string> entries;  // key -> type byte and value bytes
  std::string before;
  int delay_ms = 0;
  bool silent = false;

  void Answer(ScriptedPrinter& p, const std::string& frame) const {
    // A read is 1B 1D 1E 05 03, a count, the keys and 1B 1D 1F, so it has at least nine bytes.
    // Other frames get no answer, and the subtraction of 3 below cannot wrap around.
    if (silent || frame.size() < 9 || frame.compare(3, 2, "\x05\x03") != 0) return;
    const size_t count = static_cast<uint8_t>(frame[5]);
    std::string body;
    uint8_t answered = 0;
    // Bounded by the count and by the start of the end mark, so a count that is too large does not
    // turn the mark into keys.
    for (size_t i = 0; i < count && 6 + i < frame.size() - 3; ++i) {
      auto it = entries.find(static_cast<uint8_t>(frame[6 + i]));
      if (it == entries.end()) continue;
      body += frame[6 + i] + it->second;
      ++answered;
    }
    // The count sent back is the number of entries found, not the number asked for: three keys
    // asked and one held gives 01.
    std::string reply = before + HexBytes("1B 1D 1E 05 03") + static_cast<char>(answered) + body + HexBytes("1B 1D 1F");
    if (delay_ms > 0) p.SendLater(reply, delay_ms);
    else p.Send(reply);
  }
};

class ValueExchangeTest : public test::VirtualBusTest {
 protected:
  // The base goes first because the path set next lies in its temporary folder. The printer
  // settings are thus the test's own.
  void SetUp() override {
    VirtualBusTest::SetUp();
    PrinterIniFile = tmp_.File("printer.ini");
  }
  ScriptedPrinter& AddValuePrinter(ValuePrinter& vp) {
    // The handler keeps a reference to vp, so a test can change the answers between two reads, as
    // PageReadStoresEveryValueOfThePage does by erasing an entry.
    return AddPrinter("1", "MFG:Talvoris;MDL:T1;", "S1",
                      [&vp](ScriptedPrinter& p, const std::string& frame) { vp.Answer(p, frame); });
  }
};

TEST_F(ValueExchangeTest, PageReadStoresEveryValueOfThePage) {
  ValuePrinter vp;
  vp.entries = {{0x1A, HexBytes("01 C8")}, {0x1B, HexBytes("02 05 80")}, {0x1C, HexBytes("03 01 02 03")}};
  vp.before = "\x55\xAA";  // stray bytes ahead of the frame are skipped
  ScriptedPrinter& p = AddValuePrinter(vp);
  TSchemeOptions2 options = LoadMenu(Menu());

  ASSERT_TRUE(options.GetPrinterValues_ForPage(0, kPageBase));
  // C8 is a signed byte: 200 - 256 = -56. 05 80 is low byte first, 0x8005, where the top bit is
  // the sign and the rest the amount: -5. The three bytes 01 02 03 are taken high byte first as
  // 0x010203.
  EXPECT_EQ(Values(options, kPageBase), (std::vector<int32_t>{-56, -5, 0x010203}));
  // The page is asked for in one frame, with the count 03 and the three keys in item order.
  EXPECT_EQ(p.Frames(), (std::vector<std::string>{HexBytes("1B 1D 1E 05 03 03 1A 1B 1C 1B 1D 1F")}));
  EXPECT_EQ(Values(options, kPageAdvance), (std::vector<int32_t>{7, 7}));

  // An item the printer does not report is marked as unknown.
  vp.entries.erase(0x1B);
  ASSERT_TRUE(options.GetPrinterValues_ForPage(0, 1));
  // The earlier -5 must not survive: an old value left standing would look like one just read.
  EXPECT_EQ(Values(options, kPageBase), (std::vector<int32_t>{-56, N, 0x010203}));
}

TEST_F(ValueExchangeTest, ShortPageReadDecodesOnlyTheFirst64Bytes) {
  // 20 one-byte items: 6 + 20 * 3 + 3 bytes of reply, of which 64 reach the decoder.
  std::string menu = "[GlobalSettings]\nTimeOutPage=1000\n[BaseSection]\nItemCount=20\n";
  ValuePrinter vp;
  for (int i = 0; i < 20; ++i) {
    // Room for two hex digits and the closing zero.
    char key[3];
    std::snprintf(key, sizeof key, "%02X", 0x40 + i);
    // Adding 101 and dropping the first digit pads the number to two places: 101 becomes "01" and
    // 120 becomes "20".
    menu += "[BaseItem" + std::to_string(101 + i).substr(1) + "]\nGetInstruction=" + key + "\nParameterCount=1\n";
    vp.entries[static_cast<uint8_t>(0x40 + i)] = std::string("\x01", 1) + static_cast<char>(i + 1);
  }
  AddValuePrinter(vp);
  TSchemeOptions2 options = LoadMenu(menu);

  ASSERT_TRUE(options.GetValues_ForPage(0, kPageBase));
  std::vector<int32_t> values = Values(options, kPageBase);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[17], 18);  // the last entry wholly inside the 64 bytes
  // The last item's entry starts at byte 6 + 19 * 3 = 63, so just its key byte lies within the 64
  // and the item counts as not reported.
  EXPECT_EQ(values[19], N);
  // The full page read takes in all 69 bytes of the reply, so the last item gets its value, 20.
  ASSERT_TRUE(options.GetPrinterValues_ForPage(0, kPageBase));
  EXPECT_EQ(Values(options, kPageBase)[19], 20);
}

TEST_F(ValueExchangeTest, ItemReadDecodesTheSelectedItem) {
  struct Case {
    const char* name;
    int32_t item;       // 0: item 24 (one byte), 1: item 25 (two bytes) of the advanced page
    std::string entry;  // type and value bytes; empty: the printer sends `whole` instead
    std::string whole;
    bool ok;
    int32_t value;
  } cases[] = {
      {"one byte", 0, HexBytes("01 C5"), "", true, -59},
      {"two bytes", 1, HexBytes("02 2C 01"), "", true, 300},
      {"two negative bytes", 1, HexBytes("02 05 80"), "", true, -5},
      {"two bytes for a one-byte item", 0, HexBytes("02 00 C5"), "", true, -59},
      {"three bytes", 0, HexBytes("03 01 02 03"), "", true, 0x010203},
      {"unknown type", 0, HexBytes("07 01"), "", true, 1234},
      {"no prefix", 0, "", HexBytes("1B 1D 1E 05 04 01 24 01 05"), false, 1234},
      {"no frame at all", 0, "", HexBytes("05 03 01 24 01 05"), false, 1234},
      {"value cut short", 1, "", HexBytes("1B 1D 1E 05 03 01 25 02 2C"), false, 1234},
      {"ends before the type", 0, "", HexBytes("1B 1D 1E 05 03 01 24"), false, 1234},
  };
  TSchemeOptions2 options = LoadMenu(Menu());
  // The item read takes its page and item from these process-wide variables, so they must be set
  // before the call.
  CurrentPage = kPageAdvance;
  for (const Case& c : cases) {
    CurrentItem = c.item;
    const uint8_t key = c.item == 0 ? 0x24 : 0x25;
    ValuePrinter vp;
    if (!c.entry.empty()) vp.entries[key] = c.entry;
    // The handler refers to variables of this loop pass, which is why the printer is removed again
    // at the end of the pass.
    ScriptedPrinter& p = AddPrinter("1", "MFG:Talvoris;MDL:T1;", "S1", [&](ScriptedPrinter& self, const std::string& f) {
      if (c.whole.empty()) vp.Answer(self, f);
      else self.Send(c.whole);
    });
    // A start value that none of the replies contains, so finding it afterwards means the call did
    // not write to it. That holds for the failed reads and also for the unknown type, which still
    // counts as success.
    int32_t value = 1234;
    EXPECT_EQ(options.GetItemValueFromUSBPrinter(0, value), c.ok) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    std::string command = HexBytes("1B 1D 1E 05 03 01") + static_cast<char>(key) + HexBytes("1B 1D 1F");
    EXPECT_EQ(p.Frames(), (std::vector<std::string>{command})) << c.name;
    printers_.clear();
  }
}

TEST_F(ValueExchangeTest, TimeOutIsShortOnceReadsAreNoLongerConfirmed) {
  ValuePrinter vp;
  vp.silent = true;
  AddValuePrinter(vp);
  // In the first case the shortest wait is the sum of both settings, 300 + 200 = 500 ms. In the
  // second the page time-out is ten seconds, yet the read has to give up within four, which shows
  // that AffirmReadDisable takes precedence over it.
  struct Case {
    const char* globals;
    int min_ms;
    int max_ms;
  } cases[] = {
      {"TimeOutPage=300\nWriteReadDelay=200", 500, 1450},
      {"TimeOutPage=10000\nAffirmReadDisable=1", 1500, 4000},
  };
  for (const Case& c : cases) {
    TSchemeOptions2 options = LoadMenu(Menu(c.globals));
    auto start = Clock::now();
    EXPECT_FALSE(options.GetPrinterValues_ForPage(0, kPageBase)) << c.globals;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(ms, c.min_ms) << c.globals;
    EXPECT_LT(ms, c.max_ms) << c.globals;
    // A failed read leaves the values as they were; they are not marked as unknown.
    EXPECT_EQ(Values(options, kPageBase), (std::vector<int32_t>{7, 7, 7})) << c.globals;
  }
}

TEST_F(ValueExchangeTest, AFailedExchangeSwitchesAffirmReadDisableWhenAllowed) {
  ValuePrinter vp;
  vp.silent = true;
  AddValuePrinter(vp);
  for (int read_on_last_fail : {1, 0}) {
    TSchemeOptions2 options =
        LoadMenu(Menu("TimeOutPage=100\nReadOnLastFail=" + std::to_string(read_on_last_fail)));
    EXPECT_FALSE(options.GetPrinterValues_ForPage(0, kPageBase));
    // After a failure, ReadOnLastFail=1 leaves confirmed reading on, while 0 switches
    // AffirmReadDisable on in the loaded options.
    EXPECT_EQ(options.GlobalInfos().AffirmReadDisable, read_on_last_fail == 0);
  }
  // Both exchanges count although neither got a reply; the flag below holds the result of the last
  // one.
  EXPECT_EQ(ReadPrinterCount, 2);
  EXPECT_FALSE(ReadPrinterLast);
}

TEST_F(ValueExchangeTest, TheWaitKeepsWindowsAliveAndRefusesASecondExchange) {
  ValuePrinter vp;
  vp.entries = {{0x1A, HexBytes("01 05")}};
  vp.delay_ms = 300;
  ScriptedPrinter& p = AddValuePrinter(vp);
  TSchemeOptions2 options = LoadMenu(Menu());

  // A window handler that starts another exchange while the first one waits.
  int pumped = 0;
  int refused = 0;
  MessagePump previous = SetMessagePump([&] {
    ++pumped;
    // Tried on one call of the handler only, so the nested attempt is made once and refused must
    // end at exactly 1.
    if (pumped == 2) {
      uint8_t buf[16] = {};
      int32_t n = 16;
      if (!options.DoWriteAndReadPrinter(0, "1B 1D 1E 05 02 1B 1D 1F", buf, 15, n, false, false, 0, false)) ++refused;
    }
  });
  bool ok = options.GetPrinterValues_ForPage(0, kPageBase);
  // The handler refers to locals of this test, so the former pump is put back as soon as the
  // exchange is over.
  SetMessagePump(previous);

  EXPECT_TRUE(ok);
  EXPECT_EQ(Values(options, kPageBase)[0], 5);
  // At least one more call after the attempt in the second shows that the refusal did not end the
  // first wait.
  EXPECT_GE(pumped, 3);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(p.Frames().size(), 1u);  // the refused exchange sent nothing
}

TEST_F(ValueExchangeTest, RawExchangeHandsOverTheReplyFromItsFrameStart) {
  ScriptedPrinter& p = AddPrinter("1", "MFG:Talvoris;MDL:T1;", "S1", [](ScriptedPrinter& self, const std::string&) {
    // The literal is split because A, B and C are hex digits and would otherwise be read as part
    // of the \x1E escape.
    self.Send("xx\x1B\x1D\x1E" "ABC");
  });
  TSchemeOptions2 options = LoadMenu(Menu());
  struct Case {
    bool find_header;
    int32_t max;  // nBufMax; 64 bytes may be read
    bool ok;
    std::string reply;
  } cases[] = {
      {true, 63, true, "\x1B\x1D\x1E" "ABC"},
      {false, 63, true, "xx\x1B\x1D\x1E" "ABC"},
      {false, 6, false, ""},  // 8 bytes do not fit into 6 + 1
  };
  for (const Case& c : cases) {
    uint8_t buf[64] = {};
    // On entry the number of bytes that may be read, on return the length of the reply. With the
    // header search on, the two stray bytes are dropped and 6 of the 8 are left.
    int32_t n = 64;
    EXPECT_EQ(options.DoWriteAndReadPrinter(0, "1B 1D 1E 12 0B 1B 1D 1F", buf, c.max, n, true, false, 0, c.find_header),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), c.reply);
    }
  }
  // The exchange whose reply did not fit had already sent its command, so all three cases reach
  // the printer.
  EXPECT_EQ(p.Frames().size(), 3u);

  // No printer at that index: false, nothing counted.
  uint8_t buf[8];
  int32_t n = 8;
  EXPECT_FALSE(options.DoWriteAndReadPrinter(4, "1B 1D 1E 12 0B 1B 1D 1F", buf, 7, n, true, false, 0, true));
}

}  // namespace
}  // namespace talvoris
