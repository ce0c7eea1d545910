/*
 * Sends a request to a printer and collects the reply: a named printer goes straight to
 * DriverWriteRead, an empty name over USB through the menu model's DoWriteAndReadPrinter.
 */
#include "menu/printer_road.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/driver_channel.h"
#include "comm/hex_text.h"
#include "comm/printer_info.h"
#include "menu/scheme_options.h"
#include "platform/trace.h"

namespace talvoris {

bool PrinterWriteRead(const std::string& printerName, const uint8_t* request, uint32_t requestLength, uint8_t* reply,
                      uint32_t& replyLength) {
  if (!printerName.empty()) return DriverWriteRead(printerName, request, requestLength, reply, replyLength);

  PrinterPort port;
  if (!GetPrinterPort(printerName, port) || !port.QualifiesForUsb()) {
    Trace("PrinterWriteRead: no stand-alone USB printer to reach (port '%s')", port.portName.c_str());
    return false;
  }
  TSchemeOptions2 defaults;  // the menu's timings; its defaults before any menu is loaded
  TSchemeOptions2& model = SchemeOptions ? *SchemeOptions : defaults;
  // The request is taken as text before anything is read into the same memory.
  const std::string hex = BytesToHexText(request, requestLength);
  const int32_t capacity = static_cast<int32_t>(std::min<uint32_t>(replyLength, TRWPrinter::kBufferSize - 1));
  // With no room for a reply the exchange only writes, so it gets no buffer and no header search.
  if (capacity == 0) {
    int32_t nBuf = 0;
    return model.DoWriteAndReadPrinter(port.usbIndex, hex, nullptr, 0, nBuf, false, false, 0, false);
  }
  // One byte above capacity, because DoWriteAndReadPrinter may fill nBufMax + 1 bytes; the clamp
  // below keeps that extra byte out of the caller's buffer.
  std::vector<uint8_t> buffer(static_cast<size_t>(capacity) + 1, 0);
  int32_t nBuf = capacity;
  if (!model.DoWriteAndReadPrinter(port.usbIndex, hex, buffer.data(), capacity, nBuf, true, false, 0, true))
    return false;
  const uint32_t got = static_cast<uint32_t>(std::clamp<int32_t>(nBuf, 0, capacity));
  // Reached only after success, so a failed USB exchange leaves reply and replyLength as they
  // were.
  std::memcpy(reply, buffer.data(), got);
  replyLength = got;
  return true;
}

}  // namespace talvoris
