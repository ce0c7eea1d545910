/*
 * Turns an item's rule text into two parallel lists, values and titles, and finds the title for a
 * raw value in them. ParseItemRule prepares the text, splits it into entries and hands them to the
 * ENUM or SERIAL parser. Blanks and tabs inside titles travel as "^" and "`" so that splitting
 * does not cut them, until UnescapeRuleToken turns them back. A RuleBudget passed from item to
 * item limits both the memory and the error boxes of a whole menu. An ENUM entry with a bad number
 * only shows a box, while rules that cannot be carried out throw MenuLoadError.
 */
#include "menu/item_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "process/global_strings.h"
#include "menu/menu_load_error.h"
#include "platform/message_box.h"
#include "platform/strings.h"

namespace talvoris {
namespace {

constexpr char kRuleErrorCaption[] = "Rule parse error";

// The unsigned parameter keeps UTF-8 bytes above 127 from counting as blanks. NUL is left out
// because SplitRuleTokens cuts the text there first.
bool IsRuleBlank(unsigned char c) { return c >= 1 && c <= 32; }

void ShowRuleError(const std::string& text, RuleBudget* budget) {
  if (budget) {
    // The counter is unsigned, so zero is tested before the decrement; otherwise it would wrap to
    // a huge allowance. Without a budget each error shows its box.
    if (budget->boxesLeft == 0) {
      ++budget->boxesHeldBack;
      return;
    }
    --budget->boxesLeft;
  }
  ShowMessageBox(text, kRuleErrorCaption, MsgIcon::Error, MsgButtons::Ok, nullptr);
}

// Name and value of a "name=value" entry; no "=" gives no name.
struct NameValue {
  // Both views point into the token they were split from, so that string must outlive them
  // unchanged.
  std::string_view name;
  std::string_view value;
  bool hasEquals = false;
};

NameValue SplitEntry(std::string_view token) {
  size_t eq = token.find('=');
  if (eq == std::string_view::npos) return {};
  // The first "=" divides the entry, so a title may hold more of them: "3=a=b" gives name "3" and
  // value "a=b".
  return {token.substr(0, eq), token.substr(eq + 1), true};
}

// A decimal fraction with "." as the separator, as written in menus; 0 when it does not convert.
double ParseMillimetreFactor(std::string_view text) {
  text = TrimControl(text);
  // std::from_chars accepts a minus sign but no plus sign, so "+0.5" would fail without this.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The number must use up the whole text: "0.5mm" gives 0, which later turns the millimetre
  // suffix off. The finite test is needed because from_chars also accepts "inf" and "nan".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0.0;
  return value;
}

// Appends "\t ( %.2fmm )" of the product, always with "." as the separator.
void AppendMillimetreSuffix(std::string& title, double mm) {
  // The largest double written in fixed form has 309 digits; with a sign, the point and two
  // decimals that is 313 characters, so 400 hold any value.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mm, std::chars_format::fixed, 2);
  std::string_view number = ec == std::errc() ? std::string_view(buf, static_cast<size_t>(end - buf)) : "?";
  if (number == "-0.00") number = "0.00";  // a product that rounds to zero has no sign
  title.append("\t ( ").append(number).append("mm )");
}

// Rounds up, so one byte shows as "1 MiB" and 1048577 bytes as "2 MiB".
std::string MiB(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// Takes `bytes` off the budget, or refuses the item when the menu's rules would pass it.
void Spend(RuleBudget* budget, const TSettingItem& item, uint64_t bytes, const std::string& what) {
  if (!budget) return;
  // Comparing before subtracting keeps the unsigned remainder from wrapping, and a refused item
  // leaves the budget as it was.
  if (bytes > budget->bytesLeft)
    throw MenuLoadError("", "", item.Title,
                        what + " would take about " + MiB(bytes) + " of memory, and the rules of the whole menu " +
                            "may take at most " + MiB(kMaxMenuRuleBytes));
  budget->bytesLeft -= bytes;
}

void ParseEnumRule(TSettingItem& item, const std::vector<std::string>& tokens, RuleBudget* budget) {
  if (static_cast<int64_t>(tokens.size()) > kMaxRuleValues)
    throw MenuLoadError("", "", item.Title,
                        "the ENUM rule has " + std::to_string(tokens.size()) + " entries (at most " +
                            std::to_string(kMaxRuleValues) + ")");
  const size_t n = tokens.size();
  item.nRuleValueCount = static_cast<uint32_t>(n);
  // Both lists are reset to the same length, so index i always pairs a value with its title. An
  // entry whose number does not convert keeps its place and title, with the value 0.
  item.RuleValues.RuleValue.assign(n, 0);
  item.RuleValues.RuleTitle.assign(n, std::string());
  for (size_t i = 0; i < n; ++i) {
    NameValue entry = SplitEntry(tokens[i]);
    std::optional<int32_t> value = ParseInt32(UnescapeRuleToken(entry.name));
    if (value) {
      item.RuleValues.RuleValue[i] = *value;
    } else {
      ShowRuleError("while parseing Enum rule\"" + item.Title + "\"(" + std::to_string(i) + ")Exception !", budget);
    }
    item.RuleValues.RuleTitle[i] = UnescapeRuleToken(entry.value);
  }
  // Charges the unescaped title lengths, entry by entry; repeated values are kept in the lists and
  // so count again.
  uint64_t bytes = 0;
  for (const std::string& title : item.RuleValues.RuleTitle) bytes += RulePairBytes(title.size());
  Spend(budget, item, bytes, "the ENUM rule's " + std::to_string(n) + " entries");
}

// The value after "name=" of the first entry whose name matches, without regard to case.
std::optional<std::string_view> LookupKey(const std::vector<std::string>& entries, std::string_view name) {
  // The first match wins: "Min=1,Min=5" gives 1. The view returned points into `entries`, which
  // must not change while it is in use.
  for (const std::string& e : entries) {
    NameValue nv = SplitEntry(e);
    if (nv.hasEquals && EqualsNoCase(nv.name, name)) return nv.value;
  }
  return std::nullopt;
}

int32_t RequireWholeNumber(const TSettingItem& item, const std::vector<std::string>& entries,
                           std::string_view name) {
  std::optional<std::string_view> text = LookupKey(entries, name);
  if (!text)
    throw MenuLoadError("", "", item.Title,
                        "the SERIAL rule has no \"" + std::string(name) + "=\" entry (names are matched "
                        "exactly: no blanks around \"=\")");
  // Blanks are trimmed from the value but not from the name: "Min= 4" is read as 4, while "Min =4"
  // counts as a missing entry.
  std::optional<int32_t> value = ParseInt32(TrimControl(*text));
  if (!value)
    throw MenuLoadError("", "", item.Title,
                        "the SERIAL rule's " + std::string(name) + " value \"" + std::string(*text) +
                            "\" is not a whole number");
  return *value;
}

// The title of value v of a series: v + DisplayAdd, the unit, the millimetre suffix.
std::string SerialTitle(int64_t v, int64_t displayAdd, const std::string& unit, bool withMillimetres,
                        double mmMultiply) {
  // A 64-bit number takes at most 20 characters, sign included. Both addends come from 32-bit
  // values, so their sum cannot overflow.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v + displayAdd);
  std::string title;
  title.reserve(static_cast<size_t>(end - digits) + unit.size() + (withMillimetres ? 24 : 0));
  title.append(digits, end).append(unit);
  // The millimetres come from the raw value, without DisplayAdd: v = 2, DisplayAdd = 1, unit "
  // dots" and factor 0.5 give "3 dots", then "( 1.00mm )".
  if (withMillimetres) AppendMillimetreSuffix(title, static_cast<double>(v) * mmMultiply);
  return title;
}

void ParseSerialRule(TSettingItem& item, std::vector<std::string> tokens, RuleBudget* budget) {
  // The four required names need an entry each, so with fewer than four entries one of the
  // RequireWholeNumber calls below throws after this box.
  if (tokens.size() < 4)
    ShowRuleError("while parseing Serial rule\"" + item.Title + "\"Exception !\r\nMay be leak to write a key word", budget);
  // Only the ends of the whole entry are trimmed, so "Title=^dots" keeps the blank before "dots".
  // This has to be finished before the lookups, whose views point into these strings.
  for (std::string& t : tokens) t = std::string(TrimControl(UnescapeRuleToken(t)));

  // Held in 64 bits so that negating the smallest Step, or taking the span between the 32-bit
  // extremes, cannot overflow.
  int64_t minimum = RequireWholeNumber(item, tokens, "Min");
  int64_t maximum = RequireWholeNumber(item, tokens, "Max");
  int64_t step = RequireWholeNumber(item, tokens, "Step");
  int64_t displayAdd = RequireWholeNumber(item, tokens, "DisplayAdd");
  std::optional<std::string_view> mmText = LookupKey(tokens, "mmMultiply");
  double mmMultiply = mmText ? ParseMillimetreFactor(*mmText) : 0.0;
  std::string unit(LookupKey(tokens, "Title").value_or(std::string_view()));

  // Swapped limits and a negative Step are accepted; the series runs upward from the smaller limit
  // in either case.
  if (minimum > maximum) std::swap(minimum, maximum);
  const int64_t s = step < 0 ? -step : step;
  if (s == 0) throw MenuLoadError("", "", item.Title, "the SERIAL rule's Step is 0");
  // Min 0, Max 6, Step 2 gives (2 + 6 - 0) / 2 = 4 values: 0, 2, 4, 6. Max 7 gives 4 as well, so
  // the last value never passes the maximum and each one fits 32 bits.
  const int64_t count = (s + maximum - minimum) / s;
  if (count > kMaxRuleValues)
    throw MenuLoadError("", "", item.Title,
                        "the SERIAL rule gives " + std::to_string(count) + " values (at most " +
                            std::to_string(kMaxRuleValues) + ")");

  // A factor within 0.001 of zero means no suffix; this covers a missing or unreadable mmMultiply,
  // which is 0 by now.
  const bool withMillimetres = mmMultiply > 0.001 || mmMultiply < -0.001;
  // The longest title is one of the two ends of the series (the most digits, the widest product),
  // plus a sign's worth of slack.
  const size_t longest = std::max(SerialTitle(minimum, displayAdd, unit, withMillimetres, mmMultiply).size(),
                                  SerialTitle(maximum, displayAdd, unit, withMillimetres, mmMultiply).size()) + 1;
  // Charges every pair at the longest title's size, before the lists are resized, so a short rule
  // asking for a huge series is refused before its memory is taken.
  Spend(budget, item, static_cast<uint64_t>(count) * RulePairBytes(longest),
        "the SERIAL rule's " + std::to_string(count) + " values");
  item.nRuleValueCount = static_cast<uint32_t>(count);
  item.RuleValues.RuleValue.resize(static_cast<size_t>(count));
  item.RuleValues.RuleTitle.resize(static_cast<size_t>(count));
  for (int64_t j = 0; j < count; ++j) {
    const int64_t v = minimum + j * s;
    item.RuleValues.RuleValue[static_cast<size_t>(j)] = static_cast<int32_t>(v);
    item.RuleValues.RuleTitle[static_cast<size_t>(j)] = SerialTitle(v, displayAdd, unit, withMillimetres, mmMultiply);
  }
}

}  // namespace

std::string PrepareRuleText(std::string_view ruleString) {
  std::string text = ReplaceAll(ruleString, "\\r", "\r\n");
  // Leading blanks must go before the loop below, which would turn them into "^", a character that
  // no longer counts as a blank.
  text.erase(0, text.size() - TrimLeftControl(text).size());
  // After this, commas, line breaks and other control characters are what still separates entries:
  // "0=Very fast" becomes "0=Very^fast" and stays whole.
  for (char& c : text) {
    if (c == '\t') c = '`';
    else if (c == ' ') c = '^';
  }
  return text;
}

std::vector<std::string> SplitRuleTokens(std::string_view text) {
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> tokens;
  size_t p = 0;
  const size_t n = text.size();
  auto skipBlanks = [&] {
    while (p < n && IsRuleBlank(static_cast<unsigned char>(text[p]))) ++p;
  };
  skipBlanks();
  while (p < n) {
    std::string token;
    // A quote is special only at the start of an entry. Without a closing quote the entry runs to
    // the end of the text, and text directly after a closing quote begins a new entry even without
    // a comma.
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            token.push_back('"');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        token.push_back(text[p++]);
      }
    } else {
      // When p stands on a comma the entry is empty, which is how "1=a,,2=b" gives three entries.
      // The comma step below then moves p on, so the loop cannot stall.
      size_t start = p;
      while (p < n && static_cast<unsigned char>(text[p]) > 32 && text[p] != ',') ++p;
      token.assign(text.substr(start, p - start));
    }
    tokens.push_back(std::move(token));
    skipBlanks();
    if (p < n && text[p] == ',') {
      // The outer loop ends after a final comma, so its empty entry is added here: "a," gives "a"
      // and "". A comma followed only by line breaks adds none.
      if (p + 1 == n) tokens.emplace_back();
      ++p;
      skipBlanks();
    }
  }
  return tokens;
}

