// The driver service's socket, its checks on every caller and request, and the two kinds of
// work it does: carrying a request block to the printer and keeping TimeData.
#include "driver/driver_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/shared_memory_check.h"
#include "platform/last_error.h"
#include "platform/text_encoding.h"
#include "platform/trace.h"
#include "portlib/port_errors.h"

namespace talvoris {
namespace {

constexpr int kListenBacklog = 16;
// Out of descriptors: how long the socket is left alone, how many descriptors are kept free for
// the requests being served (the block, the spooler, the printer), how long the lower number
// of callers lasts, and how long a caller may stay silent before it may be dropped for another.
constexpr auto kDescriptorBackOff = std::chrono::milliseconds(50);
constexpr size_t kDescriptorHeadroom = 8;
constexpr auto kDescriptorLimitLasts = std::chrono::seconds(10);
constexpr auto kSilentBeforeDrop = std::chrono::milliseconds(200);
// How often a request waiting for its printer looks whether its caller is still there.
constexpr int kTurnCheckMs = 100;
// How often a service that ends when idle looks whether its callers are done.
constexpr int kIdleCheckMs = 500;
// How long a new service waits for the lock of one that is ending (its socket file is gone).
constexpr int kLockWaitMs = 5000;
constexpr int kLockPollMs = 20;

DriverAnswer Refuse(uint32_t status) {
  DriverAnswer answer;
  answer.value = 0;
  answer.status = status;
  return answer;
}

DriverAnswer Succeed(std::string data = {}) {
  DriverAnswer answer;
  answer.value = 1;
  answer.status = kErrorSuccess;
  answer.data = std::move(data);
  return answer;
}

// pread/pwrite of exactly `size` bytes. The block is never mapped: a caller that shrinks it
// meanwhile makes these calls fail instead of faulting the service.
bool ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool WriteAt(int fd, const void* buffer, size_t size, off_t offset) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool WriteLe32At(int fd, uint32_t value, off_t offset) {
  uint8_t b[4];
  StoreLe32(b, value);
  return WriteAt(fd, b, 4, offset);
}

bool ValidPrinterName(const std::string& name) {
  return !name.empty() && IsValidUtf8(name) && name.find('\0') == std::string::npos;
}


// The lock of the socket path. A holder whose socket file is gone is a service ending for
// want of callers (it serves those that connected before): its successor waits for it.
bool TakeLock(int lock_fd, const std::string& socket_path, bool activated) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  while (true) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    struct stat st;
    const bool holder_ending = !activated && ::lstat(socket_path.c_str(), &st) != 0 && errno == ENOENT;
    if (!holder_ending || std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
  }
}

}  // namespace

std::unique_ptr<DriverService> DriverService::Create(DriverServiceOptions options, std::string& error) {
  if (!options.resolver) {
    error = "no printer lookup given";
    return nullptr;
  }
  if (options.socket_path.empty() || options.socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
    error = "unusable socket path '" + options.socket_path + "'";
    return nullptr;
  }
  if (!options.peer_uid) options.peer_uid = PeerUid;

  const std::string lock_path = options.socket_path + ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    error = "cannot open " + lock_path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (!TakeLock(lock_fd, options.socket_path, options.activated_listen_fd >= 0)) {
    error = errno == EWOULDBLOCK ? "another talvoris-driverd serves " + options.socket_path
                                 : "cannot lock " + lock_path + ": " + std::strerror(errno);
    ::close(lock_fd);
    return nullptr;
  }
  if (options.activated_listen_fd >= 0) {
    int stop[2] = {-1, -1};
    const int fd = options.activated_listen_fd;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
        ::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) {
      error = "cannot take over the activated socket: " + std::string(std::strerror(errno));
      ::close(lock_fd);
      return nullptr;
    }
    // Inode 0 never matches a file, so the socket file stays for systemd.
    return std::unique_ptr<DriverService>(new DriverService(std::move(options), fd, lock_fd, stop[0], stop[1], 0));
  }
  // Holding the lock, any socket at the path is a dead service's.
  if (::lstat(options.socket_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = options.socket_path + " exists and is not a socket";
      ::close(lock_fd);
      return nullptr;
    }
    ::unlink(options.socket_path.c_str());
  }

  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, options.socket_path.c_str(), options.socket_path.size() + 1);
  int stop[2] = {-1, -1};
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(options.socket_path.c_str(), 0600) != 0 || ::listen(listen_fd, kListenBacklog) != 0 ||
      ::lstat(options.socket_path.c_str(), &st) != 0 || ::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "cannot listen on " + options.socket_path + ": " + std::strerror(errno);
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(options.socket_path.c_str());
    }
    ::close(lock_fd);
    return nullptr;
  }
  return std::unique_ptr<DriverService>(
      new DriverService(std::move(options), listen_fd, lock_fd, stop[0], stop[1], st.st_ino));
}

