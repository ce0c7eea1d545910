// The emulator's "state" control command: each register is set and then answered on the wire
// as the printer's dialogs ask for it; bad names and values are refused and change nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "emulator/clock.h"
#include "emulator/engine.h"
#include "emulator/model.h"
#include "emulator/state_control.h"

namespace talvoris::emulator {
namespace {

// Sets registers through the text command RunStateCommand and reads them back through the byte
// protocol, so a value must survive both paths. Frame puts the start and end sequences around a
// command body, and Ask feeds it and returns the reply as spaced hex. An empty argument string
// returns the whole listing, which the refusal test compares before and after its bad commands.
Bytes Frame(std::initializer_list<uint8_t> body) {
  Bytes out = {0x1B, 0x1D, 0x1E};
  out.insert(out.end(), body);
  out.insert(out.end(), {0x1B, 0x1D, 0x1F});
  return out;
}

std::string Ask(Engine& engine, std::initializer_list<uint8_t> body) {
  engine.Feed(Frame(body));
  return HexWithBlanks(engine.TakeReply());
}

TEST(EmulatorStateTest, RegistersAreSetAndAnsweredOnTheWire) {
  ManualClock clock;
  Engine engine(ModelIJ560(), clock);
  // The largest 32-bit count, so all four reply bytes are FF; one more is refused in the next
  // test.
  EXPECT_EQ(RunStateCommand(engine, "PageCount 4294967295"), "ok\n");
  EXPECT_EQ(Ask(engine, {0x12, 0x07, 0x02}), "1B 1D 1E 12 07 02 FF FF FF FF 1B 1D 1F");
  EXPECT_EQ(RunStateCommand(engine, "InkLevel 101"), "ok\n");
  EXPECT_EQ(Ask(engine, {0x12, 0x07, 0x07}), "1B 1D 1E 12 07 07 65 1B 1D 1F");
  EXPECT_EQ(RunStateCommand(engine, "DryingTime 199"), "ok\n");
  EXPECT_EQ(Ask(engine, {0x12, 0x09}), "1B 1D 1E 12 09 C7 00 1B 1D 1F");
  // 65415 is FF87 in hex and goes out low byte first, as 87 FF.
  EXPECT_EQ(RunStateCommand(engine, "VerticalTwoByte 65415"), "ok\n");
  EXPECT_EQ(Ask(engine, {0x12, 0x14, 0x00}), "1B 1D 1E 12 14 00 87 FF 1B 1D 1F");
  EXPECT_EQ(RunStateCommand(engine, "VerticalOneByte 200"), "ok\n");
  EXPECT_EQ(Ask(engine, {0x12, 0x16, 0x00}), "1B 1D 1E 12 16 00 C8 1B 1D 1F");
  EXPECT_EQ(RunStateCommand(engine, "Firmware 1.4.0.2"), "ok\n");
  EXPECT_EQ(Ask(engine, {0x12, 0x0B}), "1B 1D 1E 12 0B 01 04 00 02 1B 1D 1F");
  const std::string listing = RunStateCommand(engine, "");
  EXPECT_NE(listing.find("PageCount=4294967295\nInkLevel=101\nDryingTime=199\n"), std::string::npos) << listing;
  EXPECT_TRUE(listing.ends_with("Firmware=1.4.0.2\nok\n")) << listing;
}

TEST(EmulatorStateTest, BadNamesAndValuesAreRefused) {
  ManualClock clock;
  Engine engine(ModelIJ560(), clock);
  const std::string before = RunStateCommand(engine, "");
  // Just past a limit or malformed: 256 does not fit the ink level's one byte, and a firmware
  // version needs exactly four parts.
  for (const char* args : {"InkLevel 256", "InkLevel -1", "InkLevel", "PageCount 4294967296", "DryingTime 1e3",
                           "Firmware 1.2.3", "Firmware 1.2.3.4.5", "Firmware 1.2.3.256", "Colour 3"}) {
    EXPECT_TRUE(RunStateCommand(engine, args).starts_with("error ")) << args;
  }
  EXPECT_EQ(RunStateCommand(engine, ""), before);
}

}  // namespace
}  // namespace talvoris::emulator
