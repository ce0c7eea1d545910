/*
 * Carries out the "state" command on one printer's model: without arguments it lists the
 * registers, otherwise it parses one name and value and writes the matching register. Numeric
 * registers go through a table that pairs each name with its limit and setter, while the firmware
 * version has its own parser for four dotted bytes. A value is checked whole before the model
 * changes, so an error answer leaves the registers as they were.
 */
#include "emulator/state_control.h"

#include <charconv>
#include <cstdint>
#include <sstream>

namespace talvoris::emulator {
namespace {

// Takes decimal digits only, and the whole text must be used: "12" gives 12, while "", "-1", "12x"
// and a number above `max` fail and leave `out` alone.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& out) {
  uint64_t v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || v > max) return false;
  out = v;
  return true;
}

std::string Listing(const PrinterModel& s) {
  std::string out;
  out += "PageCount=" + std::to_string(s.page_count) + "\n";
  out += "InkLevel=" + std::to_string(s.ink_level) + "\n";
  out += "DryingTime=" + std::to_string(s.drying_time) + "\n";
  out += "VerticalOneByte=" + std::to_string(s.vertical_one_byte) + "\n";
  out += "VerticalTwoByte=" + std::to_string(s.vertical_two_byte) + "\n";
  out += "Firmware=";
  for (size_t i = 0; i < s.firmware_version.size(); ++i)
    out += (i ? "." : "") + std::to_string(s.firmware_version[i]);
  return out + "\n";
}

}  // namespace

std::string RunStateCommand(Engine& engine, std::string_view args) {
  std::istringstream in{std::string(args)};
  std::string name, value;
  in >> name >> value;
  PrinterModel& s = engine.EditState();
  if (name.empty()) return Listing(s) + "ok\n";
  uint64_t v = 0;
  if (name == "Firmware") {
    // Collected apart from the model, so that "1.2.x.4" fails at its third part with nothing
    // stored.
    std::array<uint8_t, 4> bytes{};
    std::istringstream parts(value);
    std::string part;
    size_t n = 0;
    while (std::getline(parts, part, '.')) {
      if (n >= bytes.size() || !ParseUnsigned(part, 0xFF, v)) return "error Firmware takes four numbers 0-255: a.b.c.d\n";
      bytes[n++] = static_cast<uint8_t>(v);
    }
    // Too few parts end the loop without an error: "1.2.3" leaves n at 3 and is refused here.
    if (n != bytes.size()) return "error Firmware takes four numbers 0-255: a.b.c.d\n";
    s.firmware_version = bytes;
    return "ok\n";
  }
  struct Register {
    const char* name;
    uint64_t max;
    void (*set)(PrinterModel&, uint64_t);
  };
  // Each `max` is the largest value the register's cast can hold, so the setters cut nothing off.
  static const Register kRegisters[] = {
      {"PageCount", 0xFFFFFFFFu, [](PrinterModel& m, uint64_t x) { m.page_count = static_cast<uint32_t>(x); }},
      // The level is a raw byte: tests give the values a broken printer could send too.
      {"InkLevel", 0xFF, [](PrinterModel& m, uint64_t x) { m.ink_level = static_cast<uint8_t>(x); }},
      {"DryingTime", 0xFFFF, [](PrinterModel& m, uint64_t x) { m.drying_time = static_cast<uint16_t>(x); }},
      {"VerticalOneByte", 0xFF, [](PrinterModel& m, uint64_t x) { m.vertical_one_byte = static_cast<uint8_t>(x); }},
      {"VerticalTwoByte", 0xFFFF, [](PrinterModel& m, uint64_t x) { m.vertical_two_byte = static_cast<uint16_t>(x); }},
  };
  for (const Register& r : kRegisters) {
    if (name != r.name) continue;
    if (!ParseUnsigned(value, r.max, v)) return "error " + name + " takes a whole number 0-" + std::to_string(r.max) + "\n";
    r.set(s, v);
    return "ok\n";
  }
  return "error unknown register \"" + name + "\" (PageCount, InkLevel, DryingTime, VerticalOneByte, VerticalTwoByte, Firmware)\n";
}

}  // namespace talvoris::emulator
