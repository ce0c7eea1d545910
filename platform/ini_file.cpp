/*
 * Decodes INI text to UTF-8 and answers lookups from an index over it. ParseText makes one pass,
 * noting lines, sections and keys as offsets into the text and entering the names in two hash
 * tables; Find goes through the section table, then the key table, and the Read methods convert
 * what it returns. Parsed data is not changed afterwards, so copies of an IniFile and the
 * one-entry cache behind Load can share it; the mutex guards the cache alone. WriteString builds
 * new text from the kept lines, writes the file, then parses again for its own object only.
 */
#include "platform/ini_file.h"

#include <locale.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/language.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"
#include "platform/text_encoding.h"

namespace talvoris {
namespace {

// Blanks around names and values: spaces, tabs and other control characters.
std::string_view Trim(std::string_view s) { return TrimControl(s); }

// Both ends must be the same quote, and a lone quote stays. The value is trimmed before it gets
// here, so blanks inside the quotes survive.
std::string_view StripQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Days since 1970-01-01. The year is counted from March, which puts the leap day last: 1970-01-01
// becomes year 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Days from 1970-01-01 to 1899-12-30.
constexpr int64_t kDelphiEpochOffset = -25569;

// Keeps the month inside kDays before it is used as an index, and refuses second 60, which
// strptime accepts.
bool ValidDate(int y, int mo, int d, int h, int mi, int s) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return y >= 1 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= kDays[mo - 1] && h >= 0 && h < 24 &&
         mi >= 0 && mi < 60 && s >= 0 && s < 60;
}

// The whole text must fit the format, trailing spaces aside, so "%Y-%m-%d %H:%M" does not swallow
// a text that goes on with ":30". Fields the format lacks stay zero, which makes a bare date
// midnight. On failure `out` is left as it was.
bool ParseWithFormat(const std::string& text, const char* format, locale_t loc, double& out) {
  struct tm tm {};
  // uselocale changes the calling thread only; the old locale has to be back before any return.
  locale_t old = loc ? uselocale(loc) : nullptr;
  const char* end = strptime(text.c_str(), format, &tm);
  if (loc) uselocale(old);
  if (!end) return false;
  while (*end == ' ') ++end;
  if (*end != '\0') return false;
  int y = tm.tm_year + 1900, mo = tm.tm_mon + 1;
  if (!ValidDate(y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)) return false;
  out = EncodeDateTime(y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return true;
}

bool ParseDateTime(const std::string& text, double& out) {
  // ISO form first, then the forms a Windows system writes, then the locale's own.
  static const char* const kPlain[] = {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M",
                                       "%Y-%m-%d %H:%M",    "%Y-%m-%d",          "%Y/%m/%d %H:%M:%S",
                                       "%Y/%m/%d %H:%M",    "%Y/%m/%d"};
  for (const char* f : kPlain)
    if (ParseWithFormat(text, f, nullptr, out)) return true;
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  bool ok = false;
  if (loc) {
    // Leaves the loop by break, not return, so that the locale is freed on success too.
    for (const char* f : {"%x %X", "%x %H:%M:%S", "%x %H:%M", "%x"}) {
      if (ParseWithFormat(text, f, loc, out)) {
        ok = true;
        break;
      }
    }
    freelocale(loc);
  }
  return ok;
}

}  // namespace

namespace {

// Names that EqualsNoCase takes as equal must hash alike, or a probe would start at the wrong slot
// and miss them; here only a to z are folded. Sections use seed 0 and keys their section index +
// 1, so one key name in two sections starts from different hashes.
uint64_t FoldHash(std::string_view s, uint64_t seed) {
  uint64_t h = 1469598103934665603ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
    h = (h ^ u) * 1099511628211ull;
  }
  // The tables mask off the low bits, so the high ones are mixed into them.
  return h ^ (h >> 29);
}

// A power of two, so that a mask can replace the modulo, and at least twice the count: 8 gives 16,
// 9 gives 32. The free half is what ends a probe for a name that is absent.
size_t TableSize(size_t count) {
  size_t n = 16;
  while (n < count * 2) n <<= 1;
  return n;
}

// The last file parsed, reused while it is unchanged on disk: start-up reads the global
// settings and the items of one menu file in two calls.
struct ParseCache {
  std::mutex mutex;
  std::string path;
  // Part of the cache key: the same bytes decode to other text under another code page.
  std::string code_page;
  struct stat st {};
  TextEncoding encoding = TextEncoding::Utf8;
  // Held as void because IniFile::Data is private and cannot be named here; Load casts it back.
  std::shared_ptr<const void> data;
};

ParseCache& Cache() {
  static ParseCache cache;
  return cache;
}

// The inode tells a file replaced by rename; the change time also tells a rewrite of equal size
// whose modification time was set back.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

// Parsing an empty text gives data_ a value from the start, so lookups use it without a null
// check.
IniFile::IniFile(std::string path) : path_(std::move(path)), data_(ParseText("")) {}

IniFile IniFile::Load(const std::string& path, const char* legacy_code_page) {
  IniFile ini(path);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ini;  // missing: empty
  const char* code_page = legacy_code_page ? legacy_code_page : SystemLegacyCodePage();
  ParseCache& cache = Cache();
  {
    // Held for the comparison only, not while reading and parsing. Two threads may therefore parse
    // the same file at once; the later one's result stays in the cache.
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.data && cache.path == path && cache.code_page == code_page && SameFile(cache.st, st)) {
      ini.encoding_ = cache.encoding;
      ini.data_ = std::static_pointer_cast<const Data>(cache.data);
      return ini;
    }
  }
  std::string bytes;
  if (!ReadWholeFile(path, bytes, kMaxIniFileBytes))
    throw IniFileError("cannot read \"" + path + "\" (unreadable, or larger than " +
                       std::to_string(kMaxIniFileBytes / (1024 * 1024)) + " MiB)");
  ini.data_ = ParseText(DecodeText(std::move(bytes), code_page, ini.encoding_));
  // Cached only if the file is the same before and after the read. Otherwise the text may belong
  // to neither state, and keeping it under either stamp would serve it again later.
  struct stat after;
  if (::stat(path.c_str(), &after) == 0 && SameFile(st, after)) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.path = path;
    cache.code_page = code_page;
    cache.st = st;
    cache.encoding = ini.encoding_;
    cache.data = ini.data_;
  }
  return ini;
}

