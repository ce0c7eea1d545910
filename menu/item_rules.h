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

// Memory that the parsed rules of one whole menu may take (values and titles together). A
// menu of a few kilobytes can ask for millions of SERIAL titles; the loader refuses the item
// that would pass this, naming it, before the memory is taken. Real menus use well under 1 MiB.
constexpr uint64_t kMaxMenuRuleBytes = 32u * 1024u * 1024u;

// What is left of the rule memory of one load; shared by all items of a menu. A menu with
// thousands of bad entries must not raise thousands of boxes: once boxesLeft is used up, further
// "Rule parse error" boxes are only counted in boxesHeldBack.
struct RuleBudget {
  uint64_t bytesLeft = kMaxMenuRuleBytes;
  uint64_t boxesLeft = UINT64_MAX;
  uint64_t boxesHeldBack = 0;
};

// The memory one (value, title) pair takes: the value, the string and its heap text.
uint64_t RulePairBytes(size_t titleLength);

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
// With a budget, a rule whose pairs would take more than budget->bytesLeft raises
// MenuLoadError before they are made, and the pairs made are taken off the budget.
void ParseItemRule(TSettingItem& item, RuleBudget* budget = nullptr);

// The title that `value` shows for this item: for 1- and 2-byte items the title of the last
// pair with that value; for 3-byte items the list of set positions ("1, 3, 24"), or the NO
// text of GlobalStrings when there are none; empty otherwise.
std::string TitleForValue(const TSettingItem& item, int32_t value);

}  // namespace talvoris
