// talvoris-usb-backend: a CUPS backend that delivers each job's bytes to the printer through our
// USB port library, so printers on the virtual USB bus take jobs exactly as attached ones do.
// Installed as /usr/lib/cups/backend/talvoris it serves talvoris://MAKER/MODEL?serial=SN queues
// beside the system's usb backend, never in its place; the tests' private cupsd installs it as
// its "usb" backend.
//
//   talvoris-usb-backend                                       lists the printers (device discovery)
//   talvoris-usb-backend job-id user title copies options [file]   sends a job to $DEVICE_URI
//   talvoris-usb-backend --help | --version
//
// Without a file the job is read from standard input (the output of the queue's filters) and
// sent once; with a file it is sent `copies` times. Messages on standard error follow the CUPS
// conventions (INFO:, ERROR:, STATE:). Installed as the "usb" backend, or with permissions 0700
// to run as root, like any CUPS backend.
#include <cups/backend.h>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "portlib/device_id.h"
#include "portlib/portlib.h"
#include "platform/program_info.h"

namespace {

using namespace talvoris;

// How long a job waits for its printer to be attached (or freed by another user) before CUPS
// is asked to retry it later, and how often the listing is taken again meanwhile.
constexpr int kDeviceWaitMs = 60000;
constexpr int kDeviceWaitStepMs = 1000;
// How long a printer may take no bytes at all (out of paper, cover open) before the job fails.
constexpr int kStallLimitMs = 300000;
constexpr size_t kChunkBytes = 64 * 1024;

volatile sig_atomic_t g_cancelled = 0;

void OnTerm(int) { g_cancelled = 1; }

void Message(const char* prefix, const std::string& text) { std::fprintf(stderr, "%s: %s\n", prefix, text.c_str()); }

std::string ErrorText(uint32_t code) {
  switch (code) {
    case kErrorTimeout:
      return "the printer took no data in time";
    case kErrorDeviceNotConnected:
      return "the printer went away";
    case kErrorBusy:
      return "the printer is in use";
    case kErrorAccessDenied:
      return "permission denied (the backend runs as user lp, which needs read and write access to the "
             "printer's device /dev/usb/lpN)";
    case kErrorFileNotFound:
      return "no such device";
    default:
      return "error " + std::to_string(code);
  }
}

// The scheme of the URIs this backend serves: "usb" when a (private) cupsd runs it as its usb
// backend, else our own.
std::string OwnScheme(const char* argv0) {
  const char* slash = std::strrchr(argv0, '/');
  const std::string name = slash ? slash + 1 : argv0;
  return name == "usb" ? name : std::string(kOwnBackendScheme);
}

// Device discovery: one line per listed printer, in the form cupsd and lpinfo read.
int ListDevices(const std::string& scheme) {
  for (const UsbPortEntry& port : RefreshUsbPorts()) {
    UsbUriFields fields = UsbUriFieldsFor(port.device_id, port.serial);
    std::string make_model = fields.maker + " " + fields.model;
    std::string info = make_model + " (" + port.port_name + ")";
    const std::string uri = scheme + port.uri.substr(port.uri.find("://"));
    cupsBackendReport("direct", uri.c_str(), make_model.c_str(), info.c_str(), port.device_id.c_str(), "");
  }
  return CUPS_BACKEND_OK;
}

// Finds the printer the URI names and opens it, waiting while it is missing or busy.
PortHandle OpenPrinter(const std::string& uri) {
  bool reported = false;
  for (int waited = 0;; waited += kDeviceWaitStepMs) {
    std::optional<UsbPortEntry> port = FindUsbPortByUri(RefreshUsbPorts(), uri);
    uint32_t error = kErrorFileNotFound;
    if (port) {
      PortHandle handle = OpenUsbPortPath(port->device_path);
      if (handle != kInvalidPortHandle) {
        if (reported) std::fputs("STATE: -offline-report\n", stderr);
        Message("DEBUG", "printing to " + port->port_name + " (" + port->device_path + ")");
        return handle;
      }
      error = GetLastError();
    }
    if (!reported) {
      Message("INFO", port ? "Waiting for the printer: " + ErrorText(error) : "Waiting for the printer to be attached.");
      std::fputs("STATE: +offline-report\n", stderr);
      reported = true;
    }
    if (g_cancelled || waited >= kDeviceWaitMs) return kInvalidPortHandle;
    std::this_thread::sleep_for(std::chrono::milliseconds(kDeviceWaitStepMs));
  }
}

// Hands what the printer sent back to the queue's filters (raw jobs have none listening).
void DrainBackChannel(PortHandle handle) {
  uint8_t buffer[4096];
  int32_t n = ReadPort(handle, buffer, sizeof buffer, 0);
  if (n > 0) cupsBackChannelWrite(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n), 1.0);
}