// IniFile objects already loaded keep their data, as they share its ownership.
void IniFile::DropCache() {
  ParseCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.data.reset();
  cache.path.clear();
}

IniFile IniFile::FromBytes(std::string_view bytes, const char* legacy_code_page) {
  // With an empty path WriteString returns false, so text from memory cannot be written back.
  IniFile ini("");
  if (bytes.size() > kMaxIniFileBytes) throw IniFileError("INI text larger than the limit");
  ini.data_ = ParseText(DecodeText(bytes, legacy_code_page ? legacy_code_page : SystemLegacyCodePage(), ini.encoding_));
  return ini;
}

std::shared_ptr<const IniFile::Data> IniFile::ParseText(std::string text) {
  auto d = std::make_shared<Data>();
  // Moved into its final place before any view is taken: every span is an offset into this string,
  // which must not change from here on.
  d->text = std::move(text);
  std::string_view all = d->text;
  // Spans are 32-bit; the size limit keeps every offset inside that.
  size_t line_estimate = static_cast<size_t>(std::count(all.begin(), all.end(), '\n')) + 1;
  d->lines.reserve(line_estimate);
  d->entries.reserve(line_estimate);
  // A line yields at most one entry, so a table sized by the line count stays at most half full
  // and, unlike the section table, needs no growing.
  d->entry_slots.assign(TableSize(line_estimate), 0);
  std::vector<uint32_t>& eslots = d->entry_slots;
  const size_t emask = eslots.size() - 1;

  auto find_section = [&d, &all](std::string_view name, uint64_t h) -> int64_t {
    if (d->section_slots.empty()) return -1;
    size_t mask = d->section_slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t slot = d->section_slots[i];
      if (slot == 0) return -1;
      const Span& sp = d->sections[slot - 1].name;
      if (EqualsNoCase(all.substr(sp.pos, sp.len), name)) return slot - 1;
    }
  };
  // Slots hold index + 1 and no hash, so each name is hashed again for the new table. The old
  // slots cannot be copied, since the mask changes with the size.
  auto grow_sections = [&d, &all]() {
    std::vector<uint32_t> slots(TableSize(d->sections.size() + 1) * 2, 0);
    size_t mask = slots.size() - 1;
    for (size_t k = 0; k < d->sections.size(); ++k) {
      const Span& sp = d->sections[k].name;
      size_t i = FoldHash(all.substr(sp.pos, sp.len), 0) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = static_cast<uint32_t>(k + 1);
    }
    d->section_slots.swap(slots);
  };

  size_t pos = 0;
  int64_t current = -1;      // section of the lines being read; -1 before the first section
  bool first_block = false;  // a repeated header adds keys to the section of its first block
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    size_t end = nl == std::string_view::npos ? all.size() : nl;
    size_t len = end - pos;
    // Line ends are dropped here, and WriteString puts CR LF after every line. A newline at the
    // very end of the text starts no further line.
    if (len > 0 && all[end - 1] == '\r') --len;
    uint32_t line_no = static_cast<uint32_t>(d->lines.size());
    d->lines.push_back(Span{static_cast<uint32_t>(pos), static_cast<uint32_t>(len)});
    std::string_view line = Trim(all.substr(pos, len));
    if (!line.empty() && line.front() == '[') {
      // Text after the "]" is ignored, and without a "]" the rest of the line is the name: "[ Main
      // ] x" has close = 7 and gives "Main".
      size_t close = line.find(']');
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      uint64_t h = FoldHash(name, 0);
      int64_t found = find_section(name, h);
      if (found >= 0) {
        current = found;
        first_block = false;
      } else {
        // Keeps the table at most half full. The first section makes 32 slots; the 17th would need
        // 34, and the table grows to 128.
        if ((d->sections.size() + 1) * 2 > d->section_slots.size()) grow_sections();
        // The offset is a pointer difference, so `name` must still be a view into the text.
        // last_line starts at the header itself, so a section without keys gets its first one
        // right below it.
        d->sections.push_back(SectionInfo{
            Span{static_cast<uint32_t>(name.data() - all.data()), static_cast<uint32_t>(name.size())}, line_no});
        size_t mask = d->section_slots.size() - 1;
        size_t i = h & mask;
        while (d->section_slots[i] != 0) i = (i + 1) & mask;
        d->section_slots[i] = static_cast<uint32_t>(d->sections.size());
        current = static_cast<int64_t>(d->sections.size()) - 1;
        first_block = true;
      }
    } else if (!line.empty() && line.front() != ';' && current >= 0) {
      // Split at the first "=": "a=b=c" is key "a" with value "b=c". Lines without one, comments
      // and lines before the first section give no entry but stay in `lines` for rewriting.
      size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        uint32_t section = static_cast<uint32_t>(current);
        size_t i = FoldHash(key, section + 1) & emask;
        bool duplicate = false;
        for (; eslots[i] != 0; i = (i + 1) & emask) {
          const Entry& e = d->entries[eslots[i] - 1];
          if (e.section == section && EqualsNoCase(all.substr(e.key.pos, e.key.len), key)) {
            duplicate = true;  // the first occurrence counts
            break;
          }
        }
        if (!duplicate) {
          d->entries.push_back(
              Entry{section, Span{static_cast<uint32_t>(key.data() - all.data()), static_cast<uint32_t>(key.size())},
                    Span{static_cast<uint32_t>(value.data() - all.data()), static_cast<uint32_t>(value.size())},
                    line_no});
          eslots[i] = static_cast<uint32_t>(d->entries.size());
        }
        // Follows key lines, not entries, so a duplicate key moves it too.
        if (first_block) d->sections[section].last_line = line_no;
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return d;
}

