/*
 * Reads printer commands written as hex text into bytes and writes bytes back as text, converts
 * item values to and from their wire forms, and composes get and set commands. The composers
 * produce text only; turning it into bytes is a separate step, and the three readers differ in
 * what a bad pair does: it is dropped, becomes 0 or raises CommandTextError. A set command runs
 * from SetItemCommandText through SetValueCommandText, which encodes the value and checks it
 * against WireValueLimits. No state is kept between calls.
 */
#include "comm/hex_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/strings.h"

namespace talvoris {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of two hex digits, or -1.
int HexPair(char hi, char lo) {
  int h = HexDigit(hi), l = HexDigit(lo);
  return (h < 0 || l < 0) ? -1 : h * 16 + l;
}

std::string WithoutBlanksAndTabs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t') out.push_back(c);
  return out;
}

void AppendHexByte(std::string& out, unsigned value, bool upper) {
  static const char kUpper[] = "0123456789ABCDEF";
  static const char kLower[] = "0123456789abcdef";
  const char* digits = upper ? kUpper : kLower;
  out.push_back(digits[(value >> 4) & 0xF]);
  out.push_back(digits[value & 0xF]);
}

}  // namespace

Bytes HexStrToAnsiStr(std::string_view text, bool bVisibleConv) {
  std::string packed = WithoutBlanksAndTabs(text);
  Bytes out;
  out.reserve(packed.size() / 2);
  for (size_t i = 0; i + 1 < packed.size(); i += 2) {
    int v = HexPair(packed[i], packed[i + 1]);
    // Dropping the pair shortens the result: "1B ZZ 05" gives the two bytes 1B 05.
    if (v < 0) continue;
    if (bVisibleConv && (v < 0x20 || v > 0x7E)) v = '.';
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

Bytes HexTextToBytes(std::string_view text) {
  std::string packed = WithoutBlanksAndTabs(text);
  // Filled with zeros first, so a bad pair keeps its place and later bytes do not move: "1B ZZ 05"
  // gives 1B 00 05.
  Bytes out(packed.size() / 2, 0);
  for (size_t i = 0; i < out.size(); ++i) {
    int v = HexPair(packed[2 * i], packed[2 * i + 1]);
    if (v >= 0) out[i] = static_cast<uint8_t>(v);
  }
  return out;
}

Bytes HexTextToBytesFixedStride(std::string_view text) {
  if (text.empty()) throw CommandTextError("empty command text");
  // The empty text must be refused first, since size() - 1 would wrap around. "1B 1D 1E" has 8
  // characters and gives 7 / 3 + 1 = 3 bytes; one trailing blank does not add a pair, but "1B 1"
  // counts 2 and fails on the second.
  size_t count = (text.size() - 1) / 3 + 1;
  Bytes out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    size_t pos = 3 * i;
    // Only the two digits are read; the character between pairs is not checked.
    int v = pos + 1 < text.size() ? HexPair(text[pos], text[pos + 1]) : -1;
    if (v < 0) {
      // pos is at most size() - 1, so substr cannot throw; it returns a single character for a
      // pair that is cut short. The message counts positions from 1.
      std::string pair(text.substr(pos, 2));
      throw CommandTextError("\"" + pair + "\" at position " + std::to_string(pos + 1) +
                             " of the command text \"" + std::string(Utf8Prefix(text, 200)) +
                             "\" is not a hex byte");
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string BytesToHexText(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) AppendHexByte(out, data[i], true);
  return out;
}

std::string BytesToHexText(std::span<const uint8_t> bytes) { return BytesToHexText(bytes.data(), bytes.size()); }

int32_t FindMem(const uint8_t* pSub, const uint8_t* pMem, int32_t size1, int32_t size2) {
  if (size1 < 0 || size2 <= 0 || size1 > size2 || pMem == nullptr) return -1;
  if (size1 == 0) return 0;
  if (pSub == nullptr) return -1;
  // The last start is size2 - size1, which keeps memcmp inside pMem. Comparing the first byte
  // beforehand saves the call at most places.
  for (int32_t i = 0; i <= size2 - size1; ++i)
    if (pMem[i] == pSub[0] && std::memcmp(pMem + i, pSub, static_cast<size_t>(size1)) == 0) return i;
  return -1;
}

size_t WireValueSize(uint8_t type) { return (type >= 1 && type <= 3) ? type : 0; }

int32_t DecodeOneByteValue(uint8_t b) { return b >= 192 ? static_cast<int32_t>(b) - 256 : b; }

int32_t DecodeTwoByteValue(uint8_t b0, uint8_t b1, uint32_t itemParameterByte) {
  if (itemParameterByte == 1) return DecodeOneByteValue(b1);
  int32_t w = b0 + 256 * b1;
  // The bytes 05 80 make 0x8005, and 0x8000 - 0x8005 = -5. 0x8000 itself, a negative zero, becomes
  // 0.
  return w >= 0x8000 ? 0x8000 - w : w;
}

int32_t DecodeThreeByteValue(uint8_t b0, uint8_t b1, uint8_t b2) { return b0 * 65536 + b1 * 256 + b2; }

std::optional<int32_t> DecodeWireValue(uint8_t type, const uint8_t* value, size_t available,
                                       uint32_t itemParameterByte) {
  size_t size = WireValueSize(type);
  // Rules out every type but 1, 2 and 3, so the default below is the three-byte form.
  if (size == 0 || available < size || value == nullptr) return std::nullopt;
  switch (type) {
    case 1: return DecodeOneByteValue(value[0]);
    case 2: return DecodeTwoByteValue(value[0], value[1], itemParameterByte);
    default: return DecodeThreeByteValue(value[0], value[1], value[2]);
  }
}

WireValueRange WireValueLimits(uint32_t nParameterByte) {
  switch (nParameterByte) {
    case 1: return {-64, 191};
    case 2: return {-32767, 32767};
    case 3: return {0, 0xFFFFFF};
    // The minimum lies above the maximum, so WireValueFits is false for every value without a case
    // of its own.
    default: return {0, -1};
  }
}

// Takes 64 bits so that a wider number is compared whole, not after being cut to 32 bits.
bool WireValueFits(int64_t value, uint32_t nParameterByte) {
  const WireValueRange r = WireValueLimits(nParameterByte);
  return value >= r.min && value <= r.max;
}

Bytes EncodeWireValue(int32_t value, uint32_t nParameterByte) {
  const uint32_t u = static_cast<uint32_t>(value);
  switch (nParameterByte) {
    case 1: return {static_cast<uint8_t>(u & 0xFF)};
    case 2: {
      // Sign and magnitude: the magnitude keeps 15 bits, bit 15 says negative.
      uint32_t w = value < 0 ? (((0u - u) & 0x7FFF) | 0x8000) : (u & 0xFFFF);
      return {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
    }
    case 3: return {static_cast<uint8_t>((u >> 16) & 0xFF), static_cast<uint8_t>((u >> 8) & 0xFF),
                    static_cast<uint8_t>(u & 0xFF)};
    default: return {};
  }
}

std::string GetItemCommandText(std::string_view getClass, std::string_view getInstruction,
                               std::string_view tail) {
  std::string out;
  // The 5 are the four characters of " 01 " and the blank before the tail.
  out.reserve(getClass.size() + getInstruction.size() + tail.size() + 5);
  out.append(getClass).append(" 01 ").append(getInstruction).append(" ").append(tail);
  return out;
}

std::string GetPageCommandText(std::string_view getClass, std::span<const std::string> getInstructions,
                               std::string_view tail) {
  if (getInstructions.size() > 255)
    throw CommandTextError("an item page of " + std::to_string(getInstructions.size()) +
                           " items cannot be read at once (at most 255)");
  std::string out(getClass);
  out.push_back(' ');
  // The count is written as one byte of two digits, hence the limit of 255 above; 12 items give
  // "0c".
  AppendHexByte(out, static_cast<unsigned>(getInstructions.size()), false);
  out.push_back(' ');
  for (const std::string& g : getInstructions) out.append(g).push_back(' ');
  out.append(tail);
  return out;
}

std::string SetValueCommandText(std::string_view setInstruction, uint32_t nParameterByte, int32_t value) {
  Bytes bytes = EncodeWireValue(value, nParameterByte);
  // Tested before the range, since an unsupported byte count also fails WireValueFits and would
  // then be reported as a value from 0 to -1.
  if (bytes.empty())
    throw CommandTextError("an item value of " + std::to_string(nParameterByte) +
                           " bytes cannot be sent (1, 2 or 3 bytes)");
  if (!WireValueFits(value, nParameterByte)) {
    const WireValueRange r = WireValueLimits(nParameterByte);
    throw CommandTextError("the value " + std::to_string(value) + " does not fit the item's " +
                           std::to_string(nParameterByte) + " byte" + (nParameterByte == 1 ? "" : "s") + " (" +
                           std::to_string(r.min) + " to " + std::to_string(r.max) + ")");
  }
  // The trimmed instruction is followed by one blank per value byte, so -5 in two bytes appends "
  // 05 80".
  std::string out(TrimControl(setInstruction));
  for (uint8_t b : bytes) {
    out.push_back(' ');
    AppendHexByte(out, b, true);
  }
  return out;
}

std::string SetItemCommandText(std::string_view enter, std::string_view setInstruction,
                               uint32_t nParameterByte, int32_t value, std::string_view tail,
                               std::string_view save) {
  std::string body = SetValueCommandText(setInstruction, nParameterByte, value);
  // The 3 are the blanks between the four parts. The exact length is known before anything is
  // joined, so a command that is too long is refused without being built.
  size_t total = enter.size() + body.size() + tail.size() + save.size() + 3;
  if (total > kMaxCommandTextChars)
    throw CommandTextError("the set command would be " + std::to_string(total) +
                           " characters long (at most " + std::to_string(kMaxCommandTextChars) + ")");
  std::string out;
  out.reserve(total);
  out.append(enter).append(" ").append(body).append(" ").append(tail).append(" ").append(save);
  return out;
}

}  // namespace talvoris
