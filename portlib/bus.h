#pragma once
// The device layer under the port library. Each bus (Linux usblp, the virtual USB bus) fills one
// `Bus` table in a file of its own; the port library is written once on top of the tables.
// Buses do only the primitives: list, open, one read, one write, status byte, device ID.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "portlib/port_errors.h"

namespace talvoris {

// One printer as a bus lists it.
struct BusDeviceInfo {
  std::string path;       // device path, opened with the same bus's `open`
  std::string device_id;  // IEEE 1284 device ID ("MFG:...;MDL:...;"), empty when unknown
  std::string serial;     // USB serial number, empty when the device has none
};

// Outcome of a read or a write: the bytes moved and a last-error code (kErrorSuccess,
// kErrorTimeout when the time ran out, anything else on failure).
struct BusIoResult {
  size_t count = 0;
  uint32_t error = kErrorSuccess;
};

// One open device. Destroying it closes it. Not shared between threads without a lock.
class BusPort {
 public:
  virtual ~BusPort() = default;

  // Writes all of `data` unless the time-out runs out first (kErrorTimeout with the count that
  // went out) or the device fails.
  virtual BusIoResult Write(std::span<const uint8_t> data, int timeout_ms) = 0;

  // Waits up to `timeout_ms` for data and returns what is there, at most buffer.size() bytes.
  // Nothing in time: count 0, kErrorTimeout.
  virtual BusIoResult Read(std::span<uint8_t> buffer, int timeout_ms) = 0;

  // The printer class port status byte. False with `error` set when the device cannot tell.
  virtual bool ReadStatusByte(int timeout_ms, uint8_t& status, uint32_t& error) = 0;

  // The device's IEEE 1284 device ID as it reports it now.
  virtual bool ReadDeviceId(int timeout_ms, std::string& device_id, uint32_t& error) = 0;
};

// The table one bus fills. Every field is mandatory.
struct Bus {
  const char* name;
  // Printers attached now, in this bus's stable order.
  std::vector<BusDeviceInfo> (*list_devices)();
  // True when `path` names a device of this bus (used to open a device by path alone).
  bool (*claims_path)(const std::string& path);
  // Opens a device path; nullptr with `error` set on failure.
  std::unique_ptr<BusPort> (*open)(const std::string& path, uint32_t& error);
};

extern const Bus kUsblpBus;
extern const Bus kVirtualBus;

// Every bus in listing order: usblp first, then the virtual bus.
std::span<const Bus* const> AllBuses();

// The bus that claims `path`, or nullptr.
const Bus* BusForPath(const std::string& path);

// An environment variable's value, or `fallback` when it is unset or empty.
std::string EnvOr(const char* name, const char* fallback);

// Names in a directory (without "." and ".."), unsorted; empty when it cannot be read.
std::vector<std::string> ListDirectoryNames(const std::string& dir);

// Milliseconds left until a deadline taken from a steady clock, never negative.
class Deadline {
 public:
  explicit Deadline(int timeout_ms);
  int RemainingMs() const;
  bool Passed() const { return RemainingMs() == 0; }

 private:
  int64_t end_ns_;
};

}  // namespace talvoris
