#pragma once
// Messages on a virtual USB bus socket (both directions): 1 byte type, 4 bytes little-endian
// payload length, the payload. portlib/README.md describes the protocol for device writers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace talvoris::virtual_usb {

enum class MessageType : uint8_t {
  kBulkOut = 0x01,        // host -> device: bytes the host wrote
  kBulkIn = 0x02,         // device -> host: bytes for the host to read
  kGetPortStatus = 0x03,  // host -> device: empty payload
  kPortStatus = 0x04,     // device -> host: exactly 1 byte, the port status
  kGetDeviceId = 0x05,    // host -> device: empty payload
  kDeviceId = 0x06,       // device -> host: the IEEE 1284 device ID text, no length prefix
  kOpen = 0x07,           // host -> device: first message of a port session, empty payload
  kOpened = 0x08,         // device -> host: the answer to kOpen that gives this host the port
  kBusy = 0x09,           // device -> host: the answer to kOpen while another host has the port
  kBulkOutDone = 0x0A,    // device -> host: one kBulkOut message was taken by the device
};

constexpr size_t kHeaderSize = 5;
// Larger lengths are a protocol error; the reader drops the connection.
constexpr uint32_t kMaxPayload = 65536;
// What a writer puts into one bulk message at most (any size up to kMaxPayload is accepted).
constexpr size_t kBulkChunk = 4096;

// Appends one encoded message to `out`. The payload must not exceed kMaxPayload.
void AppendMessage(std::string& out, MessageType type, std::span<const uint8_t> payload);
void AppendMessage(std::string& out, MessageType type, std::string_view payload = {});

struct Message {
  uint8_t type = 0;  // kept raw: unknown types are skipped by the receiver
  std::string payload;
};

// Cuts messages out of a byte stream that arrives in arbitrary pieces.
class MessageReader {
 public:
  enum class Result { kNeedMore, kMessage, kBad };

  void Append(const void* data, size_t size) { buffer_.append(static_cast<const char*>(data), size); }
  // kMessage fills `message`; kBad means the stream is corrupt (a length over kMaxPayload).
  Result Next(Message& message);
  size_t Buffered() const { return buffer_.size() - offset_; }

 private:
  std::string buffer_;
  size_t offset_ = 0;
};

}  // namespace talvoris::virtual_usb