DriverService::DriverService(DriverServiceOptions options, int listen_fd, int lock_fd, int stop_read, int stop_write,
                             ino_t socket_inode)
    : options_(std::move(options)),
      store_(options_.state_dir),
      listen_fd_(listen_fd),
      lock_fd_(lock_fd),
      stop_read_(stop_read),
      stop_write_(stop_write),
      socket_inode_(socket_inode),
      service_uid_(::geteuid()) {}

DriverService::~DriverService() {
  ::close(listen_fd_);
  RemoveSocketFile();
  ::close(stop_read_);
  ::close(stop_write_);
  ::close(lock_fd_);
}

void DriverService::Stop() {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_write_, &byte, 1);
}

void DriverService::RemoveSocketFile() {
  struct stat st;
  if (::lstat(options_.socket_path.c_str(), &st) == 0 && st.st_ino == socket_inode_ && S_ISSOCK(st.st_mode)) {
    ::unlink(options_.socket_path.c_str());
  }
}

void DriverService::Run() {
  using Clock = std::chrono::steady_clock;
  auto idle_since = Clock::now();
  bool stopped = false;
  while (true) {
    const Clock::time_point now = Clock::now();
    if (descriptor_limit_ != SIZE_MAX && now - descriptor_limit_since_ >= kDescriptorLimitLasts) {
      descriptor_limit_ = SIZE_MAX;  // the next shortage lowers it again
    }
    // While backing off the socket is not watched, so a pending caller cannot make this spin.
    const bool backing_off = now < accept_again_;
    int timeout_ms =
        backing_off ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(accept_again_ - now).count()) : -1;
    if (options_.idle_exit_ms > 0) {
      int idle_timeout_ms = kIdleCheckMs;  // callers being served: their end wakes nothing here
      if (connections_.empty()) {
        const auto idle_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - idle_since).count();
        if (idle_ms >= options_.idle_exit_ms) break;
        idle_timeout_ms = static_cast<int>(options_.idle_exit_ms - idle_ms);
      }
      timeout_ms = timeout_ms < 0 ? idle_timeout_ms : std::min(timeout_ms, idle_timeout_ms);
    }
    pollfd fds[2] = {{backing_off ? -1 : listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      Trace("driverd: poll failed: %s", std::strerror(errno));
      stopped = true;
      break;
    }
    if (fds[1].revents != 0) {
      stopped = true;
      break;
    }
    ReapConnections(false);
    if (!backing_off && (fds[0].revents & POLLIN) != 0) Accept();
    if (!connections_.empty()) idle_since = Clock::now();
  }
  if (stopped) {
    // Callers still waiting are cut off; exchanges under way end within their own time limits.
    for (const auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
  } else {
    // Idle: new callers find no socket and start a new service (systemd's socket stays and
    // starts one itself); those that connected before the file went are still served.
    Trace("driverd: no caller for %d ms; ending", options_.idle_exit_ms);
    RemoveSocketFile();
    while (Accept()) {
    }
  }
  ReapConnections(true);
}

