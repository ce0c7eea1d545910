#include "comm/rw_printer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "comm/reply_frame.h"
#include "process/process_state.h"
#include "platform/ini_file.h"
#include "platform/last_error.h"
#include "platform/message_pump.h"
#include "platform/strings.h"
#include "platform/trace.h"
#include "portlib/portlib.h"

namespace talvoris {
namespace {

constexpr const char* kReadPrinterSection = "ReadPrinter";

// Held from Start until the exchange's thread ends: one exchange at a time in the process.
std::atomic<bool> g_exchange_running{false};

// Per printer: until when a reply late for an exchange that timed out may still come.
std::mutex g_late_mutex;
std::map<int32_t, std::chrono::steady_clock::time_point> g_late_until;

void SleepMs(uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Offsets in a reply to a get command, from the start of its prefix.
constexpr int32_t kReplyCountOffset = 5;
constexpr int32_t kReplyFirstEntryOffset = 6;

// The per-printer file is shared by every run for that printer; its updates are serialised by
// an exclusive lock on a file beside it (the file itself is replaced on every write, so it
// cannot carry the lock). The wait is bounded: a run that cannot get the lock still writes.
class BookkeepingLock {
 public:
  explicit BookkeepingLock(const std::string& iniFile) {
    fd_ = ::open(BookkeepingLockPath(iniFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      Trace("TRWPrinter: no bookkeeping lock for %s", iniFile.c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (ElapsedMs(start) >= kBookkeepingLockWaitMs) {
        Trace("TRWPrinter: the bookkeeping of %s stays locked; written without the lock", iniFile.c_str());
        break;
      }
      SleepMs(5);
    }
  }
  ~BookkeepingLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  BookkeepingLock(const BookkeepingLock&) = delete;
  BookkeepingLock& operator=(const BookkeepingLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::string BookkeepingLockPath(const std::string& iniFile) { return iniFile + ".lock"; }

bool HoldsWholeFrame(const uint8_t* bytes, int32_t count) {
  const int32_t start = FindMem(kFrameStart, bytes, static_cast<int32_t>(sizeof kFrameStart), count);
  if (start < 0) return false;
  const int32_t body = start + static_cast<int32_t>(sizeof kFrameStart);
  return FindMem(kFrameEnd, bytes + body, static_cast<int32_t>(sizeof kFrameEnd), count - body) >= 0;
}

ReplyNeed GetCommandReplyNeed(std::vector<uint8_t> prefix) {
  ReplyNeed need;
  need.complete = [prefix = std::move(prefix)](const uint8_t* bytes, int32_t count) {
    const int32_t p = FindMem(prefix.data(), bytes, static_cast<int32_t>(prefix.size()), count);
    // A whole frame without the prefix is some other reply: waiting longer would not help.
    if (p < 0) return HoldsWholeFrame(bytes, count);
    if (p + kReplyFirstEntryOffset > count) return false;
    const int32_t entries = bytes[p + kReplyCountOffset];
    int64_t at = p + kReplyFirstEntryOffset;
    for (int32_t e = 0; e < entries; ++e) {
      if (at + 2 > count) return false;
      const size_t size = WireValueSize(bytes[at + 1]);
      if (size == 0) return true;
      at += 2 + static_cast<int64_t>(size);
    }
    // The frame end closes the reply (the page decoder stops short of the last 5 bytes).
    return at + static_cast<int64_t>(sizeof kFrameEnd) <= count;
  };
  return need;
}

ReplyNeed FramedReplyNeed() {
  ReplyNeed need;
  need.complete = HoldsWholeFrame;
  return need;
}

TRWPrinter::TRWPrinter() = default;

TRWPrinter::~TRWPrinter() { WaitFor(); }

void TRWPrinter::SetParameters(int32_t iUSBPrinter, std::string_view strWriteHex, bool bReadData, int32_t iTimeOut,
                               int32_t iLeastByte, bool bResetFirst, uint32_t dwReadWait, uint32_t dwReadData) {
  m_iUSBPrinter = iUSBPrinter;
  m_strWriteHex = std::string(strWriteHex);
  m_bReadData = bReadData;
  m_iTimeOut = iTimeOut;
  m_iLeastByte = iLeastByte;
  m_bResetFirst = bResetFirst;
  m_bMultiReadRetry = bResetFirst;
  m_dwReadWait = dwReadWait;
  m_dwReadData = dwReadData;
  m_pBuf = HexTextToBytes(m_strWriteHex);
}

void TRWPrinter::SetReplyNeed(ReplyNeed need) {
  if (need.leastBytes > 0) m_iLeastByte = need.leastBytes;
  m_Need = std::move(need);
}

bool TRWPrinter::Start() {
  if (m_bStarted) return false;
  m_bStarted = true;
  m_bResult = false;
  bool idle = false;
  if (!g_exchange_running.compare_exchange_strong(idle, true)) {
    Trace("TRWPrinter: another exchange with the printer is running; this one is refused");
    m_bFinished.store(true, std::memory_order_release);
    return false;
  }
  m_strIniFile = PrinterIniFile;
  m_iReadPrinterCount = ReadPrinterCount;
  try {
    m_Thread = std::thread(&TRWPrinter::Run, this);
  } catch (const std::system_error& e) {
    Trace("TRWPrinter: cannot start the thread: %s", e.what());
    g_exchange_running.store(false);
    m_bFinished.store(true, std::memory_order_release);
    return false;
  }
  return true;
}

void TRWPrinter::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    // Nothing in the exchange is expected to throw; a failure must still end the owner's wait.
    Trace("TRWPrinter.Execute failed: %s", e.what());
    m_bResult = false;
  }
  g_exchange_running.store(false);
  m_bFinished.store(true, std::memory_order_release);
  WakeMessageWait();
}

void TRWPrinter::WaitFor() {
  if (m_Thread.joinable()) m_Thread.join();
  if (m_bCollected || !m_bRan) return;
  m_bCollected = true;
  ReadPrinterCount = m_iReadPrinterCount;
  ReadPrinterLast = m_bResult;
  if (m_bSwitchAffirmRead && m_Link.SwitchOnAffirmReadDisable) {
    Trace("TRWPrinter: the exchange failed; AffirmReadDisable is switched on");
    m_Link.SwitchOnAffirmReadDisable();
  }
}

void TRWPrinter::Execute() {
  Trace("TRWPrinter.Execute: begin");
  m_bResult = false;

  std::optional<IniFile> ini;
  if (!m_strIniFile.empty()) {
    try {
      ini = IniFile::Load(m_strIniFile);
      m_iReadPrinterCount = ini->ReadInteger(kReadPrinterSection, "Count", 0);
    } catch (const IniFileError& e) {
      // An unreadable file is neither trusted nor overwritten; the count goes on in memory.
      Trace("TRWPrinter: cannot read %s: %s", m_strIniFile.c_str(), e.what());
      ini.reset();
    }
  }

  const int32_t number = m_iUSBPrinter < std::numeric_limits<int32_t>::max() ? m_iUSBPrinter + 1 : -1;
  const PortHandle handle = OpenPrinterUSBPortWhenFree(number);
  if (handle == kInvalidPortHandle) {
    Trace("OpenPrinterUSBPort(%d) Fail !", number);
  } else {
    m_pIni = ini ? &*ini : nullptr;
    m_bResult = Exchange(handle);
    CloseUSBPort(handle);
    m_strWriteHex.clear();
    WriteBookkeeping("Count", std::to_string(m_iReadPrinterCount));
    WriteBookkeeping("Last", m_bResult ? "-1" : "0");
    m_pIni = nullptr;
  }
  m_bSwitchAffirmRead = !m_bResult && m_Link.ReadOnLastFail == 0 && m_iReadPrinterCount >= 1;
  m_bRan = true;
  Trace("TRWPrinter.Execute: end (%s)", m_bResult ? "success" : "failure");
}

void TRWPrinter::DropStaleBytes(intptr_t handle) {
  // A reply belongs to its request: what the printer still held, or is still sending, from an
  // earlier exchange (one whose reply came too late) must not be read as this one's reply.
  const auto start = std::chrono::steady_clock::now();
  // After an exchange with this printer timed out, its late reply is waited for a while.
  int64_t lateMs = 0;
  {
    std::lock_guard<std::mutex> lock(g_late_mutex);
    const auto late = g_late_until.find(m_iUSBPrinter);
    if (late != g_late_until.end()) {
      lateMs = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(late->second - start).count());
      g_late_until.erase(late);
    }
  }
  int64_t dropped = 0;
  while (ElapsedMs(start) < std::max(kDrainLimitMs, lateMs)) {
    // Until the late reply has come, wait for it; then until the printer is quiet.
    const int64_t lateLeft = dropped == 0 ? lateMs - ElapsedMs(start) : 0;
    SetLastError(kErrorSuccess);
    const int32_t n = ReadPort(handle, m_Buf, kBufferSize - 1, static_cast<int32_t>(std::max<int64_t>(kStaleSettleMs, lateLeft)));
    if (n <= 0) {
      if (GetLastError() != kErrorTimeout || dropped > 0 || ElapsedMs(start) >= lateMs) break;
      continue;
    }
    dropped += n;
  }
  if (dropped > 0) Trace("TRWPrinter: %lld stale bytes dropped before the command", static_cast<long long>(dropped));
}

bool TRWPrinter::Exchange(intptr_t handle) {
  if (m_bResetFirst) {
    Trace("TRWPrinter: flushing what the printer still holds");
    for (int i = 0; i < kFlushReads; ++i) ReadPort(handle, m_Buf, kBufferSize - 1, kFlushReadMs);
    ReadPort(handle, m_Buf, kBufferSize - 1, kFlushLastReadMs);
    SleepMs(kFlushPauseMs);
  }
  if (m_bReadData) DropStaleBytes(handle);

  const int32_t length = static_cast<int32_t>(m_pBuf.size());
  m_nRet = 0;
  if (length > 0) {
    if (TraceEnabled()) Trace("TRWPrinter: writing %s", BytesToHexText(m_pBuf).c_str());
    m_nRet = WritePort(handle, m_pBuf.data(), length, kWritePortTimeoutMs);
  }
  if (m_nRet == kWritePortFailed || m_nRet != length) {
    Trace("TRWPrinter: write failed (%d of %d bytes, error %u)", m_nRet, length, GetLastError());
    return false;
  }
  if (!m_bReadData) return true;
  return ReadReply(handle);
}

bool TRWPrinter::ReadReply(intptr_t handle) {
  if (m_iReadPrinterCount < std::numeric_limits<int32_t>::max()) ++m_iReadPrinterCount;
  // The pause gives the printer time to answer; the new count is written meanwhile, so the disk
  // does not add to the exchange's time.
  const auto pause_start = std::chrono::steady_clock::now();
  WriteBookkeeping("Count", std::to_string(m_iReadPrinterCount));
  const int64_t paused = ElapsedMs(pause_start);
  if (paused < m_dwReadWait) SleepMs(static_cast<uint32_t>(m_dwReadWait - paused));
  const auto start = std::chrono::steady_clock::now();
  Trace("TRWPrinter: reading the reply");
  SetLastError(kErrorSuccess);
  // No read asks for more than the room left in m_Buf.
  const int32_t first = static_cast<int32_t>(std::min<uint32_t>(m_dwReadData, kBufferSize));
  m_iLastRead = ReadPort(handle, m_Buf, first, m_iTimeOut);
  m_nRet = m_iLastRead;
  const uint32_t error = GetLastError();
  const int64_t elapsed = ElapsedMs(start);
  if (error != kErrorSuccess) {
    if (error == kErrorTimeout) {
      // The printer may still answer: that answer is not the next exchange's reply.
      std::lock_guard<std::mutex> lock(g_late_mutex);
      g_late_until[m_iUSBPrinter] = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLateReplyMs);
    }
    if (error == kErrorTimeout || elapsed >= m_iTimeOut) {
      Trace("TRWPrinter: read timed out after %lld ms (time-out %d ms)", static_cast<long long>(elapsed), m_iTimeOut);
    } else {
      Trace("TRWPrinter: read failed after %lld ms (error %u)", static_cast<long long>(elapsed), error);
    }
    return false;
  }

  if (m_bMultiReadRetry || m_Need.readWhileSending) {
    // Also within the time-out: a printer that never pauses must not keep the reading going.
    while (m_nRet < kBufferSize && ElapsedMs(start) < m_iTimeOut) {
      const int32_t ask = static_cast<int32_t>(std::min<uint32_t>(m_dwReadData, kBufferSize - m_nRet));
      if (ask == 0) break;  // a read of nothing would succeed for ever
      SetLastError(kErrorSuccess);
      const int32_t n = ReadPort(handle, m_Buf + m_nRet, ask, kContinuedReadMs);
      m_nRet += n;
      if (GetLastError() != kErrorSuccess) break;
      m_iLastRead = n;
    }
  }
  ReadRest(handle, start);
  Trace("TRWPrinter: %d bytes received", m_nRet);
  return m_nRet >= m_iLeastByte;
}

bool TRWPrinter::ReplyComplete() const {
  if (m_nRet < m_iLeastByte) return false;
  return !m_Need.complete || m_Need.complete(m_Buf, m_nRet);
}

void TRWPrinter::ReadRest(intptr_t handle, std::chrono::steady_clock::time_point start) {
  // The printer hands a long reply over a transfer at a time; the rest comes within the same
  // time-out as the first bytes. The reading never asks for more than the capacity asked for
  // in all, nor for more than the room left in m_Buf.
  const int32_t capacity = static_cast<int32_t>(std::min<uint32_t>(m_dwReadData, kBufferSize));
  while (!ReplyComplete()) {
    const int32_t ask = capacity - m_nRet;
    const int64_t left = m_iTimeOut - ElapsedMs(start);
    if (ask <= 0 || left <= 0) break;
    SetLastError(kErrorSuccess);
    const int32_t n = ReadPort(handle, m_Buf + m_nRet, ask, static_cast<int32_t>(left));
    m_nRet += n;
    const uint32_t error = GetLastError();
    if (error != kErrorSuccess) {
      Trace("TRWPrinter: the reply stopped after %d bytes (error %u)", m_nRet, error);
      break;
    }
    m_iLastRead = n;
  }
}

void TRWPrinter::WriteBookkeeping(const char* key, const std::string& value) {
  if (m_pIni == nullptr) return;
  // Other runs for the same printer count their reads in the same file: under the lock, read it
  // again and add this run's new reads to the count that is there now, so none is lost.
  BookkeepingLock lock(m_strIniFile);
  std::string wanted = value;
  try {
    IniFile current = IniFile::Load(m_strIniFile);
    if (std::string_view(key) == "Count") {
      const int64_t mine = ParseInt32(value).value_or(0);
      const int64_t known = m_pIni->ReadInteger(kReadPrinterSection, "Count", 0);
      const int64_t now = current.ReadInteger(kReadPrinterSection, "Count", 0) + (mine - known);
      m_iReadPrinterCount = static_cast<int32_t>(std::clamp<int64_t>(now, 0, std::numeric_limits<int32_t>::max()));
      wanted = std::to_string(m_iReadPrinterCount);
    }
    *m_pIni = std::move(current);
  } catch (const IniFileError& e) {
    Trace("TRWPrinter: cannot read %s again: %s", m_strIniFile.c_str(), e.what());
  }
  // A key that already holds the value is not written again: a run of good reads writes only
  // the count.
  if (m_pIni->ReadString(kReadPrinterSection, key, "") == wanted) return;
  if (!m_pIni->WriteString(kReadPrinterSection, key, wanted)) Trace("TRWPrinter: cannot write %s", m_strIniFile.c_str());
}

bool TRWPrinter::GetData(uint8_t* pBuf, int32_t nBufMax, int32_t& nBuf, bool bFindHeader) const {
  const int32_t held = BytesHeld();
  if (static_cast<int64_t>(held) > static_cast<int64_t>(nBufMax) + 1) {
    nBuf = 0;
    return false;
  }
  int32_t from = 0;
  if (bFindHeader) {
    from = FindMem(kFrameStart, m_Buf, static_cast<int32_t>(sizeof kFrameStart), held);
    if (from < 0) return false;
  }
  const int32_t count = held - from;
  if (count > 0) std::memcpy(pBuf, m_Buf + from, static_cast<size_t>(count));
  nBuf = count;
  return true;
}

}  // namespace talvoris
