// The set commands every sender composes: one item, and several items in one run of the setting mode.
#include "menu/set_command.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comm/hex_text.h"

namespace talvoris {
namespace {

using ::testing::ElementsAre;

TTagSections Sections() {
  TTagSections g;
  g.EnterInstruction = kDefaultEnterInstruction;
  g.SaveInstruction = kDefaultSaveInstruction;
  g.InstructionTail = kDefaultInstructionTail;
  return g;
}

TSettingItem Item(const std::string& set, uint32_t bytes) {
  TSettingItem item;
  item.SetInstruction = set;
  item.nParameterByte = bytes;
  return item;
}

TEST(SetCommandTest, SeveralItemsShareOneEnterAndOneSave) {
  const TTagSections g = Sections();
  const TSettingItem density = Item("1B 1D 1E 04 20", 1), top = Item(" 1B 1D 1E 04 27 ", 2), fonts = Item("1B 1D 1E 04 25", 3);
  const std::vector<ItemSetting> settings = {{&density, 2}, {&top, -36}, {&fonts, 0xA00000}};
  EXPECT_THAT(ComposeSetCommandTexts(g, settings),
              ElementsAre("1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 20 02 1B 1D 1F 1B 1D 1E 04 27 24 80 1B 1D 1F "
                          "1B 1D 1E 04 25 A0 00 00 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F"));
  // One item is framed as the item dialog frames it.
  const std::vector<ItemSetting> one = {{&top, -36}};
  EXPECT_THAT(ComposeSetCommandTexts(g, one), ElementsAre(ComposeSetCommandText(g, top, -36)));
  EXPECT_EQ(ComposeSetCommandText(g, top, -36), "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 27 24 80 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F");
  EXPECT_TRUE(ComposeSetCommandTexts(g, {}).empty());
}

TEST(SetCommandTest, SettingsBeyondOneTextAreSpreadOverWholeRuns) {
  const TTagSections g = Sections();
  const TSettingItem item = Item("1B 1D 1E 04 20", 1);
  // 9 bytes per item: 500 items do not fit 4096 bytes.
  const std::vector<ItemSetting> settings(500, ItemSetting{&item, 1});
  const std::vector<std::string> texts = ComposeSetCommandTexts(g, settings);
  ASSERT_EQ(texts.size(), 2u);
  size_t items = 0;
  for (const std::string& t : texts) {
    EXPECT_LE(t.size(), kMaxCommandTextChars);
    EXPECT_EQ(t.rfind(std::string(kDefaultEnterInstruction) + " ", 0), 0u);
    EXPECT_EQ(t.substr(t.size() - std::string(kDefaultSaveInstruction).size()), kDefaultSaveInstruction);
    for (size_t at = t.find("04 20 01"); at != std::string::npos; at = t.find("04 20 01", at + 1)) ++items;
    EXPECT_NO_THROW(HexTextToBytesFixedStride(t));
  }
  EXPECT_EQ(items, 500u);
  // A value that does not fit its bytes is refused, as for one item.
  const std::vector<ItemSetting> wide = {{&item, 1}, {&item, 300}};
  EXPECT_THROW(ComposeSetCommandTexts(g, wide), CommandTextError);
}

}  // namespace
}  // namespace talvoris
