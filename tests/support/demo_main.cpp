// talvoris-demo: the program on emulated printers, with no hardware and no system setup.
// Starts the printer emulator (RK-210, IJ-560 and RK-330 on a private virtual USB bus), a
// private cupsd with one queue per printer, and the driver service, then runs
// talvoris-settings with the given arguments and tears everything down when it ends.
//
//   talvoris-demo [PRINTER [RUNMODE [ITEM]]]      (default printer: RK-210)
//
// With TALVORIS_DEMO_PREFIX set (e.g. /usr) it runs the installed programs of that prefix on their
// installed files instead: the emulator takes the installed sample menus, the queues use the
// installed CUPS backend's talvoris:// URIs, and the program finds its driver folder by itself.
// Each model gets one queue, for its first printer listed: usblp printers (TALVORIS_SYSFS_ROOT and
// TALVORIS_DEV_ROOT may lay out a fake one) come before the emulated ones.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "portlib/portlib.h"
#include "tests/support/cups_server.h"
#include "tests/support/emulator_process.h"
#include "tests/support/temp_folder.h"
#include "platform/program_info.h"

namespace {

namespace fs = std::filesystem;

std::string ProgramFolder() { return fs::canonical("/proc/self/exe").parent_path().string(); }

pid_t Spawn(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr char kUsage[] =
      "usage: talvoris-demo [PRINTER [RUNMODE [ITEM]]]   (default printer: RK-210)\n"
      "       talvoris-demo --help | --version\n"
      "Runs talvoris-settings on emulated printers (RK-210, IJ-560, RK-330) behind a private\n"
      "print spooler and the driver service, all in a temporary folder, and ends with its exit code.\n"
      "The export of run mode 101 lands in the work folder talvoris-settings --help names.\n";
  if (std::optional<int> answered = talvoris::AnswerHelpOrVersion(argc, argv, "talvoris-demo", kUsage))
    return *answered;
  const char* prefix = std::getenv("TALVORIS_DEMO_PREFIX");
  const bool installed = prefix && *prefix;
  const std::string bin = installed ? std::string(prefix) + "/bin" : ProgramFolder();
  const std::string scheme =
      installed ? std::string(prefix) + "/share/talvoris/Scheme" : std::string(TALVORIS_SOURCE_ROOT "/resources/Scheme");
  const std::string backend = installed ? std::string(prefix) + "/lib/cups/backend/talvoris" : bin + "/talvoris-usb-backend";
  try {
    talvoris::test::TempFolder folder;
    if (!installed) {
      // The installed driver files: <driver dir>/3/<model>_Settings.Dat.
      fs::create_directories(folder.File("driver/3"));
      for (const char* model : {"RK-210", "IJ-560", "RK-330"})
        fs::copy_file(scheme + "/" + model + "_Settings.Dat", folder.File(std::string("driver/3/") + model + "_Settings.Dat"));
      setenv("TALVORIS_DRIVER_DIR", folder.File("driver").c_str(), 1);
    }
    fs::create_directories(folder.File("bus"));
    fs::permissions(folder.File("bus"), fs::perms::owner_all);
    setenv("TALVORIS_VIRTUAL_USB", folder.File("bus").c_str(), 1);
    setenv("TALVORIS_DRIVER_SOCKET", folder.File("driverd.sock").c_str(), 1);
    setenv("TALVORIS_DRIVERD_STATE", folder.File("driverd-state").c_str(), 1);

    talvoris::test::EmulatorProcess emulator(
        bin + "/talvoris-emulator", folder.File("bus"),
        {"model=RK-210,serial=RK210-DEMO,menu=" + scheme + "/RK-210_Settings.Dat",
         "model=IJ-560,serial=IJ560-DEMO,menu=" + scheme + "/IJ-560_Settings.Dat",
         "model=RK-330,serial=RK330-DEMO,menu=" + scheme + "/printer/RK-330_Printer.Dat,printer-menu=" + scheme +
             "/printer/RK-330_Printer.Dat"});
    talvoris::test::CupsServerOptions options;
    options.usb_backend = backend;
    talvoris::test::CupsServer cups(options);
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
    pid_t driverd = Spawn({bin + "/talvoris-driverd", "--foreground", "--socket", folder.File("driverd.sock"),
                           "--state", folder.File("driverd-state")});

    std::vector<std::string> args = {bin + "/talvoris-settings"};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    if (argc < 2) args.push_back("RK-210");
    int code = Wait(Spawn(args));
    kill(driverd, SIGTERM);
    Wait(driverd);
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvoris-demo: %s\n", e.what());
    return 1;
  }
}
