// Reading and writing INI files with the private-profile rules and the file encodings.
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/temp_dir.h"
#include "platform/text_encoding.h"
#include "tests/support/temp_folder.h"

namespace talvoris {
namespace {

using test::TempFolder;

// Parses text held in memory. The code page matters just for text that is not recognised as
// Unicode: the long-value test passes UTF-8 through here and gets it back unchanged.
IniFile Parse(std::string_view text) { return IniFile::FromBytes(text, "WINDOWS-1252"); }

// Sections and keys match without regard to case, and blanks around names and values are trimmed.
// One matching pair of quotes is removed and protects the blanks inside, while a lone quote stays
// part of the value. Of two equal keys the first wins, so Dup reads "first". Commented lines and
// lines without an equals sign count as missing.
TEST(IniFile, StringRules) {
  IniFile ini = Parse(
      "; comment line\r\n"
      "[Main]\r\n"
      "  Name  =  Receipt printer  \r\n"
      "Quoted = \"  keep inner blanks  \"\r\n"
      "Single='x'\r\n"
      "Empty=\r\n"
      "HalfQuote=\"abc\r\n"
      "Dup=first\r\n"
      "dup=second\r\n"
      ";Hidden=1\r\n"
      "NoEquals\r\n"
      "[OTHER]\n"
      "Key=unix line end\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Main", "Name", "Receipt printer"},
      {"main", "NAME", "Receipt printer"},
      {"Main", "Quoted", "  keep inner blanks  "},
      {"Main", "Single", "x"},
      {"Main", "Empty", ""},
      {"Main", "HalfQuote", "\"abc"},
      {"Main", "Dup", "first"},
      {"Main", "Missing", "default"},
      {"Main", ";Hidden", "default"},
      {"Main", "NoEquals", "default"},
      {"Other", "key", "unix line end"},
      {"Nowhere", "Key", "default"},
  };
  // Passing "default" separates a key that is absent from one that is present but empty: Empty
  // reads as "", not as the default.
  for (const Case& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;
  EXPECT_TRUE(ini.SectionExists("other"));
  EXPECT_FALSE(ini.ValueExists("Main", "Missing"));
}

// A number may carry a sign or a hex prefix of 0x, 0X or $: 0x0DAC is 3328 + 160 + 12 = 3500.
// Blanks and quotes are removed first, as for strings. The whole value must be a number, so 12ab
// gives the default and not 12.
TEST(IniFile, IntegerAndBoolRules) {
  IniFile ini = Parse(
      "[S]\nDec=3500\nNeg=-12\nPlus=+7\nHex=0x0DAC\nHexUpper=0X10\nDollar=$FF\nLetters=abc\n"
      "Empty=\nSpaces= 42 \nQuoted=\"5\"\nTooBig=99999999999\nBareX=x10\nTrailing=12ab\n");
  struct Case {
    const char* key;
    int32_t expected;
  } cases[] = {
      {"Dec", 3500}, {"Neg", -12}, {"Plus", 7},      {"Hex", 3500},     {"HexUpper", 16},
      {"Dollar", 255}, {"Letters", -1}, {"Empty", -1}, {"Spaces", 42},  {"Quoted", 5},
      {"TooBig", -1}, {"BareX", -1},   {"Trailing", -1}, {"Missing", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.ReadInteger("S", c.key, -1), c.expected) << c.key;
  // A number other than 0 counts as true, here 3500.
  EXPECT_TRUE(ini.ReadBool("S", "Dec", false));
  // The default is the opposite of the expected result, so falling back to it would show.
  EXPECT_FALSE(Parse("[S]\nB=0\n").ReadBool("S", "B", true));
  EXPECT_TRUE(Parse("[S]\nB=abc\n").ReadBool("S", "B", true));  // not a number: the default
}

// A whole number too wide for 32 bits reads as the default like junk does; the checked read
// tells the two apart so a menu can refuse it.
TEST(IniFile, CheckedIntegersTellOutOfRangeFromJunk) {
  // Decimal values must fit a signed 32-bit integer: 2147483648 is one too high and -2147483649
  // one too low. Hex values may use all 32 bits and are taken as a bit pattern, so $FFFFFFFF is
  // -1, while 0x1FFFFFFFF needs a 33rd bit and is out of range.
  IniFile ini = Parse(
      "[S]\nHuge=99999999999999999999\nTwoPow31=2147483648\nMinusHuge=-2147483649\nHexHuge=0x1FFFFFFFF\n"
      "Max=2147483647\nMin=-2147483648\nHexAll=$FFFFFFFF\nLetters=abc\nTrailing=12ab\nEmpty=\n");
  struct Case {
    const char* key;
    int32_t value;
    // Set for a well-formed number that is too wide. Junk, empty and missing values leave it
    // false, though they yield the same default.
    bool outOfRange;
  } cases[] = {
      {"Huge", 7, true},       {"TwoPow31", 7, true}, {"MinusHuge", 7, true}, {"HexHuge", 7, true},
      {"Max", 2147483647, false}, {"Min", INT32_MIN, false}, {"HexAll", -1, false}, {"Letters", 7, false},
      {"Trailing", 7, false},  {"Empty", 7, false},   {"Missing", 7, false},
  };
  for (const Case& c : cases) {
    IniFile::CheckedInteger v = ini.ReadIntegerChecked("S", c.key, 7);
    EXPECT_EQ(v.value, c.value) << c.key;
    EXPECT_EQ(v.outOfRange, c.outOfRange) << c.key;
    // The plain read must agree with the checked one for each key, so callers can switch between
    // them without seeing other values.
    EXPECT_EQ(ini.ReadInteger("S", c.key, 7), c.value) << c.key;
  }
  // The original digits are kept, so a caller can name the value it refuses.
  EXPECT_EQ(ini.ReadIntegerChecked("S", "Huge", 7).text, "99999999999999999999");
}

TEST(IniFile, LongValuesAreCutTo2047Characters) {
  // Three mebibytes on one line. The key after it must still be found, which shows that the part
  // cut off is skipped and not parsed as further lines.
  std::string big(3 * 1024 * 1024, 'a');
  IniFile ini = Parse("[S]\nBig=" + big + "\nAfter=ok\n");
  EXPECT_EQ(ini.ReadString("S", "Big", "").size(), kMaxIniValueChars);
  EXPECT_EQ(ini.ReadString("S", "After", ""), "ok");
  // The cut counts characters, not bytes.
  std::string wide;
  // Each character takes three bytes, so the cut value has 2047 * 3 = 6141 bytes. A cut at 2047
  // bytes would have split a character, as 2047 is not a multiple of 3.
  for (int i = 0; i < 3000; ++i) wide += "\xE4\xB8\xAD";  // U+4E2D
  EXPECT_EQ(Parse("[S]\nW=" + wide + "\n").ReadString("S", "W", "").size(), kMaxIniValueChars * 3);
}

TEST(IniFile, DateTimeInIsoAndWindowsForms) {
  IniFile ini = Parse("[S]\nIso=2024-03-05T10:20:30\nSpace=2024-03-05 10:20:30\nSlash=2024/3/5 10:20:30\n"
                      "DateOnly=2024-03-05\nBad=yesterday\nBadDay=2024-02-30\n");
  double expected = EncodeDateTime(2024, 3, 5, 10, 20, 30);
  for (const char* key : {"Iso", "Space", "Slash"}) EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", key, 0), expected) << key;
  // A date without a time means midnight.
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "DateOnly", 0), EncodeDateTime(2024, 3, 5, 0, 0, 0));
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "Bad", 1.5), 1.5);
  // February 30 is rejected and gives the default; it does not roll over into March.
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "BadDay", 1.5), 1.5);
  EXPECT_EQ(DateTimeToIso(expected), "2024-03-05T10:20:30");
  // Dates are doubles that count days from 1899-12-30, with the time of day as the fraction: noon
  // on 1900-01-01 is two and a half days later, so 2.5.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12, 0, 0), 2.5);
}

