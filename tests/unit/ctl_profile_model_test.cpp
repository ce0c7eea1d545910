// Profiles against a menu in memory: names that cannot name their item, and a profile read back
// as it was written.
#include "ctl/ctl_profile.h"

#include <cstdint>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comm/hex_text.h"
#include "ctl/ctl_command_line.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_items.h"
#include "platform/strings.h"
#include "tests/unit/menu_test_support.h"

namespace talvoris::test {
namespace {

using ::testing::HasSubstr;

// Base page: a plain item, two items of one name, an item without a name, a name with a blank,
// a whole command (no value) and a 3-byte item.
constexpr const char* kMenu =
    "[GlobalSettings]\nMenuVersion=0\n"
    "[BaseSection]\nItemCount=7\n"
    "[BaseItem01]\nName=Density\nTitle.EN=Density\nGetInstruction=20\nSetInstruction=1B 1D 1E 04 20\nParameterCount=1\n"
    "RuleType=ENUM\nRule.EN=0=Light\\r1=Dark\n"
    "[BaseItem02]\nName=Twin\nGetInstruction=21\nSetInstruction=1B 1D 1E 04 21\nParameterCount=1\nRuleType=ENUM\nRule.EN=0=A\\r1=B\n"
    "[BaseItem03]\nName=Twin\nGetInstruction=22\nSetInstruction=1B 1D 1E 04 22\nParameterCount=1\nRuleType=ENUM\nRule.EN=0=A\\r1=B\n"
    "[BaseItem04]\nGetInstruction=23\nSetInstruction=1B 1D 1E 04 23\nParameterCount=1\nRuleType=ENUM\nRule.EN=0=A\\r1=B\n"
    "[BaseItem05]\nName=Two words\nGetInstruction=24\nSetInstruction=1B 1D 1E 04 24\nParameterCount=1\nRuleType=ENUM\nRule.EN=0=A\\r1=B\n"
    "[BaseItem06]\nName=Firmware\nGetInstruction=25\nSetInstruction=1B 1D 1E 12 0B 1B 1D 1F\nParameterCount=1\nRuleType=ENUM\nRule.EN=0=A\n"
    "[BaseItem07]\nName=Positions\nGetInstruction=26\nSetInstruction=1B 1D 1E 04 26\nParameterCount=3\n"
    "RuleType=ENUM\nRule.EN=1=First\\r2=Second\\r3=Third\n";

class CtlProfileModelTest : public MenuTest {};

TEST_F(CtlProfileModelTest, NamesThatCannotNameTheirItemFallBackToTheIndex) {
  TSchemeOptions2 model = LoadMenu(kMenu);
  for (int32_t i = 0; i < model.GetItemLength(kPageBase); ++i) model.SetItem_ValueCurrent(kPageBase, i, 1);
  model.SetItem_ValueCurrent(kPageBase, 6, 0xA00000);
  const ctl::Profile profile = ctl::ProfileOfModel(model, "RK-1");
  const std::string text = ctl::ProfileText(profile, "Taken from \"RK-1\"\nsomewhere");
  EXPECT_EQ(text,
            "# talvoris-ctl settings profile: \"NAME = VALUE\" lines under their page; \"#\" starts a comment.\n"
            "# Taken from \"RK-1\" somewhere\n"
            "talvoris-profile 1\nmodel RK-1\nmenu-version 0\n\n[base]\n"
            "# Density\nDensity = 1  # Dark\n"
            "@1 = 1  # B\n@2 = 1  # B\n@3 = 1  # B\n@4 = 1  # B\n"
            "Positions = 10485760  # 1, 3\n");

  // Read back, the profile names the same items with the same values.
  const ctl::Profile read = ctl::ParseProfile(text, "p");
  EXPECT_EQ(read.model, "RK-1");
  ASSERT_EQ(read.items.size(), 6u);
  EXPECT_EQ(read.items[0].title, "Density");
  EXPECT_EQ(read.items[0].valueTitle, "Dark");
  const std::vector<ctl::MatchedItem> matched = ctl::MatchProfile(read, model, "p");
  ASSERT_EQ(matched.size(), 6u);
  const int32_t indices[] = {0, 1, 2, 3, 4, 6};
  for (size_t i = 0; i < matched.size(); ++i) {
    EXPECT_EQ(matched[i].index, indices[i]);
    EXPECT_EQ(matched[i].value, i == 5 ? 0xA00000 : 1);
  }

  // "@1" names item 1 only while item 1 has no name of its own.
  TSchemeOptions2 renamed = LoadMenu(ReplaceAll(kMenu, "[BaseItem02]\nName=Twin", "[BaseItem02]\nName=Single"));
  try {
    ctl::MatchProfile(read, renamed, "p");
    ADD_FAILURE() << "matched an index whose item now has a name";
  } catch (const ctl::CtlError& e) {
    EXPECT_EQ(e.code, ctl::kCtlBadProfile);
    EXPECT_THAT(e.what(), HasSubstr("p, line 10: the printer's menu has no settable item \"@1\" on page base"));
  }
}

TEST_F(CtlProfileModelTest, DamagedFilesEndInABadProfileAndNothingElse) {
  TSchemeOptions2 model = LoadMenu(kMenu);
  for (int32_t i = 0; i < model.GetItemLength(kPageBase); ++i) model.SetItem_ValueCurrent(kPageBase, i, 1);
  const std::string good = ctl::ProfileText(ctl::ProfileOfModel(model, "RK-1"), "origin");
  // Deterministic damage: flipped, inserted and dropped bytes, and files cut short.
  std::mt19937 random(12);
  const std::string alphabet = "=#[]@-+ \t\r\n\0\xFF\xC3\x80" "0123456789abcdefghijklmnopqrstuvwxyz";
  size_t refused = 0;
  for (int run = 0; run < 3000; ++run) {
    std::string text = good;
    for (int n = 1 + static_cast<int>(random() % 4); n > 0 && !text.empty(); --n) {
      const size_t at = random() % text.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 4) {
        case 0: text[at] = c; break;
        case 1: text.insert(at, 1, c); break;
        case 2: text.erase(at, 1); break;
        default: text.resize(at); break;
      }
    }
    try {
      const ctl::Profile p = ctl::ParseProfile(text, "p");
      for (const ctl::MatchedItem& m : ctl::MatchProfile(p, model, "p")) {
        TSettingItem item;
        model.GetItem(m.page, m.index, item);
        // Whatever is accepted can be sent as it stands.
        ASSERT_TRUE(WireValueFits(m.value, item.nParameterByte)) << text;
      }
    } catch (const ctl::CtlError& e) {
      ASSERT_EQ(e.code, ctl::kCtlBadProfile) << e.what();
      ASSERT_THAT(e.what(), HasSubstr("Nothing was sent"));
      ++refused;
    }
  }
  EXPECT_GT(refused, 1000u);
}

}  // namespace
}  // namespace talvoris::test
