#include "menu/set_command.h"

#include <cstdint>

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

// One item's part of a run: its set command with the value bytes, a blank and InstructionTail.
std::string ItemPart(const TTagSections& g, const TSettingItem& item, int32_t value) {
  const std::string body = item.nParameterByte >= 1 && item.nParameterByte <= 3
                               ? SetValueCommandText(item.SetInstruction, item.nParameterByte, value)
                               : std::string(TrimControl(item.SetInstruction));
  return body + " " + g.InstructionTail;
}

size_t FramedLength(const TTagSections& g, size_t parts) { return g.EnterInstruction.size() + 1 + parts + g.SaveInstruction.size(); }

std::string Framed(const TTagSections& g, const std::string& parts) {
  std::string text = g.EnterInstruction + " " + parts + g.SaveInstruction;
  if (text.size() > kMaxCommandTextChars)
    throw CommandTextError("the set command would be " + std::to_string(text.size()) + " characters long (at most " +
                           std::to_string(kMaxCommandTextChars) + ")");
  RequireCanonicalHexText(text);
  return text;
}

}  // namespace

std::string ComposeSetCommandText(const TTagSections& g, const TSettingItem& item, int32_t value) {
  return Framed(g, ItemPart(g, item, value) + " ");
}

std::vector<std::string> ComposeSetCommandTexts(const TTagSections& g, std::span<const ItemSetting> settings) {
  std::vector<std::string> texts;
  std::string parts;
  for (const ItemSetting& s : settings) {
    const std::string part = ItemPart(g, *s.item, s.value) + " ";
    if (!parts.empty() && FramedLength(g, parts.size() + part.size()) > kMaxCommandTextChars) {
      texts.push_back(Framed(g, parts));
      parts.clear();
    }
    parts += part;
  }
  if (!parts.empty()) texts.push_back(Framed(g, parts));
  return texts;
}

}  // namespace talvoris
