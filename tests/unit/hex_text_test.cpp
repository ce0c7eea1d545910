/*
 * Checks three layers of the same text and byte handling: hex text to bytes and back, setting
 * values packed into one to three wire bytes, and whole commands composed as hex text. Tables of
 * cases drive most tests, with B building the expected bytes. The layers are also checked against
 * each other: composed commands go through the fixed-stride reader, and encoded values go back
 * through the decoder. The two lenient converters and the strict fixed-stride reader treat the
 * same bad text differently, so their cases are kept apart.
 */
#include "comm/hex_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talvoris {
namespace {

// Takes ints so that one table can mix hex literals and characters; each value is then narrowed to
// a byte.
Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// ---- text to bytes ----

struct ConverterCase {
  const char* text;
  Bytes dropping;  // HexStrToAnsiStr: bad pairs dropped
  Bytes zeroing;   // the worker's converter: bad pairs left 0
};

// Blanks and tabs are skipped wherever they stand, and a last digit without a partner is dropped.
// Line ends are not separators: in "1B\r\n1D" the CR and LF form a bad pair of their own, so one
// converter drops it and the other yields 1B 00 1D.
TEST(HexTextTest, ConvertersTreatSeparatorsOddDigitsAndBadPairs) {
  const ConverterCase cases[] = {
      {"1B1D1E", B({0x1B, 0x1D, 0x1E}), B({0x1B, 0x1D, 0x1E})},
      {"1B 1D 1E", B({0x1B, 0x1D, 0x1E}), B({0x1B, 0x1D, 0x1E})},
      {"1B\t1D 1E", B({0x1B, 0x1D, 0x1E}), B({0x1B, 0x1D, 0x1E})},
      {"  1b 1d\t\t1e  ", B({0x1B, 0x1D, 0x1E}), B({0x1B, 0x1D, 0x1E})},
      {"1B 1D 1", B({0x1B, 0x1D}), B({0x1B, 0x1D})},
      {"1B ZZ 1D", B({0x1B, 0x1D}), B({0x1B, 0x00, 0x1D})},
      {"1B\r\n1D", B({0x1B, 0x1D}), B({0x1B, 0x00, 0x1D})},
      {"", B({}), B({})},
      {"F", B({}), B({})},
      {"ff 00", B({0xFF, 0x00}), B({0xFF, 0x00})},
  };
  for (const ConverterCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexStrToAnsiStr(c.text, false), c.dropping);
    EXPECT_EQ(HexTextToBytes(c.text), c.zeroing);
  }
}

// With the flag set, bytes outside 0x20 to 0x7E become full stops. The cases sit on both edges: 1F
// and 7F are replaced, while 20 and 7E stay.
TEST(HexTextTest, VisibleConversionTurnsUnprintableBytesIntoFullStops) {
  EXPECT_EQ(HexStrToAnsiStr("41 0D 7F 20", true), B({'A', '.', '.', ' '}));
  EXPECT_EQ(HexStrToAnsiStr("41 0D 7F 20", false), B({0x41, 0x0D, 0x7F, 0x20}));
  EXPECT_EQ(HexStrToAnsiStr("1F 7E 80", true), B({'.', '~', '.'}));
}

