/*
 * Keeps one process-wide record of refused opens behind a mutex and turns a device node's owner,
 * group and mode into advice. ReportNoAccess updates the record and may print the text that
 * NoAccessExplanation builds from DescribeNoAccess. The counter only grows, so a caller can
 * compare an earlier value with the present one.
 */
#include "portlib/usb_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>

namespace talvoris {
namespace {

std::string UserName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name) return pw->pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  if (const group* gr = ::getgrgid(gid); gr && gr->gr_name) return gr->gr_name;
  return std::to_string(gid);
}

struct Refusals {
  std::mutex mutex;
  std::set<std::string> reported;  // devices already explained on stderr
  uint64_t count = 0;
  std::string last;
  bool on_stderr = true;
};

Refusals& State() {
  static Refusals state;
  return state;
}

}  // namespace

NoAccessFacts DescribeNoAccess(const std::string& device_path) {
  NoAccessFacts facts;
  facts.device_path = device_path;
  facts.user = UserName(::geteuid());
  struct stat st {};
  if (::stat(device_path.c_str(), &st) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    facts.owner = UserName(st.st_uid);
    facts.group = GroupName(st.st_gid);
    facts.mode = mode;
    // Both group bits must be set: 0660 with a non-root group gives true, 0640 gives false. When
    // stat fails, the defaults stay, so the group advice then names "lp".
    facts.group_opens = st.st_gid != 0 && (st.st_mode & 0060) == 0060;
  }
  return facts;
}

std::string NoAccessExplanation(const std::string& device_path) {
  const NoAccessFacts f = DescribeNoAccess(device_path);
  std::string text = "talvoris: no permission to open the printer " + device_path;
  if (f.mode != "?") text += " (owner " + f.owner + ", group " + f.group + ", mode " + f.mode + ")";
  text += ". Install the program's udev rule 70-talvoris-printers.rules (the Debian package does), "
          "which gives the user logged in at the machine access to the maker's USB printers, then "
          "unplug the printer and plug it in again";
  if (f.group_opens) text += "; or add your user to the group " + f.group + " (adduser " + f.user + " " + f.group + ") and log in again";
  return text + ".";
}

void ReportNoAccess(const std::string& device_path) {
  Refusals& state = State();
  bool say = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.count;
    state.last = device_path;
    // The order matters: while the line is switched off the device is not inserted, so a refusal
    // after switching it on again is still explained once.
    say = state.on_stderr && state.reported.insert(device_path).second;
  }
  // Printed after the lock is released, so the stat, the name lookups and the output don't hold up
  // other threads.
  if (say) std::fprintf(stderr, "%s\n", NoAccessExplanation(device_path).c_str());
}

void SetNoAccessOnStderr(bool on) {
  Refusals& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.on_stderr = on;
}

uint64_t NoAccessCount() {
  Refusals& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.count;
}

std::optional<std::string> NoAccessSince(uint64_t count) {
  Refusals& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // With 3 taken before and 5 now, this gives the device of the fifth refusal; the fourth is not
  // kept.
  if (state.count <= count) return std::nullopt;
  return state.last;
}

bool DeviceRefusesAccess(const std::string& device_path) {
  // AT_EACCESS checks the effective user and group, as open does. A missing node (ENOENT) gives
  // false.
  return ::faccessat(AT_FDCWD, device_path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
}

}  // namespace talvoris
