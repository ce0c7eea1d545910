/*
 * Builds the printer commands for inquiry, drying time, clock, vertical adjustment and alignment,
 * and decodes the replies. Each Query function sends its query through MaintenanceHost::Ask,
 * naming the number of value bytes, and reads the value at a fixed offset once Ask has accepted
 * the reply. Output arguments are written only on success, so a caller's earlier value survives a
 * failed query. The alignment set command differs from the rest: it is put together as text from
 * the printer menu and checked before it becomes bytes.
 */
#include "maint/printer_queries.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/strings.h"
#include "platform/trace.h"
#include "process/program_texts.h"

namespace talvoris {
namespace {

// The value offsets in this group equal the query's length without its closing 1B 1D 1F: the
// inquiry query has 9 bytes, so its value starts at 6. A query that changes length needs its
// offset changed too.
constexpr size_t kInquiryValueOffset = 6;  // both counters start at reply byte 6
constexpr size_t kCounterPosition = 21;    // of the TimeData text, counting from 1
constexpr size_t kDryingValueOffset = 5;
constexpr size_t kClockValueOffset = 5;
constexpr size_t kVerticalValueOffset = 6;
// Offset 6, the value bytes and a three-byte frame end: 6 + 1 + 3 = 10 here, and 6 + 2 + 3 = 11
// for the two-byte form.
constexpr uint32_t kVerticalOneByteCapacity = 10;
constexpr uint32_t kVerticalTwoByteCapacity = 11;
constexpr int kVerticalUnitsPerStep = 30;
constexpr int kVerticalMiddleStep = 5;
constexpr size_t kAlignmentValueOffset = 7;

// The mask keeps the text at two digits, which the three-character stride of the command text
// depends on: 5 gives "05".
std::string Hex2(unsigned v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
  return buf;
}

// The canonical "XX XX" form that the fixed-stride reader needs, checked before anything goes.
void RequireCanonical(const std::string& text) {
  // Looks only at the separator places 2, 5, 8 and so on, not at the digits between them. A
  // doubled blank shifts what follows: "1B  1D" has its "D" at index 5 and is refused.
  for (size_t i = 2; i < text.size(); i += 3) {
    if (text[i] != ' ')
      throw CommandTextError("the command text has \"" + text.substr(i, 1) + "\" at character " +
                             std::to_string(i + 1) + " where a blank belongs");
  }
}

}  // namespace

// ---- page and ink inquiry ---------------------------------------------------------------------

Bytes InquiryQuery(int inquiryKind) {
  // Every kind other than kInquiryInk asks for the page count.
  const uint8_t k = inquiryKind == kInquiryInk ? 0x07 : 0x02;
  return {0x1B, 0x1D, 0x1E, 0x12, 0x07, k, 0x1B, 0x1D, 0x1F};
}

// The count comes low byte first: 10 27 00 00 is 0x2710, or 10000. A reply that is too short also
// gives 0, so the length has to be assured beforehand, as QueryPageCount does through Ask.
uint32_t DecodePageCount(const Bytes& reply) {
  if (reply.size() < kInquiryValueOffset + 4) return 0;
  return uint32_t{reply[6]} | uint32_t{reply[7]} << 8 | uint32_t{reply[8]} << 16 | uint32_t{reply[9]} << 24;
}

// Reads a single digit, so the result is 0 to 9; a text under 21 characters or another character
// there gives no counter.
std::optional<int> CleaningCounterOf(const std::string& timeData) {
  if (timeData.size() < kCounterPosition) return std::nullopt;
  const char c = timeData[kCounterPosition - 1];
  if (c < '0' || c > '9') return std::nullopt;
  return c - '0';
}

// Percentage points taken off the ink level: counter 1 gives 11 / 10 = 1, counter 4 gives 29 / 10
// = 2 and counter 9 gives 59 / 10 = 5.
int CleaningDeduction(int counter) {
  // c x 0.006 to two decimals, in hundredths: (6c + 5) / 10. 6c is even, so no half-way case
  // arises whose rounding direction would matter.
  if (counter <= 0) return 0;
  return (counter * 6 + 5) / 10;
}

InkLevelView ChooseInkLevelView(int printerValue, int counter) {
  InkLevelView view;
  view.level = printerValue - CleaningDeduction(counter);
  const int l = view.level;
  view.text = std::to_string(l) + "%";
  // The range test has to come first, or a level above 100 would pass as full. `level` keeps the
  // number even when the text is "ERROR". A printer value of 92 with counter 4 gives 90, which is
  // still "Ink_full".
  if (l > 100 || l < 0) {
    view.picture = "Ink_no";
    view.text = "ERROR";
  } else if (l >= 90) {
    view.picture = "Ink_full";
  } else if (l >= 60) {
    view.picture = "Ink_ample";
  } else if (l >= 40) {
    view.picture = "Ink_half";
  } else if (l >= 11) {
    view.picture = "Ink_few";
  } else {
    view.picture = "Ink_no";
  }
  return view;
}

bool QueryPageCount(MaintenanceHost& host, uint32_t& pages) {
  Bytes reply;
  if (!host.Ask(InquiryQuery(kInquiryPages), kPageReplyCapacity, 4, reply)) return false;
  pages = DecodePageCount(reply);
  return true;
}

bool QueryInkPercent(MaintenanceHost& host, int32_t& percent) {
  Bytes reply;
  if (!host.Ask(InquiryQuery(kInquiryInk), kInkReplyCapacity, 1, reply)) return false;
  // One unsigned byte, passed on unchecked; ChooseInkLevelView deals with values above 100.
  percent = reply[kInquiryValueOffset];
  return true;
}

// ---- drying time ------------------------------------------------------------------------------

Bytes InkDryQuery() { return {0x1B, 0x1D, 0x1E, 0x12, 0x09, 0x1B, 0x1D, 0x1F}; }

int InkDryPositionOf(const Bytes& reply) {
  if (reply.size() < kDryingValueOffset + 2) return 0;
  const int units = reply[kDryingValueOffset] + 256 * reply[kDryingValueOffset + 1];
  // Division rounds down to a whole step, and the result is not limited to kDryingMaxPosition.
  return units / kDryingUnitsPerStep;
}

std::string InkDrySetCommandText(int position) {
  // The track bar gives 0 ... 4; anything else never reaches the printer as a wrapped value.
  const int v = std::clamp(position, 0, kDryingMaxPosition) * kDryingUnitsPerStep;
  char text[64];
  // Low byte first, the order InkDryPositionOf reads: a `v` of 300 would be written "2C 01".
  std::snprintf(text, sizeof text, "%s %.2X %.2X", "1B 1D 1E 11 1D", v & 0xFF, (v >> 8) & 0xFF);
  return std::string(text) + " 1B 1D 1F 1B 1D 1E 10 00 01 1B 1D 1F";
}

bool QueryDryingPosition(MaintenanceHost& host, int32_t& position) {
  Bytes reply;
  if (!host.Ask(InkDryQuery(), kDryingReplyCapacity, 2, reply)) return false;
  position = InkDryPositionOf(reply);
  return true;
}

// ---- printer clock ----------------------------------------------------------------------------

Bytes ClockQuery() { return {0x1B, 0x1D, 0x1E, 0x12, 0x0E, 0x1B, 0x1D, 0x1F}; }

uint32_t DecodePrinterClock(const Bytes& reply) {
  if (reply.size() < kClockValueOffset + 4) return 0;
  return uint32_t{reply[5]} | uint32_t{reply[6]} << 8 | uint32_t{reply[7]} << 16 | uint32_t{reply[8]} << 24;
}

// The printer's clock counts local wall time. At 04:00 UTC in a zone eight hours ahead, the result
// is the count for 12:00, and PrinterClockPlainText shows 12:00 again.
std::optional<uint32_t> LocalClockSecondsAt(std::time_t instant) {
  std::tm local{};
  if (!localtime_r(&instant, &local)) return std::nullopt;
  // The wall-clock reading taken as a calendar count: no zone offset and no daylight saving.
  const int64_t s = static_cast<int64_t>(timegm(&local));
  // The clock command has four bytes for the count, so a time outside the unsigned 32-bit range
  // gives no value instead of a wrapped one.
  if (s < 0 || s > int64_t{0xFFFFFFFF}) return std::nullopt;
  return static_cast<uint32_t>(s);
}

// The seconds go out low byte first, as DecodePrinterClock reads them, and a second frame follows
// in the same command.
Bytes ClockSetCommand(uint32_t s) {
  return {0x1B, 0x1D, 0x1E, 0x10, 0x1D, static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8),
          static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 24), 0x1B, 0x1D, 0x1F,
          0x1B, 0x1D, 0x1E, 0x11, 0x01, 0x1B, 0x1D, 0x1F};
}

