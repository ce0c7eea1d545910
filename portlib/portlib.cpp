// The port library's calls, written once over the bus tables.
#include "portlib/portlib.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/strings.h"
#include "platform/trace.h"
#include "portlib/bus.h"
#include "portlib/device_id.h"

namespace talvoris {
namespace {

// A listed printer with the bus that found it, so that opening by number goes straight to that
// bus. The bus table is not owned.
struct ListedPort {
  UsbPortEntry entry;
  const Bus* bus = nullptr;
};

// An open port; the lock keeps two threads from interleaving on one device.
struct OpenPort {
  // Held for a whole transfer or request. It is apart from the library lock, so a slow printer
  // holds up only the users of its own handle.
  std::mutex io;
  std::unique_ptr<BusPort> port;
};

// The state all callers share. `mutex` guards every other member; it is held while the buses are
// listed, but not while a port is opened or used.
struct Library {
  std::mutex mutex;
  // Tells "not listed yet" from "listed, and no printer found", so an empty listing is not made
  // again on each call.
  bool listed = false;
  std::vector<ListedPort> listing;
  // Shared, so that a port closed on one thread lives on until a call still using it on another
  // thread returns.
  std::map<PortHandle, std::shared_ptr<OpenPort>> ports;
  // Counts up and is not wound back on close, so a stale handle finds nothing instead of a port
  // opened later.
  PortHandle next_handle = 1;
};

Library& Lib() {
  static Library lib;
  return lib;
}

// Takes no lock and touches no shared state. Numbers run on across the buses: if the first bus has
// two printers, the next bus starts at USB003.
std::vector<ListedPort> ListAllBuses() {
  std::vector<ListedPort> out;
  for (const Bus* bus : AllBuses()) {
    for (BusDeviceInfo& info : bus->list_devices()) {
      ListedPort p;
      p.bus = bus;
      char name[16];
      std::snprintf(name, sizeof name, "USB%03zu", out.size() + 1);
      p.entry.port_name = name;
      // Must come before the moves below, which take the device ID and serial out of `info`.
      p.entry.uri = BuildUsbUri(info.device_id, info.serial);
      p.entry.device_path = std::move(info.path);
      p.entry.device_id = std::move(info.device_id);
      p.entry.serial = std::move(info.serial);
      p.entry.bus = bus->name;
      out.push_back(std::move(p));
    }
  }
  return out;
}

// Callers hold the library lock.
void RefreshLocked(Library& lib) {
  // Replaces the whole listing, so an index or number obtained earlier may now mean another
  // printer or none.
  lib.listing = ListAllBuses();
  lib.listed = true;
  Trace("portlib: %zu USB printer(s) listed", lib.listing.size());
}

// Callers hold the library lock here too. Only the first use lists the buses; after that the
// listing stays as it is until a refresh.
void EnsureListedLocked(Library& lib) {
  if (!lib.listed) RefreshLocked(lib);
}

// Takes an index from 0 and returns a copy, which stays valid after the lock is released even if
// another thread refreshes the listing.
std::optional<ListedPort> ListedAt(int32_t index) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mutex);
  EnsureListedLocked(lib);
  if (index < 0 || static_cast<size_t>(index) >= lib.listing.size()) return std::nullopt;
  return lib.listing[static_cast<size_t>(index)];
}

// The lock covers only the lookup. The returned pointer keeps the port alive during the caller's
// transfer, even if the handle is closed meanwhile.
std::shared_ptr<OpenPort> FindOpen(PortHandle handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mutex);
  auto it = lib.ports.find(handle);
  return it == lib.ports.end() ? nullptr : it->second;
}

PortHandle Register(std::unique_ptr<BusPort> port) {
  auto open = std::make_shared<OpenPort>();
  open->port = std::move(port);
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mutex);
  PortHandle handle = lib.next_handle++;
  lib.ports.emplace(handle, std::move(open));
  return handle;
}

// Runs without the library lock, since opening may wait for the device to answer and would
// otherwise block every other handle.
PortHandle OpenOn(const Bus& bus, const std::string& path) {
  uint32_t error = kErrorSuccess;
  std::unique_ptr<BusPort> port = bus.open(path, error);
  if (!port) {
    // A bus that fails without giving a code still leaves an error, so callers can rely on the
    // last error after an invalid handle.
    SetLastError(error ? error : kErrorGenFailure);
    return kInvalidPortHandle;
  }
  SetLastError(kErrorSuccess);
  return Register(std::move(port));
}

// Copies `text` with its NUL when it fits; else an empty text (when there is room) and false.
bool CopyOut(const std::string& text, char* buffer, uint32_t capacity) {
  if (buffer == nullptr) return false;
  // The NUL needs room as well: a text of 5 characters takes a capacity of 6.
  if (text.size() + 1 > capacity) {
    if (capacity > 0) buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

std::vector<UsbPortEntry> EntriesOf(const std::vector<ListedPort>& listing) {
  std::vector<UsbPortEntry> out;
  out.reserve(listing.size());
  for (const ListedPort& p : listing) out.push_back(p.entry);
  return out;
}

}  // namespace

int32_t USBPrintRefresh() {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mutex);
  RefreshLocked(lib);
  return static_cast<int32_t>(lib.listing.size());
}

