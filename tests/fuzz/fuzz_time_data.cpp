// The driver's TimeData value as it comes back from the driver service: up to 100 bytes of
// UTF-16LE, read up to the first NUL character, then taken apart by the cleaning counter and
// stamp rules. A text a cleaning writes must read back with its own counter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "maint/time_data.h"
#include "platform/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The read buffer: what the service delivered, zero-filled behind it.
  uint8_t buffer[talvoris::kTimeDataBufferBytes] = {};
  std::memcpy(buffer, data, std::min(size, sizeof buffer));
  size_t units = 0;
  while (units < sizeof buffer / 2 && (buffer[2 * units] != 0 || buffer[2 * units + 1] != 0)) ++units;
  const std::string text = talvoris::Utf16ToUtf8(std::string_view(reinterpret_cast<const char*>(buffer), units * 2), false);
  if (!talvoris::IsValidUtf8(text)) __builtin_trap();
  (void)talvoris::Utf16Length(text);
  const int counter = talvoris::TimeDataCounter(text);
  if (counter < 0 || counter > 9) __builtin_trap();
  const int next = (counter + 1) % 10;
  const std::string kept = talvoris::TimeDataKeepingStamp(text, next);
  if (talvoris::TimeDataCounter(kept) != next) __builtin_trap();
  if (talvoris::Utf16Length(kept) < talvoris::kTimeDataMinLength) __builtin_trap();
  // Written as UTF-16LE and read back, the text is unchanged.
  const std::string wire = talvoris::Utf8ToUtf16Le(kept);
  if (talvoris::Utf16ToUtf8(wire, false) != kept) __builtin_trap();
  return 0;
}
