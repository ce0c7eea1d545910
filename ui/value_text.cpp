/*
 * Builds the message for a value outside its item's range, with the limits taken from
 * WireValueLimits.
 */
#include "ui/value_text.h"

#include <cstdint>

#include "comm/hex_text.h"
#include "platform/strings.h"
#include "process/global_strings.h"

namespace talvoris {

std::string ValueDoesNotFitText(uint32_t nParameterByte, int32_t value) {
  const WireValueRange r = WireValueLimits(nParameterByte);
  std::string text = GlobalStrings.ValueDoesNotFit;
  // The inserted numbers contain no percent sign, so they bring in no marker that a later
  // replacement could hit.
  text = ReplaceAll(text, "%1", std::to_string(value));
  text = ReplaceAll(text, "%2", std::to_string(nParameterByte));
  text = ReplaceAll(text, "%3", std::to_string(r.min));
  return ReplaceAll(text, "%4", std::to_string(r.max));
}

}  // namespace talvoris
