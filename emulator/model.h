#pragma once
// What an emulated printer is: its identity, which command families it answers, its setting
// items, the timings of its slow operations and the values it starts with. One small file per
// model (model_rk210.cpp, model_ij560.cpp) fills the fixed part; the setting items come from a
// menu file (menu_items.h).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/hex_text.h"

namespace talvoris::emulator {

// Where an item's value lives when a fixed command also reads or sets it.
enum class Binding {
  kNone,             // the item's own value
  kAlignment,        // the alignment value of `alignment_quality`
  kVerticalOneByte,  // the one-byte vertical adjustment (11 31 00 b)
  kVerticalTwoByte,  // the twelve-step vertical adjustment (11 31 00 lo hi)
  kDryingTime,       // the drying time (11 1D lo hi)
};

// One setting item as the printer holds it.
struct EmulatorItem {
  uint8_t key = 0;              // the item's code in get commands and page replies
  uint32_t nParameterByte = 1;  // value bytes on the wire: 1, 2 or 3
  int32_t value = 0;            // current value (the program's signed form)
  int32_t default_value = 0;
  // Frame bodies (without 1B 1D 1E) that set the item, each followed by the value bytes,
  // for example {04 24}. Empty: the item is read-only.
  std::vector<Bytes> set_commands;
  // A one-byte item answered in the two-byte form (type 2, value in the second byte).
  bool answer_as_type2 = false;
  Binding binding = Binding::kNone;
  int alignment_quality = 1;  // print quality code (0, 1, 2) of a kAlignment item
  std::string name;           // for the log and the values file comments
};

// Command families; a model answers only those it has.
enum Feature : uint32_t {
  kFeatureCardGroup = 1u << 0,         // card measurement (00 1B)
  kFeatureInkMaintenance = 1u << 1,    // cleaning, head and ink box change, nozzle page end
  kFeatureInkCounters = 1u << 2,       // 12 07: printed pages and ink level
  kFeatureClock = 1u << 3,             // 12 0E, 10 1D, 11 01
  kFeatureDryingTime = 1u << 4,        // 12 09, 11 1D
  kFeatureAlignment = 1u << 5,         // 10 10, 12 02 and the alignment set
  kFeatureVerticalAdjust = 1u << 6,    // 12 14, 12 16, 11 31, 10 25
  kFeatureAll = 0xFFFFFFFFu,
};

// Durations of the slow operations in milliseconds, while the status byte shows them busy.
struct Timings {
  int64_t clean_ms = 3000;          // 10 01, status 0x2A
  int64_t deep_clean_ms = 8000;     // 10 02, status 0x2A
  int64_t bearing_clean_ms = 3000;  // 10 06, status 0x2A
  int64_t head_change_ms = 5000;    // 10 07 after a head change, status 0x2A
  int64_t ink_box_change_ms = 4000; // 10 05 and 10 07 after an ink box change, status 0x2E
  int64_t check_page_ms = 0;        // 10 10 and 10 25 print a page, status 0x1F
  int64_t card_measure_ms = 1500;   // 00 1B measures the card, status 0x1F
  int64_t menu_split_ms = 250;      // second part of a split menu reply follows this much later
};

// Sets the timing called `name` ("clean", "deep-clean", "bearing-clean", "head-change",
// "ink-box-change", "check-page", "card-measure", "menu-split"); false for an unknown name or a
// negative time.
bool SetTimingByName(Timings& timings, std::string_view name, int64_t ms);

// Status byte values.
constexpr uint8_t kStatusIdle = 0x18;         // selected, no error
constexpr uint8_t kStatusWorking = 0x1F;      // printing or measuring
constexpr uint8_t kStatusCleaning = 0x2A;     // cleaning and head change
constexpr uint8_t kStatusInkBoxChange = 0x2E; // ink box change

struct PrinterModel {
  std::string model_name;        // answered to the identify command and in the device ID
  std::string maker = "Talvoris";
  uint32_t features = kFeatureAll;
  std::vector<EmulatorItem> items;
  // Frame body that sets an alignment value, followed by the quality code and the value
  // byte; empty when the model has none.
  Bytes alignment_set_command;
  Timings timings;
  uint8_t idle_status = kStatusIdle;

  // Starting values of the fixed registers.
  uint32_t page_count = 12345;
  uint8_t ink_level = 95;            // percent
  uint16_t drying_time = 100;        // units of 10 ms
  uint8_t vertical_one_byte = 0;     // raw byte of the one-byte vertical scale
  uint16_t vertical_two_byte = 0;    // raw word of the twelve-step scale
  std::array<uint8_t, 3> alignment = {0, 0, 0};  // raw bytes per print quality
  uint16_t card_length = 180;        // what a card measurement finds, 1/60 inch
  int ink_per_clean = 1;             // percent of ink a head cleaning uses
  int ink_per_deep_clean = 3;
  std::array<uint8_t, 4> firmware_version = {1, 0, 0, 0};  // answered to 12 0B

  // The menu text the printer holds for the menu download; empty: it holds none.
  std::string printer_menu_text;
  bool menu_reply_split = false;     // the menu reply comes in two pieces
  bool sets_need_setting_mode = true;
};

// The fixed part of a model by name: features, timings and the items its dialogs address by
// fixed codes. Unknown names give a printer that answers every command family.
PrinterModel ModelByName(std::string_view model_name);
PrinterModel ModelRK210();
PrinterModel ModelIJ560();
PrinterModel ModelRK330();

// The item with `key`, or nullptr.
EmulatorItem* FindItem(PrinterModel& model, uint8_t key);

// Adds `item`; when the model has an item with its key already, that item takes the value,
// default, size, binding and name of `item` and keeps its own set commands beside those of
// `item`.
void MergeItem(PrinterModel& model, EmulatorItem item);

}  // namespace talvoris::emulator
