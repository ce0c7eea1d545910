#pragma once
// Setting items of an emulated printer from a menu file, read with the program's own loader
// (TSchemeOptions2), so the emulator and the program always agree on what a menu says.
#include <cstdint>
#include <string>

#include "emulator/model.h"

namespace talvoris::emulator {

// Pages whose items a printer answers for: base, advanced, maintenance and the sub-groups.
inline constexpr uint8_t kMenuPages[] = {1, 0, 99, 128, 129, 191};

// Adds the items of every page of `menu_file` to `model`: the item code from GetInstruction
// (one byte), the value size, the default as the starting value, and the set command from
// SetInstruction without its frame start. Items that fixed commands serve (alignment,
// vertical adjustment, drying time) are bound to those; the alignment items' SetInstruction
// becomes the model's alignment set command. False with `error` when the file is missing or
// does not load.
bool AddMenuItems(PrinterModel& model, const std::string& menu_file, std::string& error);

}  // namespace talvoris::emulator
