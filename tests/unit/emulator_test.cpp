// The printer emulator's protocol engine: each command and its exact reply, frames in pieces
// and inside print data, page reads, the identify challenge, the menu download, busy periods on
// a manual clock, every fault, the values file, menus through the program's loader, and one
// exchange over the virtual USB bus.
#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "emulator/engine.h"
#include "emulator/menu_items.h"
#include "emulator/menu_package.h"
#include "emulator/server.h"
#include "platform/temp_dir.h"
#include "portlib/portlib.h"
#include "tests/support/temp_folder.h"

namespace talvoris::emulator {
namespace {

// Drives the emulated printer with hex strings and compares its replies, log, status byte and
// stored values with exact expected ones. Most tests feed an Engine directly on a hand-moved
// clock, so delays and busy times are checked to the millisecond without waiting. Tables of cases
// cover the commands, busy periods and faults, with a new engine for each row. Later tests load
// real menu files into a model, and the last group runs a Server on its own thread and reaches it
// through the port library, the control socket, the fault file and TCP.
Bytes Hex(std::string_view text) { return HexStrToAnsiStr(text, false); }
std::string HexOf(const Bytes& bytes) { return HexWithBlanks(bytes); }

// An ordinary item set with 04 <code>.
EmulatorItem Item(uint8_t key, uint32_t size, int32_t value, bool as_type2 = false) {
  EmulatorItem item;
  item.key = key;
  item.nParameterByte = size;
  item.value = item.default_value = value;
  // One set command of two bytes, 04 and the key, which the new value follows in the frame: 1B 1D
  // 1E 04 24 C5 1B 1D 1F sets item 24 to C5.
  item.set_commands = {{0x04, key}};
  item.answer_as_type2 = as_type2;
  return item;
}

// A small ink-jet printer with one item of every size, and a passbook printer.
PrinterModel InkModel() {
  PrinterModel model = ModelIJ560();
  EmulatorItem alignment = Item(0x68, 1, 0);
  // Item 68 has no 04 68 command. Its value comes from model.alignment at index alignment_quality,
  // so with quality 1 it reads FE, the second entry set below.
  alignment.set_commands.clear();
  alignment.binding = Binding::kAlignment;
  alignment.alignment_quality = 1;
  // The values show the byte layout of each size: 10 goes out as 0A, -5 as 05 80 (magnitude, then
  // sign), 010203 as 01 02 03, and the type 2 item's -1 as 00 FF. Changing one of them changes the
  // expected replies in kCommandCases.
  model.items = {Item(0x24, 1, 10), Item(0x25, 2, -5), Item(0x26, 3, 0x010203), Item(0x27, 1, -1, true), alignment};
  model.page_count = 0x2710;  // 10000
  model.ink_level = 95;
  model.drying_time = 100;
  model.vertical_two_byte = 0xFF87;
  model.vertical_one_byte = 0xFE;
  model.alignment = {0x03, 0xFE, 0x00};
  // The durations all differ, so an operation that used another one's time would fail the busy
  // test. kBusyCases repeats these numbers and has to be changed with them.
  model.timings = Timings{.clean_ms = 1000, .deep_clean_ms = 2000, .bearing_clean_ms = 500,
                          .head_change_ms = 3000, .ink_box_change_ms = 4000, .check_page_ms = 0,
                          .card_measure_ms = 700, .menu_split_ms = 250};
  return model;
}

PrinterModel PassbookModel() {
  PrinterModel model = ModelRK210();
  // The same 700 ms as in InkModel; the card measurement row of kBusyCases and the measured length
  // test both count on it.
  model.timings.card_measure_ms = 700;
  return model;
}

// Gives each test its own clock, which moves only when the test calls Advance. The wall time
// 1704067200 is 65920080 in hex, which the clock query returns low byte first as 80 00 92 65.
class EngineTest : public ::testing::Test {
 protected:
  // 2024-01-01 00:00:00 local time on the printer's wall clock.
  ManualClock clock{0, 1704067200};

