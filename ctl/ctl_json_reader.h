#pragma once
// Reading the JSON documents that talvoris-ctl children print, so a many-printer run can build
// its one document from theirs. A child's output is untrusted text: anything that is not one
// well-formed JSON value in UTF-8 is refused, never passed on.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoris::ctl {

struct JsonMember;

struct JsonNode {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string_view raw;  // the value's text as it stands in the document it was read from
  bool boolean = false;  // kBool
  std::string text;      // kString, decoded
  std::vector<JsonNode> elements;                        // kArray
  // kObject, in document order. A named member type, not a pair: a pair of an incomplete type
  // is refused by clang's standard library checks.
  std::vector<JsonMember> members;

  // The member `key` of an object; null when there is none (or this is no object).
  const JsonNode* Member(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  JsonNode value;
};

// Nesting deeper than this is refused: no document of ours comes near it.
constexpr size_t kMaxJsonDepth = 64;

// `text` as one JSON value with nothing but white space around it; empty when it is not (bad
// syntax, invalid UTF-8, control characters in strings, nesting beyond kMaxJsonDepth). The
// nodes' `raw` views point into `text`.
std::optional<JsonNode> ReadJsonDocument(std::string_view text);

}  // namespace talvoris::ctl
