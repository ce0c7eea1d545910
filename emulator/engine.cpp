/*
 * Plays a printer at the end of a byte stream. Feed gives the incoming bytes to the parser and
 * acts on the frames and print data that come back. HandleFrame looks a frame up in kCommands,
 * then among the item and alignment set commands; the handlers change state_ or hand an answer to
 * Reply. Reply applies the injected faults and puts timed segments in queue_, which TakeDue and
 * TakeReply empty. No timer runs: busy periods and the card measurement end when Settle compares
 * their times with the clock.
 */
#include "emulator/engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "emulator/menu_package.h"
#include "platform/ini_file.h"
#include "platform/temp_dir.h"

namespace talvoris::emulator {
namespace {

constexpr uint8_t kTail[] = {0x1B, 0x1D, 0x1F};
constexpr uint8_t kCardLengthKey = 0x4E;
constexpr size_t kPrintLogBytes = 256;  // longer print runs are logged by count and head

// Puts head and value between the start 1B 1D 1E and the end 1B 1D 1F. Head {12 07 07} with value
// {64} gives 1B 1D 1E 12 07 07 64 1B 1D 1F.
Bytes Framed(std::initializer_list<uint8_t> head, std::span<const uint8_t> value = {}) {
  Bytes out = {0x1B, 0x1D, 0x1E};
  out.insert(out.end(), head);
  out.insert(out.end(), value.begin(), value.end());
  out.insert(out.end(), std::begin(kTail), std::end(kTail));
  return out;
}

bool StartsWith(const Bytes& body, std::span<const uint8_t> prefix) {
  return body.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), body.begin());
}

// Lowest byte first: 0x012C with count 2 gives 2C 01. Count must stay at 8 or below, as a 64-bit
// value cannot be shifted further.
Bytes LittleEndian(uint64_t value, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

std::string KeyText(uint8_t key) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", key);
  return buf;
}

// Reads as many bytes from v as nParameterByte says, and takes every number other than 1 and 2 as
// three. The caller must have checked both the range 1 to 3 and the bytes present, as TryItemSet
// does.
int32_t DecodeSetValue(const uint8_t* v, uint32_t nParameterByte) {
  switch (nParameterByte) {
    case 1: return DecodeOneByteValue(v[0]);
    case 2: return DecodeTwoByteValue(v[0], v[1], 2);
    default: return DecodeThreeByteValue(v[0], v[1], v[2]);
  }
}

}  // namespace

