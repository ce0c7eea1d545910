/*
 * Forks and execs the program with its stdout on a pipe and its stderr in a file, then reads the
 * pipe until the line "ready", keeping a record of each "printer " line on the way. Later commands
 * each open a connection of their own to the control socket and read until the closing line, so
 * they share no state but the socket's path. The log and count queries go through that same call.
 * Stopping is done by the destructor and by the constructor's own failure path.
 */
#include "tests/support/emulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"

namespace talvoris::test {
namespace {

using Clock = std::chrono::steady_clock;

// Time left for poll, held at 0 or above because a negative timeout makes poll wait without end.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// "printer SERIAL MODEL usb=PATH tcp=HOST:PORT" as the emulator prints it at start.
EmulatedPrinter ParsePrinterLine(const std::string& line) {
  std::istringstream in(line);
  std::string word, usb, tcp;
  EmulatedPrinter printer;
  in >> word >> printer.serial >> printer.model >> usb >> tcp;
  if (usb.starts_with("usb=") && usb != "usb=-") printer.usb_socket = usb.substr(4);
  // The last colon precedes the port, so a host with colons parses too: "tcp=[::1]:9100" gives
  // 9100.
  if (size_t colon = tcp.rfind(':'); tcp.starts_with("tcp=") && colon != std::string::npos)
    printer.tcp_port = std::stoi(tcp.substr(colon + 1));
  return printer;
}

}  // namespace

EmulatorProcess::EmulatorProcess(const std::string& program, const std::string& bus_dir,
                                 const std::vector<std::string>& printer_options, int start_timeout_ms) {
  control_socket_ = folder_.File("control");
  std::string err_file = folder_.File("emulator.err");
  std::vector<std::string> args = {program};
  if (!bus_dir.empty()) args.insert(args.end(), {"--bus", bus_dir});
  for (const std::string& option : printer_options) args.insert(args.end(), {"--printer", option});
  args.insert(args.end(), {"--control", control_socket_});
  // The pointers lead into args, which must not change from here on. They are made before the fork
  // because allocating in the child could hang on a lock held by another thread.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("emulator fixture: pipe failed");
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw std::runtime_error("emulator fixture: fork failed");
  }
  if (pid == 0) {
    // Only async-signal-safe calls here: the test process may have threads.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the signal would not come; a changed parent PID
    // shows that case.
    if (getppid() != parent) _exit(127);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out_pipe[1], 1);
    if (err >= 0) dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With this copy of the write end open, read would not see the end of the pipe when the child
  // exits.
  close(out_pipe[1]);
  pid_ = pid;
  stdout_fd_ = out_pipe[0];

  // Read the announcement up to "ready".
  auto deadline = Clock::now() + std::chrono::milliseconds(start_timeout_ms);
  std::string pending;
  for (;;) {
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == "ready") return;
      if (line.starts_with("printer ")) printers_.push_back(ParsePrinterLine(line));
    }
    pollfd pfd{stdout_fd_, POLLIN, 0};
    int ready = poll(&pfd, 1, RemainingMs(deadline));
    char buffer[1024];
    ssize_t n = ready > 0 ? read(stdout_fd_, buffer, sizeof buffer) : -1;
    if (n <= 0) {
      // A constructor that throws does not get its destructor run, so the child must be stopped
      // here. The message can still read the error file, as folder_ is destroyed only afterwards.
      Stop();
      throw std::runtime_error(std::string("emulator fixture: ") + (ready == 0 ? "no \"ready\" in time" : "it ended") +
                               ": " + ReadFileText(err_file));
    }
    pending.append(buffer, static_cast<size_t>(n));
  }
}

EmulatorProcess::~EmulatorProcess() { Stop(); }

// Both fields go back to -1, so a second call neither signals a reused PID nor closes a reused
// descriptor.
void EmulatorProcess::Stop() {
  if (pid_ > 0) {
    StopChildProcess(pid_);
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stdout_fd_ = -1;
}

const EmulatedPrinter& EmulatorProcess::Printer(const std::string& serial) const {
  for (const EmulatedPrinter& printer : printers_)
    if (printer.serial == serial) return printer;
  throw std::runtime_error("emulator fixture: no printer " + serial);
}

std::string EmulatorProcess::Control(const std::string& line) const {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, control_socket_.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("emulator fixture: cannot reach the control socket");
  }
  std::string request = line + "\n";
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that ends the test.
  bool sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  // The answer ends with a line "ok" or "error <why>".
  std::string answer;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  // Start of the first line not yet judged. For the lines "12" and "ok" it moves from 0 to 3, and
  // the three bytes before it, "12" and its newline, are returned.
  size_t last_line = 0;
  while (sent) {
    size_t nl;
    while ((nl = answer.find('\n', last_line)) != std::string::npos) {
      std::string_view closing(answer.data() + last_line, nl - last_line);
      if (closing == "ok") {
        close(fd);
        return answer.substr(0, last_line);
      }
      if (closing.starts_with("error")) {
        close(fd);
        throw std::runtime_error("emulator fixture: " + line + ": " + std::string(closing));
      }
      last_line = nl + 1;
    }
    pollfd pfd{fd, POLLIN, 0};
    char buffer[4096];
    ssize_t n = poll(&pfd, 1, RemainingMs(deadline)) > 0 ? read(fd, buffer, sizeof buffer) : -1;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  throw std::runtime_error("emulator fixture: no answer to " + line);
}

long EmulatorProcess::PrintDataCount(const std::string& serial) const {
  std::string answer = Control("@" + serial + " print-data");
  return std::stol(answer.substr(0, answer.find('\n')));
}

std::string EmulatorProcess::Log(const std::string& serial) const { return Control("@" + serial + " log"); }

// Text logged before the call counts too, and the check precedes the deadline test, so a timeout
// of 0 still looks once. Errors from Control pass through as exceptions.
bool EmulatorProcess::WaitForLog(const std::string& serial, const std::string& text, int timeout_ms) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (Log(serial).find(text) != std::string::npos) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace talvoris::test

