// The values of the single-purpose dialogs, without windows: the ink level and its picture, the
// page counter, the printer clock both ways (a time zone east of UTC, both daylight-saving
// changes, the ends of the 32-bit count), the drying time and both vertical scales at their
// ends, and the answer bytes of the plain settings dialog.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/time_zone_scope.h"
#include "comm/hex_text.h"
#include "ui/horizontal_dialog.h"
#include "ui/ink_dry_dialog.h"
#include "ui/ink_pictures.h"
#include "ui/inquiry_dialog.h"
#include "ui/normal_set_dialog.h"
#include "ui/time_dialog.h"

namespace talvoris {
namespace {

// Gives two upper-case digits a byte with a blank between, so expected frames can be written as
// plain text. Testing out.empty() at each byte keeps a blank off the front; no bytes give an empty
// string. The four chars of buf hold a blank, two digits and the final NUL.
std::string Hex(const Bytes& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
    out += buf;
  }
  return out;
}

// ---- ink level and pages ----

TEST(InkLevelTest, CleaningCounterTakesInkAway) {
  // Indexed by the counter. The steps are not even: each entry is 0.6 times the counter, rounded
  // to the nearest whole number, so 5 takes 3 away and 6 (3.6) takes 4.
  const int expected[] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5};
  for (int c = 0; c <= 9; ++c) EXPECT_EQ(CleaningDeduction(c), expected[c]) << "counter " << c;
}

TEST(InkLevelTest, PictureAndTextByLevel) {
  // The level is the value less the deduction for the counter, and picture and text follow from
  // that result: 95 with counter 9 is 95 - 5 = 90, still full. The rows sit on both sides of each
  // limit (90, 60, 40, 11). A result outside 0 to 100, such as 1 - 3 = -2, keeps its number in
  // level but shows ERROR with the Ink_no picture.
  struct Case {
    int value, counter;
    int level;
    const char* picture;
    const char* text;
  } cases[] = {
      {95, 9, 90, "Ink_full", "90%"},  {95, 0, 95, "Ink_full", "95%"},   {100, 0, 100, "Ink_full", "100%"},
      {89, 0, 89, "Ink_ample", "89%"}, {60, 0, 60, "Ink_ample", "60%"},  {59, 0, 59, "Ink_half", "59%"},
      {40, 0, 40, "Ink_half", "40%"},  {39, 0, 39, "Ink_few", "39%"},    {11, 0, 11, "Ink_few", "11%"},
      {10, 0, 10, "Ink_no", "10%"},    {0, 0, 0, "Ink_no", "0%"},        {101, 0, 101, "Ink_no", "ERROR"},
      {255, 0, 255, "Ink_no", "ERROR"}, {1, 5, -2, "Ink_no", "ERROR"},   {12, 2, 11, "Ink_few", "11%"},
  };
  for (const Case& c : cases) {
    const InkLevelView view = ChooseInkLevelView(c.value, c.counter);
    EXPECT_EQ(view.level, c.level) << c.value << " with counter " << c.counter;
    EXPECT_EQ(view.picture, c.picture) << c.value << " with counter " << c.counter;
    EXPECT_EQ(view.text, c.text) << c.value << " with counter " << c.counter;
    // A name without a picture gives a null one, so this catches a level whose picture name is not
    // known to InkPicture.
    EXPECT_FALSE(InkPicture(view.picture).isNull()) << view.picture;
  }
}

// Character 21 counts from one: ten for the date, a blank, eight for the time and another blank
// come before it. A missing or non-digit character gives nullopt, which keeps "no counter" apart
// from a counter of 0.
TEST(InkLevelTest, CounterIsTheDigitAtCharacter21) {
  EXPECT_EQ(CleaningCounterOf("2017/08/09 10:10:33 0"), 0);
  EXPECT_EQ(CleaningCounterOf("2024/05/01 08:00:00 7 and more"), 7);
  EXPECT_EQ(CleaningCounterOf("2024/05/01 08:00:00 x"), std::nullopt);
  EXPECT_EQ(CleaningCounterOf("2024/05/01 08:00:00"), std::nullopt);
  EXPECT_EQ(CleaningCounterOf(""), std::nullopt);
}

TEST(InkLevelTest, PicturesAreFoundWithoutRegardToCase) {
  EXPECT_EQ(InkPictureFill("INK_HALF"), 50);
  EXPECT_EQ(InkPictureFill("ink_no"), 0);
  EXPECT_TRUE(InkPicture("Ink_empty").isNull());
  EXPECT_EQ(InkPicture("Ink_full").size(), QSize(kInkPictureWidth, kInkPictureHeight));
}