// `size` carries the buffer's capacity in and the needed size, NUL included, out. A null buffer
// thus serves to ask for the size: the call returns 0 with kErrorInsufficientBuffer, but `*size`
// is set. With a bad index `*size` keeps its value.
int32_t GetUSBPrintFileName(int32_t index, char* buffer, uint32_t* size) {
  uint32_t capacity = size ? *size : 0;
  std::optional<ListedPort> p = ListedAt(index);
  if (!p) {
    CopyOut("", buffer, capacity);
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  if (size) *size = static_cast<uint32_t>(p->entry.device_path.size() + 1);
  if (!CopyOut(p->entry.device_path, buffer, capacity)) {
    SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  SetLastError(kErrorSuccess);
  return 1;
}

// The port name must fit whole or the call fails, while the device ID is optional and may be cut.
int32_t GetUSBHWID(int32_t index, char* port, uint32_t port_size, char* device_id, uint32_t device_id_size) {
  std::optional<ListedPort> p = ListedAt(index);
  if (!p || !CopyOut(p->entry.port_name, port, port_size)) {
    CopyOut("", port, port_size);
    CopyOut("", device_id, device_id_size);
    SetLastError(p ? kErrorInsufficientBuffer : kErrorInvalidParameter);
    return 0;
  }
  if (device_id && device_id_size > 0) {
    // One byte is kept for the NUL: an ID of 100 bytes in a buffer of 64 is cut to 63, and the
    // call still succeeds.
    size_t n = std::min<size_t>(p->entry.device_id.size(), device_id_size - 1);
    std::memcpy(device_id, p->entry.device_id.data(), n);
    device_id[n] = '\0';
  }
  SetLastError(kErrorSuccess);
  return 1;
}

PortHandle OpenPrinterUSBPort(int32_t number) {
  // Numbers start at 1, as in the port names, so number 1 (USB001) is index 0. Testing first also
  // keeps the subtraction from overflowing on the lowest int32_t.
  std::optional<ListedPort> p = number >= 1 ? ListedAt(number - 1) : std::nullopt;
  if (!p) {
    Trace("portlib: no printer number %d", number);
    SetLastError(kErrorInvalidParameter);
    return kInvalidPortHandle;
  }
  return OpenOn(*p->bus, p->entry.device_path);
}

// A time-out is not a failure here: the bytes written so far are returned with kErrorTimeout as
// last error, so the caller can go on from there. If 4096 of 10000 bytes went out, the result is
// 4096. Other errors give kWritePortFailed, and their partial count goes only to the trace.
int32_t WritePort(PortHandle handle, const uint8_t* bytes, int32_t count, int32_t timeout_ms) {
  std::shared_ptr<OpenPort> open = FindOpen(handle);
  if (!open) {
    SetLastError(kErrorInvalidHandle);
    return kWritePortFailed;
  }
  if (count < 0 || (count > 0 && bytes == nullptr)) {
    SetLastError(kErrorInvalidParameter);
    return kWritePortFailed;
  }
  BusIoResult r;
  {
    // Waiting for another thread's transfer on this port comes on top of `timeout_ms`, which only
    // the bus call is given.
    std::lock_guard<std::mutex> lock(open->io);
    r = open->port->Write({bytes, static_cast<size_t>(count)}, timeout_ms);
  }
  SetLastError(r.error);
  if (r.error != kErrorSuccess && r.error != kErrorTimeout) {
    Trace("portlib: write failed after %zu of %d bytes (error %u)", r.count, count, r.error);
    return kWritePortFailed;
  }
  return static_cast<int32_t>(r.count);
}

// Has no separate failure value as WritePort has: 0 may mean a bad handle, a time-out or a lost
// device, and only the last error tells them apart.
int32_t ReadPort(PortHandle handle, uint8_t* buffer, int32_t capacity, int32_t timeout_ms) {
  std::shared_ptr<OpenPort> open = FindOpen(handle);
  if (!open) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  if (capacity < 0 || (capacity > 0 && buffer == nullptr)) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  BusIoResult r;
  {
    std::lock_guard<std::mutex> lock(open->io);
    r = open->port->Read({buffer, static_cast<size_t>(capacity)}, timeout_ms);
  }
  SetLastError(r.error);
  return static_cast<int32_t>(r.count);
}

int32_t CloseUSBPort(PortHandle handle) {
  std::shared_ptr<OpenPort> open;
  {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto it = lib.ports.find(handle);
    if (it != lib.ports.end()) {
      // Only taken out of the table under the lock; the port itself is let go after the lock is
      // released, so closing a device does not hold up other callers. A second close of the same
      // handle finds nothing and fails.
      open = std::move(it->second);
      lib.ports.erase(it);
    }
  }
  if (!open) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  // The device closes when the last user lets go (a read on another thread finishes first).
  open.reset();
  SetLastError(kErrorSuccess);
  return 1;
}

std::vector<UsbPortEntry> RefreshUsbPorts() {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mutex);
  RefreshLocked(lib);
  return EntriesOf(lib.listing);
}

// May be out of date: it shows the last listing made, and asks the buses only if there was none.
std::vector<UsbPortEntry> CurrentUsbPorts() {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mutex);
  EnsureListedLocked(lib);
  return EntriesOf(lib.listing);
}

