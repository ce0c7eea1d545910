#pragma once
// The USB printer a maintenance action talks to, held as the device itself (its serial number,
// else its path and device ID) rather than as a port name: port names go by listing position,
// so once a printer listed ahead leaves the bus a name points at the next one. A printer that
// has gone is gone; its status is never another printer's.
#include <cstdint>
#include <optional>
#include <string>

namespace talvoris {

struct PrinterPort;

struct MaintDevice {
  std::string path;      // the device path when it was found
  std::string serial;    // its USB serial number; empty when it has none
  std::string deviceId;  // its IEEE 1284 device ID, which tells it apart when it has no serial
};

// What a status read found.
struct DeviceStatus {
  bool gone = false;              // the printer is no longer attached
  std::optional<uint8_t> status;  // the status byte; empty when gone or it gave none
};

// The device of a queue's port as GetPrinterPort found it; empty when the port is not a listed
// USB printer.
std::optional<MaintDevice> MaintDeviceOf(const PrinterPort& port);

// Where the printer is attached now: by its serial number wherever it is listed, else at its
// path when the same device ID is listed there. Empty when it is not attached.
std::optional<std::string> MaintDevicePathNow(const MaintDevice& device);

// The status byte of the printer, asked where it is attached now.
DeviceStatus ReadMaintDeviceStatus(const MaintDevice& device);

}  // namespace talvoris
