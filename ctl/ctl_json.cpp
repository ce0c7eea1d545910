#include "ctl/ctl_json.h"

#include <cstdio>

#include "platform/text_encoding.h"

namespace talvoris::ctl {

std::string JsonString(std::string_view raw) {
  // A JSON document is UTF-8 text: bytes that are not (a printer name given on the command line)
  // become U+FFFD rather than make the whole document unreadable.
  const std::string repaired = IsValidUtf8(raw) ? std::string() : ValidUtf8(raw);
  const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace talvoris::ctl