  static void Send(Engine& engine, std::string_view hex) { engine.Feed(Hex(hex)); }
  // Returns all that is due at this moment, so a reply left over from an earlier Send would come
  // first. Tests that send preparatory frames with replies have to drain them beforehand.
  static std::string Exchange(Engine& engine, std::string_view hex) {
    Send(engine, hex);
    return HexOf(engine.TakeReply());
  }
  // Compares whole log lines, so a test must give the "frame", "print" or "note" prefix and the
  // complete text; part of a line does not match.
  static bool LogHas(const Engine& engine, std::string_view line) {
    for (const std::string& l : engine.Log())
      if (l == line) return true;
    return false;
  }
};

// ---- every command and its reply --------------------------------------------------------

struct CommandCase {
  const char* what;
  bool passbook;       // the RK-210 instead of the ink-jet printer
  // Fed to the same engine as the command, so it can enter setting mode or start an operation.
  // "0C" is not a frame at all but plain print data.
  const char* before;  // frames sent first (their replies are discarded)
  const char* command;
  const char* reply;   // exact reply; empty: none
};

// A page read 05 03 is answered with the count of known items, then key, size and value for each:
// asking for 24 99 25 26 gives count 03, because 99 is left out. Multi-byte registers go low byte
// first, so 10000 pages (2710) are 10 27 00 00, while a three-byte item goes high byte first. The
// identify reply ends with 06 and the six letters of IJ-560. The menu reply is the exception among
// the replies: it has no closing 1B 1D 1F.
const CommandCase kCommandCases[] = {
    {"enter setting mode: no reply", false, "", "1B 1D 1E 05 01 1B 1D 1F", ""},
    {"save: no reply", false, "1B 1D 1E 05 01 1B 1D 1F", "1B 1D 1E 05 02 1B 1D 1F", ""},
    {"one-byte read", false, "", "1B 1D 1E 05 03 01 24 1B 1D 1F", "1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F"},
    {"two-byte read, sign and magnitude", false, "", "1B 1D 1E 05 03 01 25 1B 1D 1F",
     "1B 1D 1E 05 03 01 25 02 05 80 1B 1D 1F"},
    {"three-byte read, high byte first", false, "", "1B 1D 1E 05 03 01 26 1B 1D 1F",
     "1B 1D 1E 05 03 01 26 03 01 02 03 1B 1D 1F"},
    {"one-byte item answered as type 2: value in b1", false, "", "1B 1D 1E 05 03 01 27 1B 1D 1F",
     "1B 1D 1E 05 03 01 27 02 00 FF 1B 1D 1F"},
    {"page read leaves unknown items out", false, "", "1B 1D 1E 05 03 04 24 99 25 26 1B 1D 1F",
     "1B 1D 1E 05 03 03 24 01 0A 25 02 05 80 26 03 01 02 03 1B 1D 1F"},
    {"page read of unknown items only", false, "", "1B 1D 1E 05 03 01 99 1B 1D 1F", "1B 1D 1E 05 03 00 1B 1D 1F"},
    {"set in setting mode, read back", false, "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 24 C5 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F",
     "1B 1D 1E 05 03 01 24 1B 1D 1F", "1B 1D 1E 05 03 01 24 01 C5 1B 1D 1F"},
    {"two-byte set -3 as 03 80", false, "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 25 03 80 1B 1D 1F",
     "1B 1D 1E 05 03 01 25 1B 1D 1F", "1B 1D 1E 05 03 01 25 02 03 80 1B 1D 1F"},
    {"three-byte set", false, "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 26 A0 00 00 1B 1D 1F",
     "1B 1D 1E 05 03 01 26 1B 1D 1F", "1B 1D 1E 05 03 01 26 03 A0 00 00 1B 1D 1F"},
    {"set outside setting mode is ignored", false, "1B 1D 1E 04 24 05 1B 1D 1F", "1B 1D 1E 05 03 01 24 1B 1D 1F",
     "1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F"},
    {"set with the wrong value size is ignored", false, "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 24 05 06 1B 1D 1F",
     "1B 1D 1E 05 03 01 24 1B 1D 1F", "1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F"},
    {"set after save is ignored", false, "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F 1B 1D 1E 04 24 05 1B 1D 1F",
     "1B 1D 1E 05 03 01 24 1B 1D 1F", "1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F"},
    {"identify: CRC-32 of the challenge, LSB first", false, "", "1B 1D 1E 04 0F 08 31 32 33 34 35 36 37 38 1B 1D 1F",
     "1B 1D 1E 04 0F AF DA E0 9A 01 00 06 49 4A 2D 35 36 30 1B 1D 1F"},
    {"printed pages", false, "", "1B 1D 1E 12 07 02 1B 1D 1F", "1B 1D 1E 12 07 02 10 27 00 00 1B 1D 1F"},
    {"ink level", false, "", "1B 1D 1E 12 07 07 1B 1D 1F", "1B 1D 1E 12 07 07 5F 1B 1D 1F"},
    {"drying time", false, "", "1B 1D 1E 12 09 1B 1D 1F", "1B 1D 1E 12 09 64 00 1B 1D 1F"},
    {"drying time set", false, "1B 1D 1E 11 1D C8 00 1B 1D 1F 1B 1D 1E 10 00 01 1B 1D 1F", "1B 1D 1E 12 09 1B 1D 1F",
     "1B 1D 1E 12 09 C8 00 1B 1D 1F"},
    {"printer clock: local seconds since 1970", false, "", "1B 1D 1E 12 0E 1B 1D 1F", "1B 1D 1E 12 0E 80 00 92 65 1B 1D 1F"},
    {"clock set waits for the restart", false, "1B 1D 1E 10 1D 00 BC 92 65 1B 1D 1F", "1B 1D 1E 12 0E 1B 1D 1F",
     "1B 1D 1E 12 0E 80 00 92 65 1B 1D 1F"},
    {"clock set and restart", false, "1B 1D 1E 10 1D 00 BC 92 65 1B 1D 1F 1B 1D 1E 11 01 1B 1D 1F",
     "1B 1D 1E 12 0E 1B 1D 1F", "1B 1D 1E 12 0E 00 BC 92 65 1B 1D 1F"},
    {"clock bytes holding the frame end", false, "1B 1D 1E 10 1D 1B 1D 1F 00 1B 1D 1F 1B 1D 1E 11 01 1B 1D 1F",
     "1B 1D 1E 12 0E 1B 1D 1F", "1B 1D 1E 12 0E 1B 1D 1F 00 1B 1D 1F"},
    {"vertical adjustment, twelve-step scale", false, "", "1B 1D 1E 12 14 00 1B 1D 1F", "1B 1D 1E 12 14 00 87 FF 1B 1D 1F"},
    {"vertical adjustment, one-byte scale", false, "", "1B 1D 1E 12 16 00 1B 1D 1F", "1B 1D 1E 12 16 00 FE 1B 1D 1F"},
    {"vertical set, two bytes", false, "1B 1D 1E 11 31 00 D2 00 1B 1D 1F 1B 1D 1E 10 00 01 1B 1D 1F",
     "1B 1D 1E 12 14 00 1B 1D 1F", "1B 1D 1E 12 14 00 D2 00 1B 1D 1F"},
    {"vertical set, one byte", false, "1B 1D 1E 11 31 00 FB 1B 1D 1F 1B 1D 1E 10 00 01 1B 1D 1F",
     "1B 1D 1E 12 16 00 1B 1D 1F", "1B 1D 1E 12 16 00 FB 1B 1D 1F"},
    {"alignment read per quality", false, "", "1B 1D 1E 12 02 01 00 1B 1D 1F", "1B 1D 1E 12 02 01 00 03 1B 1D 1F"},
    {"alignment set for one quality", false,
     "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 11 02 01 02 F6 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F",
     "1B 1D 1E 12 02 01 02 1B 1D 1F", "1B 1D 1E 12 02 01 02 F6 1B 1D 1F"},
    {"alignment item reads its quality's value", false, "", "1B 1D 1E 05 03 01 68 1B 1D 1F",
     "1B 1D 1E 05 03 01 68 01 FE 1B 1D 1F"},
    {"alignment page printed: one page more", false, "1B 1D 1E 10 10 01 01 1B 1D 1F", "1B 1D 1E 12 07 02 1B 1D 1F",
     "1B 1D 1E 12 07 02 11 27 00 00 1B 1D 1F"},
    {"vertical check page printed: one page more", false, "1B 1D 1E 10 25 00 1B 1D 1F", "1B 1D 1E 12 07 02 1B 1D 1F",
     "1B 1D 1E 12 07 02 11 27 00 00 1B 1D 1F"},
    {"form feed in print data counts a page", false, "0C", "1B 1D 1E 12 07 02 1B 1D 1F",
     "1B 1D 1E 12 07 02 11 27 00 00 1B 1D 1F"},
    {"head cleaning uses ink", false, "1B 1D 1E 10 01 1B 1D 1F", "1B 1D 1E 12 07 07 1B 1D 1F", "1B 1D 1E 12 07 07 5E 1B 1D 1F"},
    {"deep cleaning uses more ink", false, "1B 1D 1E 10 02 1B 1D 1F", "1B 1D 1E 12 07 07 1B 1D 1F", "1B 1D 1E 12 07 07 5C 1B 1D 1F"},
    {"a new ink box is full", false, "1B 1D 1E 10 02 1B 1D 1F 1B 1D 1E 10 05 1B 1D 1F", "1B 1D 1E 12 07 07 1B 1D 1F",
     "1B 1D 1E 12 07 07 64 1B 1D 1F"},
    {"firmware version", false, "", "1B 1D 1E 12 0B 1B 1D 1F", "1B 1D 1E 12 0B 01 04 00 02 1B 1D 1F"},
    {"maintenance commands answer nothing", false, "", "1B 1D 1E 10 08 1B 1D 1F 1B 1D 1E 11 13 01 1B 1D 1F", ""},
    {"unknown command: no reply", false, "", "1B 1D 1E 7E 7F 1B 1D 1F", ""},
    {"card group read", true, "", "1B 1D 1E 05 03 04 4B 0A 0F 4D 1B 1D 1F",
     "1B 1D 1E 05 03 04 4B 02 00 00 0A 01 00 0F 01 07 4D 02 B4 00 1B 1D 1F"},
    {"card group set with its own commands", true,
     "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 13 13 80 1B 1D 1F 1B 1D 1E 00 1A F0 00 1B 1D 1F "
     "1B 1D 1E 00 0B 03 1B 1D 1F 1B 1D 1E 00 10 00 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F",
     "1B 1D 1E 05 03 04 4B 0A 0F 4D 1B 1D 1F", "1B 1D 1E 05 03 04 4B 02 13 80 0A 01 03 0F 01 00 4D 02 F0 00 1B 1D 1F"},
    {"ink commands are not the passbook printer's", true, "", "1B 1D 1E 12 07 02 1B 1D 1F", ""},
    {"no menu held: length 0", true, "", "1B 1D 1E 06 03 1B 1D 1F", "1B 1D 1E 06 03 00 00 00 00 00 00 00"},
};

TEST_F(EngineTest, EveryCommandGetsItsExactReply) {
  for (const CommandCase& c : kCommandCases) {
    SCOPED_TRACE(c.what);
    // A new engine for each row keeps values set by one row out of the next. Without this the
    // order of the table would matter, as rows set items 24, 25 and 26 that others expect at their
    // starting values.
    Engine engine(c.passbook ? PassbookModel() : InkModel(), clock);
    Send(engine, c.before);
    // Drops whatever the preparatory frames answered, so that the comparison below sees only the
    // reply to the command under test.
    engine.TakeReply();
    EXPECT_EQ(Exchange(engine, c.command), c.reply);
  }
}

TEST_F(EngineTest, UnsupportedAndUnknownCommandsAreLogged) {
  Engine engine(PassbookModel(), clock);
  // 10 01 is a command the emulator knows but the RK-210 model does not offer, while 7E is not
  // known at all. The two get different notes, and neither stops the frames behind it from being
  // read.
  Send(engine, "1B 1D 1E 10 01 1B 1D 1F 1B 1D 1E 7E 1B 1D 1F 1B 1D 1E 04 24 05 1B 1D 1F");
  EXPECT_TRUE(LogHas(engine, "frame 1B 1D 1E 10 01 1B 1D 1F"));
  EXPECT_TRUE(LogHas(engine, "note command not supported by RK-210: ignored"));
  EXPECT_TRUE(LogHas(engine, "note unknown command: ignored"));
  EXPECT_EQ(engine.StatusByte(), kStatusIdle);  // the cleaning did not start
}

TEST_F(EngineTest, SetOutsideSettingModeIsLoggedAsIgnored) {
  Engine engine(InkModel(), clock);
  Send(engine, "1B 1D 1E 04 24 05 1B 1D 1F");
  EXPECT_TRUE(LogHas(engine, "note set of item 24 outside setting mode: ignored"));
  // Still the 10 given by InkModel: the frame was recognised and logged, but a set counts only
  // between 05 01 and 05 02.
  EXPECT_EQ(engine.ItemValue(0x24), 10);
}

// ---- the byte stream --------------------------------------------------------------------

TEST_F(EngineTest, FramesSplitAnywhereAreJoined) {
  // The value set is 1B, the same byte that begins the frame end, so the stream holds 1B 1B 1D 1F.
  // The parser has to take the first 1B as the value and only the next three bytes as the end.
  const Bytes stream = Hex("1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 24 1B 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F "
                           "1B 1D 1E 05 03 01 24 1B 1D 1F");
  // Pieces of one byte put a cut at every possible place; the longer ones leave different
  // remainders. The stream is 35 bytes, so with pieces of 4 the last piece holds only 3, which is
  // why the length is capped.
  for (size_t piece = 1; piece <= 7; ++piece) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Engine engine(InkModel(), clock);
    for (size_t i = 0; i < stream.size(); i += piece)
      engine.Feed({stream.data() + i, std::min(piece, stream.size() - i)});
    EXPECT_EQ(HexOf(engine.TakeReply()), "1B 1D 1E 05 03 01 24 01 1B 1B 1D 1F");
    // A cut inside 1B 1D 1E or 1B 1D 1F must not let the loose bytes through as something to
    // print.
    EXPECT_TRUE(engine.PrintData().empty());
  }
}

TEST_F(EngineTest, FramedCommandsInsidePrintDataAreAnsweredAndTheRestIsPrinted) {
  Engine engine(InkModel(), clock);
  // The short nozzle check page: a framed command, feed, a text line, form feed, reset.
  std::string text(20, ' ');
  // With 20 blanks on either side of these 36 characters the line is 76 long, which is the 4C 00
  // sent after 10 15 below. Changing the text means changing that length and the total of 106 as
  // well.
  text += "--  PRINTER HEAD HOLE TEST    END --";
  text += std::string(20, ' ');
  Bytes page = Hex("1B 1D 1E 10 09 81 1B 1D 1F 0D 1B 4A D0 1B 1D 1E 10 15 4C 00");
  page.insert(page.end(), text.begin(), text.end());
  Bytes tail = Hex("1B 1D 1F 0D 1B 4A 10 0C 1B 40");
  page.insert(page.end(), tail.begin(), tail.end());
  ASSERT_EQ(page.size(), 106u);
  // The first 50 bytes end 30 characters into the text line, so the engine has to keep the
  // unfinished frame until the second piece brings the rest.
  engine.Feed({page.data(), 50});
  engine.Feed({page.data() + 50, page.size() - 50});
  // Ends with 1B 1D, which may be the start of a frame or print data. The engine has to hold these
  // two bytes back: the next Send makes them a frame start with 1E, and the one after that
  // completes the frame end in the same way.
  Send(engine, "1B 40 41 42 1B 1D");
  Send(engine, "1E 12 07 02 1B");
  Send(engine, "1D 1F 0D 0A");

  EXPECT_TRUE(LogHas(engine, "frame 1B 1D 1E 10 09 81 1B 1D 1F"));
  EXPECT_TRUE(LogHas(engine, "print 0D 1B 4A D0"));
  EXPECT_TRUE(LogHas(engine, "note text line printed: \"" + text + "\""));
  EXPECT_TRUE(LogHas(engine, "print 0D 1B 4A 10 0C 1B 40"));
  EXPECT_TRUE(LogHas(engine, "print 1B 40 41 42"));
  EXPECT_TRUE(LogHas(engine, "frame 1B 1D 1E 12 07 02 1B 1D 1F"));
  EXPECT_TRUE(LogHas(engine, "print 0D 0A"));
  // One form feed was printed before the count was asked for.
  EXPECT_EQ(HexOf(engine.TakeReply()), "1B 1D 1E 12 07 02 11 27 00 00 1B 1D 1F");
  std::string printed(engine.PrintData().begin(), engine.PrintData().end());
  EXPECT_NE(printed.find(text), std::string::npos);
  // The six bytes ESC @ A B CR LF were sent on both sides of the page count query. Finding them
  // next to each other shows that the framed command was taken out of the print data without
  // leaving a byte behind.
  EXPECT_EQ(printed.substr(printed.size() - 6), "\x1B@AB\r\n");
}

TEST_F(EngineTest, AFrameWithoutItsEndIsDroppedWhenTheNextBegins) {
  Engine engine(InkModel(), clock);
  // The first frame asks for item 24 and never ends; the second start sequence discards it. Only
  // item 25 is answered, with -5 as 05 80.
  EXPECT_EQ(Exchange(engine, "1B 1D 1E 05 03 01 24 1B 1D 1E 05 03 01 25 1B 1D 1F"),
            "1B 1D 1E 05 03 01 25 02 05 80 1B 1D 1F");
  EXPECT_TRUE(LogHas(engine, "note frame without its end (1B 1D 1F) ignored"));
}

TEST_F(EngineTest, AHalfFrameIsForgottenWhenTheHostGoesAway) {
  Engine engine(InkModel(), clock);
  Send(engine, "1B 1D 1E 05 03 01");
  // Without this call the next bytes, 24 1B 1D 1F, would complete the frame begun above and be
  // answered. After it they belong to no frame and are logged as print data, and the full query
  // that follows works as usual.
  engine.EndOfInput();
  EXPECT_EQ(Exchange(engine, "24 1B 1D 1F 1B 1D 1E 05 03 01 24 1B 1D 1F"), "1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F");
  EXPECT_TRUE(LogHas(engine, "print 24 1B 1D 1F"));
}

// ---- identify and menu download ---------------------------------------------------------

TEST_F(EngineTest, IdentifyCarriesTheCrcOfAnyChallenge) {
  // Two of the challenges contain the frame start or end sequence as data. The parser has to count
  // the eight bytes announced by 08 and not stop at the first 1B 1D 1F it meets.
  const Bytes challenges[] = {Hex("00 00 00 00 00 00 00 00"), Hex("FF 1B 1D 1F 1B 1D 1E 00"), Hex("1B 1D 1F 1B 1D 1F 1B 1D")};
  for (const Bytes& challenge : challenges) {
    SCOPED_TRACE(HexOf(challenge));
    Engine engine(InkModel(), clock);
    Bytes command = Hex("1B 1D 1E 04 0F 08");
    command.insert(command.end(), challenge.begin(), challenge.end());
    Bytes end = Hex("1B 1D 1F");
    command.insert(command.end(), end.begin(), end.end());
    engine.Feed(command);
    Bytes reply = engine.TakeReply();
    // The expected checksum is worked out with zlib from the raw challenge only, without the frame
    // or the length byte, and then laid down low byte first.
    uint32_t crc = static_cast<uint32_t>(crc32(0, challenge.data(), 8));
    Bytes expected = {0x1B, 0x1D, 0x1E, 0x04, 0x0F};
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    Bytes rest = Hex("01 00 06 49 4A 2D 35 36 30 1B 1D 1F");
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(HexOf(reply), HexOf(expected));
  }
}

// Unpacks a menu reply as the program does: length F after 1B 1D 1E 06 03, the package from
// its header 4A 5A 01 00, U bytes inflated.
std::string UnpackMenuReply(const Bytes& head, const Bytes& file) {
  EXPECT_GE(head.size(), 12u);
  EXPECT_EQ(HexOf(Bytes(head.begin(), head.begin() + 5)), "1B 1D 1E 06 03");
  // The package length is in bytes 5 to 8, low byte first. The top byte is widened to an unsigned
  // type before the shift, since shifting it by 24 as a plain int could reach the sign bit.
  uint32_t f = head[5] | (head[6] << 8) | (head[7] << 16) | (uint32_t{head[8]} << 24);
  EXPECT_EQ(file.size(), f);
  // The compressed data starts after a header of 16 bytes. A shorter package would make the size
  // given to uncompress wrap around to a huge number, so the function returns an empty text and
  // the caller's comparison fails.
  if (file.size() < 16) return {};
  EXPECT_EQ(HexOf(Bytes(file.begin(), file.begin() + 4)), "4A 5A 01 00");
  uLongf u = file[4] | (file[5] << 8) | (file[6] << 16) | (uLongf{file[7]} << 24);
  // The buffer has exactly the announced size. If the data inflates to more, uncompress reports an
  // error; if it inflates to less, the check of got against u fails. Either way a wrong length in
  // the header is noticed.
  std::string text(u, '\0');
  uLongf got = u;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(text.data()), &got, file.data() + 16, file.size() - 16), Z_OK);
  EXPECT_EQ(got, u);
  return text;
}

