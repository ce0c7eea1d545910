/*
 * Finds, locks and loads a printer from the name the user typed, then moves pages, single items
 * and raw commands between it and the shared model SchemeOptions. OpenPrinter has to come first,
 * because the item lookups, page reads and formatters work on the menu it puts into that model.
 * ReadPageOrFail fills in the current values that ItemJson and ItemLine later print, while
 * ReadItem hands one value straight to its caller. Some functions end the command with a CtlError;
 * ReadItem, WriteCommand and QueryOverUsb return false instead and leave the choice of error to
 * the caller.
 */
#include "ctl/ctl_access.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "comm/driver_channel.h"
#include "comm/printer_access.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_json.h"
#include "platform/last_error.h"
#include "platform/printer_lock.h"
#include "platform/spooler.h"
#include "platform/strings.h"
#include "platform/trace.h"
#include "portlib/usb_access.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/program_texts.h"

namespace talvoris::ctl {

std::string JsonValue(int32_t value) { return value == kNoValue ? "null" : std::to_string(value); }

namespace {

int g_lockWaitSeconds = kDefaultLockWaitSeconds;
std::string g_lockHolderName = "talvoris-ctl";

// The printers this process holds, by lock file: held until it ends, so that everything it
// does with a printer, from its first read to its last read-back, is one conversation. A
// printer named twice (diff A A) is locked once: a second lock of this process would wait for
// the first.
std::map<std::string, std::unique_ptr<PrinterLock>>& HeldPrinterLocks() {
  static std::map<std::string, std::unique_ptr<PrinterLock>> held;
  return held;
}

void LockPrinter(const CtlPrinter& printer, const std::string& argument) {
  // text serves three purposes in turn: why no lock path could be made, who holds the lock when
  // Take reports kBusy, and why locking failed when it reports kFailed.
  std::string path, text;
  if (!PrinterLockPath({printer.devicePath, printer.model, printer.serial, printer.uri}, path, text))
    throw CtlError(kCtlFailed, FillText(ProgramText("CtlLockUnusable", "The printer \"%1\" cannot be locked: %2"), {argument, text}));
  auto& held = HeldPrinterLocks();
  if (held.count(path)) return;
  auto lock = std::make_unique<PrinterLock>();
  // Take is given milliseconds: the default of 30 s becomes 30000, and the 3600 s that --lock-wait
  // allows at most becomes 3600000, which still fits an int.
  const PrinterLockResult result = lock->Take(path, g_lockHolderName, g_lockWaitSeconds * 1000, text, [&](const std::string& holder) {
    std::cerr << "talvoris-ctl: "
              << FillText(ProgramText("CtlLockWaiting", "The printer \"%1\" is in use by %2; waiting up to %3 s."),
                          {argument, holder, std::to_string(g_lockWaitSeconds)})
              << std::endl;
  });
  if (result == PrinterLockResult::kBusy)
    throw CtlError(kCtlPrinterBusy,
                   FillText(ProgramText("CtlLockBusy", "The printer \"%1\" is in use by %2 (waited %3 s; --lock-wait sets how long). "
                                                       "Nothing was sent to the printer."),
                            {argument, text, std::to_string(g_lockWaitSeconds)}));
  if (result == PrinterLockResult::kFailed)
    throw CtlError(kCtlFailed, FillText(ProgramText("CtlLockUnusable", "The printer \"%1\" cannot be locked: %2"), {argument, text}));
  held.emplace(path, std::move(lock));
}

}  // namespace

void ReleasePrinterLocks() { HeldPrinterLocks().clear(); }

void SetPrinterLockWait(int seconds) { g_lockWaitSeconds = seconds; }

void SetPrinterLockHolderName(const std::string& name) { g_lockHolderName = name; }

CtlPrinter OpenPrinter(const std::string& argument) {
  // The last error is looked at straight after the search, before another call can replace it; it
  // is what separates a silent spooler from an unknown name.
  std::optional<CtlPrinter> printer = FindPrinter(argument);
  // A spooler that does not answer is no missing printer.
  if (!printer && GetLastError() == kErrorServerUnavailable)
    throw CtlError(kCtlNoAnswer, GlobalStrings.SpoolerNotAnswering);
  if (!printer)
    throw CtlError(kCtlNotFound, FillText(ProgramText("CtlPrinterNotFound", "No printer \"%1\" was found (give a print queue name, usb:NNN or a usb:// URI)."), {argument}));
  // Before anything is read from it, the menu download included.
  LockPrinter(*printer, argument);
  const std::string problem = LoadMenuOf(*printer);
  // A menu kept in the printer cannot be downloaded from a device this user may not open.
  if (!problem.empty()) FailIfNoAccess(*printer);
  if (!problem.empty())
    throw CtlError(kCtlBadMenu,
                   FillText(ProgramText("CtlBadMenu", "The menu of printer \"%1\" cannot be used: %2"), {argument, problem}));
  return *printer;
}

std::string NoAnswerText(const std::string& argument) {
  // The reason goes on its own line with a plain line feed: RunCtl turns only the pair \r\n into a
  // space, so this break survives on stderr.
  std::string text = FillText(ProgramText("CtlNoAnswer", "The printer \"%1\" does not answer."), {argument});
  // When the driver service could not be reached for a reason the user can fix, say which.
  if (const std::string problem = DriverChannelProblem(); !problem.empty())
    text += "\n" + ReplaceAll(problem, "\r\n", "\n");
  return text;
}

void FailIfNoAccess(const CtlPrinter& printer) {
  // Starting from 0 covers the refusals counted since the process began. The device is probed only
  // when none was recorded and the printer has a device path; a normal return means that another
  // cause has to be reported.
  std::string text = NoPrinterAccessTextSince(0);
  if (text.empty() && !printer.devicePath.empty() && DeviceRefusesAccess(printer.devicePath))
    text = NoPrinterAccessText(printer.devicePath);
  if (!text.empty()) throw CtlError(kCtlNoAccess, text);
}

void ReadPageOrFail(const CtlPrinter& printer, const std::string& argument, uint8_t page) {
  bool skipped = false;
  if (ReadPageValues(printer, page, skipped)) return;
  if (skipped) {
    // A skipped page counts as read, so its values are set to kNoValue; otherwise earlier contents
    // of the model would be printed as if the printer had sent them.
    for (int32_t i = 0; i < SchemeOptions->GetItemLength(page); ++i) SchemeOptions->SetItem_ValueCurrent(page, i, kNoValue);
    return;
  }
  // The causes are tried from the most specific to the general one: no permission, then a printer
  // that is online but has neither a USB index nor a port containing "USB", then no answer.
  FailIfNoAccess(printer);
  // A network queue is reached, but pages are read over USB only, as the main window reads them.
  if (printer.online && printer.usbIndex < 0 && printer.port.find("USB") == std::string::npos)
    throw CtlError(kCtlNoAnswer, FillText(ProgramText("CtlNotOnUsb", "The printer \"%1\" is not on USB: its pages are read over USB only."),
                                          {argument}));
  throw CtlError(kCtlNoAnswer, NoAnswerText(argument));
}

std::string ItemJson(uint8_t page, int32_t index) {
  TSettingItem item;
  SchemeOptions->GetItem(page, index, item);
  const int32_t v = item.ValueCurrent;
  return "{\"page\": " + JsonString(NameOfPage(page)) + ", \"index\": " + std::to_string(index) +
         ", \"name\": " + JsonString(item.Name) + ", \"title\": " + JsonString(item.Title) + ", \"value\": " +
         JsonValue(v) + ", \"value_title\": " +
         (v == kNoValue ? std::string("null") : JsonString(SchemeOptions->GetTitleFromValue(page, index, v))) + "}";
}

std::string ItemLine(uint8_t page, int32_t index) {
  TSettingItem item;
  SchemeOptions->GetItem(page, index, item);
  const int32_t v = item.ValueCurrent;
  // Titles on one line: a tab in a menu's title would add a column.
  std::string line =
      std::string(NameOfPage(page)) + "\t" + std::to_string(index) + "\t" + item.Name + "\t" + OneLineText(item.Title) + "\t";
  // An unknown value gives five columns ending in "-". A known one gives the number in the fifth
  // column and adds a sixth only when it has a title.
  if (v == kNoValue) return line + "-";
  const std::string title = OneLineText(SchemeOptions->GetTitleFromValue(page, index, v));
  return line + std::to_string(v) + (title.empty() ? "" : "\t" + title);
}

ItemRef ItemOrFail(const Options& o, const std::string& printer, const std::string& token) {
  // Here "all" means the base page, as an empty --page does. The dereference relies on
  // ParseOptions having refused names that PageByName does not know.
  const uint8_t page = o.page.empty() || o.page == "all" ? kPageBase : *PageByName(o.page);
  const std::optional<ItemRef> ref = FindItem(*SchemeOptions, token, page);
  if (!ref)
    throw CtlError(kCtlNotFound,
                   FillText(ProgramText("CtlItemNotFound", "The menu of printer \"%1\" has no item \"%2\"."), {printer, token}));
  return *ref;
}

bool ReadItem(const CtlPrinter& printer, const ItemRef& ref, int32_t& value) {
  // The item to read is passed through these two globals, so they must be set before either call
  // below; they keep their new values afterwards.
  CurrentPage = ref.page;
  CurrentItem = ref.index;
  try {
    if (!printer.queue.empty()) return SchemeOptions->GetItemValueFromPrinter(value);
    return printer.usbIndex >= 0 && SchemeOptions->GetItemValueFromUSBPrinter(printer.usbIndex, value);
  } catch (const CommandTextError& e) {
    Trace("talvoris-ctl: no read of %s: %s", printer.queue.c_str(), e.what());
    return false;
  }
}

bool WriteCommand(const CtlPrinter& printer, Bytes command) {
  if (!printer.queue.empty()) {
    // No reply is asked for, as the item dialog sends it.
    uint32_t replyLength = 0;
    // The command's own buffer is passed a second time where a reply would go. It is this
    // function's copy, so the caller's bytes cannot change.
    return DriverWriteRead(printer.queue, command.data(), static_cast<uint32_t>(command.size()), command.data(), replyLength);
  }
  int32_t nBuf = 0;
  return printer.usbIndex >= 0 &&
         SchemeOptions->DoWriteAndReadPrinter(printer.usbIndex, BytesToHexText(command), nullptr, 0, nBuf, false, false,
                                              0, false);
}

bool QueryOverUsb(const CtlPrinter& printer, const Bytes& query, uint32_t capacity, Bytes& reply) {
  if (printer.usbIndex < 0) return false;
  // The buffer has one zero byte more than the reply may fill. On failure it is left at that size,
  // so reply means something only after true.
  reply.assign(capacity + 1, 0);
  int32_t length = static_cast<int32_t>(capacity);
  if (!SchemeOptions->DoWriteAndReadPrinter(printer.usbIndex, BytesToHexText(query), reply.data(),
                                            static_cast<int32_t>(capacity), length, true, false, 0, true))
    return false;
  // The reported length is kept within 0 to capacity: with a capacity of 16, a length of 20 gives
  // 16 bytes and -1 gives an empty reply.
  reply.resize(static_cast<size_t>(std::max(0, std::min<int32_t>(length, static_cast<int32_t>(capacity)))));
  return true;
}

std::string SpacedHex(const Bytes& bytes) {
  std::string text;
  char buf[4];
  for (const uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    text += (text.empty() ? "" : " ") + std::string(buf);
  }
  return text;
}

}  // namespace talvoris::ctl
