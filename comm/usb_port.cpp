/*
 * Lists USB printers through the port library, maps port names to device paths, and sends or reads
 * raw bytes by index, port name or path. The free functions work from a listing passed in or taken
 * on the spot, while the class keeps the listing of its last refresh in three parallel lists plus
 * one open handle. A listing position is the library's 0-based index, so it holds only until
 * printers come or go and the listing is taken again. I/O outcomes travel in two ways, as a byte
 * count or bool and as the last-error value, which is why several methods save that value across a
 * close.
 */
#include "comm/usb_port.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "process/options.h"
#include "platform/last_error.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

// How far EnumUSBPrinters looks for the ";" that ends the maker and the model.
constexpr size_t kEnumFieldChars = 50;
// Time-out of a write to a port device by path: a settings command is a few bytes, so this only
// ends a write to a device that takes nothing.
constexpr int32_t kPortFileWriteTimeoutMs = 5000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Offset just after "key:" where that text starts a field of the device ID (at its start or
// after a ";" and blanks), so "MDL" never matches inside another field's name or value.
std::optional<size_t> FindDeviceIdField(std::string_view id, std::string_view key) {
  // An empty key would match at every offset, so a nameless field as in ";:x" would count as
  // found.
  if (key.empty()) return std::nullopt;
  for (size_t i = id.find(key); i != std::string_view::npos; i = id.find(key, i + 1)) {
    size_t end = i + key.size();
    if (end >= id.size() || id[end] != ':') continue;
    // Steps back over blanks to see what precedes the key. In "CMD:MDL:X;MDL:T20;" the "MDL" at
    // offset 4 follows a ":" and is passed over; the one at 10 follows a ";", so 14 is returned,
    // the offset of "T20".
    size_t j = i;
    while (j > 0 && IsBlank(id[j - 1])) --j;
    if (j == 0 || id[j - 1] == ';') return end + 1;
  }
  return std::nullopt;
}

// The maker or model as EnumUSBPrinters takes it: at most 50 characters after "key:", cut
// before the first ";" among them; empty when none of them is ";". nullopt without the field.
std::optional<std::string> EnumField(std::string_view id, std::string_view key) {
  std::optional<size_t> start = FindDeviceIdField(id, key);
  if (!start) return std::nullopt;
  // With "MFG:ACME;MDL:X1;" and key "MFG" the window starts at offset 4 and the cut gives "ACME".
  // A field whose ";" lies beyond the window gives an empty string, not nullopt, so a printer with
  // an overlong model is still listed.
  std::string_view window = id.substr(*start, kEnumFieldChars);
  size_t semicolon = window.find(';');
  if (semicolon == std::string_view::npos) return std::string();
  return std::string(window.substr(0, semicolon));
}

bool HasModel(const UsbListingEntry& entry) { return FindDeviceIdField(entry.device_id, "MDL").has_value(); }

// Windows-style device path field (see GetDevicePathField).
std::string WindowsPathField(std::string_view path, std::string_view key) {
  if (AsciiUpper(key) == "SN") {
    size_t a = path.find('#', 9);
    if (a == std::string_view::npos) return {};
    size_t b = path.find('#', a + 3);
    if (b == std::string_view::npos) return {};
    return std::string(path.substr(a + 1, b - a - 1));
  }
  // Searching an upper-cased copy makes VID and PID match in either case; the value returned is
  // upper case too.
  std::string upper = AsciiUpper(path);
  size_t a = upper.find('#');
  if (a == std::string::npos) return {};
  size_t b = upper.find('#', a + 3);
  if (b == std::string::npos) return {};
  std::string_view segment = std::string_view(upper).substr(a + 1, b - a - 1);
  size_t k = segment.find(AsciiUpper(key) + "_");
  if (k == std::string_view::npos) return {};
  // The offset 4 is the length of a three-letter key plus its "_", so "VID" in "VID_0483&PID_5720"
  // gives "0483". A key of another length would need another offset.
  return std::string(segment.substr(k + 4, 4));
}

std::string DeviceRoot() {
  const char* root = std::getenv("TALVORIS_DEV_ROOT");
  // An environment variable that is set but empty counts as unset.
  return (root && *root) ? root : "/dev";
}

// Paths below the device root name devices, never files to be made.
bool UnderDeviceRoot(const std::string& path) {
  const std::string root = DeviceRoot();
  // The character after the root must be "/", so with root "/dev" a path like "/device/x" is not
  // taken as below it. Indexing there stays in range, because a path that starts with the root
  // without equalling it is longer.
  return path == root || (path.starts_with(root) && (root.ends_with('/') || path[root.size()] == '/'));
}

// "LPT1", "com2:" ... as the Linux device of that port; nullopt for any other text.
std::optional<std::string> LegacyPortDevice(std::string_view name) {
  std::string upper = AsciiUpper(name);
  if (!upper.empty() && upper.back() == ':') upper.pop_back();
  const char* device = nullptr;
  if (upper.starts_with("LPT")) device = "lp";
  else if (upper.starts_with("COM")) device = "ttyS";
  else return std::nullopt;
  std::string_view digits = std::string_view(upper).substr(3);
  // Text after the prefix that is not a number, as in "COMPUTER", is no legacy port. At most three
  // digits also keeps the conversion below well within int.
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int number = std::atoi(std::string(digits).c_str());
  if (number < 1) return std::nullopt;
  // These ports count from 1 and the Linux devices from 0: "LPT1" becomes "lp0" and "com2:"
  // becomes "ttyS1". "LPT0" was turned away above.
  return DeviceRoot() + "/" + device + std::to_string(number - 1);
}

bool WriteWholeNewFile(const std::string& path, const uint8_t* buffer, size_t count) {
  std::string_view bytes(reinterpret_cast<const char*>(buffer), count);
  if (WriteFileAtomically(path, bytes)) return true;
  // Copied at once, since the calls that follow may change errno. Should it be 0 despite the
  // failure, the caller still gets an error, access denied.
  int err = errno;
  Trace("WriteToPortFile: cannot write %s: %s", path.c_str(), std::strerror(err));
  SetLastError(err ? ErrorFromErrno(err) : kErrorAccessDenied);
  return false;
}

bool WriteDevice(const std::string& path, const uint8_t* buffer, size_t count) {
  PortHandle handle = OpenUsbPortPathWhenFree(path);
  if (handle == kInvalidPortHandle) {
    Trace("WriteToPortFile: cannot open %s (error %u)", path.c_str(), GetLastError());
    return false;
  }
  int32_t written = WritePort(handle, buffer, static_cast<int32_t>(count), kPortFileWriteTimeoutMs);
  // The write's error is saved and put back after the close, so that the caller sees why the write
  // failed and not what closing left behind.
  uint32_t error = GetLastError();
  CloseUSBPort(handle);
  SetLastError(error);
  return written == static_cast<int32_t>(count);
}

}  // namespace