std::string HexWithBlanks(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    // The blank goes before each byte except the first, so the text neither starts nor ends with
    // one.
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// One fixed command: the bytes its body starts with, its body length (0: it checks itself),
// the command family a model must have (0: every model), whether its arguments are binary
// (so the frame end is looked for only past its length), and its handler.
struct Engine::Command {
  uint8_t prefix[4];
  // Needed because unused prefix bytes are zero and zero is also a real command byte, as in 00 1B
  // 00 00.
  size_t prefix_len;
  size_t body_len;
  uint32_t feature;
  bool binary_args;
  void (Engine::*handle)(const Bytes&);
};

// HandleFrame runs the first row whose prefix and length both fit, so a new row whose prefix
// begins another row's prefix must not come first with a length that also fits. A handler may
// index the body without checks only as far as its row's fixed length reaches; rows with length 0
// need their own check.
const Engine::Command Engine::kCommands[] = {
    {{0x05, 0x01}, 2, 2, 0, false, &Engine::EnterSettingMode},
    {{0x05, 0x02}, 2, 2, 0, false, &Engine::SaveSettings},
    {{0x05, 0x03}, 2, 0, 0, false, &Engine::ReadValues},
    {{0x04, 0x0F, 0x08}, 3, 11, 0, true, &Engine::Identify},
    {{0x06, 0x03}, 2, 2, 0, false, &Engine::SendMenu},
    {{0x10, 0x01}, 2, 2, kFeatureInkMaintenance, false, &Engine::Clean},
    {{0x10, 0x02}, 2, 2, kFeatureInkMaintenance, false, &Engine::DeepClean},
    {{0x10, 0x06}, 2, 2, kFeatureInkMaintenance, false, &Engine::BearingClean},
    {{0x10, 0x03}, 2, 2, kFeatureInkMaintenance, false, &Engine::HeadChangeStart},
    {{0x10, 0x05}, 2, 2, kFeatureInkMaintenance, false, &Engine::InkBoxChange},
    {{0x10, 0x07}, 2, 2, kFeatureInkMaintenance, false, &Engine::ChangeFinish},
    {{0x10, 0x08}, 2, 2, kFeatureInkMaintenance, false, &Engine::ChangeCancel},
    {{0x11, 0x13}, 2, 3, kFeatureInkMaintenance, false, &Engine::HeadChangeMode},
    {{0x10, 0x09, 0x81}, 3, 3, kFeatureInkMaintenance, false, &Engine::NozzlePageEnd},
    {{0x10, 0x15}, 2, 0, 0, true, &Engine::PrintTextLine},
    {{0x10, 0x10, 0x01}, 3, 4, kFeatureAlignment, false, &Engine::PrintAlignmentPage},
    {{0x12, 0x02, 0x01}, 3, 4, kFeatureAlignment, false, &Engine::ReadAlignment},
    {{0x12, 0x07, 0x02}, 3, 3, kFeatureInkCounters, false, &Engine::ReadPageCount},
    {{0x12, 0x07, 0x07}, 3, 3, kFeatureInkCounters, false, &Engine::ReadInkLevel},
    {{0x12, 0x09}, 2, 2, kFeatureDryingTime, false, &Engine::ReadDryingTime},
    {{0x11, 0x1D}, 2, 4, kFeatureDryingTime, true, &Engine::SetDryingTime},
    {{0x10, 0x00, 0x01}, 3, 3, kFeatureDryingTime | kFeatureVerticalAdjust, false, &Engine::ApplySettings},
    {{0x12, 0x0E}, 2, 2, kFeatureClock, false, &Engine::ReadClock},
    {{0x10, 0x1D}, 2, 6, kFeatureClock, true, &Engine::SetClock},
    {{0x11, 0x01}, 2, 2, kFeatureClock, false, &Engine::Restart},
    {{0x12, 0x14, 0x00}, 3, 3, kFeatureVerticalAdjust, false, &Engine::ReadVerticalTwoByte},
    {{0x12, 0x16, 0x00}, 3, 3, kFeatureVerticalAdjust, false, &Engine::ReadVerticalOneByte},
    {{0x11, 0x31, 0x00}, 3, 0, kFeatureVerticalAdjust, true, &Engine::SetVertical},
    {{0x10, 0x25, 0x00}, 3, 3, kFeatureVerticalAdjust, false, &Engine::PrintVerticalCheckPage},
    {{0x00, 0x1B, 0x00, 0x00}, 4, 4, kFeatureCardGroup, true, &Engine::MeasureCard},
    {{0x12, 0x0B}, 2, 2, 0, false, &Engine::ReadFirmwareVersion},
};

// The parser's callback holds this, so it stays tied to this very object. state_ has to be
// initialized before menu_package_, which is built once from its menu text and not rebuilt later.
Engine::Engine(PrinterModel model, const Clock& clock)
    : state_(std::move(model)),
      clock_(clock),
      parser_([this](const Bytes& body) { return ExpectedBodyLength(body); }),
      menu_package_(BuildMenuPackage(state_.printer_menu_text)) {}

// ---------------------------------------------------------------------------------------
// The byte stream

void Engine::Feed(std::span<const uint8_t> data) {
  // Events are handled in stream order, so a form feed ahead of a page count command in the same
  // call is already counted in the reply.
  std::vector<StreamEvent> events;
  parser_.Feed(data, events);
  for (StreamEvent& event : events) {
    switch (event.kind) {
      case StreamEvent::Kind::kFrame: HandleFrame(event.bytes); break;
      case StreamEvent::Kind::kPrintData: HandlePrintData(event.bytes); break;
      case StreamEvent::Kind::kUnterminated:
        AddLog("frame 1B 1D 1E " + HexWithBlanks(event.bytes));
        Note("frame without its end (1B 1D 1F) ignored");
        break;
      case StreamEvent::Kind::kOversized:
        Note("frame start without an end within " + std::to_string(FrameParser::kMaxFrameBody) +
             " bytes: taken as print data");
        HandlePrintData(event.bytes);
        break;
    }
  }
}

// Clears the parser alone: queued replies, setting mode, faults and running busy periods outlive
// the connection's input.
void Engine::EndOfInput() {
  if (parser_.InFrame()) Note("connection ended inside a frame: its bytes are dropped");
  parser_.Reset();
}

std::vector<ReplySegment> Engine::TakeDue() {
  std::vector<ReplySegment> out;
  int64_t now = clock_.NowMs();
  // Stops at the first segment that is not due, so replies keep their order. If one reply is
  // delayed by 500 ms, a later one queued with an earlier time still waits behind it.
  while (!queue_.empty() && queue_.front().due_ms <= now) {
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  return out;
}

std::optional<int64_t> Engine::NextDueMs() const {
  if (queue_.empty()) return std::nullopt;
  // The front decides, as in TakeDue, even if a segment behind it carries an earlier time.
  return queue_.front().due_ms;
}

// Joins whatever is due into one run of bytes. The borders between segments and their
// disconnect_after marks are lost; a caller that needs them must use TakeDue.
Bytes Engine::TakeReply() {
  Bytes out;
  for (ReplySegment& segment : TakeDue()) out.insert(out.end(), segment.bytes.begin(), segment.bytes.end());
  return out;
}

void Engine::DropQueuedReplies() {
  if (!queue_.empty()) Note("queued reply dropped");
  queue_.clear();
}

// Tells the parser how long a body must be before an end mark counts, since binary arguments may
// themselves contain 1B 1D 1F. If several commands fit the bytes, the longest length wins; with
// none, the result is empty.
std::optional<size_t> Engine::ExpectedBodyLength(const Bytes& body) const {
  std::optional<size_t> expected;
  auto consider = [&](size_t n) { expected = std::max(expected.value_or(0), n); };
  for (const Command& command : kCommands) {
    if (!command.binary_args || !StartsWith(body, {command.prefix, command.prefix_len})) continue;
    if (command.handle == &Engine::PrintTextLine) {
      // The length field is low byte first and sits in bytes 2 and 3, so nothing can be said
      // before four bytes are there. 10 15 05 00 gives 4 + 5 = 9.
      if (body.size() >= 4) consider(4 + body[2] + 256u * body[3]);
    } else if (command.body_len) {
      consider(command.body_len);
    } else if (command.handle == &Engine::SetVertical) {
      // One or two value bytes may follow the three prefix bytes: 4 is the answer until a fifth
      // byte has arrived, then 5.
      consider(body.size() >= 5 ? 5 : 4);
    }
  }
  for (const EmulatorItem& item : state_.items)
    for (const Bytes& set : item.set_commands)
      if (StartsWith(body, set)) consider(set.size() + item.nParameterByte);
  if (!state_.alignment_set_command.empty() && StartsWith(body, state_.alignment_set_command))
    consider(state_.alignment_set_command.size() + 2);
  return expected;
}

void Engine::HandleFrame(const Bytes& body) {
  AddLog("frame " + HexWithBlanks(Framed({}, body)));
  // Must come before the handler, so that a card measurement or busy period whose time has passed
  // is finished before the command reads or changes state.
  Settle();
  bool prefix_known = false;
  for (const Command& command : kCommands) {
    if (!StartsWith(body, {command.prefix, command.prefix_len})) continue;
    prefix_known = true;
    // A wrong length does not end the search: a later row, an item set or the alignment set may
    // share the prefix. prefix_known only picks the note if none of them takes the body.
    if (command.body_len && body.size() != command.body_len) continue;
    // One shared bit is enough. The settings apply row names both drying time and vertical
    // adjustment, so a model with either one accepts it.
    if (command.feature && !(state_.features & command.feature)) {
      Note("command not supported by " + state_.model_name + ": ignored");
      return;
    }
    (this->*command.handle)(body);
    return;
  }
  // Both return true once they have claimed the body, even if they then ignore it with their own
  // note, so no second note is added.
  if (TryItemSet(body) || TryAlignmentSet(body)) return;
  Note(prefix_known ? "command with a wrong length: ignored" : "unknown command: ignored");
}

void Engine::HandlePrintData(const Bytes& bytes) {
  if (bytes.empty()) return;
  if (bytes.size() <= kPrintLogBytes) {
    AddLog("print " + HexWithBlanks(bytes));
  } else {
    AddLog("print " + std::to_string(bytes.size()) + " bytes: " +
           HexWithBlanks({bytes.data(), 64}) + " ...");
  }
  // Stored whatever its size; the short form above affects the log alone.
  KeepPrintData(bytes);
  // The emulator does not interpret raster data: every form feed byte counts as a page.
  state_.page_count += static_cast<uint32_t>(std::count(bytes.begin(), bytes.end(), uint8_t{0x0C}));
}

void Engine::KeepPrintData(std::span<const uint8_t> bytes) {
  // The count covers all bytes received, while print_data_ stops growing at kMaxPrintData. The two
  // therefore differ once the limit is reached, and the part that no longer fits is cut off.
  print_data_count_ += bytes.size();
  // The inner min keeps the unsigned subtraction from wrapping around.
  size_t room = kMaxPrintData - std::min(kMaxPrintData, print_data_.size());
  print_data_.insert(print_data_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
}

void Engine::Note(const std::string& text) { AddLog("note " + text); }

void Engine::AddLog(std::string line) {
  // The sink gets the line before it is moved into log_, since the string must not be used
  // afterwards.
  if (log_sink_) log_sink_(line);
  log_.push_back(std::move(line));
  while (log_.size() > kMaxLogLines) log_.pop_front();
}

void Engine::ClearLog() { log_.clear(); }

// ---------------------------------------------------------------------------------------
// Replies and faults

bool Engine::TakeFault(FaultKind kind, const Bytes& body, Fault* out) {
  // The earliest added fault of this kind that matches the body wins, and one use is taken from
  // it. With times 2 it fires twice and is then removed; with times 0 or less it stays until
  // ClearFaults.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind != kind || !FaultMatches(*it, body)) continue;
    // Copied before the count is lowered, because the erase below would leave nothing to copy
    // from.
    if (out) *out = *it;
    Note("fault " + FaultToText(*it));
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return true;
  }
  return false;
}

// Queues the parts of one answer, gap_ms apart, after the faults for this command have had their
// say. Silence and flood return early, so faults of the later kinds are not used up by a reply
// that is never queued.
void Engine::Reply(const Bytes& body, std::vector<Bytes> parts, int64_t gap_ms) {
  if (parts.empty()) return;
  if (TakeFault(FaultKind::kSilence, body)) return;
  if (TakeFault(FaultKind::kFlood, body)) {
    // Stays on after the fault itself is used up, until ClearFaults.
    flooding_ = true;
    Note("flooding the host");
    return;
  }
  Fault fault;
  if (TakeFault(FaultKind::kGarbage, body, &fault)) {
    Bytes garbage = fault.bytes;
    // Without bytes of its own the fault makes amount bytes of A5 5A in turn: amount 3 gives A5 5A
    // A5.
    if (garbage.empty())
      for (int64_t i = 0; i < fault.amount; ++i) garbage.push_back(i % 2 ? 0x5A : 0xA5);
    // Added before the limits are worked out, so garbage counts towards the bytes that truncate
    // and disconnect let through.
    parts.front().insert(parts.front().begin(), garbage.begin(), garbage.end());
  }
  size_t limit = SIZE_MAX;
  bool disconnect = false;
  if (TakeFault(FaultKind::kTruncate, body, &fault)) limit = static_cast<size_t>(fault.amount);
  if (TakeFault(FaultKind::kDisconnect, body, &fault)) {
    // With both faults present the smaller amount decides.
    limit = std::min(limit, static_cast<size_t>(fault.amount));
    disconnect = true;
  }
  // Delay shifts the whole reply: each part keeps its gap to the one before.
  int64_t due = clock_.NowMs();
  if (TakeFault(FaultKind::kDelay, body, &fault)) due += fault.amount;

  size_t left = limit;
  bool queued = false;
  for (Bytes& part : parts) {
    if (left == 0) break;
    // The limit runs across all parts. With parts of 12 and 100 bytes and a limit of 20, the first
    // goes out whole, the second is cut to 8, and any further part is left out.
    if (part.size() > left) part.resize(left);
    left -= part.size();
    AddLog("reply " + HexWithBlanks(part));
    queue_.push_back({std::move(part), due, false});
    queued = true;
    due += gap_ms;
  }
  if (disconnect) {
    // With a limit of 0 nothing was queued, so an empty segment is needed to carry the mark.
    // Otherwise the mark goes on the last segment, so the bytes let through come before the
    // disconnect.
    if (!queued) queue_.push_back({{}, due, false});
    queue_.back().disconnect_after = true;
    Note("connection dropped after the reply");
  }
}

void Engine::AddFault(Fault fault) {
  Note("fault added: " + FaultToText(fault));
  faults_.push_back(std::move(fault));
}

// Also ends a flood. Replies already queued with a fault applied are left as they are.
void Engine::ClearFaults() {
  if (!faults_.empty()) Note("faults cleared");
  faults_.clear();
  flooding_ = false;
}

// ---------------------------------------------------------------------------------------
// Status and timed state

void Engine::Settle() {
  // Brings timed state up to date. Since nothing happens by itself when a time passes, code that
  // reads such state has to call this first, as HandleFrame, StatusByte and ItemValue do.
  int64_t now = clock_.NowMs();
  if (card_measured_at_ms_ && now >= *card_measured_at_ms_) {
    // Reset so that the measured length is written once; a value set afterwards is not overwritten
    // by the next call.
    card_measured_at_ms_.reset();
    if (EmulatorItem* item = FindItem(state_, kCardLengthKey)) item->value = state_.card_length;
    Note("card measured: " + std::to_string(state_.card_length) + "/60 inch");
  }
  if (busy_status_ && now >= busy_until_ms_) busy_status_ = 0;
}

// An injected busy status comes first, then a running busy period, then working, then the model's
// idle status. Asking has an effect: a busy fault with times 3 answers three calls and is then
// gone.
uint8_t Engine::StatusByte() {
  Settle();
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // TakeFault is not used here, as a status request has no command body to match and each one
    // would add a note to the log.
    if (it->kind != FaultKind::kBusy) continue;
    uint8_t status = static_cast<uint8_t>(it->amount);
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return status;
  }
  int64_t now = clock_.NowMs();
  if (busy_status_ && now < busy_until_ms_) return busy_status_;
  if (now < working_until_ms_) return kStatusWorking;
  return state_.idle_status;
}

void Engine::StartBusy(uint8_t status, int64_t ms) {
  // A time of 0 means no busy period at all. A new period replaces a running one, even if that
  // would have lasted longer.
  busy_status_ = ms > 0 ? status : 0;
  busy_until_ms_ = clock_.NowMs() + ms;
}

void Engine::StartWorking(int64_t ms) {
  // Unlike StartBusy this never shortens: with work running until 5000, a 1000 ms job started at
  // 3000 leaves the end at 5000.
  working_until_ms_ = std::max(working_until_ms_, clock_.NowMs() + ms);
}

// ---------------------------------------------------------------------------------------
// Setting items

int32_t Engine::CurrentValue(const EmulatorItem& item) const {
  // A bound item has its value in a fixed register of state_, not in item.value, so the item
  // commands and the direct commands see the same number. A new binding needs a case both here and
  // in SetItemValue.
  switch (item.binding) {
    case Binding::kAlignment:
      // The clamp keeps the index within 0 to 2 whatever quality the item names.
      return DecodeOneByteValue(state_.alignment[static_cast<size_t>(std::clamp(item.alignment_quality, 0, 2))]);
    case Binding::kVerticalOneByte: return DecodeOneByteValue(state_.vertical_one_byte);
    case Binding::kVerticalTwoByte:
      return DecodeTwoByteValue(state_.vertical_two_byte & 0xFF, state_.vertical_two_byte >> 8, 2);
    case Binding::kDryingTime: return state_.drying_time;
    case Binding::kNone: break;
  }
  return item.value;
}

std::optional<int32_t> Engine::ItemValue(uint8_t key) {
  // Without this a card length whose measuring time has passed would still show its old value.
  Settle();
  EmulatorItem* item = FindItem(state_, key);
  if (!item) return std::nullopt;
  return CurrentValue(*item);
}

// Writes to the place CurrentValue reads from. Setting mode is not checked here but in TryItemSet,
// so a direct call works at any time. False means the key is unknown.
bool Engine::SetItemValue(uint8_t key, int32_t value) {
  EmulatorItem* item = FindItem(state_, key);
  if (!item) return false;
  switch (item->binding) {
    case Binding::kAlignment:
      state_.alignment[static_cast<size_t>(std::clamp(item->alignment_quality, 0, 2))] = EncodeWireValue(value, 1)[0];
      break;
    case Binding::kVerticalOneByte: state_.vertical_one_byte = EncodeWireValue(value, 1)[0]; break;
    case Binding::kVerticalTwoByte: {
      Bytes raw = EncodeWireValue(value, 2);
      // The low byte comes first: 34 12 becomes 0x1234, the order CurrentValue takes apart again.
      state_.vertical_two_byte = static_cast<uint16_t>(raw[0] | (raw[1] << 8));
      break;
    }
    // Values outside 16 bits stop at the ends instead of wrapping: -5 becomes 0 and 70000 becomes
    // 65535.
    case Binding::kDryingTime: state_.drying_time = static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF)); break;
    case Binding::kNone: item->value = value; break;
  }
  return true;
}

