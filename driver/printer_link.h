#pragma once
// The driver service's road to a printer, chosen by the queue's device URI: usb:// through the
// port library (the printer CUPS's usb backend would name so), socket://host[:port] over TCP.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace talvoris {

class PrinterConnection {
 public:
  virtual ~PrinterConnection() = default;
  // Writes all bytes; false with `status` (a last-error code) when they did not all go out.
  virtual bool Write(const uint8_t* data, size_t size, uint32_t& status) = 0;
  // Waits up to `timeout_ms` for data and returns what is there (at most `capacity` bytes).
  // 0 with `status` kErrorTimeout when nothing came, another code when the printer failed.
  virtual size_t Read(uint8_t* buffer, size_t capacity, int timeout_ms, uint32_t& status) = 0;
};

// Opens the printer a device URI names. Null with `status` set: kErrorNotSupported for a URI
// with no road, kErrorDeviceNotConnected for a USB printer that is not attached, or why the
// open or connection failed.
std::unique_ptr<PrinterConnection> OpenPrinterByUri(const std::string& uri, uint32_t& status);

// host and port of socket://host[:port][/...][?...] (IPv6 hosts in brackets); port 9100 when
// not given. False when the text is not such a URI.
bool ParseSocketUri(std::string_view uri, std::string& host, std::string& port);

struct ExchangeTiming {
  int first_byte_ms = 5000;  // the printer's first reply byte must come within this
  int silence_ms = 300;      // the reply ends when the printer says nothing for this long
  int overall_ms = 10000;    // no reply is collected for longer than this
  // Before a request, bytes from an earlier exchange are dropped until the printer has said
  // nothing for settle_ms (a reply still on its way is dropped too), for at most drain_ms.
  int settle_ms = 30;
  int drain_ms = 500;
  // A printer that did not answer in time may still answer: the next exchange with it within
  // this long drops what comes until then (a reply late for the one before is no answer to it).
  int late_ms = 2000;
};

// With a capacity, first drops bytes the printer still held or was still sending from before
// (until it has been quiet for the settle time). Writes `request`; then, when `capacity` is above 0, collects the reply
// until `capacity` bytes came or the printer fell silent. A capacity of 0 reads nothing. False
// with `status` when the write failed or, with a capacity, no reply byte came (kErrorTimeout) or
// the printer failed before any did; bytes that came before a failure are kept as the reply.
// `drop_for_ms` (the rest of the late window after a printer failed to answer) makes the drop
// last at least that long.
bool ExchangeWithPrinter(PrinterConnection& printer, std::string_view request, uint32_t capacity,
                         const ExchangeTiming& timing, std::string& reply, uint32_t& status, int drop_for_ms = 0);

}  // namespace talvoris