UsbPortAssertion::UsbPortAssertion(const char* where)
    : std::logic_error(std::string("Assertion failure (USBPrinterPort: ") + where + " without an open port)") {}

std::vector<UsbListingEntry> ListUsbPrinters() {
  std::vector<UsbListingEntry> listing;
  int32_t n = USBPrintRefresh();
  // The refresh above has to come first: it gives the count that bounds the indices used here. The
  // buffers and the size are set up anew for each printer, so nothing of one entry carries over
  // into the next.
  for (int32_t i = 0; i < n; ++i) {
    char path[kListingBufferSize] = {};
    char port[kListingBufferSize] = {};
    char id[kListingBufferSize] = {};
    uint32_t path_size = kListingBufferSize;
    GetUSBPrintFileName(i, path, &path_size);
    GetUSBHWID(i, port, kListingBufferSize, id, kListingBufferSize);
    listing.push_back({path, port, id});
  }
  return listing;
}

int32_t EnumUSBPrinters(const std::vector<UsbListingEntry>& listing, StringList& names, StringList& ports,
                        std::string_view separator) {
  for (const UsbListingEntry& entry : listing) {
    std::optional<std::string> model = EnumField(entry.device_id, "MDL");
    // Printers without a model are left out, so a position in `names` or `ports` can differ from
    // the library's index; use GetUSBPrinterIndex to get that. A missing maker only shortens the
    // name: "MFG:ACME;MDL:X1;" on USB001 with " - " gives "ACMEX1 - USB001".
    if (!model) continue;
    std::string maker = EnumField(entry.device_id, "MFG").value_or("");
    names.push_back(maker + *model + std::string(separator) + entry.port);
    ports.push_back(entry.path);
  }
  return static_cast<int32_t>(names.size());
}

