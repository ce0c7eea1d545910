#include "comm/printer_info.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "process/process_state.h"
#include "platform/data_folders.h"
#include "platform/spooler.h"
#include "platform/strings.h"
#include "portlib/device_id.h"
#include "portlib/portlib.h"

namespace talvoris {
namespace {

// The number N of `path` when it is `prefix` followed by decimal digits only.
std::optional<unsigned> DeviceNumber(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix) || path.size() == prefix.size() || path.size() - prefix.size() > 6) return std::nullopt;
  unsigned n = 0;
  for (char c : path.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// The device path of "scheme:/dev/x" or "scheme:///dev/x", without a query ("?baud=9600").
std::string_view DevicePathOf(std::string_view rest) {
  if (rest.starts_with("//")) rest.remove_prefix(2);
  return rest.substr(0, rest.find('?'));
}

// The host of "//host[:port][/path][?query]"; an IPv6 address loses its brackets.
std::string_view HostOf(std::string_view rest) {
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.find(':'));
}

// The port names of the other device URIs: parallel, serial and socket devices.
std::string PortNameOfOtherUri(const std::string& uri, const std::string& scheme, std::string_view rest) {
  if (scheme == "parallel") {
    if (auto n = DeviceNumber(DevicePathOf(rest), "/dev/lp")) return "LPT" + std::to_string(*n + 1);
    return uri;
  }
  if (scheme == "serial") {
    if (auto n = DeviceNumber(DevicePathOf(rest), "/dev/ttyS")) return "COM" + std::to_string(*n + 1);
    return uri;
  }
  if (scheme == "socket") {
    std::string_view host = HostOf(rest);
    return host.empty() ? uri : "IP_" + std::string(host);
  }
  return uri;
}

// The port of a device URI; for usb:// the printer it names in a listing taken now.
PrinterPort PortOfDeviceUri(const std::string& uri) {
  PrinterPort port;
  port.online = true;
  port.portName = uri;
  size_t colon = uri.find(':');
  if (colon == std::string::npos) return port;
  std::string scheme = AsciiLower(std::string_view(uri).substr(0, colon));
  std::string_view rest = std::string_view(uri).substr(colon + 1);

  if (scheme == "usb" || scheme == kOwnBackendScheme) {
    // An unplugged printer keeps its queue on the USB road, offline.
    const std::vector<UsbPortEntry> listing = RefreshUsbPorts();
    std::optional<UsbPortEntry> found = FindUsbPortByUri(listing, uri);
    port.portName = kDetachedUsbPortName;
    port.online = false;
    if (!found) return port;
    for (size_t i = 0; i < listing.size(); ++i) {
      if (listing[i].device_path == found->device_path) port.usbIndex = static_cast<int32_t>(i);
    }
    port.portName = found->port_name;
    port.usbDevicePath = found->device_path;
    port.usbSerial = found->serial;
    port.usbDeviceId = found->device_id;
    port.online = true;
    return port;
  }
  port.portName = PortNameOfOtherUri(uri, scheme, rest);
  return port;
}

// The stand-alone printer (no queue): the USB printer chosen in the port box, found by its device
// path in a listing taken now. A printer that has left the bus is offline, never the next one.
PrinterPort PortOfStandAlonePrinter(const std::string& devicePath) {
  PrinterPort port;
  port.portName = kDetachedUsbPortName;
  const std::vector<UsbPortEntry> listing = RefreshUsbPorts();
  for (size_t i = 0; i < listing.size(); ++i) {
    if (listing[i].device_path != devicePath) continue;
    port.portName = listing[i].port_name;
    port.online = true;
    port.usbIndex = static_cast<int32_t>(i);
    port.usbDevicePath = listing[i].device_path;
    break;
  }
  return port;
}

}  // namespace

std::string DriverDirectory() {
  const char* env = std::getenv("TALVORIS_DRIVER_DIR");
  std::string dir = env && *env ? env : InstalledDataFolder(ExecutablePath());
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string PortNameFromDeviceUri(const std::string& uri) { return PortOfDeviceUri(uri).portName; }

bool GetPrinterPort(const std::string& printerName, PrinterPort& port) {
  if (printerName.empty()) {
    const std::string chosen = StandAlonePrinter;
    if (chosen.empty()) {
      SetLastError(kErrorInvalidPrinterName);  // no queue and no USB printer chosen either
      return false;
    }
    port = PortOfStandAlonePrinter(chosen);
    return true;
  }
  SpoolerQueueInfo info;
  if (!SpoolerGetQueueInfo(printerName, info)) return false;
  port = PortOfDeviceUri(info.device_uri);
  port.online = port.online && !info.stopped;
  return true;
}

bool GetPrinterPortName(const std::string& printerName, std::string& portName, bool& online) {
  PrinterPort port;
  if (!GetPrinterPort(printerName, port)) return false;
  portName = port.portName;
  online = port.online;
  return true;
}

bool GetDriverMenuFileName(const std::string& printerName, std::string& fileName) {
  SpoolerQueueInfo info;
  if (!SpoolerGetQueueInfo(printerName, info)) return false;
  const std::string& driver = info.make_and_model;
  size_t blank = driver.find(' ');
  std::string model = blank == std::string::npos ? driver : driver.substr(blank + 1);
  if (model.find('/') != std::string::npos) {
    SetLastError(kErrorInvalidData);
    return false;
  }
  fileName = DriverDirectory() + "/3/" + model + "_Settings.Dat";
  return true;
}

}  // namespace talvoris
