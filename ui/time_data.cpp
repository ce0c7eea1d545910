/*
 * Moves the TimeData text between the printer driver, which holds it as UTF-16, and the program's
 * UTF-8 strings. EnsureTimeData reads it first and writes the default only when the text is
 * missing or too short.
 */
#include "ui/time_data.h"

#include <cstdint>

#include "comm/driver_channel.h"
#include "platform/text_encoding.h"
#include "platform/trace.h"

namespace talvoris {

bool ReadTimeDataText(const std::string& printerName, std::string& text) {
  uint8_t buffer[kTimeDataBufferBytes] = {};
  if (!DriverGetTimeData(printerName, buffer, sizeof buffer)) return false;
  // Counts 16-bit units up to the first zero unit or the buffer's end. Both bytes must be zero to
  // stop: "A" is 0x41 0x00 and is counted.
  size_t units = 0;
  while (units < sizeof buffer / 2 && (buffer[2 * units] != 0 || buffer[2 * units + 1] != 0)) ++units;
  text = Utf16ToUtf8(std::string_view(reinterpret_cast<const char*>(buffer), units * 2), false);
  return true;
}

bool WriteTimeDataText(const std::string& printerName, const std::string& text) {
  const std::string bytes = Utf8ToUtf16Le(text);
  return DriverSetTimeData(printerName, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// A character outside the basic plane counts as two units.
int Utf16Length(const std::string& text) { return static_cast<int>(Utf8ToUtf16Le(text).size() / 2); }

bool EnsureTimeData(const std::string& printerName) {
  std::string text;
  // An unreadable text is treated like a short one. The result true means the default was needed,
  // even if writing it failed.
  if (ReadTimeDataText(printerName, text) && Utf16Length(text) >= kTimeDataMinLength) return false;
  if (!WriteTimeDataText(printerName, kDefaultTimeData))
    Trace("TimeData of printer %s could not be written", printerName.c_str());
  return true;
}

}  // namespace talvoris
