#pragma once
// The user's own-language explanation of a printer whose device this user may not open, and how
// to fix it, built from what the port library noted (portlib/usb_access.h).
#include <cstdint>
#include <string>

namespace talvoris {

// Why `device_path` cannot be opened (its owner, group and mode) and the fixes: the program's
// udev rule, or joining the device's group where that group may open it.
std::string NoPrinterAccessText(const std::string& device_path);

// How many opens of a printer were refused for lack of permission so far in this process: taken
// before an operation, for NoPrinterAccessTextSince after it.
uint64_t NoPrinterAccessCount();

// The explanation for the last refusal the port library noted after the first `count` ones
// (NoPrinterAccessCount() taken before the operation); empty when the operation met none.
std::string NoPrinterAccessTextSince(uint64_t count);

}  // namespace talvoris
