#pragma once
// The current-values export (TSchemeOptions2::CreatePrinterValuesIni_ForPage): the text it
// writes, built from the model's current values, and the time stamp in it.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace talvoris {

class TSchemeOptions2;

// The export of `page` in UTF-8 with CR LF line ends: "[CurrentValues]", "Time = " + timeText,
// then "i = " per item; an item with a known value adds GlobalStrings.CurrentValue and its
// value's title, cut just after the blank of a " (".
std::string CurrentValuesText(const TSchemeOptions2& model, uint8_t page, std::string_view timeText);

// `when` as local date and time, in UTF-8, in the short date and long time format ("%x %X") of
// the environment's time locale (LC_ALL, LC_TIME, LANG); the C locale's when that one is not
// installed.
std::string LocalDateTimeText(std::time_t when);

}  // namespace talvoris