TEST_F(EngineTest, MenuDownloadInOnePieceInflatesToTheMenuText) {
  PrinterModel model = PassbookModel();
  model.printer_menu_text = "[BaseSection]\r\nItemCount=1\r\n" + std::string(3000, 'x');
  Engine engine(model, clock);
  Send(engine, "1B 1D 1E 06 03 1B 1D 1F");
  Bytes reply = engine.TakeReply();
  ASSERT_GT(reply.size(), 12u);
  // The first 12 bytes are the reply head with the package length, and the package follows at
  // once. In the split form, tested next, the same two parts arrive separately.
  Bytes head(reply.begin(), reply.begin() + 12), file(reply.begin() + 12, reply.end());
  EXPECT_EQ(UnpackMenuReply(head, file), model.printer_menu_text);
}

TEST_F(EngineTest, SplitMenuReplySendsTheFileLater) {
  PrinterModel model = PassbookModel();
  model.printer_menu_text = "[GlobalSettings]\r\nMenuVersion=1\r\n";
  model.menu_reply_split = true;
  Engine engine(model, clock);
  Send(engine, "1B 1D 1E 06 03 1B 1D 1F");
  Bytes head = engine.TakeReply();
  EXPECT_EQ(head.size(), 12u);
  // The head is there immediately, but the package is due only after menu_split_ms. At 249 ms
  // nothing more may come, and at 250 ms the whole package must.
  clock.Advance(model.timings.menu_split_ms - 1);
  EXPECT_TRUE(engine.TakeReply().empty());
  clock.Advance(1);
  Bytes file = engine.TakeReply();
  EXPECT_EQ(UnpackMenuReply(head, file), model.printer_menu_text);
  // Nothing may stay queued once the package is taken, or a later exchange would begin with
  // leftover bytes.
  EXPECT_FALSE(engine.HasQueuedReply());
}

