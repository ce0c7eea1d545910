#include "portlib/usb_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

std::string NoAccessExplanation(const std::string& device_path) {
  std::string text = "talvoris: no permission to open the printer " + device_path;
  struct stat st {};
  std::string group = "lp";
  if (::stat(device_path.c_str(), &st) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    group = GroupName(st.st_gid);
    text += " (owner " + UserName(st.st_uid) + ", group " + group + ", mode " + mode + ")";
  }
  text += ". Install the program's udev rule 70-talvoris-printers.rules (the Debian package does), "
          "which gives the user logged in at the machine access to the maker's USB printers, then "
          "unplug the printer and plug it in again; or add your user to the group " + group +
          " (adduser " + UserName(::geteuid()) + " " + group + ") and log in again.";
  return text;
}

void ReportNoAccess(const std::string& device_path) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!reported.insert(device_path).second) return;
  }
  std::fprintf(stderr, "%s\n", NoAccessExplanation(device_path).c_str());
}

}  // namespace talvoris
