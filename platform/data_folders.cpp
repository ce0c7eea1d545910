/*
 * Works out paths from the program's own location and the user's environment; it does not look for
 * the files or folders it names, so a result may not exist.
 */
#include "platform/data_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef TALVORIS_DATA_FROM_BIN
#define TALVORIS_DATA_FROM_BIN "../share/talvoris"
#endif

namespace talvoris {
namespace fs = std::filesystem;

namespace {

fs::path FolderOf(const std::string& program_path) {
  fs::path folder = fs::path(program_path).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

std::string ExecutablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string InstalledDataFolder(const std::string& program_path) {
  // Normalised as text only, without following links: "/opt/bin/Scheme" gives
  // "/opt/share/talvoris".
  return (FolderOf(program_path) / TALVORIS_DATA_FROM_BIN).lexically_normal().string();
}

std::string UserConfigFile(std::string_view name) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over; HOME must be absolute too, or the password entry is
  // asked.
  if (xdg && *xdg == '/') return (fs::path(xdg) / "talvoris" / name).string();
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env == '/') {
    home = env;
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/') {
    home = pw->pw_dir;
  }
  if (home.empty()) return {};
  return (fs::path(home) / ".config" / "talvoris" / name).string();
}

}  // namespace talvoris
