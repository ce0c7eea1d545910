#pragma once
// How the driver service finds a printer: the printer (queue) name gives the device URI that
// says where the printer is (usb://..., socket://host:port).
#include <string>

namespace talvoris {

class PrinterUriResolver {
 public:
  virtual ~PrinterUriResolver() = default;
  // The device URI of the printer; false when there is no such printer, or (with the last-error
  // value 1722) when the spooler that knows the printers does not answer.
  virtual bool DeviceUri(const std::string& printer, std::string& uri) = 0;
};

// The print spooler's answer: the queue's "device-uri" (platform/spooler.h).
class SpoolerUriResolver : public PrinterUriResolver {
 public:
  bool DeviceUri(const std::string& printer, std::string& uri) override;
};

}  // namespace talvoris
