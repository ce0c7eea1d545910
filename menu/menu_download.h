#pragma once
// The pieces of the menu download (TSchemeOptions2::GetPrinterMenuResources) that work on
// bytes alone: the identify challenge and its answer, and the menu file as the printer sends
// it (header 4A 5A 01 00, unpacked size U low byte first, 8 reserved bytes, zlib stream).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

namespace talvoris {

// Our challenge in the identify command; the printer answers with its CRC-32.
inline constexpr uint8_t kMenuChallenge[8] = {0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x7B, 0xC4, 0x28};
// Reply buffer of the download; the menu file as sent must fit in it.
constexpr int32_t kMenuReplyBufferSize = 32768;
// Bytes of the model name that are kept.
constexpr size_t kMaxModelNameBytes = 32;
// The menu file's header before the zlib stream, and the tag that starts it.
constexpr size_t kMenuFileHeaderSize = 16;
inline constexpr uint8_t kMenuFileTag[4] = {0x4A, 0x5A, 0x01, 0x00};
// Largest unpacked menu accepted: no menu file above the INI size limit could be loaded
// anyway, so a larger size is a damaged header and is refused before anything is allocated.
constexpr uint32_t kMaxMenuTextBytes = static_cast<uint32_t>(kMaxIniFileBytes);

// "1B 1D 1E 04 0F 08 <challenge> 1B 1D 1F".
std::string MenuIdentifyCommandText(const uint8_t (&challenge)[8]);

// The model name in an identify reply, found after the CRC-32 (zlib) of the challenge, low
// byte first: byte 6 after it is the name's length L, the name follows; at most
// kMaxModelNameBytes bytes are kept, up to the first NUL, and never past the reply's end.
// Nullopt when the reply does not carry the CRC.
std::optional<std::string> ModelNameFromIdentifyReply(const uint8_t* reply, int32_t size,
                                                      const uint8_t (&challenge)[8]);

// The model name as it is written into the per-printer ini file: UTF-8 (8-bit text that is not
// UTF-8 is read in the system's legacy code page), control characters as blanks, so a name can
// never add lines to the file.
std::string ModelNameForIni(std::string_view raw);

// Whether downloaded menu text may replace the working menu: it loads as a menu (every
// MenuLoadError counts), has its [GlobalSettings] section and at least one item. False with the
// reason in `why`. Shows no box.
bool CheckDownloadedMenu(const std::string& text, std::string& why);

// Unpacks a menu file that starts with its header: exactly U bytes of menu text, from a zlib
// stream that must end (checksum verified) after exactly U bytes. False, with the reason in
// `why` and `text` empty, for a short header, a wrong tag, a U of 0 or above
// kMaxMenuTextBytes (refused before allocating), or a stream that is damaged, ends early or
// holds more than U bytes.
bool UnpackMenuFile(const uint8_t* file, size_t size, std::string& text, std::string& why);

}  // namespace talvoris