struct EncodingCase {
  const char* name;
  std::string bytes;
  // Used when the bytes have neither a mark nor valid UTF-8; the first three cases pass
  // WINDOWS-1252 and still decode as Unicode.
  const char* code_page;
  TextEncoding encoding;
};

TEST(IniFile, ReadsEveryFileEncoding) {
  // "Title" value: the Chinese word for "density" (U+6D53 U+5EA6), or e-acute for 1252.
  const std::string utf8_title = "\xE6\xB5\x93\xE5\xBA\xA6";
  const std::string text = "[Item]\r\nTitle=" + utf8_title + "\r\n";
  // Marks are recognised first, then valid UTF-8, then the given code page. The GB18030 bytes C5
  // A8 B6 C8 cannot pass for UTF-8: C5 A8 is a valid pair, but B6 cannot start a character.
  const EncodingCase cases[] = {
      {"utf16le", "\xFF\xFE" + Utf8ToUtf16Le(text), "WINDOWS-1252", TextEncoding::Utf16Le},
      {"utf8bom", "\xEF\xBB\xBF" + text, "WINDOWS-1252", TextEncoding::Utf8Bom},
      {"utf8", text, "WINDOWS-1252", TextEncoding::Utf8},
      {"gb18030", "[Item]\r\nTitle=\xC5\xA8\xB6\xC8\r\n", "GB18030", TextEncoding::Legacy},
      {"big5", "[Item]\r\nTitle=\xBF\x40\xAB\xD7\r\n", "BIG5", TextEncoding::Legacy},
  };
  for (const EncodingCase& c : cases) {
    IniFile ini = IniFile::FromBytes(c.bytes, c.code_page);
    EXPECT_EQ(ini.Encoding(), c.encoding) << c.name;
    std::string expected = utf8_title;
    if (std::string(c.name) == "big5") expected = "\xE6\xBF\x83\xE5\xBA\xA6";  // traditional form U+6FC3
    EXPECT_EQ(ini.ReadString("Item", "Title", ""), expected) << c.name;
  }
  // Shift-JIS "設定" and Windows-1252 e-acute.
  EXPECT_EQ(IniFile::FromBytes("[a]\nb=\x90\xDD\x92\xE8\n", "SHIFT_JIS").ReadString("a", "b", ""),
            "\xE8\xA8\xAD\xE5\xAE\x9A");
  EXPECT_EQ(IniFile::FromBytes("[a]\nb=caf\xE9\n", "WINDOWS-1252").ReadString("a", "b", ""), "caf\xC3\xA9");
  // UTF-16 big-endian with its mark.
  std::string be = Utf8ToUtf16Le("[a]\nb=c\n");
  // Swapping the two bytes of each unit turns little-endian text into big-endian; the matching
  // mark is put in front afterwards.
  for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  EXPECT_EQ(IniFile::FromBytes("\xFE\xFF" + be).ReadString("a", "b", ""), "c");
}

