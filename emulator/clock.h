#pragma once
// Time as the emulator sees it. Everything timed (busy periods, reply delays, the printer's own
// clock) asks a Clock, so tests can move time forward instead of sleeping.
#include <cstdint>

namespace talvoris::emulator {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a steady clock (any origin): busy periods and reply delays.
  virtual int64_t NowMs() const = 0;
  // Whole seconds since 1970-01-01 00:00:00 on the local wall clock (not UTC): what the
  // printer clock shows when nobody has set it.
  virtual int64_t LocalEpochSeconds() const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  int64_t NowMs() const override;
  int64_t LocalEpochSeconds() const override;
};

// A clock that moves only when told to (tests).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t now_ms = 0, int64_t local_epoch_seconds = 1704067200)
      : now_ms_(now_ms), epoch_start_(local_epoch_seconds) {}
  int64_t NowMs() const override { return now_ms_; }
  int64_t LocalEpochSeconds() const override { return epoch_start_ + now_ms_ / 1000; }
  void Advance(int64_t ms) { now_ms_ += ms; }

 private:
  int64_t now_ms_;
  int64_t epoch_start_;
};

}  // namespace talvoris::emulator
