// Hex command text through every converter, and the reply search.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "comm/hex_text.h"

// Runs the same input through the hex converters, checking their lengths against each other and a
// round trip, then uses it raw for the search and value decoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  talvoris::Bytes a = talvoris::HexStrToAnsiStr(text, false);
  talvoris::Bytes b = talvoris::HexStrToAnsiStr(text, true);
  talvoris::Bytes c = talvoris::HexTextToBytes(text);
  if (a.size() != b.size() || a.size() > c.size()) __builtin_trap();
  try {
    (void)talvoris::HexTextToBytesFixedStride(text);
  } catch (const talvoris::CommandTextError&) {
  }
  std::string hex = talvoris::BytesToHexText(c.data(), c.size());
  if (talvoris::HexTextToBytes(hex) != c) __builtin_trap();  // the worker reads back what we write
  // The split stays below size, so the searched part is never empty, though the pattern can be:
  // size 5 and first byte 7 give 2 and 3 bytes.
  if (size >= 2) {
    size_t split = data[0] % size;
    (void)talvoris::FindMem(data, data + split, static_cast<int32_t>(split), static_cast<int32_t>(size - split));
  }
  for (uint8_t type = 0; type < 5; ++type)
    (void)talvoris::DecodeWireValue(type, data, size, 1 + size % 3);
  return 0;
}
