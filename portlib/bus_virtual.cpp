// The virtual USB bus: a directory (TALVORIS_VIRTUAL_USB) with one entry per emulated printer,
// each a Unix stream socket plus its device ID and serial number. This file is the host side;
// portlib/virtual_device.h is the device side. The message format is in virtual_protocol.h.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/private_folder.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"
#include "platform/trace.h"
#include "portlib/bus.h"
#include "portlib/virtual_protocol.h"

namespace talvoris {
namespace {

namespace fs = std::filesystem;
using virtual_usb::MessageType;

constexpr size_t kMaxIdentityBytes = 65536;
// Once a message has started going out it is finished even past the caller's time-out (a cut
// message would corrupt the stream); this bounds how long that may take.
constexpr int kMessageCompletionMs = 2000;
// What one call takes from the socket at most, and what the port holds unread at most (a
// device that never stops sending must cost neither time nor memory without bound).
constexpr size_t kMaxReceivePerCall = 256 * 1024;
constexpr size_t kMaxHeldBytes = 1 << 20;
constexpr size_t kMaxHeldTransfers = 65536;
// How long a device may take to answer an open.
constexpr int kOpenAnswerMs = 2000;
// Bulk OUT messages on their way to the device before the host waits for it to take them.
constexpr uint64_t kWriteWindow = 16;

bool IsSocket(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A connected, non-blocking socket to `path`, or -1 with `error` set.
int ConnectTo(const std::string& path, uint32_t& error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    error = kErrorInvalidParameter;
    Trace("virtual usb: socket path too long: %s", path.c_str());
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = ErrorFromErrno(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // A full backlog means the device is alive but serving other hosts.
    error = errno == EAGAIN ? kErrorBusy : ErrorFromErrno(errno);
    ::close(fd);
    return -1;
  }
  error = kErrorSuccess;
  return fd;
}

// The paths of the Unix stream sockets a process listens on, as the kernel lists them; empty
// when the list cannot be read. One read of it stands for a connection to every entry: with
// many printers and many programs listing them, those connections were most of the work of a
// listing and woke every device for nothing.
std::unordered_set<std::string> ListeningSocketPaths() {
  std::unordered_set<std::string> paths;
  std::string table;
  if (!ReadWholeFile("/proc/net/unix", table, size_t{16} << 20)) return paths;
  constexpr unsigned long kAcceptConnections = 0x10000;  // __SO_ACCEPTCON: listen() was called
  size_t at = table.find('\n');  // past the header line
  while (at != std::string::npos && at + 1 < table.size()) {
    const size_t end = table.find('\n', at + 1);
    const std::string line = table.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    // "Num: RefCount Protocol Flags Type St Inode Path"
    char num[32];
    unsigned long ref = 0, protocol = 0, flags = 0, inode = 0;
    unsigned type = 0, state = 0;
    int path_at = -1;
    if (std::sscanf(line.c_str(), "%31s %lx %lx %lx %x %x %lu %n", num, &ref, &protocol, &flags, &type, &state, &inode,
                    &path_at) < 7 || path_at < 0)
      continue;
    if ((flags & kAcceptConnections) && type == SOCK_STREAM) paths.insert(line.substr(static_cast<size_t>(path_at)));
  }
  return paths;
}

// A listener is there: a stale socket left by a device that died refuses the connection.
bool DeviceAnswers(const std::string& socket_path) {
  uint32_t error = 0;
  int fd = ConnectTo(socket_path, error);
  if (fd >= 0) ::close(fd);
  return fd >= 0 || error == kErrorBusy;
}

std::string ReadIdentityFile(const fs::path& path) {
  std::string text;
  if (!ReadWholeFile(path.string(), text, kMaxIdentityBytes)) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Entries named by digits come first in numeric order, then the others by name.
bool EntryOrder(const std::string& a, const std::string& b) {
  auto numeric = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; };
  bool na = numeric(a), nb = numeric(b);
  if (na != nb) return na;
  if (na) {
    std::string_view ta = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view tb = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (ta.size() != tb.size()) return ta.size() < tb.size();
    if (ta != tb) return ta < tb;
  }
  return a < b;
}

// The bus folder, when there is one and it may be trusted: whoever can write to it can put a
// printer there that the program would list and talk to (first, by its name), so it must be
// the user's own and closed to writes by others. A refused folder is reported once on stderr.
std::optional<fs::path> TrustedBusFolder() {
  std::string dir = EnvOr("TALVORIS_VIRTUAL_USB", "");
  if (dir.empty()) return std::nullopt;
  std::error_code ec;
  fs::path base = fs::absolute(dir, ec).lexically_normal();
  if (ec) return std::nullopt;
  if (base.has_parent_path() && base.filename().empty()) base = base.parent_path();  // "bus/" names "bus"
  // A bus nobody has made yet simply has no printers.
  struct stat st;
  if (::lstat(base.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  std::string why;
  if (CheckOwnFolder(base.string(), ::getuid(), why)) return base;
  static std::mutex mutex;
  static std::string reported;
  std::lock_guard<std::mutex> lock(mutex);
  if (reported != why) {
    reported = why;
    std::fprintf(stderr, "talvoris: the virtual USB bus (TALVORIS_VIRTUAL_USB) is not used: %s\n", why.c_str());
  }
  Trace("virtual usb: bus folder refused: %s", why.c_str());
  return std::nullopt;
}

std::vector<BusDeviceInfo> ListVirtual() {
  std::optional<fs::path> folder = TrustedBusFolder();
  if (!folder) return {};
  const fs::path& base = *folder;
  std::vector<std::string> names = ListDirectoryNames(base.string());
  std::sort(names.begin(), names.end(), EntryOrder);
  std::vector<BusDeviceInfo> out;
  const std::unordered_set<std::string> listening = names.empty() ? std::unordered_set<std::string>() : ListeningSocketPaths();
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.') continue;
    fs::path entry = base / name;
    std::string socket_path = (entry / "socket").string();
    // A socket bound under another spelling of the path is not found in the list: asked directly.
    if (!IsSocket(socket_path) || (!listening.contains(socket_path) && !DeviceAnswers(socket_path))) continue;
    BusDeviceInfo info;
    info.path = socket_path;
    info.device_id = ReadIdentityFile(entry / "ieee1284_id");
    info.serial = std::string(TrimControl(ReadIdentityFile(entry / "serial")));
    out.push_back(std::move(info));
  }
  return out;
}

class VirtualPort final : public BusPort {
 public:
  explicit VirtualPort(int fd) : fd_(fd) {}
  ~VirtualPort() override { ::close(fd_); }

  // Opens the session: until this message the device treats the connection as a probe. The
  // device answers at once: the port is this host's, or another host has it (busy, as usblp
  // refuses a second open) and nothing this host sends would reach the printer.
  bool Start(uint32_t& error) {
    std::string message;
    virtual_usb::AppendMessage(message, MessageType::kOpen);
    if (!SendWhole(message)) {
      error = failure_;
      return false;
    }
    Deadline deadline(kOpenAnswerMs);
    while (open_answer_ == 0) {
      if (failure_) {
        error = failure_;
        return false;
      }
      if (!Receive(deadline) && open_answer_ == 0 && deadline.Passed()) {
        Trace("virtual usb: the device did not answer the open in time");
        error = kErrorTimeout;
        return false;
      }
    }
    if (open_answer_ == static_cast<uint8_t>(MessageType::kBusy)) {
      error = kErrorBusy;
      return false;
    }
    return true;
  }

  // Done means taken by the device: the device answers every message once it has handed its
  // bytes on, and the count returned is of the bytes taken so (a device that stops taking data
  // makes the write time out with what it took). A few messages may be on their way at once.
  BusIoResult Write(std::span<const uint8_t> data, int timeout_ms) override {
    Deadline deadline(timeout_ms);
    const uint64_t first = messages_sent_;
    std::vector<size_t> sizes;  // of this call's messages, in order
    auto taken = [&] {
      const uint64_t n = std::min<uint64_t>(messages_taken_ > first ? messages_taken_ - first : 0, sizes.size());
      size_t bytes = 0;
      for (uint64_t i = 0; i < n; ++i) bytes += sizes[i];
      return std::pair<uint64_t, size_t>{n, bytes};
    };
    size_t written = 0;
    uint32_t error = kErrorSuccess;
    while (written < data.size() && !failure_) {
      Receive(Deadline(0));  // answers and whatever the device sent meanwhile
      if (messages_sent_ - std::max(messages_taken_, first) >= kWriteWindow) {
        if (!Receive(deadline) && deadline.Passed()) {
          error = kErrorTimeout;
          break;
        }
        continue;
      }
      uint32_t wait_error = WaitWritable(deadline);
      if (wait_error != kErrorSuccess) {
        error = wait_error;
        break;
      }
      size_t chunk = std::min(virtual_usb::kBulkChunk, data.size() - written);
      std::string message;
      virtual_usb::AppendMessage(message, MessageType::kBulkOut, data.subspan(written, chunk));
      if (!SendWhole(message)) break;
      ++messages_sent_;
      sizes.push_back(chunk);
      written += chunk;
    }
    while (!failure_ && taken().first < sizes.size()) {
      if (!Receive(deadline) && deadline.Passed()) break;
    }
    const auto [count, bytes] = taken();
    // All taken is done, even when the device went away right after (the next call says so).
    if (count == sizes.size() && bytes == data.size()) return {bytes, kErrorSuccess};
    if (failure_) return {bytes, failure_};
    return {bytes, error != kErrorSuccess ? error : kErrorTimeout};
  }

  // Hands over at most one transfer, as usblp does: a reply longer than the device's transfer
  // size takes several reads. What a read leaves of a transfer comes with the next read.
  BusIoResult Read(std::span<uint8_t> buffer, int timeout_ms) override {
    if (buffer.empty()) return {};
    Deadline deadline(timeout_ms);
    Receive(Deadline(0));
    while (transfers_.empty()) {
      if (failure_) return {0, failure_};
      if (!Receive(deadline) && transfers_.empty()) return {0, failure_ ? failure_ : kErrorTimeout};
    }
    std::string& transfer = transfers_.front();
    const size_t n = std::min(buffer.size(), transfer.size() - taken_);
    std::memcpy(buffer.data(), transfer.data() + taken_, n);
    taken_ += n;
    if (taken_ == transfer.size()) {
      held_bytes_ -= transfer.size();
      transfers_.pop_front();
      taken_ = 0;
    }
    return {n, kErrorSuccess};
  }

  bool ReadStatusByte(int timeout_ms, uint8_t& status, uint32_t& error) override {
    std::optional<std::string> answer = Request(MessageType::kGetPortStatus, MessageType::kPortStatus, timeout_ms, error);
    if (!answer) return false;
    if (answer->size() != 1) {
      error = kErrorInvalidData;
      return false;
    }
    status = static_cast<uint8_t>((*answer)[0]);
    return true;
  }

  bool ReadDeviceId(int timeout_ms, std::string& device_id, uint32_t& error) override {
    std::optional<std::string> answer = Request(MessageType::kGetDeviceId, MessageType::kDeviceId, timeout_ms, error);
    if (!answer) return false;
    device_id = std::move(*answer);
    return true;
  }

 private:
  // Sends a class request and waits for its answer, keeping bulk data that arrives meanwhile.
  // A device answers every request once and in order, so the answer to a request that timed
  // out is recognised when it comes late and dropped.
  std::optional<std::string> Request(MessageType request, MessageType answer_type, int timeout_ms, uint32_t& error) {
    const uint8_t type = static_cast<uint8_t>(answer_type);
    Deadline deadline(timeout_ms);
    std::string message;
    virtual_usb::AppendMessage(message, request);
    if (failure_ || !SendWhole(message)) {
      error = failure_;
      return std::nullopt;
    }
    while (!answers_.contains(type)) {
      if (!Receive(deadline) && !answers_.contains(type)) {
        error = failure_ ? failure_ : kErrorTimeout;
        ++late_answers_[type];
        return std::nullopt;
      }
    }
    error = kErrorSuccess;
    std::string payload = std::move(answers_[type]);
    answers_.erase(type);
    return payload;
  }

  // Waits until something arrives (or the deadline passes) and sorts the messages. True when
  // bytes came; on end of stream or a socket error `failure_` is set, and the messages that
  // arrived before it are still sorted.
  bool Receive(const Deadline& deadline) {
    if (failure_) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, deadline.RemainingMs());
    while (r < 0 && errno == EINTR);
    if (r < 0) return Fail(ErrorFromErrno(errno));
    if (r == 0) return false;
    char buf[65536];
    bool got_any = false;
    size_t received = 0;
    // Bounded per call: a device that never stops sending must not keep the host here.
    while (received < kMaxReceivePerCall) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        reader_.Append(buf, static_cast<size_t>(n));
        got_any = true;
        received += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      int err = errno;
      Sort();
      Fail(n == 0 ? kErrorDeviceNotConnected : ErrorFromErrno(err));
      return got_any;
    }
    Sort();
    return got_any;
  }

  void Sort() {
    virtual_usb::Message message;
    while (!failure_) {
      auto result = reader_.Next(message);
      if (result == virtual_usb::MessageReader::Result::kNeedMore) return;
      if (result == virtual_usb::MessageReader::Result::kBad) {
        Trace("virtual usb: corrupt message stream from the device");
        Fail(kErrorInvalidData);
        return;
      }
      switch (static_cast<MessageType>(message.type)) {
        case MessageType::kBulkIn:
          // A transfer without data hands nothing over.
          if (!message.payload.empty()) Hold(std::move(message.payload));
          break;
        case MessageType::kOpened:
        case MessageType::kBusy:
          if (open_answer_ == 0) open_answer_ = message.type;
          break;
        case MessageType::kBulkOutDone:
          if (messages_taken_ < messages_sent_) ++messages_taken_;
          break;
        case MessageType::kPortStatus:
        case MessageType::kDeviceId:
          if (late_answers_[message.type] > 0) --late_answers_[message.type];
          else answers_[message.type] = std::move(message.payload);
          break;
        default: Trace("virtual usb: skipped message type %u", message.type); break;
      }
    }
  }

  // Keeps a transfer until it is read. What is held is bounded, as usblp holds one transfer
  // in the kernel: past the bound the oldest transfers are dropped (a device that floods the
  // host loses its data, the host never its memory).
  void Hold(std::string transfer) {
    held_bytes_ += transfer.size();
    transfers_.push_back(std::move(transfer));
    while (transfers_.size() > 1 && (held_bytes_ > kMaxHeldBytes || transfers_.size() > kMaxHeldTransfers)) {
      held_bytes_ -= transfers_.front().size();
      dropped_ += transfers_.front().size() - taken_;
      transfers_.pop_front();
      taken_ = 0;
    }
    if (dropped_ >= kMaxHeldBytes && !dropped_reported_) {
      dropped_reported_ = true;
      Trace("virtual usb: the device sends more than is read; unread bytes are dropped");
    }
  }

  uint32_t WaitWritable(const Deadline& deadline) {
    while (true) {
      struct pollfd p = {fd_, POLLOUT, 0};
      int r = ::poll(&p, 1, deadline.RemainingMs());
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return kErrorTimeout;
      if (r > 0 && (p.revents & POLLOUT)) return kErrorSuccess;
      Fail(r < 0 ? ErrorFromErrno(errno) : kErrorDeviceNotConnected);
      return failure_;
    }
  }

  bool SendWhole(std::string_view message) {
    Deadline deadline(kMessageCompletionMs);
    while (!message.empty()) {
      ssize_t n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        message.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (WaitWritable(deadline) == kErrorSuccess) continue;
        // Part of a message is out: the stream cannot be used any more.
        return Fail(kErrorGenFailure);
      }
      return Fail(ErrorFromErrno(errno));
    }
    return true;
  }

