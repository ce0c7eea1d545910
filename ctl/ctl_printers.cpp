/*
 * Builds CtlPrinter records from two sources, the spooler's queues and the listing of USB ports,
 * and ties them together by device path. FromQueue and FromUsbEntry each make a record from one
 * source; ListPrinters, FindPrinter and PrinterDeviceKeys decide which of them applies. A function
 * takes one listing and uses it throughout, so the device paths it compares belong to the same
 * state of the bus.
 */
#include "ctl/ctl_printers.h"

#include <cstdint>
#include <cstdio>

#include "comm/printer_info.h"
#include "comm/usb_port.h"
#include "platform/spooler.h"
#include "portlib/portlib.h"

namespace talvoris::ctl {
namespace {

// The model of a queue: its make-and-model after the first blank, as the driver's menu file is named.
std::string ModelOfMakeAndModel(const std::string& makeAndModel) {
  // Only the first blank counts: "Maker RK-210 Plus" gives "RK-210 Plus". A text without a blank
  // is returned whole.
  const size_t blank = makeAndModel.find(' ');
  return blank == std::string::npos ? makeAndModel : makeAndModel.substr(blank + 1);
}

std::string UriQueryField(const std::string& uri, const std::string& key) {
  const size_t q = uri.find('?');
  if (q == std::string::npos) return {};
  size_t at = q + 1;
  while (at < uri.size()) {
    size_t end = uri.find('&', at);
    if (end == std::string::npos) end = uri.size();
    const std::string field = uri.substr(at, end - at);
    // The "=" belongs to the comparison, so "serial" does not match a field "serialno=5". From
    // "?serial=A1&x=2" it takes "A1"; the value is returned as it stands in the URI, with no
    // escapes decoded.
    if (field.rfind(key + "=", 0) == 0) return field.substr(key.size() + 1);
    at = end + 1;
  }
  return {};
}

CtlPrinter FromQueue(const SpoolerQueueInfo& info, const std::vector<UsbPortEntry>& listing) {
  CtlPrinter p;
  p.queue = info.name;
  p.uri = info.device_uri;
  p.model = ModelOfMakeAndModel(info.make_and_model);
  p.serial = UriQueryField(info.device_uri, "serial");
  PrinterPort port;
  // When this fails, the record keeps its defaults, offline and index -1, and Road() says
  // "driver".
  if (GetPrinterPort(info.name, port)) {
    p.port = port.portName;
    p.online = port.online;
    p.usbIndex = port.usbIndex;
    p.devicePath = port.usbDevicePath;
    p.device = MaintDeviceOf(port);
  }
  // The serial number from the listing replaces the one from the URI, but only for the same device
  // and only when it is not empty. A queue without a device path matches no entry.
  for (const UsbPortEntry& e : listing) {
    if (!p.devicePath.empty() && e.device_path == p.devicePath && !e.serial.empty()) p.serial = e.serial;
  }
  return p;
}

// `index` must be the place of `e` in the listing, since it is stored as usbIndex.
CtlPrinter FromUsbEntry(const UsbPortEntry& e, int32_t index) {
  CtlPrinter p;
  p.uri = e.uri;
  p.port = e.port_name;
  p.model = GetDeviceIdField(e.device_id, "MDL");
  // A device ID may spell this key short or long.
  if (p.model.empty()) p.model = GetDeviceIdField(e.device_id, "MODEL");
  p.serial = e.serial;
  p.online = true;
  p.usbIndex = index;
  p.devicePath = e.device_path;
  p.device = MaintDevice{e.device_path, e.serial, e.device_id};
  return p;
}

// "usb:1", "usb:001" and "usb:USB001" all name port USB001.
std::string PortOfUsbArgument(const std::string& rest) {
  std::string digits = rest;
  // A bare "USB" is not longer than 3, so it keeps its letters and is refused below.
  if (digits.size() > 3 && (digits.rfind("USB", 0) == 0 || digits.rfind("usb", 0) == 0)) digits = digits.substr(3);
  // Six digits at most keep std::stoi in range and the result within `buf`. The number is padded
  // to three digits, so "1" and "0001" both give USB001, and "1234" gives USB1234.
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "USB%03d", std::stoi(digits));
  return buf;
}

}  // namespace

