#pragma once
// The protocol engine of one emulated printer: bytes in, reply bytes out, and the printer's
// state. It knows nothing of sockets; the server (server.h) moves the bytes.
//
// Feed() takes what the host wrote, in any pieces. Command frames (1B 1D 1E ... 1B 1D 1F) are
// answered; bytes outside frames are print data and are kept. Replies queue up as segments,
// each due at a time of the engine's clock; TakeDue() hands out those that are due.
//
// Setting items are set only in setting mode (between 05 01 and 05 02), as the program always
// sends them; a set outside it is logged and ignored. The fixed maintenance and ink commands
// (drying time, vertical adjustment, clock, head change mode) work at any time.
//
// Not thread-safe: the owner serialises calls.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/clock.h"
#include "emulator/faults.h"
#include "emulator/frame_parser.h"
#include "emulator/ink_counters.h"
#include "emulator/model.h"

namespace talvoris::emulator {

// A piece of reply to send once its time has come.
struct ReplySegment {
  Bytes bytes;
  int64_t due_ms = 0;
  bool disconnect_after = false;  // drop the connection once these bytes are out
};

class Engine {
 public:
  // Lines kept in the log; older ones are dropped first.
  static constexpr size_t kMaxLogLines = 100000;
  // Print data kept; beyond this only the count grows.
  static constexpr size_t kMaxPrintData = 64u * 1024u * 1024u;

  Engine(PrinterModel model, const Clock& clock);

  // ---- the byte stream ----
  void Feed(std::span<const uint8_t> data);
  // The host went away: a half-received frame is dropped (queued replies stay queued, as a
  // printer keeps what the host has not read yet).
  void EndOfInput();
  // Reply segments due now, in order. A segment that is not due holds back those behind it.
  std::vector<ReplySegment> TakeDue();
  // When the next queued segment falls due; empty when nothing is queued.
  std::optional<int64_t> NextDueMs() const;
  // All bytes due now, joined (for tests and simple transports).
  Bytes TakeReply();
  bool HasQueuedReply() const { return !queue_.empty(); }
  // Forgets queued replies (the host flushed or the transport reset).
  void DropQueuedReplies();

  // ---- the USB status byte ----
  uint8_t StatusByte();

  // ---- faults ----
  void AddFault(Fault fault);
  void ClearFaults();
  const std::vector<Fault>& Faults() const { return faults_; }
  // A flood fault has struck: the printer sends without end until the faults are cleared.
  bool Flooding() const { return flooding_; }

  // ---- what the printer received ----
  // One line per event: "frame <hex>", "print <hex>", "reply <hex>", "note <text>".
  const std::deque<std::string>& Log() const { return log_; }
  void ClearLog();
  // Called with every new log line (the server writes them to its log file).
  void SetLogSink(std::function<void(const std::string&)> sink) { log_sink_ = std::move(sink); }
  // Print data received so far (up to kMaxPrintData bytes) and its full count.
  const Bytes& PrintData() const { return print_data_; }
  uint64_t PrintDataCount() const { return print_data_count_; }

  // ---- state ----
  const PrinterModel& State() const { return state_; }
  const InkCounters& Counters() const { return counters_; }
  // The registers for the control interface (emulator/state_control.h).
  PrinterModel& EditState() { return state_; }
  bool InSettingMode() const { return setting_mode_; }
  std::optional<int32_t> ItemValue(uint8_t key);
  bool SetItemValue(uint8_t key, int32_t value);
  // Seconds since 1970 on the printer's clock (local wall-clock time), as it answers 12 0E.
  uint32_t PrinterClock() const;
  void SetMenuSplit(bool split) { state_.menu_reply_split = split; }
  // What the next card measurement finds, in 1/60 inch.
  void SetCardLength(uint16_t length) { state_.card_length = length; }
  bool SetTiming(std::string_view name, int64_t ms) { return SetTimingByName(state_.timings, name, ms); }

