#pragma once
// The printers talvoris-ctl can reach: the print queues and the USB printers without a queue,
// and the one a PRINTER argument names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "maint/maint_device.h"

namespace talvoris::ctl {

struct CtlPrinter {
  std::string queue;   // empty: a USB printer without a queue
  std::string uri;     // the queue's device URI, or the USB printer's usb:// URI
  std::string port;    // "USB001", "IP_host", ...; "USB" for a usb:// queue whose printer is not attached
  std::string model;   // "RK-210"
  std::string serial;  // empty when unknown
  bool online = false;
  int32_t usbIndex = -1;   // index in the port library's listing; -1: not on USB now
  std::string devicePath;  // its device path; empty: none
  std::optional<MaintDevice> device;  // the USB printer itself, for reads after a wait; empty: none
  // "usb" when the page reads go over USB, "driver" when only the driver service reaches it.
  std::string Road() const { return usbIndex >= 0 && online ? "usb" : "driver"; }
};

// Every queue in the spooler's order, then every USB printer no queue leads to. False when the
// spooler cannot be asked (the USB printers are still listed).
bool ListPrinters(std::vector<CtlPrinter>& printers);

// The printer a PRINTER argument names: a queue name, "usb:NNN" (port USBNNN) or a usb:// URI. A
// USB printer that a queue leads to is taken as that queue. Empty when nothing matches.
std::optional<CtlPrinter> FindPrinter(const std::string& argument);

// For each PRINTER argument, what it leads to now, equal for every name of one printer: its
// device (a queue and usb:NNN of the printer behind it, a second queue of that printer, its
// usb:// URI), else, for a queue whose printer is not attached, its serial number or URI.
// Empty for an argument that names nothing now (it stands for itself). The USB printers are
// listed once and each queue asked once, whatever the number of arguments.
std::vector<std::string> PrinterDeviceKeys(const std::vector<std::string>& arguments);

// The status byte of a printer on USB, read from its device; empty when it is not on USB, has
// left the bus or does not answer.
std::optional<uint8_t> ReadStatusByte(const CtlPrinter& printer);

}  // namespace talvoris::ctl
