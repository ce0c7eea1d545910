// Reaching a printer by its device URI: USB through the port library, raw TCP for socket://.
#include "driver/printer_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include "comm/driver_protocol.h"
#include "platform/last_error.h"
#include "platform/strings.h"
#include "platform/trace.h"
#include "portlib/device_id.h"
#include "portlib/portlib.h"

namespace talvoris {
namespace {

// One connect budget shared by every address a host name resolves to, so a host with several dead
// addresses still fails within about five seconds after the name lookup.
constexpr int kTcpConnectTimeoutMs = 5000;
constexpr int kTcpWriteTimeoutMs = 5000;
constexpr const char* kDefaultRawPort = "9100";

using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds left until the deadline, in the form poll takes. A passed deadline gives 0
// and never a negative number, which poll would take as "wait forever".
int RemainingMs(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(std::min<int64_t>(left, INT_MAX)) : 0;
}

// Owns the port handle from construction on: OpenUsb hands it over after a successful open, and
// the destructor closes it.
class UsbConnection : public PrinterConnection {
 public:
  explicit UsbConnection(PortHandle handle) : handle_(handle) {}
  ~UsbConnection() override { CloseUSBPort(handle_); }

  bool Write(const uint8_t* data, size_t size, uint32_t& status) override {
    while (size > 0) {
      // The port library counts bytes in int32_t, so a larger buffer goes out in pieces of at most
      // INT32_MAX bytes.
      const int32_t chunk = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
      const int32_t written = WritePort(handle_, data, chunk, kWritePortTimeoutMs);
      // A short write ends the whole call, as the caller is not told how much went out. It may
      // leave no last error behind, and then counts as a timeout so that a failure never carries a
      // success code.
      if (written != chunk) {
        status = GetLastError() != kErrorSuccess ? GetLastError() : kErrorTimeout;
        return false;
      }
      data += chunk;
      size -= static_cast<size_t>(chunk);
    }
    return true;
  }

  size_t Read(uint8_t* buffer, size_t capacity, int timeout_ms, uint32_t& status) override {
    const int32_t cap = static_cast<int32_t>(std::min<size_t>(capacity, INT32_MAX));
    const int32_t n = ReadPort(handle_, buffer, cap, timeout_ms);
    status = GetLastError();
    // Bytes that arrived count as success whatever the last error says; the code matters only when
    // nothing came.
    if (n > 0) status = kErrorSuccess;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

 private:
  PortHandle handle_;
};

// Owns the socket, which must be non-blocking, as ConnectWithin makes it: both loops try the call
// first and wait in poll only on EAGAIN, so a blocking socket would ignore the deadlines.
class TcpConnection : public PrinterConnection {
 public:
  explicit TcpConnection(int fd) : fd_(fd) {}
  ~TcpConnection() override { ::close(fd_); }

  bool Write(const uint8_t* data, size_t size, uint32_t& status) override {
    // One deadline covers the whole buffer. Progress does not extend it, but it is checked only
    // when the socket takes no more data.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kTcpWriteTimeoutMs);
    while (size > 0) {
      // MSG_NOSIGNAL turns a connection closed by the printer into an error return; otherwise
      // SIGPIPE could end the process.
      ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        status = kErrorDeviceNotConnected;
        return false;
      }
      pollfd p{fd_, POLLOUT, 0};
      const int left = RemainingMs(deadline);
      // Any other poll result, an interrupted wait included, goes back to send, which either makes
      // progress or reports the real error.
      if (left == 0 || ::poll(&p, 1, left) == 0) {
        status = kErrorTimeout;
        return false;
      }
    }
    return true;
  }

