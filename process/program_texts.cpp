/*
 * Looks up a text by key and language in a table parsed on first use, and fills numbered
 * placeholders. ProgramText leaves placeholders untouched, so callers pass its result on to
 * FillText.
 */
#include "process/program_texts.h"

#include <mutex>
#include <optional>
#include <vector>

#include "platform/ini_file.h"
#include "platform/resources.h"
#include "process/global_strings.h"

namespace talvoris {
namespace {

constexpr std::string_view kTable = "RESSTRING";
constexpr std::string_view kSection = "Infos";

// The table, parsed once; empty when the program carries none.
const std::optional<IniFile>& Table() {
  static const std::optional<IniFile> table = [] {
    std::optional<std::string_view> bytes = FindResource(std::string(kTable));
    return bytes ? std::optional<IniFile>(IniFile::FromBytes(*bytes)) : std::nullopt;
  }();
  return table;
}

}  // namespace

std::string ProgramText(std::string_view key, std::string_view fallback) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const std::optional<IniFile>& table = Table();
  if (!table) return UnescapeLineBreaks(fallback);
  // The English line, or the fallback if that is missing too, becomes the default of the lookup in
  // the current language.
  const std::string english = table->ReadString(kSection, std::string(key) + ".EN", fallback);
  const std::string text =
      table->ReadString(kSection, std::string(key) + "." + LanguageCode(GlobalStrings.Language), english);
  // Unescaping comes last, so fallbacks are written with the same escaped line breaks as table
  // lines.
  return UnescapeLineBreaks(text);
}

std::string FillText(std::string_view text, std::initializer_list<std::string_view> values) {
  const std::vector<std::string_view> v(values);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only one digit is read: "%10" is value 1 followed by "0". With two values given, "%3" has no
    // match and is copied unchanged.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const size_t n = static_cast<size_t>(text[i + 1] - '1');
      if (n < v.size()) {
        out += v[n];
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace talvoris