  // ---- values file: [Values] <code>=<value>, [State] the fixed registers ----
  bool SaveValues(const std::string& path, std::string& error) const;
  bool LoadValues(const std::string& path, std::string& error);
  // When set, the values are saved there on every save command (05 02).
  void SetValuesFile(std::string path) { values_file_ = std::move(path); }

 private:
  struct Command;
  static const Command kCommands[];

  std::optional<size_t> ExpectedBodyLength(const Bytes& body) const;
  void HandleFrame(const Bytes& body);
  void HandlePrintData(const Bytes& bytes);
  void KeepPrintData(std::span<const uint8_t> bytes);
  bool TryItemSet(const Bytes& body);
  bool TryAlignmentSet(const Bytes& body);
  void Settle();
  void Note(const std::string& text);
  void AddLog(std::string line);
  // Queues a reply in parts sent `gap_ms` apart, after applying the faults that match `body`.
  void Reply(const Bytes& body, std::vector<Bytes> parts, int64_t gap_ms = 0);
  bool TakeFault(FaultKind kind, const Bytes& body, Fault* out = nullptr);
  void StartBusy(uint8_t status, int64_t ms);
  void StartWorking(int64_t ms);
  int32_t CurrentValue(const EmulatorItem& item) const;

  // Command handlers.
  void EnterSettingMode(const Bytes& body);
  void SaveSettings(const Bytes& body);
  void ReadValues(const Bytes& body);
  void Identify(const Bytes& body);
  void SendMenu(const Bytes& body);
  void Clean(const Bytes& body);
  void DeepClean(const Bytes& body);
  void BearingClean(const Bytes& body);
  void HeadChangeStart(const Bytes& body);
  void InkBoxChange(const Bytes& body);
  void ChangeFinish(const Bytes& body);
  void ChangeCancel(const Bytes& body);
  void HeadChangeMode(const Bytes& body);
  void NozzlePageEnd(const Bytes& body);
  void PrintTextLine(const Bytes& body);
  void PrintAlignmentPage(const Bytes& body);
  void ReadAlignment(const Bytes& body);
  void ReadPageCount(const Bytes& body);
  void ReadInkLevel(const Bytes& body);
  void ReadDryingTime(const Bytes& body);
  void SetDryingTime(const Bytes& body);
  void ApplySettings(const Bytes& body);
  void ReadClock(const Bytes& body);
  void SetClock(const Bytes& body);
  void Restart(const Bytes& body);
  void ReadVerticalTwoByte(const Bytes& body);
  void ReadVerticalOneByte(const Bytes& body);
  void SetVertical(const Bytes& body);
  void PrintVerticalCheckPage(const Bytes& body);
  void MeasureCard(const Bytes& body);
  void ReadFirmwareVersion(const Bytes& body);

  PrinterModel state_;
  const Clock& clock_;
  FrameParser parser_;
  Bytes menu_package_;
  bool setting_mode_ = false;

  // Busy periods: maintenance (0x2A / 0x2E) and work (0x1F).
  uint8_t busy_status_ = 0;
  int64_t busy_until_ms_ = 0;
  int64_t working_until_ms_ = 0;
  bool head_change_started_ = false;
  bool ink_box_change_started_ = false;
  bool head_change_mode_ = false;
  std::optional<int64_t> card_measured_at_ms_;

  // The printer clock runs at this offset from the local wall clock; a set takes effect when
  // the printer restarts (11 01).
  int64_t clock_offset_s_ = 0;
  std::optional<uint32_t> pending_clock_;

  std::deque<ReplySegment> queue_;
  std::vector<Fault> faults_;
  bool flooding_ = false;
  std::deque<std::string> log_;
  std::function<void(const std::string&)> log_sink_;
  Bytes print_data_;
  uint64_t print_data_count_ = 0;
  std::string values_file_;
  InkCounters counters_;
};

// "1B 1D 1E" form of bytes, for log lines and messages.
std::string HexWithBlanks(std::span<const uint8_t> bytes);

}  // namespace talvoris::emulator