bool Engine::TryItemSet(const Bytes& body) {
  const EmulatorItem* best_item = nullptr;
  const Bytes* best_set = nullptr;
  // The longest matching set command wins, so a command that is merely the beginning of another
  // does not take its frames. Between equal lengths the first item found stays.
  for (const EmulatorItem& item : state_.items)
    for (const Bytes& set : item.set_commands)
      if (StartsWith(body, set) && (!best_set || set.size() > best_set->size())) {
        best_item = &item;
        best_set = &set;
      }
  if (!best_item) return false;
  // Looked up again by key because the search above holds the item as const.
  EmulatorItem& item = *FindItem(state_, best_item->key);
  size_t expected = best_set->size() + item.nParameterByte;
  // Guards DecodeSetValue, which reads the value bytes without any check of its own.
  if (body.size() != expected || item.nParameterByte < 1 || item.nParameterByte > 3) {
    Note("set of item " + KeyText(item.key) + " with " + std::to_string(body.size() - best_set->size()) +
         " value bytes, expected " + std::to_string(item.nParameterByte) + ": ignored");
    return true;
  }
  if (state_.sets_need_setting_mode && !setting_mode_) {
    Note("set of item " + KeyText(item.key) + " outside setting mode: ignored");
    return true;
  }
  int32_t value = DecodeSetValue(body.data() + best_set->size(), item.nParameterByte);
  SetItemValue(item.key, value);
  Note("item " + KeyText(item.key) + " set to " + std::to_string(value));
  return true;
}

