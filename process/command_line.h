#pragma once
// The command line the printer driver starts the program with: printer name, run mode, item
// index and a fourth number, in that order; every one may be left out from the end.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvoris {

// Run modes with a meaning of their own.
constexpr uint8_t kRunModeItemDialog = 1;
constexpr uint8_t kRunModeMaintenance = 99;
constexpr uint8_t kRunModeStandAlone = 100;
constexpr uint8_t kRunModeExport = 101;
constexpr uint8_t kRunModeMenuRefresh = 102;

struct CommandLine {
  bool hasParameters = false;  // false: the stand-alone start without parameters
  std::string printerName;
  uint8_t runMode = kRunModeStandAlone;  // also the first item page
  int32_t item = 0;
  int32_t fourth = 0;  // accepted; nothing depends on it
};

// A decimal integer with an optional sign; anything else (letters, blanks, an empty text, a
// number outside the signed 32-bit range) gives 0.
int32_t ParseCommandLineNumber(std::string_view text);

// Reads the parameters (without the program's name). The run mode is the number modulo 256
// (356 gives 100, -1 gives 255). Parameters after the fourth are ignored.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace talvoris
