#pragma once
// The "state" control command: reads or changes the fixed registers of a printer at run time
// (page counter, ink level, drying time, vertical adjustment words, firmware version), so tests
// and demonstrations can put a printer into any state its dialogs show.
//
//   state                      every register, one "Name=value" line each
//   state <Name> <value>       sets one; values as in the values file's [State] section
//   state Firmware 1.2.3.4     the four bytes the firmware query answers
#include <string>
#include <string_view>

#include "emulator/engine.h"

namespace talvoris::emulator {

// The answer lines and the closing "ok\n" or "error <why>\n", as the control socket sends them.
std::string RunStateCommand(Engine& engine, std::string_view args);

}  // namespace talvoris::emulator
