#pragma once
// The road of the item dialogs and the maintenance sequences to the printer the windows work
// with. A print queue is served by the driver service (comm/driver_channel.h); the stand-alone
// printer (an empty name: the USB printer chosen in the port box, which no queue leads to) is
// reached over USB through the read/write worker with the timings of the menu in use, as
// talvoris-ctl reaches a USB printer without a queue.
#include <cstdint>
#include <string>

namespace talvoris {

// DriverWriteRead's contract on either road: `requestLength` bytes out; when `replyLength` (in:
// capacity) is above 0, at most that many reply bytes back from the reply's frame start, with
// `replyLength` set to the count delivered. The buffers may be the same memory. The stand-alone
// road fails (false, nothing sent) when no USB printer is chosen or it has left the bus.
bool PrinterWriteRead(const std::string& printerName, const uint8_t* request, uint32_t requestLength, uint8_t* reply,
                      uint32_t& replyLength);

}  // namespace talvoris
