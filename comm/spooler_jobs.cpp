#include "comm/spooler_jobs.h"

#include "platform/spooler.h"

namespace talvoris {

bool PrintRawTest(const std::string& printerName, const void* data, size_t size, int* jobId) {
  if (jobId) *jobId = 0;
  if (!SpoolerQueueExists(printerName)) return false;
  // Success means the printer could be reached; a refused job is left in the last-error value.
  const int id =
      SpoolerSubmitRawJob(printerName, "Print test", std::string_view(static_cast<const char*>(data), data ? size : 0));
  if (jobId) *jobId = id;
  return true;
}

bool SendRawToPrinter(const std::string& printerName, std::string_view data, const std::string& docName) {
  return SpoolerSubmitRawJob(printerName, docName, data) != 0;
}

}  // namespace talvoris