TEST(IniFile, JunkNeverCrashes) {
  // Binary junk, NULs, unpaired surrogates, odd byte counts, stray brackets.
  const std::string junk[] = {
      std::string("\0\0\0\0[\0]=\xFF\xFE", 10),
      "\xFF\xFE\x00\xD8[\x00",
      "[[[[\n]]]]=\n=\n[=]\n=value\n[S\nk=v",
      std::string(1000, '\xC3'),
      "\xEF\xBB\xBF\xFF\xFF[S]\nk=\xC3\n",
  };
  // No result is expected from these reads; the test passes if parsing and both reads return
  // without a crash or an exception.
  for (const std::string& j : junk) {
    IniFile ini = IniFile::FromBytes(j, "GB18030");
    (void)ini.ReadString("S", "k", "");
    (void)ini.ReadInteger("S", "k", 0);
  }
  EXPECT_EQ(IniFile::FromBytes("[S\nk=v").ReadString("S", "k", "d"), "v");  // unclosed header
}

TEST(IniFile, MissingTooLargeAndUnreadableFiles) {
  TempFolder dir;
  // A missing file loads as an empty one, so reads give their defaults and no exception is thrown.
  IniFile missing = IniFile::Load(dir.File("none.ini"));
  EXPECT_FALSE(missing.SectionExists("S"));
  EXPECT_EQ(missing.ReadInteger("S", "K", 9), 9);

  // One byte over the limit is enough to be refused, and this is reported by an exception, unlike
  // a missing file.
  std::string big = dir.Write("big.ini", std::string(kMaxIniFileBytes + 1, 'x'));
  EXPECT_THROW(IniFile::Load(big), IniFileError);
}