int32_t EnumUSBPrinters(StringList& names, StringList& ports, std::string_view separator) {
  return EnumUSBPrinters(ListUsbPrinters(), names, ports, separator);
}

int32_t GetUSBPrinterIndex(const std::vector<UsbListingEntry>& listing, std::string_view port) {
  int32_t index = -1;
  for (size_t i = 0; i < listing.size(); ++i) {
    // There is no break, so a later match replaces an earlier one. The index counts the printers
    // without a model too, which keeps it valid for the library. The name is compared with its
    // case, unlike in PathOfPort.
    if (HasModel(listing[i]) && listing[i].port == port) index = static_cast<int32_t>(i);
  }
  return index;
}

int32_t GetUSBPrinterIndex(std::string_view port) { return GetUSBPrinterIndex(ListUsbPrinters(), port); }

int32_t BuildLocalPortList(std::string_view text, StringList* names, StringList* ports) {
  if (names == nullptr || ports == nullptr) return -1;
  names->clear();
  ports->clear();
  for (const std::string& token : SplitLocalPorts(text)) {
    // Both branches add to the two lists in step, so entry i of one belongs to entry i of the
    // other, in the order of the setting.
    if (token.starts_with('_')) {
      if (token == kAllUsbPortsEntry) EnumUSBPrinters(*names, *ports, " - ");
      continue;
    }
    names->push_back(token);
    ports->push_back(token);
  }
  return static_cast<int32_t>(ports->size());
}

bool WriteUSBPrinter(std::string_view data, int32_t index) {
  // The size is checked before the cast to int32_t below, which could not hold a larger one.
  // Refusing negative indices covers the -1 that GetUSBPrinterIndex returns for no match.
  if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) || index < 0) return false;
  PortHandle handle = OpenPrinterUSBPortWhenFree(index + 1);
  if (handle == kInvalidPortHandle) return false;
  int32_t length = static_cast<int32_t>(data.size());
  int32_t written = WritePort(handle, reinterpret_cast<const uint8_t*>(data.data()), length, kWritePortTimeoutMs);
  uint32_t error = GetLastError();
  CloseUSBPort(handle);
  SetLastError(error);
  return written == length;
}

