#pragma once
// Small text helpers shared by every layer (ASCII case folding, trimming, number parsing).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoris {

std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
bool ContainsNoCase(std::string_view s, std::string_view part);

// Drops characters with codes 0 to 32 from both ends (the Delphi Trim rule).
std::string_view TrimControl(std::string_view s);
std::string_view TrimLeftControl(std::string_view s);

// Whole number with an optional sign: decimal, or hexadecimal after "$", "0x"/"0X" and,
// when allow_x is set, a bare "x"/"X". Values outside the signed 32-bit range fail.
std::optional<int32_t> ParseInt32(std::string_view s, bool allow_x = true);

// Replaces every occurrence of `from` by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Length of a UTF-8 text in code points, and its first n code points.
size_t Utf8Length(std::string_view s);
std::string_view Utf8Prefix(std::string_view s, size_t n);

}  // namespace talvoris