TEST(PageCountTest, UnsignedLowByteFirst) {
  // The count starts after six bytes: 10 27 00 00 is 0x00002710, or 10000. The next line has the
  // top bit set and must not turn negative.
  EXPECT_EQ(DecodePageCount({0x1B, 0x1D, 0x1E, 0x12, 0x07, 0x02, 0x10, 0x27, 0x00, 0x00}), 10000u);
  EXPECT_EQ(DecodePageCount({0x1B, 0x1D, 0x1E, 0x12, 0x07, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}), 4294967295u);
  EXPECT_EQ(Hex(InquiryQuery(kInquiryPages)), "1B 1D 1E 12 07 02 1B 1D 1F");
  EXPECT_EQ(Hex(InquiryQuery(kInquiryInk)), "1B 1D 1E 12 07 07 1B 1D 1F");
}

// ---- the printer clock ----

using test::TimeZoneScope;

QDateTime Utc(const char* iso) { return QDateTime::fromString(iso, Qt::ISODate).toUTC(); }

// Takes the calendar fields as if they were UTC, so the zone a test sets has no influence on the
// expected count. The cast holds only for times from 1970 to early 2106.
uint32_t WallSeconds(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<uint32_t>(UtcDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch());
}

TEST(PrinterClockTest, RepliesShowAsCalendarTime) {
  const QLocale c(QLocale::C);
  EXPECT_EQ(PrinterClockText(DecodePrinterClock({0x1B, 0x1D, 0x1E, 0x12, 0x0E, 0, 0, 0, 0, 0x1B}), c),
            "1970/01/01 00:00:00");
  // The four bytes after the five-byte head are 0x6592BC00, low byte first. The reply above has a
  // further byte behind the count, which must be ignored.
  EXPECT_EQ(PrinterClockText(DecodePrinterClock({0x1B, 0x1D, 0x1E, 0x12, 0x0E, 0x00, 0xBC, 0x92, 0x65}), c),
            "2024/01/01 13:20:00");
  EXPECT_EQ(PrinterClockText(0xFFFFFFFFu, c), "2106/02/07 06:28:15");
}

TEST(PrinterClockTest, TheLocaleGivesTheSeparators) {
  // Only the separators change with the locale; the order stays year, month, day, even for German.
  EXPECT_EQ(PrinterClockText(0x6592BC00u, QLocale(QLocale::German, QLocale::Germany)), "2024.01.01 13:20:00");
  EXPECT_EQ(PrinterClockText(0x6592BC00u, QLocale(QLocale::Chinese, QLocale::China)), "2024/01/01 13:20:00");
  EXPECT_EQ(LocaleTimeSeparator(QLocale(QLocale::Finnish, QLocale::Finland)), QChar('.'));
}

