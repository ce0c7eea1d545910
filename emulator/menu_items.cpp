#include "emulator/menu_items.h"

#include <cstdint>

#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"

namespace talvoris::emulator {
namespace {

// Alignment items fix their print quality by name; the plain one stands for normal (01).
int AlignmentQuality(const std::string& name) {
  if (EqualsNoCase(name, "Ink_Adjust300")) return 0;
  if (EqualsNoCase(name, "Ink_Adjust1200")) return 2;
  return 1;
}

Binding BindingByName(const std::string& name) {
  if (StartsWithNoCase(name, "Ink_Adjust")) return Binding::kAlignment;
  if (EqualsNoCase(name, "Ink_Horizontal2")) return Binding::kVerticalOneByte;
  if (EqualsNoCase(name, "Ink_Horizontal")) return Binding::kVerticalTwoByte;
  if (EqualsNoCase(name, "Ink_Dry")) return Binding::kDryingTime;
  return Binding::kNone;
}

// The frame body prefix of a SetInstruction: without 1B 1D 1E; empty when there is none or the
// text is a whole command (it ends with 1B 1D 1F), which takes no value bytes.
Bytes SetCommandOf(const std::string& set_instruction) {
  Bytes bytes = HexStrToAnsiStr(set_instruction, false);
  if (bytes.size() >= 3 && bytes[0] == 0x1B && bytes[1] == 0x1D && bytes[2] == 0x1E)
    bytes.erase(bytes.begin(), bytes.begin() + 3);
  size_t n = bytes.size();
  if (n >= 3 && bytes[n - 3] == 0x1B && bytes[n - 2] == 0x1D && bytes[n - 1] == 0x1F) return {};
  return bytes;
}

}  // namespace

bool AddMenuItems(PrinterModel& model, const std::string& menu_file, std::string& error) {
  if (!FileExists(menu_file)) {
    error = "menu file " + menu_file + " not found";
    return false;
  }
  TSchemeOptions2 scheme;
  try {
    scheme.LoadFromFile(menu_file);
    scheme.LoadPrinterMenu(menu_file);
  } catch (const MenuLoadError& e) {
    error = e.what();
    return false;
  } catch (const IniFileError& e) {
    error = e.what();
    return false;
  }
  for (uint8_t page : kMenuPages) {
    for (int32_t i = 0; i < scheme.GetItemLength(page); ++i) {
      TSettingItem source;
      scheme.GetItem(page, i, source);
      Bytes key = HexStrToAnsiStr(source.GetInstruction, false);
      if (key.size() != 1) continue;  // no code the printer could answer by
      EmulatorItem item;
      item.key = key[0];
      item.nParameterByte = source.nParameterByte;
      item.value = source.ValueDefault;
      item.default_value = source.ValueDefault;
      item.name = source.Name;
      item.binding = BindingByName(source.Name);
      item.alignment_quality = AlignmentQuality(source.Name);
      Bytes set = SetCommandOf(source.SetInstruction);
      if (item.binding == Binding::kAlignment) {
        if (!set.empty()) model.alignment_set_command = set;
      } else if (item.binding == Binding::kNone && !set.empty()) {
        item.set_commands.push_back(std::move(set));
      }
      MergeItem(model, std::move(item));
    }
  }
  return true;
}

}  // namespace talvoris::emulator
