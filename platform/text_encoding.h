#pragma once
// Detecting and converting the text encodings of files written on other systems.
#include <string>
#include <string_view>

namespace talvoris {

enum class TextEncoding;

bool IsValidUtf8(std::string_view bytes);

// `bytes` as valid UTF-8: each malformed sequence (a bad lead byte with the continuation bytes
// after it, a cut, overlong or surrogate sequence) becomes one U+FFFD; valid text is unchanged.
std::string ValidUtf8(std::string_view bytes);

// Decodes file bytes to UTF-8: a UTF-16 (LE/BE) or UTF-8 byte-order mark decides; otherwise
// valid UTF-8 is taken as it is and anything else is read in `legacy_code_page` (an iconv
// name). Malformed input never fails: bad sequences become U+FFFD. `detected` receives the
// encoding found.
std::string DecodeText(std::string_view bytes, const char* legacy_code_page, TextEncoding& detected);
// The same, taking over the buffer when the text is already UTF-8 (no copy).
std::string DecodeText(std::string&& bytes, const char* legacy_code_page, TextEncoding& detected);

// Encodes UTF-8 text for writing in the given encoding (Legacy is written as plain UTF-8).
std::string EncodeText(std::string_view utf8, TextEncoding encoding);

// Converts between an iconv code page and UTF-8; unconvertible input becomes U+FFFD ("?" when
// converting to a code page that lacks it).
std::string LegacyToUtf8(std::string_view bytes, const char* code_page);
std::string Utf8ToLegacy(std::string_view utf8, const char* code_page);

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian);
std::string Utf8ToUtf16Le(std::string_view utf8);

}  // namespace talvoris
