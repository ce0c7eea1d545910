/*
 * Turns file bytes of several encodings into valid UTF-8 and back, putting a mark in place of bad
 * input instead of failing. Decoding looks for a byte-order mark, then tries strict UTF-8, and
 * falls back to the legacy code page last. Utf8SequenceLength decides what is well formed for
 * validation, repair and UTF-16 output, while Iconv converts code pages and repairs text that
 * follows a UTF-8 mark.
 */
#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/ini_file.h"

namespace talvoris {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Each branch puts the high bits in the lead byte and six bits in each following one: 0xE9 becomes
// C3 A9. Surrogates are not refused here, so Utf16ToUtf8 filters them first.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is malformed.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  // C0 and C1 could only start overlong forms and F5 upward lies beyond U+10FFFF, so none of them
  // counts as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The shape alone cannot rule these out: E0 80 80 decodes to 0, below the 0x800 where three
  // bytes become necessary, and ED A0 80 decodes to the surrogate D800.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

std::string Iconv(std::string_view bytes, const char* from, const char* to, const char* bad) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Unknown code page: keep ASCII, mark the rest.
    std::string out;
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
      else out.append(bad);
    }
    return out;
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buf[4096];
  while (in_left > 0) {
    char* outp = buf;
    size_t out_left = sizeof buf;
    size_t r = iconv(cd, &in, &in_left, &outp, &out_left);
    // Kept before the result is looked at, because iconv may have converted good text before it
    // stopped at an error.
    out.append(buf, static_cast<size_t>(outp - buf));
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only says that `buf` is full; iconv has already moved `in` and `in_left`, so the
      // next round continues from there.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (cut short): mark one byte and go on. For UTF-8 input skip the
      // whole malformed character so one bad character gives one mark.
      size_t skip = 1;
      if (std::string_view(from) == "UTF-8") {
        while (skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
      }
      out.append(bad);
      in += skip;
      in_left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // Fast path over ASCII, eight bytes at a time.
    if (i + 8 <= bytes.size()) {
      uint64_t chunk;
      // memcpy, because the position may be unaligned for a 64-bit load; the mask then tests the
      // top bit of all eight bytes at once.
      std::memcpy(&chunk, bytes.data() + i, 8);
      if ((chunk & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = Utf8SequenceLength(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string ValidUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = Utf8SequenceLength(bytes, i);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    // One mark for a bad lead byte and the continuation bytes that follow it.
    out.append(kReplacement);
    ++i;
    while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

std::string Utf16ToUtf8(std::string_view b, bool big_endian) {
  std::string out;
  out.reserve(b.size());
  auto unit = [&](size_t i) -> uint32_t {
    unsigned char lo = static_cast<unsigned char>(b[i + (big_endian ? 1 : 0)]);
    unsigned char hi = static_cast<unsigned char>(b[i + (big_endian ? 0 : 1)]);
    return lo | (static_cast<uint32_t>(hi) << 8);
  };
  size_t n = b.size() & ~size_t{1};  // a trailing odd byte is dropped
  for (size_t i = 0; i < n; i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
      uint32_t u2 = unit(i + 2);
      if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A half without its partner gives one mark and uses up only its own two bytes, so the next
    // unit is judged afresh.
    if (u >= 0xD800 && u <= 0xDFFF) out.append(kReplacement);
    else AppendUtf8(out, u);
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  auto put = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      // Marks are per byte here: a cut E2 82 gives two U+FFFD, where ValidUtf8 gives one.
      put(0xFFFD);
      ++i;
      continue;
    }
    uint32_t cp = static_cast<unsigned char>(s[i]);
    if (len > 1) {
      cp &= (len == 2) ? 0x1F : (len == 3) ? 0x0F : 0x07;
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += len;
    if (cp >= 0x10000) {
      // The reverse of the pairing in Utf16ToUtf8: 0x1F600 leaves 0xF600, which splits into D83D
      // and DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::string LegacyToUtf8(std::string_view bytes, const char* code_page) {
  return Iconv(bytes, code_page, "UTF-8", kReplacement);
}

std::string Utf8ToLegacy(std::string_view utf8, const char* code_page) {
  return Iconv(utf8, "UTF-8", code_page, "?");
}

std::string DecodeText(std::string_view bytes, const char* legacy_code_page, TextEncoding& detected) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    detected = TextEncoding::Utf16Le;
    return Utf16ToUtf8(bytes.substr(2), false);
  }
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    detected = TextEncoding::Utf16Be;
    return Utf16ToUtf8(bytes.substr(2), true);
  }
  // Must come before the plain UTF-8 test, which the mark itself passes; it would otherwise stay
  // in the text.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    detected = TextEncoding::Utf8Bom;
    std::string_view rest = bytes.substr(3);
    return IsValidUtf8(rest) ? std::string(rest) : Iconv(rest, "UTF-8", "UTF-8", kReplacement);
  }
  if (IsValidUtf8(bytes)) {
    detected = TextEncoding::Utf8;
    return std::string(bytes);
  }
  // The text "caf" followed by the byte E9 lands here, as E9 opens a three-byte sequence that is
  // cut short; WINDOWS-1252 reads it as é.
  detected = TextEncoding::Legacy;
  return LegacyToUtf8(bytes, legacy_code_page ? legacy_code_page : "WINDOWS-1252");
}

std::string DecodeText(std::string&& bytes, const char* legacy_code_page, TextEncoding& detected) {
  bool has_bom = bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0 ||
                                       (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0));
  // Moving the buffer would keep a byte-order mark in the text, so marked input goes to the other
  // overload, which strips it.
  if (!has_bom && IsValidUtf8(bytes)) {
    detected = TextEncoding::Utf8;
    return std::move(bytes);
  }
  return DecodeText(std::string_view(bytes), legacy_code_page, detected);
}

std::string EncodeText(std::string_view utf8, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf16Le: return "\xFF\xFE" + Utf8ToUtf16Le(utf8);
    case TextEncoding::Utf16Be: {
      std::string le = Utf8ToUtf16Le(utf8);
      // Swapping the bytes of each unit turns little-endian into big-endian: "A" goes from 41 00
      // to 00 41.
      for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
      return "\xFE\xFF" + le;
    }
    case TextEncoding::Utf8Bom: return "\xEF\xBB\xBF" + std::string(utf8);
    case TextEncoding::Utf8:
    case TextEncoding::Legacy: return std::string(utf8);
  }
  return std::string(utf8);
}

}  // namespace talvoris
