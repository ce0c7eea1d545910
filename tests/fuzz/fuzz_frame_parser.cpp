// The emulator's reading of what a host writes. The first byte picks:
//   even  the frame parser alone, fed in pieces of any size, with a body length rule taken from
//         the input: the events it gives must put back the bytes it took, the same however the
//         stream was split;
//   odd   the whole printer engine of the sample receipt printer (commands, item sets, the
//         menu download) fed the stream, with time moving on between pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "emulator/clock.h"
#include "emulator/engine.h"
#include "emulator/frame_parser.h"
#include "emulator/menu_items.h"
#include "emulator/model.h"
#include "platform/message_box.h"
#include "process/global_strings.h"

#ifndef TALVORIS_FUZZ_MENU
#define TALVORIS_FUZZ_MENU "resources/Scheme/RK-210_Settings.Dat"
#endif

namespace em = talvoris::emulator;
using talvoris::Bytes;

namespace {

constexpr uint8_t kStart[] = {0x1B, 0x1D, 0x1E};
constexpr uint8_t kEnd[] = {0x1B, 0x1D, 0x1F};

struct Outcome {
  Bytes stream;         // the events put back together
  std::vector<Bytes> frames;  // every event but print data, in order
  bool in_frame = false;
};

// Commands whose first body byte is `binary_first` carry `binary_length` bytes of binary body.
Outcome Parse(std::span<const uint8_t> input, uint8_t binary_first, uint8_t binary_length, uint8_t seed) {
  em::FrameParser parser([&](const Bytes& body) -> std::optional<size_t> {
    if (!body.empty() && body[0] == binary_first) return binary_length;
    return std::nullopt;
  });
  std::vector<em::StreamEvent> events;
  uint32_t state = seed | 1u;
  for (size_t at = 0; at < input.size();) {
    state = state * 1103515245u + 12345u;
    size_t piece = seed == 0 ? input.size() : 1 + (state >> 16) % 37;
    piece = std::min(piece, input.size() - at);
    parser.Feed(input.subspan(at, piece), events);
    at += piece;
  }
  Outcome out;
  out.in_frame = parser.InFrame();
  for (const em::StreamEvent& e : events) {
    switch (e.kind) {
      case em::StreamEvent::Kind::kPrintData:
        out.stream.insert(out.stream.end(), e.bytes.begin(), e.bytes.end());
        continue;
      case em::StreamEvent::Kind::kFrame:
        out.stream.insert(out.stream.end(), kStart, kStart + 3);
        out.stream.insert(out.stream.end(), e.bytes.begin(), e.bytes.end());
        out.stream.insert(out.stream.end(), kEnd, kEnd + 3);
        if (e.bytes.size() > em::FrameParser::kMaxFrameBody) __builtin_trap();
        break;
      case em::StreamEvent::Kind::kUnterminated:
        out.stream.insert(out.stream.end(), kStart, kStart + 3);
        out.stream.insert(out.stream.end(), e.bytes.begin(), e.bytes.end());
        break;
      case em::StreamEvent::Kind::kOversized:
        out.stream.insert(out.stream.end(), e.bytes.begin(), e.bytes.end());
        break;
    }
    out.frames.push_back(e.bytes);
  }
  return out;
}

void ParserAlone(std::span<const uint8_t> input) {
  if (input.size() < 3) return;
  const uint8_t binary_first = input[0], binary_length = input[1], seed = input[2];
  input = input.subspan(3);
  Outcome whole = Parse(input, binary_first, binary_length, 0);
  Outcome pieces = Parse(input, binary_first, binary_length, seed);
  if (whole.stream != pieces.stream || whole.frames != pieces.frames || whole.in_frame != pieces.in_frame)
    __builtin_trap();
  // What the events hold is the input, up to what is still held back: a frame in progress
  // (from its start) or at most the two bytes that may begin one.
  if (whole.stream.size() > input.size() || !std::equal(whole.stream.begin(), whole.stream.end(), input.begin()))
    __builtin_trap();
  const size_t held = input.size() - whole.stream.size();
  if (whole.in_frame) {
    if (held < 3 || !std::equal(kStart, kStart + 3, input.begin() + static_cast<std::ptrdiff_t>(whole.stream.size())))
      __builtin_trap();
  } else if (held > 2) {
    __builtin_trap();
  }
}

// The sample receipt printer with the items of its menu, made once.
const em::PrinterModel& Printer() {
  static const em::PrinterModel printer = [] {
    em::PrinterModel model = em::ModelRK210();
    // A small menu of its own, so the menu download answers with a package.
    model.printer_menu_text = "[GlobalSettings]\r\nPrinterName=RK-210\r\nSectionCount=0\r\n";
    std::string error;
    if (!em::AddMenuItems(model, TALVORIS_FUZZ_MENU, error)) __builtin_trap();
    return model;
  }();
  return printer;
}

void WholeEngine(std::span<const uint8_t> input) {
  if (input.empty()) return;
  const uint8_t seed = input[0];
  input = input.subspan(1);
  em::ManualClock clock;
  em::Engine engine(Printer(), clock);
  uint32_t state = seed | 1u;
  for (size_t at = 0; at < input.size();) {
    state = state * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(1 + (state >> 16) % 64, input.size() - at);
    engine.Feed(input.subspan(at, piece));
    at += piece;
    clock.Advance((state >> 8) % 2000);
    (void)engine.StatusByte();
    (void)engine.TakeReply();
  }
  engine.EndOfInput();
  clock.Advance(60000);
  (void)engine.TakeReply();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvoris::LoadGlobalStrings("RESSTRING", talvoris::plEN);
  talvoris::SetMessageBoxHandler([](const talvoris::MessageBoxRequest&) { return talvoris::MsgAnswer::Ok; });
  (void)Printer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> input(data + 1, size - 1);
  if (data[0] & 1) WholeEngine(input);
  else ParserAlone(input);
  return 0;
}