  size_t Read(uint8_t* buffer, size_t capacity, int timeout_ms, uint32_t& status) override {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    while (true) {
      // Receiving comes before the deadline check, so a timeout of 0 still returns bytes that have
      // already arrived.
      ssize_t n = ::recv(fd_, buffer, capacity, 0);
      if (n > 0) {
        status = kErrorSuccess;
        return static_cast<size_t>(n);
      }
      // The printer closed its side. A capacity of 0 would look the same, so callers must pass
      // room for at least one byte.
      if (n == 0) {
        status = kErrorDeviceNotConnected;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        status = kErrorDeviceNotConnected;
        return 0;
      }
      pollfd p{fd_, POLLIN, 0};
      const int left = RemainingMs(deadline);
      if (left == 0 || ::poll(&p, 1, left) == 0) {
        status = kErrorTimeout;
        return 0;
      }
    }
  }

 private:
  int fd_;
};

std::unique_ptr<PrinterConnection> OpenUsb(const std::string& uri, uint32_t& status) {
  std::optional<UsbPortEntry> entry = FindUsbPortByUri(RefreshUsbPorts(), uri);
  if (!entry) {
    Trace("driverd: no attached USB printer matches %s", uri.c_str());
    status = kErrorDeviceNotConnected;
    return nullptr;
  }
  // Another program's exchange or status read ends soon: wait for it rather than fail.
  PortHandle handle = OpenUsbPortPathWhenFree(entry->device_path);
  if (handle == kInvalidPortHandle) {
    status = GetLastError() != kErrorSuccess ? GetLastError() : kErrorGenFailure;
    return nullptr;
  }
  return std::make_unique<UsbConnection>(handle);
}

// A non-blocking connection to one address, within the time left.
int ConnectWithin(const addrinfo& ai, SteadyClock::time_point deadline) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A socket turns writable when the connect attempt ends, well or badly; SO_ERROR tells which.
    // On success the descriptor passes to the caller, otherwise it is closed here.
    if (::poll(&p, 1, RemainingMs(deadline)) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
        err == 0) {
      return fd;
    }
  }
  ::close(fd);
  return -1;
}

std::unique_ptr<PrinterConnection> OpenTcp(const std::string& uri, uint32_t& status) {
  std::string host, port;
  if (!ParseSocketUri(uri, host, port)) {
    status = kErrorInvalidParameter;
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list) {
    Trace("driverd: cannot resolve %s", host.c_str());
    status = kErrorDeviceNotConnected;
    return nullptr;
  }
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kTcpConnectTimeoutMs);
  int fd = -1;
  // Addresses are tried in the resolver's order until one connects or the shared time runs out.
  for (addrinfo* ai = list; ai && fd < 0 && RemainingMs(deadline) > 0; ai = ai->ai_next) fd = ConnectWithin(*ai, deadline);
  ::freeaddrinfo(list);
  if (fd < 0) {
    Trace("driverd: cannot connect to %s:%s", host.c_str(), port.c_str());
    status = kErrorDeviceNotConnected;
    return nullptr;
  }
  return std::make_unique<TcpConnection>(fd);
}

}  // namespace

bool ParseSocketUri(std::string_view uri, std::string& host, std::string& port) {
  constexpr std::string_view kScheme = "socket://";
  if (!StartsWithNoCase(uri, kScheme)) return false;
  std::string_view rest = uri.substr(kScheme.size());
  rest = rest.substr(0, rest.find_first_of("/?"));
  std::string_view h, p;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    h = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      p = after.substr(1);
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets is refused: "fe80::1"
    // would give the port ":1", which fails the digit check below.
    size_t colon = rest.find(':');
    h = rest.substr(0, colon);
    if (colon != std::string_view::npos) p = rest.substr(colon + 1);
  }
  if (h.empty()) return false;
  if (p.empty()) p = kDefaultRawPort;
  // Five digits at most keep the value within 99999, so std::stoi can neither overflow nor meet
  // text it cannot convert.
  if (p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const int number = std::stoi(std::string(p));
  if (number < 1 || number > 65535) return false;
  host.assign(h);
  port.assign(p);
  return true;
}

