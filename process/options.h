#pragma once
// The local-port options of the stand-alone mode: which ports the main window offers and which
// menu file ships with the program. Kept in a small INI file beside the program.
#include <string>
#include <string_view>
#include <vector>

namespace talvoris {

class IniFile;

// Written with the separators of the original Windows options files; see NativePath.
constexpr std::string_view kDefaultLocalPorts = "LPT1  COM1  _USB";
constexpr std::string_view kDefaultScheme = "Scheme\\RK-210_Settings.Dat";

// The list entry that stands for every USB printer the port library reports.
constexpr std::string_view kAllUsbPortsEntry = "_USB";

class TIniOptions {
 public:
  // A new object has both settings empty; the defaults apply only to a file that lacks them.
  const std::string& SettingsLocalPorts() const { return FSettingsLocalPorts; }
  void SetSettingsLocalPorts(std::string value) { FSettingsLocalPorts = std::move(value); }
  const std::string& SettingsDefaultScheme() const { return FSettingsDefaultScheme; }
  void SetSettingsDefaultScheme(std::string value) { FSettingsDefaultScheme = std::move(value); }

  // Reads the file when it exists; a missing file leaves the settings as they are.
  // Throws IniFileError when the file exists but cannot be read.
  void LoadFromFile(const std::string& file_name);
  // Reads both keys of [Settings] with their defaults; does nothing for a null `ini`.
  void LoadSettings(const IniFile* ini);

  // Writes both settings, creating the file when needed. False when it cannot be written.
  bool SaveToFile(const std::string& file_name) const;
  // Writes [Settings] LocalPorts, then DefaultScheme; does nothing (true) for a null `ini`.
  bool SaveSettings(IniFile* ini) const;

 private:
  std::string FSettingsLocalPorts;
  std::string FSettingsDefaultScheme;
};

// Splits a LocalPorts text into port entries: commas and white space separate entries, double
// quotes group one (a doubled quote inside them is a literal quote), empty entries are dropped.
// Entries beginning with "_" are reserved: "_USB" (any case, returned as "_USB") is kept for
// the port-list builder to expand into the USB printers; every other "_" entry is dropped.
std::vector<std::string> SplitLocalPorts(std::string_view text);

// The options file of a program: its path with the extension replaced by ".ini" (added when
// the file name has none). When there is none beside the program (an installed program), the
// user's own copy (UserConfigFile) or else the one in the installed data folder, when they exist.
std::string OptionsFilePath(const std::string& program_path);

// The folder of a program, ending in "/".
std::string ProgramFolder(const std::string& program_path);

// A path written with Windows separators ("Scheme\RK-210_Settings.Dat") with "/" instead.
std::string NativePath(std::string_view windows_path);

// The menu file of the stand-alone mode: the program's folder followed by the scheme setting, or
// the installed data folder followed by it when only that file exists (an installed program).
// An empty scheme gives the folder itself, where no menu file can load.
std::string SchemeFilePath(const std::string& program_path, std::string_view scheme);

}  // namespace talvoris
