#pragma once
// Serves emulated printers: each on the virtual USB bus (portlib/virtual_device.h) and/or on a
// raw TCP port of 127.0.0.1, with a control socket and a fault file through which tests in other
// processes inject faults and read the log while it runs. emulator/README.md describes the
// command line, the control commands and the fault file.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/clock.h"
#include "portlib/virtual_device.h"

namespace talvoris::emulator {

// One printer of the command line: "menu=FILE,model=RK-210,serial=SN1,tcp=9100,...".
struct PrinterOptions {
  std::string model;              // model=      (required)
  std::string serial;             // serial=     (required)
  std::string menu_file;          // menu=       the setting items
  std::string printer_menu_file;  // printer-menu=  the menu it holds for the download
  std::string device_id;          // device-id=  IEEE 1284 ID; default MFG/MDL/CLS of the model
  std::string bus_name;           // name=       entry on the virtual bus; default its position
  std::string values_file;        // values=     loaded at start, saved on 05 02 and at the end
  std::string log_file;           // log=        this printer's log lines
  std::optional<int> tcp_port;    // tcp=        raw port on 127.0.0.1 (0: any free port)
  bool usb = true;                // usb=0       not on the virtual bus
  bool menu_split = false;        // split=1     the menu reply comes in two pieces
  // transfer=N  the most bytes one USB read hands over (usblp: 1024)
  size_t transfer_size = VirtualDevice::kDefaultTransferSize;
  // <name>-ms=N: a timing of the model (model.h SetTimingByName), e.g. clean-ms=500.
  std::vector<std::pair<std::string, int64_t>> timings;
  std::optional<uint32_t> page_count;   // pages=N      printed pages so far
  std::optional<uint8_t> ink_level;     // ink=N        percent of ink left
  std::optional<uint16_t> card_length;  // card-length=N  what a card measurement finds, 1/60 inch
  std::vector<uint8_t> type2_items;     // type2=20:21  one-byte items answered in the two-byte form
};

// Parses a printer's "key=value,key=value" text; empty with `error` set on a bad key or value.
std::optional<PrinterOptions> ParsePrinterOptions(std::string_view text, std::string& error);

struct ServerOptions {
  std::string bus_dir;         // virtual USB bus directory; empty: no printer on the bus
  std::vector<PrinterOptions> printers;
  std::string log_file;        // every printer's log lines, each after "[SERIAL] "
  std::string faults_file;     // re-read whenever it changes
  std::string control_socket;  // Unix socket for control commands (mode 0600)
};

// What a running printer can be reached by.
struct PrinterEndpoint {
  std::string serial;
  std::string model;
  std::string usb_socket;  // empty when not on the bus
  int tcp_port = 0;        // 0 when not on TCP
};

class Server {
 public:
  // Builds every printer and opens its transports. Null with `error` set when a menu does not
  // load, a port cannot be bound or the bus entry cannot be made.
  static std::unique_ptr<Server> Create(ServerOptions options, const Clock& clock, std::string& error);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until Stop(); then saves the values files.
  void Run();
  // Ends Run(). Safe from any thread and from a signal handler.
  void Stop();

  // Answers one control command as the control socket does: result lines, then "ok" or
  // "error <why>", each ended by a new line. Thread-safe.
  std::string Control(std::string_view line);

  std::vector<PrinterEndpoint> Endpoints() const;

  class Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Client side of the control socket: sends `line`, returns the whole answer in `answer`.
// False with `error` when the socket cannot be reached or the answer ends with "error".
bool SendControlCommand(const std::string& socket_path, std::string_view line, std::string& answer,
                        std::string& error, int timeout_ms = 5000);

}  // namespace talvoris::emulator
