#pragma once
// Reading the JSON documents that talvoris-ctl children print, so a many-printer run can build
// its one document from theirs. A child's output is untrusted text: anything that is not one
// well-formed JSON value in UTF-8 is refused, never passed on.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctl/ctl_json.h"

namespace talvoris::ctl {

// Nesting deeper than this is refused: no document of ours comes near it.
constexpr size_t kMaxJsonDepth = 64;

// `text` as one JSON value with nothing but white space around it; empty when it is not (bad
// syntax, invalid UTF-8, a byte-order mark, control characters in strings, nesting beyond
// kMaxJsonDepth). Objects keep their members in document order.
std::optional<Json> ReadJsonDocument(std::string_view text);

// The member `key` of an object; null when there is none (or `node` is no object).
const Json* JsonMember(const Json& node, std::string_view key);

// `node` when it is a whole number that fits an int32_t.
std::optional<int32_t> JsonInt32(const Json& node);

}  // namespace talvoris::ctl
