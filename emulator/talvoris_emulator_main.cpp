// talvoris-emulator: serves emulated printers on the virtual USB bus and on raw TCP ports, or
// (with --send) sends one control command to a running emulator. See emulator/README.md.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/server.h"
#include "portlib/bus.h"
#include "platform/program_info.h"

namespace {

using talvoris::emulator::Server;

// A signal handler gets no context argument, so it finds the server here. Null makes OnSignal do
// nothing.
Server* g_server = nullptr;

// Only asks for the stop. Run() then returns in main, so the values files are saved by ordinary
// code and not inside the handler.
void OnSignal(int) {
  if (g_server) g_server->Stop();
}

constexpr char kUsage[] =
    "usage: talvoris-emulator [--bus DIR] --printer PRINTER [--printer PRINTER ...]\n"
    "                         [--log FILE] [--faults FILE] [--control SOCKET]\n"
    "       talvoris-emulator --control SOCKET --send COMMAND\n"
    "       talvoris-emulator --help | --version\n"
    "\n"
    "PRINTER: model=NAME,serial=SN[,menu=FILE][,printer-menu=FILE][,tcp=PORT][,usb=0]\n"
    "      [,device-id=TEXT][,name=ENTRY][,values=FILE][,log=FILE][,split=1]\n"
    "      [,type2=CODE:CODE][,<timing>-ms=N][,pages=N][,ink=N][,card-length=N]\n"
    "--bus defaults to $TALVORIS_VIRTUAL_USB. Models with their own command set:\n"
    "RK-210, RK-330 (passbook), IJ-560 (ink-jet); any other name answers everything.\n";

void Usage(FILE* out) { std::fputs(kUsage, out); }

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> answered = talvoris::AnswerHelpOrVersion(argc, argv, "talvoris-emulator", kUsage))
    return *answered;
  talvoris::emulator::ServerOptions options;
  // Read before the arguments, so a --bus on the command line replaces it.
  options.bus_dir = talvoris::EnvOr("TALVORIS_VIRTUAL_USB", "");
  std::string send;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves the loop's own index onto the value, so the next round starts after it: in "--log x
    // --bus y" the call for --log takes x and the loop goes on at --bus. With nothing left it ends
    // the program with status 2, as the other command-line errors do.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "talvoris-emulator: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--bus") {
      options.bus_dir = value("--bus");
    } else if (arg == "--printer") {
      std::string error;
      auto printer = talvoris::emulator::ParsePrinterOptions(value("--printer"), error);
      if (!printer) {
        std::fprintf(stderr, "talvoris-emulator: --printer: %s\n", error.c_str());
        return 2;
      }
      options.printers.push_back(std::move(*printer));
    } else if (arg == "--log") {
      options.log_file = value("--log");
    } else if (arg == "--faults") {
      options.faults_file = value("--faults");
    } else if (arg == "--control") {
      options.control_socket = value("--control");
    } else if (arg == "--send") {
      send = value("--send");
    } else {
      std::fprintf(stderr, "talvoris-emulator: unknown argument %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }

  // With a command to send the process is only a client: it builds no server, and printers given
  // on the same command line go unused.
  if (!send.empty()) {
    if (options.control_socket.empty()) {
      std::fprintf(stderr, "talvoris-emulator: --send needs --control SOCKET\n");
      return 2;
    }
    std::string answer, error;
    bool ok = talvoris::emulator::SendControlCommand(options.control_socket, send, answer, error);
    std::fputs(answer.c_str(), stdout);
    // An answer that ends with "error" has just been printed with its reason, so this message is
    // kept for the case where no answer came.
    if (!ok && answer.empty()) std::fprintf(stderr, "talvoris-emulator: %s\n", error.c_str());
    return ok ? 0 : 1;
  }

  // Declared before the server, which is created with a reference to it, so it is destroyed after
  // the server.
  talvoris::emulator::SystemClock clock;
  std::string error;
  std::unique_ptr<Server> server = Server::Create(std::move(options), clock, error);
  if (!server) {
    std::fprintf(stderr, "talvoris-emulator: %s\n", error.c_str());
    return 1;
  }
  // Set before the handlers are installed, so that the first signal they catch already finds the
  // server.
  g_server = server.get();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a connection the client has closed then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // Tests wait for "ready"; the lines before it say where each printer is.
  for (const auto& e : server->Endpoints())
    std::printf("printer %s %s usb=%s tcp=%s\n", e.serial.c_str(), e.model.c_str(),
                e.usb_socket.empty() ? "-" : e.usb_socket.c_str(),
                e.tcp_port ? ("127.0.0.1:" + std::to_string(e.tcp_port)).c_str() : "-");
  std::printf("ready\n");
  // Stdout is fully buffered when it is a pipe; without the flush a waiting test might not see
  // "ready" while Run() blocks.
  std::fflush(stdout);
  server->Run();
  // The server is destroyed when main returns; a late signal must not reach it through this
  // pointer.
  g_server = nullptr;
  return 0;
}