// The body is the model's set command, a quality code and one value byte, so a three-byte command
// makes a body of five. False leaves the body to HandleFrame's closing note; true means it was
// dealt with, if only by ignoring it.
bool Engine::TryAlignmentSet(const Bytes& body) {
  const Bytes& set = state_.alignment_set_command;
  if (set.empty() || !StartsWith(body, set) || !(state_.features & kFeatureAlignment)) return false;
  if (body.size() != set.size() + 2 || body[set.size()] > 2) {
    Note("alignment set without a quality code 00-02 and one value byte: ignored");
    return true;
  }
  if (state_.sets_need_setting_mode && !setting_mode_) {
    Note("alignment set outside setting mode: ignored");
    return true;
  }
  uint8_t quality = body[set.size()];
  // The byte is stored as it came, and decoded just for the note. The check above keeps quality
  // within 0 to 2.
  state_.alignment[quality] = body[set.size() + 1];
  Note("alignment of quality " + std::to_string(quality) + " set to " +
       std::to_string(DecodeOneByteValue(state_.alignment[quality])));
  return true;
}

// ---------------------------------------------------------------------------------------
// Command handlers

void Engine::EnterSettingMode(const Bytes&) {
  setting_mode_ = true;
  Note("setting mode entered");
}

void Engine::SaveSettings(const Bytes&) {
  // Just a note: the save goes on, and the values file is written all the same.
  if (!setting_mode_) Note("save outside setting mode");
  setting_mode_ = false;
  Note("settings saved, setting mode left");
  if (values_file_.empty()) return;
  std::string error;
  // A failed write shows up in the log alone; the host gets no reply to this command either way.
  if (!SaveValues(values_file_, error)) Note("values file not written: " + error);
}

