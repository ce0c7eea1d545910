#pragma once
// Raw print jobs through the spooler: test pages and command strings.
#include <string>
#include <string_view>

namespace talvoris {

// Prints the bytes as the raw job "Print test". True whenever the printer could be opened;
// `jobId` (when given) gets the job's id, 0 when the spooler refused the job.
bool PrintRawTest(const std::string& printerName, const void* data, size_t size, int* jobId = nullptr);

// Sends the bytes as a raw job named `docName`. True when the spooler accepted them.
bool SendRawToPrinter(const std::string& printerName, std::string_view data, const std::string& docName);

}  // namespace talvoris
