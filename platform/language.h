#pragma once
// The system's default language, taken from the locale environment, as a Windows language id,
// and the legacy 8-bit code page that texts written on such a system use.
#include <cstdint>
#include <string>

namespace talvoris {

constexpr uint16_t kLangChinesePrc = 0x0804;
constexpr uint16_t kLangChineseSingapore = 0x1004;
constexpr uint16_t kLangChineseTaiwan = 0x0404;
constexpr uint16_t kLangChineseHongKong = 0x0C04;
constexpr uint16_t kLangChineseMacao = 0x1404;
constexpr uint16_t kLangJapanese = 0x0411;
constexpr uint16_t kLangEnglishUs = 0x0409;

// Looks at LC_ALL, LC_MESSAGES and LANG in that order (the first one set and not empty)
// and maps its language and territory ("zh_TW.UTF-8", "de_DE") to a language id.
uint16_t GetSystemDefaultLangID();

// Maps a locale name such as "zh_HK.UTF-8" or "ko_KR" to a language id; unknown names give
// 0x0409.
uint16_t LangIdFromLocaleName(const std::string& locale);

// The iconv name of the legacy code page for a language id: "GB18030" (Simplified Chinese),
// "BIG5" (Traditional Chinese), "SHIFT_JIS" (Japanese), "WINDOWS-1252" (everything else).
const char* LegacyCodePageFor(uint16_t lang_id);

// The same for the system's default language.
const char* SystemLegacyCodePage();

}  // namespace talvoris