// The request is 05 03, a count and that many item codes. Each known item answers with its code, a
// size byte and its value; with no known item the reply still goes out, with count 0.
void Engine::ReadValues(const Bytes& body) {
  size_t asked = body.size() > 2 ? body[2] : 0;
  size_t given = body.size() > 3 ? body.size() - 3 : 0;
  if (asked != given) Note("value read names " + std::to_string(given) + " codes but counts " + std::to_string(asked));
  Bytes entries;
  uint8_t count = 0;
  // The smaller number rules, so a count that is too high cannot read past the body. As asked
  // comes from one byte, count cannot overflow.
  for (size_t i = 0; i < std::min(asked, given); ++i) {
    uint8_t key = body[3 + i];
    const EmulatorItem* item = FindItem(state_, key);
    if (!item || item->nParameterByte < 1 || item->nParameterByte > 3) {
      Note("item " + KeyText(key) + " unknown: left out of the reply");
      continue;
    }
    Bytes value = EncodeWireValue(CurrentValue(*item), item->nParameterByte);
    entries.push_back(key);
    // Some one-byte items answer as two bytes with a zero in front: value byte 05 of item 4E goes
    // out as 4E 02 00 05 instead of 4E 01 05.
    if (item->nParameterByte == 1 && item->answer_as_type2) {
      entries.push_back(2);
      entries.push_back(0x00);
    } else {
      entries.push_back(static_cast<uint8_t>(item->nParameterByte));
    }
    entries.insert(entries.end(), value.begin(), value.end());
    ++count;
  }
  Reply(body, {Framed({0x05, 0x03, count}, entries)});
}

