#pragma once
// The JSON text talvoris-ctl prints: one document on stdout per run.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace talvoris::ctl {

// A JSON value whose object members keep the order they were added or read in.
using Json = nlohmann::ordered_json;

// `text` as a JSON string, quotes included; control characters escaped, UTF-8 passed through,
// and every byte sequence that is not UTF-8 made U+FFFD, so the document is always UTF-8.
std::string JsonString(std::string_view text);

// `value` in the layout of every talvoris-ctl document: ", " and ": " between parts, and each
// object of a non-empty array of objects on a line of its own ("[\n  {...},\n  {...}\n]").
std::string JsonText(const Json& value);

}  // namespace talvoris::ctl
