/*
 * Picks a printer model by name and changes its timings and setting items. Lookups of models and
 * timings ignore case, while items are found by their one-byte key. MergeItem relies on FindItem
 * to keep one item per key as items are added.
 */
#include "emulator/model.h"

#include <cstdint>

#include "platform/strings.h"

namespace talvoris::emulator {

// An unknown name is no error: it gives a default PrinterModel that carries that name.
PrinterModel ModelByName(std::string_view model_name) {
  PrinterModel model;
  if (EqualsNoCase(model_name, "RK-210"))
    model = ModelRK210();
  else if (EqualsNoCase(model_name, "IJ-560"))
    model = ModelIJ560();
  else if (EqualsNoCase(model_name, "RK-330"))
    model = ModelRK330();
  // Set after the choice, so the caller's spelling replaces the one from the built-in model.
  model.model_name = std::string(model_name);
  return model;
}

bool SetTimingByName(Timings& timings, std::string_view name, int64_t ms) {
  struct Named {
    const char* name;
    int64_t Timings::*field;
  };
  static constexpr Named kNames[] = {
      {"clean", &Timings::clean_ms},           {"deep-clean", &Timings::deep_clean_ms},
      {"bearing-clean", &Timings::bearing_clean_ms}, {"head-change", &Timings::head_change_ms},
      {"ink-box-change", &Timings::ink_box_change_ms}, {"check-page", &Timings::check_page_ms},
      {"card-measure", &Timings::card_measure_ms}, {"menu-split", &Timings::menu_split_ms},
  };
  // Zero is accepted; a negative time is refused even for a known name, and nothing changes.
  if (ms < 0) return false;
  for (const Named& n : kNames)
    if (EqualsNoCase(name, n.name)) {
      timings.*n.field = ms;
      return true;
    }
  return false;
}

EmulatorItem* FindItem(PrinterModel& model, uint8_t key) {
  for (EmulatorItem& item : model.items)
    if (item.key == key) return &item;
  return nullptr;
}

// An item with a new key is appended. For a known key the newer item's values win, but an empty
// name keeps the old one and the set commands of both are kept.
void MergeItem(PrinterModel& model, EmulatorItem item) {
  EmulatorItem* existing = FindItem(model, item.key);
  if (!existing) {
    model.items.push_back(std::move(item));
    return;
  }
  existing->nParameterByte = item.nParameterByte;
  existing->value = item.value;
  existing->default_value = item.default_value;
  existing->answer_as_type2 = item.answer_as_type2;
  existing->binding = item.binding;
  existing->alignment_quality = item.alignment_quality;
  if (!item.name.empty()) existing->name = item.name;
  for (Bytes& command : item.set_commands) {
    bool known = false;
    // Commands are compared byte for byte, so merging 05 04 into a list of 05 04 and 05 06 adds
    // nothing.
    for (const Bytes& have : existing->set_commands) known = known || have == command;
    if (!known) existing->set_commands.push_back(std::move(command));
  }
}

}  // namespace talvoris::emulator