void Engine::Identify(const Bytes& body) {
  // The table fixes the body at 11 bytes: three of prefix and the eight the checksum covers.
  uint32_t crc = Crc32(body.data() + 3, 8);
  // Inverting all bits makes sure the answer differs from the right checksum.
  if (TakeFault(FaultKind::kWrongCrc, body)) crc = ~crc;
  Bytes answer = LittleEndian(crc, 4);
  answer.push_back(0x01);  // two bytes the program does not read: firmware 1.0
  answer.push_back(0x00);
  // Cut to 255 so that the length fits the single byte in front of the name.
  std::string name = state_.model_name.substr(0, 255);
  answer.push_back(static_cast<uint8_t>(name.size()));
  answer.insert(answer.end(), name.begin(), name.end());
  Reply(body, {Framed({0x04, 0x0F}, answer)});
}

// The answer is built by hand, not with Framed, as it has no 1B 1D 1F at its end. The host must go
// by the length, which counts the package alone: 1000 bytes are announced as E8 03 00 00, followed
// by three zero bytes.
void Engine::SendMenu(const Bytes& body) {
  Bytes head = {0x1B, 0x1D, 0x1E, 0x06, 0x03};
  Bytes length = LittleEndian(menu_package_.size(), 4);
  head.insert(head.end(), length.begin(), length.end());
  head.insert(head.end(), {0x00, 0x00, 0x00});
  if (menu_package_.empty()) Note("no printer menu held: length 0");
  if (state_.menu_reply_split && !menu_package_.empty()) {
    // Header and package become two segments menu_split_ms apart, so the host may see the header
    // arrive alone.
    Reply(body, {head, menu_package_}, state_.timings.menu_split_ms);
    return;
  }
  head.insert(head.end(), menu_package_.begin(), menu_package_.end());
  Reply(body, {head});
}

void Engine::Clean(const Bytes&) {
  // Worked out as int and held at 0, because a negative result would wrap in the byte: level 3
  // with 5 used gives 0, not 254.
  state_.ink_level = static_cast<uint8_t>(std::max(0, state_.ink_level - state_.ink_per_clean));
  StartBusy(kStatusCleaning, state_.timings.clean_ms);
  ++counters_.cleanings;
  Note("head cleaning");
}

void Engine::DeepClean(const Bytes&) {
  state_.ink_level = static_cast<uint8_t>(std::max(0, state_.ink_level - state_.ink_per_deep_clean));
  StartBusy(kStatusCleaning, state_.timings.deep_clean_ms);
  ++counters_.deep_cleanings;
  Note("deep cleaning");
}

void Engine::BearingClean(const Bytes&) {
  StartBusy(kStatusCleaning, state_.timings.bearing_clean_ms);
  ++counters_.bearing_cleanings;
  Note("bearing cleaning");
}

void Engine::HeadChangeStart(const Bytes&) {
  // At most one kind of change is open: starting either clears the other's flag, and ChangeFinish
  // relies on that to tell them apart.
  head_change_started_ = true;
  ink_box_change_started_ = false;
  ++counters_.head_change_starts;
  Note("head change started: head at the change position");
}

void Engine::InkBoxChange(const Bytes&) {
  ink_box_change_started_ = true;
  head_change_started_ = false;
  // Full from the start of the change, so a later cancel does not bring the old level back.
  state_.ink_level = 100;
  StartBusy(kStatusInkBoxChange, state_.timings.ink_box_change_ms);
  ++counters_.ink_box_changes;
  Note("ink box change");
}

