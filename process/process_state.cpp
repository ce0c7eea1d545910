/*
 * Defines the process-wide values as plain globals, with no locking of their own.
 * ResetProcessState repeats each start value by hand, so a new variable or a changed start value
 * must be entered in both places, or a reset will not restore it.
 */
#include "process/process_state.h"

#include <cstdint>

namespace talvoris {

std::string PrinterName;
uint8_t RunMode = 100;
uint8_t CurrentPage = 100;
int32_t CurrentItem = 0;
std::string WorkBase;
std::string PrinterIniFile;
std::string MenuFilePath;
std::string InstalledMenuFile;
bool MenuDownloaded = false;
int32_t ReadPrinterCount = 0;
bool ReadPrinterLast = false;
std::string CurrentPort;
std::string StandAlonePrinter;

void ResetProcessState() {
  PrinterName.clear();
  RunMode = 100;
  CurrentPage = 100;
  CurrentItem = 0;
  WorkBase.clear();
  PrinterIniFile.clear();
  MenuFilePath.clear();
  InstalledMenuFile.clear();
  MenuDownloaded = false;
  ReadPrinterCount = 0;
  ReadPrinterLast = false;
  CurrentPort.clear();
  StandAlonePrinter.clear();
}

}  // namespace talvoris
