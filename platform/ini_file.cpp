#include "platform/ini_file.h"

#include <locale.h>
#include <time.h>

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

std::string_view StripQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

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

bool ValidDate(int y, int mo, int d, int h, int mi, int s) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return y >= 1 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= kDays[mo - 1] && h >= 0 && h < 24 &&
         mi >= 0 && mi < 60 && s >= 0 && s < 60;
}

bool ParseWithFormat(const std::string& text, const char* format, locale_t loc, double& out) {
  struct tm tm {};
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

size_t IniFile::FoldHash::operator()(const std::string& s) const {
  size_t h = 1469598103934665603ull;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
    h = (h ^ u) * 1099511628211ull;
  }
  return h;
}

bool IniFile::FoldEq::operator()(const std::string& a, const std::string& b) const { return EqualsNoCase(a, b); }

size_t IniFile::KeyHash::operator()(const KeyRef& k) const { return FoldHash()(k.key) ^ (k.section * 0x9E3779B97F4A7C15ull); }

bool IniFile::KeyEq::operator()(const KeyRef& a, const KeyRef& b) const {
  return a.section == b.section && EqualsNoCase(a.key, b.key);
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

IniFile IniFile::Load(const std::string& path, const char* legacy_code_page) {
  IniFile ini(path);
  if (!FileExists(path)) return ini;  // a missing file reads as empty
  std::string bytes;
  if (!ReadWholeFile(path, bytes, kMaxIniFileBytes))
    throw IniFileError("cannot read \"" + path + "\" (unreadable, or larger than " +
                       std::to_string(kMaxIniFileBytes / (1024 * 1024)) + " MiB)");
  ini.Parse(DecodeText(bytes, legacy_code_page ? legacy_code_page : SystemLegacyCodePage(), ini.encoding_));
  return ini;
}

IniFile IniFile::FromBytes(std::string_view bytes, const char* legacy_code_page) {
  IniFile ini("");
  if (bytes.size() > kMaxIniFileBytes) throw IniFileError("INI text larger than the limit");
  ini.Parse(DecodeText(bytes, legacy_code_page ? legacy_code_page : SystemLegacyCodePage(), ini.encoding_));
  return ini;
}

void IniFile::Parse(std::string text) {
  text_ = std::move(text);
  lines_.clear();
  sections_.clear();
  section_index_.clear();
  key_index_.clear();
  std::string_view all = text_;
  size_t pos = 0;
  int32_t current = -1;  // index into sections_, -1 before the first section
  while (pos <= all.size()) {
    size_t nl = all.find('\n', pos);
    size_t end = nl == std::string_view::npos ? all.size() : nl;
    size_t len = end - pos;
    if (len > 0 && all[end - 1] == '\r') --len;
    if (nl == std::string_view::npos && len == 0 && pos == all.size()) break;
    uint32_t line_no = static_cast<uint32_t>(lines_.size());
    lines_.push_back(Span{static_cast<uint32_t>(pos), static_cast<uint32_t>(len)});
    std::string_view line = Trim(all.substr(pos, len));
    if (!line.empty() && line.front() == '[') {
      size_t close = line.find(']');
      std::string name(Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      auto [it, inserted] = section_index_.emplace(name, static_cast<uint32_t>(sections_.size()));
      if (inserted) sections_.push_back(SectionInfo{line_no, line_no});
      // A repeated section header adds to the first one; only the first block gets new keys.
      current = static_cast<int32_t>(it->second);
      if (!inserted) current = -2 - current;  // remember "later block of section it->second"
    } else if (!line.empty() && line.front() != ';' && current != -1) {
      size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        uint32_t section = static_cast<uint32_t>(current >= 0 ? current : -2 - current);
        size_t value_pos = static_cast<size_t>(value.data() - all.data());
        key_index_.emplace(KeyRef{section, std::string(key)},
                           Entry{Span{static_cast<uint32_t>(value_pos), static_cast<uint32_t>(value.size())}, line_no});
        if (current >= 0) sections_[section].last_line = line_no;
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

const IniFile::Entry* IniFile::Find(std::string_view section, std::string_view key) const {
  auto s = section_index_.find(std::string(section));
  if (s == section_index_.end()) return nullptr;
  auto k = key_index_.find(KeyRef{s->second, std::string(key)});
  return k == key_index_.end() ? nullptr : &k->second;
}

bool IniFile::SectionExists(std::string_view section) const {
  return section_index_.count(std::string(section)) != 0;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const { return Find(section, key) != nullptr; }

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const Entry* e = Find(section, key);
  if (!e) return std::string(def);
  std::string_view v = StripQuotes(std::string_view(text_).substr(e->value.pos, e->value.len));
  return std::string(Utf8Prefix(v, kMaxIniValueChars));
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const Entry* e = Find(section, key);
  if (!e) return def;
  std::string_view v = StripQuotes(std::string_view(text_).substr(e->value.pos, e->value.len));
  return ParseInt32(Trim(v), /*allow_x=*/false).value_or(def);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::ReadDateTime(std::string_view section, std::string_view key, double def) const {
  const Entry* e = Find(section, key);
  if (!e) return def;
  std::string v(Trim(StripQuotes(std::string_view(text_).substr(e->value.pos, e->value.len))));
  double out;
  return (!v.empty() && v.size() < 64 && ParseDateTime(v, out)) ? out : def;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (path_.empty()) return false;
  std::string_view all = text_;
  std::vector<std::string> lines;
  lines.reserve(lines_.size() + 2);
  for (const Span& l : lines_) lines.emplace_back(all.substr(l.pos, l.len));
  std::string new_line = std::string(key) + "=" + std::string(value);
  auto s = section_index_.find(std::string(section));
  if (const Entry* e = Find(section, key)) {
    lines[e->line] = new_line;
  } else if (s != section_index_.end()) {
    lines.insert(lines.begin() + sections_[s->second].last_line + 1, new_line);
  } else {
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(new_line);
  }
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += "\r\n";
  }
  TextEncoding enc = encoding_ == TextEncoding::Legacy ? TextEncoding::Utf8 : encoding_;
  if (!WriteFileAtomically(path_, EncodeText(text, enc))) return false;
  encoding_ = enc;
  Parse(std::move(text));
  return true;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDelphiEpochOffset;
  double frac = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
  return static_cast<double>(days) + frac;
}

std::string DateTimeToIso(double dt) {
  // Days before the epoch keep a positive time of day, as the calendar type does.
  double whole = std::floor(dt);
  int64_t days = static_cast<int64_t>(whole) + kDelphiEpochOffset;  // days since 1970-01-01
  int64_t ms = std::llround((dt - whole) * 86400000.0);
  if (ms >= 86400000) {
    ms -= 86400000;
    ++days;
  }
  // civil_from_days
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  int64_t secs = ms / 1000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

double NowAsDateTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>(ts.tv_nsec / 1000000));
}

}  // namespace talvoris
