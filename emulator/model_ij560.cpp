// The ink-jet printer IJ-560: maintenance, counters, clock, drying time, alignment and vertical
// adjustment; its setting items come from its menu.
#include "emulator/model.h"

namespace talvoris::emulator {

PrinterModel ModelIJ560() {
  PrinterModel model;
  model.model_name = "IJ-560";
  model.features = kFeatureInkMaintenance | kFeatureInkCounters | kFeatureClock | kFeatureDryingTime |
                   kFeatureAlignment | kFeatureVerticalAdjust;
  // Used when the menu has no alignment item of its own.
  model.alignment_set_command = {0x11, 0x02, 0x01};
  model.page_count = 10000;
  model.ink_level = 95;
  model.drying_time = 100;  // 1 s
  model.vertical_two_byte = 0;
  model.firmware_version = {1, 4, 0, 2};
  return model;
}

}  // namespace talvoris::emulator
