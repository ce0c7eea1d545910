#pragma once
// USB printers for the main window and the dialogs: the listing, the mapping between a queue's
// port name and a USB printer, single raw writes, writes to a port path, and the one-byte
// printer status. Everything goes through the port library (portlib/portlib.h); write-then-read
// exchanges go through the read/write worker (comm/rw_printer.h), not through here.
//
// Device paths on Linux are what the port library lists: "/dev/usb/lpN" for usblp printers and
// the socket of a virtual bus entry. Their "SN" field (GetDevicePathField) is the USB serial
// number the listing gives for that path; a path written the Windows way
// ("\\?\usb#vid_0483&pid_5720#sn0001#{...}") keeps the Windows segment rule.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "portlib/portlib.h"

namespace talvoris {

using StringList = std::vector<std::string>;

// Last-error value of a wait on the device that ended other than by completion or time-out.
constexpr uint32_t kErrorInvalidAccess = 12;

// The text the by-index I/O methods of TUSBPrinterPort raise when the printer cannot be opened.
inline constexpr const char* kUsbPrinterNotFoundMessage =
    "没有找到打印机，请确认打印机已正常开机并连接好USB线！";

// Raised by ReadData, WriteData and WriteAndRead when the printer cannot be opened.
class UsbPrinterNotFoundError : public std::runtime_error {
 public:
  UsbPrinterNotFoundError() : std::runtime_error(kUsbPrinterNotFoundMessage) {}
};

// Raised by Read and Write of TUSBPrinterPort when no port is open: a caller's mistake.
class UsbPortAssertion : public std::logic_error {
 public:
  explicit UsbPortAssertion(const char* where);
};

// One printer as the port library's listing calls describe it.
struct UsbListingEntry {
  std::string path;       // GetUSBPrintFileName
  std::string port;       // GetUSBHWID: port name ("USB001", ...)
  std::string device_id;  // GetUSBHWID: IEEE 1284 device ID
};

// Size of each text buffer handed to the listing calls.
constexpr uint32_t kListingBufferSize = 1024;

// USBPrintRefresh, then the path, port name and device ID of every printer it reports, in the
// library's order (the position is the library's 0-based index).
std::vector<UsbListingEntry> ListUsbPrinters();

// ---- free functions ----

// Appends maker + model + separator + port name to `names` and the device path to `ports` for
// every listed printer whose device ID has a model; the lists are not cleared. Returns the
// number of entries in `names`.
int32_t EnumUSBPrinters(StringList& names, StringList& ports, std::string_view separator);
// The same over a listing already taken.
int32_t EnumUSBPrinters(const std::vector<UsbListingEntry>& listing, StringList& names, StringList& ports,
                        std::string_view separator);

// The printer index of the USB printer listed under `port`: the port library's 0-based index of
// the last listed printer with a model whose port name equals `port` (OpenPrinterUSBPort takes
// index + 1), or -1.
int32_t GetUSBPrinterIndex(std::string_view port);
int32_t GetUSBPrinterIndex(const std::vector<UsbListingEntry>& listing, std::string_view port);

// Clears both lists and fills them from a local-ports setting (app/options.h SplitLocalPorts):
// "_USB" adds the attached USB printers (EnumUSBPrinters with " - "), other "_" words are
// ignored, every other entry goes unchanged into both lists. The number of entries in `ports`,
// or -1 when a list is missing.
int32_t BuildLocalPortList(std::string_view text, StringList* names, StringList* ports);

// Writes every byte of `data` to printer `index` (0-based) through the port library, with the
// library's 2000 ms time-out. True only when all of it went out.
bool WriteUSBPrinter(std::string_view data, int32_t index);

// Writes `count` bytes to the port `path` in one go; true when all of them were written.
//  - "LPTn" and "COMn" (with or without ":") name /dev/lp<n-1> and /dev/ttyS<n-1> (below
//    $TALVORIS_DEV_ROOT when set), the devices Linux gives those ports; they must be devices.
//  - A device that exists (character device, FIFO, virtual bus socket), also through a
//    symbolic link as /dev/serial/by-id has them, is written through the port library as it is.
//  - A full path ("/home/ann/out.prn") is a file the user chose: a regular file there, or a
//    name that does not exist yet, is created anew, whole or not at all (temporary file, then
//    rename); a symbolic link there is replaced by the rename, never followed. Paths below the
//    device root are never made files.
//  - Any other name ("FILE:", "USB001", "out.prn") is a port: nothing is created for it.
//  - Anything else (a directory, a block device, a link to something that is not a device) is
//    refused. Failures leave the reason in the last-error value.
bool WriteToPortFile(const uint8_t* buffer, size_t count, const std::string& path);

// The printer's one-byte status for a device path (opened and closed around the request).
bool ReadUSBStatusByte(const std::string& path, uint8_t& status);

// The text after "key:" up to the next ";" (or the end) in an IEEE 1284 device ID; empty when
// no field of that name exists. Keys are matched at the start of a field, with their case.
std::string GetDeviceIdField(std::string_view deviceId, std::string_view key);

// A field of a device path. Windows-style paths: "SN" is the segment between the second and
// the third "#"; other keys (VID, PID) give the 4 characters after "KEY_" in the segment
// between the first and the second "#"; empty when absent. Linux paths (starting with "/"):
// "SN" is the USB serial number the port library lists for that path; other keys are empty.
std::string GetDevicePathField(std::string_view path, std::string_view key);

// ---- a USB printer reached by its device path ----

class TUSBPrinterPort {
 public:
  static constexpr int32_t kDefaultWaitTime = 5000;
  static constexpr int32_t kWriteChunkSize = 4096;
  static constexpr int kChunkPauseMs = 10;

