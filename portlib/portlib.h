#pragma once
// Our USB port library: the seven calls through which the program lists USB printers and reads
// and writes them, over Linux usblp devices and the virtual USB bus (portlib/bus.h), plus a few
// C++ conveniences. Safe to call from any thread.
//
// Numbering: the listing calls count printers from 0 (0 to USBPrintRefresh() - 1);
// OpenPrinterUSBPort counts them from 1 (index + 1). Both use the listing of the last
// USBPrintRefresh (taken on first use when there was none yet). Printers are listed usblp
// devices first (by lp number), then virtual ones (numeric entry names in numeric order, then
// the others by name); the port names are "USB001", "USB002", ... in that order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portlib/port_errors.h"

namespace talvoris {

// An open port. Values are never reused within a process; -1 is no port.
using PortHandle = intptr_t;
constexpr PortHandle kInvalidPortHandle = -1;

// Result of WritePort on failure.
constexpr int32_t kWritePortFailed = -2;
// The time-out every caller gives WritePort.
constexpr int32_t kWritePortTimeoutMs = 2000;
// Time-out of the status and device ID requests of the C++ calls below.
constexpr int kPortRequestTimeoutMs = 2000;

// ---- The seven calls ----

// Lists the attached printers again; returns their number n.
int32_t USBPrintRefresh();

// Copies the device path of printer `index` (0-based) into `buffer`, NUL-terminated. `*size` is
// the buffer's capacity on entry and the bytes the path needs with its NUL on return. 1 on
// success; 0 for a bad index (kErrorInvalidParameter) or a buffer too small for the whole path
// (kErrorInsufficientBuffer); on failure `buffer` holds an empty text when it has room for one.
int32_t GetUSBPrintFileName(int32_t index, char* buffer, uint32_t* size);

// Copies the port name ("USB001", ...) of printer `index` (0-based) into `port` and its IEEE 1284
// device ID into `device_id`, both NUL-terminated. A device ID longer than its buffer is cut
// (its leading fields, MFG and MDL among them, are what callers read). 1 on success; 0 for a bad
// index or a port buffer too small, with both buffers emptied.
int32_t GetUSBHWID(int32_t index, char* port, uint32_t port_size, char* device_id, uint32_t device_id_size);

// Opens printer `number` (1-based: listing index + 1). A handle, or -1 with the last-error
// value set (kErrorInvalidParameter for a number outside 1..n, else why the open failed).
PortHandle OpenPrinterUSBPort(int32_t number);

// Writes `count` bytes within `timeout_ms`. Returns the number written: equal to `count` when
// all went out (last error 0); fewer when the time ran out (last error kErrorTimeout); -2 when the
// handle is unknown, the arguments are bad or the device failed (last error says why).
int32_t WritePort(PortHandle handle, const uint8_t* bytes, int32_t count, int32_t timeout_ms);

// Waits up to `timeout_ms` for data and reads what is there, at most `capacity` bytes. Returns
// the number read, never negative. Last error: 0 when data came (or `capacity` is 0),
// kErrorTimeout when none came in time, another code on failure (kErrorDeviceNotConnected when
// the printer went away, kErrorInvalidHandle for an unknown handle). A time-out of 0 or less
// only takes what has already arrived.
int32_t ReadPort(PortHandle handle, uint8_t* buffer, int32_t capacity, int32_t timeout_ms);

// Closes a handle from OpenPrinterUSBPort or OpenUsbPortPath. 1 on success, 0 for an unknown
// handle (kErrorInvalidHandle).
int32_t CloseUSBPort(PortHandle handle);

// ---- C++ conveniences ----

// One listed printer.
struct UsbPortEntry {
  std::string port_name;    // "USB001", ...
  std::string device_path;  // what GetUSBPrintFileName gives; opens with OpenUsbPortPath
  std::string device_id;    // IEEE 1284 device ID, in full
  std::string serial;       // USB serial number (may be empty)
  std::string uri;          // usb://MAKER/MODEL?serial=SN as CUPS's usb backend names it
  std::string bus;          // "usblp" or "virtual"
};

// USBPrintRefresh and the new listing, taken together (so positions match the numbering).
std::vector<UsbPortEntry> RefreshUsbPorts();
// The listing of the last refresh, without listing again (taken on first use).
std::vector<UsbPortEntry> CurrentUsbPorts();
// A listing taken now that leaves the kept one (and so the numbering of the calls above) as it
// was: for a caller that only asks whether a printer is still attached.
std::vector<UsbPortEntry> ListUsbPortsNow();

// The entry a CUPS usb:// URI names: by serial number when the URI has one, else the first
// entry with the same maker and model (compared without case). nullopt when none matches.
std::optional<UsbPortEntry> FindUsbPortByUri(const std::vector<UsbPortEntry>& ports, std::string_view uri);

// Opens a device by its path (usblp node or virtual bus socket), for use with WritePort,
// ReadPort and CloseUSBPort. -1 with the last-error value set on failure.
PortHandle OpenUsbPortPath(const std::string& device_path);

// The printer's one-byte port status. False with the last-error value set when it cannot be
// read (unknown handle, a device without the request, no answer in time).
bool GetUsbPortStatusByte(PortHandle handle, uint8_t& status, int timeout_ms = kPortRequestTimeoutMs);

// The device ID the printer reports now.
bool GetUsbPortDeviceId(PortHandle handle, std::string& device_id, int timeout_ms = kPortRequestTimeoutMs);

// Opens `device_path`, reads the status byte and closes: one status query by path. Waits as
// OpenUsbPortPathWhenFree while another program has the printer open.
bool ReadUsbStatusByteAt(const std::string& device_path, uint8_t& status);

// ---- a printer another program has open ----

// A printer takes one open at a time: while one program has it open, another's open fails with
// kErrorBusy (usblp answers EBUSY; the virtual bus the same). Where a short wait is expected
// (the driver service, a status read and an exchange of another program take turns), these wait
// up to `wait_ms` for the printer to be free; any other failure ends the wait at once.
constexpr int kPortBusyWaitMs = 5000;
PortHandle OpenPrinterUSBPortWhenFree(int32_t number, int wait_ms = kPortBusyWaitMs);
PortHandle OpenUsbPortPathWhenFree(const std::string& device_path, int wait_ms = kPortBusyWaitMs);

}  // namespace talvoris
