#pragma once
// What the program learns about a printer (spooler queue) by name: its port and whether it is
// online, and the menu file its driver installed.
#include <string>

namespace talvoris {

// Port name from the queue's device URI: a usb:// URI gives the port name ("USB001", ...) of
// the matching device in the USB listing (by serial, else by maker and model); parallel:/dev/lpN
// gives "LPT<N+1>", serial:/dev/ttySN "COM<N+1>", socket://host[:port] "IP_host"; anything
// else is the URI itself. Online = the queue is not stopped. An empty name or an unknown queue
// gives false with both outputs untouched.
bool GetPrinterPortName(const std::string& printerName, std::string& portName, bool& online);

// <driver dir>/3/<model>_Settings.Dat, the model being the queue's make-and-model after its
// first blank; the driver dir is DriverDirectory(). False (output untouched) for an empty name,
// an unknown queue, or a model holding "/" (which would lead out of the driver folder).
bool GetDriverMenuFileName(const std::string& printerName, std::string& fileName);

// The port name a device URI maps to (the rule above), for tools and tests. A usb:// URI whose
// printer is not attached now stays the URI itself.
std::string PortNameFromDeviceUri(const std::string& uri);

// Where the printer drivers keep their files: $TALVORIS_DRIVER_DIR when set and not empty,
// else the installed data folder of the running program (<prefix>/share/talvoris when it runs from
// <prefix>/bin); never ends in "/".
std::string DriverDirectory();

}  // namespace talvoris