std::string PrinterClockPlainText(uint32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm calendar{};
  // The zone offset is already in the count; localtime_r would apply it a second time.
  gmtime_r(&t, &calendar);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &calendar);
  return text;
}

bool QueryPrinterClock(MaintenanceHost& host, uint32_t& seconds) {
  Bytes reply;
  if (!host.Ask(ClockQuery(), kClockReplyCapacity, 4, reply)) return false;
  seconds = DecodePrinterClock(reply);
  return true;
}

// ---- vertical adjustment -----------------------------------------------------------------------

uint8_t VerticalOneByteWire(int position) {
  const int p = std::clamp(position, kVerticalOneByteMin, kVerticalOneByteMax);
  // A negative position is sent as its two's complement byte: -3 becomes 253 (FD).
  return static_cast<uint8_t>(p < 0 ? p + 256 : p);
}

// Inverse of VerticalOneByteWire, with the split at 200: FD is 253 and gives -3, while 199 stays
// positive. A range with positions of 200 or more would not survive the round trip.
int VerticalOneBytePosition(uint8_t b) { return b >= 200 ? b - 256 : b; }

uint16_t VerticalTwoByteWire(int position) {
  const int p = std::clamp(position, kVerticalTwoByteMin, kVerticalTwoByteMax);
  // Position 5 is the zero point and each step is 30 units: position 6 gives 30, position 1 gives
  // -120.
  const int v = (p - kVerticalMiddleStep) * kVerticalUnitsPerStep;
  // The printer's own form for a negative value: v + 0xFFFF (so -120 is FF87).
  return static_cast<uint16_t>(v < 0 ? v + 0xFFFF : v);
}

