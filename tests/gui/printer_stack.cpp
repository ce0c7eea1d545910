/*
 * Builds a private printing setup in a fixed order and takes it down in reverse. The constructor
 * first points the environment at a scratch folder, then starts the emulator on a thread, then
 * cupsd with its queues, then the driver service on a second thread. Printers are matched to USB
 * ports and TCP endpoints by serial number throughout. Control() is the one way to the emulator's
 * command channel, and both TakeFrames() overloads read the frame log through it.
 */
#include "tests/gui/printer_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "comm/driver_protocol.h"
#include "portlib/portlib.h"
#include "tests/support/child_process.h"

namespace talvoris::test {

std::string PrinterStack::MenuFile(const std::string& model) {
  return std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/" + model + "_Settings.Dat";
}

// The environment is changed before either thread starts, because setenv is not safe while other
// threads read it. A printer that cannot be found after the start counts as a failed start.
PrinterStack::PrinterStack(PrinterStackOptions options) {
  try {
    folder_ = std::make_unique<TempFolder>();
    for (const char* dir : {"bus", "sys", "dev", "state", "locks"}) std::filesystem::create_directories(folder_->File(dir));
    Setenv("TALVORIS_VIRTUAL_USB", folder_->File("bus"));
    // The locks of printers off the virtual bus (network queues) stay in the stack's folder.
    Setenv("TALVORIS_LOCK_DIR", folder_->File("locks"));
    Setenv("TALVORIS_SYSFS_ROOT", folder_->File("sys"));
    Setenv("TALVORIS_DEV_ROOT", folder_->File("dev"));
    Setenv("TALVORIS_DRIVER_SOCKET", folder_->File("driver.sock"));
    // The client must never start a service of its own: this one answers.
    Setenv("TALVORIS_DRIVERD", folder_->File("no-driverd"));

    emulator::ServerOptions serverOptions;
    serverOptions.bus_dir = folder_->File("bus");
    for (const StackPrinter& p : options.printers) {
      emulator::PrinterOptions printer;
      printer.model = p.model;
      printer.serial = p.serial;
      printer.menu_file = p.menuFile.empty() ? MenuFile(p.model) : p.menuFile;
      printer.printer_menu_file = p.printerMenuFile;
      printer.card_length = p.cardLength;
      printer.timings = p.timings;
      // The port is not chosen here: the number in use is read back from Endpoints() when the
      // socket queue is added.
      for (const StackSocketQueue& q : options.socketQueues)
        if (q.serial == p.serial) printer.tcp_port = 0;
      serverOptions.printers.push_back(printer);
    }
    std::string error;
    emulator_ = emulator::Server::Create(serverOptions, clock_, error);
    if (!emulator_) throw std::runtime_error("the printer emulator does not start: " + error);
    emulatorThread_ = std::thread([this] { emulator_->Run(); });

    CupsServerOptions cupsOptions;
    cupsOptions.usb_backend = TALVORIS_USB_BACKEND;
    cups_ = std::make_unique<CupsServer>(cupsOptions);
    // Listed only once the emulator runs, since the queue URIs are taken from the ports found for
    // its printers.
    const std::vector<UsbPortEntry> ports = RefreshUsbPorts();
    for (const StackPrinter& p : options.printers) {
      bool found = false;
      for (const UsbPortEntry& port : ports) {
        if (port.serial != p.serial) continue;
        cups_->AddUsbQueue(p.queue, port.uri, p.model);
        found = true;
      }
      if (!found) throw std::runtime_error("printer " + p.serial + " is not on the virtual USB bus");
    }
    for (const StackSocketQueue& q : options.socketQueues) {
      bool found = false;
      for (const emulator::PrinterEndpoint& e : emulator_->Endpoints()) {
        if (e.serial != q.serial || !e.tcp_port) continue;
        cups_->AddSocketQueue(q.queue, e.tcp_port, e.model);
        found = true;
      }
      if (!found) throw std::runtime_error("printer " + q.serial + " is not on TCP");
    }

    DriverServiceOptions serviceOptions;
    serviceOptions.socket_path = folder_->File("driver.sock");
    serviceOptions.state_dir = folder_->File("state");
    serviceOptions.resolver = &resolver_;
    serviceOptions.timing = options.timing;
    service_ = DriverService::Create(serviceOptions, error);
    if (!service_) throw std::runtime_error("the driver service does not start: " + error);
    serviceThread_ = std::thread([this] { service_->Run(); });
  } catch (...) {
    // A constructor that throws never gets its destructor run, and destroying a thread that is
    // still joinable ends the process, so the parts already started are stopped here.
    Shutdown();
    throw;
  }
}

PrinterStack::~PrinterStack() { Shutdown(); }

// Copes with a half-built stack: parts that were never created are null and skipped.
void PrinterStack::Shutdown() {
  if (service_) {
    service_->Stop();
    serviceThread_.join();
    service_.reset();
  }
  // The client's request block outlives the calls; the next stack starts without it.
  ::shm_unlink(DriverBlockName(::getuid()).c_str());
  cups_.reset();
  if (emulator_) {
    emulator_->Stop();
    emulatorThread_.join();
    emulator_.reset();
  }
  // Goes after the service and the emulator, whose socket, state and bus directories lie in it.
  folder_.reset();
  // Undone newest first, so a variable set twice would end with its oldest value.
  for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
    if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
    else unsetenv(it->first.c_str());
  }
  savedEnv_.clear();
}

void PrinterStack::Setenv(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  // The old value is copied before setenv, which may invalidate the pointer from getenv; nullopt
  // keeps "was not set" apart from "was empty".
  savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  setenv(name, value.c_str(), 1);
}

std::string PrinterStack::Control(const std::string& serial, const std::string& line) {
  const std::string answer = emulator_->Control("@" + serial + " " + line);
  if (!answer.ends_with("ok\n")) throw std::runtime_error("emulator: " + line + ": " + answer);
  // Drops the three characters of "ok\n" but keeps the newline before them: "2\nok\n" becomes
  // "2\n".
  return answer.substr(0, answer.size() - 3);
}

std::vector<std::string> PrinterStack::TakeFrames(const std::string& serial) {
  std::vector<std::string> frames = FramesInLog(Control(serial, "log"));
  Control(serial, "log-clear");
  return frames;
}

std::vector<std::string> PrinterStack::TakeFrames(const std::string& serial, size_t atLeast) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Running out of time is no error: the frames that did come are returned, and the caller's
  // comparison shows what is absent.
  while (FramesInLog(Control(serial, "log")).size() < atLeast && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return TakeFrames(serial);
}

}  // namespace talvoris::test
