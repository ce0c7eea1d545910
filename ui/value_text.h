#pragma once
// Texts about item values that more than one dialog shows.
#include <cstdint>
#include <string>

namespace talvoris {

// The ValueDoesNotFit text with the value, the item's byte count and the range filled in.
std::string ValueDoesNotFitText(uint32_t nParameterByte, int32_t value);

}  // namespace talvoris