bool WriteToPortFile(const uint8_t* buffer, size_t count, const std::string& port_path) {
  SetLastError(kErrorSuccess);
  if (port_path.empty() || (count > 0 && buffer == nullptr) ||
      count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const std::optional<std::string> legacy_device = LegacyPortDevice(port_path);
  const std::string path = legacy_device.value_or(port_path);
  // Only a full path is a file the user chose; any other name ("FILE:", "USB001", "out.prn")
  // names a port, and a port is never made a file, nor is a missing device node.
  const bool chosen_file = !legacy_device && path.starts_with('/') && !UnderDeviceRoot(path);
  struct stat link_info;
  // lstat looks at the name itself, so a symbolic link is seen as a link here. Only a missing name
  // that the user chose as a file is created; a missing device or port name fails.
  if (::lstat(path.c_str(), &link_info) != 0) {
    if (errno == ENOENT && chosen_file) return WriteWholeNewFile(path, buffer, count);
    Trace("WriteToPortFile: no port device %s", path.c_str());
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  // A link to a regular file does not pass this test, as lstat reports the link; it goes on to the
  // refusal at the end.
  if (S_ISREG(link_info.st_mode) && chosen_file) return WriteWholeNewFile(path, buffer, count);
  // Links are followed only to find out whether they lead to a device. For a dangling link the
  // link's own type is kept, which matches none of the device types below.
  struct stat info = link_info;
  if (S_ISLNK(link_info.st_mode) && ::stat(path.c_str(), &info) != 0) info = link_info;  // dangling
  if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    return WriteDevice(path, buffer, count);
  }
  Trace("WriteToPortFile: %s is neither a port device nor a file that may be replaced", path.c_str());
  SetLastError(kErrorAccessDenied);
  return false;
}

bool ReadUSBStatusByte(const std::string& path, uint8_t& status) { return ReadUsbStatusByteAt(path, status); }

std::string GetDeviceIdField(std::string_view deviceId, std::string_view key) {
  std::optional<size_t> start = FindDeviceIdField(deviceId, key);
  if (!start) return {};
  std::string_view rest = deviceId.substr(*start);
  // Unlike EnumField this has no length limit, and a last field without ";" runs to the end of the
  // text, because find then gives npos.
  return std::string(rest.substr(0, rest.find(';')));
}

std::string GetDevicePathField(std::string_view path, std::string_view key) {
  if (!path.starts_with('/')) return WindowsPathField(path, key);
  if (AsciiUpper(key) != "SN") return {};
  // A Linux path does not contain the serial number, so it is looked up among the current ports; a
  // path no longer listed gives an empty string.
  for (const UsbPortEntry& entry : CurrentUsbPorts()) {
    if (entry.device_path == path) return entry.serial;
  }
  return {};
}

// ---- TUSBPrinterPort ----

TUSBPrinterPort::TUSBPrinterPort(bool bRefresh) {
  if (bRefresh) RefreshPrinters();
}

TUSBPrinterPort::~TUSBPrinterPort() { CloseUSBPort(); }

void TUSBPrinterPort::RefreshPrinters() {
  // The three lists are rebuilt together and stay parallel. Every refresh, also one made by an
  // open or status request by name, may change which printer a position means, so positions kept
  // from before should not be used after it.
  m_slFileNames.clear();
  m_slPort_FileName.clear();
  m_slPort_PrinterName_SN.clear();
  // Every listed printer gets an entry, so positions equal the library's indices.
  for (const UsbListingEntry& entry : ListUsbPrinters()) {
    m_slFileNames.push_back(entry.path);
    m_slPort_FileName.push_back(entry.port + "=" + entry.path);
    m_slPort_PrinterName_SN.push_back(entry.port + ":  " + GetDeviceIdField(entry.device_id, "MFG") +
                                      GetDeviceIdField(entry.device_id, "MDL") + "   <" +
                                      GetDevicePathField(entry.path, "SN") + ">");
  }
}

void TUSBPrinterPort::GetActiveUSBPrinters(StringList& PrinterInfos, bool Refresh) {
  if (Refresh) RefreshPrinters();
  PrinterInfos = m_slPort_PrinterName_SN;
}

std::string TUSBPrinterPort::PathOfPort(std::string_view port) const {
  for (const std::string& line : m_slPort_FileName) {
    // Lines look like "USB001=/dev/usb/lp0". Splitting at the first "=" leaves any further "=" in
    // the path intact. The first matching line wins.
    size_t eq = line.find('=');
    if (eq != std::string::npos && EqualsNoCase(std::string_view(line).substr(0, eq), port)) return line.substr(eq + 1);
  }
  return {};
}

bool TUSBPrinterPort::OpenPath(const std::string& path) {
  CloseUSBPort();  // one open port at a time; a second open must not leak the first
  m_hCurrentFile = OpenUsbPortPathWhenFree(path);
  return m_hCurrentFile != kInvalidPortHandle;
}

bool TUSBPrinterPort::OpenUSBPort(int32_t nPort) {
  // Checked against the last listing taken: an object built with bRefresh false has no positions
  // until something refreshes it, so every index fails here.
  if (nPort < 0 || static_cast<size_t>(nPort) >= m_slFileNames.size()) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return OpenPath(m_slFileNames[static_cast<size_t>(nPort)]);
}

bool TUSBPrinterPort::OpenUSBPort(std::string_view strUSBPort) {
  // This test minds the case although the lookup below does not, so "usb001" is refused here. It
  // returns without touching the last-error value or the listing.
  if (strUSBPort.find("USB") == std::string_view::npos) return false;
  SetLastError(kErrorSuccess);
  // Port names go by the listing: the one taken now says which printer has this name now.
  RefreshPrinters();
  std::string path = PathOfPort(strUSBPort);
  if (path.empty()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  return OpenPath(path);
}

void TUSBPrinterPort::CloseUSBPort() {
  // Makes a repeated close harmless, which the destructor and PortCloser rely on.
  if (m_hCurrentFile == kInvalidPortHandle) return;
  talvoris::CloseUSBPort(m_hCurrentFile);
  m_hCurrentFile = kInvalidPortHandle;
}

int32_t TUSBPrinterPort::ReadOverlapped(uint8_t* buffer, int32_t capacity) {
  if (m_hCurrentFile == kInvalidPortHandle) throw UsbPortAssertion("read");
  // A request for no bytes succeeds without touching the device, but only after the check for an
  // open port.
  if (capacity <= 0) {
    SetLastError(kErrorSuccess);
    return 0;
  }
  int32_t n = ReadPort(m_hCurrentFile, buffer, capacity, m_iWaitTime);
  uint32_t error = GetLastError();
  // A time-out passes through unchanged, so callers can tell a silent printer from a failure;
  // every other error is merged into one code. The count is returned in either case.
  if (error != kErrorSuccess && error != kErrorTimeout) {
    Trace("USB read failed after %d bytes (error %u)", n, error);
    error = kErrorInvalidAccess;
  }
  SetLastError(error);
  return n;
}

int32_t TUSBPrinterPort::WriteOverlapped(const uint8_t* buffer, int32_t count) {
  if (m_hCurrentFile == kInvalidPortHandle) throw UsbPortAssertion("write");
  int32_t total = 0;
  while (total < count) {
    // 10000 bytes go out as 4096, 4096 and 1808, with the pause after each, the last included.
    int32_t chunk = std::min(kWriteChunkSize, count - total);
    int32_t n = WritePort(m_hCurrentFile, buffer + total, chunk, m_iWaitTime);
    uint32_t error = GetLastError();
    // The failure value is a marker and not a count, so it must be caught before it is added to
    // the total.
    if (n == kWritePortFailed) {
      Trace("USB write failed after %d bytes (error %u)", total, error);
      SetLastError(kErrorInvalidAccess);
      return total;
    }
    total += n;
    // A short chunk counts as a time-out. The bytes that did go out are in the returned total, so
    // a caller detects an incomplete write by comparing it with `count`.
    if (n < chunk) {
      SetLastError(kErrorTimeout);
      return total;
    }
    SetLastError(kErrorSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(kChunkPauseMs));
  }
  return total;
}

int32_t TUSBPrinterPort::Write(const uint8_t* pBuf, int32_t nBuf) { return WriteOverlapped(pBuf, nBuf); }

void TUSBPrinterPort::Read(uint8_t* pBuf, int32_t& nBuf) { nBuf = ReadOverlapped(pBuf, nBuf); }

namespace {
// Closes the port when an I/O method leaves, also by an exception.
struct PortCloser {
  TUSBPrinterPort& port;
  ~PortCloser() { port.CloseUSBPort(); }
};
}  // namespace

void TUSBPrinterPort::ReadData(int32_t nPort, uint8_t* pBuf, int32_t& nBuf) {
  if (nPort < 0) return;
  if (!OpenUSBPort(nPort)) throw UsbPrinterNotFoundError();
  // Created only after the open succeeded, so a failed open throws with nothing to close, and
  // every later way out closes the port.
  PortCloser closer{*this};
  Read(pBuf, nBuf);
}

int32_t TUSBPrinterPort::WriteData(int32_t nPort, const uint8_t* pBuf, int32_t nBuf) {
  if (nPort < 0) return 0;
  if (!OpenUSBPort(nPort)) throw UsbPrinterNotFoundError();
  PortCloser closer{*this};
  return Write(pBuf, nBuf);
}

void TUSBPrinterPort::WriteAndRead(int32_t nPort, uint8_t* pBuf, int32_t& nBuf, int32_t nBufMax) {
  if (nPort < 0) return;
  if (!OpenUSBPort(nPort)) throw UsbPrinterNotFoundError();
  PortCloser closer{*this};
  Write(pBuf, nBuf);
  // `nBuf` holds the number of bytes to write and `nBufMax` the room for the reply, so the read
  // gets its own variable. The reply overwrites the command in `pBuf`.
  int32_t read = nBufMax;
  Read(pBuf, read);
  nBuf = read;
}

bool TUSBPrinterPort::GetPrinterStatusByte(int32_t nPort, uint8_t& byStatus) {
  if (nPort < 0 || static_cast<size_t>(nPort) >= m_slFileNames.size()) return false;
  // Goes by path and leaves the handle this object may hold open alone.
  return ReadUSBStatusByte(m_slFileNames[static_cast<size_t>(nPort)], byStatus);
}

bool TUSBPrinterPort::GetPrinterStatusByte(std::string_view strUSBPort, uint8_t& byStatus) {
  if (strUSBPort.find("USB") == std::string_view::npos) return false;
  RefreshPrinters();
  std::string path = PathOfPort(strUSBPort);
  if (path.empty()) return false;
  return ReadUSBStatusByte(path, byStatus);
}

}  // namespace talvoris
