/*
 * Checks how the items of a loaded menu are looked up, changed and filled from reply bytes. Tests
 * load a menu written as text, act on the TSchemeOptions2 made from it and read the current values
 * back. Items in BasePageMenu start at 7, which makes three outcomes easy to tell apart: 7 means
 * untouched, N means reset to unknown, and other numbers come from the call under test. Reply
 * builds the framed bytes, and its count and tail can be made wrong on purpose.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "menu/scheme_options.h"
#include "tests/unit/menu_test_support.h"

namespace talvoris::test {
namespace {

// Base page: 1A (1 byte), 1B (2 bytes, or 1 when asked), 1C (3 bytes), "1a"-style and
// one-digit instructions, all with default values that show whether a read replaced them.
std::string BasePageMenu(int secondItemBytes = 2) {
  // The advance page has an item with the same instruction, 1A, as the first base item, so a base
  // reply that spilled over to the other page would show.
  return "[BaseSection]\nItemCount=5\n"
         "[BaseItem01]\nName=a\nGetInstruction=1A\nParameterCount=1\nDefault=7\n"
         "[BaseItem02]\nName=b\nGetInstruction=1B\nParameterCount=" +
         std::to_string(secondItemBytes) +
         "\nDefault=7\n"
         "[BaseItem03]\nName=c\nGetInstruction=1c\nParameterCount=3\nDefault=7\n"
         "[BaseItem04]\nName=d\nGetInstruction=A\nDefault=7\n"
         "[BaseItem05]\nName=e\nGetInstruction=2F\nDefault=7\n"
         "[AdvanceSection]\nItemCount=1\n[AdvanceItem01]\nGetInstruction=1A\nDefault=7\n";
}

// Entries are a key byte, a type byte and the value bytes. The count is passed separately so that
// it can disagree with the entries, and leaving out the tail lets a reply end in the middle of
// one.
std::vector<uint8_t> Reply(uint8_t count, std::vector<uint8_t> entries, bool withTail = true) {
  std::vector<uint8_t> r;
  // Nine bytes of frame: five of prefix, one of count and three of tail.
  r.reserve(entries.size() + 9);
  for (uint8_t b : {uint8_t{0x1B}, uint8_t{0x1D}, uint8_t{0x1E}, uint8_t{0x05}, uint8_t{0x03}, count}) r.push_back(b);
  for (uint8_t b : entries) r.push_back(b);
  if (withTail)
    for (uint8_t b : {uint8_t{0x1B}, uint8_t{0x1D}, uint8_t{0x1F}}) r.push_back(b);
  return r;
}

std::vector<int32_t> CurrentValues(const TSchemeOptions2& options, uint8_t page) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < options.GetItemLength(page); ++i) {
    TSettingItem item;
    options.GetItem(page, i, item);
    out.push_back(item.ValueCurrent);
  }
  return out;
}

using ItemAccessTest = MenuTest;
// What an item holds after a page reply that had no usable entry for it.
constexpr int32_t N = kNoValue;

TEST_F(ItemAccessTest, GetItemAndLengthFollowThePageTable) {
  TSchemeOptions2 options = LoadMenu(BasePageMenu());
  struct Case {
    uint8_t page;
    int32_t length;
  };
  // Pages 1, 100 and 101 reach the five base items and page 0 the single advance item. Unknown
  // pages have length 0, so a loop over them does nothing.
  const Case cases[] = {{0, 1}, {1, 5}, {100, 5}, {101, 5}, {99, 0}, {128, 0}, {5, 0}, {127, 0}, {255, 0}};
  for (const Case& c : cases) EXPECT_EQ(options.GetItemLength(c.page), c.length) << int(c.page);

  struct Out {
    uint8_t page;
    int32_t index;
  };
  // A wrong page or index leaves the caller's item as it was and reports nothing, so a caller has
  // to check the range or prefill the item.
  for (Out o : {Out{5, 0}, Out{100, -1}, Out{100, 5}, Out{99, 0}, Out{0, 1}}) {
    TSettingItem item;
    item.Name = "untouched";
    options.GetItem(o.page, o.index, item);
    EXPECT_EQ(item.Name, "untouched") << int(o.page) << "/" << o.index;
  }
  TSettingItem item;
  options.GetItem(101, 4, item);
  EXPECT_EQ(item.Name, "e");
}

TEST_F(ItemAccessTest, ItemsAreHandedOutAsCopies) {
  TSchemeOptions2 options = LoadMenu(BasePageMenu());
  TSettingItem item;
  options.GetItem(kPageBase, 0, item);
  // Changing the copy must not reach the menu; SetItem_ValueCurrent is the way to change a stored
  // value.
  item.ValueCurrent = 99;
  item.Name = "changed";
  EXPECT_EQ(Item(options, kPageBase, 0).ValueCurrent, 7);
  EXPECT_EQ(Item(options, kPageBase, 0).Name, "a");
}

TEST_F(ItemAccessTest, SetItemValueCurrentOnlyInsideThePage) {
  TSchemeOptions2 options = LoadMenu(BasePageMenu());
  // The value is stored as given: three wire bytes, the size of this item, could not carry -300.
  options.SetItem_ValueCurrent(1, 2, -300);
  // Index 5 is one past the last item; this call and the two after it are silently ignored.
  options.SetItem_ValueCurrent(100, 5, 1);
  options.SetItem_ValueCurrent(100, -1, 1);
  options.SetItem_ValueCurrent(5, 0, 1);
  EXPECT_EQ(CurrentValues(options, kPageBase), (std::vector<int32_t>{7, 7, -300, 7, 7}));
  EXPECT_EQ(CurrentValues(options, kPageAdvance), (std::vector<int32_t>{7}));
}

TEST_F(ItemAccessTest, PageRepliesSetEveryCurrentValueOfThePage) {
  struct Case {
    const char* name;
    // Decides how a type 2 entry for 1B is read: 05 80 is -5 for a two-byte item, but 128, the
    // second byte alone, for a one-byte item.
    int secondItemBytes;
    std::vector<uint8_t> reply;
    std::vector<int32_t> values;
  };
  // Items of the page without a usable entry become unknown, so old values do not linger. In the
  // two count cases one entry more than the count is read: count 0 sets 1A, and count 1 sets 1A
  // and 1B but not 2F. An unknown type ends the reading, because the length of its value is not
  // known, and the entries before it stay.
  const Case cases[] = {
      {"one and two byte entries", 2, Reply(2, {0x1A, 1, 0xC8, 0x1B, 2, 0x05, 0x80}), {-56, -5, N, N, N}},
      {"two bytes for a one-byte item", 1, Reply(2, {0x1A, 1, 0xC8, 0x1B, 2, 0x05, 0x80}), {-56, 128, N, N, N}},
      {"three bytes, lower-case instruction", 2, Reply(1, {0x1C, 3, 0x01, 0x02, 0x03}), {N, N, 66051, N, N}},
      {"first of two equal keys", 2, Reply(2, {0x1A, 1, 0x01, 0x1A, 1, 0x02}), {1, N, N, N, N}},
      {"one-digit instruction never matches", 2, Reply(1, {0x0A, 1, 0x05}), {N, N, N, N, N}},
      {"count field 0 still allows one entry", 2, Reply(0, {0x1A, 1, 0x01, 0x1B, 1, 0x02, 0, 0, 0, 0, 0}),
       {1, N, N, N, N}},
      {"count field smaller than the entries", 2, Reply(1, {0x1A, 1, 1, 0x1B, 1, 2, 0x2F, 1, 3, 0, 0, 0, 0, 0}),
       {1, 2, N, N, N}},
      {"unknown type keeps the entries before it", 2, Reply(3, {0x1A, 1, 0x01, 0x1B, 9, 0x02, 0x2F, 1, 0x03}),
       {1, N, N, N, N}},
      {"entry cut short by the length", 2, Reply(1, {0x1C, 3, 0x01, 0x02}, false), {N, N, N, N, N}},
      {"key without a type", 2, Reply(5, {0x1A}, false), {N, N, N, N, N}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSchemeOptions2 options = LoadMenu(BasePageMenu(c.secondItemBytes));
    options.SetAllCurrentValues_ForPage(c.reply.data(), kPageBase, static_cast<int32_t>(c.reply.size()));
    EXPECT_EQ(CurrentValues(options, kPageBase), c.values);
    EXPECT_EQ(CurrentValues(options, kPageAdvance), (std::vector<int32_t>{7}));
  }
}

TEST_F(ItemAccessTest, PageRepliesThatChangeNothing) {
  std::vector<uint8_t> full = Reply(1, {0x1A, 1, 0x01});
  struct Case {
    const char* name;
    uint8_t page;
    int32_t length;
  };
  // Six bytes are the frame up to the count, with no room for an entry. Such a reply leaves the
  // values at 7, whereas one more byte, a key without a type, already resets the page to unknown.
  const Case cases[] = {{"six bytes", kPageBase, 6}, {"no bytes", kPageBase, 0}, {"negative length", kPageBase, -4},
                        {"page without items table", 5, static_cast<int32_t>(full.size())}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSchemeOptions2 options = LoadMenu(BasePageMenu());
    options.SetAllCurrentValues_ForPage(full.data(), c.page, c.length);
    EXPECT_EQ(CurrentValues(options, kPageBase), (std::vector<int32_t>{7, 7, 7, 7, 7}));
  }
  TSchemeOptions2 options = LoadMenu(BasePageMenu());
  // The length claims 100 bytes, so the null pointer itself has to be checked before reading.
  options.SetAllCurrentValues_ForPage(nullptr, kPageBase, 100);
  EXPECT_EQ(CurrentValues(options, kPageBase), (std::vector<int32_t>{7, 7, 7, 7, 7}));
}

TEST_F(ItemAccessTest, JunkRepliesNeverReadPastTheirLength) {
  // Every reply lives in a buffer of exactly its length, so a sanitizer build sees any
  // read beyond it.
  TSchemeOptions2 options = LoadMenu(BasePageMenu(1));
  // Whatever the bytes, a value is either unknown or one that the wire encoding can carry.
  auto expectDecodableValues = [&] {
    for (int32_t v : CurrentValues(options, kPageBase))
      ASSERT_TRUE(v == N || (v >= -32767 && v <= 0xFFFFFF)) << v;
  };
  // The fixed seed repeats the same junk on each run, so a failure can be reproduced.
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> junk(random() % 40);
    // About one byte in six is drawn from 0 to 3, so valid type bytes turn up often enough for
    // entries to be decoded and not just rejected.
    for (uint8_t& b : junk) b = static_cast<uint8_t>(random() % 6 == 0 ? random() % 4 : random());
    options.SetAllCurrentValues_ForPage(junk.data(), kPageBase, static_cast<int32_t>(junk.size()));
    expectDecodableValues();
  }
  // Read as entries, this is key 2, type 2 and two value bytes, over and over; the growing length
  // cuts that chain at each possible point.
  std::vector<uint8_t> allTwos(300, 2);
  for (size_t len = 0; len <= allTwos.size(); ++len) {
    std::vector<uint8_t> r(allTwos.begin(), allTwos.begin() + static_cast<ptrdiff_t>(len));
    options.SetAllCurrentValues_ForPage(r.data(), kPageBase, static_cast<int32_t>(len));
    expectDecodableValues();
  }
}

TEST_F(ItemAccessTest, AffirmReadDisableAndHexHelpers) {
  TSchemeOptions2 options = LoadMenu("[GlobalSettings]\nAffirmReadDisable=0\n");
  EXPECT_FALSE(options.GlobalInfos().AffirmReadDisable);
  // The setter overrides the value loaded from the menu text.
  options.SetAffirmReadDisableStatus(true);
  EXPECT_TRUE(options.GlobalInfos().AffirmReadDisable);

  // Blanks and a tab separate the pairs here. The five bytes found are then searched for in a
  // reply with two stray bytes in front, hence the offset 2.
  Bytes prefix = options.HexString2AnsiString("1B 1D\t1E 05 03", false);
  std::vector<uint8_t> reply = {0x00, 0x7F, 0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x01};
  EXPECT_EQ(options.FindMem(prefix.data(), reply.data(), 5, static_cast<int32_t>(reply.size())), 2);
}

}  // namespace
}  // namespace talvoris::test
