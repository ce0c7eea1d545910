/*
 * Turns queue operations into IPP requests sent to CUPS through libcups. A call that takes a queue
 * name checks it first, opens a connection with Connect, builds its request on NewPrinterRequest,
 * sends it and hands the outcome to TakeIppStatus, which translates libcups's last status into the
 * last-error value. The next libcups request overwrites that status, so it has to be read right
 * after the request it belongs to. Connections, requests and responses sit in unique_ptr wrappers,
 * which free them on whichever path a call returns.
 */
#include "platform/spooler.h"

#include <cups/cups.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/trace.h"

namespace talvoris {
namespace {

// A spooler that takes connections but does not answer (a hung cupsd) must not hold the
// program: the connection and every read or write of a request give up after these.
constexpr int kConnectTimeoutMs = 3000;
// This limits a single wait, not the whole request: a server that keeps sending a little at a time
// can take longer in total.
constexpr double kRequestTimeoutSeconds = 5.0;
// Counted in bytes, not characters: 64 letters of two UTF-8 bytes each make 128 and are refused.
constexpr size_t kMaxQueueNameBytes = 127;

// unique_ptr does not call its deleter for a null pointer, so a failed connection or an absent
// response needs no check of its own.
struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Asked by libcups when a read or write has waited kRequestTimeoutSeconds: give up.
int GiveUpWaiting(http_t*, void*) { return 0; }

// One connection per call: the server named by the environment now, nothing cached between
// calls (tests switch servers; the program keeps no printer open between operations).
Http Connect() {
  Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs,
                         nullptr));
  if (!http) {
    Trace("spooler: cannot reach %s", cupsServer());
    SetLastError(kErrorServerUnavailable);
    return http;
  }
  // Set before the connection is handed out, so the requests sent on it fall under the limit.
  httpSetTimeout(http.get(), kRequestTimeoutSeconds, GiveUpWaiting, nullptr);
  return http;
}

// Groups IPP statuses into the few last-error values callers tell apart. The two "OK" variants
// mean the server did the work but ignored or replaced some attribute, so they count as success; a
// status not listed becomes the general failure.
uint32_t ErrorFromIpp(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_OK:
    case IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED:
    case IPP_STATUS_OK_CONFLICTING:
      return kErrorSuccess;
    case IPP_STATUS_ERROR_NOT_FOUND:
      return kErrorInvalidPrinterName;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return kErrorAccessDenied;
    case IPP_STATUS_ERROR_BAD_REQUEST:
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
      return kErrorInvalidData;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return kErrorServerUnavailable;
    default:
      return kErrorGenFailure;
  }
}

// Sets the last-error value from libcups's last status; true when it was a success. A
// connection that failed or timed out is a spooler that does not answer.
bool TakeIppStatus(http_t* http, const char* what, const std::string& name) {
  ipp_status_t status = cupsLastError();
  uint32_t error = ErrorFromIpp(status);
  // The connection error is consulted only after a failed status. It goes first because a timeout
  // would otherwise be reported by whatever status libcups put in its place, for example as a
  // general failure.
  if (error != kErrorSuccess && http && httpError(http) != 0) {
    Trace("spooler: %s %s: the spooler does not answer (%s)", what, name.c_str(), std::strerror(httpError(http)));
    SetLastError(kErrorServerUnavailable);
    return false;
  }
  if (error != kErrorSuccess) Trace("spooler: %s %s: %s", what, name.c_str(), cupsLastErrorString());
  // Written on success too, so a value left by an earlier call does not linger.
  SetLastError(error);
  return error == kErrorSuccess;
}

// The URI names the printer inside the request; which server receives it is settled by the
// connection, so "localhost" is right for a remote server as well. HTTP_URI_CODING_ALL
// percent-encodes characters of the name that a URI cannot hold as they are.
std::string PrinterUri(const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  return uri;
}