// Leaves the shared listing alone, so the numbers other callers work with keep their meaning.
std::vector<UsbPortEntry> ListUsbPortsNow() { return EntriesOf(ListAllBuses()); }

// Compares decoded fields, so differing escapes or the backend's own scheme still match. A wanted
// serial decides alone and must agree in case; without one, maker and model are compared without
// case and the first such printer wins, whether or not it has a serial.
std::optional<UsbPortEntry> FindUsbPortByUri(const std::vector<UsbPortEntry>& ports, std::string_view uri) {
  std::optional<UsbUriFields> wanted = ParseUsbUri(uri);
  if (!wanted) return std::nullopt;
  for (const UsbPortEntry& port : ports) {
    std::optional<UsbUriFields> have = ParseUsbUri(port.uri);
    if (!have) continue;
    bool match = wanted->serial.empty()
                     ? EqualsNoCase(have->maker, wanted->maker) && EqualsNoCase(have->model, wanted->model)
                     : have->serial == wanted->serial;
    if (match) return port;
  }
  return std::nullopt;
}

// Needs no listing: the bus is found from the path itself, so the printer numbers play no part.
PortHandle OpenUsbPortPath(const std::string& device_path) {
  const Bus* bus = BusForPath(device_path);
  if (!bus) {
    SetLastError(kErrorFileNotFound);
    return kInvalidPortHandle;
  }
  return OpenOn(*bus, device_path);
}

bool GetUsbPortStatusByte(PortHandle handle, uint8_t& status, int timeout_ms) {
  std::shared_ptr<OpenPort> open = FindOpen(handle);
  if (!open) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  uint32_t error = kErrorSuccess;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(open->io);
    ok = open->port->ReadStatusByte(timeout_ms, status, error);
  }
  // The last error is set on both outcomes, and a failure that came without a code is reported as
  // a general one.
  SetLastError(ok ? kErrorSuccess : (error ? error : kErrorGenFailure));
  return ok;
}

bool GetUsbPortDeviceId(PortHandle handle, std::string& device_id, int timeout_ms) {
  std::shared_ptr<OpenPort> open = FindOpen(handle);
  if (!open) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  uint32_t error = kErrorSuccess;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(open->io);
    ok = open->port->ReadDeviceId(timeout_ms, device_id, error);
  }
  SetLastError(ok ? kErrorSuccess : (error ? error : kErrorGenFailure));
  return ok;
}

namespace {

constexpr int kBusyRetryMs = 20;

// Tries at least once, even with a wait of zero or less, and repeats only while the error is busy;
// any other failure returns at once. With `wait_ms` 50 and quick answers, tries come at about 0,
// 20, 40 and 60 ms, so the call can overrun the wait by one pause and the time of the last open.
PortHandle OpenWhenFree(const std::function<PortHandle()>& open, int wait_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(wait_ms, 0));
  while (true) {
    const PortHandle handle = open();
    if (handle != kInvalidPortHandle || GetLastError() != kErrorBusy) return handle;
    if (std::chrono::steady_clock::now() >= end) {
      Trace("portlib: the printer stayed busy with another program for %d ms", wait_ms);
      // Set again after the trace call, so that the caller finds busy whatever happened to the
      // last error in between.
      SetLastError(kErrorBusy);
      return kInvalidPortHandle;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
  }
}

}  // namespace

PortHandle OpenPrinterUSBPortWhenFree(int32_t number, int wait_ms) {
  // The number is looked up anew on each try, so a refresh on another thread during the wait can
  // change which printer it means.
  return OpenWhenFree([number] { return OpenPrinterUSBPort(number); }, wait_ms);
}

PortHandle OpenUsbPortPathWhenFree(const std::string& device_path, int wait_ms) {
  // Capturing by reference is enough, as the function is called only before OpenWhenFree returns.
  return OpenWhenFree([&device_path] { return OpenUsbPortPath(device_path); }, wait_ms);
}

// Opens the port for this one question and closes it again. If the open fails, its last error is
// left for the caller.
bool ReadUsbStatusByteAt(const std::string& device_path, uint8_t& status) {
  PortHandle handle = OpenUsbPortPathWhenFree(device_path);
  if (handle == kInvalidPortHandle) return false;
  bool ok = GetUsbPortStatusByte(handle, status);
  // Kept across the close, which sets a last error of its own and would hide why the status
  // request failed.
  uint32_t error = GetLastError();
  CloseUSBPort(handle);
  SetLastError(error);
  return ok;
}

}  // namespace talvoris
