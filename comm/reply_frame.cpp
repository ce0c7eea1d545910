/*
 * Matches reply bytes to a query by plain comparison. FindQueryAnswer looks for the echo that
 * QueryEchoLength measures; WholeFrameLength needs no query and measures a frame starting at the
 * first byte.
 */
#include "comm/reply_frame.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace talvoris {

size_t QueryEchoLength(const Bytes& query) {
  const size_t tail = sizeof kFrameEnd;
  // Strictly longer, so a query that is nothing but a frame end keeps its bytes as the echo.
  if (query.size() > tail && std::equal(query.end() - tail, query.end(), kFrameEnd)) return query.size() - tail;
  return query.size();
}

std::optional<size_t> FindQueryAnswer(const Bytes& query, const uint8_t* reply, size_t length, size_t valueBytes) {
  const size_t echo = QueryEchoLength(query);
  if (!reply || echo == 0 || length < echo + valueBytes || length > INT32_MAX) return std::nullopt;
  std::optional<size_t> found;
  // The last answer wins: one that came too late for an earlier exchange may sit ahead of it.
  for (size_t at = 0; at + echo + valueBytes <= length; ++at) {
    if (std::memcmp(reply + at, query.data(), echo) != 0) continue;
    const size_t end = at + echo + valueBytes;
    // With 8 bytes, an echo of 5 and a 2-byte value, end is 7 and one frame-end byte is compared;
    // with 7 bytes none is, and the match stands.
    const size_t tail = std::min(sizeof kFrameEnd, length - end);
    if (std::memcmp(reply + end, kFrameEnd, tail) == 0) found = at;
  }
  return found;
}

std::optional<size_t> WholeFrameLength(const uint8_t* reply, size_t length) {
  if (!reply || length < sizeof kFrameStart + sizeof kFrameEnd || length > INT32_MAX) return std::nullopt;
  if (std::memcmp(reply, kFrameStart, sizeof kFrameStart) != 0) return std::nullopt;
  const int32_t body = static_cast<int32_t>(sizeof kFrameStart);
  const int32_t end = FindMem(kFrameEnd, reply + body, static_cast<int32_t>(sizeof kFrameEnd),
                              static_cast<int32_t>(length) - body);
  if (end < 0) return std::nullopt;
  // The search began at body, so its offset is added back.
  return static_cast<size_t>(body + end) + sizeof kFrameEnd;
}

}  // namespace talvoris
