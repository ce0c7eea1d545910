// The reader of the JSON that talvoris-ctl children print. Whatever it accepts must hang
// together: no deeper than the reader allows, every string UTF-8 and written by our JSON writer
// reading back as itself, and the document written again in our layout reads as the same value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctl/ctl_json.h"
#include "ctl/ctl_json_reader.h"
#include "platform/text_encoding.h"

namespace {

using talvoris::ctl::Json;

void Check(const Json& node, size_t depth) {
  if (depth > talvoris::ctl::kMaxJsonDepth) __builtin_trap();
  if (node.is_string()) {
    const std::string& text = node.get_ref<const std::string&>();
    if (!talvoris::IsValidUtf8(text)) __builtin_trap();
    std::optional<Json> again = talvoris::ctl::ReadJsonDocument(talvoris::ctl::JsonString(text));
    if (!again || !again->is_string() || *again != node) __builtin_trap();
  }
  if (node.is_array())
    for (const Json& element : node) Check(element, depth + 1);
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if (!talvoris::IsValidUtf8(key)) __builtin_trap();
      if (talvoris::ctl::JsonMember(node, key) == nullptr) __builtin_trap();
      Check(value, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Json> doc = talvoris::ctl::ReadJsonDocument(text);
  if (!doc) return 0;
  Check(*doc, 0);
  // Written again in our layout, the document reads as the same value, and writes the same.
  const std::string written = talvoris::ctl::JsonText(*doc);
  std::optional<Json> again = talvoris::ctl::ReadJsonDocument(written);
  if (!again || *again != *doc || talvoris::ctl::JsonText(*again) != written) __builtin_trap();
  return 0;
}
