// The driver-channel client: fills a request block of its own, hands it to the driver service
// over its Unix socket to carry to the printer, and copies the reply back. Starts the service
// when none answers. Every wait is bounded.
#include "comm/driver_channel.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "comm/driver_protocol.h"
#include "platform/last_error.h"
#include "platform/text_encoding.h"
#include "platform/trace.h"
#include "process/program_texts.h"
#include "process/user_folder.h"
#include "portlib/port_errors.h"

extern char** environ;

namespace talvoris {
namespace {

// The longest the service takes to answer: its wait for a printer another caller is using,
// then one exchange (connection, write, first byte, the rest); see driver/driver_service.h and
// driver/printer_link.h. A little more, and a service that still says nothing has failed.
constexpr int kAnswerTimeoutMs = 35000;
constexpr int kSendTimeoutMs = 5000;
// How long a freshly started service gets to come up.
constexpr int kStartWaitMs = 5000;
constexpr int kStartPollMs = 50;
constexpr const char* kServiceProgram = "talvoris-driverd";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int TryConnect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

// $TALVORIS_DRIVERD, else talvoris-driverd in the folder of this program's executable.
std::string ServiceProgramPath() {
  const char* configured = std::getenv("TALVORIS_DRIVERD");
  if (configured && *configured) return configured;
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string path(exe, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1) + kServiceProgram;
}

// Starts the service as this user. It puts itself in the background once its socket listens,
// so waiting for the started process is waiting for the service to be ready.
bool StartService(const std::string& socket_path) {
  const std::string program = ServiceProgramPath();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    Trace("DriverWriteRead: no driver service program at '%s'", program.c_str());
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // None of this program's other descriptors may stay open for the service's lifetime.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string arg_socket = "--socket";
  char* argv[] = {const_cast<char*>(program.c_str()), arg_socket.data(), const_cast<char*>(socket_path.c_str()),
                  nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    Trace("DriverWriteRead: cannot start '%s': %s", program.c_str(), std::strerror(rc));
    return false;
  }
  Trace("DriverWriteRead: started the driver service '%s' (pid %d)", program.c_str(), static_cast<int>(pid));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // It ends with 0 once it listens; anything else is a service that could not start.
      const bool ready = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (!ready) Trace("DriverWriteRead: the driver service '%s' did not start", program.c_str());
      return ready;
    }
    if (done < 0 && errno != EINTR) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
  }
  return true;  // still starting; the connection attempts below tell
}

// Why the last call of this thread reached no service, for the user; empty when not known.
thread_local std::string t_problem;

// The connected service runs as this user; anything else listening there gets nothing from
// us, not even the request's first byte.
bool ServiceIsOurs(int fd, const std::string& path) {
  uid_t service = static_cast<uid_t>(-1);
  if (PeerUid(fd, service) && service == ::geteuid()) return true;
  Trace("DriverWriteRead: the service at %s runs as uid %u, not as this user; nothing is sent",
        path.c_str(), static_cast<unsigned>(service));
  t_problem = FillText(ProgramText("DriverServiceOtherUser",
                                   "The driver service at \"%1\" runs as another user (%2), so nothing was sent "
                                   "to it.\\r\\nStop that service, or set TMPDIR to a folder of your own, and start "
                                   "again."),
                       {path, FolderOwnerText(service)});
  return false;
}

