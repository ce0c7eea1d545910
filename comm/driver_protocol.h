#pragma once
// What the driver-channel client (comm/driver_channel.h) and the driver service
// (talvoris-driverd) agree on: the request block, the Unix socket the service listens on, and
// the messages on that socket.
//
// The request block: an anonymous shared-memory file (memfd) of 65536 bytes that the caller
// makes for one request and hands to the service with the request (SCM_RIGHTS). It has no name
// anybody could take beforehand or open afterwards; its label is the session's block name. It
// belongs to the caller, mode 0600, laid out as (little-endian 32-bit integers):
//
//   offset  size   content
//   0       4      block size, 65536
//   4       4      request length
//   8       4      in: reply capacity; out: reply length (written by the service)
//   12      52     unused
//   64      64     printer name, UTF-16LE, NUL-terminated (at most 31 code units)
//   128     65408  in: request bytes; out: reply bytes
//
// The socket carries one request and one answer per connection:
//
//   request: "TDRQ", u16 version (2), u16 operation, u32 payload length, payload
//     write-read:    the block's label; the block itself travels with the request's first
//                    bytes (the service reads everything else from the block)
//     set TimeData:  u32 printer name length, printer name (UTF-8), the value's bytes
//     get TimeData:  u32 printer name length, printer name (UTF-8), u32 capacity
//   answer:  "TDRS", u32 value (low byte non-zero: success), u32 status (a last-error code,
//            0 on success), u32 data length, data (the TimeData value read)
//
// A request belongs to its connection: when the caller has gone before the service reaches the
// printer, the request is dropped.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler.h"

namespace talvoris {

// ---- the request block ----------------------------------------------------------------

constexpr uint32_t kDriverBlockSize = 0x10000;
constexpr size_t kDriverBlockSizeOffset = 0;
constexpr size_t kDriverRequestLengthOffset = 4;
constexpr size_t kDriverReplyLengthOffset = 8;
constexpr size_t kDriverPrinterNameOffset = 64;
constexpr size_t kDriverPrinterNameBytes = 64;
// UTF-16 code units of a printer name that fit the name field beside its terminator.
constexpr size_t kDriverMaxPrinterNameUnits = kDriverPrinterNameBytes / 2 - 1;
constexpr size_t kDriverDataOffset = 128;
// Longest request and largest reply the block carries.
constexpr uint32_t kDriverMaxDataLength = kDriverBlockSize - kDriverDataOffset;

// The block's label for a session: "Session\<n>\QXPRW_APP1" with the backslashes made
// underscores ("/Session_1000_QXPRW_APP1"); the service takes only the caller's own.
std::string DriverBlockName(uint32_t session);

// The printer name as the name field holds it: UTF-16LE, NUL-terminated, zero-filled. False
// for an empty name, a NUL inside it, text that is not UTF-8, or more than 31 code units.
bool EncodeDriverPrinterName(std::string_view utf8, uint8_t (&field)[kDriverPrinterNameBytes]);
// The name in a name field; false when the field holds no terminator, an empty name or broken
// UTF-16 (a lone surrogate).
bool DecodeDriverPrinterName(const uint8_t* field, std::string& utf8);

uint32_t LoadLe32(const uint8_t* p);
void StoreLe32(uint8_t* p, uint32_t value);

// ---- the service's socket ---------------------------------------------------------------

// Where the service listens: $TALVORIS_DRIVER_SOCKET; else talvoris-driverd-2.sock in the
// user's folder (process/user_folder.h; the 2 is the protocol version, so a service of the
// older protocol left running is never asked). False with `error` set (for the user) when no
// usable path results (also for a path too long for a Unix socket).
bool DriverSocketPath(std::string& path, std::string& error);

// ---- messages on the socket ---------------------------------------------------------------

enum class DriverOperation : uint16_t { WriteRead = 1, SetTimeData = 2, GetTimeData = 3 };

constexpr uint16_t kDriverProtocolVersion = 2;
constexpr size_t kDriverRequestHeaderSize = 12;
constexpr size_t kDriverAnswerHeaderSize = 16;
// Limits the service holds every message to.
constexpr size_t kDriverMaxBlockNameBytes = 255;
constexpr size_t kDriverMaxPrinterNameBytes = 1024;
constexpr uint32_t kDriverMaxTimeDataBytes = 0x10000;
constexpr size_t kDriverMaxRequestPayload = 4 + kDriverMaxPrinterNameBytes + kDriverMaxTimeDataBytes;

// Status codes of the answers beyond platform/last_error.h and portlib/port_errors.h.
constexpr uint32_t kErrorNotSupported = 50;          // the printer's device URI has no road
constexpr uint32_t kErrorMoreData = 234;             // the TimeData value exceeds the capacity
constexpr uint32_t kErrorServiceUnavailable = 1722;  // no driver service answered, or no spooler behind it
// kErrorInvalidPrinterName (no such printer queue) is the spooler's own code: platform/spooler.h.

struct DriverRequest {
  DriverOperation operation = DriverOperation::WriteRead;
  std::string block_name;  // write-read
  std::string printer;     // TimeData operations
  std::string data;        // set TimeData
  uint32_t capacity = 0;   // get TimeData
};

struct DriverAnswer {
  uint32_t value = 0;
  uint32_t status = 0;
  std::string data;
};

std::string EncodeDriverRequest(const DriverRequest& request);
// Payload length announced by a request header; empty for a header that is not a request of
// this version or announces more than kDriverMaxRequestPayload bytes.
std::optional<uint32_t> ParseDriverRequestHeader(const uint8_t* header);
// The request of `operation` in a payload; empty for an unknown operation, lengths that do
// not add up, or a field beyond its limit.
std::optional<DriverRequest> ParseDriverRequestPayload(const uint8_t* header, std::string_view payload);

std::string EncodeDriverAnswer(const DriverAnswer& answer);
// Data length announced by an answer header (at most kDriverMaxTimeDataBytes); empty otherwise.
std::optional<uint32_t> ParseDriverAnswerHeader(const uint8_t* header, DriverAnswer& answer);

// ---- socket helpers with time limits ------------------------------------------------------

// Sends all bytes (no SIGPIPE); false when the peer is gone or the time ran out.
bool SendAllWithin(int fd, std::string_view bytes, int timeout_ms);
// Receives exactly `size` bytes; false on end of stream, error or time-out.
bool ReceiveExactWithin(int fd, uint8_t* buffer, size_t size, int timeout_ms);

// SendAllWithin with the descriptor `passed` travelling with the first bytes.
bool SendWithDescriptorWithin(int fd, std::string_view bytes, int passed, int timeout_ms);
// ReceiveExactWithin that also takes the descriptors sent with the bytes (appended to
// `passed`, close-on-exec; the caller closes them).
bool ReceiveExactWithin(int fd, uint8_t* buffer, size_t size, int timeout_ms, std::vector<int>& passed);

// The user the process at the other end of a Unix socket runs as (SO_PEERCRED: taken when it
// connected or started listening). False when it cannot be told.
bool PeerUid(int fd, uid_t& uid);

// True when the peer of a connection has closed it or it failed (nothing is read).
bool PeerHasGone(int fd);

}  // namespace talvoris
