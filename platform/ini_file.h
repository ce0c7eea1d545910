#pragma once
// INI files read with the private-profile rules every file of the program follows:
// case-insensitive section and key names, blanks around values dropped, one pair of quotes
// removed, string values cut to 2047 characters, integers in decimal or "0x"/"$" hexadecimal,
// bools as integers, date-times in the locale's format or ISO form. When a section or key
// occurs twice, its first occurrence counts.
//
// Text encodings: UTF-16 (LE or BE) with a byte-order mark, UTF-8 with or without one, and
// otherwise the legacy code page of the system language (see platform/language.h). Every
// string handed out is UTF-8.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvoris {

// Raised when a file exists but cannot be used as an INI file (unreadable, too large).
class IniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Files beyond this size are refused instead of read into memory.
constexpr size_t kMaxIniFileBytes = 16u * 1024u * 1024u;
// Longest string value handed out, in characters.
constexpr size_t kMaxIniValueChars = 2047;

enum class TextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Legacy };

class IniFile {
 public:
  // An empty file that is not yet on disk; WriteString creates it.
  explicit IniFile(std::string path);

  // Reads the file at `path`. A missing file gives an empty IniFile for that path;
  // a file that cannot be read or exceeds kMaxIniFileBytes raises IniFileError.
  // `legacy_code_page` (an iconv name) decodes files that are neither UTF-16 nor valid UTF-8;
  // null means the system's legacy code page.
  static IniFile Load(const std::string& path, const char* legacy_code_page = nullptr);

  // Forgets the last parsed file, so the next Load reads and parses again. Load keeps the
  // parse of the last file it read while that file is unchanged on disk (same inode, size and
  // times), because start-up reads one menu file twice.
  static void DropCache();

  // Parses text already in memory, with the same rules (used for embedded resources).
  static IniFile FromBytes(std::string_view bytes, const char* legacy_code_page = nullptr);

  const std::string& Path() const { return path_; }
  TextEncoding Encoding() const { return encoding_; }

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // ReadInteger that also says when the value is written as a whole number (decimal, or "0x"/"$"
  // hexadecimal) that does not fit 32 bits: ReadInteger gives the default for it, silently, just
  // as for text that is no number at all. `text` is the value as written (empty when missing).
  struct CheckedInteger {
    int32_t value = 0;
    bool outOfRange = false;
    std::string text;
  };
  CheckedInteger ReadIntegerChecked(std::string_view section, std::string_view key, int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // Days since 30 December 1899 (the fraction is the time of day).
  double ReadDateTime(std::string_view section, std::string_view key, double def) const;

  // Sets a key (adding the section and key when missing) and writes the whole file at once
  // (temporary file, then rename). Returns false when the file cannot be written.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int32_t value);

 private:
  struct Span {
    uint32_t pos = 0;
    uint32_t len = 0;
  };
  struct Entry {
    uint32_t section;
    Span key;
    Span value;     // raw text after "=", trimmed, quotes not yet removed
    uint32_t line;  // line that holds the key
  };
  struct SectionInfo {
    Span name;
    uint32_t last_line;  // last key line of the section's first block (new keys go after it)
  };
  // The parsed text, shared between copies and between loads of an unchanged file.
  struct Data {
    std::string text;          // the decoded text; spans point into it
    std::vector<Span> lines;   // every line, kept for rewriting
    std::vector<SectionInfo> sections;
    std::vector<Entry> entries;
    // Open-addressing tables of index + 1 (0 = free), sized to a power of two. Lookups
    // allocate nothing: menus are read key by key, thousands of times at start-up.
    std::vector<uint32_t> section_slots;
    std::vector<uint32_t> entry_slots;
  };

  static std::shared_ptr<const Data> ParseText(std::string utf8_text);
  int64_t FindSection(std::string_view section) const;
  const Entry* Find(std::string_view section, std::string_view key) const;
  std::string_view RawValue(const Entry& e) const;

  std::string path_;
  TextEncoding encoding_ = TextEncoding::Utf8;
  std::shared_ptr<const Data> data_;
};

// Converts between TDateTime-style day numbers and calendar text.
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec = 0);
std::string DateTimeToIso(double dt);  // "YYYY-MM-DDTHH:MM:SS"
double NowAsDateTime();

}  // namespace talvoris