// Adds the target and the user at the head of the operation group; callers append their own
// operation attributes after these.
Ipp NewPrinterRequest(ipp_op_t op, const std::string& name) {
  Ipp request(ippNewRequest(op));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(name).c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// Gives the first value of the attribute, or an empty string when it is absent or holds no string,
// so callers need not check for null.
std::string StringAttribute(ipp_t* response, const char* attr_name) {
  ipp_attribute_t* attr = ippFindAttribute(response, attr_name, IPP_TAG_ZERO);
  const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return value ? value : "";
}

// The name check every call makes before it builds a request.
bool CheckName(const std::string& name) {
  if (IsValidQueueName(name)) return true;
  SetLastError(kErrorInvalidPrinterName);
  return false;
}

int SubmitEmptyJob(http_t* http, const std::string& name, const std::string& title) {
  // CUPS refuses a document without bytes, so the job is created and closed without one; the
  // server then ends it without sending anything to the printer.
  // Create-Job on this connection (cupsCreateJob would open others, without our time limits).
  const std::string resource = "/printers/" + name;
  Ipp create = NewPrinterRequest(IPP_OP_CREATE_JOB, name);
  ippAddString(create.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  // cupsDoRequest frees the request it is given, hence release(): keeping ownership here would
  // free it twice.
  Ipp created(cupsDoRequest(http, create.release(), resource.c_str()));
  if (!TakeIppStatus(http, "create job on", name) || !created) {
    // TakeIppStatus may have reported success while no response came. The general failure then
    // replaces it, so that a return of 0 does not go with a success value; an error already set is
    // kept.
    if (GetLastError() == kErrorSuccess) SetLastError(kErrorGenFailure);
    return 0;
  }
  ipp_attribute_t* id = ippFindAttribute(created.get(), "job-id", IPP_TAG_INTEGER);
  const int job_id = id ? ippGetInteger(id, 0) : 0;
  if (job_id <= 0) {
    SetLastError(kErrorGenFailure);
    return 0;
  }
  Ipp request = NewPrinterRequest(IPP_OP_CLOSE_JOB, name);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  Ipp response(cupsDoRequest(http, request.release(), resource.c_str()));
  // The id is returned only when the close succeeded as well; a failed close gives 0 although the
  // job was created.
  return TakeIppStatus(http, "close job on", name) ? job_id : 0;
}

}  // namespace

bool IsValidQueueName(std::string_view name) {
  if (name.empty() || name.size() > kMaxQueueNameBytes) return false;
  for (unsigned char c : name) {
    // The unsigned char matters: with a signed char, UTF-8 bytes from 0x80 up would be negative,
    // fall under `c <= ' '` and be refused.
    if (c <= ' ' || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '\'' || c == '"') return false;
  }
  return true;
}

bool SpoolerGetQueueInfo(const std::string& name, SpoolerQueueInfo& info) {
  if (!CheckName(name)) return false;
  Http http = Connect();
  if (!http) return false;
  static const char* const kWanted[] = {"printer-name", "device-uri", "printer-make-and-model", "printer-state"};
  Ipp request = NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  Ipp response(cupsDoRequest(http.get(), request.release(), "/"));
  if (!TakeIppStatus(http.get(), "queue", name) || !response) {
    if (GetLastError() == kErrorSuccess) SetLastError(kErrorGenFailure);
    return false;
  }
  SpoolerQueueInfo got;
  got.name = StringAttribute(response.get(), "printer-name");
  // A response without the name falls back to the name that was asked for, so `name` is filled on
  // success.
  if (got.name.empty()) got.name = name;
  got.device_uri = StringAttribute(response.get(), "device-uri");
  got.make_and_model = StringAttribute(response.get(), "printer-make-and-model");
  ipp_attribute_t* state = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
  // A response without "printer-state" counts as not stopped.
  got.stopped = state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
  // Filled in a local first and moved out only here, past the last failure return.
  info = std::move(got);
  return true;
}

bool SpoolerQueueExists(const std::string& name) {
  SpoolerQueueInfo ignored;
  return SpoolerGetQueueInfo(name, ignored);
}

int SpoolerCountActiveJobs(const std::string& name, int max_jobs) {
  // With a limit of zero or less the server is not asked and the last-error value stays as it was.
  if (max_jobs <= 0 || !CheckName(name)) return 0;
  Http http = Connect();
  if (!http) return 0;
  Ipp request = NewPrinterRequest(IPP_OP_GET_JOBS, name);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  // Spelled out as false so that jobs of other users are counted too.
  ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", 0);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", max_jobs);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
  Ipp response(cupsDoRequest(http.get(), request.release(), "/"));
  if (!TakeIppStatus(http.get(), "jobs of", name) || !response) return 0;
  int count = 0;
  for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr; attr = ippNextAttribute(response.get())) {
    // Only the id was requested, so one "job-id" in a job group stands for one job. The null test
    // is needed because the separators between groups have no name.
    if (ippGetGroupTag(attr) == IPP_TAG_JOB && ippGetName(attr) && std::string_view(ippGetName(attr)) == "job-id")
      ++count;
  }
  // Holds the limit even if the server sends more than asked: 12 ids with `max_jobs` 10 give 10.
  return count < max_jobs ? count : max_jobs;
}

