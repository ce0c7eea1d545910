#pragma once
// Cuts the byte stream a printer receives into command frames (1B 1D 1E ... 1B 1D 1F) and the
// print data between them. Bytes may arrive in any pieces: a frame or its start split across
// writes is put together again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "comm/hex_text.h"

namespace talvoris::emulator {

struct StreamEvent {
  enum class Kind {
    kFrame,         // `bytes` is the frame body, without 1B 1D 1E and 1B 1D 1F
    kPrintData,     // bytes outside frames
    kUnterminated,  // a frame body that a new frame start cut short
    kOversized,     // a frame start with no end within kMaxFrameBody bytes; `bytes` as print data
  };
  Kind kind;
  Bytes bytes;
};

class FrameParser {
 public:
  // Longest frame body accepted; the longest real one is a text line of 65535 bytes.
  static constexpr size_t kMaxFrameBody = 65535 + 16;

  // `body_length` tells, for a body seen so far, how long the body of that command is, when
  // its arguments are binary and could hold the bytes 1B 1D 1F; the end is then looked for
  // only past that length.
  using BodyLength = std::function<std::optional<size_t>(const Bytes& body)>;
  explicit FrameParser(BodyLength body_length);

  // Adds bytes and appends what they complete to `out`. Print data is handed out at the end
  // of each call, except up to two bytes that may begin a frame start.
  void Feed(std::span<const uint8_t> data, std::vector<StreamEvent>& out);

  // Gives up a frame in progress (the sender went away): its bytes are dropped.
  void Reset();
  bool InFrame() const { return in_frame_; }

 private:
  void EndPrintRun(std::vector<StreamEvent>& out, size_t keep);

  BodyLength body_length_;
  bool in_frame_ = false;
  Bytes print_;
  Bytes body_;
};

}  // namespace talvoris::emulator
