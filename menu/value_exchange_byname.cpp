// The model's exchanges with the printer named PrinterName: over USB when the printer's queue
// qualifies for it, or through the driver channel (the item read of the item dialogs; without a
// queue, the stand-alone printer's item read goes over USB).
#include <cstdint>
#include <string>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "comm/driver_channel.h"
#include "comm/hex_text.h"
#include "comm/item_reply.h"
#include "comm/printer_info.h"
#include "comm/usb_port.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

// The driver road hands back this much of a get command's reply.
constexpr uint32_t kDriverItemReplyCapacity = 64;
// WriteAndReadPrinter's addition to the exchange's time-out.
constexpr uint32_t kWriteAndReadAddTimeOut = 10;

// The PrinterNotFound box when the printer is offline or unknown; true when it is online.
bool PrinterOnlineOrTell(const std::string& printer) {
  std::string port;
  bool online = false;
  if (GetPrinterPortName(printer, port, online) && online) return true;
  ShowMessageBox(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error);
  return false;
}

}  // namespace

bool TSchemeOptions2::DoWriteAndReadPrinter(const std::string& printerName, const std::string& strWriteHex,
                                            uint8_t* pBuf, int32_t nBufMax, int32_t& nBuf, bool bReadData,
                                            bool bResetFirst, uint32_t dwAddTimeOut, bool bFindHeader,
                                            const ReplyNeed& need) {
  // The port and its printer from the queue's URI, in one listing: port names shift.
  PrinterPort port;
  if (!GetPrinterPort(printerName, port) || !port.QualifiesForUsb()) {
    Trace("DoWriteAndReadPrinter: printer '%s' is not an online USB printer", printerName.c_str());
    return false;
  }
  return DoWriteAndReadPrinter(port.usbIndex, strWriteHex, pBuf, nBufMax, nBuf, bReadData, bResetFirst, dwAddTimeOut,
                               bFindHeader, need);
}

bool TSchemeOptions2::GetItemValueFromPrinter(int32_t& iPrinterItemValue) {
  // No queue, no driver: the stand-alone printer is read as the main window reads it, over USB.
  if (PrinterName.empty()) {
    PrinterPort port;
    if (!GetPrinterPort(PrinterName, port) || !port.QualifiesForUsb()) return false;
    return GetItemValueFromUSBPrinter(port.usbIndex, iPrinterItemValue);
  }
  TSettingItem item;
  GetItem(CurrentPage, CurrentItem, item);
  const Bytes command = HexTextToBytesFixedStride(
      GetItemCommandText(m_Sections.InstructionGetValueClass, item.GetInstruction, m_Sections.InstructionTail));

  uint8_t reply[kDriverItemReplyCapacity] = {};
  uint32_t length = kDriverItemReplyCapacity;
  if (!DriverWriteRead(PrinterName, command.data(), static_cast<uint32_t>(command.size()), reply, length)) {
    return false;
  }
  // The reply is lined up on its prefix as on the USB road: a printer may send stray bytes
  // first, and a reply without the prefix is no reply.
  const ItemReplyOutcome outcome = DecodeItemReply(reply, length, m_Sections.ReturnPrefix,
                                                   ItemCodeOf(item.GetInstruction), item.nParameterByte,
                                                   iPrinterItemValue);
  if (outcome == ItemReplyOutcome::kValue) return true;
  Trace("GetItemValueFromPrinter: %s (%u bytes)", ItemReplyProblem(outcome), length);
  return outcome == ItemReplyOutcome::kUnknownType;
}

bool TSchemeOptions2::WritePrinter(const uint8_t* pBufWrite, int32_t nBufWrite) {
  if (nBufWrite < 0 || (nBufWrite > 0 && !pBufWrite)) return false;
  if (!PrinterOnlineOrTell(PrinterName)) return false;
  int32_t nBuf = 0;
  return DoWriteAndReadPrinter(PrinterName, BytesToHexText(pBufWrite, static_cast<size_t>(nBufWrite)), nullptr, 0,
                               nBuf, false, false, 0, false);
}

bool TSchemeOptions2::WriteAndReadPrinter(const uint8_t* pBufWrite, int32_t nBufWrite, uint8_t* pBuf, int32_t nBufMax,
                                          int32_t& nBuf, bool bFindHeader) {
  if (nBufWrite < 0 || (nBufWrite > 0 && !pBufWrite)) return false;
  if (!PrinterOnlineOrTell(PrinterName)) return false;
  // The dialogs' replies are framed; one longer than a USB transfer is read to its frame end.
  return DoWriteAndReadPrinter(PrinterName, BytesToHexText(pBufWrite, static_cast<size_t>(nBufWrite)), pBuf, nBufMax,
                               nBuf, true, false, kWriteAndReadAddTimeOut, bFindHeader, FramedReplyNeed());
}

}  // namespace talvoris
