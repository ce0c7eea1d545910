/*
 * Carries commands, queries, "TimeData" text and raw pages from a sequence to the printer,
 * wrapping the driver, spooler and USB calls in Blocking so that a derived host can choose where
 * they run. Results come back through locals captured by reference, so a Blocking override must
 * not return before the work has finished. Ask checks a reply before handing it over, and
 * CheckPrinterReady sets the device that ReadStatus needs.
 */
#include "maint/maintenance_host.h"

#include <algorithm>
#include <cstdint>

#include "comm/printer_info.h"
#include "comm/reply_frame.h"
#include "comm/spooler_jobs.h"
#include "maint/time_data.h"
#include "menu/printer_road.h"
#include "platform/message_pump.h"
#include "platform/spooler.h"
#include "platform/stop_request.h"
#include "platform/trace.h"

namespace talvoris {
MaintenanceHost::MaintenanceHost(std::string printerName, std::string usbPort, std::optional<MaintDevice> device)
    : printerName_(std::move(printerName)), port_(std::move(usbPort)), device_(std::move(device)) {}

MaintenanceHost::~MaintenanceHost() = default;

bool MaintenanceHost::Send(const Bytes& command) {
  // The driver call takes one buffer for both request and reply, so the constant command is
  // copied; the length of 0 asks for no reply.
  Bytes buffer = command;
  bool ok = false;
  Blocking([&] {
    uint32_t length = 0;
    ok = PrinterWriteRead(printerName_, buffer.data(), static_cast<uint32_t>(buffer.size()), buffer.data(), length);
  });
  if (!ok) Trace("command of %zu bytes refused by the driver", command.size());
  return ok;
}

bool MaintenanceHost::Query(const Bytes& query, uint32_t capacity, Bytes& reply) {
  // Sized for the longer of query and reply, because the query is sent from the buffer that the
  // reply is written into.
  reply.assign(std::max<size_t>(capacity, query.size()), 0);
  std::copy(query.begin(), query.end(), reply.begin());
  uint32_t length = capacity;
  bool ok = false;
  Blocking([&] {
    ok = PrinterWriteRead(printerName_, reply.data(), static_cast<uint32_t>(query.size()), reply.data(), length);
  });
  // Cuts off what lies past the reported length, which may still be query bytes or zero fill. The
  // cap keeps the resize from growing the buffer.
  if (ok) reply.resize(std::min<size_t>(length, reply.size()));
  return ok;
}

DeviceStatus MaintenanceHost::ReadStatus() {
  // Without a device `gone` stays false, so a printer that is not on USB does not count as having
  // left the bus.
  if (!device_) return {};
  DeviceStatus status;
  Blocking([&] { status = ReadMaintDeviceStatus(*device_); });
  return status;
}

bool MaintenanceHost::ReadTimeData(std::string& text) {
  bool ok = false;
  Blocking([&] { ok = ReadTimeDataText(printerName_, text); });
  return ok;
}

bool MaintenanceHost::WriteTimeData(const std::string& text) {
  bool ok = false;
  Blocking([&] { ok = WriteTimeDataText(printerName_, text); });
  return ok;
}

bool MaintenanceHost::PrintPage(std::string_view page, int& jobId) {
  bool ok = false;
  Blocking([&] { ok = PrintRawTest(printerName_, page.data(), page.size(), &jobId); });
  return ok;
}

SpoolerJobState MaintenanceHost::PageJobState(int jobId) {
  SpoolerJobState state = SpoolerJobState::kUnknown;
  Blocking([&] { state = SpoolerGetJobState(printerName_, jobId); });
  return state;
}

bool MaintenanceHost::CancelPageJob(int jobId) {
  bool ok = false;
  Blocking([&] { ok = SpoolerCancelJob(printerName_, jobId); });
  if (!ok) Trace("job %d of %s not cancelled", jobId, printerName_.c_str());
  return ok;
}

void MaintenanceHost::Blocking(const std::function<void()>& work) { work(); }

bool MaintenanceHost::Stopped() const { return StopRequested(); }

bool MaintenanceHost::Pause(int ms) {
  // Runs even when `ms` is 0 or less, so Pause(0) still handles waiting messages, and a stop they
  // bring is seen by the check below.
  ProcessMessages();
  if (ms > 0) SleepWithMessages(ms);
  return !Stopped();
}

bool MaintenanceHost::Ask(const Bytes& query, uint32_t capacity, size_t valueBytes, Bytes& reply) {
  if (!Query(query, capacity, reply)) return false;
  const std::optional<size_t> at = FindQueryAnswer(query, reply.data(), reply.size(), valueBytes);
  if (!at) {
    Trace("reply %s does not answer the query %s", BytesToHexText(reply).c_str(), BytesToHexText(query).c_str());
    reply.clear();
    return false;
  }
  // Drops bytes ahead of the answer so that callers can read the value at a fixed offset: with the
  // answer found at 2, byte 2 becomes byte 0. Bytes after the answer stay.
  reply.erase(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(*at));
  return true;
}

PrinterReadiness CheckPrinterReady(MaintenanceHost& host, bool checkQueue, bool checkStatus) {
  const std::string& name = host.PrinterName();
  // The stand-alone printer (no name) has no queue to check.
  if (checkQueue && !name.empty()) {
    bool exists = false;
    int jobs = 0;
    host.Blocking([&] {
      exists = SpoolerQueueExists(name);
      if (exists) jobs = SpoolerCountActiveJobs(name, 10);
    });
    if (!exists) {
      Trace("打开打印机失败 %s", name.c_str());
      return PrinterReadiness::kGone;
    }
    if (jobs > 0) return PrinterReadiness::kQueued;
  }
  PrinterPort port;
  bool known = false;
  host.Blocking([&] { known = GetPrinterPort(name, port); });
  // Port and device are replaced before the online check, so an offline result updates them too,
  // while the two queue results above leave the old ones in place.
  host.SetPort(port.portName);
  host.SetDevice(MaintDeviceOf(port));
  if (!known || !port.online) return PrinterReadiness::kOffline;
  if (!checkStatus) return PrinterReadiness::kReady;
  const std::optional<uint8_t> status = host.StatusByte();
  // Only a status byte that was read and equals 1F blocks the work; a printer that gives no status
  // counts as ready.
  if (status && *status == kStatusPrinterWorking) return PrinterReadiness::kWorking;
  return PrinterReadiness::kReady;
}

}  // namespace talvoris
