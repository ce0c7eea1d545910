// INI text of any encoding and shape: parsing and every kind of read must stay in bounds.
// The first byte picks the legacy code page the rest is read in (parsing one input in every
// code page made each run four times slower without finding more).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kCodePages[] = {"GB18030", "BIG5", "SHIFT_JIS", "WINDOWS-1252"};
  const char* code_page = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  talvoris::IniFile ini = talvoris::IniFile::FromBytes(bytes, code_page);
  for (const char* section : {"GlobalSettings", "BaseSection", "BaseItem01", "S", ""}) {
    (void)ini.ReadString(section, "Title.EN", "");
    (void)ini.ReadInteger(section, "ItemCount", 0);
    (void)ini.ReadIntegerChecked(section, "ItemCount", 0);
    (void)ini.ReadBool(section, "AffirmReadDisable", false);
    (void)ini.ReadDateTime(section, "LastDeepcleantime", 0.0);
    (void)ini.SectionExists(section);
  }
  return 0;
}