std::string UnescapeRuleToken(std::string_view token) {
  // "^" and "`" become a blank and a tab, which the trim at both ends then drops as well.
  auto kept = [](char c) { return static_cast<unsigned char>(c) > 32 && c != '^' && c != '`'; };
  size_t begin = 0, end = token.size();
  while (begin < end && !kept(token[begin])) ++begin;
  while (end > begin && !kept(token[end - 1])) --end;
  std::string text(token.substr(begin, end - begin));
  for (char& c : text) {
    if (c == '^') c = ' ';
    else if (c == '`') c = '\t';
  }
  return text;
}

uint64_t RulePairBytes(size_t titleLength) {
  // Short titles live inside the string object; longer ones take a heap block of their own.
  const uint64_t heap = titleLength < sizeof(std::string) / 2 ? 0 : (titleLength + 1 + 15) / 16 * 16 + 16;
  return sizeof(int32_t) + sizeof(std::string) + heap;
}

void ParseItemRule(TSettingItem& item, RuleBudget* budget) {
  std::vector<std::string> tokens = SplitRuleTokens(PrepareRuleText(item.RuleString));
  // The type is matched without regard to case. For any type other than these two, the item's
  // count and lists stay as they were.
  std::string type = AsciiUpper(item.RuleType);
  if (type == "ENUM") ParseEnumRule(item, tokens, budget);
  else if (type == "SERIAL") ParseSerialRule(item, std::move(tokens), budget);
}