TEST(IniFile, WriteStringUpdatesAddsAndKeepsTheRest) {
  TempFolder dir;
  std::string path = dir.Write("printer.ini",
                               "; bookkeeping\r\n[ReadPrinter]\r\nCount=3\r\nLast=0\r\n\r\n[Other]\r\nKeep=yes\r\n");
  IniFile ini = IniFile::Load(path);
  // The names differ in case from those in the file, so this must change the existing Count line
  // and not add a second one.
  ASSERT_TRUE(ini.WriteInteger("readprinter", "COUNT", 4));
  ASSERT_TRUE(ini.WriteString("ReadPrinter", "NewKey", "v"));
  // The section does not exist yet and has to be created along with its key.
  ASSERT_TRUE(ini.WriteString("PrinterInfo", "PrinterName", "RK-330"));

  // Loading again reads what reached the disk, not what the writing object holds in memory.
  IniFile again = IniFile::Load(path);
  EXPECT_EQ(again.ReadInteger("ReadPrinter", "Count", 0), 4);
  EXPECT_EQ(again.ReadString("ReadPrinter", "NewKey", ""), "v");
  EXPECT_EQ(again.ReadString("ReadPrinter", "Last", ""), "0");
  EXPECT_EQ(again.ReadString("Other", "Keep", ""), "yes");
  EXPECT_EQ(again.ReadString("PrinterInfo", "PrinterName", ""), "RK-330");
  std::string text = test::ReadFileText(path);
  EXPECT_NE(text.find("; bookkeeping"), std::string::npos);
  EXPECT_LT(text.find("NewKey"), text.find("[Other]"));  // new keys join their own section

  // A new file is created; a UTF-16 file stays UTF-16.
  IniFile fresh(dir.File("new.ini"));
  ASSERT_TRUE(fresh.WriteString("A", "B", "C"));
  EXPECT_EQ(IniFile::Load(dir.File("new.ini")).ReadString("A", "B", ""), "C");
  std::string wide = dir.Write("wide.ini", "\xFF\xFE" + Utf8ToUtf16Le("[A]\r\nB=1\r\n"));
  IniFile w = IniFile::Load(wide);
  ASSERT_TRUE(w.WriteString("A", "B", "2"));
  // The mark must survive the rewrite, or the next load would take the UTF-16 bytes for another
  // encoding.
  EXPECT_EQ(test::ReadFileText(wide).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(IniFile::Load(wide).ReadString("A", "B", ""), "2");
}

TEST(IniFile, WriteFailsCleanlyInAMissingFolder) {
  TempFolder dir;
  IniFile ini(dir.File("no/such/folder/x.ini"));
  // A failed write is reported by the return value, not by an exception, so callers have to check
  // it.
  EXPECT_FALSE(ini.WriteString("A", "B", "C"));
}

}  // namespace
}  // namespace talvoris

namespace talvoris {
namespace {

// A load may reuse an earlier parse of the same path, so each step changes the file in a different
// way and checks that the old value is not served again.
TEST(IniFile, RepeatedLoadsSeeEveryChangeOnDisk) {
  test::TempFolder dir;
  std::string path = dir.Write("menu.ini", "[S]\r\nK=1\r\n");
  EXPECT_EQ(IniFile::Load(path).ReadString("S", "K", ""), "1");
  EXPECT_EQ(IniFile::Load(path).ReadString("S", "K", ""), "1");  // served from the last parse
  dir.Write("menu.ini", "[S]\r\nK=2\r\n");                       // same size, rewritten in place
  EXPECT_EQ(IniFile::Load(path).ReadString("S", "K", ""), "2");
  ASSERT_TRUE(WriteFileAtomically(path, "[S]\r\nK=3\r\n"));      // replaced by rename
  EXPECT_EQ(IniFile::Load(path).ReadString("S", "K", ""), "3");
  // A write through an IniFile must also make the remembered parse out of date.
  IniFile writer = IniFile::Load(path);
  ASSERT_TRUE(writer.WriteString("S", "K", "4"));
  EXPECT_EQ(IniFile::Load(path).ReadString("S", "K", ""), "4");
  // The same file read with another code page is parsed again.
  dir.Write("legacy.ini", "[S]\r\nK=\xC5\xA8\xB6\xC8\r\n");
  // The same four bytes are two characters in GB18030 and four in Windows-1252, so a parse
  // remembered without its code page would give wrong text to the second load.
  EXPECT_EQ(IniFile::Load(dir.File("legacy.ini"), "GB18030").ReadString("S", "K", ""), "\xE6\xB5\x93\xE5\xBA\xA6");
  EXPECT_EQ(IniFile::Load(dir.File("legacy.ini"), "WINDOWS-1252").ReadString("S", "K", ""),
            "\xC3\x85\xC2\xA8\xC2\xB6\xC3\x88");
}

}  // namespace
}  // namespace talvoris
