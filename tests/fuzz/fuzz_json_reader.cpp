// The reader of the JSON that talvoris-ctl children print. Whatever it accepts must hang
// together: every node's text lies inside the document and reads back as the same node, and a
// string written by our JSON writer reads back as the text it was made from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctl/ctl_json.h"
#include "ctl/ctl_json_reader.h"
#include "platform/text_encoding.h"

namespace {

using talvoris::ctl::JsonNode;

bool Same(const JsonNode& a, const JsonNode& b) {
  if (a.kind != b.kind || a.raw != b.raw || a.boolean != b.boolean || a.text != b.text ||
      a.elements.size() != b.elements.size() || a.members.size() != b.members.size())
    return false;
  for (size_t i = 0; i < a.elements.size(); ++i)
    if (!Same(a.elements[i], b.elements[i])) return false;
  for (size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].key != b.members[i].key || !Same(a.members[i].value, b.members[i].value)) return false;
  return true;
}

void Check(const JsonNode& node, std::string_view document, size_t depth) {
  if (depth > talvoris::ctl::kMaxJsonDepth) __builtin_trap();
  if (node.raw.data() < document.data() || node.raw.data() + node.raw.size() > document.data() + document.size())
    __builtin_trap();
  if (node.kind == JsonNode::Kind::kString) {
    if (!talvoris::IsValidUtf8(node.text)) __builtin_trap();
    std::optional<JsonNode> again = talvoris::ctl::ReadJsonDocument(talvoris::ctl::JsonString(node.text));
    if (!again || again->kind != JsonNode::Kind::kString || again->text != node.text) __builtin_trap();
  }
  for (const JsonNode& element : node.elements) Check(element, document, depth + 1);
  for (const auto& member : node.members) {
    if (!talvoris::IsValidUtf8(member.key)) __builtin_trap();
    if (node.Member(member.key) == nullptr) __builtin_trap();
    Check(member.value, document, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<JsonNode> doc = talvoris::ctl::ReadJsonDocument(text);
  if (!doc) return 0;
  Check(*doc, text, 0);
  // A node's own text is a document of its own that reads as the same node.
  std::optional<JsonNode> again = talvoris::ctl::ReadJsonDocument(doc->raw);
  if (!again || !Same(*doc, *again)) __builtin_trap();
  return 0;
}