size_t DriverService::Held() const {
  return static_cast<size_t>(
      std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->dropped; }));
}

DriverService::Drop DriverService::DropOldestSilent() {
  const auto now = std::chrono::steady_clock::now();
  Drop result = Drop::kNone;
  for (const auto& c : connections_) {  // oldest first
    if (c->dropped || c->done || c->asked) continue;
    if (now - c->since < kSilentBeforeDrop) {
      result = Drop::kTooNew;
      continue;
    }
    Trace("driverd: a caller silent for %lld ms makes room for another",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - c->since).count()));
    ::shutdown(c->fd, SHUT_RDWR);  // its thread ends; the descriptor goes when it is reaped
    c->dropped = true;
    return Drop::kDropped;
  }
  return result;
}

void DriverService::OutOfDescriptors(int error) {
  const size_t held = Held();
  if (descriptor_limit_ == SIZE_MAX)
    Trace("driverd: out of descriptors (%s) with %zu callers; serving fewer at once", std::strerror(error), held);
  descriptor_limit_ = held > kDescriptorHeadroom ? held - kDescriptorHeadroom : 1;
  descriptor_limit_since_ = std::chrono::steady_clock::now();
  while (Held() > descriptor_limit_ && DropOldestSilent() == Drop::kDropped) {
  }
  accept_again_ = std::chrono::steady_clock::now() + kDescriptorBackOff;
}

bool DriverService::Accept() {
  const size_t limit = std::min(static_cast<size_t>(std::max(options_.max_connections, 1)), descriptor_limit_);
  bool full = false;
  if (Held() >= limit) {
    // A caller that has said nothing for a while gives its place to a new one; one that has
    // just come gets its moment first, and the new caller waits in the queue meanwhile.
    switch (DropOldestSilent()) {
      case Drop::kDropped: break;
      case Drop::kTooNew: accept_again_ = std::chrono::steady_clock::now() + kDescriptorBackOff; return false;
      case Drop::kNone: full = true; break;
    }
  }
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) OutOfDescriptors(errno);
    return false;
  }
  if (full) {
    Trace("driverd: %zu callers at once, all at work; one more is turned away", Held());
    SendAllWithin(fd, EncodeDriverAnswer(Refuse(kErrorBusy)), 0);
    ::close(fd);
    return true;
  }
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  connection->since = std::chrono::steady_clock::now();
  Connection* c = connection.get();
  try {
    c->thread = std::thread([this, c] {
      try {
        ServeConnection(*c);
      } catch (const std::exception& e) {
        Trace("driverd: request abandoned: %s", e.what());
      } catch (...) {
        Trace("driverd: request abandoned");
      }
      // The caller sees the end at once; the descriptor is closed when the thread is reaped.
      ::shutdown(c->fd, SHUT_RDWR);
      c->done = true;
    });
  } catch (const std::system_error& e) {
    Trace("driverd: cannot serve a caller: %s", e.what());
    ::close(fd);
    return true;
  }
  connections_.push_back(std::move(connection));
  return true;
}