// Gives the index in `sections`, or -1. The table is empty until the first section is parsed, and
// probing it then would index into nothing.
int64_t IniFile::FindSection(std::string_view section) const {
  const Data& d = *data_;
  if (d.section_slots.empty()) return -1;
  std::string_view all = d.text;
  size_t mask = d.section_slots.size() - 1;
  for (size_t i = FoldHash(section, 0) & mask;; i = (i + 1) & mask) {
    uint32_t slot = d.section_slots[i];
    if (slot == 0) return -1;
    const Span& sp = d.sections[slot - 1].name;
    if (EqualsNoCase(all.substr(sp.pos, sp.len), section)) return slot - 1;
  }
}

// The seed must match the one ParseText used for the entry. The result points into the current
// data_ and is not to be used once WriteString has replaced it.
const IniFile::Entry* IniFile::Find(std::string_view section, std::string_view key) const {
  int64_t s = FindSection(section);
  if (s < 0) return nullptr;
  const Data& d = *data_;
  std::string_view all = d.text;
  size_t mask = d.entry_slots.size() - 1;
  for (size_t i = FoldHash(key, static_cast<uint64_t>(s) + 1) & mask;; i = (i + 1) & mask) {
    uint32_t slot = d.entry_slots[i];
    if (slot == 0) return nullptr;
    const Entry& e = d.entries[slot - 1];
    if (e.section == static_cast<uint32_t>(s) && EqualsNoCase(all.substr(e.key.pos, e.key.len), key)) return &e;
  }
}

// A view into data_, with the same lifetime as an Entry from Find.
std::string_view IniFile::RawValue(const Entry& e) const {
  return StripQuotes(std::string_view(data_->text).substr(e.value.pos, e.value.len));
}

bool IniFile::SectionExists(std::string_view section) const { return FindSection(section) >= 0; }

bool IniFile::ValueExists(std::string_view section, std::string_view key) const { return Find(section, key) != nullptr; }

