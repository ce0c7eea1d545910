#pragma once
// Printer commands as hex text ("1B 1D 1E 05 03"), the ways that text becomes bytes, the
// value encoding on the wire, and the composition of get and set commands. Plain strings and
// numbers in, so the menu model and the exchange layer can both build on it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvoris {

// Bytes on the wire, and every 8-bit string the converters hand out.
using Bytes = std::vector<uint8_t>;

// Raised when command text cannot become a command: a bad pair for the fixed-stride reader,
// a page with more items than its one-byte count can say, a value size the wire has no
// encoding for, or a composed command longer than kMaxCommandTextChars.
class CommandTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longest command text that is composed: 4096 bytes in the canonical "XX " form. Menu values
// are at most 2047 characters each, so menus never reach it.
constexpr size_t kMaxCommandTextChars = 3 * 4096;

// The frame of the printer's setting mode.
inline constexpr uint8_t kFrameStart[] = {0x1B, 0x1D, 0x1E};
inline constexpr const char* kDefaultEnterInstruction = "1B 1D 1E 05 01 1B 1D 1F";
inline constexpr const char* kDefaultSaveInstruction = "1B 1D 1E 05 02 1B 1D 1F";
inline constexpr const char* kDefaultInstructionTail = "1B 1D 1F";
inline constexpr const char* kDefaultGetInstructionClass = "1B 1D 1E 05 03";
inline constexpr const char* kDefaultReturnPrefix = "1B 1D 1E 05 03";

// ---- text to bytes ---------------------------------------------------------------------

// Removes every space and TAB, then reads consecutive pairs of hex digits; a pair that is not
// hex is dropped and a trailing odd digit ignored. With bVisibleConv, bytes below 0x20 or
// above 0x7E become '.'.
Bytes HexStrToAnsiStr(std::string_view text, bool bVisibleConv);

// The read/write worker's form: spaces and TABs removed, one byte per pair (half the length,
// rounded down); a pair that is not hex leaves its byte 0.
Bytes HexTextToBytes(std::string_view text);

// The driver road's reader of the canonical "XX XX XX" form: the pair at character offsets
// 0, 3, 6, ...; (length - 1) / 3 + 1 bytes. A pair that is not two hex digits (including
// a pair cut short by the end of the text, and an empty text) raises CommandTextError.
Bytes HexTextToBytesFixedStride(std::string_view text);

// ---- bytes to text ---------------------------------------------------------------------

// Two upper-case hex digits per byte, no separator ("1B1D1E").
std::string BytesToHexText(const uint8_t* data, size_t size);
std::string BytesToHexText(std::span<const uint8_t> bytes);

// Offset of the first place where all size1 bytes of pSub lie inside the size2 bytes of pMem,
// or -1. An empty buffer, a negative size or a pattern longer than the buffer gives -1; an
// empty pattern matches at 0 of a non-empty buffer.
int32_t FindMem(const uint8_t* pSub, const uint8_t* pMem, int32_t size1, int32_t size2);

// ---- wire encoding of item values --------------------------------------------------------

// Byte count of a value of the given type byte (1, 2 or 3); 0 for any other type.
size_t WireValueSize(uint8_t type);

// One byte: 0..191 as they are, 192..255 are -64..-1.
int32_t DecodeOneByteValue(uint8_t b);
// Two bytes, low byte first, sign and magnitude (bit 15 the sign). An item that takes one
// parameter byte answers in this form with its value in b1 alone, read as one byte.
int32_t DecodeTwoByteValue(uint8_t b0, uint8_t b1, uint32_t itemParameterByte);
// Three bytes, high byte first.
int32_t DecodeThreeByteValue(uint8_t b0, uint8_t b1, uint8_t b2);

// Decodes the value of a reply entry whose type byte is `type` from the `available` bytes at
// `value`. Empty when the type is unknown or the bytes are cut short.
std::optional<int32_t> DecodeWireValue(uint8_t type, const uint8_t* value, size_t available,
                                       uint32_t itemParameterByte);

// Whether `value` can be sent in nParameterByte bytes and read back as the same value:
// 1 byte -64..191 (192..255 read back as negative), 2 bytes -32767..32767 (sign and
// magnitude), 3 bytes 0..0xFFFFFF. False for any other byte count. Everything that sends an
// item value, and the menu check, asks this first: a value that does not fit would be cut to
// its low bits and the printer would be set to something nobody chose.
bool WireValueFits(int64_t value, uint32_t nParameterByte);

// The smallest and largest value that fits nParameterByte bytes (1, 2 or 3; {0, -1} otherwise).
struct WireValueRange {
  int32_t min;
  int32_t max;
};
WireValueRange WireValueLimits(uint32_t nParameterByte);

// The bytes that carry `value` for an item of nParameterByte 1, 2 or 3 (1: two's complement
// byte; 2: magnitude plus 0x8000 when negative, low byte first; 3: high byte first). Only a
// value that fits (WireValueFits) is carried faithfully; callers that compose commands refuse
// the others first. Empty for any other byte count.
Bytes EncodeWireValue(int32_t value, uint32_t nParameterByte);

// ---- command composition ---------------------------------------------------------------

// Reads one item: getClass + " 01 " + getInstruction + " " + tail.
std::string GetItemCommandText(std::string_view getClass, std::string_view getInstruction,
                               std::string_view tail);

// Reads a whole item page: getClass + " %.2x " (item count, lower case) + every item's
// getInstruction followed by one blank + tail. More than 255 items raise CommandTextError.
std::string GetPageCommandText(std::string_view getClass, std::span<const std::string> getInstructions,
                               std::string_view tail);

// The item's set command with its value bytes: trimmed setInstruction + " %.2X" per byte.
// Raises CommandTextError for a byte count other than 1, 2 or 3 and for a value that does not
// fit its bytes (WireValueFits).
std::string SetValueCommandText(std::string_view setInstruction, uint32_t nParameterByte, int32_t value);

// The complete set exchange: enter + " " + SetValueCommandText(...) + " " + tail + " " + save.
// Raises CommandTextError when the result exceeds kMaxCommandTextChars.
std::string SetItemCommandText(std::string_view enter, std::string_view setInstruction,
                               uint32_t nParameterByte, int32_t value, std::string_view tail,
                               std::string_view save);

}  // namespace talvoris
