// The serial-impact passbook printers RK-210 and RK-330: setting items from their menus, plus
// the card group that the card dialog addresses by fixed codes, and the card length
// measurement. The RK-330 holds its own menu and sends it when asked.
#include "emulator/model.h"

namespace talvoris::emulator {

namespace {

// The card group of the passbook printers: its dialog reads these by their codes and sets them
// with commands of their own.
std::vector<EmulatorItem> CardGroupItems() {
  return {
      {.key = 0x4B, .nParameterByte = 2, .value = 0, .set_commands = {{0x04, 0x13}}, .name = "top of form"},
      {.key = 0x0A, .nParameterByte = 1, .value = 0, .set_commands = {{0x00, 0x0B}}, .name = "left margin"},
      {.key = 0x0F, .nParameterByte = 1, .value = 7, .default_value = 7, .set_commands = {{0x00, 0x10}}, .name = "copy mode"},
      {.key = 0x4D, .nParameterByte = 2, .value = 180, .default_value = 180, .set_commands = {{0x00, 0x1A}}, .name = "passbook page height"},
      {.key = 0x4E, .nParameterByte = 2, .value = 0, .set_commands = {}, .name = "measured card length"},
  };
}

}  // namespace

PrinterModel ModelRK210() {
  PrinterModel model;
  model.model_name = "RK-210";
  model.features = kFeatureCardGroup;
  model.items = CardGroupItems();
  model.card_length = 180;  // 76.2 mm
  model.firmware_version = {2, 1, 0, 3};
  return model;
}

PrinterModel ModelRK330() {
  PrinterModel model = ModelRK210();
  model.model_name = "RK-330";
  model.features = kFeatureCardGroup;
  model.firmware_version = {3, 3, 0, 1};
  return model;
}

}  // namespace talvoris::emulator