// ---- busy periods -----------------------------------------------------------------------

struct BusyCase {
  const char* what;
  const char* commands;
  // Also selects the printer: the test uses the passbook model when this is kStatusWorking, which
  // holds for the card measurement row only. A new ink-jet row with that value would run on the
  // wrong model.
  uint8_t busy;
  int64_t ms;  // how long the busy value lasts
};

// The times come from InkModel and PassbookModel. 10 07 finishes whichever change is under way:
// after 10 03 it starts the 3000 ms of cleaning, while after 10 05 the status stays at ink box
// change for its 4000 ms.
const BusyCase kBusyCases[] = {
    {"head cleaning", "1B 1D 1E 10 01 1B 1D 1F", kStatusCleaning, 1000},
    {"deep cleaning", "1B 1D 1E 10 02 1B 1D 1F", kStatusCleaning, 2000},
    {"bearing cleaning", "1B 1D 1E 10 06 1B 1D 1F", kStatusCleaning, 500},
    {"head change finished", "1B 1D 1E 11 13 00 1B 1D 1F 1B 1D 1E 10 03 1B 1D 1F 1B 1D 1E 10 07 1B 1D 1F", kStatusCleaning, 3000},
    {"ink box change", "1B 1D 1E 10 05 1B 1D 1F", kStatusInkBoxChange, 4000},
    {"ink box change finished with 10 07", "1B 1D 1E 10 05 1B 1D 1F 1B 1D 1E 10 07 1B 1D 1F", kStatusInkBoxChange, 4000},
    {"card measurement", "1B 1D 1E 00 1B 00 00 1B 1D 1F", kStatusWorking, 700},
};

TEST_F(EngineTest, StatusByteShowsTheBusyValueForTheOperationsTime) {
  for (const BusyCase& c : kBusyCases) {
    SCOPED_TRACE(c.what);
    ManualClock local;
    Engine engine(c.busy == kStatusWorking ? PassbookModel() : InkModel(), local);
    EXPECT_EQ(engine.StatusByte(), kStatusIdle);
    Send(engine, c.commands);
    EXPECT_EQ(engine.StatusByte(), c.busy);
    // Checks both sides of the limit. For head cleaning the status is still busy at 999 ms and
    // idle at exactly 1000 ms, so the end time itself no longer counts as busy.
    local.Advance(c.ms - 1);
    EXPECT_EQ(engine.StatusByte(), c.busy);
    local.Advance(1);
    EXPECT_EQ(engine.StatusByte(), kStatusIdle);
  }
}

TEST_F(EngineTest, HeadChangeStartAndCancelLeaveThePrinterIdle) {
  Engine engine(InkModel(), clock);
  // Starting a head change does not make the printer busy; the cleaning status comes only with the
  // finishing 10 07.
  Send(engine, "1B 1D 1E 11 13 00 1B 1D 1F 1B 1D 1E 10 03 1B 1D 1F");
  EXPECT_EQ(engine.StatusByte(), kStatusIdle);
  Send(engine, "1B 1D 1E 10 05 1B 1D 1F");
  EXPECT_EQ(engine.StatusByte(), kStatusInkBoxChange);
  // The clock has not moved, so the ink box change would still have 4000 ms to run. The idle
  // status is therefore the work of the cancel and not of time passing.
  Send(engine, "1B 1D 1E 10 08 1B 1D 1F 1B 1D 1E 11 13 01 1B 1D 1F");
  EXPECT_EQ(engine.StatusByte(), kStatusIdle);
}

