#pragma once
// The driver channel: a request block in shared memory answered by the driver service
// (talvoris-driverd), and the printer data value "TimeData" it keeps per printer.
#include <cstdint>
#include <string>

namespace talvoris {

// Sends `requestLength` bytes to the printer through the driver service and copies at most
// `replyLength` (in: capacity) reply bytes back, setting `replyLength` to the count delivered.
// The request and reply buffers may be the same memory. True when the service answered with
// success; the last-error value holds the query's status.
bool DriverWriteRead(const std::string& printerName, const uint8_t* request, uint32_t requestLength,
                     uint8_t* reply, uint32_t& replyLength);

// Why the last call of this thread reached no driver service, in words for the user (the
// per-user folder cannot be used, or what listens there runs as another user); empty when the
// service was reached or nothing more is known.
std::string DriverChannelProblem();

bool DriverSetTimeData(const std::string& printerName, const void* data, uint32_t size);
bool DriverGetTimeData(const std::string& printerName, void* buffer, uint32_t size);

}  // namespace talvoris
