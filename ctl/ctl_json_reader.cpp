#include "ctl/ctl_json_reader.h"

#include <limits>

#include "platform/text_encoding.h"

namespace talvoris::ctl {
namespace {

// Thrown from the parser's callback to stop at the first value nested too deep, before the
// rest of a hostile document is built.
struct TooDeep {};

}  // namespace

std::optional<Json> ReadJsonDocument(std::string_view text) {
  // The library would skip a byte-order mark; our children never print one.
  if (!IsValidUtf8(text) || text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  const Json::parser_callback_t depthCheck = [](int depth, Json::parse_event_t event, Json&) {
    // `depth` counts the containers around the value; a container's own start counts too.
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start ||
                       event == Json::parse_event_t::value || event == Json::parse_event_t::key;
    if (opens && static_cast<size_t>(depth) > kMaxJsonDepth) throw TooDeep{};
    return true;
  };
  try {
    Json doc = Json::parse(text.begin(), text.end(), depthCheck, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

const Json* JsonMember(const Json& node, std::string_view key) {
  if (!node.is_object()) return nullptr;
  const auto it = node.find(std::string(key));
  return it == node.end() ? nullptr : &*it;
}

std::optional<int32_t> JsonInt32(const Json& node) {
  if (node.is_number_unsigned()) {
    const auto v = node.get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return static_cast<int32_t>(v);
  } else if (node.is_number_integer()) {
    const auto v = node.get<int64_t>();
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(v);
  }
  return std::nullopt;
}

}  // namespace talvoris::ctl
