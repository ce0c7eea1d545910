/*
 * Serves a set of emulated printers over a virtual USB bus, loopback TCP ports and a line-based
 * control socket. One poll loop owns the TCP and control clients, while the bus calls back from
 * its own thread. Bytes from either transport are fed to the printer's engine under that printer's
 * mutex, which also guards the note of where they came from; Dispatch later takes the replies that
 * are due and sends them back that way. An eventfd wakes the loop when work arrives from outside
 * it. Open has to succeed before Run, and Run saves the values files once the loop has ended.
 */
#include "emulator/server.h"
#include "emulator/state_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "emulator/engine.h"
#include "emulator/faults.h"
#include "emulator/menu_items.h"
#include "emulator/menu_package.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"
#include "portlib/virtual_device.h"

namespace talvoris::emulator {
namespace {

// A reply cut by the disconnect fault goes out first; the connection drops this much later.
constexpr int64_t kDropAfterMs = 20;
// How often the fault file is looked at.
constexpr int64_t kFaultFileCheckMs = 200;
// Largest printer-held menu read from disk.
constexpr size_t kMaxPrinterMenuBytes = 16u << 20;
// Largest control command line.
constexpr size_t kMaxControlLine = 65536;
// Most print data a control answer shows, in bytes.
constexpr size_t kMaxPrintDataShown = 65536;

// Reads errno, so it has to be called straight after the failing call, before another library call
// overwrites it.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Returns whether `v` is a known word; `out` keeps its old value when it is not. The comma
// expressions assign first and then return true.
bool ParseBool(std::string_view v, bool& out) {
  if (v == "1" || EqualsNoCase(v, "on") || EqualsNoCase(v, "yes") || EqualsNoCase(v, "true")) return out = true, true;
  if (v == "0" || EqualsNoCase(v, "off") || EqualsNoCase(v, "no") || EqualsNoCase(v, "false")) return out = false, true;
  return false;
}

// Keeps empty fields: "a," gives "a" and "", and an empty text gives one empty string. The `<=` in
// the loop is what yields the field after a trailing separator, so callers skip empty parts
// themselves.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Adds the flag to those the descriptor already has instead of replacing them.
int SetNonBlocking(int fd) { return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes as much of `out` as the socket takes now; false when the peer is gone.
bool FlushSome(int fd, std::string& out) {
  while (!out.empty()) {
    // Without MSG_NOSIGNAL a send to a closed peer would raise SIGPIPE and end the process.
    // MSG_DONTWAIT keeps a slow reader from stalling the loop.
    ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full socket buffer is not a failure: the unsent rest stays in `out`, so a caller that
    // needs to know whether all went out must test `out`.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

}  // namespace

// Parses a list such as "model=RK-210,serial=A1,tcp=0". Keys ignore case, values are taken as
// written, and a value cannot hold a comma. A repeated key overwrites the earlier one, except
// timings and type2 codes, which add up. The first bad part ends the parse with `error` set.
std::optional<PrinterOptions> ParsePrinterOptions(std::string_view text, std::string& error) {
  PrinterOptions options;
  for (const std::string& part : Split(text, ',')) {
    if (part.empty()) continue;
    // Only the first '=' separates, so a value may contain further ones.
    size_t eq = part.find('=');
    if (eq == std::string::npos) {
      error = "\"" + part + "\" is not key=value";
      return std::nullopt;
    }
    std::string key = AsciiLower(part.substr(0, eq));
    std::string value = part.substr(eq + 1);
    bool flag = false;
    if (key == "model") options.model = value;
    else if (key == "serial") options.serial = value;
    else if (key == "menu") options.menu_file = value;
    else if (key == "printer-menu") options.printer_menu_file = value;
    else if (key == "device-id") options.device_id = value;
    else if (key == "name") options.bus_name = value;
    else if (key == "values") options.values_file = value;
    else if (key == "log") options.log_file = value;
    else if (key == "tcp") {
      auto port = ParseInt32(value, false);
      // Port 0 is accepted on purpose: the kernel then picks a free port and OpenPrinter reads
      // back which one.
      if (!port || *port < 0 || *port > 65535) {
        error = "tcp= needs a port number from 0 to 65535, not \"" + value + "\"";
        return std::nullopt;
      }
      options.tcp_port = *port;
    } else if (key == "usb" && ParseBool(value, flag)) options.usb = flag;
    else if (key == "split" && ParseBool(value, flag)) options.menu_split = flag;
    else if (key == "transfer") {
      auto size = ParseInt32(value, false);
      // The test for less than 1 comes before the cast, so a negative number never turns into a
      // large unsigned one.
      if (!size || *size < 1 || static_cast<uint32_t>(*size) > virtual_usb::kMaxPayload) {
        error = "transfer= needs a size from 1 to " + std::to_string(virtual_usb::kMaxPayload) + " bytes, not \"" + value + "\"";
        return std::nullopt;
      }
      options.transfer_size = static_cast<size_t>(*size);
    }
    else if (key.size() > 3 && key.ends_with("-ms")) {
      auto ms = ParseInt32(value, false);
      // A throwaway set of timings, used just to check the name and the range. The model is not
      // built yet, so the pair is stored and applied in OpenPrinter. "clean-ms=500" is stored as
      // "clean" and 500.
      Timings probe;
      if (!ms || !SetTimingByName(probe, key.substr(0, key.size() - 3), *ms)) {
        error = "bad timing \"" + part + "\"";
        return std::nullopt;
      }
      options.timings.emplace_back(key.substr(0, key.size() - 3), *ms);
    } else if (key == "type2") {
      // Codes are separated by ':' because ',' already separates the options.
      for (const std::string& code : Split(value, ':')) {
        Bytes key_byte = HexStrToAnsiStr(code, false);
        if (code.size() != 2 || key_byte.size() != 1) {
          error = "type2= needs item codes of two hex digits separated by ':', not \"" + value + "\"";
          return std::nullopt;
        }
        options.type2_items.push_back(key_byte[0]);
      }
    } else if (key == "pages" || key == "ink" || key == "card-length") {
      auto n = ParseInt32(value, false);
      // The limits make the casts below lossless: ink is a percentage held in one byte, the card
      // length is held in 16 bits, and the page count is bounded by the signed parse.
      int32_t max = key == "ink" ? 100 : key == "card-length" ? 0xFFFF : INT32_MAX;
      if (!n || *n < 0 || *n > max) {
        error = "bad value \"" + part + "\"";
        return std::nullopt;
      }
      if (key == "pages") options.page_count = static_cast<uint32_t>(*n);
      else if (key == "ink") options.ink_level = static_cast<uint8_t>(*n);
      else options.card_length = static_cast<uint16_t>(*n);
    } else {
      error = "unknown printer option \"" + part + "\"";
      return std::nullopt;
    }
  }
  if (options.model.empty() || options.serial.empty()) {
    error = "a printer needs model= and serial=";
    return std::nullopt;
  }
  // Control and fault lines choose a printer with "@serial" up to the first space, so a serial
  // holding a space could not be addressed.
  if (options.serial.find_first_of(" \t\r\n;@") != std::string::npos) {
    error = "serial \"" + options.serial + "\" holds a blank, ';' or '@'";
    return std::nullopt;
  }
  return options;
}

// ---------------------------------------------------------------------------------------

struct Printer {
  // Not constant after start: the transfer command updates the transfer size here, so that a later
  // plug uses it too.
  PrinterOptions options;
  std::mutex mutex;  // the engine and the routing below; the bus thread feeds the engine too
  std::unique_ptr<Engine> engine;
  // Null when the printer is not on the bus or has been unplugged. The loop and the control
  // commands both use it, so test it under the mutex.
  std::unique_ptr<VirtualDevice> device;
  std::string device_id;
  std::string bus_name;
  int tcp_listen_fd = -1;
  // The port really bound, which differs from the requested one for tcp=0; 0 means no TCP.
  int tcp_port = 0;
  // Where replies go: the transport that last brought bytes.
  enum class Sink { kNone, kUsb, kTcp } sink = Sink::kNone;
  // Descriptor of the client that last sent bytes; -1 when there is none.
  int tcp_sink_fd = -1;
  std::string tcp_pending;  // reply bytes for the next TCP client
  // Set while a disconnect fault waits to cut the USB connection; Dispatch carries it out and
  // clears it.
  std::optional<int64_t> drop_usb_at_ms;
  FILE* log = nullptr;
};

// Clients live in a vector and move when it grows or shrinks, so a printer refers to its reply
// client by descriptor and not by address.
struct TcpClient {
  int fd;
  Printer* printer;
  // Bytes not sent yet; Run asks poll for writability as long as this is not empty.
  std::string out;
  bool close_after_flush = false;
};

// `in` holds received bytes up to the next newline, `out` the answers not sent yet.
struct ControlClient {
  int fd;
  std::string in;
  std::string out;
};

// Locks are taken in the order control_mutex_, a printer's mutex, log_mutex_; keep that order to
// avoid a deadlock. The list of printers does not change after Open, so it is walked without a
// lock. The two client vectors belong to the thread in Run and have no lock.
class Server::Impl {
 public:
  Impl(ServerOptions options, const Clock& clock) : options_(std::move(options)), clock_(clock) {}
  ~Impl();

  bool Open(std::string& error);
  void Run();
  void Stop();
  std::string Control(std::string_view line);
  std::vector<PrinterEndpoint> Endpoints() const;

 private:
  bool OpenPrinter(Printer& printer, size_t position, std::string& error);
  bool PlugIn(Printer& printer, std::string& error);
  void WriteLog(Printer& printer, const std::string& line);
  void Dispatch();
  void AcceptTcp(Printer& printer);
  void ReadTcp(TcpClient& client, bool& closed);
  void CloseTcp(size_t index);
  void AcceptControl();
  void ServeControl(ControlClient& client, bool& closed);
  void CheckFaultFile(bool force);
  int64_t PollTimeoutMs();
  Printer* PrinterFor(std::string_view serial);
  std::string RunCommand(Printer& printer, const std::string& command, std::istringstream& args);

  ServerOptions options_;
  // Held by reference, so the clock must outlive the server.
  const Clock& clock_;
  std::vector<std::unique_ptr<Printer>> printers_;
  std::vector<TcpClient> tcp_clients_;
  std::vector<ControlClient> control_clients_;
  // Eventfd written by Stop and by the bus callback; it takes slot 0 of the poll array.
  int wake_fd_ = -1;
  int control_fd_ = -1;
  // Atomic because Stop may be called from another thread while the loop reads it. It is not
  // reset, so a stopped server does not loop again.
  std::atomic<bool> stop_{false};
  std::mutex log_mutex_;
  FILE* log_ = nullptr;
  std::mutex control_mutex_;  // one control command at a time
  // Fault file: when it last changed and when it was last looked at.
  struct stat faults_stat_ {};
  // False until the first look, which makes that look count as a change even when the file does
  // not exist.
  bool faults_seen_ = false;
  int64_t faults_checked_ms_ = 0;
};

// Devices go first, because their callbacks use the printer and wake_fd_, which therefore have to
// outlive them. The tests for null and -1 let this run after an Open that stopped halfway.
Server::Impl::~Impl() {
  for (auto& printer : printers_) {
    if (printer->device) printer->device->Unplug();
    printer->device.reset();
    if (printer->tcp_listen_fd >= 0) ::close(printer->tcp_listen_fd);
    if (printer->log) std::fclose(printer->log);
  }
  for (TcpClient& c : tcp_clients_) ::close(c.fd);
  for (ControlClient& c : control_clients_) ::close(c.fd);
  if (control_fd_ >= 0) {
    ::close(control_fd_);
    ::unlink(options_.control_socket.c_str());
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (log_) std::fclose(log_);
}

// The order matters: wake_fd_ exists before any printer, since a plugged-in device may call back
// and write to it at once, and the fault file comes last because its lines address printers.
bool Server::Impl::Open(std::string& error) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    error = SystemError("eventfd");
    return false;
  }
  if (!options_.log_file.empty()) {
    log_ = std::fopen(options_.log_file.c_str(), "a");
    if (!log_) {
      error = SystemError("cannot open the log file " + options_.log_file);
      return false;
    }
  }
  // Control and CheckFaultFile take the first printer when a line names none, so the list must not
  // be empty.
  if (options_.printers.empty()) {
    error = "no printer to serve";
    return false;
  }
  for (size_t i = 0; i < options_.printers.size(); ++i) {
    // The serial is a printer's address, and PrinterFor returns the first match, so a second
    // printer with the same one could not be reached.
    for (size_t j = 0; j < i; ++j)
      if (options_.printers[j].serial == options_.printers[i].serial) {
        error = "two printers with the serial " + options_.printers[i].serial;
        return false;
      }
    // Allocated on the heap because the log sink and the bus callbacks keep its address, which
    // must stay the same while the vector grows.
    auto printer = std::make_unique<Printer>();
    printer->options = options_.printers[i];
    if (!OpenPrinter(*printer, i, error)) return false;
    printers_.push_back(std::move(printer));
  }
  if (!options_.control_socket.empty()) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The `>=` leaves room for the terminating zero copied below: with the 108 bytes Linux gives
    // sun_path, the longest path that fits has 107 characters.
    if (options_.control_socket.size() >= sizeof addr.sun_path) {
      error = "control socket path too long: " + options_.control_socket;
      return false;
    }
    struct stat st;
    // A socket file left by an earlier run would make bind fail, so it is removed, but a file of
    // another kind is left alone. lstat judges a symbolic link itself and not its target.
    if (::lstat(options_.control_socket.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        error = options_.control_socket + " exists and is not a socket";
        return false;
      }
      ::unlink(options_.control_socket.c_str());
    }
    std::memcpy(addr.sun_path, options_.control_socket.c_str(), options_.control_socket.size() + 1);
    control_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The mask applies to the socket file that bind creates. It is process-wide, so it is put back
    // right after bind.
    mode_t old_mask = ::umask(0077);  // only this user may inject faults
    int rc = control_fd_ < 0 ? -1 : ::bind(control_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (rc != 0 || ::listen(control_fd_, 8) != 0) {
      error = SystemError("cannot listen on the control socket " + options_.control_socket);
      return false;
    }
  }
  // Forced, so that the faults of the file already stand when Run begins.
  CheckFaultFile(true);
  return true;
}

// Builds the model in layers: the fixed part by name, the items of the menu file, then the
// options, which override both. The finished model moves into the engine, and from then on changes
// go through the engine. The transports are opened last, when there is an engine to answer them.
bool Server::Impl::OpenPrinter(Printer& printer, size_t position, std::string& error) {
  const PrinterOptions& o = printer.options;
  PrinterModel model = ModelByName(o.model);
  if (!o.menu_file.empty() && !AddMenuItems(model, o.menu_file, error)) return false;
  if (!o.printer_menu_file.empty()) {
    if (!ReadWholeFile(o.printer_menu_file, model.printer_menu_text, kMaxPrinterMenuBytes)) {
      error = "cannot read the printer menu " + o.printer_menu_file;
      return false;
    }
    size_t package = BuildMenuPackage(model.printer_menu_text).size();
    // This only warns; the printer is still served with its menu.
    if (package + 12 > 32768)
      std::fprintf(stderr, "talvoris-emulator: the packed menu of %s is %zu bytes; the program reads at most 32768\n",
                   o.serial.c_str(), package + 12);
  }
  model.menu_reply_split = o.menu_split;
  for (const auto& [name, ms] : o.timings) SetTimingByName(model.timings, name, ms);
  if (o.page_count) model.page_count = *o.page_count;
  if (o.ink_level) model.ink_level = *o.ink_level;
  if (o.card_length) model.card_length = *o.card_length;
  // Looked up after the menu was added, since the item may come from there. The two-byte answer
  // form is defined for one-byte items, so other sizes are refused.
  for (uint8_t code : o.type2_items) {
    EmulatorItem* item = FindItem(model, code);
    if (!item || item->nParameterByte != 1) {
      error = "type2=: " + o.serial + " has no one-byte item " + HexWithBlanks({&code, 1});
      return false;
    }
    item->answer_as_type2 = true;
  }
  printer.engine = std::make_unique<Engine>(std::move(model), clock_);
  // The sink keeps this address for as long as the engine lives.
  Printer* p = &printer;
  printer.engine->SetLogSink([this, p](const std::string& line) { WriteLog(*p, line); });
  if (!o.log_file.empty()) {
    printer.log = std::fopen(o.log_file.c_str(), "a");
    if (!printer.log) {
      error = SystemError("cannot open the log file " + o.log_file);
      return false;
    }
  }
  // A missing values file is no error: the printer starts from the model's values, and Run writes
  // the file when it ends.
  if (!o.values_file.empty()) {
    if (FileExists(o.values_file) && !printer.engine->LoadValues(o.values_file, error)) return false;
    printer.engine->SetValuesFile(o.values_file);
  }
  // Without device-id= the ID is put together from the maker and the model name as typed, for
  // example "MFG:Talvoris;MDL:RK-210;CLS:PRINTER;".
  printer.device_id = !o.device_id.empty() ? o.device_id
                                           : "MFG:" + printer.engine->State().maker + ";MDL:" + o.model + ";CLS:PRINTER;";
  // The default bus name counts from 1: the printer at position 0 is "1".
  printer.bus_name = !o.bus_name.empty() ? o.bus_name : std::to_string(position + 1);
  if (o.usb && !options_.bus_dir.empty() && !PlugIn(printer, error)) return false;
  if (o.tcp_port) {
    printer.tcp_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // With SO_REUSEADDR a restarted emulator can bind its port again while old connections are
    // still in TIME_WAIT.
    int one = 1;
    ::setsockopt(printer.tcp_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from other machines
    addr.sin_port = htons(static_cast<uint16_t>(*o.tcp_port));
    socklen_t len = sizeof addr;
    // The chain stops at the first call that fails, so errno belongs to that call. getsockname
    // comes last, to learn the port bound for tcp=0.
    if (printer.tcp_listen_fd < 0 || ::bind(printer.tcp_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(printer.tcp_listen_fd, 8) != 0 ||
        ::getsockname(printer.tcp_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      error = SystemError("cannot listen on 127.0.0.1:" + std::to_string(*o.tcp_port) + " for " + o.serial);
      return false;
    }
    printer.tcp_port = ntohs(addr.sin_port);
  }
  // A printer wanting USB is not plugged in when no bus directory is set, which is accepted as
  // long as it has a TCP port.
  if (!printer.device && !printer.tcp_port) {
    error = "printer " + o.serial + " is on neither the virtual bus (--bus) nor TCP (tcp=)";
    return false;
  }
  return true;
}

// Used at start and by the plug command. Call it without the printer's mutex, which it takes
// itself at the end and which is not recursive.
bool Server::Impl::PlugIn(Printer& printer, std::string& error) {
  Printer* p = &printer;
  VirtualDevice::Callbacks callbacks;
  // The callbacks run on the bus thread, so each takes the printer's mutex before it touches the
  // engine or the routing.
  callbacks.on_bulk_out = [this, p](std::string_view bytes) {
    {
      std::lock_guard<std::mutex> lock(p->mutex);
      // Set under the same lock as the Feed, so no other transport can slip in between the bytes
      // and the note of where their replies go.
      p->sink = Printer::Sink::kUsb;
      p->engine->Feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    uint64_t one = 1;
    // Done after the lock is released, so the woken loop need not wait for it. The write can fail
    // when the counter is full, but then a wake is pending anyway.
    ssize_t n = ::write(wake_fd_, &one, sizeof one);  // the loop sends what is due
    (void)n;
  };
  callbacks.port_status = [p] {
    std::lock_guard<std::mutex> lock(p->mutex);
    return p->engine->StatusByte();
  };
  callbacks.on_disconnect = [p] {
    std::lock_guard<std::mutex> lock(p->mutex);
    // If a TCP client has sent bytes since, the engine's input is that client's, and a USB
    // disconnect must not end it.
    if (p->sink == Printer::Sink::kUsb) p->engine->EndOfInput();
  };
  std::string device_error;
  std::unique_ptr<VirtualDevice> device = VirtualDevice::Create(
      options_.bus_dir, printer.bus_name, {printer.device_id, printer.options.serial}, std::move(callbacks), &device_error);
  if (!device) {
    error = "cannot put " + printer.options.serial + " on the virtual bus " + options_.bus_dir + ": " + device_error;
    return false;
  }
  device->SetTransferSize(printer.options.transfer_size);
  // The transfer size is set before the device becomes visible here; the lock is needed because
  // Dispatch reads the pointer on the loop's thread.
  std::lock_guard<std::mutex> lock(printer.mutex);
  printer.device = std::move(device);
  return true;
}

// Called back by the engine. The printer's own file is covered by the printer's mutex, under which
// the engine is used once in service; log_ is shared by the printers and needs its own lock. Each
// line is flushed so that it can be read while the emulator runs.
void Server::Impl::WriteLog(Printer& printer, const std::string& line) {
  if (printer.log) {
    std::fprintf(printer.log, "%s\n", line.c_str());
    std::fflush(printer.log);
  }
  if (log_) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    std::fprintf(log_, "[%s] %s\n", printer.options.serial.c_str(), line.c_str());
    std::fflush(log_);
  }
}

// Runs once per loop round. Replies the engine holds back for later stay there; PollTimeoutMs
// makes the loop wake when the next falls due.
void Server::Impl::Dispatch() {
  int64_t now = clock_.NowMs();
  for (auto& printer : printers_) {
    std::lock_guard<std::mutex> lock(printer->mutex);
    // Repeated each round while the engine floods. Nothing here turns it off: that is done by the
    // clear command and by a change of the fault file.
    if (printer->device && printer->engine->Flooding()) printer->device->SetFlood(true);
    if (printer->drop_usb_at_ms && now >= *printer->drop_usb_at_ms) {
      printer->drop_usb_at_ms.reset();
      if (printer->device) printer->device->DropConnection();
    }
    for (ReplySegment& segment : printer->engine->TakeDue()) {
      std::string_view bytes(reinterpret_cast<const char*>(segment.bytes.data()), segment.bytes.size());
      if (printer->sink == Printer::Sink::kUsb && printer->device) {
        printer->device->SendBulkIn(bytes);
        // The device gets time to send the cut reply: at 5000 ms the drop is set for 5020 ms and
        // happens in a later round.
        if (segment.disconnect_after) printer->drop_usb_at_ms = now + kDropAfterMs;
        continue;
      }
      // Both descriptor and printer are compared, because the system reuses descriptor numbers and
      // the same number may now belong to another printer's client.
      TcpClient* client = nullptr;
      for (TcpClient& c : tcp_clients_)
        if (c.fd == printer->tcp_sink_fd && c.printer == printer.get()) client = &c;
      // The asker may have closed before its reply fell due; the bytes are kept for the next
      // client that connects.
      if (!client) {
        printer->tcp_pending.append(bytes);
        continue;
      }
      client->out.append(bytes);
      // Closing here would lose the bytes just queued, so Run closes the client once `out` is
      // empty.
      if (segment.disconnect_after) client->close_after_flush = true;
    }
  }
}

// Accepts until nothing is waiting. The first new client receives the replies kept in tcp_pending;
// connecting alone does not make it the reply target, only sending does.
void Server::Impl::AcceptTcp(Printer& printer) {
  while (true) {
    int fd = ::accept4(printer.tcp_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(printer.mutex);
    TcpClient client{fd, &printer, std::move(printer.tcp_pending), false};
    // A moved-from string has no specified content, so it is cleared before the next client could
    // get it.
    printer.tcp_pending.clear();
    tcp_clients_.push_back(std::move(client));
  }
}

// Reads until the socket has no more. On end of stream or an error it only sets `closed`; the
// caller removes the client, since that shifts the vector.
void Server::Impl::ReadTcp(TcpClient& client, bool& closed) {
  uint8_t buf[65536];
  while (true) {
    ssize_t n = ::recv(client.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(client.printer->mutex);
      // The latest sender takes over: replies taken from the engine after this go to this client,
      // even when another one asked before.
      client.printer->sink = Printer::Sink::kTcp;
      client.printer->tcp_sink_fd = client.fd;
      client.printer->engine->Feed({buf, static_cast<size_t>(n)});
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    closed = true;
    return;
  }
}

// Later clients move down by one, so a loop over indices must not advance after this call, and
// references into the vector become invalid.
void Server::Impl::CloseTcp(size_t index) {
  TcpClient& client = tcp_clients_[index];
  {
    std::lock_guard<std::mutex> lock(client.printer->mutex);
    // Only the client the engine was listening to ends its input. The sink stays kTcp with
    // descriptor -1, which makes Dispatch keep later replies for the next client.
    if (client.printer->sink == Printer::Sink::kTcp && client.printer->tcp_sink_fd == client.fd) {
      client.printer->engine->EndOfInput();
      client.printer->tcp_sink_fd = -1;
    }
  }
  ::close(client.fd);
  tcp_clients_.erase(tcp_clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

void Server::Impl::AcceptControl() {
  while (true) {
    int fd = ::accept4(control_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    control_clients_.push_back({fd, {}, {}});
  }
}

// Drains the socket, then runs each complete line in order, so a client may send several commands
// at once. A partial line stays in `in` for the next call.
void Server::Impl::ServeControl(ControlClient& client, bool& closed) {
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(client.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      client.in.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Does not return yet: lines that came before the close are still run below.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
    break;
  }
  size_t end;
  while ((end = client.in.find('\n')) != std::string::npos) {
    std::string line = client.in.substr(0, end);
    client.in.erase(0, end + 1);
    // Accepts lines ended by CR LF as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    client.out += Control(line);
  }
  // Complete lines have been taken out by now, so this measures the unfinished one alone and keeps
  // a client from growing the buffer without end.
  if (client.in.size() > kMaxControlLine) {
    client.out += "error command line too long\n";
    client.in.clear();
  }
  // A client that sent its commands and shut its side still gets the answers.
  if (!FlushSome(client.fd, client.out)) closed = true;
  if (closed && !client.out.empty()) {
    int flags = ::fcntl(client.fd, F_GETFL);
    ::fcntl(client.fd, F_SETFL, flags & ~O_NONBLOCK);
    FlushSome(client.fd, client.out);
  }
}

// Looks at the file at most every kFaultFileCheckMs unless forced, and reads it only when its
// time, size or inode changed. Faults added by a control command are cleared too when the file
// changes.
void Server::Impl::CheckFaultFile(bool force) {
  if (options_.faults_file.empty()) return;
  int64_t now = clock_.NowMs();
  if (!force && now - faults_checked_ms_ < kFaultFileCheckMs) return;
  faults_checked_ms_ = now;
  struct stat st {};
  bool exists = ::stat(options_.faults_file.c_str(), &st) == 0;
  // A missing file compares as all zeros, so deleting it counts as a change and, with the empty
  // text, clears the faults.
  if (!exists) st = {};
  // The inode catches a file replaced by renaming another over it, even with equal time and size.
  bool changed = !faults_seen_ || st.st_mtim.tv_sec != faults_stat_.st_mtim.tv_sec ||
                 st.st_mtim.tv_nsec != faults_stat_.st_mtim.tv_nsec || st.st_size != faults_stat_.st_size ||
                 st.st_ino != faults_stat_.st_ino;
  if (!changed) return;
  faults_seen_ = true;
  faults_stat_ = st;
  std::string text;
  if (exists && !ReadWholeFile(options_.faults_file, text, 1 << 20)) return;
  // The file holds the standing faults: every change replaces them all.
  for (auto& printer : printers_) {
    std::lock_guard<std::mutex> lock(printer->mutex);
    printer->engine->ClearFaults();
    if (printer->device) printer->device->SetFlood(false);
  }
  int line_number = 0;
  for (const std::string& raw : Split(text, '\n')) {
    // Blank lines and comments count too, so the number in a message matches the file.
    ++line_number;
    std::string_view line = TrimControl(raw);
    if (line.empty() || line[0] == '#') continue;
    // A line without "@serial" applies to the first printer.
    Printer* printer = printers_.front().get();
    if (line[0] == '@') {
      // For "@A1 x" the blank is at 3, so the serial is the two characters from 1, "A1". Without a
      // blank the rest of the line is the serial and the fault text is empty.
      size_t blank = line.find(' ');
      printer = PrinterFor(line.substr(1, blank == std::string_view::npos ? line.size() - 1 : blank - 1));
      line = blank == std::string_view::npos ? std::string_view() : TrimControl(line.substr(blank));
    }
    std::string error;
    std::optional<Fault> fault = printer ? ParseFault(line, error) : std::nullopt;
    if (!fault) {
      std::fprintf(stderr, "talvoris-emulator: %s line %d: %s\n", options_.faults_file.c_str(), line_number,
                   printer ? error.c_str() : "no printer with that serial");
      // A bad line is reported and skipped; the other lines still take effect.
      continue;
    }
    std::lock_guard<std::mutex> lock(printer->mutex);
    printer->engine->AddFault(std::move(*fault));
  }
}

// The wait is the shortest of the base interval, the next reply and a pending USB drop: at 1000
// with a reply due at 1050 it is 50 ms. Overdue work is clamped to 0, because poll takes a
// negative timeout as waiting forever.
int64_t Server::Impl::PollTimeoutMs() {
  int64_t now = clock_.NowMs();
  int64_t timeout = options_.faults_file.empty() ? 1000 : kFaultFileCheckMs;
  for (auto& printer : printers_) {
    std::lock_guard<std::mutex> lock(printer->mutex);
    if (auto due = printer->engine->NextDueMs()) timeout = std::min(timeout, std::max<int64_t>(0, *due - now));
    if (printer->drop_usb_at_ms) timeout = std::min(timeout, std::max<int64_t>(0, *printer->drop_usb_at_ms - now));
  }
  return timeout;
}

void Server::Impl::Run() {
  while (!stop_) {
    // Rebuilt each round, as clients come and go. The order is fixed: wake_fd_, the TCP listeners
    // in printer order, TCP clients, the control listener, control clients. The index variables
    // mark where each group starts, and the loops below rely on them.
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    for (auto& printer : printers_)
      if (printer->tcp_listen_fd >= 0) fds.push_back({printer->tcp_listen_fd, POLLIN, 0});
    size_t tcp_first = fds.size();
    for (TcpClient& c : tcp_clients_)
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    size_t control_listen = fds.size();
    if (control_fd_ >= 0) fds.push_back({control_fd_, POLLIN, 0});
    size_t control_first = fds.size();
    for (ControlClient& c : control_clients_)
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});

    int rc = ::poll(fds.data(), fds.size(), static_cast<int>(PollTimeoutMs()));
    // An interrupted poll is no failure; the revents are still 0, so that round handles no socket
    // but still dispatches what is due.
    if (rc < 0 && errno != EINTR) break;
    if (stop_) break;
    // Reading sets the counter back to 0; otherwise poll would return at once each round. One read
    // takes in several wakes.
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      ssize_t n = ::read(wake_fd_, &count, sizeof count);
      (void)n;
    }
    // Advances only for printers that listen, since `&&` skips the increment for the others, and
    // so stays in step with how the listeners were added.
    size_t k = 1;
    for (auto& printer : printers_)
      if (printer->tcp_listen_fd >= 0 && (fds[k++].revents & POLLIN)) AcceptTcp(*printer);
    // Clients accepted just now are not in `fds` yet; they are polled next round.
    for (size_t i = 0, fi = tcp_first; fi < control_listen; ++fi) {
      // `fi` walks the poll array, which keeps its size, and `i` the client vector, which shrinks
      // on a close. After a close only `fi` advances, so the two still name the same client.
      bool closed = false;
      // POLLOUT alone needs nothing here; pending bytes are flushed for all TCP clients after
      // Dispatch.
      if (fds[fi].revents & (POLLIN | POLLHUP | POLLERR)) ReadTcp(tcp_clients_[i], closed);
      if (closed) {
        CloseTcp(i);
        continue;
      }
      ++i;
    }
    for (size_t i = 0, fi = control_first; fi < fds.size(); ++fi) {
      bool closed = false;
      // POLLOUT is included because ServeControl also sends the rest of an earlier answer.
      if (fds[fi].revents & (POLLIN | POLLHUP | POLLERR | POLLOUT)) ServeControl(control_clients_[i], closed);
      if (closed) {
        ::close(control_clients_[i].fd);
        control_clients_.erase(control_clients_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      ++i;
    }
    // Done after the loop over the control clients, so that every client it visits has a slot in
    // `fds`.
    if (control_fd_ >= 0 && (fds[control_listen].revents & POLLIN)) AcceptControl();
    // Comes after the reading, so that a reply due immediately leaves in the same round.
    Dispatch();
    // Tries every client and not only those poll found writable, since Dispatch may just have
    // filled an empty buffer.
    for (size_t i = 0; i < tcp_clients_.size();) {
      TcpClient& c = tcp_clients_[i];
      bool alive = FlushSome(c.fd, c.out);
      if (!alive || (c.close_after_flush && c.out.empty())) {
        CloseTcp(i);
        continue;
      }
      ++i;
    }
    CheckFaultFile(false);
  }
  // Reached after Stop as well as after a poll failure, so the values are saved in both cases.
  for (auto& printer : printers_) {
    std::lock_guard<std::mutex> lock(printer->mutex);
    std::string error;
    if (!printer->options.values_file.empty() && !printer->engine->SaveValues(printer->options.values_file, error))
      std::fprintf(stderr, "talvoris-emulator: %s\n", error.c_str());
  }
}

// The flag is set before the write, so the loop finds it set when it wakes instead of going back
// to sleep.
void Server::Impl::Stop() {
  stop_ = true;
  uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;
}

// Compares exactly, including case; null when no printer matches.
Printer* Server::Impl::PrinterFor(std::string_view serial) {
  for (auto& printer : printers_)
    if (printer->options.serial == serial) return printer.get();
  return nullptr;
}

// An unplugged or TCP-only printer has an empty socket path, and one without TCP has port 0.
std::vector<PrinterEndpoint> Server::Impl::Endpoints() const {
  std::vector<PrinterEndpoint> out;
  for (const auto& printer : printers_)
    out.push_back({printer->options.serial, printer->options.model,
                   printer->device ? printer->device->SocketPath() : std::string(), printer->tcp_port});
  return out;
}

// Runs one command line, optionally led by "@serial". The answer is zero or more lines of data
// followed by a line "ok", or a line beginning "error"; SendControlCommand relies on that ending.
// It serves the control socket and Server::Control alike, and control_mutex_ keeps two plug or
// unplug commands from overlapping.
std::string Server::Impl::Control(std::string_view line_in) {
  std::lock_guard<std::mutex> control_lock(control_mutex_);
  std::string_view line = TrimControl(line_in);
  Printer* printer = printers_.front().get();
  if (!line.empty() && line[0] == '@') {
    size_t blank = line.find(' ');
    std::string_view serial = line.substr(1, blank == std::string_view::npos ? line.size() - 1 : blank - 1);
    printer = PrinterFor(serial);
    if (!printer) return "error no printer with the serial " + std::string(serial) + "\n";
    line = blank == std::string_view::npos ? std::string_view() : TrimControl(line.substr(blank));
  }
  std::istringstream args{std::string(line)};
  std::string command;
  args >> command;
  if (command.empty()) return "error empty command\n";
  if (command == "ping") return "ok\n";
  if (command == "printers") {
    // One line per printer, for example "A1 RK-210 usb=- tcp=9100", with "-" for a transport it
    // lacks.
    std::string out;
    for (const PrinterEndpoint& e : Endpoints())
      out += e.serial + " " + e.model + " usb=" + (e.usb_socket.empty() ? "-" : e.usb_socket) +
             " tcp=" + (e.tcp_port ? std::to_string(e.tcp_port) : "-") + "\n";
    return out + "ok\n";
  }
  if (command == "unplug" || command == "plug") {
    // Outside the printer's lock: unplugging waits for the bus thread, which takes it.
    if (options_.bus_dir.empty() || !printer->options.usb) return "error the printer is not on the virtual bus\n";
    if (command == "unplug") {
      if (printer->device) printer->device->Unplug();
      // Declared outside the inner block, so the device is destroyed after the lock is released;
      // under the lock only the pointer is moved.
      std::unique_ptr<VirtualDevice> gone;
      {
        std::lock_guard<std::mutex> lock(printer->mutex);
        gone = std::move(printer->device);
      }
      return "ok\n";
    }
    {
      std::lock_guard<std::mutex> lock(printer->mutex);
      // Plugging in twice is harmless and answers ok. The lock covers just this test, as PlugIn
      // takes it itself.
      if (printer->device) return "ok\n";
    }
    std::string error;
    if (!PlugIn(*printer, error)) return "error " + error + "\n";
    return "ok\n";
  }
  // Held for the whole command. The mutex is not recursive, so RunCommand and what it calls must
  // not take it again.
  std::lock_guard<std::mutex> lock(printer->mutex);
  return RunCommand(*printer, command, args);
}

// Needs the caller to hold the printer's mutex. `args` has already given up the command word; what
// is left, trimmed, is the argument text.
std::string Server::Impl::RunCommand(Printer& printer, const std::string& command, std::istringstream& args) {
  Engine& engine = *printer.engine;
  std::string rest;
  std::getline(args, rest);
  rest = std::string(TrimControl(rest));
  if (command == "fault") {
    std::string error;
    std::optional<Fault> fault = ParseFault(rest, error);
    if (!fault) return "error " + error + "\n";
    engine.AddFault(std::move(*fault));
    return "ok\n";
  }
  if (command == "clear") {
    engine.ClearFaults();
    // A flood ends with the answer, not at the loop's next round.
    if (printer.device) printer.device->SetFlood(false);
    return "ok\n";
  }
  if (command == "faults") {
    std::string out;
    for (const Fault& f : engine.Faults()) out += FaultToText(f) + "\n";
    return out + "ok\n";
  }
  if (command == "log") {
    std::string out;
    for (const std::string& l : engine.Log()) out += l + "\n";
    return out + "ok\n";
  }
  if (command == "log-clear") {
    engine.ClearLog();
    return "ok\n";
  }
  if (command == "status") {
    char buf[8];
    // The status byte prints as two hex digits, for example 0x18 as "18".
    std::snprintf(buf, sizeof buf, "%02X\n", engine.StatusByte());
    return std::string(buf) + "ok\n";
  }
  if (command == "get" || command == "set") {
    std::istringstream in(rest);
    std::string code, value_text;
    in >> code >> value_text;
    Bytes key = HexStrToAnsiStr(code, false);
    // Two digits and one resulting byte are both required, so neither a single digit nor a pair
    // that is not hex passes.
    if (key.size() != 1 || code.size() != 2) return "error an item code is two hex digits\n";
    if (command == "get") {
      std::optional<int32_t> value = engine.ItemValue(key[0]);
      if (!value) return "error no item " + AsciiUpper(code) + "\n";
      return std::to_string(*value) + "\nok\n";
    }
    std::optional<int32_t> value = ParseInt32(value_text);
    if (!value) return "error set needs a code and a whole number\n";
    if (!engine.SetItemValue(key[0], *value)) return "error no item " + AsciiUpper(code) + "\n";
    return "ok\n";
  }
  if (command == "save") {
    // Without an argument the printer's own values= file is used.
    std::string path = rest.empty() ? printer.options.values_file : rest;
    if (path.empty()) return "error save needs a file (the printer has no values=)\n";
    std::string error;
    if (!engine.SaveValues(path, error)) return "error " + error + "\n";
    return "ok\n";
  }
  if (command == "split") {
    bool on = false;
    if (!ParseBool(rest, on)) return "error split on|off\n";
    engine.SetMenuSplit(on);
    return "ok\n";
  }
  if (command == "transfer") {
    std::optional<int32_t> size = ParseInt32(rest, false);
    if (!size || *size < 1 || static_cast<uint32_t>(*size) > virtual_usb::kMaxPayload)
      return "error transfer <bytes>, 1 to " + std::to_string(virtual_usb::kMaxPayload) + "\n";
    // Stored even when no device is plugged in, so that the next plug applies it.
    printer.options.transfer_size = static_cast<size_t>(*size);
    if (printer.device) printer.device->SetTransferSize(printer.options.transfer_size);
    return "ok\n";
  }
  if (command == "print-data") {
    const Bytes& data = engine.PrintData();
    // Shows the end of the data, not its start: of 70000 bytes held, the output begins at offset
    // 4464. The line before it gives the engine's own count.
    size_t shown = std::min(data.size(), kMaxPrintDataShown);
    return std::to_string(engine.PrintDataCount()) + "\n" +
           HexWithBlanks({data.data() + (data.size() - shown), shown}) + "\nok\n";
  }
  if (command == "timing") {
    std::istringstream in(rest);
    std::string name, ms_text;
    in >> name >> ms_text;
    std::optional<int32_t> ms = ParseInt32(ms_text, false);
    if (!ms || !engine.SetTiming(name, *ms)) return "error timing <name> <ms>, names as the -ms= options\n";
    return "ok\n";
  }
  // The text has to end with a newline, or the closing ok would not stand on a line of its own.
  if (command == "counters") return engine.Counters().ToText() + "ok\n";
  if (command == "card-length") {
    std::optional<int32_t> length = ParseInt32(rest, false);
    if (!length || *length < 0 || *length > 0xFFFF) return "error card-length 0 ... 65535 (1/60 inch)\n";
    engine.SetCardLength(static_cast<uint16_t>(*length));
    return "ok\n";
  }
  // Passed on unchanged, so RunStateCommand has to supply the closing line itself.
  if (command == "state") return RunStateCommand(engine, rest);
  if (command == "drop-replies") {
    engine.DropQueuedReplies();
    return "ok\n";
  }
  return "error unknown command \"" + command + "\"\n";
}

// ---------------------------------------------------------------------------------------

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr can only destroy Impl where its definition is known.
Server::~Server() = default;

// Returns null with `error` set when Open fails. On success the ports are already listening, so
// clients can connect before Run is called; they are served once it runs.
std::unique_ptr<Server> Server::Create(ServerOptions options, const Clock& clock, std::string& error) {
  auto impl = std::make_unique<Impl>(std::move(options), clock);
  if (!impl->Open(error)) return nullptr;
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::Run() { impl_->Run(); }
void Server::Stop() { impl_->Stop(); }
std::string Server::Control(std::string_view line) { return impl_->Control(line); }
std::vector<PrinterEndpoint> Server::Endpoints() const { return impl_->Endpoints(); }

// The client side of the control socket: sends one line and waits for the closing line of the
// answer. True means "ok"; for "error ..." it returns false with the text after that word in
// `error`. The timeout applies to each wait, not to the whole exchange.
bool SendControlCommand(const std::string& socket_path, std::string_view line, std::string& answer,
                        std::string& error, int timeout_ms) {
  answer.clear();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) {
    error = "control socket path too long";
    return false;
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = SystemError("cannot reach " + socket_path);
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::string request = std::string(line) + "\n";
  // Set after connect, so connecting itself still blocks.
  SetNonBlocking(fd);
  bool ok = FlushSome(fd, request);
  // The answer ends with a line "ok" or a line beginning "error".
  auto complete = [&] {
    // Takes the last line by searching for the newline before the final one: in "18\nok\n" that is
    // at index 2, which leaves "ok\n". For a lone newline, `size() - 2` wraps to the largest
    // value, the search finds that newline itself and the last line is empty, so the answer is not
    // complete.
    if (answer.empty() || answer.back() != '\n') return false;
    size_t start = answer.rfind('\n', answer.size() - 2);
    std::string_view last = std::string_view(answer).substr(start == std::string::npos ? 0 : start + 1);
    return last == "ok\n" || last.starts_with("error");
  };
  // Also reads while the request is still going out, so neither side waits for the other with full
  // buffers.
  while (ok && (!request.empty() || !complete())) {
    pollfd p{fd, static_cast<short>(POLLIN | (request.empty() ? 0 : POLLOUT)), 0};
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc <= 0) {
      error = rc == 0 ? "no answer from " + socket_path : SystemError("poll");
      ok = false;
      break;
    }
    // Leaves `ok` true: whether the exchange succeeded is decided after the loop by whether a
    // complete answer has arrived.
    if (!request.empty() && !FlushSome(fd, request)) break;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) answer.append(buf, static_cast<size_t>(n));
    else if (n == 0) break;
    else if (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK) break;
  }
  ::close(fd);
  if (!ok) return false;
  if (!complete()) {
    error = "the emulator closed the control connection early";
    return false;
  }
  size_t start = answer.rfind('\n', answer.size() - 2);
  std::string_view last = std::string_view(answer).substr(start == std::string::npos ? 0 : start + 1);
  if (last.starts_with("error")) {
    // Skips the five letters of "error"; trimming removes the blank and the newline around the
    // text.
    error = std::string(TrimControl(last.substr(5)));
    return false;
  }
  return true;
}

}  // namespace talvoris::emulator
