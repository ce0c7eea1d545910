#pragma once
// Faults the emulator injects on request, and their one-line text form shared by the fault
// file and the control socket:
//
//   <kind> [argument] [on=HEX] [times=N]
//
//   delay MS        the reply goes out MS milliseconds late
//   silence         no reply at all (the command still takes effect)
//   garbage N       N stray bytes before the reply (or garbage bytes=HEX for given bytes)
//   truncate N      the reply is cut to its first N bytes
//   disconnect N    N bytes of the reply go out, then the connection is dropped
//   wrong-crc       the identify reply carries a CRC that does not match the challenge
//   busy XX         the status byte stays XX (hex) until the fault is cleared
//   flood           instead of the reply, one-byte transfers without end until the fault is
//                   cleared (virtual bus only)
//
// on=HEX limits a fault to replies of commands whose frame body starts with those bytes
// ("on=0503" for value reads, "on=0603" for the menu download); times=N ends it after N uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/hex_text.h"

namespace talvoris::emulator {

enum class FaultKind { kDelay, kSilence, kGarbage, kTruncate, kDisconnect, kWrongCrc, kBusy, kFlood };

struct Fault {
  FaultKind kind = FaultKind::kSilence;
  int64_t amount = 0;  // ms for delay, byte count for garbage/truncate/disconnect, status for busy
  Bytes bytes;         // garbage bytes; empty: `amount` bytes of a fixed pattern
  Bytes on;            // frame body prefix the fault is limited to; empty: every command
  int times = 0;       // uses left; 0: until cleared
};

// Parses one fault line; empty with `error` set when it is not understood.
std::optional<Fault> ParseFault(std::string_view line, std::string& error);

// The line form of a fault (what ParseFault reads back).
std::string FaultToText(const Fault& fault);

// True when the fault applies to a command whose frame body is `body`.
bool FaultMatches(const Fault& fault, const Bytes& body);

}  // namespace talvoris::emulator
