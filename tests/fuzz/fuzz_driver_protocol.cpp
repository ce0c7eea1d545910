// The driver-service socket messages from both ends: what the service reads from a caller (the
// request header and payload, the printer name field of a request block) and what a client
// reads from the service (the answer header). The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "comm/driver_protocol.h"
#include "platform/text_encoding.h"

namespace {

using talvoris::DriverAnswer;
using talvoris::DriverOperation;
using talvoris::DriverRequest;

// The service side: a request as it comes off the socket.
void ServiceRequest(const uint8_t* data, size_t size) {
  if (size < talvoris::kDriverRequestHeaderSize) return;
  const uint8_t* header = data;
  std::optional<uint32_t> length = talvoris::ParseDriverRequestHeader(header);
  if (!length) return;
  if (*length > talvoris::kDriverMaxRequestPayload) __builtin_trap();
  // The service reads exactly the announced payload (a caller that sends less is given up on).
  if (size - talvoris::kDriverRequestHeaderSize < *length) return;
  std::string payload(reinterpret_cast<const char*>(data + talvoris::kDriverRequestHeaderSize), *length);
  std::optional<DriverRequest> request = talvoris::ParseDriverRequestPayload(header, payload);
  if (!request) return;
  if (request->printer.size() > talvoris::kDriverMaxPrinterNameBytes ||
      request->data.size() > talvoris::kDriverMaxTimeDataBytes ||
      request->block_name.size() > talvoris::kDriverMaxBlockNameBytes)
    __builtin_trap();
  // What the client encodes is what the service reads back, byte for byte.
  std::string again = talvoris::EncodeDriverRequest(*request);
  if (again.size() != talvoris::kDriverRequestHeaderSize + payload.size() ||
      std::memcmp(again.data(), header, talvoris::kDriverRequestHeaderSize) != 0 ||
      again.compare(talvoris::kDriverRequestHeaderSize, std::string::npos, payload) != 0)
    __builtin_trap();
}

// The service side: the printer name field of a request block (64 bytes at offset 64).
void BlockPrinterName(const uint8_t* data, size_t size) {
  uint8_t field[talvoris::kDriverPrinterNameBytes] = {};
  std::memcpy(field, data, std::min(size, sizeof field));
  std::string name;
  if (!talvoris::DecodeDriverPrinterName(field, name)) return;
  if (name.empty() || !talvoris::IsValidUtf8(name)) __builtin_trap();
  uint8_t encoded[talvoris::kDriverPrinterNameBytes];
  // A name the service accepts is one a client can send: the same field, zero-filled.
  if (!talvoris::EncodeDriverPrinterName(name, encoded)) __builtin_trap();
  std::string again;
  if (!talvoris::DecodeDriverPrinterName(encoded, again) || again != name) __builtin_trap();
}

// The client side: the service's answer.
void ClientAnswer(const uint8_t* data, size_t size) {
  if (size < talvoris::kDriverAnswerHeaderSize) return;
  DriverAnswer answer;
  std::optional<uint32_t> length = talvoris::ParseDriverAnswerHeader(data, answer);
  if (!length) return;
  if (*length > talvoris::kDriverMaxTimeDataBytes) __builtin_trap();
  answer.data.assign(reinterpret_cast<const char*>(data + talvoris::kDriverAnswerHeaderSize),
                     std::min<size_t>(*length, size - talvoris::kDriverAnswerHeaderSize));
  if (answer.data.size() != *length) return;  // the client gives up on a short answer
  std::string again = talvoris::EncodeDriverAnswer(answer);
  if (again.size() != talvoris::kDriverAnswerHeaderSize + *length ||
      std::memcmp(again.data(), data, again.size()) != 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: ServiceRequest(data + 1, size - 1); break;
    case 1: BlockPrinterName(data + 1, size - 1); break;
    case 2: ClientAnswer(data + 1, size - 1); break;
  }
  return 0;
}
