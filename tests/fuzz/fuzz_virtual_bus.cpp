// The virtual-bus message reader over a byte stream that arrives in pieces of any size: the
// messages it cuts out, encoded again, are exactly the bytes it consumed, however the stream
// was split. The first byte seeds the piece sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "portlib/virtual_protocol.h"

namespace vu = talvoris::virtual_usb;

namespace {

// Reads `stream` in pieces; gives the re-encoded messages and whether the reader called the
// stream corrupt.
std::string ReadAll(std::string_view stream, uint8_t seed, bool& bad) {
  vu::MessageReader reader;
  std::string encoded;
  bad = false;
  uint32_t state = seed | 1u;
  size_t at = 0;
  while (at < stream.size() && !bad) {
    state = state * 1103515245u + 12345u;
    size_t piece = seed == 0 ? stream.size() : 1 + (state >> 16) % 97;
    piece = std::min(piece, stream.size() - at);
    reader.Append(stream.data() + at, piece);
    at += piece;
    vu::Message message;
    for (;;) {
      vu::MessageReader::Result r = reader.Next(message);
      if (r == vu::MessageReader::Result::kNeedMore) break;
      if (r == vu::MessageReader::Result::kBad) {
        bad = true;
        break;
      }
      if (message.payload.size() > vu::kMaxPayload) __builtin_trap();
      vu::AppendMessage(encoded, static_cast<vu::MessageType>(message.type), message.payload);
    }
  }
  if (!bad && encoded.size() + reader.Buffered() != stream.size()) __builtin_trap();
  return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  bool bad_whole = false, bad_pieces = false;
  std::string whole = ReadAll(stream, 0, bad_whole);
  std::string pieces = ReadAll(stream, data[0], bad_pieces);
  if (bad_whole != bad_pieces || whole != pieces) __builtin_trap();
  if (stream.substr(0, whole.size()) != whole) __builtin_trap();
  return 0;
}
