/*
 * Writes the maintenance counters as text by walking a local table of names and values.
 */
#include "emulator/ink_counters.h"

#include <cstdint>
#include <utility>

namespace talvoris::emulator {

std::string InkCounters::ToText() const {
  // Row order is the order of the output lines, and a new counter appears in the text only once it
  // has a row here.
  const std::pair<const char*, uint32_t> rows[] = {
      {"cleanings", cleanings},
      {"deep-cleanings", deep_cleanings},
      {"bearing-cleanings", bearing_cleanings},
      {"head-change-starts", head_change_starts},
      {"head-changes", head_changes},
      {"ink-box-changes", ink_box_changes},
      {"ink-box-finishes", ink_box_finishes},
      {"change-cancels", change_cancels},
      {"nozzle-pages", nozzle_pages},
      {"alignment-pages", alignment_pages},
  };
  std::string text;
  for (const auto& [name, count] : rows) text += std::string(name) + "=" + std::to_string(count) + "\n";
  return text;
}

}  // namespace talvoris::emulator
