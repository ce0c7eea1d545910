#pragma once
// Finding and decoding a one-item reply, the same on every road to the printer: the reply is
// lined up on its prefix (stray bytes before it are not part of it), then the type byte 7 bytes
// after the prefix's start says how the value that follows is sent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace talvoris {

enum class ItemReplyOutcome {
  kValue,        // `value` holds the item's value
  kUnknownType,  // a type byte other than 1, 2, 3: `value` is left as it was
  kNoPrefix,     // the reply holds no `prefix`
  kCut,          // the reply ends before the type byte or inside the value
};

// Decodes the one-item reply in the `length` bytes at `reply`: prefix, count, item number,
// type byte, value. The reply is the last one that answers item `itemCode` (count at least 1,
// then that item number): stray bytes may look like a prefix, and a reply that came too late
// for the exchange before may sit ahead of this one. When none answers that item (or no code is
// given) the first prefix counts. `itemParameterByte` is the item's byte count (a one-byte
// item may answer in the two-byte form).
ItemReplyOutcome DecodeItemReply(const uint8_t* reply, size_t length, const std::vector<uint8_t>& prefix,
                                 std::optional<uint8_t> itemCode, uint32_t itemParameterByte, int32_t& value);

// The item number a reply carries for an item whose get instruction is `getInstruction` (hex
// text of one byte); empty when the instruction is not one byte.
std::optional<uint8_t> ItemCodeOf(std::string_view getInstruction);

// A line for the debug trace about an outcome other than kValue.
const char* ItemReplyProblem(ItemReplyOutcome outcome);

}  // namespace talvoris
