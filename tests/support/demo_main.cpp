// talvoris-demo: the program on emulated printers, with no hardware and no system setup.
// Starts the printer emulator (RK-210, IJ-560 and RK-330 on a private virtual USB bus), a
// private cupsd with one queue per printer, and the driver service, then runs
// talvoris-settings with the given arguments and tears everything down when it ends.
//
//   talvoris-demo [PRINTER [RUNMODE [ITEM]]]      (default printer: RK-210)
//
// Everything it makes lies in one temporary folder, the program's work folder and runtime
// folder too, and goes with it on every way out. SIGTERM, SIGINT and SIGHUP are passed on to the
// program (which closes its windows as a user would); the demo then stops the rest and ends
// with the program's exit code. An export the run wrote (run modes 101 and 99) is kept in the
// current folder as PRINTER-values.txt, and its path printed.
//
// With TALVORIS_DEMO_PREFIX set (e.g. /usr) it runs the installed programs of that prefix on their
// installed files instead: the emulator takes the installed sample menus, the queues use the
// installed CUPS backend's talvoris:// URIs, and the program finds its driver folder by itself.
// Each model gets one queue, for its first printer listed: usblp printers (TALVORIS_SYSFS_ROOT and
// TALVORIS_DEV_ROOT may lay out a fake one) come before the emulated ones.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "portlib/portlib.h"
#include "tests/support/cups_server.h"
#include "tests/support/emulator_process.h"
#include "tests/support/temp_folder.h"
#include "platform/program_info.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The signal that asked the demo to end (0: none), and the program it is passed on to.
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_program = 0;

void OnSignal(int signal) {
  g_signal = signal;
  const pid_t program = g_program;
  if (program > 0) ::kill(program, signal);
}

void SetSignalAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signal : kForwardedSignals) ::sigaction(signal, &action, nullptr);
}

// Ends the demo's setup early when a signal came while it ran; the folders go as the objects
// that made them are destroyed.
struct Interrupted {
  int signal;
};
void StopIfSignalled() {
  if (g_signal != 0) throw Interrupted{g_signal};
}

std::string ProgramFolder() { return fs::canonical("/proc/self/exe").parent_path().string(); }

