#pragma once
// The driver's "TimeData" text of a printer: when the ink head was last cleaned ("yyyy/mm/dd
// hh:nn:ss" and a one-digit count). The driver keeps it as a wide-character string, so it
// travels as UTF-16LE; the main window makes sure it exists and the ink cleanings rewrite it.
#include <string>

namespace talvoris {

// What the main window writes when the printer has no usable time data yet.
inline constexpr const char* kDefaultTimeData = "2017/08/09 10:10:33 0";
// Characters (UTF-16 code units) a usable time data text has at least.
inline constexpr int kTimeDataMinLength = 21;
// Bytes the time data is read into (50 characters).
inline constexpr int kTimeDataBufferBytes = 100;

// Reads the text (up to its first NUL character, at most 50 characters). False when the
// driver cannot be asked.
bool ReadTimeDataText(const std::string& printerName, std::string& text);

// Writes the text as UTF-16LE without a terminating NUL (21 characters are 42 bytes).
bool WriteTimeDataText(const std::string& printerName, const std::string& text);

// Number of UTF-16 code units of a UTF-8 text.
int Utf16Length(const std::string& text);

// The showing rule of the main window: when the read fails or gives fewer than 21 characters,
// the default text is written. True when a write was made.
bool EnsureTimeData(const std::string& printerName);

// The cleaning counter of a "TimeData" text: its 21st character as a digit. A text not in the
// form "yyyy/mm/dd hh:nn:ss d..." counts as 0.
int TimeDataCounter(const std::string& text);

// The text a head cleaning leaves: the time stamp kept (the default one when the text has no
// valid stamp), a blank and `counter`.
std::string TimeDataKeepingStamp(const std::string& text, int counter);

// The text a deep cleaning leaves: `stamp` ("yyyy/mm/dd hh:nn:ss"), a blank and `counter`.
std::string TimeDataWithStamp(const std::string& stamp, int counter);

// The local time now as "yyyy/mm/dd hh:nn:ss".
std::string LocalTimeStampNow();

}  // namespace talvoris
