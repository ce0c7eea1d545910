// The localised text table: language choice, the embedded table, fallbacks and key matching.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "process/global_strings.h"
#include "platform/ini_file.h"
#include "platform/resources.h"
#include "platform/text_encoding.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

// The table tests loop over this array, so a language left out here would go unchecked by them.
constexpr TProgramLanguage kAllLanguages[] = {plCN, plCHT, plEN, plJP};

// Ties the key a text has in the table to the member it is loaded into, so one loop can compare
// table entry, loaded text and built-in text.
struct Field {
  const char* key;
  std::string TGlobalString::*member;
};

// The field list macro is expanded with TEST_FIELD, which turns a name into both its key text and
// its member pointer. A field added to that list is therefore covered by the loops below without a
// change here. The vector is built on the first call and then reused.
const std::vector<Field>& AllFields() {
  static const std::vector<Field> fields = {
#define TEST_FIELD(name) {#name, &TGlobalString::name},
      TALVORIS_GLOBAL_STRING_FIELDS(TEST_FIELD)
#undef TEST_FIELD
  };
  return fields;
}

// The table as the build embeds it: UTF-16LE with a byte-order mark, CR LF line ends.
std::string Utf16Table(const std::string& utf8_lines) {
  std::string crlf;
  for (char c : utf8_lines) {
    // A CR goes in ahead of each LF, so callers pass plain LF lines; a CR LF passed in would come
    // out as CR CR LF.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The mark is put in front as two raw bytes after the conversion: U+FEFF in little-endian order
  // is FF FE.
  return std::string("\xFF\xFE", 2) + Utf8ToUtf16Le(crlf);
}

// Restores the process-wide texts so tests do not depend on each other's order.
class GlobalStringsTest : public ::testing::Test {
 protected:
  // The whole struct is copied, so the chosen Language is put back together with the texts.
  void SetUp() override { saved_ = GlobalStrings; }
  void TearDown() override { GlobalStrings = saved_; }

 private:
  TGlobalString saved_;
};

// The low ten bits of a Windows language id are the language and the bits above them the
// territory. 0x0404, 0x0804, 0x0C04, 0x1004 and 0x1404 all share language 0x04, so the choice
// between plCN and plCHT has to come from the territory: 2 and 4 give plCN; 1, 3 and 5 give plCHT.
// Chinese with territory 0 (0x0004) or 0x1F (0x7C04) falls to English like a foreign language.
TEST(LanguageChoice, LanguageIdsMapToTheFourLanguages) {
  struct Case {
    unsigned lang_id;
    TProgramLanguage expected;
  };
  const Case cases[] = {
      {0x0804, plCN},  {0x1004, plCN},                   // Chinese PRC, Singapore
      {0x0404, plCHT}, {0x0C04, plCHT}, {0x1404, plCHT},  // Taiwan, Hong Kong, Macao
      {0x0411, plJP},                                     // Japanese
      {0x0409, plEN},  {0x0412, plEN},  {0x0407, plEN},   // English, Korean, German
      {0x0004, plEN},  {0x7C04, plEN},  {0x0000, plEN},   // neutral Chinese ids are no territory
  };
  for (const Case& c : cases)
    EXPECT_EQ(LanguageFromLangId(c.lang_id), c.expected) << std::hex << "lang id 0x" << c.lang_id;
}

TEST(LanguageChoice, LanguageCodes) {
  EXPECT_STREQ(LanguageCode(plCN), "CN");
  EXPECT_STREQ(LanguageCode(plCHT), "CHT");
  EXPECT_STREQ(LanguageCode(plEN), "EN");
  EXPECT_STREQ(LanguageCode(plJP), "JP");
}

// Loads without a language argument, which leaves the choice to the locale. LC_ALL is the variable
// set because it overrides the other locale variables. The trace shows the id in hex without
// leading zeros, so 0x0C04 is looked for as "0xc04".
TEST_F(GlobalStringsTest, SystemLocaleChoosesTheLanguageAndIsTraced) {
  struct Case {
    const char* locale;
    TProgramLanguage expected;
    const char* traced_id;
  };
  const Case cases[] = {
      {"zh_HK.UTF-8", plCHT, "0xc04"},
      {"zh_CN.UTF-8", plCN, "0x804"},
      {"ja_JP.UTF-8", plJP, "0x411"},
      {"ko_KR.UTF-8", plEN, "0x412"},
      {"de_DE.UTF-8", plEN, "0x407"},
  };
  const char* old = std::getenv("LC_ALL");
  // The value is copied because a later setenv may invalidate the pointer getenv returned. The
  // optional keeps "not set" apart from "set but empty", so the end of the test can restore either
  // state.
  const std::optional<std::string> saved_lc_all = old ? std::optional<std::string>(old) : std::nullopt;
  std::vector<std::string> traces;
  SetTraceSink([&traces](const std::string& line) { traces.push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // Emptied for each locale, so the size check below demands exactly one trace line per load.
    traces.clear();
    setenv("LC_ALL", c.locale, 1);
    LoadGlobalStrings("RESSTRING");
    EXPECT_EQ(GlobalStrings.Language, c.expected);
    // Fatal on a mismatch, because the next line indexes the first trace.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find(c.traced_id), std::string::npos) << traces[0];
  }
  SetTraceSink(nullptr);
  if (saved_lc_all) setenv("LC_ALL", saved_lc_all->c_str(), 1);
  else unsetenv("LC_ALL");
}

TEST(EmbeddedTable, EveryFieldHasAllFourLanguages) {
  std::optional<std::string_view> bytes = FindResource("RESSTRING");
  // Fatal if absent, since the lines below dereference the optional.
  ASSERT_TRUE(bytes.has_value());
  ASSERT_GE(bytes->size(), 2u);
  EXPECT_EQ(bytes->substr(0, 2), std::string_view("\xFF\xFE", 2)) << "the table must start with a UTF-16LE mark";
  const IniFile table = IniFile::FromBytes(*bytes);
  EXPECT_EQ(table.Encoding(), TextEncoding::Utf16Le);
  for (const Field& field : AllFields())
    for (TProgramLanguage language : kAllLanguages) {
      // The table spells this key with a small "c"; the lookup ignores case.
      std::string key = std::string(field.key) + "." + LanguageCode(language);
      // Proves just that the key is present. That its text is not empty shows up in
      // EmbeddedTableLoadsInEveryLanguage, which looks at the loaded members.
      EXPECT_TRUE(table.ValueExists("Infos", key)) << key << " is missing";
    }
}

// The texts of the waits that can be left are read by key (ProgramText), which falls back to
// English without a word: each must be in the table in every language.
TEST(EmbeddedTable, TheWaitTextsHaveAllFourLanguages) {
  const IniFile table = IniFile::FromBytes(*FindResource("RESSTRING"));
  for (const char* key : {"WaitCleaning", "WaitDeepCleaning", "WaitHeadChange", "WaitInkBoxChange", "WaitPageDelivery",
                          "WaitNozzlePage", "WaitTime", "WaitStopped", "NozzleJobCancelled"}) {
    for (TProgramLanguage language : kAllLanguages) {
      const std::string name = std::string(key) + "." + LanguageCode(language);
      // With "" as the default, a missing key and a key without text fail in the same way.
      EXPECT_FALSE(table.ReadString("Infos", name, "").empty()) << name << " is missing";
    }
    // Chinese and English must differ, which catches an English text copied into the Chinese entry
    // as a placeholder.
    EXPECT_NE(table.ReadString("Infos", std::string(key) + ".CN", ""), table.ReadString("Infos", std::string(key) + ".EN", ""))
        << key;
  }
}

TEST_F(GlobalStringsTest, EmbeddedTableLoadsInEveryLanguage) {
  for (TProgramLanguage language : kAllLanguages) {
    SCOPED_TRACE(LanguageCode(language));
    LoadGlobalStrings("RESSTRING", language);
    EXPECT_EQ(GlobalStrings.Language, language);
    // The suffix follows the language loaded last: after plCHT, "." gives ".CHT", the ending that
    // table keys carry.
    EXPECT_EQ(LanguageSuffix("."), std::string(".") + LanguageCode(language));
    for (const Field& field : AllFields()) {
      const std::string& text = GlobalStrings.*field.member;
      EXPECT_FALSE(text.empty()) << field.key;
      // Looks for the four characters backslash, r, backslash, n. A real CR LF does not match, so
      // this fails only if the loader left a sequence unconverted.
      EXPECT_EQ(text.find("\\r\\n"), std::string::npos) << field.key << " kept an escaped line break";
    }
  }
}

// The expected texts are compared byte for byte, odd wording and spacing included, so a correction
// in the table needs the same change here and in the built-in text.
TEST_F(GlobalStringsTest, EnglishTableMatchesTheFixedTexts) {
  LoadGlobalStrings("RESSTRING", plEN);
  EXPECT_EQ(GlobalStrings.CurrentValue, "Current :");
  EXPECT_EQ(GlobalStrings.HintTitle, "Information");
  EXPECT_EQ(GlobalStrings.ErrorTitle, "Error");
  EXPECT_EQ(GlobalStrings.CanSelectAnItem, "Please select an item");
  EXPECT_EQ(GlobalStrings.PrinterNotFound,
            "No printer is found!\r\nPlease make sure the interface cable is connected correctly and the "
            "printer should be ONLINE.");
  EXPECT_EQ(GlobalStrings.StarorCancel,
            "Please confirm your job has finished.\r\nPress yes to continue your printing,press no to do it "
            "again.");
  EXPECT_EQ(GlobalStrings.PageInfo, "Printed\r\n \r\n \r\n pages");
  EXPECT_EQ(GlobalStrings.mSetTime,
            "The clock of the printer has been set to your computer\u2018ETC,\r\nin order for the settings "
            "to take effect,please wait for the printer restart.");
  EXPECT_EQ(GlobalStrings.CanSelectMultiItem,
            "Can select or cancel several values, use a mouse to click an item.");

  // The table and the built-in fallbacks must not drift apart; only the unused passbook label
  // has a text in the table and none built in.
  for (const Field& field : AllFields()) {
    // The string_view makes this a comparison of characters; two const char pointers would be
    // compared by address.
    if (std::string_view(field.key) == "Group64_Name21") continue;
    EXPECT_EQ(GlobalStrings.*field.member, BuiltInText(field.key)) << field.key;
  }
  EXPECT_EQ(BuiltInText("Group64_Name21"), "");
}

TEST_F(GlobalStringsTest, OtherLanguagesShowTheirOwnTexts) {
  LoadGlobalStrings("RESSTRING", plCN);
  EXPECT_EQ(GlobalStrings.CurrentValue, "当前值：");
  // Differing from the built-in English shows that the text came from the table and not from the
  // fallback.
  EXPECT_NE(GlobalStrings.StarorCancel, BuiltInText("StarorCancel"));
  LoadGlobalStrings("RESSTRING", plJP);
  EXPECT_EQ(GlobalStrings.CurrentValue, "設定値:");
  EXPECT_NE(GlobalStrings.Group64_Info, BuiltInText("Group64_Info"));
}

TEST_F(GlobalStringsTest, SmallTableShowsFallbacksAndKeyRules) {
  // The entries each try one rule: blanks around "=" are dropped, the key "Starorcancel" still
  // reaches StarorCancel, and the first of two NO entries wins. The doubled backslashes put the
  // escaped form into the table, not real line breaks. MainCaption is given in English only, to
  // show that a Chinese load does not borrow it.
  RegisterResource("TestStringsSmall", Utf16Table(
      "; a comment line\n"
      "\n"
      "[Infos]\n"
      "HintTitle.CN=提示\n"
      "ErrorTitle.CN  =  错误\n"
      "Starorcancel.CN=请确认\n"
      "NO.CN=first\n"
      "NO.CN=second\n"
      "PrinterNotFound.CN=第一行\\r\\n第二行\n"
      "Clean.CN=a\\rb\\nc\n"
      "MainCaption.EN=English only\n"));

  LoadGlobalStrings("teststringssmall", plCN);  // resource names ignore case too
  EXPECT_EQ(GlobalStrings.Language, plCN);
  EXPECT_EQ(GlobalStrings.HintTitle, "提示");
  EXPECT_EQ(GlobalStrings.ErrorTitle, "错误");
  EXPECT_EQ(GlobalStrings.StarorCancel, "请确认");
  EXPECT_EQ(GlobalStrings.NO, "first");
  EXPECT_EQ(GlobalStrings.PrinterNotFound, "第一行\r\n第二行");
  // Backslash-r and backslash-n apart from each other are no line break and stay as they were
  // written.
  EXPECT_EQ(GlobalStrings.Clean, "a\\rb\\nc");

  // Missing in Chinese: the built-in English text, never another language's entry.
  EXPECT_EQ(GlobalStrings.MainCaption, "Setup of parameter");
  EXPECT_EQ(GlobalStrings.CanSelectMultiItem,
            "Can select or cancel several values, use a mouse to click an item.");
  EXPECT_EQ(GlobalStrings.Group64_Name1, "Tof Cut Sheets:");
  // Neither the small table nor the built-in texts have this one, so it ends up empty and the load
  // still succeeds.
  EXPECT_EQ(GlobalStrings.Group64_Name21, "");
  EXPECT_EQ(GlobalStrings.SetPrinterSuccess,
            "Setup is successful.\r\n(Some items are likely to take effect after restarting the printer!)");
}

TEST_F(GlobalStringsTest, MissingResourceThrowsAndKeepsTheTexts) {
  // Starts from Japanese and then asks for English, so a load that changed the language or the
  // texts before it failed would show in the last two checks.
  LoadGlobalStrings("RESSTRING", plJP);
  const std::string before = GlobalStrings.HintTitle;
  // Caught by hand instead of with EXPECT_THROW, because the message must name the missing
  // resource.
  try {
    LoadGlobalStrings("NoSuchTextTable", plEN);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchTextTable"), std::string::npos) << e.what();
  }
  EXPECT_EQ(GlobalStrings.Language, plJP);
  EXPECT_EQ(GlobalStrings.HintTitle, before);
}

// The sequence has to be complete and in order to be replaced. In "\r\r\n", written with
// backslashes, the match at the first backslash fails and the search must go on at the second,
// which gives the literal "\r" followed by a real CR LF. A text that ends in the middle of the
// sequence is kept as it is, and so are real line breaks.
TEST(UnescapeLineBreaks, OnlyTheFourCharacterSequenceBecomesCrLf) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\\r\\nb", "a\r\nb"},
      {"\\r\\n\\r\\n", "\r\n\r\n"},
      {"a\\rb", "a\\rb"},
      {"a\\nb", "a\\nb"},
      {"a\\n\\rb", "a\\n\\rb"},
      {"\\r\\r\\n", "\\r\r\n"},
      {"end\\r\\", "end\\r\\"},
      {"a\r\nb", "a\r\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeLineBreaks(c.in), c.out) << c.in;
}

TEST(BuiltInText, FoundByKeyWithoutRegardToCase) {
  EXPECT_EQ(BuiltInText("HintTitle"), "Information");
  EXPECT_EQ(BuiltInText("starorcancel"), BuiltInText("StarorCancel"));
  EXPECT_NE(BuiltInText("StarorCancel").find("\r\n"), std::string::npos);
  EXPECT_EQ(BuiltInText("ON_"), "ON");
  // An unknown key gives the same empty text as a field with no built-in text, so a caller cannot
  // tell a misspelt key from an empty field.
  EXPECT_EQ(BuiltInText("NoSuchKey"), "");
}

}  // namespace
}  // namespace talvoris