// Starts a program. As `the_program` it gets the signals the demo is asked to end with; the
// signals are held back over the fork so none reaches a child that has not yet got its own
// handling, and none is lost between the fork and the recording of the pid.
pid_t Spawn(const std::vector<std::string>& args, bool the_program = false) {
  sigset_t held, previous;
  sigemptyset(&held);
  for (int signal : kForwardedSignals) sigaddset(&held, signal);
  ::sigprocmask(SIG_BLOCK, &held, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    SetSignalAction(SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
  }
  if (the_program && pid > 0) {
    g_program = pid;
    // A signal that came before the program existed is passed on now.
    if (g_signal != 0) ::kill(pid, g_signal);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits up to `timeout_ms` for a process that is not our child to be gone.
bool WaitGone(pid_t pid, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A driver service the program started by itself on the demo's socket (when the demo's own was
// not there to answer) runs in the background, outside the demo's children: it is found by its
// socket and stopped too.
void StopServiceListeningOn(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ucred cred{};
  socklen_t len = sizeof cred;
  const bool found = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid > 0 &&
                     cred.uid == ::geteuid();
  if (fd >= 0) ::close(fd);
  if (!found) return;
  ::kill(cred.pid, SIGTERM);
  if (!WaitGone(cred.pid, 5000)) ::kill(cred.pid, SIGKILL);
}

// A folder of this user's alone inside the demo's folder.
std::string PrivateFolder(const talvoris::test::TempFolder& folder, const std::string& name) {
  const std::string path = folder.File(name);
  fs::create_directory(path);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr char kUsage[] =
      "usage: talvoris-demo [PRINTER [RUNMODE [ITEM]]]   (default printer: RK-210)\n"
      "       talvoris-demo --help | --version\n"
      "Runs talvoris-settings on emulated printers (RK-210, IJ-560, RK-330) behind a private\n"
      "print spooler and the driver service, all in a temporary folder, and ends with its exit code.\n"
      "SIGTERM, SIGINT and SIGHUP are passed on to talvoris-settings. The export of run modes 101\n"
      "and 99 is kept in the current folder as PRINTER-values.txt.\n";
  if (std::optional<int> answered = talvoris::AnswerHelpOrVersion(argc, argv, "talvoris-demo", kUsage))
    return *answered;
  SetSignalAction(OnSignal);
  const char* prefix = std::getenv("TALVORIS_DEMO_PREFIX");
  const bool installed = prefix && *prefix;
  const std::string bin = installed ? std::string(prefix) + "/bin" : ProgramFolder();
  const std::string scheme =
      installed ? std::string(prefix) + "/share/talvoris/Scheme" : std::string(TALVORIS_SOURCE_ROOT "/resources/Scheme");
  const std::string backend = installed ? std::string(prefix) + "/lib/cups/backend/talvoris" : bin + "/talvoris-usb-backend";
  const std::string printer = argc >= 2 ? argv[1] : "RK-210";
  // Where the export is kept; none for a name the program refuses as a file name anyway.
  std::error_code cwd_error;
  const fs::path here = fs::current_path(cwd_error);
  const bool keep_export = !cwd_error && !printer.empty() && printer.find('/') == std::string::npos &&
                           printer != "." && printer != "..";
  const std::string kept_export = keep_export ? (here / (printer + "-values.txt")).string() : std::string();
  try {
    talvoris::test::TempFolder folder;
    if (!installed) {
      // The installed driver files: <driver dir>/3/<model>_Settings.Dat.
      fs::create_directories(folder.File("driver/3"));
      for (const char* model : {"RK-210", "IJ-560", "RK-330"})
        fs::copy_file(scheme + "/" + model + "_Settings.Dat", folder.File(std::string("driver/3/") + model + "_Settings.Dat"));
      setenv("TALVORIS_DRIVER_DIR", folder.File("driver").c_str(), 1);
    }
    setenv("TALVORIS_VIRTUAL_USB", PrivateFolder(folder, "bus").c_str(), 1);
    setenv("TALVORIS_DRIVER_SOCKET", folder.File("driverd.sock").c_str(), 1);
    setenv("TALVORIS_DRIVERD_STATE", folder.File("driverd-state").c_str(), 1);
    StopIfSignalled();

    talvoris::test::EmulatorProcess emulator(
        bin + "/talvoris-emulator", folder.File("bus"),
        {"model=RK-210,serial=RK210-DEMO,menu=" + scheme + "/RK-210_Settings.Dat",
         "model=IJ-560,serial=IJ560-DEMO,menu=" + scheme + "/IJ-560_Settings.Dat",
         "model=RK-330,serial=RK330-DEMO,menu=" + scheme + "/printer/RK-330_Printer.Dat,printer-menu=" + scheme +
             "/printer/RK-330_Printer.Dat"});
    StopIfSignalled();
    talvoris::test::CupsServerOptions options;
    options.usb_backend = backend;
    talvoris::test::CupsServer cups(options);
    StopIfSignalled();
    talvoris::RefreshUsbPorts();
    std::vector<std::string> queued;
    for (const talvoris::UsbPortEntry& port : talvoris::CurrentUsbPorts()) {
      std::string model = port.uri.substr(port.uri.rfind('/') + 1);
      model = model.substr(0, model.find('?'));
      // One queue per model, for the first printer listed: a real usblp printer (listed before
      // the emulated ones, also one laid out under TALVORIS_SYSFS_ROOT) takes the model's queue.
      if (std::find(queued.begin(), queued.end(), model) != queued.end()) continue;
      queued.push_back(model);
      // An installed tree's queues use the installed backend's own scheme, as a technician
      // sets them up.
      const std::string uri = installed ? "talvoris" + port.uri.substr(port.uri.find("://")) : port.uri;
      cups.AddQueue(model, uri, "Talvoris " + model);
      std::printf("queue %-7s %s (%s)\n", model.c_str(), uri.c_str(), port.port_name.c_str());
    }
    std::fflush(stdout);
    StopIfSignalled();

    // The program's work folder ($TMPDIR/Talvoris Printer) and, where the session has none, its
    // runtime folder lie in the demo's folder, so nothing of the run stays behind.
    setenv("TMPDIR", PrivateFolder(folder, "tmp").c_str(), 1);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) setenv("XDG_RUNTIME_DIR", PrivateFolder(folder, "run").c_str(), 1);
    // The demo ends its own service; one that ended when idle would be started again by the
    // program, in the background and outside the demo.
    const pid_t driverd = Spawn({bin + "/talvoris-driverd", "--foreground", "--idle-exit", "0", "--socket",
                                 folder.File("driverd.sock"), "--state", folder.File("driverd-state")});

    std::vector<std::string> args = {bin + "/talvoris-settings"};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    if (argc < 2) args.push_back(printer);
    const int code = Wait(Spawn(args, true));
    g_program = 0;
    ::kill(driverd, SIGTERM);
    Wait(driverd);
    StopServiceListeningOn(folder.File("driverd.sock"));

    const std::string export_file = folder.File("tmp/Talvoris Printer/" + (keep_export ? printer : ""));
    std::string values;
    if (code == 0 && keep_export && talvoris::ReadWholeFile(export_file, values, 1 << 20)) {
      if (talvoris::WriteFileAtomically(kept_export, values))
        std::printf("talvoris-demo: the export of %s is %s\n", printer.c_str(), kept_export.c_str());
      else
        std::fprintf(stderr, "talvoris-demo: cannot write the export of %s to %s\n", printer.c_str(),
                     kept_export.c_str());
    }
    return code;
  } catch (const Interrupted& stop) {
    return 128 + stop.signal;
  } catch (const std::exception& e) {
    // A signal during the setup can break a step off; the signal is the reason then.
    if (g_signal != 0) return 128 + g_signal;
    std::fprintf(stderr, "talvoris-demo: %s\n", e.what());
    return 1;
  }
}