TEST(PrinterClockTest, SetsTheLocalWallClockEastOfUtc) {
  TimeZoneScope tz("Asia/Shanghai");
  // 16:30 UTC is 00:30 of the next day in Shanghai: the printer gets the local date and time.
  const std::optional<uint32_t> s = LocalClockSeconds(Utc("2026-03-01T16:30:00Z"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, WallSeconds(2026, 3, 2, 0, 30, 0));
  EXPECT_EQ(PrinterClockText(*s, QLocale(QLocale::C)), "2026/03/02 00:30:00");
  // Fourteen characters are five bytes: five pairs and four blanks.
  EXPECT_EQ(Hex(ClockSetCommand(*s)).substr(0, 14), "1B 1D 1E 10 1D");
  const Bytes command = ClockSetCommand(*s);
  ASSERT_EQ(command.size(), 20u);
  // The highest byte is widened before the shift, because a byte of 0x80 or more shifted by 24
  // would not fit a signed int.
  EXPECT_EQ(command[5] | command[6] << 8 | command[7] << 16 | uint32_t{command[8]} << 24, *s);
  // After the five head bytes and four count bytes come the end of the first frame and a whole
  // second frame, 11 bytes that make up the 20.
  EXPECT_EQ(Hex(Bytes(command.begin() + 9, command.end())), "1B 1D 1F 1B 1D 1E 11 01 1B 1D 1F");
  // And back: the bytes read show that wall-clock time, whatever the zone.
  EXPECT_EQ(PrinterClockText(DecodePrinterClock({0x1B, 0x1D, 0x1E, 0x12, 0x0E, command[5], command[6], command[7],
                                                 command[8]}),
                             QLocale(QLocale::C)),
            "2026/03/02 00:30:00");
}

TEST(PrinterClockTest, FollowsTheWallClockThroughDaylightSavingChanges) {
  TimeZoneScope tz("Europe/Berlin");
  const QLocale c(QLocale::C);
  // Spring: 01:59:59 CET is followed by 03:00:00 CEST; the count jumps by an hour and a second.
  const auto before = LocalClockSeconds(Utc("2024-03-31T00:59:59Z"));
  const auto after = LocalClockSeconds(Utc("2024-03-31T01:00:00Z"));
  ASSERT_TRUE(before && after);
  EXPECT_EQ(PrinterClockText(*before, c), "2024/03/31 01:59:59");
  EXPECT_EQ(PrinterClockText(*after, c), "2024/03/31 03:00:00");
  EXPECT_EQ(*after - *before, 3601u);
  // A printer holding a time the change skipped shows it as it holds it.
  EXPECT_EQ(PrinterClockText(WallSeconds(2024, 3, 31, 2, 30, 0), c), "2024/03/31 02:30:00");
  // Autumn: 02:30 happens twice and gives the same count both times.
  const auto summer = LocalClockSeconds(Utc("2024-10-27T00:30:00Z"));
  // An hour after the summer instant the offset has dropped from two hours to one, so both read
  // 02:30 and the count cannot tell them apart.
  const auto winter = LocalClockSeconds(Utc("2024-10-27T01:30:00Z"));
  ASSERT_TRUE(summer && winter);
  EXPECT_EQ(*summer, *winter);
  EXPECT_EQ(PrinterClockText(*winter, c), "2024/10/27 02:30:00");
}

TEST(PrinterClockTest, TimesOutsideThe32BitCountAreNotSent) {
  TimeZoneScope tz("UTC");
  EXPECT_EQ(LocalClockSeconds(Utc("2106-02-07T06:28:15Z")), 0xFFFFFFFFu);
  // One second more would wrap to 0 and set the printer to 1970; likewise the second before 1970
  // would wrap to 2106. Both give no value instead.
  EXPECT_EQ(LocalClockSeconds(Utc("2106-02-07T06:28:16Z")), std::nullopt);
  EXPECT_EQ(LocalClockSeconds(Utc("1970-01-01T00:00:00Z")), 0u);
  EXPECT_EQ(LocalClockSeconds(Utc("1969-12-31T23:59:59Z")), std::nullopt);
}

// ---- drying time ----

TEST(InkDryTest, PositionsOnTheWire) {
  // One position is 50 units, sent low byte first: 4 gives 200, or C8 00. In the lines below,
  // offset 15 skips five bytes of three characters each and lands on this value.
  EXPECT_EQ(InkDrySetCommandText(4), "1B 1D 1E 11 1D C8 00 1B 1D 1F 1B 1D 1E 10 00 01 1B 1D 1F");
  EXPECT_EQ(HexTextToBytesFixedStride(InkDrySetCommandText(4)).size(), 19u);
  EXPECT_EQ(InkDrySetCommandText(0).substr(15, 5), "00 00");
  EXPECT_EQ(InkDrySetCommandText(1).substr(15, 5), "32 00");
  EXPECT_EQ(InkDrySetCommandText(3).substr(15, 5), "96 00");
  EXPECT_EQ(Hex(InkDryQuery()), "1B 1D 1E 12 09 1B 1D 1F");
}

TEST(InkDryTest, ReadBackDropsTheRemainder) {
  // Builds a reply only as far as the value, which sits in bytes 5 and 6, low byte first.
  auto reply = [](int units) {
    return Bytes{0x1B, 0x1D, 0x1E, 0x12, 0x09, static_cast<uint8_t>(units & 0xFF), static_cast<uint8_t>(units >> 8)};
  };
  EXPECT_EQ(InkDryPositionOf(reply(0)), 0);
  EXPECT_EQ(InkDryPositionOf(reply(75)), 1);
  EXPECT_EQ(InkDryPositionOf(reply(199)), 3);
  EXPECT_EQ(InkDryPositionOf(reply(200)), 4);
  EXPECT_EQ(InkDryPositionOf(reply(1000)), 20);  // beyond the scale: the dialog shows its end
}

// ---- vertical adjustment ----

TEST(VerticalScaleTest, OneByteScale) {
  EXPECT_EQ(VerticalOneByteWire(-1), 0xFF);
  EXPECT_EQ(VerticalOneByteWire(-5), 0xFB);
  EXPECT_EQ(VerticalOneByteWire(4), 0x04);
  // The sign changes at 200, not at 128: 200 reads as 200 - 256 = -56, while 199 stays positive.
  // The round trip below therefore works only while the scale stays within -56 to 199.
  EXPECT_EQ(VerticalOneBytePosition(200), -56);
  EXPECT_EQ(VerticalOneBytePosition(199), 199);
  for (int p = kVerticalOneByteMin; p <= kVerticalOneByteMax; ++p)
    EXPECT_EQ(VerticalOneBytePosition(VerticalOneByteWire(p)), p);
  EXPECT_EQ(Hex(VerticalSetCommand(true, -1)), "1B 1D 1E 11 31 00 FF 1B 1D 1F 1B 1D 1E 10 00 01 1B 1D 1F");
  EXPECT_EQ(Hex(VerticalQuery(true)), "1B 1D 1E 12 16 00 1B 1D 1F");
}

TEST(VerticalScaleTest, TwelveStepScaleAtBothEnds) {
  auto wire = [](int p) {
    const uint16_t v = VerticalTwoByteWire(p);
    return Hex({static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
  };
  // Position 5 is zero and a step is 30 units, so 12 gives 7 * 30 = 210, or D2 00. Below 5 the
  // bits of the distance are inverted: 1 is 120 units down, 0x0078, sent as 0xFF87. That is one
  // less than the usual two's complement, and it is why 0xFFFF also reads as zero.
  EXPECT_EQ(wire(5), "00 00");
  EXPECT_EQ(wire(12), "D2 00");
  EXPECT_EQ(wire(1), "87 FF");
  EXPECT_EQ(wire(4), "E1 FF");
  EXPECT_EQ(VerticalTwoBytePosition(0x87, 0xFF), 1);
  EXPECT_EQ(VerticalTwoBytePosition(0x1E, 0x00), 6);
  EXPECT_EQ(VerticalTwoBytePosition(0xD2, 0x00), 12);
  EXPECT_EQ(VerticalTwoBytePosition(0xFF, 0xFF), 5);  // 0xFFFF is zero in the printer's form
  for (int p = kVerticalTwoByteMin; p <= kVerticalTwoByteMax; ++p) {
    const uint16_t v = VerticalTwoByteWire(p);
    EXPECT_EQ(VerticalTwoBytePosition(v & 0xFF, v >> 8), p) << "position " << p;
  }
  // A position the track bar cannot give is never sent as some other value.
  EXPECT_EQ(wire(13), wire(12));
  // Positions off the scale take the nearest end, so 0 sends 87 FF like position 1.
  EXPECT_EQ(wire(0), wire(1));
  EXPECT_EQ(Hex(VerticalSetCommand(false, 12)), "1B 1D 1E 11 31 00 D2 00 1B 1D 1F 1B 1D 1E 10 00 01 1B 1D 1F");
  EXPECT_EQ(Hex(VerticalQuery(false)), "1B 1D 1E 12 14 00 1B 1D 1F");
  EXPECT_EQ(Hex(VerticalCheckPageCommand()), "1B 1D 1E 10 25 00 1B 1D 1F");
}

// ---- the plain settings answer ----

TEST(ReplyRangeTest, RuleTitlesPointAtTheAnswer) {
  // The titles are a start index counted from zero and a byte count: 7 and 4 pick bytes 7 to 10.
  // Each byte's text ends with a blank, the last one's too.
  const Bytes reply = {0x1B, 0x1D, 0x1E, 0x12, 0x0B, 0x01, 0x04, 0x00, 0x01, 0x0A, 0xFF, 0x1B, 0x1D, 0x1F};
  const auto range = ReplyRangeOf({"7", "4"});
  ASSERT_TRUE(range);
  EXPECT_EQ(ReplyBytesText(reply, *range), "00 01 0A FF ");
  EXPECT_EQ(ReplyBytesText(reply, *ReplyRangeOf({"5", "0"})), "");
  EXPECT_EQ(ReplyBytesText(reply, *ReplyRangeOf({"11", "3"})), "1B 1D 1F ");
  // The reply has 14 bytes, so 11 + 4 runs one past the end and gives nothing rather than a
  // shortened text. A start beyond the end is refused even for a count of 0, whereas a count of 0
  // inside the reply gives an empty text.
  EXPECT_EQ(ReplyBytesText(reply, *ReplyRangeOf({"11", "4"})), std::nullopt);
  EXPECT_EQ(ReplyBytesText(reply, *ReplyRangeOf({"15", "0"})), std::nullopt);
}

TEST(ReplyRangeTest, TitlesThatAreNoNumbersGiveNoRange) {
  // Both titles must be whole, unsigned decimal numbers. Trailing words, a minus sign, a hex
  // prefix, an empty title and a number too large to hold are each refused, as is a list with
  // fewer than two titles.
  for (const std::vector<std::string>& titles : std::vector<std::vector<std::string>>{
           {}, {"5"}, {"five", "4"}, {"5", "4 bytes"}, {"-1", "4"}, {"5", "-4"}, {"5", "99999999999999999999"},
           {"0x05", "4"}, {"5", ""}}) {
    EXPECT_EQ(ReplyRangeOf(titles), std::nullopt) << (titles.empty() ? "" : titles[0]);
  }
}

}  // namespace
}  // namespace talvoris
