// The model's exchanges with a USB printer chosen by its index: send a command and collect the
// reply, read one item, read a whole item page.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "process/process_state.h"
#include "comm/hex_text.h"
#include "comm/item_reply.h"
#include "comm/rw_printer.h"
#include "menu/scheme_options.h"
#include "platform/message_pump.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

// Once a failed exchange has switched AffirmReadDisable on, every exchange waits this long.
constexpr int32_t kAffirmReadDisableTimeOutMs = 1500;
// How often the owner's wait pumps window messages and looks at the worker; the worker wakes it
// at once when it ends, so this only bounds how long the windows wait to repaint.
constexpr int kExchangeWaitTickMs = 20;
// Reply buffers: one item, one page.
constexpr int32_t kItemReplyBufferSize = 1024;
constexpr int32_t kPageReplyBufferSize = 4096;
// GetValues_ForPage decodes no more than this much of the reply.
constexpr int32_t kShortPageReplyBytes = 64;

}  // namespace

int32_t TSchemeOptions2::ExchangeTimeOut(uint32_t dwAddTimeOut) const {
  if (m_Sections.AffirmReadDisable) return kAffirmReadDisableTimeOutMs;
  int64_t total = static_cast<int64_t>(m_Sections.TimeOutPage) + dwAddTimeOut;
  return static_cast<int32_t>(std::clamp<int64_t>(total, 0, std::numeric_limits<int32_t>::max()));
}

bool TSchemeOptions2::DoWriteAndReadPrinter(int32_t iUSBPrinter, const std::string& strWriteHex, uint8_t* pBuf,
                                            int32_t nBufMax, int32_t& nBuf, bool bReadData, bool bResetFirst,
                                            uint32_t dwAddTimeOut, bool bFindHeader, const ReplyNeed& need) {
  TRWPrinter worker;
  worker.SetParameters(iUSBPrinter, strWriteHex, bReadData, ExchangeTimeOut(dwAddTimeOut), 0, bResetFirst,
                       m_Sections.SleepBeforeRead, static_cast<uint32_t>(std::max(nBuf, 0)));
  worker.SetModelLink({m_Sections.ReadOnLastFail, [this] { SetAffirmReadDisableStatus(true); }});
  worker.SetReplyNeed(need);
  if (!worker.Start()) return false;
  WaitWithMessages([&worker] { return worker.Finished(); }, kExchangeWaitTickMs);
  worker.WaitFor();

  bool result = worker.m_bResult;
  if (result && bReadData && nBuf > 0 && !worker.GetData(pBuf, nBufMax, nBuf, bFindHeader)) {
    // A reply that cannot be handed over is no reply.
    Trace("DoWriteAndReadPrinter: no usable reply in %d bytes", worker.BytesHeld());
    result = false;
  }
  return result;
}

bool TSchemeOptions2::GetItemValueFromUSBPrinter(int32_t iUSBPrinter, int32_t& iPrinterItemValue) {
  TSettingItem item;
  GetItem(CurrentPage, CurrentItem, item);
  const std::string command =
      GetItemCommandText(m_Sections.InstructionGetValueClass, item.GetInstruction, m_Sections.InstructionTail);

  uint8_t buffer[kItemReplyBufferSize] = {};
  int32_t nBuf = kItemReplyBufferSize;
  if (!DoWriteAndReadPrinter(iUSBPrinter, command, buffer, kItemReplyBufferSize - 1, nBuf, true, false,
                             m_Sections.WriteReadDelay, true, GetCommandReplyNeed(m_Sections.ReturnPrefix))) {
    return false;
  }
  const ItemReplyOutcome outcome =
      DecodeItemReply(buffer, static_cast<size_t>(std::max(nBuf, 0)), m_Sections.ReturnPrefix,
                      ItemCodeOf(item.GetInstruction), item.nParameterByte, iPrinterItemValue);
  if (outcome == ItemReplyOutcome::kValue) return true;
  Trace("GetItemValueFromUSBPrinter: %s (%d bytes)", ItemReplyProblem(outcome), nBuf);
  return outcome == ItemReplyOutcome::kUnknownType;
}

bool TSchemeOptions2::ReadPageValues(int32_t iUSBPrinter, uint8_t page, int32_t maxReplyBytes) {
  const int32_t count = GetItemLength(page);
  std::vector<std::string> instructions;
  instructions.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TSettingItem item;
    GetItem(page, i, item);
    instructions.push_back(item.GetInstruction);
  }
  const std::string command =
      GetPageCommandText(m_Sections.InstructionGetValueClass, instructions, m_Sections.InstructionTail);

  uint8_t buffer[kPageReplyBufferSize] = {};
  int32_t nBuf = kPageReplyBufferSize;
  if (!DoWriteAndReadPrinter(iUSBPrinter, command, buffer, kPageReplyBufferSize - 1, nBuf, true, false,
                             m_Sections.WriteReadDelay, true, GetCommandReplyNeed(m_Sections.ReturnPrefix))) {
    return false;
  }
  const std::vector<uint8_t>& prefix = m_Sections.ReturnPrefix;
  const int32_t p = talvoris::FindMem(prefix.data(), buffer, static_cast<int32_t>(prefix.size()), nBuf);
  if (p < 0) {
    Trace("GetPrinterValues_ForPage: the reply header holds no valid command");
    return false;
  }
  SetAllCurrentValues_ForPage(buffer + p, page, std::min(nBuf - p, maxReplyBytes));
  return true;
}

bool TSchemeOptions2::GetPrinterValues_ForPage(int32_t iUSBPrinter, uint8_t page) {
  return ReadPageValues(iUSBPrinter, page, kPageReplyBufferSize);
}

bool TSchemeOptions2::GetValues_ForPage(int32_t iUSBPrinter, uint8_t page) {
  return ReadPageValues(iUSBPrinter, page, kShortPageReplyBytes);
}

}  // namespace talvoris