TEST(HexTextTest, FixedStrideReaderReadsCanonicalText) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  // The reader takes two digits, skips one character whatever it is, and repeats. "1B1D1E"
  // therefore gives 1B, skips the 1, reads D1 and skips the E. A single trailing separator does no
  // harm.
  const Case cases[] = {
      {"1B 1D 1E 05 03 01 24 1B 1D 1F", B({0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x01, 0x24, 0x1B, 0x1D, 0x1F})},
      {"1b", B({0x1B})},
      {"1B 1D ", B({0x1B, 0x1D})},
      // Only the stride counts, not the separators: unseparated text reads wrong pairs.
      {"1B-1D", B({0x1B, 0x1D})},
      {"1B1D1E", B({0x1B, 0xD1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexTextToBytesFixedStride(c.text), c.bytes);
  }
}

// Where HexTextToBytes puts 0 for a bad pair and returns no bytes for empty text, this reader
// throws for both, so a malformed command is not turned into bytes.
TEST(HexTextTest, FixedStrideReaderRaisesOnBadPairs) {
  // "1B 1" and "1B 1D  " end in a pair cut short.
  for (const char* text : {"", "1B ZZ 1D", "1B 1", "1B 1D  ", "G0"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(HexTextToBytesFixedStride(text), CommandTextError);
  }
}

TEST(HexTextTest, BytesToHexTextIsUpperCaseWithoutSeparator) {
  Bytes bytes = B({0x1B, 0x0a, 0xFF, 0x00});
  // Each byte takes exactly two digits, so 0x0a becomes "0A"; without the leading zero the pairs
  // after it would shift when read back.
  EXPECT_EQ(BytesToHexText(bytes), "1B0AFF00");
  EXPECT_EQ(BytesToHexText(nullptr, 0), "");
  // The worker's converter reads this form back.
  EXPECT_EQ(HexTextToBytes(BytesToHexText(bytes)), bytes);
}

// The result is the zero-based offset of the first match, or -1. An empty pattern matches at 0,
// and a pattern longer than the buffer is simply not found.
TEST(HexTextTest, FindMemFindsTheFirstWholeMatchInsideTheBuffer) {
  struct Case {
    Bytes pattern;
    Bytes buffer;
    int32_t expected;
  };
  const Case cases[] = {
      {B({0x1B, 0x1D, 0x1E}), B({0x00, 0x1B, 0x1D, 0x1E, 0x1B, 0x1D, 0x1E}), 1},
      {B({0x1B, 0x1D, 0x1E}), B({0x1B, 0x1D, 0x1E}), 0},
      {B({0x1B, 0x1D, 0x1E, 0x05}), B({0x1B, 0x1D, 0x1E}), -1},
      {B({0x1D, 0x1E}), B({0x1B, 0x1D}), -1},  // partial match at the end does not count
      {B({0x1B}), B({}), -1},
      {B({0x05}), B({0x01, 0x02}), -1},
      {B({}), B({0x01}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindMem(c.pattern.data(), c.buffer.data(), static_cast<int32_t>(c.pattern.size()),
                      static_cast<int32_t>(c.buffer.size())),
              c.expected);
  }
  // A negative length on either side gives -1, even though the same byte would match itself with
  // lengths 1 and 1.
  uint8_t one = 1;
  EXPECT_EQ(FindMem(&one, &one, -1, 1), -1);
  EXPECT_EQ(FindMem(&one, &one, 1, -1), -1);
}

// ---- wire encoding ----

TEST(HexTextTest, DecodesWireValues) {
  struct Case {
    uint8_t type;
    Bytes bytes;
    // The size the item declares, which may differ from the type byte in the answer and then
    // changes how type 2 is read.
    uint32_t itemParameterByte;
    int32_t expected;
  };
  // Type 1 covers -64 to 191: codes from 0xC0 up are negative, so 0xC0 is 192 - 256 = -64. Type 2
  // has the low byte first and a sign bit on top of the second byte: 2C 01 is 44 + 256 = 300, 05
  // 80 is -5, and 00 80 is a second zero. Type 3 is unsigned with the high byte first.
  const Case cases[] = {
      {1, B({0xC0}), 1, -64},
      {1, B({0xBF}), 1, 191},
      {1, B({0xFF}), 1, -1},
      {1, B({0x00}), 1, 0},
      {1, B({0xC5}), 1, -59},
      {2, B({0x05, 0x80}), 2, -5},
      {2, B({0x2C, 0x01}), 2, 300},
      {2, B({0xFF, 0x7F}), 2, 32767},
      {2, B({0x00, 0x80}), 2, 0},
      {2, B({0xFF, 0xFF}), 2, -32767},
      // An item of one parameter byte answering with type 2: the value is b1 alone.
      {2, B({0x05, 0x80}), 1, 128},
      {2, B({0x05, 0xC8}), 1, -56},
      {3, B({0x01, 0x02, 0x03}), 3, 0x010203},
      {3, B({0xFF, 0xFF, 0xFF}), 3, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " first byte " << int(c.bytes[0]));
    EXPECT_EQ(DecodeWireValue(c.type, c.bytes.data(), c.bytes.size(), c.itemParameterByte), c.expected);
  }
}

TEST(HexTextTest, DecodingRefusesUnknownTypesAndShortValues) {
  Bytes three = B({1, 2, 3});
  EXPECT_EQ(DecodeWireValue(0, three.data(), 3, 1), std::nullopt);
  EXPECT_EQ(DecodeWireValue(4, three.data(), 3, 1), std::nullopt);
  // The length argument decides, not the buffer: three bytes are there, but one is too few for
  // type 2.
  EXPECT_EQ(DecodeWireValue(2, three.data(), 1, 2), std::nullopt);
  EXPECT_EQ(DecodeWireValue(3, three.data(), 2, 3), std::nullopt);
  EXPECT_EQ(WireValueSize(3), 3u);
  // An unknown type has size 0, so a caller can tell it from a real size.
  EXPECT_EQ(WireValueSize(9), 0u);
}

TEST(HexTextTest, EncodesWireValues) {
  struct Case {
    int32_t value;
    uint32_t bytes;
    Bytes expected;
  };
  // -32767 has the magnitude 0x7FFF; low byte first that is FF 7F, and the sign bit turns 7F into
  // FF. Byte counts 0 and 4 give an empty result here, while the command composers throw for them.
  const Case cases[] = {
      {10, 1, B({0x0A})},
      {-1, 1, B({0xFF})},
      {-64, 1, B({0xC0})},
      {191, 1, B({0xBF})},
      {-5, 2, B({0x05, 0x80})},
      {300, 2, B({0x2C, 0x01})},
      {-32767, 2, B({0xFF, 0xFF})},
      {0x010203, 3, B({0x01, 0x02, 0x03})},
      {0xFFFFFF, 3, B({0xFF, 0xFF, 0xFF})},
      {5, 0, B({})},
      {5, 4, B({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in " << c.bytes << " bytes");
    EXPECT_EQ(EncodeWireValue(c.value, c.bytes), c.expected);
  }
}

// A value outside its bytes' range is never cut to its low bits: the command is refused before
// anything could be sent.
TEST(HexTextTest, ValuesThatDoNotFitTheirBytesAreRefused) {
  struct Case {
    // 64 bits wide so that the table can hold values beyond int32_t, such as 1 << 40.
    int64_t value;
    uint32_t bytes;
    bool fits;
  };
  // One byte holds -64 to 191, so 255 is refused: its code FF already means -1. Two bytes hold
  // -32767 to 32767, as 15 bits of magnitude leave no room for 32768. Three bytes have no sign and
  // hold 0 to 16777215.
  const Case cases[] = {
      {-64, 1, true},       {191, 1, true},       {192, 1, false},  {-65, 1, false}, {300, 1, false},
      {255, 1, false},      {-32767, 2, true},    {32767, 2, true}, {40000, 2, false}, {-40000, 2, false},
      {-32768, 2, false},   {0, 3, true},         {0xFFFFFF, 3, true}, {16777216, 3, false}, {-1, 3, false},
      {1, 0, false},        {1, 4, false},        {INT64_C(1) << 40, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in " << c.bytes << " bytes");
    EXPECT_EQ(WireValueFits(c.value, c.bytes), c.fits);
    // The cast below needs this guard: 1 << 40 would become 0, which does fit three bytes, and the
    // expected exception would not come.
    if (c.bytes >= 1 && c.bytes <= 3 && c.value >= INT32_MIN && c.value <= INT32_MAX) {
      const int32_t v = static_cast<int32_t>(c.value);
      if (c.fits) {
        Bytes b = EncodeWireValue(v, c.bytes);
        // The byte count serves as the type too, since types 1 to 3 are as many bytes long as
        // their number.
        EXPECT_EQ(DecodeWireValue(static_cast<uint8_t>(c.bytes), b.data(), b.size(), c.bytes), v);
        EXPECT_NO_THROW(SetValueCommandText("1B 1D 1E 04 24", c.bytes, v));
      } else {
        EXPECT_THROW(SetValueCommandText("1B 1D 1E 04 24", c.bytes, v), CommandTextError);
        EXPECT_THROW(SetItemCommandText(kDefaultEnterInstruction, "1B 1D 1E 04 24", c.bytes, v,
                                        kDefaultInstructionTail, kDefaultSaveInstruction),
                     CommandTextError);
      }
    }
  }
}

TEST(HexTextTest, EncodingAndDecodingAgreeOverTheWholeRange) {
  // These 256 values use up the one-byte codes. The assertion ends the test at the first mismatch
  // instead of reporting hundreds.
  for (int32_t v = -64; v <= 191; ++v) {
    Bytes b = EncodeWireValue(v, 1);
    ASSERT_EQ(DecodeWireValue(1, b.data(), b.size(), 1), v);
  }
  for (int32_t v = -32767; v <= 32767; ++v) {
    Bytes b = EncodeWireValue(v, 2);
    ASSERT_EQ(DecodeWireValue(2, b.data(), b.size(), 2), v);
  }
  // Three bytes have over 16 million values, so samples at the byte borders stand in for a full
  // loop. The bytes of 0xABCDEF all differ, so a swapped order would show.
  for (int32_t v : {0, 1, 255, 256, 65535, 65536, 0xABCDEF, 0xFFFFFF}) {
    Bytes b = EncodeWireValue(v, 3);
    ASSERT_EQ(DecodeWireValue(3, b.data(), b.size(), 3), v);
  }
}

// ---- command composition ----

TEST(HexTextTest, GetItemCommandWithDefaults) {
  // The same layout as a page command with one item: class, count 01, instruction, tail.
  EXPECT_EQ(GetItemCommandText(kDefaultGetInstructionClass, "24", kDefaultInstructionTail),
            "1B 1D 1E 05 03 01 24 1B 1D 1F");
  // The driver road turns it into bytes with the fixed-stride reader.
  EXPECT_EQ(HexTextToBytesFixedStride(GetItemCommandText(kDefaultGetInstructionClass, "24", kDefaultInstructionTail)),
            B({0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x01, 0x24, 0x1B, 0x1D, 0x1F}));
}

TEST(HexTextTest, GetPageCommandCountsItemsInLowerCaseHex) {
  std::vector<std::string> two = {"1A", "1B"};
  EXPECT_EQ(GetPageCommandText(kDefaultGetInstructionClass, two, kDefaultInstructionTail),
            "1B 1D 1E 05 03 02 1A 1B 1B 1D 1F");

  // 26 is 0x1a, a count with a letter in it, which shows the lower case.
  std::vector<std::string> many(26, "20");
  std::string text = GetPageCommandText(kDefaultGetInstructionClass, many, kDefaultInstructionTail);
  EXPECT_EQ(text.substr(0, 18), "1B 1D 1E 05 03 1a ");
  EXPECT_EQ(HexTextToBytes(text).size(), 5u + 1u + 26u + 3u);

  // An empty list still gives a count of 00 and leaves no doubled blank, which would shift the
  // fixed-stride reader.
  std::vector<std::string> none;
  EXPECT_EQ(GetPageCommandText(kDefaultGetInstructionClass, none, kDefaultInstructionTail), "1B 1D 1E 05 03 00 1B 1D 1F");

  // The count is a single byte, so 255 items are the most a page command can name.
  std::vector<std::string> full(255, "01"), tooMany(256, "01");
  EXPECT_NO_THROW(GetPageCommandText(kDefaultGetInstructionClass, full, kDefaultInstructionTail));
  EXPECT_THROW(GetPageCommandText(kDefaultGetInstructionClass, tooMany, kDefaultInstructionTail), CommandTextError);
}

TEST(HexTextTest, SetCommandWrapsValueBytesInTheSettingModeFrame) {
  struct Case {
    const char* setInstruction;
    uint32_t bytes;
    int32_t value;
    const char* expected;
  };
  // Three frames follow each other: enter setting mode (05 01), the instruction with its value
  // bytes, and save (05 02), each closed by 1B 1D 1F. The blanks around the first instruction must
  // be trimmed, or the text would hold doubled blanks.
  const Case cases[] = {
      {" 1B 1D 1E 04 24 ", 1, 10,
       "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 24 0A 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F"},
      {"1B 1D 1E 04 24", 1, -1,
       "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 24 FF 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F"},
      {"1B 1D 1E 04 30", 2, -5,
       "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 30 05 80 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F"},
      {"1B 1D 1E 04 31", 3, 0x010203,
       "1B 1D 1E 05 01 1B 1D 1F 1B 1D 1E 04 31 01 02 03 1B 1D 1F 1B 1D 1E 05 02 1B 1D 1F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string text = SetItemCommandText(kDefaultEnterInstruction, c.setInstruction, c.bytes, c.value,
                                          kDefaultInstructionTail, kDefaultSaveInstruction);
    EXPECT_EQ(text, c.expected);
    EXPECT_NO_THROW(HexTextToBytesFixedStride(text));
  }
}

TEST(HexTextTest, SetCommandRefusesUnknownValueSizesAndOverlongText) {
  EXPECT_THROW(SetItemCommandText(kDefaultEnterInstruction, "1B 1D 1E 04 24", 0, 1, kDefaultInstructionTail,
                                  kDefaultSaveInstruction),
               CommandTextError);
  EXPECT_THROW(SetValueCommandText("1B 1D 1E 04 24", 4, 1), CommandTextError);
  // The instruction alone already has the maximum length, so the value and the frames around it
  // push the text over the limit.
  std::string huge(kMaxCommandTextChars, '0');
  EXPECT_THROW(SetItemCommandText(kDefaultEnterInstruction, huge, 1, 1, kDefaultInstructionTail, kDefaultSaveInstruction),
               CommandTextError);
}

}  // namespace
}  // namespace talvoris