void DriverService::ReapConnections(bool all) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (all || (*it)->done) {
      (*it)->thread.join();
      ::close((*it)->fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void DriverService::ServeConnection(Connection& c) {
  const int fd = c.fd;
  const int timeout = options_.client_timeout_ms;
  auto answer_with = [&](const DriverAnswer& answer) { SendAllWithin(fd, EncodeDriverAnswer(answer), timeout); };

  // The whole request is taken before any answer, so a caller is never cut off mid-send and
  // always reads why it was refused. Descriptors that came with it are closed on every path.
  std::vector<int> passed;
  struct ClosePassed {
    std::vector<int>& fds;
    ~ClosePassed() {
      for (int d : fds) ::close(d);
    }
  } close_passed{passed};
  uint8_t header[kDriverRequestHeaderSize];
  if (!ReceiveExactWithin(fd, header, sizeof header, timeout, passed)) return;  // nothing asked
  std::optional<uint32_t> length = ParseDriverRequestHeader(header);
  std::string payload(length.value_or(0), '\0');
  if (length && *length > 0 &&
      !ReceiveExactWithin(fd, reinterpret_cast<uint8_t*>(payload.data()), *length, timeout, passed)) {
    return;
  }
  c.asked = true;
  uid_t caller = 0;
  if (!options_.peer_uid(fd, caller) || caller != service_uid_) {
    Trace("driverd: a caller of another user was refused");
    answer_with(Refuse(kErrorAccessDenied));
    return;
  }
  std::optional<DriverRequest> request;
  if (length) request = ParseDriverRequestPayload(header, payload);
  if (!request) {
    answer_with(Refuse(kErrorInvalidData));
    return;
  }
  if (request->operation != DriverOperation::WriteRead) {
    if (!passed.empty()) {
      answer_with(Refuse(kErrorInvalidParameter));
      return;
    }
    answer_with(TimeData(*request));
    return;
  }
  if (passed.size() > 1) {
    answer_with(Refuse(kErrorInvalidParameter));
    return;
  }
  std::optional<DriverAnswer> answer =
      WriteRead(request->block_name, caller, fd, passed.empty() ? -1 : passed.front());
  if (answer) answer_with(*answer);
}

DriverService::Turn DriverService::TakeTurn(const std::string& uri, int connection) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.printer_wait_ms);
  std::unique_lock<std::mutex> lock(turns_mutex_);
  while (busy_printers_.count(uri) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return Turn::kTimedOut;
    // Looks at the caller now and then: one that gave up must not keep its place.
    turns_changed_.wait_for(lock, std::chrono::milliseconds(kTurnCheckMs));
    if (PeerHasGone(connection)) return Turn::kCallerGone;
  }
  busy_printers_.insert(uri);
  return Turn::kTaken;
}

void DriverService::GiveTurn(const std::string& uri) {
  {
    std::lock_guard<std::mutex> lock(turns_mutex_);
    busy_printers_.erase(uri);
  }
  turns_changed_.notify_all();
}

