#include "menu/set_command.h"

#include "comm/hex_text.h"
#include "platform/strings.h"

namespace talvoris {
namespace {

// The fixed-stride reader takes the pair at every third character; a text whose blanks are
// elsewhere ("1B1D1E", double blanks) would be read as other bytes. Such a text is refused.
void RequireCanonicalHexText(const std::string& text) {
  for (size_t i = 2; i < text.size(); i += 3) {
    if (text[i] != ' ')
      throw CommandTextError("the command text has \"" + text.substr(i, 1) + "\" at character " +
                             std::to_string(i + 1) + " where a blank belongs (pairs of hex digits separated by one blank)");
  }
}

}  // namespace

std::string ComposeSetCommandText(const TTagSections& g, const TSettingItem& item, int32_t value) {
  std::string text;
  if (item.nParameterByte >= 1 && item.nParameterByte <= 3) {
    text = SetItemCommandText(g.EnterInstruction, item.SetInstruction, item.nParameterByte, value, g.InstructionTail,
                              g.SaveInstruction);
  } else {
    text = g.EnterInstruction + " " + std::string(TrimControl(item.SetInstruction)) + " " + g.InstructionTail + " " +
           g.SaveInstruction;
    if (text.size() > kMaxCommandTextChars)
      throw CommandTextError("the set command would be " + std::to_string(text.size()) + " characters long (at most " +
                             std::to_string(kMaxCommandTextChars) + ")");
  }
  RequireCanonicalHexText(text);
  return text;
}

}  // namespace talvoris