  bool Fail(uint32_t error) {
    if (!failure_) failure_ = error;
    return false;
  }

  int fd_;
  uint32_t failure_ = kErrorSuccess;  // set once the connection can no longer be used
  virtual_usb::MessageReader reader_;
  std::deque<std::string> transfers_;  // bulk IN transfers not yet read, one per message
  size_t taken_ = 0;                   // bytes of transfers_.front() already read
  std::map<uint8_t, std::string> answers_;   // by answer type, until the request takes it
  std::map<uint8_t, int> late_answers_;        // answers still owed to requests that timed out
  size_t held_bytes_ = 0;                      // in transfers_
  size_t dropped_ = 0;                         // unread bytes dropped past the bound
  bool dropped_reported_ = false;
  uint8_t open_answer_ = 0;                    // kOpened or kBusy once the device has answered
  uint64_t messages_sent_ = 0;                 // bulk OUT messages sent whole
  uint64_t messages_taken_ = 0;                // of them, those the device said it took
};

// A virtual device is an entry socket of the trusted bus folder: <bus>/<name>/socket.
bool VirtualClaims(const std::string& path) {
  if (!IsSocket(path)) return false;
  std::optional<fs::path> folder = TrustedBusFolder();
  if (!folder) return false;
  std::error_code ec;
  const fs::path socket = fs::absolute(path, ec).lexically_normal();
  return !ec && socket.filename() == "socket" && socket.parent_path().parent_path() == *folder;
}

std::unique_ptr<BusPort> OpenVirtual(const std::string& path, uint32_t& error) {
  if (!VirtualClaims(path)) {
    error = IsSocket(path) ? kErrorAccessDenied : kErrorFileNotFound;
    return nullptr;
  }
  int fd = ConnectTo(path, error);
  if (fd < 0) {
    Trace("virtual usb: cannot connect to %s (error %u)", path.c_str(), error);
    return nullptr;
  }
  auto port = std::make_unique<VirtualPort>(fd);
  if (!port->Start(error)) return nullptr;
  return port;
}

}  // namespace

const Bus kVirtualBus = {
    .name = "virtual",
    .list_devices = ListVirtual,
    .claims_path = VirtualClaims,
    .open = OpenVirtual,
};

}  // namespace talvoris
