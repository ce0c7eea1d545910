#pragma once
// The JSON text talvoris-ctl prints: one document on stdout per run.
#include <string>
#include <string_view>

namespace talvoris::ctl {

// `text` as a JSON string, quotes included; control characters escaped, UTF-8 passed through,
// and every byte sequence that is not UTF-8 made U+FFFD, so the document is always UTF-8.
std::string JsonString(std::string_view text);

}  // namespace talvoris::ctl