int VerticalTwoBytePosition(uint8_t lo, uint8_t hi) {
  int v = lo + 256 * hi;
  // Subtracts 0xFFFF, not 0x10000, to match VerticalTwoByteWire: FF87 is 65415, less 65535 is
  // -120, then -120 / 30 + 5 = 1. With 0x10000 the value would be -121. Values between steps are
  // cut towards the middle position.
  if (v >= 0x8000) v -= 0xFFFF;
  return v / kVerticalUnitsPerStep + kVerticalMiddleStep;
}

Bytes VerticalQuery(bool oneByte) {
  return {0x1B, 0x1D, 0x1E, 0x12, static_cast<uint8_t>(oneByte ? 0x16 : 0x14), 0x00, 0x1B, 0x1D, 0x1F};
}

Bytes VerticalCheckPageCommand() { return {0x1B, 0x1D, 0x1E, 0x10, 0x25, 0x00, 0x1B, 0x1D, 0x1F}; }

// Both forms share the same command code and differ only in the length of the value, so `oneByte`
// must suit the printer. The second frame is the one that InkDrySetCommandText also appends.
Bytes VerticalSetCommand(bool oneByte, int position) {
  Bytes command = {0x1B, 0x1D, 0x1E, 0x11, 0x31, 0x00};
  if (oneByte) {
    command.push_back(VerticalOneByteWire(position));
  } else {
    const uint16_t v = VerticalTwoByteWire(position);
    command.push_back(static_cast<uint8_t>(v & 0xFF));
    command.push_back(static_cast<uint8_t>(v >> 8));
  }
  command.insert(command.end(), {0x1B, 0x1D, 0x1F, 0x1B, 0x1D, 0x1E, 0x10, 0x00, 0x01, 0x1B, 0x1D, 0x1F});
  return command;
}

bool QueryVerticalPosition(MaintenanceHost& host, bool oneByte, int32_t& position) {
  Bytes reply;
  const uint32_t capacity = oneByte ? kVerticalOneByteCapacity : kVerticalTwoByteCapacity;
  // The capacity and the number of value bytes must follow the same `oneByte` choice, since the
  // decoding below reads the second byte only in the two-byte form.
  if (!host.Ask(VerticalQuery(oneByte), capacity, oneByte ? 1 : 2, reply)) return false;
  position = oneByte ? VerticalOneBytePosition(reply[kVerticalValueOffset])
                     : VerticalTwoBytePosition(reply[kVerticalValueOffset], reply[kVerticalValueOffset + 1]);
  return true;
}

// ---- ink alignment ------------------------------------------------------------------------------

std::optional<uint8_t> AlignmentQualityCode(const std::string& itemName, int printQuality) {
  // Either the name or the quality is enough, and the order decides when they disagree:
  // "Ink_Adjust300" with quality 2 gives 01 here and never reaches its own line. No match means
  // there is no code to send.
  if (itemName == "Ink_Adjust600" || printQuality == 2) return 0x01;
  if (itemName == "Ink_Adjust1200" || printQuality == 3) return 0x02;
  if (itemName == "Ink_Adjust300" || printQuality == 1) return 0x00;
  return std::nullopt;
}

