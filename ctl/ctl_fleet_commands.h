#pragma once
// show, backup and apply over several printers (or every printer of a model): one talvoris-ctl
// child per printer (ctl/ctl_fleet.h), their results in one document or one summary table.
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

}  // namespace talvoris::ctl