TEST_F(EngineTest, InkCountersCountWhatTheMaintenanceDid) {
  Engine engine(InkModel(), clock);
  // A head change run to its end, an ink box change cancelled, two cleanings, a deep and a
  // bearing cleaning, a nozzle page and an alignment page.
  Send(engine,
       "1B 1D 1E 11 13 00 1B 1D 1F 1B 1D 1E 10 03 1B 1D 1F 1B 1D 1E 10 07 1B 1D 1F "
       "1B 1D 1E 10 05 1B 1D 1F 1B 1D 1E 10 08 1B 1D 1F "
       "1B 1D 1E 10 01 1B 1D 1F 1B 1D 1E 10 01 1B 1D 1F 1B 1D 1E 10 02 1B 1D 1F 1B 1D 1E 10 06 1B 1D 1F "
       "1B 1D 1E 10 09 81 1B 1D 1F 1B 1D 1E 10 10 01 02 1B 1D 1F");
  // A cancelled ink box change still counts under ink-box-changes, because that counter goes up at
  // the start. Only the finish tells the two apart: ink-box-finishes stays 0 and change-cancels
  // becomes 1. The clock never moves here, so commands are also counted while an earlier operation
  // keeps the printer busy.
  EXPECT_EQ(engine.Counters().ToText(),
            "cleanings=2\ndeep-cleanings=1\nbearing-cleanings=1\nhead-change-starts=1\nhead-changes=1\n"
            "ink-box-changes=1\nink-box-finishes=0\nchange-cancels=1\nnozzle-pages=1\nalignment-pages=1\n");
  // An ink box change finished by 10 07 counts apart from the head change.
  Send(engine, "1B 1D 1E 10 05 1B 1D 1F 1B 1D 1E 10 07 1B 1D 1F");
  EXPECT_EQ(engine.Counters().ink_box_finishes, 1u);
  EXPECT_EQ(engine.Counters().head_changes, 1u);
}

// Item 4E holds the measured length. It reads 0 before the measurement and while it runs, and only
// at 700 ms does it become B4 00, which is 180. A host that reads too early gets 0 and no error.
TEST_F(EngineTest, CardMeasurementFillsTheMeasuredLengthWhenDone) {
  Engine engine(PassbookModel(), clock);
  Send(engine, "1B 1D 1E 05 03 01 4E 1B 1D 1F");
  EXPECT_EQ(HexOf(engine.TakeReply()), "1B 1D 1E 05 03 01 4E 02 00 00 1B 1D 1F");
  Send(engine, "1B 1D 1E 00 1B 00 00 1B 1D 1F");
  Send(engine, "1B 1D 1E 05 03 01 4E 1B 1D 1F");
  EXPECT_EQ(HexOf(engine.TakeReply()), "1B 1D 1E 05 03 01 4E 02 00 00 1B 1D 1F");  // still measuring
  clock.Advance(700);
  Send(engine, "1B 1D 1E 05 03 01 4E 1B 1D 1F");
  EXPECT_EQ(HexOf(engine.TakeReply()), "1B 1D 1E 05 03 01 4E 02 B4 00 1B 1D 1F");
}

// ---- faults -----------------------------------------------------------------------------

struct FaultCase {
  const char* fault;
  const char* reply_now;    // what TakeReply gives at once
  const char* reply_later;  // what it gives 500 ms later
  bool disconnect;
};

// Without on= a fault touches any reply; with it, only the command whose bytes match, which is why
// silence on=1207 leaves this 05 03 read alone. Truncate and disconnect both count the bytes that
// still go out: seven are left in one row and five in the other. Both delays are shorter than the
// 500 ms the test waits.
const FaultCase kFaultCases[] = {
    {"delay 400", "", "1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F", false},
    {"silence", "", "", false},
    {"garbage 3", "A5 5A A5 1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F", "", false},
    {"garbage bytes=0102", "01 02 1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F", "", false},
    {"truncate 7", "1B 1D 1E 05 03 01 24", "", false},
    {"disconnect 5", "1B 1D 1E 05 03", "", true},
    {"delay 100 on=0503", "", "1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F", false},
    {"silence on=1207", "1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F", "", false},
};

TEST_F(EngineTest, EachFaultShapesTheReply) {
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.fault);
    ManualClock local;
    Engine engine(InkModel(), local);
    std::string error;
    std::optional<Fault> fault = ParseFault(c.fault, error);
    ASSERT_TRUE(fault) << error;
    engine.AddFault(*fault);
    Send(engine, "1B 1D 1E 05 03 01 24 1B 1D 1F");
    // Uses TakeDue and not TakeReply, since only the segments carry the mark that the connection
    // is to be dropped after their bytes.
    std::vector<ReplySegment> now = engine.TakeDue();
    Bytes joined;
    bool disconnect = false;
    for (const ReplySegment& s : now) {
      joined.insert(joined.end(), s.bytes.begin(), s.bytes.end());
      disconnect = disconnect || s.disconnect_after;
    }
    EXPECT_EQ(HexOf(joined), c.reply_now);
    EXPECT_EQ(disconnect, c.disconnect);
    local.Advance(500);
    EXPECT_EQ(HexOf(engine.TakeReply()), c.reply_later);
  }
}

TEST_F(EngineTest, SilenceStillCarriesOutTheCommand) {
  Engine engine(InkModel(), clock);
  std::string error;
  engine.AddFault(*ParseFault("silence", error));
  // Enters setting mode, sets item 24 to 7, saves and reads it back, all under the fault. The
  // fault holds back the reply only, so the stored value has to change, as a host would find when
  // it retries after a timeout.
  Send(engine, "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 24 07 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F 1B 1D 1E 05 03 01 24 1B 1D 1F");
  EXPECT_TRUE(engine.TakeReply().empty());
  EXPECT_EQ(engine.ItemValue(0x24), 7);
}

TEST_F(EngineTest, FaultWithACountWearsOff) {
  Engine engine(InkModel(), clock);
  std::string error;
  // The fault is used up by the first two replies, each cut to three bytes. The third comes whole,
  // and the spent fault disappears from the list.
  engine.AddFault(*ParseFault("truncate 3 times=2", error));
  EXPECT_EQ(Exchange(engine, "1B 1D 1E 05 03 01 24 1B 1D 1F"), "1B 1D 1E");
  EXPECT_EQ(Exchange(engine, "1B 1D 1E 05 03 01 24 1B 1D 1F"), "1B 1D 1E");
  EXPECT_EQ(Exchange(engine, "1B 1D 1E 05 03 01 24 1B 1D 1F"), "1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F");
  EXPECT_TRUE(engine.Faults().empty());
}

TEST_F(EngineTest, WrongCrcFaultSpoilsOnlyTheIdentifyReply) {
  Engine engine(InkModel(), clock);
  std::string error;
  // The item read comes first to show that a reply the fault does not apply to leaves its single
  // use untouched. The first identify then gets the complement, 651F2550, sent as 50 25 1F 65, and
  // the second gets the right checksum again.
  engine.AddFault(*ParseFault("wrong-crc times=1", error));
  EXPECT_EQ(Exchange(engine, "1B 1D 1E 05 03 01 24 1B 1D 1F"), "1B 1D 1E 05 03 01 24 01 0A 1B 1D 1F");
  // CRC-32 of "12345678" is 9AE0DAAF; the fault sends its complement.
  EXPECT_EQ(Exchange(engine, "1B 1D 1E 04 0F 08 31 32 33 34 35 36 37 38 1B 1D 1F"),
            "1B 1D 1E 04 0F 50 25 1F 65 01 00 06 49 4A 2D 35 36 30 1B 1D 1F");
  EXPECT_EQ(Exchange(engine, "1B 1D 1E 04 0F 08 31 32 33 34 35 36 37 38 1B 1D 1F"),
            "1B 1D 1E 04 0F AF DA E0 9A 01 00 06 49 4A 2D 35 36 30 1B 1D 1F");
}

TEST_F(EngineTest, BusyFaultHoldsTheStatusUntilCleared) {
  Engine engine(InkModel(), clock);
  std::string error;
  engine.AddFault(*ParseFault("busy 1F", error));
  // A busy fault without times= does not end with time, however far the clock moves; only
  // ClearFaults removes it.
  clock.Advance(100000);
  EXPECT_EQ(engine.StatusByte(), kStatusWorking);
  EXPECT_EQ(engine.StatusByte(), kStatusWorking);
  engine.ClearFaults();
  EXPECT_EQ(engine.StatusByte(), kStatusIdle);
  engine.AddFault(*ParseFault("busy 2A times=2", error));
  // Each call to StatusByte uses up one of the two times, so these repeated lines are not
  // duplicates: the third read is the first to show idle.
  EXPECT_EQ(engine.StatusByte(), kStatusCleaning);
  EXPECT_EQ(engine.StatusByte(), kStatusCleaning);
  EXPECT_EQ(engine.StatusByte(), kStatusIdle);
}

