/*
 * Turns a locale name into a Windows language id, and such an id into the name of a legacy code
 * page. The system's own language comes from the first locale variable with a value, which goes
 * through the same name parser. Nothing here reports failure: an unmatched name ends as US
 * English, an unlisted id as WINDOWS-1252.
 */
#include "platform/language.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/strings.h"

namespace talvoris {
namespace {

struct LocaleId {
  const char* name;  // "ll" or "ll_TT", lower-case language, upper-case territory
  uint16_t id;
};

// Territory-specific entries first; a bare language gives its primary id.
constexpr LocaleId kLocaleIds[] = {
    {"zh_CN", kLangChinesePrc}, {"zh_SG", kLangChineseSingapore}, {"zh_TW", kLangChineseTaiwan},
    {"zh_HK", kLangChineseHongKong}, {"zh_MO", kLangChineseMacao}, {"zh", kLangChinesePrc},
    {"ja", kLangJapanese}, {"en_GB", 0x0809}, {"en", kLangEnglishUs}, {"ko", 0x0412},
    {"de", 0x0407}, {"fr", 0x040C}, {"es", 0x0C0A}, {"it", 0x0410}, {"pt_BR", 0x0416},
    {"pt", 0x0816}, {"ru", 0x0419}, {"nl", 0x0413}, {"pl", 0x0415}, {"tr", 0x041F},
    {"vi", 0x042A}, {"th", 0x041E}, {"ar", 0x0401}, {"he", 0x040D}, {"sv", 0x041D},
};

}  // namespace

uint16_t LangIdFromLocaleName(const std::string& locale) {
  // "zh_TW.UTF-8@euro" -> language "zh", territory "TW".
  std::string_view s = locale;
  s = s.substr(0, s.find_first_of(".@"));
  size_t sep = s.find_first_of("_-");
  std::string lang = AsciiLower(s.substr(0, sep));
  std::string full = lang;
  // Either separator becomes an underscore, so "zh-hk" is looked up as "zh_HK".
  if (sep != std::string_view::npos) full += "_" + AsciiUpper(s.substr(sep + 1));
  for (const LocaleId& e : kLocaleIds)
    if (full == e.name) return e.id;
  // Reached when the territory has no entry: "de_AT" misses as a whole, then "de" gives 0x0407.
  for (const LocaleId& e : kLocaleIds)
    if (lang == e.name) return e.id;
  return kLangEnglishUs;
}

uint16_t GetSystemDefaultLangID() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    // The first value found decides even when the table lacks it: LC_ALL=C with LANG=ja_JP gives
    // US English, not Japanese.
    if (value && *value) return LangIdFromLocaleName(value);
  }
  return kLangEnglishUs;
}

const char* LegacyCodePageFor(uint16_t lang_id) {
  switch (lang_id) {
    case kLangChinesePrc:
    case kLangChineseSingapore: return "GB18030";
    case kLangChineseTaiwan:
    case kLangChineseHongKong:
    case kLangChineseMacao: return "BIG5";
    case kLangJapanese: return "SHIFT_JIS";
    default: return "WINDOWS-1252";
  }
}

const char* SystemLegacyCodePage() { return LegacyCodePageFor(GetSystemDefaultLangID()); }

}  // namespace talvoris