void Engine::ChangeFinish(const Bytes&) {
  // Without an open ink box change the finish counts as a head change, even when none was started;
  // that case just gets an extra note.
  if (ink_box_change_started_ && !head_change_started_) {
    ink_box_change_started_ = false;
    StartBusy(kStatusInkBoxChange, state_.timings.ink_box_change_ms);
    ++counters_.ink_box_finishes;
    Note("ink box change finished: filling ink");
    return;
  }
  if (!head_change_started_) Note("change finish without a change started");
  head_change_started_ = false;
  StartBusy(kStatusCleaning, state_.timings.head_change_ms);
  ++counters_.head_changes;
  Note("head change finished: filling ink");
}

void Engine::ChangeCancel(const Bytes&) {
  head_change_started_ = false;
  ink_box_change_started_ = false;
  // Ends a busy period at once, whatever started it. A running working period is not touched.
  busy_status_ = 0;
  ++counters_.change_cancels;
  Note("change cancelled");
}

void Engine::HeadChangeMode(const Bytes& body) {
  // 00 turns the mode on and every other value turns it off.
  head_change_mode_ = body[2] == 0x00;
  Note(head_change_mode_ ? "head change mode on" : "head change mode off");
}

void Engine::NozzlePageEnd(const Bytes&) {
  ++counters_.nozzle_pages;
  Note("nozzle check page ended");
}

void Engine::ReadFirmwareVersion(const Bytes& body) {
  Reply(body, {Framed({0x12, 0x0B}, state_.firmware_version)});
}

void Engine::PrintTextLine(const Bytes& body) {
  // The table gives this command no fixed length, so both the header and the announced text length
  // are checked before the text is read.
  if (body.size() < 4 || body.size() != 4 + body[2] + 256u * body[3]) {
    Note("text line whose length does not match its length field: ignored");
    return;
  }
  std::span<const uint8_t> text(body.data() + 4, body.size() - 4);
  // Goes past HandlePrintData, so a form feed inside the text does not count as a page.
  KeepPrintData(text);
  Note("text line printed: \"" + std::string(text.begin(), text.end()) + "\"");
}

void Engine::PrintAlignmentPage(const Bytes& body) {
  uint8_t quality = body[3];
  if (quality > 2) {
    Note("alignment page for an unknown quality code: ignored");
    return;
  }
  // Counted here because a page ordered by command brings no form feed through the print data.
  ++state_.page_count;
  ++counters_.alignment_pages;
  StartWorking(state_.timings.check_page_ms);
  Note("alignment page printed for quality " + std::to_string(quality));
}

void Engine::ReadAlignment(const Bytes& body) {
  uint8_t quality = body[3];
  if (quality > 2) {
    Note("alignment read for an unknown quality code: no reply");
    return;
  }
  uint8_t value = state_.alignment[quality];
  Reply(body, {Framed({0x12, 0x02, 0x01, quality}, {&value, 1})});
}

void Engine::ReadPageCount(const Bytes& body) {
  Reply(body, {Framed({0x12, 0x07, 0x02}, LittleEndian(state_.page_count, 4))});
}

void Engine::ReadInkLevel(const Bytes& body) {
  uint8_t level = state_.ink_level;
  Reply(body, {Framed({0x12, 0x07, 0x07}, {&level, 1})});
}

void Engine::ReadDryingTime(const Bytes& body) {
  Reply(body, {Framed({0x12, 0x09}, LittleEndian(state_.drying_time, 2))});
}

void Engine::SetDryingTime(const Bytes& body) {
  // In steps of 10 ms, low byte first: 2C 01 is 300, noted as 3000 ms.
  state_.drying_time = static_cast<uint16_t>(body[2] | (body[3] << 8));
  Note("drying time set to " + std::to_string(state_.drying_time * 10) + " ms");
}

void Engine::ApplySettings(const Bytes&) { Note("settings applied"); }

uint32_t Engine::PrinterClock() const {
  // The printer's clock is the local clock plus an offset, so it runs on without being updated.
  return static_cast<uint32_t>(clock_.LocalEpochSeconds() + clock_offset_s_);
}

void Engine::ReadClock(const Bytes& body) {
  Reply(body, {Framed({0x12, 0x0E}, LittleEndian(PrinterClock(), 4))});
}

void Engine::SetClock(const Bytes& body) {
  // Kept aside until Restart; ReadClock goes on answering with the old time. The top byte is
  // widened first, as shifting it by 24 in a signed int could overflow.
  pending_clock_ = static_cast<uint32_t>(body[2] | (body[3] << 8) | (body[4] << 16) | (uint32_t{body[5]} << 24));
  Note("clock set to " + std::to_string(*pending_clock_) + ", taking effect at the next restart");
}

void Engine::Restart(const Bytes&) {
  if (pending_clock_) {
    // The set time starts to run at the restart, not when it was sent. If 1000 was set and the
    // local clock now says 1600, the offset is -600.
    clock_offset_s_ = static_cast<int64_t>(*pending_clock_) - clock_.LocalEpochSeconds();
    pending_clock_.reset();
  }
  // Setting mode is left without writing the values file; SaveSettings does that.
  setting_mode_ = false;
  Note("printer restarted");
}

void Engine::ReadVerticalTwoByte(const Bytes& body) {
  Reply(body, {Framed({0x12, 0x14, 0x00}, LittleEndian(state_.vertical_two_byte, 2))});
}