TEST_F(EngineTest, DelayedReplyHoldsBackTheRepliesBehindIt) {
  Engine engine(InkModel(), clock);
  std::string error;
  engine.AddFault(*ParseFault("delay 200 times=1", error));
  // The fault applies to the first reply only, yet the second waits too, since replies must leave
  // in the order of their commands. Nothing is due until 200 ms, and then both come together.
  Send(engine, "1B 1D 1E 12 09 1B 1D 1F 1B 1D 1E 12 0B 1B 1D 1F");
  EXPECT_TRUE(engine.TakeReply().empty());
  EXPECT_EQ(engine.NextDueMs(), 200);
  clock.Advance(200);
  EXPECT_EQ(HexOf(engine.TakeReply()), "1B 1D 1E 12 09 64 00 1B 1D 1F 1B 1D 1E 12 0B 01 04 00 02 1B 1D 1F");
}

struct FaultTextCase {
  const char* text;
  // The text FaultToText must give back. It has the name in small letters, hex in capitals, no
  // extra blanks and default values written out, so "garbage" comes back as "garbage 4".
  const char* canonical;  // empty: refused
};

// The refused lines mark the limits: a count of 0 for times=, half a byte for on=, a busy value
// larger than one byte, a number where none is taken or none where one is needed. Truncate 0 is
// accepted, since an empty reply is a meaningful fault.
const FaultTextCase kFaultTexts[] = {
    {"delay 250", "delay 250"},
    {"  Silence  on=0503 ", "silence on=0503"},
    {"silence on=05 03", ""},
    {"wrong-crc 3", ""},
    {"garbage", "garbage 4"},
    {"garbage bytes=aabb times=3", "garbage bytes=AABB times=3"},
    {"truncate 0", "truncate 0"},
    {"disconnect 12 on=0603", "disconnect 12 on=0603"},
    {"wrong-crc", "wrong-crc"},
    {"busy 2e", "busy 2E"},
    {"flood on=1209", "flood on=1209"},
    {"flood 1", ""},
    {"delay", ""},
    {"delay -5", ""},
    {"busy 1FF", ""},
    {"truncate 3 times=0", ""},
    {"silence on=0", ""},
    {"explode", ""},
    {"truncate 3 4", ""},
};

TEST(FaultTextTest, LinesParseToTheirCanonicalFormOrAreRefused) {
  for (const FaultTextCase& c : kFaultTexts) {
    SCOPED_TRACE(c.text);
    std::string error;
    std::optional<Fault> fault = ParseFault(c.text, error);
    if (*c.canonical == '\0') {
      EXPECT_FALSE(fault);
      // A refusal also has to say why, because callers show this text to the user of the control
      // command.
      EXPECT_FALSE(error.empty());
    } else {
      ASSERT_TRUE(fault) << error;
      EXPECT_EQ(FaultToText(*fault), c.canonical);
    }
  }
}

// ---- values file ------------------------------------------------------------------------

TEST_F(EngineTest, ValuesSurviveASaveAndALoad) {
  test::TempFolder dir;
  const std::string path = dir.File("values.ini");
  {
    Engine engine(InkModel(), clock);
    engine.SetValuesFile(path);
    // Sets item 24 to C5, which is -59, item 25 to 03 80, which is -3, the alignment of quality 0
    // to FB and the drying time to 32, which is 50. The 05 02 at the end is what writes the values
    // file.
    Send(engine, "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 24 C5 1B 1D 1F 1B 1D 1E 04 25 03 80 1B 1D 1F "
                 "1B 1D 1E 11 02 01 00 FB 1B 1D 1F 1B 1D 1E 11 1D 32 00 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F");
    // Checked while the first engine still exists, so the file must come from the save command and
    // not from the engine being destroyed.
    ASSERT_TRUE(FileExists(path));
  }
  std::string text = test::ReadFileText(path);
  // The file has keys in hex and values as signed decimal numbers, whatever the item's form on the
  // wire.
  EXPECT_NE(text.find("[Values]\n24=-59\n25=-3\n"), std::string::npos) << text;
  Engine engine(InkModel(), clock);
  std::string error;
  ASSERT_TRUE(engine.LoadValues(path, error)) << error;
  EXPECT_EQ(engine.ItemValue(0x24), -59);
  EXPECT_EQ(engine.ItemValue(0x25), -3);
  EXPECT_EQ(engine.State().alignment[0], 0xFB);
  EXPECT_EQ(engine.State().drying_time, 50);
  EXPECT_FALSE(engine.LoadValues(dir.File("missing.ini"), error));
}

// ---- menus through the program's loader -------------------------------------------------