std::optional<DriverAnswer> DriverService::WriteRead(const std::string& block_name, uid_t caller, int connection,
                                                     int block) {
  // Only the caller's own session: never a label the caller picks.
  if (block_name != DriverBlockName(static_cast<uint32_t>(caller))) {
    Trace("driverd: refused the block label '%s'", block_name.c_str());
    return Refuse(kErrorAccessDenied);
  }
  if (block < 0) return Refuse(kErrorFileNotFound);
  // The caller's own private anonymous shared memory, nothing else: not a file on a disk
  // (whose reads could hang) or on a tmpfs, a pipe or a device.
  struct stat st;
  if (::fstat(block, &st) != 0 || st.st_uid != caller || (st.st_mode & 077) != 0 ||
      !IsAnonymousSharedMemory(block)) {
    Trace("driverd: the block that came with the request is not the caller's private block; refused");
    return Refuse(kErrorAccessDenied);
  }
  uint8_t head[kDriverDataOffset];
  if (st.st_size < static_cast<off_t>(kDriverBlockSize) || !ReadAt(block, head, sizeof head, 0) ||
      LoadLe32(head + kDriverBlockSizeOffset) != kDriverBlockSize) {
    return Refuse(kErrorInvalidData);
  }
  const uint32_t request_length = LoadLe32(head + kDriverRequestLengthOffset);
  const uint32_t capacity = LoadLe32(head + kDriverReplyLengthOffset);
  if (request_length > kDriverMaxDataLength || capacity > kDriverMaxDataLength) {
    Trace("driverd: request length %u / reply capacity %u beyond the block", request_length, capacity);
    return Refuse(kErrorInvalidParameter);
  }
  std::string printer;
  if (!DecodeDriverPrinterName(head + kDriverPrinterNameOffset, printer)) return Refuse(kErrorInvalidPrinterName);
  // From here on a failure leaves no reply length behind.
  if (!WriteLe32At(block, 0, kDriverReplyLengthOffset)) return Refuse(kErrorInvalidData);
  std::string request(request_length, '\0');
  if (request_length > 0 && !ReadAt(block, request.data(), request_length, kDriverDataOffset)) {
    return Refuse(kErrorInvalidData);
  }

  std::string uri;
  SetLastError(kErrorSuccess);
  if (!options_.resolver->DeviceUri(printer, uri)) {
    // A spooler that does not answer is told apart from a printer it does not know.
    const bool spooler_silent = GetLastError() == kErrorServiceUnavailable;
    Trace("driverd: %s '%s'", spooler_silent ? "the spooler does not answer for" : "no printer", printer.c_str());
    return Refuse(spooler_silent ? kErrorServiceUnavailable : kErrorInvalidPrinterName);
  }
  switch (TakeTurn(uri, connection)) {
    case Turn::kTaken:
      break;
    case Turn::kCallerGone:
      Trace("driverd: the caller for '%s' has gone; its request is dropped", printer.c_str());
      return std::nullopt;
    case Turn::kTimedOut:
      Trace("driverd: '%s' stayed busy with other callers", printer.c_str());
      return Refuse(kErrorBusy);
  }
  struct Release {
    DriverService* service;
    const std::string& uri;
    ~Release() { service->GiveTurn(uri); }
  } release{this, uri};
  if (PeerHasGone(connection)) {
    Trace("driverd: the caller for '%s' has gone; its request is dropped", printer.c_str());
    return std::nullopt;
  }
  uint32_t status = kErrorSuccess;
  std::unique_ptr<PrinterConnection> link = OpenPrinterByUri(uri, status);
  if (!link) return Refuse(status);
  std::string reply;
  int drop_for_ms = 0;
  {
    std::lock_guard<std::mutex> lock(turns_mutex_);
    const auto late = late_until_.find(uri);
    if (late != late_until_.end()) {
      drop_for_ms = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(late->second - std::chrono::steady_clock::now()).count()));
      if (capacity > 0) late_until_.erase(late);
    }
  }
  const bool exchanged = ExchangeWithPrinter(*link, request, capacity, options_.timing, reply, status, drop_for_ms);
  if (!exchanged && capacity > 0 && status == kErrorTimeout) {
    // The printer may still answer; that answer must not be the next request's reply.
    std::lock_guard<std::mutex> lock(turns_mutex_);
    late_until_[uri] = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timing.late_ms);
  }
  if (!exchanged) {
    Trace("driverd: exchange with '%s' failed (%u)", printer.c_str(), status);
    return Refuse(status);
  }
  link.reset();
  // The reply first, then its length: a length never counts bytes that are not there.
  if ((!reply.empty() && !WriteAt(block, reply.data(), reply.size(), kDriverDataOffset)) ||
      !WriteLe32At(block, static_cast<uint32_t>(reply.size()), kDriverReplyLengthOffset)) {
    return Refuse(kErrorInvalidData);
  }
  return Succeed();
}

DriverAnswer DriverService::TimeData(const DriverRequest& request) {
  std::string uri;
  if (!ValidPrinterName(request.printer) || !options_.resolver->DeviceUri(request.printer, uri)) {
    return Refuse(kErrorInvalidPrinterName);
  }
  std::lock_guard<std::mutex> lock(store_mutex_);
  if (request.operation == DriverOperation::SetTimeData) {
    const uint32_t status = store_.Save(request.printer, request.data);
    return status == kErrorSuccess ? Succeed() : Refuse(status);
  }
  std::string value;
  const uint32_t status = store_.Load(request.printer, request.capacity, value);
  return status == kErrorSuccess ? Succeed(std::move(value)) : Refuse(status);
}

}  // namespace talvoris