bool ListPrinters(std::vector<CtlPrinter>& printers) {
  printers.clear();
  const std::vector<UsbPortEntry> listing = RefreshUsbPorts();
  std::vector<std::string> names;
  const bool spooler = SpoolerListQueues(names);
  for (const std::string& name : names) {
    SpoolerQueueInfo info;
    // A queue whose details cannot be read is left out of the list.
    if (SpoolerGetQueueInfo(name, info)) printers.push_back(FromQueue(info, listing));
  }
  for (size_t i = 0; i < listing.size(); ++i) {
    bool queued = false;
    // Records added by this loop have no queue and are passed over, so only real queues can hide a
    // USB printer.
    for (const CtlPrinter& p : printers) queued = queued || (!p.queue.empty() && p.devicePath == listing[i].device_path);
    if (!queued) printers.push_back(FromUsbEntry(listing[i], static_cast<int32_t>(i)));
  }
  return spooler;
}

std::optional<CtlPrinter> FindPrinter(const std::string& argument) {
  if (argument.rfind("usb:", 0) != 0) {
    SpoolerQueueInfo info;
    if (!SpoolerGetQueueInfo(argument, info)) return std::nullopt;
    return FromQueue(info, RefreshUsbPorts());
  }
  // A USB printer: by its port name or its URI in the listing of now.
  const std::vector<UsbPortEntry> listing = RefreshUsbPorts();
  std::optional<size_t> found;
  // This form also starts with "usb:", so it has to be tested before the port names.
  if (argument.rfind("usb://", 0) == 0) {
    if (std::optional<UsbPortEntry> e = FindUsbPortByUri(listing, argument)) {
      // The lookup yields an entry, not its index, so the entry is found again by its device path;
      // FromUsbEntry needs the index.
      for (size_t i = 0; i < listing.size(); ++i)
        if (listing[i].device_path == e->device_path) found = i;
    }
  } else {
    const std::string port = PortOfUsbArgument(argument.substr(4));
    for (size_t i = 0; i < listing.size() && !port.empty(); ++i)
      if (listing[i].port_name == port) found = i;
  }
  if (!found) return std::nullopt;
  // A queue that leads to this printer brings its menu and the driver road.
  std::vector<std::string> names;
  if (SpoolerListQueues(names)) {
    for (const std::string& name : names) {
      SpoolerQueueInfo info;
      if (!SpoolerGetQueueInfo(name, info)) continue;
      CtlPrinter p = FromQueue(info, listing);
      // When several queues lead to the printer, the first in the spooler's order is taken.
      if (p.devicePath == listing[*found].device_path) return p;
    }
  }
  return FromUsbEntry(listing[*found], static_cast<int32_t>(*found));
}

std::vector<std::string> PrinterDeviceKeys(const std::vector<std::string>& arguments) {
  const std::vector<UsbPortEntry> listing = RefreshUsbPorts();
  std::vector<std::string> keys;
  for (const std::string& argument : arguments) {
    std::string key;
    if (argument.rfind("usb://", 0) == 0) {
      if (std::optional<UsbPortEntry> e = FindUsbPortByUri(listing, argument)) key = "device " + e->device_path;
    } else if (argument.rfind("usb:", 0) == 0) {
      const std::string port = PortOfUsbArgument(argument.substr(4));
      for (const UsbPortEntry& e : listing)
        if (!port.empty() && e.port_name == port) key = "device " + e.device_path;
    } else if (SpoolerQueueInfo info; SpoolerGetQueueInfo(argument, info)) {
      const CtlPrinter p = FromQueue(info, listing);
      if (!p.devicePath.empty()) key = "device " + p.devicePath;
      else if (!p.serial.empty()) key = "serial " + p.model + " " + p.serial;
      else key = "uri " + p.uri;
    }
    // An empty key is added as well, so keys[i] belongs to arguments[i]. The words "device",
    // "serial" and "uri" in front keep the kinds of key from being equal by chance.
    keys.push_back(std::move(key));
  }
  return keys;
}

std::optional<uint8_t> ReadStatusByte(const CtlPrinter& printer) {
  // The device stored in the record is asked, so no new USB listing is needed.
  if (!printer.device) return std::nullopt;
  return ReadMaintDeviceStatus(*printer.device).status;
}

}  // namespace talvoris::ctl
