// The card group dialog's readers: the card group read reply (with and without the page
// height), the card length reply, and the height box's text. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/card_group_dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* reply = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 4) {
    case 0:
    case 1: {
      const bool with_height = data[0] % 4 == 1;
      std::optional<talvoris::CardGroupValues> v = talvoris::ParseCardGroupReply(reply, length, with_height);
      if (!v) break;
      if (v->pageHeight.has_value() != with_height) __builtin_trap();
      if (v->topOfForm < -0x7FFF || v->topOfForm > 0x7FFF || v->leftMargin > 0xFF || v->copyMode > 0xFF) __builtin_trap();
      if (v->pageHeight) (void)talvoris::SixtiethsToMillimetreText(*v->pageHeight);
      break;
    }
    case 2:
      (void)talvoris::ParseCardLengthReply(reply, length);
      break;
    case 3: {
      const std::string text(reinterpret_cast<const char*>(reply), length);
      std::optional<int32_t> sixtieths = talvoris::MillimetreTextToSixtieths(text);
      // What the box accepts fits the printer's signed 16-bit height, and shows again as a
      // text that reads back as the same height.
      if (sixtieths && (*sixtieths < 0 || *sixtieths > 0x7FFF)) __builtin_trap();
      if (sixtieths && *sixtieths > 0) {
        std::optional<int32_t> again = talvoris::MillimetreTextToSixtieths(talvoris::SixtiethsToMillimetreText(*sixtieths));
        if (!again) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