void Engine::ReadVerticalOneByte(const Bytes& body) {
  uint8_t value = state_.vertical_one_byte;
  Reply(body, {Framed({0x12, 0x16, 0x00}, {&value, 1})});
}

void Engine::SetVertical(const Bytes& body) {
  // The body length tells the scales apart: one value byte goes to the one-byte register, two to
  // the two-byte register, and the other register keeps its value.
  if (body.size() == 4) {
    state_.vertical_one_byte = body[3];
    Note("vertical adjustment (one-byte scale) set to " + KeyText(body[3]));
  } else if (body.size() == 5) {
    state_.vertical_two_byte = static_cast<uint16_t>(body[3] | (body[4] << 8));
    Note("vertical adjustment (two-byte scale) set to " + HexWithBlanks({body.data() + 3, 2}));
  } else {
    Note("vertical adjustment with neither one nor two value bytes: ignored");
  }
}

void Engine::PrintVerticalCheckPage(const Bytes&) {
  ++state_.page_count;
  StartWorking(state_.timings.check_page_ms);
  Note("vertical check page printed");
}

void Engine::MeasureCard(const Bytes&) {
  StartWorking(state_.timings.card_measure_ms);
  // A second command during a measurement moves the end time back rather than adding another
  // result.
  card_measured_at_ms_ = clock_.NowMs() + state_.timings.card_measure_ms;
  Note("card measurement started");
  // With a measuring time of 0 the result is there at once, without waiting for the next frame or
  // status request.
  Settle();
}

// ---------------------------------------------------------------------------------------
// Values file

bool Engine::SaveValues(const std::string& path, std::string& error) const {
  // The whole text is made first and written in one step, so a failed write is reported before any
  // caller takes it as saved. A clock setting still waiting for a restart is not included.
  std::string text = "[Values]\n";
  for (const EmulatorItem& item : state_.items) {
    if (item.binding != Binding::kNone) continue;  // kept with the fixed registers below
    if (!item.name.empty()) text += "; " + item.name + "\n";
    text += KeyText(item.key) + "=" + std::to_string(item.value) + "\n";
  }
  text += "\n[State]\n";
  text += "PageCount=" + std::to_string(state_.page_count) + "\n";
  text += "InkLevel=" + std::to_string(state_.ink_level) + "\n";
  text += "DryingTime=" + std::to_string(state_.drying_time) + "\n";
  text += "VerticalOneByte=" + std::to_string(state_.vertical_one_byte) + "\n";
  text += "VerticalTwoByte=" + std::to_string(state_.vertical_two_byte) + "\n";
  for (size_t q = 0; q < state_.alignment.size(); ++q)
    text += "Alignment" + std::to_string(q) + "=" + std::to_string(state_.alignment[q]) + "\n";
  text += "CardLength=" + std::to_string(state_.card_length) + "\n";
  text += "ClockOffset=" + std::to_string(clock_offset_s_) + "\n";
  if (!WriteFileAtomically(path, text)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// A key missing from the file leaves the current value in place, so an older or shorter file can
// be loaded over a model's defaults.
bool Engine::LoadValues(const std::string& path, std::string& error) {
  if (!FileExists(path)) {
    error = path + " does not exist";
    return false;
  }
  try {
    IniFile ini = IniFile::Load(path);
    for (EmulatorItem& item : state_.items)
      if (item.binding == Binding::kNone) item.value = ini.ReadInteger("Values", KeyText(item.key), item.value);
    auto read = [&](const char* key, auto& field, int32_t max) {
      int32_t v = ini.ReadInteger("State", key, static_cast<int32_t>(field));
      // A number outside the field's range is passed over, not clamped: InkLevel=150 keeps the
      // level held before.
      if (v >= 0 && v <= max) field = static_cast<std::remove_reference_t<decltype(field)>>(v);
    };
    // Read as text because the count uses all 32 bits and ReadInteger's result is held as a signed
    // 32-bit number elsewhere here. Ten digits are enough for 4294967295 and cannot overflow
    // stoull; larger counts are then passed over.
    std::string pages = ini.ReadString("State", "PageCount", "");
    if (!pages.empty() && pages.find_first_not_of("0123456789") == std::string::npos && pages.size() <= 10) {
      uint64_t n = std::stoull(pages);
      if (n <= 0xFFFFFFFFull) state_.page_count = static_cast<uint32_t>(n);
    }
    read("InkLevel", state_.ink_level, 100);
    read("DryingTime", state_.drying_time, 0xFFFF);
    read("VerticalOneByte", state_.vertical_one_byte, 0xFF);
    read("VerticalTwoByte", state_.vertical_two_byte, 0xFFFF);
    for (size_t q = 0; q < state_.alignment.size(); ++q)
      read(("Alignment" + std::to_string(q)).c_str(), state_.alignment[q], 0xFF);
    read("CardLength", state_.card_length, 0xFFFF);
    clock_offset_s_ = ini.ReadInteger("State", "ClockOffset", static_cast<int32_t>(clock_offset_s_));
  } catch (const IniFileError& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace talvoris::emulator
