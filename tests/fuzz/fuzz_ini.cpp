// INI text of any encoding and shape: parsing and every kind of read must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* code_page : {"GB18030", "BIG5", "SHIFT_JIS", "WINDOWS-1252"}) {
    talvoris::IniFile ini = talvoris::IniFile::FromBytes(bytes, code_page);
    for (const char* section : {"GlobalSettings", "BaseSection", "BaseItem01", "S", ""}) {
      (void)ini.ReadString(section, "Title.EN", "");
      (void)ini.ReadInteger(section, "ItemCount", 0);
      (void)ini.ReadIntegerChecked(section, "ItemCount", 0);
      (void)ini.ReadBool(section, "AffirmReadDisable", false);
      (void)ini.ReadDateTime(section, "LastDeepcleantime", 0.0);
      (void)ini.SectionExists(section);
    }
    if (size < 4) break;  // short inputs decode the same in every code page
  }
  return 0;
}
