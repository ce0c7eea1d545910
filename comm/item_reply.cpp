/*
 * Turns the raw bytes of a one-item reply into an integer, or an outcome naming the step that
 * stopped it. DecodeItemReply settles on one prefix position, checks the type byte there, then
 * decodes what follows. ItemCodeOf yields the item number that chooses between several prefix
 * matches, and ItemReplyProblem puts the outcome into words.
 */
#include "comm/item_reply.h"

#include <climits>
#include <cstdint>

#include "comm/hex_text.h"

namespace talvoris {
namespace {

// From the prefix's first byte: prefix (5 bytes), count, item number, then the type byte.
constexpr size_t kCountOffset = 5;
constexpr size_t kItemOffset = 6;
constexpr size_t kTypeOffset = 7;

}  // namespace

ItemReplyOutcome DecodeItemReply(const uint8_t* reply, size_t length, const std::vector<uint8_t>& prefix,
                                 std::optional<uint8_t> itemCode, uint32_t itemParameterByte, int32_t& value) {
  if (!reply || length == 0 || length > INT32_MAX) return ItemReplyOutcome::kNoPrefix;
  const int32_t n = static_cast<int32_t>(length);
  const int32_t size = static_cast<int32_t>(prefix.size());
  const int32_t first = FindMem(prefix.data(), reply, size, n);
  if (first < 0) return ItemReplyOutcome::kNoPrefix;
  size_t p = static_cast<size_t>(first);
  if (itemCode && size > 0) {
    for (int32_t at = first; at >= 0;) {
      const size_t q = static_cast<size_t>(at);
      // The bound covers the item number and so the count before it. A later match overwrites p,
      // and the search resumes one byte on, so overlapping prefixes are tried too.
      if (q + kItemOffset < length && reply[q + kCountOffset] >= 1 && reply[q + kItemOffset] == *itemCode) p = q;
      const int32_t next = FindMem(prefix.data(), reply + at + 1, size, n - at - 1);
      at = next < 0 ? -1 : at + 1 + next;
    }
  }
  // With the prefix at 2 the type byte is at 9 and the value starts at 10; a 9-byte reply is kCut.
  const size_t type_at = p + kTypeOffset;
  if (type_at >= length) return ItemReplyOutcome::kCut;
  const uint8_t type = reply[type_at];
  // Tested before decoding, because an empty result below is reported as kCut.
  if (WireValueSize(type) == 0) return ItemReplyOutcome::kUnknownType;
  std::optional<int32_t> decoded = DecodeWireValue(type, reply + type_at + 1, length - type_at - 1, itemParameterByte);
  if (!decoded) return ItemReplyOutcome::kCut;
  value = *decoded;
  return ItemReplyOutcome::kValue;
}

std::optional<uint8_t> ItemCodeOf(std::string_view getInstruction) {
  const Bytes code = HexTextToBytes(getInstruction);
  if (code.size() != 1) return std::nullopt;
  return code[0];
}

const char* ItemReplyProblem(ItemReplyOutcome outcome) {
  switch (outcome) {
    case ItemReplyOutcome::kValue:
      return "the value was read";
    case ItemReplyOutcome::kUnknownType:
      return "unknown value type; value left as it was";
    case ItemReplyOutcome::kNoPrefix:
      return "the reply header holds no valid command";
    case ItemReplyOutcome::kCut:
      return "the reply ends before its value is complete";
  }
  return "";
}

}  // namespace talvoris
