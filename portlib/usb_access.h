#pragma once
// Why a printer's device cannot be opened for lack of access, and how to fix it: said once per
// device on standard error, because the port calls themselves only give "access denied".
#include <string>

namespace talvoris {

// The explanation for `device_path` (its owner, group and mode, the udev rule that gives the
// logged-in user access, and the group alternative), one paragraph without a final new line.
std::string NoAccessExplanation(const std::string& device_path);

// Writes NoAccessExplanation to standard error the first time it is asked for a device in this
// process.
void ReportNoAccess(const std::string& device_path);

}  // namespace talvoris
