// Fault lines as the emulator's fault file and control socket take them: a line that parses
// prints as a line that parses to the same fault.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "emulator/faults.h"

namespace em = talvoris::emulator;

namespace {

bool Same(const em::Fault& a, const em::Fault& b) {
  return a.kind == b.kind && a.amount == b.amount && a.bytes == b.bytes && a.on == b.on && a.times == b.times;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::optional<em::Fault> fault = em::ParseFault(line, error);
  if (!fault) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (fault->amount < 0 || fault->times < 0) __builtin_trap();
  const std::string text = em::FaultToText(*fault);
  std::optional<em::Fault> again = em::ParseFault(text, error);
  if (!again || !Same(*fault, *again)) __builtin_trap();
  (void)em::FaultMatches(*fault, fault->on);
  if (!fault->on.empty() && !em::FaultMatches(*fault, fault->on)) __builtin_trap();
  return 0;
}