Bytes AlignmentReadCommand(uint8_t q) { return {0x1B, 0x1D, 0x1E, 0x12, 0x02, 0x01, q, 0x1B, 0x1D, 0x1F}; }

Bytes AlignmentPrintCommand(uint8_t q) { return {0x1B, 0x1D, 0x1E, 0x10, 0x10, 0x01, q, 0x1B, 0x1D, 0x1F}; }

std::optional<int32_t> AlignmentValueOf(const uint8_t* reply, uint32_t length) {
  // A reply too short to hold the value would leave the request's own bytes there, and a value
  // off the slider is not an alignment: both count as no answer.
  if (length < kAlignmentValueOffset + 1) {
    Trace("alignment reply of %u bytes: no value", length);
    return std::nullopt;
  }
  const uint8_t b = reply[kAlignmentValueOffset];
  // Bytes from C0 up are negative: FB is 251 and gives -5, C0 gives -64. The slider range is
  // checked after this, on the signed value.
  const int32_t value = b >= 0xC0 ? b - 256 : b;
  if (value < -kAlignmentOffset || value > kAlignmentOffset) {
    Trace("alignment reply value %d is off the scale", value);
    return std::nullopt;
  }
  return value;
}

bool QueryAlignment(MaintenanceHost& host, uint8_t quality, int32_t& value) {
  // Never a fixed offset into whatever came back: a stray byte ahead of the reply would put the
  // quality code where the alignment belongs.
  Bytes reply;
  if (!host.Ask(AlignmentReadCommand(quality), kAlignmentReplyBytes, 1, reply)) return false;
  // Ask vouches for the frame around the value, not for the value, so the range check still has to
  // follow.
  const std::optional<int32_t> v = AlignmentValueOf(reply.data(), static_cast<uint32_t>(reply.size()));
  if (!v) return false;
  value = *v;
  return true;
}

// Returns the bytes to send, or nothing with `error` filled in; `error` is left alone on success.
// Nothing is sent from here.
std::optional<Bytes> AlignmentSetCommand(const TTagSections& g, const TSettingItem& item, uint8_t quality,
                                         int position, std::string& error) {
  const std::vector<int32_t>& values = item.RuleValues.RuleValue;
  // The table needs one value per slider position; this check is what keeps the clamped index
  // below inside the vector.
  if (values.size() != static_cast<size_t>(kAlignmentPositions)) {
    error = FillText(ProgramText("AlignmentRuleSize"), {item.Title, item.Name, std::to_string(values.size()),
                                                        std::to_string(kAlignmentPositions)});
    return std::nullopt;
  }
  int32_t v = values[static_cast<size_t>(std::clamp(position, 0, kAlignmentPositions - 1))];
  // Menu values may be written signed or as a plain byte, hence the range of -128 to 255.
  if (v < -128 || v > 255) {
    error = "The alignment value " + std::to_string(v) + " of the item \"" + item.Title +
            "\" does not fit in one byte. Nothing was sent to the printer.";
    return std::nullopt;
  }
  // -5 becomes 251 and is written "FB", which AlignmentValueOf reads back as -5.
  if (v < 0) v += 256;
  const std::string c = std::string(TrimControl(item.SetInstruction)) + " " + Hex2(quality) + " " + Hex2(static_cast<unsigned>(v));
  // The parts are joined by single blanks, so a menu part with a blank of its own at a joint
  // breaks the stride and is refused below.
  const std::string text = g.EnterInstruction + " " + c + " " + g.InstructionTail + " " + g.SaveInstruction;
  try {
    if (text.size() > kMaxCommandTextChars)
      throw CommandTextError("the set command would be " + std::to_string(text.size()) + " characters long (at most " +
                             std::to_string(kMaxCommandTextChars) + ")");
    // Must come before the conversion, which steps through the text at a fixed stride. This check
    // and the length check both throw into the catch below, so their messages name the menu item.
    RequireCanonical(text);
    return HexTextToBytesFixedStride(text);
  } catch (const CommandTextError& e) {
    error = "The set command of the item \"" + item.Title + "\" (" + item.Name + ") in the printer menu is not valid: " +
            e.what() + ". Nothing was sent to the printer.";
    return std::nullopt;
  }
}

}  // namespace talvoris
