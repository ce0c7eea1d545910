#pragma once
// The print spooler: CUPS destinations (queues) stand for the system's printers. Works against
// the server libcups picks (CUPS_SERVER, which may be a Unix socket path, client.conf, or the
// local default). Every call opens its own connection and closes it again, so calls are safe
// from any thread and always reach the server the environment names at that moment.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/last_error.h"

namespace talvoris {

// Last-error values of the spooler calls, beside those of platform/last_error.h.
constexpr uint32_t kErrorInvalidPrinterName = 1801;  // empty, malformed or unknown queue name
constexpr uint32_t kErrorServerUnavailable = 1722;   // the spooler cannot be reached

struct SpoolerQueueInfo {
  std::string name;
  std::string device_uri;      // "device-uri", e.g. usb://Talvoris/RK-210?serial=SN1
  std::string make_and_model;  // "printer-make-and-model": stands for the driver name
  bool stopped = false;        // a stopped queue is the "work offline" printer
};

// True when `name` can name a CUPS queue at all: not empty, at most 127 bytes, no control
// characters, blanks, "/", "\", "?", "#", "'" or '"'. Other names are refused before anything
// reaches the server, so a name can never address another resource of it.
bool IsValidQueueName(std::string_view name);

// Reads a queue's information. An empty or malformed name or an unknown queue give false with
// kErrorInvalidPrinterName; an unreachable server kErrorServerUnavailable; refused access
// kErrorAccessDenied. `info` is untouched on failure.
bool SpoolerGetQueueInfo(const std::string& name, SpoolerQueueInfo& info);

// True when the queue exists (the "open the printer" step of the callers); the last-error
// value as for SpoolerGetQueueInfo.
bool SpoolerQueueExists(const std::string& name);

// The names of every queue of the server, in the server's order; false (last-error value set)
// when the server cannot be asked.
bool SpoolerListQueues(std::vector<std::string>& names);

// Number of active jobs of the queue (all users: pending, held, processing, stopped), counting
// at most `max_jobs`; 0 when the listing fails (a failed query counts as an empty queue, the
// last-error value says why).
int SpoolerCountActiveJobs(const std::string& name, int max_jobs = 10);

// Submits one raw job (format application/vnd.cups-raw, so the queue's driver passes the bytes
// through untouched) with the given title and bytes, in one request: the job exists with all
// its bytes or not at all. Returns the job id, or 0 on failure (last-error value set; an
// unknown queue creates no job). CUPS takes no document without bytes, so an empty byte string
// creates the job and closes it without a document: it is listed under its title, and the
// server ends it without sending anything to the printer.
int SpoolerSubmitRawJob(const std::string& name, const std::string& title, std::string_view bytes);

// Where a job stands: still to be printed (pending, held, processing, stopped), handed over in
// full (completed), ended without it (canceled or aborted), no longer listed (a spooler that
// keeps no job history forgets a job once it has ended), or unknown (the spooler does not
// answer; the last-error value says why).
enum class SpoolerJobState : int { kActive, kCompleted, kEnded, kNotListed, kUnknown };
SpoolerJobState SpoolerGetJobState(const std::string& name, int job_id);

// Cancels one job of the queue by its id, and nothing else. True when the spooler took the
// request (a job that has already ended counts as done).
bool SpoolerCancelJob(const std::string& name, int job_id);

}  // namespace talvoris
