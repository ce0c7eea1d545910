#pragma once
// What the program learns about a printer (spooler queue) by name: its port and whether it is
// online, and the menu file its driver installed.
#include <cstdint>
#include <string>

namespace talvoris {

// The port name of a usb:// queue whose printer is not attached now: still a USB port (the
// queue stays on the USB road), never listed, and the printer is offline.
inline constexpr const char* kDetachedUsbPortName = "USB";

// Port name from the queue's device URI: a usb:// URI gives the port name ("USB001", ...) of
// the matching device in the USB listing (by serial, else by maker and model), or
// kDetachedUsbPortName when it is not attached; parallel:/dev/lpN gives "LPT<N+1>",
// serial:/dev/ttySN "COM<N+1>", socket://host[:port] "IP_host"; anything else is the URI
// itself. Online = the queue is not stopped and, for usb://, its printer is attached. An unknown
// queue gives false with both outputs untouched. Port names of USB printers go by the listing
// taken now, so they change when a printer listed ahead leaves.
// An empty name stands for the stand-alone printer (process/process_state.h StandAlonePrinter):
// its port name while it is attached, else kDetachedUsbPortName and offline; false, outputs
// untouched, when none is chosen.
bool GetPrinterPortName(const std::string& printerName, std::string& portName, bool& online);

// The queue's port worked out from its device URI, with the USB printer it names in the
// listing taken now: use it at once, as port names and positions shift with the listing.
struct PrinterPort {
  std::string portName;       // as GetPrinterPortName gives it
  bool online = false;        // as GetPrinterPortName gives it
  int32_t usbIndex = -1;      // the printer's index in the port library's listing; -1: none
  std::string usbDevicePath;  // its device path; empty: none
  std::string usbSerial;      // its USB serial number; empty: none or not listed
  std::string usbDeviceId;    // its IEEE 1284 device ID as listed
  // The USB road: online, a port name with "USB", and the printer listed.
  bool QualifiesForUsb() const { return online && portName.find("USB") != std::string::npos && usbIndex >= 0; }
};
// False, `port` untouched, for an unknown queue or an empty name without a stand-alone printer.
bool GetPrinterPort(const std::string& printerName, PrinterPort& port);

// <driver dir>/3/<model>_Settings.Dat, the model being the queue's make-and-model after its
// first blank; the driver dir is DriverDirectory(). False (output untouched) for an empty name,
// an unknown queue, or a model holding "/" (which would lead out of the driver folder).
bool GetDriverMenuFileName(const std::string& printerName, std::string& fileName);

// The port name a device URI maps to (the rule above), for tools and tests.
std::string PortNameFromDeviceUri(const std::string& uri);

// Where the printer drivers keep their files: $TALVORIS_DRIVER_DIR when set and not empty,
// else the installed data folder of the running program (<prefix>/share/talvoris when it runs from
// <prefix>/bin); never ends in "/".
std::string DriverDirectory();

}  // namespace talvoris
