/*
 * Loads and saves the two settings, splits the port list into entries, and works out where the
 * options file and the menu file lie. Both path lookups prefer a file beside the program and
 * return that same path when no candidate exists, so a caller gets a path to use either way.
 */
#include "process/options.h"

#include <filesystem>

#include "platform/data_folders.h"
#include "platform/ini_file.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"

namespace talvoris {
namespace {

constexpr std::string_view kSection = "Settings";
constexpr std::string_view kLocalPortsKey = "LocalPorts";
constexpr std::string_view kDefaultSchemeKey = "DefaultScheme";

// Control characters count as white space, as in the comma-text lists these files were
// written for.
bool IsSeparator(char c) { return c == ',' || static_cast<unsigned char>(c) <= 32; }

// Sees an entry after its quotes are gone, so quoting does not protect a leading underscore:
// "_usb" comes out as "_USB", while "_LPT" is dropped with or without quotes.
void AddPortEntry(std::string entry, std::vector<std::string>& out) {
  if (entry.empty()) return;
  if (entry.front() == '_') {
    if (!EqualsNoCase(entry, kAllUsbPortsEntry)) return;  // reserved names we do not know
    entry = std::string(kAllUsbPortsEntry);
  }
  out.push_back(std::move(entry));
}

}  // namespace

void TIniOptions::LoadFromFile(const std::string& file_name) {
  // Without this test a missing file would load as an empty one, and the defaults would overwrite
  // the current settings.
  if (!FileExists(file_name)) return;
  const IniFile ini = IniFile::Load(file_name);
  LoadSettings(&ini);
}

void TIniOptions::LoadSettings(const IniFile* ini) {
  if (ini == nullptr) return;
  FSettingsLocalPorts = ini->ReadString(kSection, kLocalPortsKey, kDefaultLocalPorts);
  FSettingsDefaultScheme = ini->ReadString(kSection, kDefaultSchemeKey, kDefaultScheme);
}

bool TIniOptions::SaveToFile(const std::string& file_name) const {
  IniFile ini = IniFile::Load(file_name);  // a missing file gives an empty one to fill
  return SaveSettings(&ini);
}

bool TIniOptions::SaveSettings(IniFile* ini) const {
  if (ini == nullptr) return true;
  // The && stops at the first failure: when LocalPorts cannot be written, DefaultScheme is not
  // tried.
  return ini->WriteString(kSection, kLocalPortsKey, FSettingsLocalPorts) &&
         ini->WriteString(kSection, kDefaultSchemeKey, FSettingsDefaultScheme);
}

// Quotes only switch separators off and on; they do not end an entry. So A"B C"D gives the one
// entry AB CD, and "My ""A"" port",COM1 gives My "A" port and COM1. The two spaces in "LPT1  COM1"
// produce an empty entry between them, which AddPortEntry discards.
std::vector<std::string> SplitLocalPorts(std::string_view text) {
  std::vector<std::string> entries;
  std::string current;
  bool in_quotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c != '"') {
        current += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        in_quotes = false;
      }
    } else if (c == '"') {
      in_quotes = true;
    } else if (IsSeparator(c)) {
      AddPortEntry(std::move(current), entries);
      // A moved-from string has an unspecified value, so it is cleared before the next entry
      // starts.
      current.clear();
    } else {
      current += c;
    }
  }
  AddPortEntry(std::move(current), entries);  // also an entry whose closing quote is missing
  return entries;
}

std::string OptionsFilePath(const std::string& program_path) {
  const std::string beside = std::filesystem::path(program_path).replace_extension(".ini").string();
  if (FileExists(beside)) return beside;
  // An installed program: the user's own copy, else the one installed with the program's data.
  const std::string name = std::filesystem::path(beside).filename().string();
  if (const std::string user = UserConfigFile(name); !user.empty() && FileExists(user)) return user;
  if (const std::string installed = InstalledDataFolder(program_path) + "/" + name; FileExists(installed))
    return installed;
  // Nothing was found: loading from this path leaves the settings alone, and saving to it targets
  // the program's own folder.
  return beside;
}

std::string ProgramFolder(const std::string& program_path) {
  std::string folder = std::filesystem::path(program_path).parent_path().string();
  // A bare "prog" has no parent path and gives "./"; "/prog" gives "/", which must not get a
  // second slash.
  if (folder.empty()) return "./";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string NativePath(std::string_view windows_path) { return ReplaceAll(windows_path, "\\", "/"); }

std::string SchemeFilePath(const std::string& program_path, std::string_view scheme) {
  const std::string native = NativePath(scheme);
  const std::string beside = ProgramFolder(program_path) + native;
  // An empty scheme returns here with the bare folder, before the installed folder is tried.
  if (native.empty() || FileExists(beside)) return beside;
  const std::string installed = InstalledDataFolder(program_path) + "/" + native;
  return FileExists(installed) ? installed : beside;
}

}  // namespace talvoris
