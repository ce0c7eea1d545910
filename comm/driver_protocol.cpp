// The request block's layout, the service's socket path and the socket messages shared by the
// driver-channel client and the driver service.
#include "comm/driver_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/text_encoding.h"
#include "process/user_folder.h"

namespace talvoris {
namespace {

constexpr char kRequestMagic[4] = {'T', 'D', 'R', 'Q'};
constexpr char kAnswerMagic[4] = {'T', 'D', 'R', 'S'};
constexpr const char* kSocketFileName = "talvoris-driverd-2.sock";

// The bytes widen to int before the shift, so p[1] << 8 loses nothing; the bytes 02 00 load as 2.
uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void AppendLe16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// Goes through StoreLe32, so the byte order on the socket does not depend on the host's.
void AppendLe32(std::string& out, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

// Reads a u32 length and that many bytes from `rest`, moving past them.
bool TakeCounted(std::string_view& rest, size_t limit, std::string& out) {
  if (rest.size() < 4) return false;
  uint32_t n = LoadLe32(reinterpret_cast<const uint8_t*>(rest.data()));
  rest.remove_prefix(4);
  // n is compared with what is left after the length field, so the substr and remove_prefix below
  // stay in range. On false, `rest` may already have lost its 4 length bytes, so a caller has to
  // give up on the payload.
  if (n > limit || n > rest.size()) return false;
  out.assign(rest.substr(0, n));
  rest.remove_prefix(n);
  return true;
}

// Rounds down to whole milliseconds, so less than 1 ms left counts as expired. The result is never
// negative, because poll would take a negative time-out as a wait without end.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string DriverBlockName(uint32_t session) {
  return "/Session_" + std::to_string(session) + "_QXPRW_APP1";
}

uint32_t LoadLe32(const uint8_t* p) {
  // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLe32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

bool EncodeDriverPrinterName(std::string_view utf8, uint8_t (&field)[kDriverPrinterNameBytes]) {
  // An inner NUL has to be refused here because DecodeDriverPrinterName stops at the first zero
  // unit and would return a shortened name.
  if (utf8.empty() || utf8.find('\0') != std::string_view::npos || !IsValidUtf8(utf8)) return false;
  const std::string units = Utf8ToUtf16Le(utf8);
  // The limit counts UTF-16 units, so a character outside the basic plane uses two. At 31 units
  // the name takes 62 of the 64 bytes, and the memset below leaves the last two as the terminator.
  // A refused name leaves `field` unchanged.
  if (units.size() / 2 > kDriverMaxPrinterNameUnits) return false;
  std::memset(field, 0, sizeof field);
  std::memcpy(field, units.data(), units.size());
  return true;
}

bool DecodeDriverPrinterName(const uint8_t* field, std::string& utf8) {
  size_t units = 0;
  while (units < kDriverPrinterNameBytes / 2 && (field[2 * units] | field[2 * units + 1]) != 0) ++units;
  // The scan stops at a unit whose two bytes are both zero, so "A" (41 00) does not end the name.
  // Reaching 32 units means that the whole field was read without finding a terminator.
  if (units == 0 || units == kDriverPrinterNameBytes / 2) return false;
  for (size_t i = 0; i < units; ++i) {
    uint16_t u = LoadLe16(field + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate must be followed by a low one.
      if (i + 1 >= units) return false;
      uint16_t next = LoadLe16(field + 2 * (i + 1));
      if (next < 0xDC00 || next > 0xDFFF) return false;
      // Skips the low half just checked, which the next pass would otherwise refuse as a lone
      // surrogate. D83D DE00, for example, is accepted as one pair.
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  utf8 = Utf16ToUtf8(std::string_view(reinterpret_cast<const char*>(field), units * 2), false);
  return true;
}

bool DriverSocketPath(std::string& path, std::string& error) {
  const char* explicit_path = std::getenv("TALVORIS_DRIVER_SOCKET");
  std::string candidate;
  // A variable that is set but empty counts as unset.
  if (explicit_path && *explicit_path) {
    candidate = explicit_path;
  } else {
    // The folder of every per-user file, so another user's runtime folder (kept after `su`) or
    // a squatted folder is never where this user's requests go.
    std::string folder;
    if (!PrepareUserFolder(folder, error)) return false;
    candidate = folder + "/" + kSocketFileName;
  }
  // The >= keeps one byte of sun_path for the terminating NUL. The test covers the path from the
  // environment as well, and `path` is assigned only after it has passed.
  if (candidate.size() >= sizeof(sockaddr_un::sun_path)) {
    error = "socket path too long: " + candidate;
    return false;
  }
  path = candidate;
  return true;
}

std::string EncodeDriverRequest(const DriverRequest& request) {
  std::string payload;
  // Only the printer name needs a length in front, since the value to set runs to the end of the
  // payload. Reading for printer "PR1" gives 4 + 3 + 4 = 11 payload bytes, 23 with the header.
  switch (request.operation) {
    case DriverOperation::WriteRead:
      payload = request.block_name;
      break;
    case DriverOperation::SetTimeData:
      AppendLe32(payload, static_cast<uint32_t>(request.printer.size()));
      payload += request.printer;
      payload += request.data;
      break;
    case DriverOperation::GetTimeData:
      AppendLe32(payload, static_cast<uint32_t>(request.printer.size()));
      payload += request.printer;
      AppendLe32(payload, request.capacity);
      break;
  }
  // The magic has no terminating NUL, so its length must be given.
  std::string out(kRequestMagic, 4);
  AppendLe16(out, kDriverProtocolVersion);
  AppendLe16(out, static_cast<uint16_t>(request.operation));
  AppendLe32(out, static_cast<uint32_t>(payload.size()));
  return out + payload;
}

// `header` must hold kDriverRequestHeaderSize bytes. The operation at offset 6 is not judged here;
// ParseDriverRequestPayload refuses an unknown one.
std::optional<uint32_t> ParseDriverRequestHeader(const uint8_t* header) {
  if (std::memcmp(header, kRequestMagic, 4) != 0) return std::nullopt;
  if (LoadLe16(header + 4) != kDriverProtocolVersion) return std::nullopt;
  uint32_t length = LoadLe32(header + 8);
  // The limit is 4 + 1024 + 65536 = 66564 bytes, checked before a caller sizes or reads anything
  // by this number.
  if (length > kDriverMaxRequestPayload) return std::nullopt;
  return length;
}

std::optional<DriverRequest> ParseDriverRequestPayload(const uint8_t* header, std::string_view payload) {
  DriverRequest request;
  switch (LoadLe16(header + 6)) {
    case static_cast<uint16_t>(DriverOperation::WriteRead):
      if (payload.empty() || payload.size() > kDriverMaxBlockNameBytes) return std::nullopt;
      request.operation = DriverOperation::WriteRead;
      request.block_name.assign(payload);
      return request;
    case static_cast<uint16_t>(DriverOperation::SetTimeData):
      request.operation = DriverOperation::SetTimeData;
      if (!TakeCounted(payload, kDriverMaxPrinterNameBytes, request.printer)) return std::nullopt;
      // TakeCounted has moved `payload` past the name, so what remains is the value itself. It may
      // be empty.
      if (payload.size() > kDriverMaxTimeDataBytes) return std::nullopt;
      request.data.assign(payload);
      return request;
    case static_cast<uint16_t>(DriverOperation::GetTimeData):
      request.operation = DriverOperation::GetTimeData;
      if (!TakeCounted(payload, kDriverMaxPrinterNameBytes, request.printer)) return std::nullopt;
      // Exactly the capacity must remain; extra bytes after it make the request invalid, just as
      // missing ones do.
      if (payload.size() != 4) return std::nullopt;
      request.capacity = LoadLe32(reinterpret_cast<const uint8_t*>(payload.data()));
      return request;
    default:
      return std::nullopt;
  }
}

std::string EncodeDriverAnswer(const DriverAnswer& answer) {
  std::string out(kAnswerMagic, 4);
  AppendLe32(out, answer.value);
  AppendLe32(out, answer.status);
  AppendLe32(out, static_cast<uint32_t>(answer.data.size()));
  return out + answer.data;
}

std::optional<uint32_t> ParseDriverAnswerHeader(const uint8_t* header, DriverAnswer& answer) {
  if (std::memcmp(header, kAnswerMagic, 4) != 0) return std::nullopt;
  uint32_t length = LoadLe32(header + 12);
  // Checked before `answer` is written, so a refused header leaves it unchanged. The data is not
  // part of the header: the caller receives the returned number of bytes and stores them itself.
  if (length > kDriverMaxTimeDataBytes) return std::nullopt;
  answer.value = LoadLe32(header + 4);
  answer.status = LoadLe32(header + 8);
  return length;
}

bool SendAllWithin(int fd, std::string_view bytes, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!bytes.empty()) {
    // MSG_DONTWAIT keeps the call from blocking past the deadline even on a blocking socket; the
    // waiting is left to poll. Sending comes before the clock is looked at, so a time-out of 0
    // still sends what the socket takes at once.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // Reached when the socket buffer is full. The deadline covers the whole message, so each wait
    // gets only the time still left, and a peer that reads slowly cannot extend it. After a poll
    // time-out the loop tries one more send before it gives up.
    pollfd p{fd, POLLOUT, 0};
    int left = RemainingMs(deadline);
    if (left == 0) return false;
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool ReceiveExactWithin(int fd, uint8_t* buffer, size_t size, int timeout_ms) {
  // The same reader; descriptors nobody asked for are closed, as a plain recv drops them.
  std::vector<int> passed;
  const bool ok = ReceiveExactWithin(fd, buffer, size, timeout_ms, passed);
  // Runs after a failed read too, because descriptors may have arrived before the failure.
  for (const int d : passed) ::close(d);
  return ok;
}

bool SendWithDescriptorWithin(int fd, std::string_view bytes, int passed, int timeout_ms) {
  // On a stream socket a descriptor needs at least one byte of data to travel with.
  if (bytes.empty()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The array is aligned for the cmsghdr written into it. CMSG_SPACE counts the padding after the
  // descriptor, while cmsg_len below takes CMSG_LEN, which does not.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  while (true) {
    iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The descriptor went with these first n bytes, so the rest goes out without it; sending it
    // again would give the receiver a second copy. The extra millisecond keeps the time-out above
    // 0 when the deadline has just been reached.
    if (n > 0) return SendAllWithin(fd, bytes.substr(static_cast<size_t>(n)), RemainingMs(deadline) + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    int left = RemainingMs(deadline);
    if (left == 0) return false;
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
  }
}

bool ReceiveExactWithin(int fd, uint8_t* buffer, size_t size, int timeout_ms, std::vector<int>& passed) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t got = 0;
  while (got < size) {
    // Room for four descriptors per call; the kernel drops those that do not fit.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    // Asks only for the bytes still missing, so nothing that follows them in the stream is
    // consumed.
    iovec iov{buffer + got, size - got};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n >= 0) {
      // Descriptors are collected before n is judged and stay in `passed` when the function later
      // returns false, so the caller must close them in that case too.
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len includes the control header, so that is taken off first: with a 16-byte header,
        // a length of 24 means two descriptors.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int received;
          std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          passed.push_back(received);
        }
      }
    }
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    // End of stream before `size` bytes came. A `size` of 0 never gets here and succeeds without
    // touching the socket.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLIN, 0};
    int left = RemainingMs(deadline);
    if (left == 0) return false;
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool PeerUid(int fd, uid_t& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  uid = cred.uid;
  return true;
}

bool PeerHasGone(int fd) {
  // The time-out of 0 makes this a glance, not a wait. POLLRDHUP also reports a peer that has only
  // shut down its sending side, so such a caller counts as gone. A failed poll is answered with
  // false.
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) return true;
  // Readable: a caller sends nothing after its request, so this is its end of stream.
  uint8_t byte;
  // MSG_PEEK leaves the byte in the stream. A result of 0 is the end of stream; if a byte is there
  // after all, the peer counts as still present.
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace talvoris
