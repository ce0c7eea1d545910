#pragma once
// A USB printer attached but closed to the user: a usblp printer laid out as the kernel shows it
// under the fake sysfs and /dev roots the port library reads (TALVORIS_SYSFS_ROOT,
// TALVORIS_DEV_ROOT), whose device node has mode 0000, so opening it fails with EACCES as it
// does on a machine without the program's udev rule.
//
// Mode bits do not stop root: run as root, the program under test is started through setpriv
// with CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH taken out of its bounding set, which holds root
// to the mode bits of a node it owns like any user. A normal user needs nothing more.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace talvoris::test {

constexpr char kSetprivProgram[] = "/usr/bin/setpriv";

// Adds printer `lp` ("lp0") with the device ID and USB serial number; returns its device node.
inline std::string AddRefusedUsblpPrinter(const std::string& sys, const std::string& dev, const std::string& lp,
                                          const std::string& device_id, const std::string& serial) {
  namespace fs = std::filesystem;
  const std::string port = "1-4." + lp.substr(2);
  const std::string device = sys + "/devices/pci0000:00/0000:00:14.0/usb1/" + port;
  const std::string intf = device + "/" + port + ":1.0";
  fs::create_directories(intf + "/usbmisc/" + lp);
  std::ofstream(device + "/idVendor") << "0483\n";
  std::ofstream(device + "/serial") << serial << "\n";
  std::ofstream(intf + "/ieee1284_id") << device_id << "\n";
  fs::create_directory_symlink("../../../" + port + ":1.0", intf + "/usbmisc/" + lp + "/device");
  fs::create_directories(sys + "/class/usbmisc");
  fs::create_directory_symlink(fs::relative(intf + "/usbmisc/" + lp, sys + "/class/usbmisc"), sys + "/class/usbmisc/" + lp);
  fs::create_directories(dev + "/usb");
  const std::string node = dev + "/usb/" + lp;
  // A FIFO stands for the character device (the port library accepts both).
  if (::mkfifo(node.c_str(), 0600) != 0 || ::chmod(node.c_str(), 0) != 0) return {};
  return node;
}

// The start of a command line that runs a program without the override of the mode bits: empty
// for a normal user, setpriv for root.
inline std::vector<std::string> WithoutAccessOverride() {
  if (::geteuid() != 0) return {};
  return {kSetprivProgram, "--bounding-set=-dac_override,-dac_read_search", "--"};
}

}  // namespace talvoris::test
