#pragma once
// Item rules: the value=title pairs of an ENUM rule, the ranges of a SERIAL rule, and the
// title that a raw value shows.
//
// ENUM:   "0=Off,1=On"  or  "0=Off\r1=On"  (a backslash + r in the file stands for a line break)
// SERIAL: "Min=0,Max=6,Step=2,DisplayAdd=1,Title=^dots,mmMultiply=0.5"
// Inside a rule "^" stands for a blank and "`" for a tab.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "menu/scheme_records.h"

namespace talvoris {

// A rule with more pairs than this is refused (a menu may come from anywhere).
constexpr int64_t kMaxRuleValues = 65536;

// The rule text made ready for splitting: backslash + r becomes CR LF, leading characters up
// to the blank go, tabs become "`" and blanks "^".
std::string PrepareRuleText(std::string_view ruleString);

// Splits prepared rule text into entries separated by commas and/or blank characters (codes 1
// to 32); an entry in double quotes keeps everything up to the closing quote, "" standing for
// one. A comma at the very end adds an empty entry; two commas in a row give an empty entry.
// Text after a NUL character is ignored.
std::vector<std::string> SplitRuleTokens(std::string_view prepared);

// "^" becomes a blank, "`" a tab, then characters with codes 0 to 32 go from both ends.
std::string UnescapeRuleToken(std::string_view token);

// Parses item.RuleType and item.RuleString into nRuleValueCount and RuleValues. A bad ENUM
// entry or a SERIAL rule with fewer than four entries shows a "Rule parse error" box and
// parsing goes on. A SERIAL rule without whole numbers Min, Max, Step and DisplayAdd, with
// Step 0, or with more than kMaxRuleValues values, and an ENUM rule with more entries than
// that, raise MenuLoadError (naming the item's Title; the loader adds file and section).
// The millimetre suffix of SERIAL titles reads and writes "." as the decimal separator.
void ParseItemRule(TSettingItem& item);

// The title that `value` shows for this item: for 1- and 2-byte items the title of the last
// pair with that value; for 3-byte items the list of set positions ("1, 3, 24"), or the NO
// text of GlobalStrings when there are none; empty otherwise.
std::string TitleForValue(const TSettingItem& item, int32_t value);

}  // namespace talvoris
