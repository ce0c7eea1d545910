// Rule strings of any content, as ENUM and as SERIAL, and the titles they give.
#include <cstddef>
#include <cstdint>
#include <string>

#include "process/global_strings.h"
#include "menu/item_rules.h"
#include "menu/menu_load_error.h"
#include "menu/scheme_records.h"
#include "platform/message_box.h"

// Sets up strings and a message box handler that answers Ok once, then builds one setting item per
// input, parses its rule and looks up titles for the resulting values.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvoris::LoadGlobalStrings("RESSTRING", talvoris::plEN);
  talvoris::SetMessageBoxHandler([](const talvoris::MessageBoxRequest&) { return talvoris::MsgAnswer::Ok; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string rule(reinterpret_cast<const char*>(data + 1), size - 1);
  talvoris::TSettingItem item;
  item.Title = "fuzz";
  item.RuleType = (data[0] & 1) ? "SERIAL" : "enum";
  item.RuleString = rule;
  // Bit 0 already chose the rule type, so the width comes from the bits above it: first byte 5
  // gives SERIAL and 1 + 2 % 3 = 3 bytes.
  item.nParameterByte = 1u + (data[0] >> 1) % 3u;
  try {
    talvoris::ParseItemRule(item);
  } catch (const talvoris::MenuLoadError&) {
    return 0;  // the named error that ends a menu load
  }
  // The loop below indexes RuleValue by this count, so a mismatch must trap first.
  if (item.RuleValues.RuleValue.size() != item.nRuleValueCount ||
      item.RuleValues.RuleTitle.size() != item.nRuleValueCount)
    __builtin_trap();
  for (uint32_t i = 0; i < item.nRuleValueCount && i < 64; ++i)
    (void)talvoris::TitleForValue(item, item.RuleValues.RuleValue[i]);
  (void)talvoris::TitleForValue(item, 0x00ABCDEF);
  return 0;
}
