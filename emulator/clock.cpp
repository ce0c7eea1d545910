/*
 * Answers from the machine's steady clock and wall clock.
 */
#include "emulator/clock.h"

#include <chrono>
#include <cstdint>
#include <ctime>

namespace talvoris::emulator {

int64_t SystemClock::NowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::LocalEpochSeconds() const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is seconds east of UTC, daylight saving included: at UTC+1 it adds 3600.
  return static_cast<int64_t>(now) + local.tm_gmtoff;
}

}  // namespace talvoris::emulator
