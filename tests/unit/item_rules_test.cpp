/*
 * Checks how the rule text of a menu item becomes a list of values with titles, and how a value is
 * turned back into a title. The text steps are tested first, then ParseItemRule on items built by
 * hand, then the title lookup on single items and through a loaded menu. Problems surface in two
 * ways: a message box recorded in boxes_, which the fixture shares with the test body, or a thrown
 * MenuLoadError. Tests that count boxes per rule have to clear boxes_ before each one.
 */
#include "menu/item_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "menu/menu_load_error.h"
#include "tests/unit/menu_test_support.h"

namespace talvoris::test {
namespace {

using Pairs = std::vector<std::pair<int32_t, std::string>>;

TSettingItem RuleItem(const char* type, std::string rule, const char* title = "Item") {
  TSettingItem item;
  item.Title = title;
  item.RuleType = type;
  item.RuleString = std::move(rule);
  return item;
}

// Joins the two parallel lists and checks that both are as long as nRuleValueCount. The loop stops
// at the shorter list, so a mismatch shows as a failed expectation instead of a read past the end.
Pairs PairsOf(const TSettingItem& item) {
  EXPECT_EQ(item.RuleValues.RuleValue.size(), item.nRuleValueCount);
  EXPECT_EQ(item.RuleValues.RuleTitle.size(), item.nRuleValueCount);
  Pairs out;
  for (size_t i = 0; i < item.RuleValues.RuleValue.size() && i < item.RuleValues.RuleTitle.size(); ++i)
    out.emplace_back(item.RuleValues.RuleValue[i], item.RuleValues.RuleTitle[i]);
  return out;
}

// The index is the zero-based place of the entry in the rule: the empty entry of "0=Off,,1=On" is
// reported as (1). The text is compared whole, so its spelling has to stay equal to the parser's.
std::string EnumError(const std::string& title, int index) {
  return "while parseing Enum rule\"" + title + "\"(" + std::to_string(index) + ")Exception !";
}

using ItemRulesTest = MenuTest;

TEST(RuleTextTest, UnescapeRuleToken) {
  // A ^ stands for a space and a ` for a tab. The ends are trimmed after the replacement, which is
  // why "``x``" gives "x" and "^^" gives nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"^Paper^out^", "Paper out"}, {"a`b", "a\tb"}, {"``x``", "x"}, {"\r\n 5 \x01", "5"}, {"", ""}, {"^^", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UnescapeRuleToken(in), out) << in;
}

TEST(RuleTextTest, PrepareAndSplit) {
  struct Case {
    const char* rule;
    std::vector<std::string> tokens;
  };
  // Blanks inside the text are turned into ^ and ` before the split, and a written \r separates
  // entries like a comma. A \r next to a comma or at the end adds no empty token, while a doubled
  // or final comma does. Quotes protect commas, a doubled quote is one quote, and an unclosed
  // quote runs to the end.
  const Case cases[] = {
      {"0=Off,1=On", {"0=Off", "1=On"}},
      {"0=Off\\r1=On", {"0=Off", "1=On"}},
      {"0=Off,\\r1=On\\r", {"0=Off", "1=On"}},
      {"  0 = Paper out", {"0^=^Paper^out"}},
      {"0=a\tb", {"0=a`b"}},
      {"0=Off,,1=On", {"0=Off", "", "1=On"}},
      {"0=Off,1=On,", {"0=Off", "1=On", ""}},
      {"\"0=a,b\",1=c", {"0=a,b", "1=c"}},
      {"\"say \"\"hi\"\"\"", {"say^\"hi\""}},
      {"\"unclosed,1=x", {"unclosed,1=x"}},
      {"\"a\"b", {"a", "b"}},
      {"", {}},
      {"\\r\\r", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(SplitRuleTokens(PrepareRuleText(c.rule)), c.tokens);
  }
  // Control characters other than line breaks still separate; text after a NUL is ignored.
  EXPECT_EQ(SplitRuleTokens(std::string("a\x01" "b", 3)), (std::vector<std::string>{"a", "b"}));
  // The length is passed because the string would otherwise end at the NUL. The comma before the
  // NUL still yields its empty last token.
  EXPECT_EQ(SplitRuleTokens(std::string("a,\0b,c", 6)), (std::vector<std::string>{"a", ""}));
}

TEST_F(ItemRulesTest, EnumRules) {
  struct Case {
    const char* rule;
    Pairs pairs;
    std::vector<int> errorIndexes;
  };
  // A bad entry keeps its place with the value 0, so later entries do not shift. Only the first
  // "=" divides number from title, and a number too wide for 32 bits counts as unreadable.
  const Case cases[] = {
      {"0=Off,1=On", {{0, "Off"}, {1, "On"}}, {}},
      {"0=Off\\r1=On", {{0, "Off"}, {1, "On"}}, {}},
      {"0 = Paper out,1 =  Paper  near end ", {{0, "Paper out"}, {1, "Paper  near end"}}, {}},
      {"0x10=Sixteen,$1F=Hex,x20=Bare x,-3=Minus", {{16, "Sixteen"}, {31, "Hex"}, {32, "Bare x"}, {-3, "Minus"}}, {}},
      {"A=Bad,1=Good", {{0, "Bad"}, {1, "Good"}}, {0}},
      {"0=Off,,1=On", {{0, "Off"}, {0, ""}, {1, "On"}}, {1}},
      {"5,6=Six", {{0, ""}, {6, "Six"}}, {0}},  // no "=": no name, no title
      {"0=a=b", {{0, "a=b"}}, {}},
      {"0=Tab\there", {{0, "Tab\there"}}, {}},
      {"\"1=One, two\"", {{1, "One, two"}}, {}},
      {"", {}, {}},
      {"99999999999=Big", {{0, "Big"}}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // The record lives for the whole test, so boxes from earlier rules would be counted again
    // without this.
    boxes_.clear();
    TSettingItem item = RuleItem("ENUM", c.rule, "Paper");
    ParseItemRule(item);
    EXPECT_EQ(PairsOf(item), c.pairs);
    ASSERT_EQ(boxes_.size(), c.errorIndexes.size());
    for (size_t i = 0; i < boxes_.size(); ++i) {
      EXPECT_EQ(boxes_[i].text, EnumError("Paper", c.errorIndexes[i]));
      EXPECT_EQ(boxes_[i].caption, "Rule parse error");
      EXPECT_EQ(boxes_[i].icon, MsgIcon::Error);
      EXPECT_EQ(boxes_[i].owner, nullptr);
    }
  }
}

TEST_F(ItemRulesTest, RuleTypeIsCaseInsensitiveAndOtherTypesParseNothing) {
  TSettingItem lower = RuleItem("enum", "1=On");
  ParseItemRule(lower);
  EXPECT_EQ(PairsOf(lower), (Pairs{{1, "On"}}));
  // The type has to match as a whole, so "ENUMS" is not taken for ENUM. An unknown type is no
  // error and raises no box.
  for (const char* type : {"", "RANGE", "ENUMS"}) {
    TSettingItem item = RuleItem(type, "1=On");
    ParseItemRule(item);
    EXPECT_EQ(item.nRuleValueCount, 0u) << type;
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ItemRulesTest, SerialRules) {
  struct Case {
    const char* rule;
    Pairs pairs;
  };
  // The shown number is the value plus DisplayAdd, but the millimetres come from the value itself:
  // 2 gives 2+1=3 and 2*0.5=1.00. Swapped limits are put in order, the sign of Step is dropped,
  // and the first of two equal keys wins. A factor of 0.001 or less in size adds no millimetre
  // part.
  const Case cases[] = {
      {"Min=0,Max=6,Step=2,DisplayAdd=1,Title=^dots,mmMultiply=0.5",
       {{0, "1 dots\t ( 0.00mm )"}, {2, "3 dots\t ( 1.00mm )"}, {4, "5 dots\t ( 2.00mm )"}, {6, "7 dots\t ( 3.00mm )"}}},
      {"Min=10\\rMax=0\\rStep=5\\rDisplayAdd=0", {{0, "0"}, {5, "5"}, {10, "10"}}},
      {"Min=0,Max=5,Step=-2,DisplayAdd=0", {{0, "0"}, {2, "2"}, {4, "4"}}},
      {"Min=1,Max=2,Step=1,DisplayAdd=0,mmMultiply=0.001", {{1, "1"}, {2, "2"}}},
      {"Min=1,Max=2,Step=1,DisplayAdd=0,mmMultiply=-0.001", {{1, "1"}, {2, "2"}}},
      {"Min=1,Max=1,Step=1,DisplayAdd=0,mmMultiply=0.0011", {{1, "1\t ( 0.00mm )"}}},
      {"Min=-2,Max=2,Step=2,DisplayAdd=0,Title=mm,mmMultiply=-0.25",
       {{-2, "-2mm\t ( 0.50mm )"}, {0, "0mm\t ( 0.00mm )"}, {2, "2mm\t ( -0.50mm )"}}},
      {"min=0,MAX=1,sTeP=1,displayadd=100,title=%", {{0, "100%"}, {1, "101%"}}},
      {"Min=0,Min=5,Max=1,Step=1,DisplayAdd=0", {{0, "0"}, {1, "1"}}},
      {"Min=$10,Max=0x11,Step=1,DisplayAdd=0,mmMultiply=abc", {{16, "16"}, {17, "17"}}},
      {"Min=2147483647,Max=2147483647,Step=1,DisplayAdd=1", {{2147483647, "2147483648"}}},
      {"Min=0,Max=3,Step=7,DisplayAdd=0", {{0, "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    TSettingItem item = RuleItem("SERIAL", c.rule);
    ParseItemRule(item);
    EXPECT_EQ(PairsOf(item), c.pairs);
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ItemRulesTest, SerialRulesThatEndTheLoading) {
  struct Case {
    const char* rule;
    const char* problemMentions;
    size_t boxes;
  };
  // A missing key raises a box as well as the exception; a key with an unusable value only throws.
  // The last row has 65537 values, one too many, and the full range has 2^32, which would wrap to
  // 0 in a 32-bit count.
  const Case cases[] = {
      {"Min = 0,Max=6,Step=2,DisplayAdd=1", "Min", 0},
      {"Min=0,Max=6,Step=x,DisplayAdd=1", "Step", 0},
      {"Min=0,Max=6,Step=0,DisplayAdd=1", "Step", 0},
      {"Min=0,Max=6,Step=1", "DisplayAdd", 1},
      {"", "Min", 1},
      {"Min=0,Max=6,Step=1,DisplayAdd=99999999999", "DisplayAdd", 0},
      {"Min=-2147483648,Max=2147483647,Step=1,DisplayAdd=0", "values", 0},
      {"Min=0,Max=65536,Step=1,DisplayAdd=0", "values", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    boxes_.clear();
    TSettingItem item = RuleItem("SERIAL", c.rule, "Line feed");
    try {
      ParseItemRule(item);
      ADD_FAILURE() << "no error";
    } catch (const MenuLoadError& e) {
      EXPECT_EQ(e.ItemTitle(), "Line feed");
      EXPECT_NE(e.Problem().find(c.problemMentions), std::string::npos) << e.Problem();
    }
    ASSERT_EQ(boxes_.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(boxes_[0].text, "while parseing Serial rule\"Line feed\"Exception !\r\nMay be leak to write a key word");
      EXPECT_EQ(boxes_[0].caption, "Rule parse error");
      EXPECT_EQ(boxes_[0].icon, MsgIcon::Error);
    }
  }
}

TEST_F(ItemRulesTest, RuleSizesAtTheLimit) {
  // Exactly 65536 values over the whole 32-bit range is accepted.
  TSettingItem wide = RuleItem("SERIAL", "Min=-2147483648,Max=2147483647,Step=65536,DisplayAdd=0");
  ParseItemRule(wide);
  ASSERT_EQ(wide.nRuleValueCount, 65536u);
  // The last value is 2147418112. One more step would pass the 32-bit maximum, so the series has
  // to end without overflowing.
  EXPECT_EQ(wide.RuleValues.RuleValue.back(), -2147483648 + 65535LL * 65536);

  // An empty entry normally raises a box, so the empty record below shows that the size is refused
  // before entries are reported.
  TSettingItem manyEntries = RuleItem("ENUM", std::string(65536, ','));  // 65537 entries
  EXPECT_THROW(ParseItemRule(manyEntries), MenuLoadError);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ItemRulesTest, TitleForValueOfOneAndTwoByteItems) {
  // When a value is listed twice, the later title wins.
  TSettingItem item = RuleItem("ENUM", "5=First five,6=Six,5=Second five");
  ParseItemRule(item);
  for (uint32_t bytes : {1u, 2u}) {
    item.nParameterByte = bytes;
    EXPECT_EQ(TitleForValue(item, 5), "Second five");
    EXPECT_EQ(TitleForValue(item, 6), "Six");
    EXPECT_EQ(TitleForValue(item, 7), "");
  }
  for (uint32_t bytes : {0u, 4u}) {
    item.nParameterByte = bytes;
    EXPECT_EQ(TitleForValue(item, 5), "") << bytes;
  }
}

TEST_F(ItemRulesTest, TitleForValueOfPositionSets) {
  struct Case {
    int ruleValues;
    int32_t value;
    const char* title;
  };
  // Position 1 is bit 23 and position 24 is bit 0, so bits 23 and 21 read as "1, 3". The number of
  // rule values limits which positions count, and "No" means that none was left.
  const Case cases[] = {
      {8, (1 << 23) | (1 << 21), "1, 3"},
      {8, 0xFF, "No"},  // positions 17 to 24 are past the rule's 8
      {8, 0, "No"},
      {24, (1 << 23) | (1 << 21) | 1, "1, 3, 24"},
      {30, static_cast<int32_t>(0xFF000000u) | 1, "24"},  // nothing past position 24
      {0, 0xFFFFFF, "No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TSettingItem item;
    item.nParameterByte = 3;
    for (int i = 0; i < c.ruleValues; ++i) {
      item.RuleValues.RuleValue.push_back(i);
      // These titles are one less than the positions, so a lookup that returned them would give
      // "0, 2" where "1, 3" is expected.
      item.RuleValues.RuleTitle.push_back(std::to_string(i));
    }
    item.nRuleValueCount = static_cast<uint32_t>(c.ruleValues);
    EXPECT_EQ(TitleForValue(item, c.value), c.title);
  }
}

TEST_F(ItemRulesTest, GetTitleFromValueLooksTheItemUp) {
  TSchemeOptions2 options = LoadMenu(
      "[AdvanceSection]\nItemCount=2\n"
      "[AdvanceItem01]\nParameterCount=1\nRuleType=ENUM\nRule.EN=0=Off\\r1=On\n"
      "[AdvanceItem02]\nParameterCount=3\nRuleType=SERIAL\nRule.EN=Min=1,Max=8,Step=1,DisplayAdd=0\n");
  std::string title = "stale";
  options.GetTitleFromValue(kPageAdvance, 0, title, 1);
  EXPECT_EQ(title, "On");
  EXPECT_EQ(options.GetTitleFromValue(kPageAdvance, 1, 0xA00000), "1, 3");
  // The variable still holds "On", so an index past the last item has to overwrite it with an
  // empty title.
  options.GetTitleFromValue(kPageAdvance, 2, title, 1);
  EXPECT_EQ(title, "");
  EXPECT_EQ(options.GetTitleFromValue(5, 0, 1), "");
  EXPECT_EQ(options.GetTitleFromValue(kPageAdvance, -1, 1), "");
}

}  // namespace
}  // namespace talvoris::test