int SpoolerSubmitRawJob(const std::string& name, const std::string& title, std::string_view bytes) {
  if (!CheckName(name)) return 0;
  Http http = Connect();
  if (!http) return 0;
  // Empty input takes the two-request path, on the connection already opened.
  if (bytes.empty()) return SubmitEmptyJob(http.get(), name, title);

  // Print-Job: the job and its one document in a single request.
  Ipp request = NewPrinterRequest(IPP_OP_PRINT_JOB, name);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_RAW);
  std::string resource = "/printers/" + name;
  // The length libcups sends as Content-Length covers the IPP message and the document.
  http_status_t status =
      cupsSendRequest(http.get(), request.get(), resource.c_str(), ippLength(request.get()) + bytes.size());
  // The bytes go out only when the server has said it is ready for them; after any other status
  // there is nothing to write. Unlike cupsDoRequest, cupsSendRequest leaves the request with its
  // owner, so it is passed with get().
  if (status == HTTP_STATUS_CONTINUE) status = cupsWriteRequestData(http.get(), bytes.data(), bytes.size());
  // Read whether or not the bytes were sent: success is judged from this response and libcups's
  // last status, not from `status`.
  Ipp response(cupsGetResponse(http.get(), resource.c_str()));
  if (!TakeIppStatus(http.get(), "print job on", name) || !response) {
    if (GetLastError() == kErrorSuccess) SetLastError(kErrorGenFailure);
    return 0;
  }
  ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  int job_id = id ? ippGetInteger(id, 0) : 0;
  // A success without a usable id is still a failure to the caller, who could not follow or cancel
  // the job.
  if (job_id <= 0) SetLastError(kErrorGenFailure);
  return job_id > 0 ? job_id : 0;
}

namespace {

// Names a job by its printer's URI together with its id.
Ipp NewJobRequest(ipp_op_t op, const std::string& name, int job_id) {
  Ipp request = NewPrinterRequest(op, name);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  return request;
}

}  // namespace

SpoolerJobState SpoolerGetJobState(const std::string& name, int job_id) {
  if (job_id <= 0 || !CheckName(name)) return SpoolerJobState::kUnknown;
  Http http = Connect();
  if (!http) return SpoolerJobState::kUnknown;
  Ipp request = NewJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, name, job_id);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
  Ipp response(cupsDoRequest(http.get(), request.release(), "/"));
  // Tested before TakeIppStatus, which would turn this status into kErrorInvalidPrinterName; here
  // it is an answer about the job, not an error.
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
    SetLastError(kErrorSuccess);
    return SpoolerJobState::kNotListed;
  }
  if (!TakeIppStatus(http.get(), "job state on", name) || !response) return SpoolerJobState::kUnknown;
  ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
  if (!state) return SpoolerJobState::kUnknown;
  // Only the three final states are singled out; pending, held, processing and stopped all land in
  // the default and count as active.
  switch (ippGetInteger(state, 0)) {
    case IPP_JSTATE_COMPLETED: return SpoolerJobState::kCompleted;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED: return SpoolerJobState::kEnded;
    default: return SpoolerJobState::kActive;
  }
}

bool SpoolerCancelJob(const std::string& name, int job_id) {
  if (job_id <= 0 || !CheckName(name)) return false;
  Http http = Connect();
  if (!http) return false;
  Ipp response(cupsDoRequest(http.get(), NewJobRequest(IPP_OP_CANCEL_JOB, name, job_id).release(), "/jobs/"));
  // Also tested ahead of TakeIppStatus, which would report it as a general failure.
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_POSSIBLE) {
    // Already ended: nothing is left to cancel.
    SetLastError(kErrorSuccess);
    return true;
  }
  return TakeIppStatus(http.get(), "cancel job on", name);
}

bool SpoolerListQueues(std::vector<std::string>& names) {
  Http http = Connect();
  if (!http) return false;
  Ipp request(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  Ipp response(cupsDoRequest(http.get(), request.release(), "/"));
  // A server without queues answers "not found".
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
    names.clear();
    SetLastError(kErrorSuccess);
    return true;
  }
  // There is no queue to name here, so the server's name fills that place in the trace. On failure
  // the caller's list is left as it was; it is cleared only once an answer is in hand.
  if (!TakeIppStatus(http.get(), "list queues of", cupsServer()) || !response) return false;
  names.clear();
  // The response holds one printer group per queue. ippFindNextAttribute goes on from the position
  // the previous find left in the response, so no other search may run on it inside the loop.
  for (ipp_attribute_t* attr = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME); attr;
       attr = ippFindNextAttribute(response.get(), "printer-name", IPP_TAG_NAME)) {
    if (const char* name = ippGetString(attr, 0, nullptr)) names.emplace_back(name);
  }
  return true;
}

}  // namespace talvoris
