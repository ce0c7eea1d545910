#pragma once
// Texts of the program beyond the fixed record GlobalStrings: read by key from the same text
// table ("RESSTRING", section Infos, key + "." + language code) in the language GlobalStrings
// was loaded in. A key the table lacks in that language gives its English line; a key the
// table lacks altogether gives `fallback`. Line breaks written as backslash-r-backslash-n
// become CR LF, as in GlobalStrings.
#include <initializer_list>
#include <string>
#include <string_view>

namespace talvoris {

std::string ProgramText(std::string_view key, std::string_view fallback = {});

// `text` with %1, %2, ... replaced by the given values, in one pass (a value holding "%2" stays
// as it is).
std::string FillText(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace talvoris