// A connection to a service of this user's, starting one when nobody listens. -1 with
// `status` set when there is none.
int ConnectToService(uint32_t& status) {
  status = kErrorServiceUnavailable;
  std::string path, error;
  if (!DriverSocketPath(path, error)) {
    Trace("DriverWriteRead: %s", error.c_str());
    t_problem = error;
    return -1;
  }
  int fd = TryConnect(path);
  if (fd < 0) {
    if (errno != ENOENT && errno != ECONNREFUSED) return -1;
    if (!StartService(path)) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (true) {
      fd = TryConnect(path);
      if (fd >= 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
    }
    if (fd < 0) return -1;
  }
  if (!ServiceIsOurs(fd, path)) {
    ::close(fd);
    status = kErrorAccessDenied;
    return -1;
  }
  return fd;
}

// One request to the service, with the request block `block` when it is not -1. False (with
// `answer.status` set) when no service answered: kErrorServiceUnavailable when none could be
// reached, kErrorTimeout when it said nothing in time.
bool AskService(const DriverRequest& request, DriverAnswer& answer, int block = -1) {
  answer = DriverAnswer{};
  t_problem.clear();
  FileDescriptor fd(ConnectToService(answer.status));
  if (fd.get() < 0) return false;
  answer.status = kErrorServiceUnavailable;
  // A service that refuses early may close before taking everything; its answer still counts.
  const std::string bytes = EncodeDriverRequest(request);
  const bool sent = block >= 0 ? SendWithDescriptorWithin(fd.get(), bytes, block, kSendTimeoutMs)
                               : SendAllWithin(fd.get(), bytes, kSendTimeoutMs);
  if (!sent) Trace("DriverWriteRead: the request did not go out whole");
  uint8_t header[kDriverAnswerHeaderSize];
  if (!ReceiveExactWithin(fd.get(), header, sizeof header, kAnswerTimeoutMs)) {
    if (!PeerHasGone(fd.get())) {
      Trace("DriverWriteRead: the driver service did not answer within %d ms", kAnswerTimeoutMs);
      answer.status = kErrorTimeout;
    }
    return false;
  }
  DriverAnswer got;
  std::optional<uint32_t> length = ParseDriverAnswerHeader(header, got);
  if (!length) return false;
  got.data.resize(*length);
  if (*length > 0 &&
      !ReceiveExactWithin(fd.get(), reinterpret_cast<uint8_t*>(got.data.data()), *length, kAnswerTimeoutMs)) {
    return false;
  }
  answer = std::move(got);
  return true;
}

// A request block of this caller's own: anonymous (nobody else can name it, let alone make it
// first), 65536 bytes, mode 0600. -1 with `status` set when it cannot be made.
int MakeRequestBlock(const std::string& label, uint32_t& status) {
  // The label is what /proc shows for the block; memfd names carry no slash.
  int fd = ::memfd_create(label.c_str() + (label.starts_with('/') ? 1 : 0), MFD_CLOEXEC);
  if (fd < 0 || ::fchmod(fd, 0600) != 0 || ::ftruncate(fd, kDriverBlockSize) != 0) {
    status = ErrorFromErrno(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Sets the last-error value and gives the result of a call that delivered nothing.
bool Fail(uint32_t status, uint32_t* replyLength = nullptr) {
  if (replyLength) *replyLength = 0;
  SetLastError(status);
  return false;
}

bool ValidTimeDataPrinter(const std::string& printerName) {
  return !printerName.empty() && printerName.size() <= kDriverMaxPrinterNameBytes && IsValidUtf8(printerName) &&
         printerName.find('\0') == std::string::npos;
}

}  // namespace

std::string DriverChannelProblem() { return t_problem; }

bool DriverWriteRead(const std::string& printerName, const uint8_t* request, uint32_t requestLength, uint8_t* reply,
                     uint32_t& replyLength) {
  const uint32_t capacity = replyLength;
  uint8_t name_field[kDriverPrinterNameBytes];
  if (!EncodeDriverPrinterName(printerName, name_field)) {
    Trace("DriverWriteRead: printer name '%s' does not fit the request block", printerName.c_str());
    return Fail(kErrorInvalidPrinterName, &replyLength);
  }
  if (requestLength > kDriverMaxDataLength || (requestLength > 0 && !request) || (capacity > 0 && !reply)) {
    return Fail(kErrorInvalidParameter, &replyLength);
  }

  const std::string block_name = DriverBlockName(static_cast<uint32_t>(::getuid()));
  uint32_t status = 0;
  FileDescriptor fd(MakeRequestBlock(block_name, status));
  if (fd.get() < 0) return Fail(status, &replyLength);
  void* view = ::mmap(nullptr, kDriverBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (view == MAP_FAILED) return Fail(ErrorFromErrno(errno), &replyLength);
  uint8_t* block = static_cast<uint8_t*>(view);

  // The order the service expects: capacity, name, request length, size, request. The request
  // is copied in before anything is copied out, so request and reply may share memory.
  StoreLe32(block + kDriverReplyLengthOffset, std::min(capacity, kDriverMaxDataLength));
  std::memcpy(block + kDriverPrinterNameOffset, name_field, sizeof name_field);
  StoreLe32(block + kDriverRequestLengthOffset, requestLength);
  StoreLe32(block + kDriverBlockSizeOffset, kDriverBlockSize);
  if (requestLength > 0) std::memcpy(block + kDriverDataOffset, request, requestLength);

  // The block is this request's alone and travels with it: nothing to lock, and callers of
  // different printers are served side by side (the service takes turns per printer).
  DriverRequest query;
  query.operation = DriverOperation::WriteRead;
  query.block_name = block_name;
  DriverAnswer answer;
  const bool answered = AskService(query, answer, fd.get());

  const bool success = answered && answer.status == kErrorSuccess && (answer.value & 0xFF) != 0;
  // A failed exchange leaves nothing that could pass for a reply (the block may still hold the
  // request); a good one never delivers more than the caller can take.
  uint32_t delivered = 0;
  if (success) {
    delivered = std::min({LoadLe32(block + kDriverReplyLengthOffset), capacity, kDriverMaxDataLength});
    if (delivered > 0) std::memcpy(reply, block + kDriverDataOffset, delivered);
  }
  replyLength = delivered;
  ::munmap(view, kDriverBlockSize);

  if (!answered) Trace("DriverWriteRead: no driver service answered");
  SetLastError(answer.status);
  return success;
}

bool DriverSetTimeData(const std::string& printerName, const void* data, uint32_t size) {
  if (!ValidTimeDataPrinter(printerName)) return Fail(kErrorInvalidPrinterName);
  if (size > kDriverMaxTimeDataBytes || (size > 0 && !data)) return Fail(kErrorInvalidParameter);
  DriverRequest query;
  query.operation = DriverOperation::SetTimeData;
  query.printer = printerName;
  if (size > 0) query.data.assign(static_cast<const char*>(data), size);
  DriverAnswer answer;
  AskService(query, answer);
  SetLastError(answer.status);
  return answer.status == kErrorSuccess;
}

bool DriverGetTimeData(const std::string& printerName, void* buffer, uint32_t size) {
  if (!ValidTimeDataPrinter(printerName)) return Fail(kErrorInvalidPrinterName);
  if (size > 0 && !buffer) return Fail(kErrorInvalidParameter);
  DriverRequest query;
  query.operation = DriverOperation::GetTimeData;
  query.printer = printerName;
  query.capacity = std::min(size, kDriverMaxTimeDataBytes);
  DriverAnswer answer;
  AskService(query, answer);
  if (answer.status == kErrorSuccess) {
    const size_t n = std::min<size_t>(answer.data.size(), size);
    if (n > 0) std::memcpy(buffer, answer.data.data(), n);
  }
  SetLastError(answer.status);
  return answer.status == kErrorSuccess;
}

}  // namespace talvoris
