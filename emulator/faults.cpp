/*
 * Converts fault lines to Fault values and back, and tests whether a fault concerns a command.
 * Parsing and printing share one table, which ties each kind to its word and to whether a value
 * goes with it. ParseFault needs the kind first and takes the words after it in any order; the
 * first word it cannot use ends the parse with error set and no fault.
 */
#include "emulator/faults.h"

#include <cstdint>
#include <sstream>

#include "platform/strings.h"

namespace talvoris::emulator {
namespace {

enum class Amount { kNone, kOptional, kRequired };

struct KindName {
  FaultKind kind;
  const char* name;
  Amount amount;
};

constexpr KindName kKinds[] = {
    {FaultKind::kDelay, "delay", Amount::kRequired},
    {FaultKind::kSilence, "silence", Amount::kNone},
    {FaultKind::kGarbage, "garbage", Amount::kOptional},
    {FaultKind::kTruncate, "truncate", Amount::kRequired},
    {FaultKind::kDisconnect, "disconnect", Amount::kRequired},
    {FaultKind::kWrongCrc, "wrong-crc", Amount::kNone},
    {FaultKind::kBusy, "busy", Amount::kRequired},
    {FaultKind::kFlood, "flood", Amount::kNone},
};

// Hex text without separators or with blanks; false for an odd digit count or a bad digit.
bool ParseHexBytes(std::string_view text, Bytes& out) {
  // Blanks and colons both drop out, so "05:03" and "0503" give the same bytes. Empty text
  // succeeds with no bytes, so callers test for that themselves.
  std::string packed;
  for (char c : text)
    if (c != ' ' && c != ':') packed.push_back(c);
  if (packed.size() % 2 != 0) return false;
  // "1G" would come back as "00", which differs from the text and is refused.
  Bytes bytes = HexTextToBytes(packed);
  // HexTextToBytes leaves a bad pair as 0; refuse instead of guessing.
  if (BytesToHexText(bytes) != AsciiUpper(packed)) return false;
  out = std::move(bytes);
  return true;
}

}  // namespace

std::optional<Fault> ParseFault(std::string_view line, std::string& error) {
  // Words end at blanks, so the hex of on= and bytes= must be written without them: in "on=05 03"
  // the 03 is a word of its own.
  std::istringstream in{std::string(TrimControl(line))};
  std::string word;
  if (!(in >> word)) {
    error = "empty fault";
    return std::nullopt;
  }
  const KindName* kind = nullptr;
  for (const KindName& k : kKinds)
    if (EqualsNoCase(word, k.name)) kind = &k;
  if (!kind) {
    error = "unknown fault \"" + word + "\"";
    return std::nullopt;
  }
  Fault fault;
  fault.kind = kind->kind;
  bool have_amount = false;
  while (in >> word) {
    if (StartsWithNoCase(word, "on=")) {
      if (!ParseHexBytes(word.substr(3), fault.on) || fault.on.empty()) {
        error = "on= needs hex bytes: \"" + word + "\"";
        return std::nullopt;
      }
    } else if (StartsWithNoCase(word, "times=")) {
      // Zero is refused because a times of 0 in a Fault means until cleared.
      auto n = ParseInt32(word.substr(6), false);
      if (!n || *n < 1) {
        error = "times= needs a count of 1 or more: \"" + word + "\"";
        return std::nullopt;
      }
      fault.times = *n;
    } else if (StartsWithNoCase(word, "bytes=") && fault.kind == FaultKind::kGarbage) {
      if (!ParseHexBytes(word.substr(6), fault.bytes) || fault.bytes.empty()) {
        error = "bytes= needs hex bytes: \"" + word + "\"";
        return std::nullopt;
      }
      // "bytes=AABB" sets the amount to 2, replacing a number given before it; a plain number
      // after it is refused, as the value is then taken.
      fault.amount = static_cast<int64_t>(fault.bytes.size());
      have_amount = true;
    } else if (!have_amount && kind->amount != Amount::kNone) {
      std::optional<int32_t> n;
      // The status is hex and exactly one byte: "busy 20" gives 32, while "busy 5" has an odd
      // digit count and fails.
      if (fault.kind == FaultKind::kBusy) {
        Bytes status;
        if (ParseHexBytes(word, status) && status.size() == 1) n = status[0];
      } else {
        n = ParseInt32(word, false);
      }
      if (!n || *n < 0) {
        error = "bad value \"" + word + "\" for " + kind->name;
        return std::nullopt;
      }
      fault.amount = *n;
      have_amount = true;
    } else {
      error = "unexpected \"" + word + "\"";
      return std::nullopt;
    }
  }
  // Tested after the loop because the value may come after on= or times=.
  if (kind->amount == Amount::kRequired && !have_amount) {
    error = std::string(kind->name) + " needs a value";
    return std::nullopt;
  }
  if (fault.kind == FaultKind::kGarbage && !have_amount) fault.amount = 4;
  return fault;
}

std::string FaultToText(const Fault& fault) {
  std::string text;
  for (const KindName& k : kKinds)
    if (k.kind == fault.kind) text = k.name;
  char buf[32];
  switch (fault.kind) {
    case FaultKind::kBusy:
      std::snprintf(buf, sizeof buf, " %02X", static_cast<unsigned>(fault.amount & 0xFF));
      text += buf;
      break;
    case FaultKind::kGarbage:
      // Given bytes are written out themselves, since their count alone would not bring them back.
      if (!fault.bytes.empty())
        text += " bytes=" + BytesToHexText(fault.bytes);
      else
        text += " " + std::to_string(fault.amount);
      break;
    case FaultKind::kSilence:
    case FaultKind::kWrongCrc:
    case FaultKind::kFlood: break;
    default: text += " " + std::to_string(fault.amount); break;
  }
  if (!fault.on.empty()) text += " on=" + BytesToHexText(fault.on);
  if (fault.times > 0) text += " times=" + std::to_string(fault.times);
  return text;
}

bool FaultMatches(const Fault& fault, const Bytes& body) {
  // This test keeps the index below inside body. A prefix 05 03 matches 05 03 12 but not 05 alone;
  // an empty prefix matches every body.
  if (fault.on.size() > body.size()) return false;
  for (size_t i = 0; i < fault.on.size(); ++i)
    if (fault.on[i] != body[i]) return false;
  return true;
}

}  // namespace talvoris::emulator
