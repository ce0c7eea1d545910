#pragma once
// The exchanges of the single-purpose maintenance dialogs, without windows: the page and ink
// inquiry, the drying time, the printer clock, the vertical adjustment and the ink alignment.
// Each has its fixed query or command bytes and the offsets its reply is read at; the queries go
// through the driver channel and the reply must answer the query (MaintenanceHost::Ask). The dialogs and
// talvoris-ctl both use these.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "comm/hex_text.h"
#include "maint/maintenance_host.h"
#include "menu/scheme_records.h"

namespace talvoris {

// ---- page and ink inquiry ----
inline constexpr int kInquiryPages = 1;
inline constexpr int kInquiryInk = 2;
inline constexpr uint32_t kPageReplyCapacity = 14;
inline constexpr uint32_t kInkReplyCapacity = 10;
// The pause between the page query and the ink query.
inline constexpr int kInquiryBetweenQueriesMs = 3500;
// The queries: printed pages (reply capacity 14) and ink level (capacity 10).
Bytes InquiryQuery(int inquiryKind);
// The unsigned page count in bytes 6 to 9 of a reply, low byte first.
uint32_t DecodePageCount(const Bytes& reply);
// The cleaning counter: character 21 of the TimeData text, a decimal digit; empty when the
// text has no digit there.
std::optional<int> CleaningCounterOf(const std::string& timeData);
// The ink the counted cleanings have used, in percent: c x 0.006 rounded to two decimals.
int CleaningDeduction(int counter);

struct InkLevelView {
  int level = 0;        // the printer's value less the deduction
  std::string picture;  // "Ink_full", "Ink_ample", "Ink_half", "Ink_few" or "Ink_no"
  std::string text;     // "<level>%", or "ERROR" outside 0 ... 100
};
InkLevelView ChooseInkLevelView(int printerValue, int counter);

// The two queries: true with the value when the printer answered this query.
bool QueryPageCount(MaintenanceHost& host, uint32_t& pages);
bool QueryInkPercent(MaintenanceHost& host, int32_t& percent);

// ---- drying time ----
inline constexpr uint32_t kDryingReplyCapacity = 10;
inline constexpr int kDryingUnitsPerStep = 50;  // half a second in 10 ms units
inline constexpr int kDryingMaxPosition = 4;
// The query 1B 1D 1E 12 09 1B 1D 1F; the value is reply bytes 5 and 6, low byte first, in
// units of 10 ms.
Bytes InkDryQuery();
// Track bar position of a drying time read: tens of ms / 50, the remainder dropped.
int InkDryPositionOf(const Bytes& reply);
// The hex text that sets position p (0 ... 4): p x 50 in 10 ms units, low byte first, then
// "apply settings".
std::string InkDrySetCommandText(int position);
bool QueryDryingPosition(MaintenanceHost& host, int32_t& position);

// ---- printer clock ----
inline constexpr uint32_t kClockReplyCapacity = 10;
// The query 1B 1D 1E 12 0E 1B 1D 1F; the clock is reply bytes 5 to 8, low byte first.
Bytes ClockQuery();
uint32_t DecodePrinterClock(const Bytes& reply);
// The clock count of an instant: its local wall-clock date and time (the TZ of the process) as
// seconds since 1970-01-01 00:00:00 (whole seconds). Empty when that falls outside 32 bits.
std::optional<uint32_t> LocalClockSecondsAt(std::time_t instant);
// The 20-byte command that sets the clock to `seconds`, then restarts the printer.
Bytes ClockSetCommand(uint32_t seconds);
// "yyyy/mm/dd hh:nn:ss" of 1970-01-01 00:00:00 plus `seconds`, counted on the calendar.
std::string PrinterClockPlainText(uint32_t seconds);
bool QueryPrinterClock(MaintenanceHost& host, uint32_t& seconds);

// ---- vertical adjustment ----
inline constexpr int kVerticalOneByteMin = -5;
inline constexpr int kVerticalOneByteMax = 4;
inline constexpr int kVerticalTwoByteMin = 1;
inline constexpr int kVerticalTwoByteMax = 12;
// One-byte scale ("Ink_Horizontal2"): p, plus 256 when negative; a byte of 200 or more is read
// as byte - 256.
uint8_t VerticalOneByteWire(int position);
int VerticalOneBytePosition(uint8_t b);
// Twelve-step scale: v = (p - 5) x 30, a negative v sent as v + 0xFFFF, low byte first; read
// back, 0x8000 or more is v - 0xFFFF, and the position v / 30 (toward zero) + 5.
uint16_t VerticalTwoByteWire(int position);
int VerticalTwoBytePosition(uint8_t lo, uint8_t hi);
// Queries (the item name decides), the check page, and the set commands.
Bytes VerticalQuery(bool oneByte);
Bytes VerticalCheckPageCommand();
Bytes VerticalSetCommand(bool oneByte, int position);
bool QueryVerticalPosition(MaintenanceHost& host, bool oneByte, int32_t& position);

// ---- ink alignment ----
inline constexpr int kAlignmentOffset = 10;     // positions 0 ... 20 stand for -10 ... +10
inline constexpr int kAlignmentPositions = 21;
inline constexpr uint32_t kAlignmentReplyBytes = 11;
// The quality code of the commands for an item named `itemName` at quality `printQuality` (1
// draft, 2 normal, 3 quality): the first rule that matches wins (a name that fixes the quality,
// else the chosen quality). Empty when none matches.
std::optional<uint8_t> AlignmentQualityCode(const std::string& itemName, int printQuality);
Bytes AlignmentReadCommand(uint8_t quality);
Bytes AlignmentPrintCommand(uint8_t quality);
// The alignment in a read reply (byte 7, 0xC0 and more below zero); empty when the reply is too
// short or the value is off the -10 ... +10 scale.
std::optional<int32_t> AlignmentValueOf(const uint8_t* reply, uint32_t length);
bool QueryAlignment(MaintenanceHost& host, uint8_t quality, int32_t& value);
// The set command of the item for slider position `position` (0 ... 20): EnterInstruction, the
// item's SetInstruction, the quality code and the rule value at that position, InstructionTail,
// SaveInstruction. Empty with `error` set when the item's rule does not hold 21 values, the value
// does not fit a byte or the menu's texts do not make a valid command; nothing may be sent then.
std::optional<Bytes> AlignmentSetCommand(const TTagSections& g, const TSettingItem& item, uint8_t quality,
                                         int position, std::string& error);

}  // namespace talvoris