// The default stands for a missing key only: "key=" gives an empty string. The default itself is
// not cut.
std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const Entry* e = Find(section, key);
  if (!e) return std::string(def);
  std::string_view v = RawValue(*e);
  // A value of at most kMaxIniValueChars bytes cannot hold more characters than that.
  return std::string(v.size() <= kMaxIniValueChars ? v : Utf8Prefix(v, kMaxIniValueChars));
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const Entry* e = Find(section, key);
  if (!e) return def;
  // Trimmed once more because removing the quotes can bare new blanks.
  return ParseInt32(Trim(RawValue(*e)), /*allow_x=*/false).value_or(def);
}

namespace {

// Whether `s` is written as a whole number: an optional sign, then decimal digits, or "$" or
// "0x"/"0X" and hexadecimal digits.
bool LooksLikeWholeNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with nothing after it, such as "-", "$" or "0x", is no number.
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return false;
  }
  return true;
}

}  // namespace

IniFile::CheckedInteger IniFile::ReadIntegerChecked(std::string_view section, std::string_view key,
                                                    int32_t def) const {
  CheckedInteger out;
  out.value = def;
  const Entry* e = Find(section, key);
  if (!e) return out;
  const std::string_view text = Trim(RawValue(*e));
  out.text = std::string(text.size() <= kMaxIniValueChars ? text : Utf8Prefix(text, kMaxIniValueChars));
  // Judged on the full text, not on the shortened copy in `out.text`. If parsing fails,
  // "99999999999" sets outOfRange while "12a" does not; both leave the default as the value.
  if (std::optional<int32_t> v = ParseInt32(text, /*allow_x=*/false)) out.value = *v;
  else out.outOfRange = LooksLikeWholeNumber(text);
  return out;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Any number but 0 counts as true; text that is no integer gives the default.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::ReadDateTime(std::string_view section, std::string_view key, double def) const {
  const Entry* e = Find(section, key);
  if (!e) return def;
  std::string v(Trim(RawValue(*e)));
  double out;
  // `out` has no value until ParseDateTime succeeds, so the tests must come before its use. Empty
  // text and text of 64 bytes or more give the default.
  return (!v.empty() && v.size() < 64 && ParseDateTime(v, out)) ? out : def;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (path_.empty()) return false;
  const Data& d = *data_;
  std::string_view all = d.text;
  std::vector<std::string> lines;
  lines.reserve(d.lines.size() + 3);
  for (const Span& l : d.lines) lines.emplace_back(all.substr(l.pos, l.len));
  std::string new_line = std::string(key) + "=" + std::string(value);
  if (const Entry* e = Find(section, key)) {
    // The whole line is replaced, its indentation and old quotes included. It is the first
    // occurrence, the one lookups see.
    lines[e->line] = new_line;
  } else if (int64_t s = FindSection(section); s >= 0) {
    lines.insert(lines.begin() + d.sections[static_cast<size_t>(s)].last_line + 1, new_line);
  } else {
    // One blank line sets the new section apart, unless the file is empty or already ends in one.
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(new_line);
  }
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += "\r\n";
  }
  // A file in a legacy code page becomes UTF-8 without a byte-order mark; the other encodings are
  // kept.
  TextEncoding enc = encoding_ == TextEncoding::Legacy ? TextEncoding::Utf8 : encoding_;
  // The object changes only after the file is written, so a failed write leaves its old values
  // readable.
  if (!WriteFileAtomically(path_, EncodeText(text, enc))) return false;
  encoding_ = enc;
  // Line numbers and offsets have shifted, so the index is built anew. Copies made earlier keep
  // the old values.
  data_ = ParseText(std::move(text));
  return true;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

// Does not check its arguments; ParseWithFormat runs ValidDate first. 1970-01-01 12:00 is day 0,
// less the offset -25569, plus 0.5: 25569.5.
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDelphiEpochOffset;
  double frac = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
  return static_cast<double>(days) + frac;
}

std::string DateTimeToIso(double dt) {
  // Days before the epoch keep a positive time of day, as the calendar type does.
  double whole = std::floor(dt);
  // For -0.25, whole is -1 and 0.75 of a day is left, which gives 1899-12-29T18:00:00.
  int64_t days = static_cast<int64_t>(whole) + kDelphiEpochOffset;  // days since 1970-01-01
  int64_t ms = std::llround((dt - whole) * 86400000.0);
  // Rounding can reach a full day: 25569.9999999999 rounds to 86400000 ms and must become 00:00:00
  // of the next day, not 24:00:00.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++days;
  }
  // civil_from_days
  int64_t z = days + 719468;
  // Undoes DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1
  // January; the year, counted from March, is 1969 until January and February add one.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  // Milliseconds are cut off, not rounded, so the seconds cannot reach 60.
  int64_t secs = ms / 1000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

// Local wall-clock time without a zone, so the number jumps when summer time begins or ends.
double NowAsDateTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>(ts.tv_nsec / 1000000));
}

}  // namespace talvoris
