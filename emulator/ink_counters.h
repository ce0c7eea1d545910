#pragma once
// What the ink maintenance of an emulated ink-jet printer has done since it started: one count
// per action, so a test (or a person at the control socket: "counters") sees that a wizard ran
// to its end or was cancelled.
#include <cstdint>
#include <string>

namespace talvoris::emulator {

struct InkCounters {
  uint32_t cleanings = 0;           // 10 01
  uint32_t deep_cleanings = 0;      // 10 02
  uint32_t bearing_cleanings = 0;   // 10 06
  uint32_t head_change_starts = 0;  // 10 03
  uint32_t head_changes = 0;        // 10 07 ending a head change
  uint32_t ink_box_changes = 0;     // 10 05 (the ink box is full again)
  uint32_t ink_box_finishes = 0;    // 10 07 ending an ink box change
  uint32_t change_cancels = 0;      // 10 08
  uint32_t nozzle_pages = 0;        // 10 09 81
  uint32_t alignment_pages = 0;     // 10 10 01 q

  // One "name=count" line per counter, in the order above.
  std::string ToText() const;
};

}  // namespace talvoris::emulator