std::string SchemeFile(const char* name) { return std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/" + name; }

TEST(MenuItemsTest, InkJetMenuGivesItemsAndBindsTheFixedCommands) {
  PrinterModel model = ModelIJ560();
  std::string error;
  ASSERT_TRUE(AddMenuItems(model, SchemeFile("IJ-560_Settings.Dat"), error)) << error;
  // The menu also supplies the prefix of the alignment command. The quality and the value follow
  // it, as in 11 02 01 02 FD further down.
  EXPECT_EQ(HexOf(model.alignment_set_command), "11 02 01");
  ASSERT_TRUE(FindItem(model, 0x20));
  EXPECT_EQ(HexOf(FindItem(model, 0x20)->set_commands.at(0)), "04 20");
  ASSERT_TRUE(FindItem(model, 0x6E));  // NormalSet: a whole command, not a set prefix
  EXPECT_TRUE(FindItem(model, 0x6E)->set_commands.empty());
  // Items 6B, 73 and 74 are bound to registers that have commands of their own, so a page read and
  // the fixed command must show the same value.
  EXPECT_EQ(FindItem(model, 0x6B)->binding, Binding::kDryingTime);
  EXPECT_EQ(FindItem(model, 0x73)->alignment_quality, 1);
  EXPECT_EQ(FindItem(model, 0x74)->alignment_quality, 2);

  ManualClock clock;
  Engine engine(model, clock);
  // Item 20 is set with its own command, but 74 and 6B are never set by key. They read back FD and
  // 96 00 (150) because 11 02 01 02 wrote the alignment of quality 2 and 11 1D wrote the drying
  // time.
  engine.Feed(Hex("1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 20 02 1B 1D 1F 1B 1D 1E 11 02 01 02 FD 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F "
                  "1B 1D 1E 11 1D 96 00 1B 1D 1F 1B 1D 1E 05 03 03 20 74 6B 1B 1D 1F"));
  EXPECT_EQ(HexOf(engine.TakeReply()), "1B 1D 1E 05 03 03 20 01 02 74 01 FD 6B 02 96 00 1B 1D 1F");
}

TEST(MenuItemsTest, PassbookMenuKeepsTheCardCommands) {
  PrinterModel model = ModelRK210();
  std::string error;
  ASSERT_TRUE(AddMenuItems(model, SchemeFile("RK-210_Settings.Dat"), error)) << error;
  const EmulatorItem* height = FindItem(model, 0x4D);
  ASSERT_TRUE(height);
  // Without a menu this model answers 180 for item 4D, the B4 00 in kCommandCases.
  EXPECT_EQ(height->value, 300);  // the menu's default wins
  ASSERT_EQ(height->set_commands.size(), 1u);
  // The item keeps its own prefix 00 1A and is not given the general 04 4D, so it can be set only
  // with the card command.
  EXPECT_EQ(HexOf(height->set_commands[0]), "00 1A");
  EXPECT_TRUE(FindItem(model, 0x4E));  // the measured length comes from the model
  EXPECT_EQ(FindItem(model, 0x25)->nParameterByte, 3u);
  for (uint8_t key : {0x30, 0x34, 0x40, 0x60}) EXPECT_TRUE(FindItem(model, key)) << int(key);
}

TEST(MenuItemsTest, PrinterHeldMenuInflatesBackToTheFile) {
  PrinterModel model = ModelRK330();
  std::string error;
  ASSERT_TRUE(AddMenuItems(model, SchemeFile("printer/RK-330_Printer.Dat"), error)) << error;
  ASSERT_TRUE(ReadWholeFile(SchemeFile("printer/RK-330_Printer.Dat"), model.printer_menu_text, 1 << 20));
  ManualClock clock;
  Engine engine(model, clock);
  engine.Feed(Hex("1B 1D 1E 06 03 1B 1D 1F"));
  Bytes reply = engine.TakeReply();
  ASSERT_GT(reply.size(), 12u);
  EXPECT_LT(reply.size(), 32768u);  // fits the program's reply buffer
  // Compares against the file's text as read from disk, so the package must bring back its bytes
  // unchanged, line ends included.
  EXPECT_EQ(UnpackMenuReply(Bytes(reply.begin(), reply.begin() + 12), Bytes(reply.begin() + 12, reply.end())),
            model.printer_menu_text);
}

TEST(MenuItemsTest, MissingMenuIsAnError) {
  PrinterModel model = ModelRK210();
  std::string error;
  // The error has to name the path, so that a mistyped menu option can be recognised from the
  // message alone.
  EXPECT_FALSE(AddMenuItems(model, "/nonexistent/menu.Dat", error));
  EXPECT_NE(error.find("/nonexistent/menu.Dat"), std::string::npos);
}

// ---- the command line's printer option ---------------------------------------------------

TEST(PrinterOptionsTest, KeysAreReadAndBadOnesRefused) {
  std::string error;
  // Only commas separate the keys, so a device ID with colons and semicolons passes through whole.
  // type2 is a list of hex keys joined by colons: 20:2a gives 20 and 2A. Switches can be written
  // as 0 or as on.
  std::optional<PrinterOptions> o = ParsePrinterOptions(
      "menu=/m.Dat,model=IJ-560,serial=SN1,printer-menu=/p.Dat,tcp=9100,usb=0,split=on,clean-ms=500,ink=40,"
      "name=7,values=/v.ini,log=/l.txt,device-id=MFG:X;MDL:Y;,type2=20:2a",
      error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->menu_file, "/m.Dat");
  EXPECT_EQ(o->printer_menu_file, "/p.Dat");
  EXPECT_EQ(o->tcp_port, 9100);
  EXPECT_FALSE(o->usb);
  EXPECT_TRUE(o->menu_split);
  ASSERT_EQ(o->timings.size(), 1u);
  // The key clean-ms is stored under the bare name "clean". The name is checked during parsing, so
  // spin-ms is refused below.
  EXPECT_EQ(o->timings[0].first, "clean");
  EXPECT_EQ(o->timings[0].second, 500);
  EXPECT_EQ(o->ink_level, 40);
  EXPECT_EQ(o->device_id, "MFG:X;MDL:Y;");
  EXPECT_EQ(o->type2_items, (std::vector<uint8_t>{0x20, 0x2A}));

  const char* refused[] = {
      "model=RK-210",                       // no serial
      "serial=SN1",                         // no model
      "model=RK-210,serial=SN1,tcp=70000",  // no such port
      "model=RK-210,serial=SN1,colour=red",
      "model=RK-210,serial=SN1,menu",
      "model=RK-210,serial=SN1,spin-ms=5",
      "model=RK-210,serial=SN1,clean-ms=-1",
      "model=RK-210,serial=SN1,ink=101",
      "model=RK-210,serial=S N",
      "model=RK-210,serial=SN1,type2=2",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    // Emptied before each row, or a message from the row before would satisfy the check that a
    // refusal explains itself.
    error.clear();
    EXPECT_FALSE(ParsePrinterOptions(text, error));
    EXPECT_FALSE(error.empty());
  }
}

// ---- serving: the virtual USB bus, TCP, the control socket and the fault file -------------

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = dir_.File("bus");
    // The port library finds the virtual bus through this variable, so it has to name the folder
    // given to the server and be set before the ports are listed.
    setenv("TALVORIS_VIRTUAL_USB", bus_.c_str(), 1);
    ServerOptions options;
    options.bus_dir = bus_;
    options.control_socket = dir_.File("control");
    options.faults_file = dir_.File("faults");
    options.log_file = dir_.File("log.txt");
    std::string error;
    std::optional<PrinterOptions> rk = ParsePrinterOptions(
        "model=RK-330,serial=RK3,split=1,type2=21,menu=" + SchemeFile("printer/RK-330_Printer.Dat") +
            ",printer-menu=" + SchemeFile("printer/RK-330_Printer.Dat") + ",values=" + dir_.File("rk3.ini"),
        error);
    // tcp=0 lets the system choose a free port, so test runs side by side do not collide. The
    // number actually used has to be asked from Endpoints.
    std::optional<PrinterOptions> ij =
        ParsePrinterOptions("model=IJ-560,serial=IJ1,tcp=0,menu=" + SchemeFile("IJ-560_Settings.Dat"), error);
    ASSERT_TRUE(rk && ij) << error;
    options.printers = {*rk, *ij};
    server_ = Server::Create(options, clock_, error);
    ASSERT_TRUE(server_) << error;
    // Run keeps this thread until Stop is called, while the test body acts as the host on the main
    // thread.
    thread_ = std::thread([this] { server_->Run(); });
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when an assertion in SetUp failed, so the server may be null
    // and the thread never started. Stop has to come before join, which would otherwise wait for a
    // Run that does not end.
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
    unsetenv("TALVORIS_VIRTUAL_USB");
  }

  // The listing position of the printer with `serial`, as the program finds it.
  static int32_t PortNumber(const std::string& serial) {
    // Lists the bus anew on each call. Port numbers start at 1, so the first entry, index 0, is
    // port 1; an unknown serial gives -1.
    std::vector<UsbPortEntry> ports = RefreshUsbPorts();
    for (size_t i = 0; i < ports.size(); ++i)
      if (ports[i].serial == serial) return static_cast<int32_t>(i) + 1;
    return -1;
  }

  // One exchange as the program's worker makes it: open, write, read once, close.
  static Bytes WriteRead(const std::string& serial, const Bytes& command, int32_t capacity = 32768, int timeout_ms = 3500) {
    PortHandle h = OpenPrinterUSBPort(PortNumber(serial));
    EXPECT_NE(h, kInvalidPortHandle);
    if (h == kInvalidPortHandle) return {};
    if (!command.empty()) {
      EXPECT_EQ(WritePort(h, command.data(), static_cast<int32_t>(command.size()), kWritePortTimeoutMs),
                static_cast<int32_t>(command.size()));
    }
    Bytes reply(static_cast<size_t>(capacity));
    // Reads once and cuts the buffer to what came. For a split reply this is only the first part,
    // and the split menu test depends on that.
    int32_t n = ReadPort(h, reply.data(), capacity, timeout_ms);
    reply.resize(static_cast<size_t>(n));
    CloseUSBPort(h);
    return reply;
  }

  // Members are destroyed in reverse order, so the folder and the clock declared here outlive the
  // server that was created with them.
  test::TempFolder dir_;
  std::string bus_;
  SystemClock clock_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(ServerTest, VirtualBusCarriesCommandsRepliesAndTheStatusByte) {
  std::vector<UsbPortEntry> ports = RefreshUsbPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].serial, "RK3");
  EXPECT_EQ(ports[0].device_id, "MFG:Talvoris;MDL:RK-330;CLS:PRINTER;");
  EXPECT_EQ(ports[1].uri, "usb://Talvoris/IJ-560?serial=IJ1");

  // 21 is a one-byte item configured to answer in the two-byte form.
  EXPECT_EQ(HexOf(WriteRead("RK3", Hex("1B 1D 1E 05 03 03 20 21 2F 1B 1D 1F"))),
            "1B 1D 1E 05 03 03 20 01 01 21 02 00 01 2F 03 00 18 00 1B 1D 1F");
  // A set in the setting-mode frame, as one write, then read back over a new connection.
  EXPECT_TRUE(WriteRead("RK3", Hex("1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 20 02 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F"), 64, 200).empty());
  EXPECT_EQ(HexOf(WriteRead("RK3", Hex("1B 1D 1E 05 03 01 20 1B 1D 1F"))), "1B 1D 1E 05 03 01 20 01 02 1B 1D 1F");

  uint8_t status = 0;
  ASSERT_TRUE(ReadUsbStatusByteAt(ports[1].device_path, status));
  EXPECT_EQ(status, kStatusIdle);
  // A read limit of 0 returns straight away, so the status is fetched while the cleaning is still
  // running. The server uses the real clock, and a long wait here could miss it.
  WriteRead("IJ1", Hex("1B 1D 1E 10 01 1B 1D 1F"), 64, 0);
  ASSERT_TRUE(ReadUsbStatusByteAt(ports[1].device_path, status));
  EXPECT_EQ(status, kStatusCleaning);

  std::string answer, error;
  ASSERT_TRUE(SendControlCommand(dir_.File("control"), "@RK3 log", answer, error)) << error;
  // "@RK3" directs the command to one printer. The two log lines must follow each other directly:
  // the frame as received, then what it did.
  EXPECT_NE(answer.find("frame 1B 1D 1E 04 20 02 1B 1D 1F\nnote item 20 set to 2\n"), std::string::npos) << answer;
  // The save command wrote the printer's values file.
  EXPECT_NE(test::ReadFileText(dir_.File("rk3.ini")).find("\n20=2\n"), std::string::npos);
}

