/*
 * Holds what the buses share: their list, the search for a path's bus, the mapping from errno to
 * last-error codes, and small helpers. The first table that claims a path wins, so the order in
 * AllBuses matters. A Deadline fixes its end once, so repeated waits draw on one time budget.
 */
#include "portlib/bus.h"

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace talvoris {

uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ETIMEDOUT: return kErrorTimeout;
    case ENOENT:
    case ENOTDIR: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case EINVAL:
    case ENAMETOOLONG: return kErrorInvalidParameter;
    case EBUSY:
    case EAGAIN: return kErrorBusy;
    case ENODEV:
    case ENXIO:
    case EPIPE:
    case ECONNRESET:
    case ECONNREFUSED:
    case ENOTCONN:
    case ESHUTDOWN: return kErrorDeviceNotConnected;
    default: return kErrorGenFailure;
  }
}

std::span<const Bus* const> AllBuses() {
  static const Bus* const buses[] = {&kUsblpBus, &kVirtualBus};
  return buses;
}

const Bus* BusForPath(const std::string& path) {
  for (const Bus* bus : AllBuses())
    if (bus->claims_path(path)) return bus;
  return nullptr;
}

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value && *value) ? value : fallback;
}

std::vector<std::string> ListDirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // Copied at once, since the next readdir call may overwrite the entry that `name` points into.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

namespace {
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// A negative time-out counts as zero; the product is 64-bit because 3000 ms is already
// 3,000,000,000 ns, past the range of a 32-bit int.
Deadline::Deadline(int timeout_ms) : end_ns_(NowNs() + int64_t{timeout_ms > 0 ? timeout_ms : 0} * 1000000) {}

int Deadline::RemainingMs() const {
  int64_t left = end_ns_ - NowNs();
  if (left <= 0) return 0;
  // With 1,200,000 ns left this gives 2; plain division would give 1 and end the wait early.
  return static_cast<int>((left + 999999) / 1000000);  // round up: never spin on a 0 ms poll
}

}  // namespace talvoris
