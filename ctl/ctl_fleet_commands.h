#pragma once
// show, backup and apply over several printers (or every printer of a model): one talvoris-ctl
// child per printer (ctl/ctl_fleet.h), their results in one document or one summary table.
#include <functional>
#include <string>
#include <vector>

#include "ctl/ctl_command_line.h"

namespace talvoris::ctl {

// Whether a command whose printers start at word `first` serves several printers: more than
// one printer named, or --model.
bool IsFleetRun(const Options& o, size_t first);

// show PRINTER PRINTER ... | show --model MODEL  [--page PAGE]
int ShowFleet(const Options& o);
// backup PRINTER PRINTER ... -o FOLDER | backup --model MODEL -o FOLDER: one profile per printer
int BackupFleet(const Options& o);
// apply FILE PRINTER PRINTER ... | apply FILE --model MODEL  [--check] [--force]: a restore each
int ApplyFleet(const Options& o);

// The printers of MODEL as the children are given them: every printer `printers` lists with that
// model (without regard to case) once, a printer that two queues lead to by its first queue; a
// queue by its name, a USB printer without one by its usb:// URI when that names it by serial
// (port names move when printers come and go), else by usb:NNN. `spoolerAnswered` is false when
// only the USB printers could be listed.
std::vector<std::string> PrintersOfModel(const std::string& model, bool& spoolerAnswered);

// What a report says of a printer that other names on the command line led to as well (it is
// served once, by its first name): " (also named A, B)" in text, `, "names": [FIRST, A, B]` in
// JSON; both empty when `others` is.
std::string AlsoNamed(const std::vector<std::string>& others);
std::string NamesJson(const std::string& printer, const std::vector<std::string>& others);

// The file name of a printer's profile in a backup folder: the printer's name with every
// character but letters, digits, ".", "-" and "_" made "_" (a usb:// URI: "usb-" and its serial,
// usb:NNN: "usb-NNN"), never hidden, and ".profile" after it.
std::string ProfileFileName(const std::string& printer);

// What one printer of a run made by RunPrinterFleet came to.
struct FleetPrinterResult {
  std::string printer;
  bool ok = false;
  int exit = 0;
  std::string error;     // why it failed; empty when it did not
  std::string document;  // the JSON object its child printed (even when it failed); empty: none
};

// A command of its own file over several printers, as show runs them: the printers from word
// `first` on (or --model), one child each running the run's own options and `command(printer)`
// (its JSON document on stdout); `report` gets the results in printer order, then the run's
// exit code is returned (7 when some failed, one printer's own code).
int RunPrinterFleet(const Options& o, size_t first, const char* usage, const char* label,
                    const std::function<std::vector<std::string>(const std::string& printer)>& command,
                    const std::function<void(const std::vector<FleetPrinterResult>&)>& report);

}  // namespace talvoris::ctl
