#pragma once
// The bytes that set items, as every sender frames them (the item dialog, talvoris-ctl).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "menu/scheme_records.h"

namespace talvoris {

// EnterInstruction, the item's set command with its value bytes, InstructionTail and
// SaveInstruction, as canonical hex text ("1B 1D 1E ..."). An item whose value takes no 1, 2 or
// 3 bytes sends its command as it stands. Raises CommandTextError for a value that does not fit
// the item's bytes, a text longer than kMaxCommandTextChars, and a text whose blanks are not
// every third character (the driver road's fixed-stride reader would read other bytes).
std::string ComposeSetCommandText(const TTagSections& g, const TSettingItem& item, int32_t value);

// One item and the value it is to be set to.
struct ItemSetting {
  const TSettingItem* item;
  int32_t value;
};

// Several items set in one run of the setting mode: EnterInstruction, then for each item its set
// command with its value bytes and InstructionTail, then one SaveInstruction, so the printer's
// memory is stored once. Each text stays within kMaxCommandTextChars: settings that would not
// fit one text are spread over as few texts as hold them, each a whole Enter ... Save run (with
// any menu seen so far that is always one). Raises CommandTextError as ComposeSetCommandText
// does; an empty list gives no text.
std::vector<std::string> ComposeSetCommandTexts(const TTagSections& g, std::span<const ItemSetting> settings);

}  // namespace talvoris