// Writes all bytes, going on after short writes while the printer keeps taking data.
bool WriteAll(PortHandle handle, const uint8_t* data, size_t size, bool stop_on_cancel) {
  size_t done = 0;
  int stalled_ms = 0;
  bool reported = false;
  while (done < size) {
    if (stop_on_cancel && g_cancelled) return false;
    int32_t n = WritePort(handle, data + done, static_cast<int32_t>(size - done), kWritePortTimeoutMs);
    if (n < 0) {
      Message("ERROR", "Unable to write print data: " + ErrorText(GetLastError()));
      return false;
    }
    done += static_cast<size_t>(n);
    if (n > 0) {
      stalled_ms = 0;
      if (reported) std::fputs("STATE: -offline-report\n", stderr);
      reported = false;
      continue;
    }
    stalled_ms += kWritePortTimeoutMs;
    if (!reported) {
      Message("INFO", "The printer is not taking data.");
      std::fputs("STATE: +offline-report\n", stderr);
      reported = true;
    }
    if (stalled_ms >= kStallLimitMs) {
      Message("ERROR", "The printer took no data for " + std::to_string(kStallLimitMs / 1000) + " seconds.");
      return false;
    }
  }
  if (reported) std::fputs("STATE: -offline-report\n", stderr);
  return true;
}

// Sends everything readable from `fd`; false on a read or write failure.
bool SendStream(PortHandle handle, int fd, bool stop_on_cancel, size_t& total) {
  std::vector<uint8_t> buffer(kChunkBytes);
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      if (stop_on_cancel && g_cancelled) return false;
      continue;
    }
    if (n < 0) {
      Message("ERROR", std::string("Unable to read print data: ") + std::strerror(errno));
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(handle, buffer.data(), static_cast<size_t>(n), stop_on_cancel)) return false;
    total += static_cast<size_t>(n);
    DrainBackChannel(handle);
  }
}

int PrintJob(int argc, char** argv) {
  const char* env_uri = std::getenv("DEVICE_URI");
  std::string uri = env_uri && *env_uri ? env_uri : "";
  if (uri.empty() && std::strchr(argv[0], ':')) uri = argv[0];
  if (!ParseUsbUri(uri)) {
    Message("ERROR", "No usb:// or talvoris:// device URI in DEVICE_URI.");
    return CUPS_BACKEND_FAILED;
  }

  // Reading a file, a cancelled job stops at once. Fed by filters on standard input, the
  // backend sends what they still write (they stop on the same signal), so the printer is never
  // left inside a half-sent command.
  int fd = 0;
  int copies = 1;
  bool from_file = argc == 7;
  if (from_file) {
    fd = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Message("ERROR", std::string("Unable to open print file: ") + std::strerror(errno));
      return CUPS_BACKEND_FAILED;
    }
    copies = std::max(1, std::atoi(argv[4]));
  }
  struct sigaction sa {};
  sa.sa_handler = from_file ? OnTerm : SIG_IGN;
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  PortHandle handle = OpenPrinter(uri);
  if (handle == kInvalidPortHandle) {
    if (from_file) close(fd);
    if (g_cancelled) return CUPS_BACKEND_OK;
    Message("ERROR", "The printer " + uri + " is not attached; the job is retried later.");
    return CUPS_BACKEND_RETRY;
  }
  Message("INFO", "Sending data to printer.");
  size_t total = 0;
  bool ok = true;
  for (int copy = 0; ok && copy < copies; ++copy) {
    if (copy > 0 && lseek(fd, 0, SEEK_SET) < 0) ok = false;
    if (ok) ok = SendStream(handle, fd, from_file, total);
  }
  CloseUSBPort(handle);
  if (from_file) close(fd);
  if (g_cancelled) return CUPS_BACKEND_OK;
  if (!ok) return CUPS_BACKEND_FAILED;
  Message("INFO", "Print file sent, " + std::to_string(total) + " bytes.");
  return CUPS_BACKEND_OK;
}

std::string Usage() {
  return "usage: talvoris-usb-backend\n"
         "       talvoris-usb-backend JOB-ID USER TITLE COPIES OPTIONS [FILE]\n"
         "       talvoris-usb-backend --help | --version\n"
         "\n"
         "A CUPS backend (installed as " + std::string(kOwnBackendScheme) + "://) that sends print jobs to Talvoris USB printers\n"
         "through the program's port library. Without arguments it lists the printers for\n"
         "device discovery; with the six or seven arguments of a backend it sends the job\n"
         "(FILE, else standard input) to the printer named by $DEVICE_URI.\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Status lines go out at once, as cupsd reads them while the job runs.
  std::setbuf(stderr, nullptr);
  // cupsd never calls a backend with one argument, so these are a person asking.
  if (argc == 2) {
    if (std::optional<int> answered = talvoris::AnswerHelpOrVersion(argc, argv, "talvoris-usb-backend", Usage()))
      return *answered;
  }
  if (argc == 1) return ListDevices(OwnScheme(argv[0]));
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return CUPS_BACKEND_FAILED;
  }
  return PrintJob(argc, argv);
}
