#pragma once
// Where a maintenance sequence meets the printer and whoever waits for it. The sequences
// (maint/ink_actions.h, ...) are the same for the windows and for talvoris-ctl; the host says
// how blocking work runs (the windows run it off their thread and keep painting), how a pause
// is spent and whether the person waiting has asked to stop (Ctrl-C), and hears of every step.
//
// The printer is reached as the windows reach it: commands, queries and the "TimeData" value
// through the driver channel, nozzle-check pages as raw spooler jobs, the status byte over USB
// from the printer's own device (maint/maint_device.h), held from the readiness check on.
// Without a printer name the host works with the stand-alone printer: commands and queries
// over USB (menu/printer_road.h); it has no driver "TimeData" and no queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comm/hex_text.h"
#include "maint/maint_device.h"

namespace talvoris {

enum class SpoolerJobState : int;  // platform/spooler.h

// One step of a sequence, as the host hears of it when it begins and again when it ends.
struct MaintStep {
  enum class Kind { kCommand, kStatusWait, kPause, kPrintPage, kPageDelivery, kTimeData };
  Kind kind = Kind::kCommand;
  std::string name;     // what it does, in words: "head cleaning", "wait for the printer"
  Bytes bytes;          // a command's bytes
  bool done = false;    // false when it begins; at its end: whether it succeeded
  std::string result;   // at its end: a wait's end ("idle", "full length", "stopped"), the text written
  int64_t elapsedMs = 0;
};

// A status wait going on: pass `pass` of `passes`, the status byte read (when one was).
struct MaintWaitPass {
  int pass = 0;
  int passes = 0;
  int64_t elapsedMs = 0;
  std::optional<uint8_t> status;
};

class MaintenanceHost {
 public:
  // `printerName` is the print queue the driver channel and the spooler know (empty: the
  // stand-alone printer); `usbPort` its port name ("USB001"), which says whether it is on USB;
  // `device` the USB printer whose status byte tells whether it is busy.
  explicit MaintenanceHost(std::string printerName, std::string usbPort = {},
                           std::optional<MaintDevice> device = std::nullopt);
  virtual ~MaintenanceHost();
  MaintenanceHost(const MaintenanceHost&) = delete;
  MaintenanceHost& operator=(const MaintenanceHost&) = delete;

  const std::string& PrinterName() const { return printerName_; }
  const std::string& Port() const { return port_; }
  void SetPort(std::string port) { port_ = std::move(port); }
  const std::optional<MaintDevice>& Device() const { return device_; }
  void SetDevice(std::optional<MaintDevice> device) { device_ = std::move(device); }

  // ---- the roads ----
  // A command with no reply asked for: true when the driver took the bytes.
  virtual bool Send(const Bytes& command);
  // The only way to ask the printer for a value: sends `query` asking `capacity` reply bytes and
  // is true only when the reply answers this query (comm/reply_frame.h: it repeats the query's
  // frame, holds `valueBytes` value bytes and then the frame end). `reply` then begins with the
  // echo of the query, so the value starts at the echo's length.
  bool Ask(const Bytes& query, uint32_t capacity, size_t valueBytes, Bytes& reply);
  // The printer's one-byte status, read from its device: gone once it has left the bus; no status
  // without a device (not on USB) or when it gives none.
  virtual DeviceStatus ReadStatus();
  std::optional<uint8_t> StatusByte() { return ReadStatus().status; }
  virtual bool ReadTimeData(std::string& text);
  virtual bool WriteTimeData(const std::string& text);
  // A raw page through the spooler: true when the queue could be reached, with the id of the job
  // it made (0: the spooler refused the job).
  virtual bool PrintPage(std::string_view page, int& jobId);
  // Where that job stands, and cancelling it (that job only).
  virtual SpoolerJobState PageJobState(int jobId);
  virtual bool CancelPageJob(int jobId);

  // ---- waiting ----
  // Runs blocking printer work; the default runs it here.
  virtual void Blocking(const std::function<void()>& work);
  // Spends `ms` milliseconds; false when the wait was stopped (nothing more should be waited).
  // The default keeps processing window messages.
  virtual bool Pause(int ms);
  // Whether the person waiting has asked to stop; by default, whether a termination signal asked
  // the program to stop (platform/stop_request.h).
  virtual bool Stopped() const;

  // ---- progress ----
  virtual void StepChanged(const MaintStep& step) {}
  virtual void WaitGoesOn(const MaintStep& step, const MaintWaitPass& pass) {}

 protected:
  // The road a query travels: true with whatever came back, unchecked. Only Ask calls it.
  virtual bool Query(const Bytes& query, uint32_t capacity, Bytes& reply);

 private:
  std::string printerName_;
  std::string port_;
  std::optional<MaintDevice> device_;
};

// The status byte of a printer that is working: it takes no maintenance work then.
inline constexpr uint8_t kStatusPrinterWorking = 0x1F;

// Why a printer cannot take maintenance work now.
enum class PrinterReadiness {
  kReady,
  kGone,     // its queue is gone from the spooler
  kQueued,   // its queue holds jobs
  kOffline,  // not online (PrinterNotFound)
  kWorking,  // its status byte says it is working (WaitingForPrinterWork)
};
// The checks before maintenance work, in the windows' order: the queue and its jobs (when
// `checkQueue`), online, and (when `checkStatus`) not working. The host's port and device are
// set to the printer's on the way.
PrinterReadiness CheckPrinterReady(MaintenanceHost& host, bool checkQueue, bool checkStatus);

}  // namespace talvoris
