/*
 * Maps positional arguments onto a CommandLine, reading numbers leniently so that bad text becomes
 * 0 instead of an error.
 */
#include "process/command_line.h"

#include <charconv>
#include <cstdint>

namespace talvoris {

int32_t ParseCommandLineNumber(std::string_view text) {
  // from_chars takes no "+"; a leading "+" is still a decimal number.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // The end check rejects trailing text: "12x" would otherwise pass as 12.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  if (args.empty()) return cl;
  cl.hasParameters = true;
  cl.printerName = args[0];
  // A missing mode keeps the default 100, whereas an unreadable one becomes 0.
  if (args.size() > 1) cl.runMode = static_cast<uint8_t>(static_cast<uint32_t>(ParseCommandLineNumber(args[1])));
  if (args.size() > 2) cl.item = ParseCommandLineNumber(args[2]);
  if (args.size() > 3) cl.fourth = ParseCommandLineNumber(args[3]);
  return cl;
}

}  // namespace talvoris