  // Takes the listing at once when bRefresh is true.
  explicit TUSBPrinterPort(bool bRefresh);
  // Closes the port when one is still open.
  ~TUSBPrinterPort();
  TUSBPrinterPort(const TUSBPrinterPort&) = delete;
  TUSBPrinterPort& operator=(const TUSBPrinterPort&) = delete;

  // Time-out in ms of every read and write.
  int32_t Timeout() const { return m_iWaitTime; }
  void SetTimeout(int32_t value) { m_iWaitTime = value; }

  // Copies the display lines ("USB001:  MAKERMODEL   <SN>") into PrinterInfos, after taking the
  // listing again when Refresh is true.
  void GetActiveUSBPrinters(StringList& PrinterInfos, bool Refresh);

  // Opens the printer at position nPort of the listing; true when it opened. An open port is
  // closed first.
  bool OpenUSBPort(int32_t nPort);
  // Opens the printer listed under a port name; false at once unless the name contains "USB".
  // The listing is taken again first: port names shift when a printer listed ahead leaves, so
  // a name is looked up in the listing of the moment it is used (as GetPrinterPortName does).
  bool OpenUSBPort(std::string_view strUSBPort);
  void CloseUSBPort();
  bool IsOpen() const { return m_hCurrentFile != kInvalidPortHandle; }

  // Writes in chunks of 4096 bytes with 10 ms pauses; returns the bytes written. A time-out
  // stops with last error 1460, another failure with 12. Throws UsbPortAssertion when no port
  // is open.
  int32_t Write(const uint8_t* pBuf, int32_t nBuf);
  // Reads at most nBuf bytes within the time-out; nBuf returns the bytes read. Last error 0,
  // 1460 when nothing came in time, 12 on other failures. Throws UsbPortAssertion when no port
  // is open.
  void Read(uint8_t* pBuf, int32_t& nBuf);

  // Open by index, read / write / write then read, close. Nothing happens (WriteData: 0) for a
  // negative nPort; UsbPrinterNotFoundError when the printer cannot be opened.
  void ReadData(int32_t nPort, uint8_t* pBuf, int32_t& nBuf);
  int32_t WriteData(int32_t nPort, const uint8_t* pBuf, int32_t nBuf);
  // Writes nBuf bytes of pBuf, then reads at most nBufMax bytes into pBuf (which must hold both);
  // nBuf returns the bytes read.
  void WriteAndRead(int32_t nPort, uint8_t* pBuf, int32_t& nBuf, int32_t nBufMax);

  // The status byte of the printer at position nPort / listed under a port name (looked up in
  // a listing taken now, as OpenUSBPort by name does).
  bool GetPrinterStatusByte(int32_t nPort, uint8_t& byStatus);
  bool GetPrinterStatusByte(std::string_view strUSBPort, uint8_t& byStatus);

  // The listing of the last refresh, by position.
  const StringList& FileNames() const { return m_slFileNames; }
  const StringList& PortFileNames() const { return m_slPort_FileName; }
  const StringList& PortPrinterNameSN() const { return m_slPort_PrinterName_SN; }

 private:
  void RefreshPrinters();
  bool OpenPath(const std::string& path);
  // The device path listed under a port name; empty when none.
  std::string PathOfPort(std::string_view port) const;
  int32_t ReadOverlapped(uint8_t* buffer, int32_t capacity);
  int32_t WriteOverlapped(const uint8_t* buffer, int32_t count);

  int32_t m_iWaitTime = kDefaultWaitTime;
  StringList m_slFileNames;
  StringList m_slPort_FileName;
  StringList m_slPort_PrinterName_SN;
  PortHandle m_hCurrentFile = kInvalidPortHandle;
};

}  // namespace talvoris
