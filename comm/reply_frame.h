#pragma once
// Telling whether bytes read back from a printer answer a given query. A reply to a query
// repeats the query's frame without its frame end (1B 1D 1E, class, sub-command, arguments),
// then holds its value bytes, then the frame end. Bytes ahead of it are stray or left over from
// an earlier exchange; a reply that stops before its value, or whose value is followed by
// anything other than the frame end, answers nothing.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "comm/hex_text.h"

namespace talvoris {

inline constexpr uint8_t kFrameEnd[] = {0x1B, 0x1D, 0x1F};

// The query's bytes a reply repeats: the query without a trailing frame end.
size_t QueryEchoLength(const Bytes& query);

// Where in `reply` (`length` bytes) the answer to `query` begins: the last place where the
// echo of the query is followed by `valueBytes` bytes and then by the frame end, as far as the
// reply goes (a reply capacity may cut the frame end, never the value). Empty when no answer to
// this query is there.
std::optional<size_t> FindQueryAnswer(const Bytes& query, const uint8_t* reply, size_t length, size_t valueBytes);

// The length of the whole frame at the start of `reply` (from its 1B 1D 1E up to and with the
// first frame end after it); empty when the reply does not begin with a frame start or its frame
// end is missing (a cut reply).
std::optional<size_t> WholeFrameLength(const uint8_t* reply, size_t length);

}  // namespace talvoris
