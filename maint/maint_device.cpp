/*
 * Turns a queue's port record into a device identity and finds that identity in a fresh USB
 * listing before each status read. Because the path is looked up anew every time, a printer with a
 * serial number is followed to wherever it is plugged in.
 */
#include "maint/maint_device.h"

#include <vector>

#include "comm/printer_info.h"
#include "comm/usb_port.h"
#include "platform/trace.h"
#include "portlib/portlib.h"

namespace talvoris {

std::optional<MaintDevice> MaintDeviceOf(const PrinterPort& port) {
  if (port.usbDevicePath.empty()) return std::nullopt;
  return MaintDevice{port.usbDevicePath, port.usbSerial, port.usbDeviceId};
}

std::optional<std::string> MaintDevicePathNow(const MaintDevice& device) {
  // A listing of its own: the kept one holds the positions other callers may still use.
  for (const UsbPortEntry& entry : ListUsbPortsNow()) {
    // With a serial, path and device ID are ignored. Without one, path and device ID must both
    // agree and the entry must have no serial either, so another model at the same path does not
    // match.
    const bool same = device.serial.empty()
                          ? entry.device_path == device.path && entry.serial.empty() && entry.device_id == device.deviceId
                          : entry.serial == device.serial;
    if (same) return entry.device_path;
  }
  return std::nullopt;
}

DeviceStatus ReadMaintDeviceStatus(const MaintDevice& device) {
  DeviceStatus result;
  const std::optional<std::string> path = MaintDevicePathNow(device);
  if (!path) {
    Trace("printer %s (%s) is no longer attached", device.serial.c_str(), device.path.c_str());
    result.gone = true;
    return result;
  }
  uint8_t status = 0;
  // A failed read leaves `status` empty and `gone` false, which keeps a silent printer apart from
  // a detached one.
  if (ReadUSBStatusByte(*path, status)) result.status = status;
  return result;
}

}  // namespace talvoris