std::string TitleForValue(const TSettingItem& item, int32_t value) {
  const auto& values = item.RuleValues.RuleValue;
  const auto& titles = item.RuleValues.RuleTitle;
  // Stops at the shorter list, so lists of unequal length are not read past their end.
  const size_t pairs = std::min(values.size(), titles.size());
  if (item.nParameterByte == 1 || item.nParameterByte == 2) {
    std::string title;
    for (size_t i = 0; i < pairs; ++i)
      if (values[i] == value) title = titles[i];
    return title;
  }
  if (item.nParameterByte == 3) {
    std::string title;
    // For 3-byte items the rule's values and titles are not looked at; only their number matters,
    // as the limit on how many positions are tested.
    const size_t positions = std::min<size_t>(values.size(), 24);
    for (size_t k = 1; k <= positions; ++k) {
      // Position 1 is bit 23 and position 24 is bit 0. With 24 rule values, 0xA00001 has bits 23,
      // 21 and 0 set and gives "1, 3, 24"; with four rule values the same number gives "1, 3".
      if ((static_cast<uint32_t>(value) >> (24 - k)) & 1u) {
        if (!title.empty()) title += ", ";
        title += std::to_string(k);
      }
    }
    return title.empty() ? GlobalStrings.NO : title;
  }
  return std::string();
}

}  // namespace talvoris
