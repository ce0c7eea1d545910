// Decoding the printer's answer to a page read into the items' current values.
//
// Reply layout: the reply prefix (5 bytes), the entry count n at byte 5, then entries of
// key (1 byte), type (1 byte, 1 to 3) and that many value bytes, then the frame end.
#include <array>
#include <cstdint>
#include <optional>

#include "menu/scheme_options.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

constexpr int32_t kCountOffset = 5;
constexpr int32_t kFirstEntryOffset = 6;

// The key byte an item's GetInstruction names: exactly two hex digits, as the reply's keys
// are compared as two-digit text.
std::optional<uint8_t> InstructionKey(const std::string& getInstruction) {
  if (getInstruction.size() != 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = digit(getInstruction[0]), lo = digit(getInstruction[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi * 16 + lo);
}

}  // namespace

void TSchemeOptions2::SetAllCurrentValues_ForPage(const uint8_t* reply, uint8_t page, int32_t length) {
  ArrSettingItems* items = PageItems(page);
  if (!reply || length <= kFirstEntryOffset || !items) return;

  const int32_t n = reply[kCountOffset];
  Trace("SetAllCurrentValues_ForPage: %d", page);

  // The first entry of each key counts; later entries with the same key are ignored.
  std::array<std::optional<int32_t>, 256> byKey{};
  int32_t p = kFirstEntryOffset;
  for (int32_t e = 0; e <= n; ++e) {
    if (p + 1 >= length) break;  // key and type must both be there
    const uint8_t key = reply[p];
    const uint8_t type = reply[p + 1];
    const size_t size = WireValueSize(type);
    if (size == 0) break;  // no known length: nothing after it can be placed
    const uint32_t itemParameterByte =
        static_cast<size_t>(e) < items->size() ? (*items)[static_cast<size_t>(e)].nParameterByte : 0;
    std::optional<int32_t> value =
        DecodeWireValue(type, reply + p + 2, static_cast<size_t>(length - (p + 2)), itemParameterByte);
    if (!value) break;  // cut short
    p += 2 + static_cast<int32_t>(size);
    if (!byKey[key]) byKey[key] = *value;
    Trace("0x%.2X = %d", key, *value);
    if (p >= length - 5) break;
  }

  for (TSettingItem& item : *items) {
    std::optional<uint8_t> key = InstructionKey(item.GetInstruction);
    item.ValueCurrent = key && byKey[*key] ? *byKey[*key] : kNoValue;
  }
}

}  // namespace talvoris
