// Linux USB printer class devices (the kernel's usblp driver): listed from sysfs, reached through
// /dev/usb/lpN. TALVORIS_SYSFS_ROOT and TALVORIS_DEV_ROOT move both roots so tests can lay out a
// fake tree.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/strings.h"
#include "platform/temp_dir.h"
#include "platform/trace.h"
#include "portlib/bus.h"
#include "portlib/usb_access.h"

#if __has_include(<linux/lp.h>)
#include <linux/lp.h>
#endif

namespace talvoris {
namespace {

namespace fs = std::filesystem;

// usblp answers the parallel-port status request with the printer class GET_PORT_STATUS byte,
// copied out as an int.
constexpr unsigned long kLpGetStatus = 0x060b;
#ifdef LPGETSTATUS
static_assert(kLpGetStatus == LPGETSTATUS, "LPGETSTATUS differs from the kernel header");
#endif

// usblp's device ID request: _IOC(_IOC_READ, 'P', 1, len); the answer starts with a two-byte
// big-endian length that counts itself.
constexpr unsigned long LpGetDeviceIdRequest(unsigned len) { return _IOC(_IOC_READ, 'P', 1, len); }

constexpr size_t kMaxAttributeBytes = 65536;

std::string SysfsRoot() { return EnvOr("TALVORIS_SYSFS_ROOT", "/sys"); }
std::string DevRoot() { return EnvOr("TALVORIS_DEV_ROOT", "/dev"); }

// A sysfs attribute without its trailing line end; nullopt when it cannot be read.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::string text;
  if (!ReadWholeFile(path.string(), text, kMaxAttributeBytes)) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
  return text;
}

// "lp12" -> 12; nullopt for names that are not lp + digits.
std::optional<int> LpNumber(std::string_view name) {
  if (name.size() < 3 || name.substr(0, 2) != "lp") return std::nullopt;
  auto n = ParseInt32(name.substr(2), false);
  if (!n || *n < 0 || name.find_first_not_of("0123456789", 2) != std::string_view::npos) return std::nullopt;
  return *n;
}

bool IsWithin(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// The USB serial number of the printer behind an lp class device: walk up from the interface
// that the `device` link points at to the first directory that is a USB device (it has
// idVendor), staying inside the sysfs root.
std::string UsbSerialFor(const fs::path& lp_dir, const fs::path& root) {
  std::error_code ec;
  fs::path dir = fs::canonical(lp_dir / "device", ec);
  if (ec) return {};
  for (int depth = 0; depth < 16 && IsWithin(dir, root); ++depth, dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", ec)) return std::string(TrimControl(ReadAttribute(dir / "serial").value_or("")));
  }
  return {};
}

std::string DeviceIdFromSysfs(const fs::path& root, std::string_view lp_name) {
  return ReadAttribute(root / "class" / "usbmisc" / std::string(lp_name) / "device" / "ieee1284_id").value_or("");
}

// Character devices (and FIFOs, which stand in for them in tests); never a regular file, so a
// port path cannot be used to write into an ordinary file.
bool UsblpClaims(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

std::vector<BusDeviceInfo> ListUsblp() {
  std::error_code ec;
  fs::path root = fs::canonical(SysfsRoot(), ec);
  if (ec) return {};
  std::vector<std::pair<int, BusDeviceInfo>> found;
  const fs::path class_dir = root / "class" / "usbmisc";
  for (const std::string& name : ListDirectoryNames(class_dir.string())) {
    auto number = LpNumber(name);
    if (!number) continue;
    BusDeviceInfo info;
    info.path = DevRoot() + "/usb/" + name;
    if (!UsblpClaims(info.path)) {
      Trace("usblp: %s has no device node %s", name.c_str(), info.path.c_str());
      continue;
    }
    info.device_id = DeviceIdFromSysfs(root, name);
    info.serial = UsbSerialFor(class_dir / name, root);
    found.emplace_back(*number, std::move(info));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BusDeviceInfo> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

class UsblpPort final : public BusPort {
 public:
  UsblpPort(int fd, std::string path, std::string sysfs_root)
      : fd_(fd), path_(std::move(path)), sysfs_root_(std::move(sysfs_root)) {}
  ~UsblpPort() override { ::close(fd_); }

  BusIoResult Write(std::span<const uint8_t> data, int timeout_ms) override {
    Deadline deadline(timeout_ms);
    BusIoResult result;
    while (result.count < data.size()) {
      uint32_t wait_error = Wait(POLLOUT, deadline);
      if (wait_error != kErrorSuccess) return {result.count, wait_error};
      ssize_t n = ::write(fd_, data.data() + result.count, data.size() - result.count);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return {result.count, ErrorFromErrno(errno)};
      }
      result.count += static_cast<size_t>(n);
    }
    return result;
  }

  BusIoResult Read(std::span<uint8_t> buffer, int timeout_ms) override {
    if (buffer.empty()) return {};
    Deadline deadline(timeout_ms);
    while (true) {
      uint32_t wait_error = Wait(POLLIN, deadline);
      if (wait_error != kErrorSuccess) return {0, wait_error};
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) return {static_cast<size_t>(n), kErrorSuccess};
      if (n == 0) return {0, kErrorDeviceNotConnected};
      if (errno != EINTR && errno != EAGAIN) return {0, ErrorFromErrno(errno)};
    }
  }

  bool ReadStatusByte(int, uint8_t& status, uint32_t& error) override {
    int value = 0;
    if (::ioctl(fd_, kLpGetStatus, &value) != 0) {
      error = ErrorFromErrno(errno);
      return false;
    }
    status = static_cast<uint8_t>(value & 0xFF);
    error = kErrorSuccess;
    return true;
  }

  // Asks the printer; falls back to the ID the kernel read at attach time (also what a node
  // without the usblp ioctls, like a test FIFO, offers).
  bool ReadDeviceId(int, std::string& device_id, uint32_t& error) override {
    uint8_t buf[1024] = {};
    if (::ioctl(fd_, LpGetDeviceIdRequest(sizeof buf), buf) >= 0) {
      size_t len = (size_t{buf[0]} << 8) | buf[1];
      len = std::clamp<size_t>(len, 2, sizeof buf);
      device_id.assign(reinterpret_cast<const char*>(buf) + 2, len - 2);
      error = kErrorSuccess;
      return true;
    }
    std::string name = fs::path(path_).filename().string();
    if (LpNumber(name)) {
      if (auto id = ReadAttribute(fs::path(sysfs_root_) / "class" / "usbmisc" / name / "device" / "ieee1284_id")) {
        device_id = *id;
        error = kErrorSuccess;
        return true;
      }
    }
    error = kErrorInvalidFunction;
    return false;
  }

 private:
  // Waits for `events`; kErrorTimeout when the deadline passes, another code when the device
  // reports an error or hang-up without data.
  uint32_t Wait(short events, const Deadline& deadline) {
    while (true) {
      struct pollfd p = {fd_, events, 0};
      int r = ::poll(&p, 1, deadline.RemainingMs());
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrorFromErrno(errno);
      }
      if (r == 0) return kErrorTimeout;
      if (p.revents & events) return kErrorSuccess;
      if (p.revents & POLLNVAL) return kErrorInvalidHandle;
      return kErrorDeviceNotConnected;  // POLLERR / POLLHUP alone
    }
  }

  int fd_;
  std::string path_;
  std::string sysfs_root_;
};

std::unique_ptr<BusPort> OpenUsblp(const std::string& path, uint32_t& error) {
  if (!UsblpClaims(path)) {
    error = kErrorFileNotFound;
    return nullptr;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int open_errno = errno;
    error = ErrorFromErrno(open_errno);
    Trace("usblp: open %s failed: %s", path.c_str(), std::strerror(open_errno));
    if (open_errno == EACCES || open_errno == EPERM) ReportNoAccess(path);
    return nullptr;
  }
  error = kErrorSuccess;
  return std::make_unique<UsblpPort>(fd, path, SysfsRoot());
}

}  // namespace

const Bus kUsblpBus = {
    .name = "usblp",
    .list_devices = ListUsblp,
    .claims_path = UsblpClaims,
    .open = OpenUsblp,
};

}  // namespace talvoris
