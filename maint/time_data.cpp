/*
 * Reads, checks and rewrites a printer's cleaning stamp and count through the driver channel. Text
 * is UTF-8 in the program and UTF-16LE at the driver calls, so length limits count code units, not
 * bytes. The functions that build a new text only return it; nothing is stored until it goes to
 * WriteTimeDataText.
 */
#include "maint/time_data.h"

#include <cstdint>
#include <ctime>

#include "comm/driver_channel.h"
#include "platform/text_encoding.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

constexpr size_t kTimeStampLength = 19;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "yyyy/mm/dd hh:nn:ss" in its first 19 characters.
bool HasValidStamp(const std::string& text) {
  // Only digits and separators are compared, not the calendar: "9999/99/99 99:99:99" passes too.
  static constexpr char kForm[] = "dddd/dd/dd dd:dd:dd";
  if (text.size() < kTimeStampLength) return false;
  for (size_t i = 0; i < kTimeStampLength; ++i) {
    if (kForm[i] == 'd' ? !IsDigit(text[i]) : text[i] != kForm[i]) return false;
  }
  return true;
}

}  // namespace

bool ReadTimeDataText(const std::string& printerName, std::string& text) {
  uint8_t buffer[kTimeDataBufferBytes] = {};
  if (!DriverGetTimeData(printerName, buffer, sizeof buffer)) return false;
  // Counting stops at the first zero unit or after 50 units, so a text that fills the buffer needs
  // no terminating NUL.
  size_t units = 0;
  while (units < sizeof buffer / 2 && (buffer[2 * units] != 0 || buffer[2 * units + 1] != 0)) ++units;
  text = Utf16ToUtf8(std::string_view(reinterpret_cast<const char*>(buffer), units * 2), false);
  return true;
}

bool WriteTimeDataText(const std::string& printerName, const std::string& text) {
  const std::string bytes = Utf8ToUtf16Le(text);
  return DriverSetTimeData(printerName, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int Utf16Length(const std::string& text) { return static_cast<int>(Utf8ToUtf16Le(text).size() / 2); }

bool EnsureTimeData(const std::string& printerName) {
  std::string text;
  // Length alone decides here, not the form. The default text has exactly 21 units, so once stored
  // it passes this test.
  if (ReadTimeDataText(printerName, text) && Utf16Length(text) >= kTimeDataMinLength) return false;
  if (!WriteTimeDataText(printerName, kDefaultTimeData))
    Trace("TimeData of printer %s could not be written", printerName.c_str());
  return true;
}

}  // namespace talvoris

namespace talvoris {

int TimeDataCounter(const std::string& text) {
  // The size test comes first because characters 19 and 20 are indexed after it.
  if (text.size() < 21 || !HasValidStamp(text) || text[19] != ' ' || !IsDigit(text[20])) return 0;
  return text[20] - '0';
}

std::string TimeDataKeepingStamp(const std::string& text, int counter) {
  const std::string stamp = HasValidStamp(text) ? text.substr(0, kTimeStampLength)
                                                : std::string(kDefaultTimeData).substr(0, kTimeStampLength);
  return TimeDataWithStamp(stamp, counter);
}

// TimeDataCounter reads a single digit back, so `counter` has to stay within 0 to 9: 12 would be
// read as 1.
std::string TimeDataWithStamp(const std::string& stamp, int counter) { return stamp + " " + std::to_string(counter); }

std::string LocalTimeStampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

}  // namespace talvoris
