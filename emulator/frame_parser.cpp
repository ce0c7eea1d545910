/*
 * Splits the stream byte by byte with two states: outside a frame bytes gather in print_, inside
 * one in body_. Both buffers and the state last between Feed calls, so a marker cut by a write
 * boundary is still found. Inside a frame, a marker counts only once the body has the length the
 * callback gives, if it gives one.
 */
#include "emulator/frame_parser.h"

#include <algorithm>
#include <cstdint>

namespace talvoris::emulator {
namespace {

bool EndsWith(const Bytes& b, uint8_t x, uint8_t y, uint8_t z) {
  size_t n = b.size();
  return n >= 3 && b[n - 3] == x && b[n - 2] == y && b[n - 1] == z;
}

// How many bytes at the end of `b` could begin a frame start (1B, or 1B 1D).
size_t PartialStart(const Bytes& b) {
  size_t n = b.size();
  if (n >= 2 && b[n - 2] == 0x1B && b[n - 1] == 0x1D) return 2;
  if (n >= 1 && b[n - 1] == 0x1B) return 1;
  return 0;
}

}  // namespace

FrameParser::FrameParser(BodyLength body_length) : body_length_(std::move(body_length)) {}

// Hands out all but the last keep bytes: 41 42 1B with keep 1 gives out 41 42 and leaves 1B.
void FrameParser::EndPrintRun(std::vector<StreamEvent>& out, size_t keep) {
  if (print_.size() <= keep) return;
  Bytes run(print_.begin(), print_.end() - static_cast<std::ptrdiff_t>(keep));
  print_.erase(print_.begin(), print_.end() - static_cast<std::ptrdiff_t>(keep));
  out.push_back({StreamEvent::Kind::kPrintData, std::move(run)});
}

void FrameParser::Feed(std::span<const uint8_t> data, std::vector<StreamEvent>& out) {
  for (uint8_t byte : data) {
    if (!in_frame_) {
      print_.push_back(byte);
      if (EndsWith(print_, 0x1B, 0x1D, 0x1E)) {
        print_.resize(print_.size() - 3);
        EndPrintRun(out, 0);
        in_frame_ = true;
        body_.clear();
      }
      continue;
    }
    body_.push_back(byte);
    if (EndsWith(body_, 0x1B, 0x1D, 0x1F)) {
      Bytes body(body_.begin(), body_.end() - 3);
      std::optional<size_t> expected = body_length_ ? body_length_(body) : std::nullopt;
      // With 10 bytes expected, an end marker after 4 is argument data: it stays in body_ and the
      // search goes on.
      if (!expected || body.size() >= *expected) {
        out.push_back({StreamEvent::Kind::kFrame, std::move(body)});
        in_frame_ = false;
        body_.clear();
      }
    } else if (EndsWith(body_, 0x1B, 0x1D, 0x1E)) {
      // A new frame begins before this one ended, unless the bytes are its binary arguments.
      Bytes body(body_.begin(), body_.end() - 3);
      std::optional<size_t> expected = body_length_ ? body_length_(body) : std::nullopt;
      if (!expected || body.size() >= *expected) {
        out.push_back({StreamEvent::Kind::kUnterminated, std::move(body)});
        // in_frame_ stays true, because the start marker just read already opens the next frame.
        body_.clear();
      }
    } else if (body_.size() > kMaxFrameBody) {
      // The start marker was removed when the frame opened, so it is put back to return the bytes
      // as they arrived.
      Bytes bytes = {0x1B, 0x1D, 0x1E};
      bytes.insert(bytes.end(), body_.begin(), body_.end());
      out.push_back({StreamEvent::Kind::kOversized, std::move(bytes)});
      in_frame_ = false;
      body_.clear();
    }
  }
  if (!in_frame_) EndPrintRun(out, PartialStart(print_));
}

// Print bytes held back as a possible frame start go too, so they cannot join up with what the
// next sender writes.
void FrameParser::Reset() {
  in_frame_ = false;
  body_.clear();
  print_.clear();
}

}  // namespace talvoris::emulator
