#pragma once
// The bytes that set one item, as every sender frames them (the item dialog, talvoris-ctl).
#include <string>

#include "menu/scheme_records.h"

namespace talvoris {

// EnterInstruction, the item's set command with its value bytes, InstructionTail and
// SaveInstruction, as canonical hex text ("1B 1D 1E ..."). An item whose value takes no 1, 2 or
// 3 bytes sends its command as it stands. Raises CommandTextError for a value that does not fit
// the item's bytes, a text longer than kMaxCommandTextChars, and a text whose blanks are not
// every third character (the driver road's fixed-stride reader would read other bytes).
std::string ComposeSetCommandText(const TTagSections& g, const TSettingItem& item, int32_t value);

}  // namespace talvoris
