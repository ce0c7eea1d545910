/*
 * Encodes and decodes length-prefixed messages: writers append whole frames to a string, while a
 * MessageReader collects raw bytes through Append and gives back at most one message per call of
 * Next.
 */
#include "portlib/virtual_protocol.h"

#include <cstdint>

namespace talvoris::virtual_usb {

void AppendMessage(std::string& out, MessageType type, std::span<const uint8_t> payload) {
  AppendMessage(out, type, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

void AppendMessage(std::string& out, MessageType type, std::string_view payload) {
  uint32_t len = static_cast<uint32_t>(payload.size());
  char header[kHeaderSize] = {static_cast<char>(type), static_cast<char>(len & 0xFF),
                              static_cast<char>((len >> 8) & 0xFF), static_cast<char>((len >> 16) & 0xFF),
                              static_cast<char>((len >> 24) & 0xFF)};
  out.append(header, kHeaderSize);
  out.append(payload);
}

MessageReader::Result MessageReader::Next(Message& message) {
  if (Buffered() < kHeaderSize) return Result::kNeedMore;
  const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data() + offset_);
  // Widening each byte first makes the shifts unsigned on any host; length bytes 00 10 00 00 give
  // 4096.
  uint32_t len = uint32_t{p[1]} | (uint32_t{p[2]} << 8) | (uint32_t{p[3]} << 16) | (uint32_t{p[4]} << 24);
  // Checked before waiting for the payload, so a corrupt length cannot make the caller buffer
  // gigabytes. Nothing is consumed, so later calls return kBad again.
  if (len > kMaxPayload) return Result::kBad;
  if (Buffered() < kHeaderSize + len) return Result::kNeedMore;
  message.type = p[0];
  message.payload.assign(buffer_, offset_ + kHeaderSize, len);
  offset_ += kHeaderSize + len;
  // Drop consumed bytes now and then instead of shifting the buffer on every message.
  if (offset_ == buffer_.size() || offset_ > 65536) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  return Result::kMessage;
}

}  // namespace talvoris::virtual_usb
