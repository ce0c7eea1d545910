#pragma once
// Runs talvoris-emulator as a child process, for tests whose printers must be reached by other
// processes (a cupsd and its backends, the driver service): starts it on a virtual USB bus with
// a control socket in a temporary folder, waits for its "ready" line, and stops it again.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace talvoris::test {

// A printer as the emulator announced it at start.
struct EmulatedPrinter {
  std::string serial;
  std::string model;
  std::string usb_socket;  // empty when not on the bus
  int tcp_port = 0;        // 0 when not on TCP
};

class EmulatorProcess {
 public:
  // Starts `program` (the talvoris-emulator executable) with one --printer per option text
  // ("model=RK-210,serial=RK0001,tcp=0", see emulator/README.md) on the bus folder `bus_dir`
  // (empty: no bus). Throws std::runtime_error, with the emulator's error output, when it does
  // not report ready within `start_timeout_ms`.
  EmulatorProcess(const std::string& program, const std::string& bus_dir, const std::vector<std::string>& printer_options,
                  int start_timeout_ms = 10000);
  // Stops the emulator (SIGTERM, then SIGKILL after 5 s).
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  const std::vector<EmulatedPrinter>& Printers() const { return printers_; }
  // The printer with this serial; throws when there is none.
  const EmulatedPrinter& Printer(const std::string& serial) const;

  // Sends one control command ("@SERIAL log", "clear", ...). Returns the answer without its
  // closing "ok" line; throws when the emulator answers "error ..." or cannot be reached.
  std::string Control(const std::string& line) const;
  // Print data bytes the printer received so far ("print-data" count).
  long PrintDataCount(const std::string& serial) const;
  // The printer's log lines, one per line.
  std::string Log(const std::string& serial) const;
  // Waits until the printer's log contains `text`; false after `timeout_ms`.
  bool WaitForLog(const std::string& serial, const std::string& text, int timeout_ms = 5000) const;

  const std::string& ControlSocket() const { return control_socket_; }

 private:
  void Stop();

  TempFolder folder_;
  std::string control_socket_;
  int pid_ = -1;
  int stdout_fd_ = -1;
  std::vector<EmulatedPrinter> printers_;
};

}  // namespace talvoris::test
