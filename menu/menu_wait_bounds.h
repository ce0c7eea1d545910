#pragma once
// The longest wait a menu may ask for. The program waits as long as these keys say (read
// time-outs, pauses, the deep cleaning's wait); a value beyond an hour is a broken menu, and is
// refused when it is loaded rather than leaving the user with a wait that seems to never end
// (or, for the deep cleaning's passes, one whose count overflows).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoris {

struct MenuWaitBound {
  const char* key;
  int64_t most;      // in the key's own unit
  const char* unit;  // "milliseconds", "tenths of a second"
};

inline constexpr int64_t kLongestMenuWaitMs = 3600000;  // one hour

inline constexpr MenuWaitBound kMenuWaitBounds[] = {
    {"TimeOutPage", kLongestMenuWaitMs, "milliseconds"},
    {"WriteReadDelay", kLongestMenuWaitMs, "milliseconds"},
    {"ReadMenuDelay", kLongestMenuWaitMs, "milliseconds"},
    {"SleepBeforeRead", kLongestMenuWaitMs, "milliseconds"},
    {"DeepcleanSleeptime", kLongestMenuWaitMs / 100, "tenths of a second"},
};

// The problem with `value` of global key `key`: empty when the key is no wait length or the
// value is within its bound.
inline std::optional<std::string> MenuWaitProblem(std::string_view key, int64_t value) {
  for (const MenuWaitBound& b : kMenuWaitBounds) {
    if (key != b.key || value <= b.most) continue;
    return "the value " + std::to_string(value) + " of " + b.key + " is longer than the longest wait a menu may ask for (" +
           std::to_string(b.most) + " " + b.unit + ", one hour)";
  }
  return std::nullopt;
}

}  // namespace talvoris
