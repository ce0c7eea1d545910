#pragma once
// Process-wide state shared by every layer: set at start-up, read everywhere afterwards.
#include <cstdint>
#include <string>

namespace talvoris {

extern std::string PrinterName;        // printer (queue) name from the command line; empty stand-alone
extern uint8_t RunMode;                // run mode from the command line; fixed after start-up
extern uint8_t CurrentPage;            // item page in use
extern int32_t CurrentItem;            // index within CurrentPage that the item dialogs act on
extern std::string WorkBase;           // work folder + PrinterName: base of the per-printer files
extern std::string PrinterIniFile;     // WorkBase + ".ini": per-printer bookkeeping
extern std::string MenuFilePath;       // menu file in use
extern std::string InstalledMenuFile;  // menu file that belongs to the printer's driver
extern bool MenuDownloaded;            // the menu was downloaded during this start-up
extern int32_t ReadPrinterCount;       // mirror of [ReadPrinter] Count of PrinterIniFile
extern bool ReadPrinterLast;           // mirror of [ReadPrinter] Last of PrinterIniFile
extern std::string CurrentPort;        // port chosen in the main window (stand-alone mode)
// The USB printer chosen in the stand-alone port box, by its device path (port names shift as
// printers come and go); empty when the chosen port is no USB printer. The printer the windows
// work with when they run without a print queue (an empty PrinterName).
extern std::string StandAlonePrinter;

// Puts every value back to its state before start-up (tests start from a clean slate).
void ResetProcessState();

}  // namespace talvoris
