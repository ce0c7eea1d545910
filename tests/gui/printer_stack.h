#pragma once
// The printers behind the windows in form tests and screenshots: the printer emulator serving
// sample printers on a private virtual USB bus (in a thread of this process), a private cupsd
// with one usb:// queue per printer, and the driver service in this process, so both roads the
// windows use reach the emulator: the page reads over USB and the item reads and settings over
// the driver channel. While it lives, the TALVORIS_* variables point the port library and the
// driver client at these; they are put back when it goes.
//
// Only one may live at a time in a process (the driver service takes the user's request block).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/driver_service.h"
#include "driver/printer_link.h"
#include "driver/queue_resolver.h"
#include "emulator/clock.h"
#include "emulator/server.h"
#include "tests/support/cups_server.h"
#include "tests/support/temp_folder.h"

namespace talvoris::test {

struct StackPrinter {
  std::string queue;   // the cupsd queue, which is the printer name the program is given
  std::string model;   // "RK-210": the menu is resources/Scheme/<model>_Settings.Dat
  std::string serial;  // also the emulator's address for Control()
  // The printer's items from this menu instead of the model's sample menu (the RK-330 keeps
  // its items in resources/Scheme/printer/RK-330_Printer.Dat).
  std::string menuFile = {};
  // The menu the printer holds for the menu download; none when empty.
  std::string printerMenuFile = {};
  // What a card measurement finds, 1/60 inch; the model's default when empty.
  std::optional<uint16_t> cardLength = {};
  // Timings of the model by name ("card-measure", ...), in ms.
  std::vector<std::pair<std::string, int64_t>> timings = {};
};

// A network queue: the printer of that serial also serves a TCP port, and a socket:// queue of
// this name leads to it (its port name lacks "USB").
struct StackSocketQueue {
  std::string queue;
  std::string serial;
};

struct PrinterStackOptions {
  std::vector<StackPrinter> printers;
  std::vector<StackSocketQueue> socketQueues;
  // How the driver service collects a reply; the default waits 300 ms of silence per reply.
  ExchangeTiming timing;
};

class PrinterStack {
 public:
  // Starts the three parts; throws std::runtime_error when one cannot start.
  explicit PrinterStack(PrinterStackOptions options);
  ~PrinterStack();
  PrinterStack(const PrinterStack&) = delete;
  PrinterStack& operator=(const PrinterStack&) = delete;

  CupsServer& Cups() { return *cups_; }
  // A scratch folder that lives as long as the stack.
  TempFolder& Folder() { return *folder_; }
  // The sample menu of a model.
  static std::string MenuFile(const std::string& model);

  // One emulator control command for the printer `serial` ("set 20 1", "get 20", "fault delay
  // 300 on=0503", "clear", "log", "log-clear"); the answer without its closing "ok". Throws when
  // the emulator answers with an error.
  std::string Control(const std::string& serial, const std::string& line);
  // The frames the printer received since the last call (its log is emptied), each as the hex
  // text of the whole frame: "1B 1D 1E 05 01 1B 1D 1F".
  std::vector<std::string> TakeFrames(const std::string& serial);
  // The same, once at least `atLeast` frames have come (waiting up to 30 s): a command sent
  // without asking a reply may still be on its way when the sender has finished.
  std::vector<std::string> TakeFrames(const std::string& serial, size_t atLeast);

 private:
  void Setenv(const char* name, const std::string& value);
  void Shutdown();

  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
  std::unique_ptr<TempFolder> folder_;
  emulator::SystemClock clock_;
  std::unique_ptr<emulator::Server> emulator_;
  std::thread emulatorThread_;
  std::unique_ptr<CupsServer> cups_;
  SpoolerUriResolver resolver_;
  std::unique_ptr<DriverService> service_;
  std::thread serviceThread_;
};

}  // namespace talvoris::test
