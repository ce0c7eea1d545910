/*
 * Text helpers that work on bytes and do not depend on the locale. Case folding touches only the
 * ASCII letters, so the bytes of multi-byte UTF-8 characters pass unchanged and "é" does not match
 * "É". The trimming functions and Utf8Prefix return views into the caller's text, which must
 * outlive them; the case and replace functions return new strings.
 */
#include "platform/strings.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace talvoris {

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

static char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool ContainsNoCase(std::string_view s, std::string_view part) {
  return AsciiUpper(s).find(AsciiUpper(part)) != std::string::npos;
}

std::string_view TrimLeftControl(std::string_view s) {
  // The bound 32 takes the blank and the control characters below it. The cast keeps UTF-8 bytes
  // from 0x80 up from being negative and trimmed as well.
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= 32) ++b;
  return s.substr(b);
}

std::string_view TrimControl(std::string_view s) {
  s = TrimLeftControl(s);
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(0, e);
}

// Accepts an optional sign, then "$", "0x" or, with `allow_x`, a bare "x" for hexadecimal, then
// digits to the very end: "$1F" is 31, "-0x10" is -16, and "12 " is refused for its blank.
std::optional<int32_t> ParseInt32(std::string_view s, bool allow_x) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (allow_x && i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  }
  // A sign or prefix without digits, such as "-" or "0x", is not a number.
  if (i >= s.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * base + digit;
    // Stopping here keeps the int64_t from overflowing on long input: the largest value carried on
    // is 2^32, and one more hexadecimal digit makes at most 2^36 + 15.
    if (value > int64_t{1} << 32) return std::nullopt;
  }
  if (negative) value = -value;
  // Hexadecimal text names a bit pattern, so $FFFFFFFF is -1 as in the original tools.
  if (base == 16 && !negative && value <= 0xFFFFFFFFLL) return static_cast<int32_t>(static_cast<uint32_t>(value));
  // Signed hexadecimal is held to the plain range: "-$1" is -1, but "-$FFFFFFFF" is refused, as is
  // "$100000000", which is one past the bit patterns above.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty `from` would match at each position without moving `pos`, and the loop would not end.
  if (from.empty()) return std::string(s);
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the match in the source, so inserted text is not replaced again:
    // "aa" with "a" to "aa" gives "aaaa".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not of the form 10xxxxxx, one per character: "é" is C3 A9, where C3
  // counts and A9 does not.
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view Utf8Prefix(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut falls just before the first byte of character n + 1, so no character is split:
      // "éa" with n = 1 gives the two bytes of "é". A text of n characters or fewer comes back
      // whole.
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

}  // namespace talvoris
