// Language choice, number parsing, resources and message boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "platform/language.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"

namespace talvoris {
namespace {

// The encoding and the @ modifier do not affect the id, and C and POSIX count as US English. The
// primary language alone cannot choose the code page: 0x0804 and 0x0404 share the low byte 0x04,
// yet one gives GB18030 and the other BIG5.
TEST(Language, LocaleNamesMapToWindowsIds) {
  struct Case {
    const char* locale;
    uint16_t id;
    const char* code_page;
  } cases[] = {
      {"zh_CN.UTF-8", 0x0804, "GB18030"}, {"zh_SG", 0x1004, "GB18030"},   {"zh_TW.UTF-8", 0x0404, "BIG5"},
      {"zh_HK.UTF-8", 0x0C04, "BIG5"},    {"zh_MO", 0x1404, "BIG5"},      {"ja_JP.UTF-8", 0x0411, "SHIFT_JIS"},
      {"ko_KR.UTF-8", 0x0412, "WINDOWS-1252"}, {"de_DE@euro", 0x0407, "WINDOWS-1252"},
      {"C", 0x0409, "WINDOWS-1252"},      {"POSIX", 0x0409, "WINDOWS-1252"}, {"en_US.UTF-8", 0x0409, "WINDOWS-1252"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LangIdFromLocaleName(c.locale), c.id) << c.locale;
    // The id comes from the table and not from the call above, so a wrong mapping there does not
    // also fail this check.
    EXPECT_STREQ(LegacyCodePageFor(c.id), c.code_page) << c.locale;
  }
}

TEST(Language, EnvironmentOrderIsLcAllThenLcMessagesThenLang) {
  const char* saved[3];
  const char* vars[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string copies[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = std::getenv(vars[i]);
    // The text is copied because the setenv calls below may invalidate the pointer, which is later
    // only tested for null.
    if (saved[i]) copies[i] = saved[i];
  }
  // Each variable gets a different language, so the id returned shows which one decided.
  setenv("LANG", "ja_JP.UTF-8", 1);
  setenv("LC_MESSAGES", "zh_HK.UTF-8", 1);
  setenv("LC_ALL", "", 1);  // set but empty: skipped
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0C04);
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0411);
  setenv("LC_ALL", "zh_CN.UTF-8", 1);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0804);
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) setenv(vars[i], copies[i].c_str(), 1);
    else unsetenv(vars[i]);
  }
}

TEST(Strings, ParseInt32) {
  // Hexadecimal may fill all 32 bits, so $FFFFFFFF gives -1, while a decimal must fit the signed
  // range and 2147483648 is refused. A sign may stand before the prefix, but a sign or prefix
  // without digits gives no value. The flag decides whether a bare x counts as a prefix.
  struct Case {
    const char* text;
    bool allow_x;
    std::optional<int32_t> expected;
  } cases[] = {
      {"10", true, 10},          {"-10", true, -10},        {"+3", true, 3},
      {"0x10", true, 16},        {"$10", true, 16},         {"x10", true, 16},
      {"x10", false, std::nullopt}, {"-$10", true, -16},    {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", true, std::nullopt}, {"", true, std::nullopt}, {"-", true, std::nullopt},
      {"0x", true, std::nullopt}, {"1 0", true, std::nullopt}, {"A", true, std::nullopt},
      {"99999999999999999999", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt32(c.text, c.allow_x), c.expected) << c.text;
}

TEST(Resources, LookupIgnoresCaseAndTestsCanRegister) {
  RegisterResource("Fixture_Table", "abc");
  // This has to stop the test on failure, as the next line dereferences the result.
  ASSERT_TRUE(FindResource("FIXTURE_table").has_value());
  EXPECT_EQ(*FindResource("fixture_TABLE"), "abc");
  EXPECT_FALSE(FindResource("no such resource").has_value());
}

TEST(MessagePump, ASleepWhileProcessingMessagesNeverEndsEarly) {
  int pumped = 0;
  MessagePump previous = SetMessagePump([&] { ++pumped; });
  const auto start = std::chrono::steady_clock::now();
  // Many short sleeps add up small errors: if each ended slightly early, the total would fall
  // below 50 ms.
  for (int i = 0; i < 50; ++i) SleepWithMessages(1);
  const auto took = std::chrono::steady_clock::now() - start;
  // The pump refers to a local counter, so it must be replaced before this function returns.
  SetMessagePump(previous);
  EXPECT_GE(took, std::chrono::milliseconds(50));
  EXPECT_GE(pumped, 50);
}

TEST(MessageBox, HandlerSeesEveryBoxAndAnswers) {
  std::vector<MessageBoxRequest> seen;
  MessageBoxHandler previous = SetMessageBoxHandler([&seen](const MessageBoxRequest& r) {
    seen.push_back(r);
    return MsgAnswer::No;
  });
  EXPECT_EQ(ShowMessageBox("text", "caption", MsgIcon::Error, MsgButtons::YesNo), MsgAnswer::No);
  // The handler holds a reference to the local list. It is put back before the size check, which
  // leaves the function at once when it fails.
  SetMessageBoxHandler(previous);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, "caption");
  EXPECT_EQ(seen[0].icon, MsgIcon::Error);
}

TEST(TextEncoding, MalformedUtf8BecomesOneReplacementMarkPerSequence) {
  // These three bytes are U+FFFD in UTF-8.
  const std::string mark = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"OUT-\xFF", "OUT-" + mark},
      {"\xFF\xFE", mark + mark},
      {"a\xC3(b", "a" + mark + "(b"},                      // a lead byte without its continuation
      {"\xE6\x97", mark},                                  // cut at the end
      {"\x80\x80x", mark + "x"},                           // continuation bytes without a lead
      {"\xC0\xAF", mark},                                  // overlong "/"
      {"\xED\xA0\x80", mark},                              // a surrogate
      {"\xF4\x90\x80\x80", mark},                          // beyond U+10FFFF
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  // A malformed sequence gets one mark however long it is: the four bytes beyond U+10FFFF give
  // one, but FF FE gives two because neither byte can start a sequence. A byte that merely follows
  // a broken lead, such as the bracket after C3, is kept. The text with a NUL passes its length, 3
  // + 1 + 6 = 10, since a plain literal would end at the NUL.
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
    EXPECT_TRUE(IsValidUtf8(ValidUtf8(c.in))) << c.in;
  }
}

}  // namespace
}  // namespace talvoris
