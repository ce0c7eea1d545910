#include "ctl/ctl_json.h"

#include <algorithm>

#include "platform/text_encoding.h"

namespace talvoris::ctl {
namespace {

void Append(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += JsonString(key);
      out += ": ";
      Append(member, out);
    }
    out += '}';
    return;
  }
  if (value.is_array()) {
    const bool lines = !value.empty() && std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_object(); });
    out += lines ? "[\n  " : "[";
    bool first = true;
    for (const Json& element : value) {
      if (!first) out += lines ? ",\n  " : ", ";
      first = false;
      Append(element, out);
    }
    out += lines ? "\n]" : "]";
    return;
  }
  // Scalars as the library writes them; strings come here already valid UTF-8 (JsonString).
  out += value.is_string() ? JsonString(value.get_ref<const std::string&>())
                           : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string JsonString(std::string_view raw) {
  // A JSON document is UTF-8 text: bytes that are not (a printer name given on the command line)
  // become U+FFFD, one per malformed sequence, rather than make the whole document unreadable.
  const std::string repaired = IsValidUtf8(raw) ? std::string() : ValidUtf8(raw);
  const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
  return Json(std::string(text)).dump();
}

std::string JsonText(const Json& value) {
  std::string out;
  Append(value, out);
  return out;
}

}  // namespace talvoris::ctl