std::unique_ptr<PrinterConnection> OpenPrinterByUri(const std::string& uri, uint32_t& status) {
  if (IsUsbStyleUri(uri)) return OpenUsb(uri, status);
  if (StartsWithNoCase(uri, "socket://")) return OpenTcp(uri, status);
  Trace("driverd: no road to a printer at %s", uri.c_str());
  status = kErrorNotSupported;
  return nullptr;
}

bool ExchangeWithPrinter(PrinterConnection& printer, std::string_view request, uint32_t capacity,
                         const ExchangeTiming& timing, std::string& reply, uint32_t& status, int drop_for_ms) {
  reply.clear();
  // Bytes the printer still held from an earlier exchange are no reply to this one, nor is a
  // reply that was late for it and is still on its way: drop them until the printer has been
  // quiet for the settle time. Bounded, for a printer that never stops sending. A command with no
  // reply leaves them for the next read, which drops them.
  uint8_t stale[4096];
  size_t dropped = 0;
  const auto now = SteadyClock::now();
  const auto quiet_from = now + std::chrono::milliseconds(std::max(drop_for_ms, 0));
  // With drop_for_ms 1500 and the default timing, the drain may last 1500 ms and the first read
  // may wait all of it. If late bytes come after 400 ms, later reads wait only 30 ms, and the
  // first quiet one ends the drain. With drop_for_ms 0, a silent printer costs a single 30 ms
  // wait.
  const auto drain_end = now + std::chrono::milliseconds(std::max({timing.drain_ms, drop_for_ms, 0}));
  while (capacity > 0 && RemainingMs(drain_end) > 0) {
    // Until the late reply has come, wait for it; then until the printer is quiet.
    const int late_left = dropped == 0 ? RemainingMs(quiet_from) : 0;
    const int wait = std::min(std::max(timing.settle_ms, late_left), RemainingMs(drain_end));
    uint32_t read_status = kErrorSuccess;
    const size_t n = printer.Read(stale, sizeof stale, wait, read_status);
    if (n == 0) {
      // Only a timeout with nothing dropped yet and late time left keeps the loop going. A failed
      // connection ends it without an error here; the write or the reads below then report it.
      if (read_status != kErrorTimeout || dropped > 0 || RemainingMs(quiet_from) == 0) break;
      continue;
    }
    dropped += n;
  }
  if (dropped > 0) Trace("driverd: %zu stale bytes from the printer dropped before the request", dropped);
  // An empty request skips the write, which makes the exchange a plain read.
  if (!request.empty() &&
      !printer.Write(reinterpret_cast<const uint8_t*>(request.data()), request.size(), status)) {
    return false;
  }
  if (capacity == 0) {
    status = kErrorSuccess;
    return true;
  }
  // Sized to the full capacity so reads land directly in the string; it is trimmed to the bytes
  // received afterwards.
  reply.resize(capacity);
  size_t got = 0;
  uint32_t read_status = kErrorSuccess;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timing.overall_ms);
  while (got < capacity) {
    // The long wait applies only until the first byte; after that a short silence ends the reply.
    // Both are cut to the overall time: with the defaults, 9900 ms into the reply the wait is 100
    // ms, not 300.
    const int wait = std::min(got == 0 ? timing.first_byte_ms : timing.silence_ms, RemainingMs(deadline));
    const size_t n = printer.Read(reinterpret_cast<uint8_t*>(reply.data()) + got, capacity - got, wait, read_status);
    if (n == 0) break;  // silence, the time is up, or the printer failed
    got += n;
    // Without this check a printer that keeps sending could hold the loop past the overall limit,
    // since a read with no time left can still return waiting bytes.
    if (RemainingMs(deadline) == 0) break;
  }
  reply.resize(got);
  if (got == 0) {
    status = read_status != kErrorSuccess ? read_status : kErrorTimeout;
    return false;
  }
  status = kErrorSuccess;
  return true;
}

}  // namespace talvoris