TEST_F(ServerTest, SplitMenuDownloadIsReadWithASecondOpen) {
  Bytes head = WriteRead("RK3", Hex("1B 1D 1E 06 03 1B 1D 1F"));
  // With split=1 the single read ends after the head, and the connection is closed with the
  // package still outstanding.
  ASSERT_EQ(head.size(), 12u);
  uint32_t f = head[5] | (head[6] << 8) | (head[7] << 16) | (uint32_t{head[8]} << 24);
  // The rest waits in the printer until a host reads again; a 4096-byte bulk piece at a time.
  PortHandle h = OpenPrinterUSBPort(PortNumber("RK3"));
  ASSERT_NE(h, kInvalidPortHandle);
  Bytes file(f);
  size_t got = 0;
  // One read may bring only a piece of the package, so the loop goes on until the announced length
  // is reached. A timeout or an error ends it, and the length check below then fails instead of
  // the test hanging.
  while (got < f) {
    int32_t n = ReadPort(h, file.data() + got, static_cast<int32_t>(f - got), 3500);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  CloseUSBPort(h);
  ASSERT_EQ(got, f);
  std::string menu;
  ASSERT_TRUE(ReadWholeFile(SchemeFile("printer/RK-330_Printer.Dat"), menu, 1 << 20));
  EXPECT_EQ(UnpackMenuReply(head, file), menu);
}

TEST_F(ServerTest, ControlSocketFaultsReachTheHost) {
  std::string answer, error;
  // times=1 lets the fault wear off with the one exchange below, so it does not disturb the
  // disconnect fault added after it.
  ASSERT_TRUE(SendControlCommand(dir_.File("control"), "@RK3 fault garbage bytes=EEEE times=1", answer, error)) << error;
  EXPECT_EQ(HexOf(WriteRead("RK3", Hex("1B 1D 1E 05 03 01 20 1B 1D 1F"))), "EE EE 1B 1D 1E 05 03 01 20 01 01 1B 1D 1F");

  ASSERT_TRUE(SendControlCommand(dir_.File("control"), "@RK3 fault disconnect 4", answer, error)) << error;
  PortHandle h = OpenPrinterUSBPort(PortNumber("RK3"));
  Bytes command = Hex("1B 1D 1E 05 03 01 20 1B 1D 1F");
  ASSERT_EQ(WritePort(h, command.data(), 10, kWritePortTimeoutMs), 10);
  uint8_t buf[64];
  // The four bytes before the break are still delivered. Only the next read returns 0, and the
  // last error tells a lost device from a plain timeout, so it is read before any other port call.
  EXPECT_EQ(ReadPort(h, buf, 64, 3500), 4);
  EXPECT_EQ(ReadPort(h, buf, 64, 3500), 0);
  EXPECT_EQ(GetLastError(), kErrorDeviceNotConnected);
  CloseUSBPort(h);

  EXPECT_FALSE(SendControlCommand(dir_.File("control"), "@RK3 fault explode", answer, error));
  EXPECT_NE(error.find("explode"), std::string::npos);
  // An address that matches no printer is an error, even though status itself needs no further
  // arguments.
  EXPECT_FALSE(SendControlCommand(dir_.File("control"), "@XX status", answer, error));
}

TEST_F(ServerTest, FaultFileIsAppliedWhenItChanges) {
  // The file takes a # line as a comment and otherwise one fault per line, after the address of
  // its printer.
  ASSERT_TRUE(WriteFileAtomically(dir_.File("faults"), "# standing faults\n@IJ1 busy 1F\n@RK3 silence on=0503\n"));
  std::vector<UsbPortEntry> ports = RefreshUsbPorts();
  ASSERT_EQ(ports.size(), 2u);
  uint8_t status = 0;
  bool busy = false;
  // The server picks up the change in its own time, so the test asks every 20 ms, up to 100 times,
  // and stops as soon as the status appears. That allows about two seconds.
  for (int i = 0; i < 100 && !busy; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    busy = ReadUsbStatusByteAt(ports[1].device_path, status) && status == kStatusWorking;
  }
  EXPECT_TRUE(busy);
  EXPECT_TRUE(WriteRead("RK3", Hex("1B 1D 1E 05 03 01 20 1B 1D 1F"), 64, 300).empty());

  // An empty file takes back the faults it set earlier; no command on the control socket is
  // needed.
  ASSERT_TRUE(WriteFileAtomically(dir_.File("faults"), ""));
  for (int i = 0; i < 100 && busy; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Here busy stays true until a read succeeds and shows idle, so a failed status read counts as
    // not yet cleared.
    busy = !(ReadUsbStatusByteAt(ports[1].device_path, status) && status == kStatusIdle);
  }
  EXPECT_FALSE(busy);
  EXPECT_EQ(HexOf(WriteRead("RK3", Hex("1B 1D 1E 05 03 01 20 1B 1D 1F"))), "1B 1D 1E 05 03 01 20 01 01 1B 1D 1F");
}

TEST_F(ServerTest, RawTcpPortAnswersOnLoopback) {
  int port = 0;
  // The port was given as 0, so the real number is known only to the running server.
  for (const PrinterEndpoint& e : server_->Endpoints())
    if (e.serial == "IJ1") port = e.tcp_port;
  ASSERT_GT(port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The command arrives in two pieces.
  Bytes command = Hex("1B 1D 1E 12 07 02 1B 1D 1F");
  // Cuts the command after 1B 1D 1E 12. The pause makes it likely that the server receives the
  // halves separately and has to join them; TCP alone would be free to deliver them as one.
  ASSERT_EQ(::send(fd, command.data(), 4, 0), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(::send(fd, command.data() + 4, command.size() - 4, 0), static_cast<ssize_t>(command.size() - 4));
  pollfd p{fd, POLLIN, 0};
  // Waits at most three seconds, so a missing answer fails here and the recv below does not block
  // for good.
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  uint8_t buf[64];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  EXPECT_EQ(HexOf(Bytes(buf, buf + n)), "1B 1D 1E 12 07 02 10 27 00 00 1B 1D 1F");
}

}  // namespace
}  // namespace talvoris::emulator
