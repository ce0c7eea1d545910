#pragma once
// TRWPrinter: one write-then-read exchange with a USB printer on a thread of its own, so the
// windows keep painting while the printer answers. The owner creates a worker per exchange,
// sets its parameters, starts it, waits (platform/message_pump.h WaitWithMessages; the worker
// wakes the wait when it ends), collects it with WaitFor and takes the reply with GetData.
//
// Bookkeeping: every read attempt is counted in ReadPrinterCount and, when PrinterIniFile is
// set, in [ReadPrinter] Count / Last of that file (Count is written during the pause before the
// read, and a key is written only when its value changes). Runs for the same printer share the
// file: each update reads it again under an exclusive lock (BookkeepingLockPath) and adds this
// run's reads to the count found there. Without a per-printer file
// (stand-alone mode) the counters live in memory only and nothing is written.
//
// Only one exchange runs at a time in the process: a worker started while another runs does
// nothing and reports failure.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comm/hex_text.h"

namespace talvoris {

class IniFile;

// The lock file that serialises the updates of a per-printer file, beside it.
std::string BookkeepingLockPath(const std::string& iniFile);
// Longest wait for that lock; after it the update is written anyway.
constexpr int64_t kBookkeepingLockWaitMs = 2000;

// What the worker needs of the menu model, handed in so that the exchange layer does not
// depend on the model.
struct TRWPrinterModelLink {
  // The menu's ReadOnLastFail: 0 lets a failed exchange switch AffirmReadDisable on.
  int32_t ReadOnLastFail = 1;
  // Switches AffirmReadDisable on. Called on the owner's thread, in WaitFor.
  std::function<void()> SwitchOnAffirmReadDisable;
};

// What a reader needs of a reply beyond the first read. A USB printer hands a reply over one
// transfer per read (usblp: 1024 bytes), so a reply longer than that takes several reads; the
// worker keeps reading, within the exchange's time-out, until the reply is complete.
struct ReplyNeed {
  // Read until at least this many bytes are held (and the exchange fails with fewer).
  int32_t leastBytes = 0;
  // Keep reading while the printer keeps sending (until a gap of kContinuedReadMs), as the
  // flush's continued reads do, also without the flush.
  bool readWhileSending = false;
  // Tells whether the bytes held make a whole reply; empty: any bytes do. A reply still
  // incomplete when the time-out runs out is handed over as it is, for its reader to judge.
  std::function<bool(const uint8_t* bytes, int32_t count)> complete;
};

// A reply to a get command: `prefix`, the entry count (5 bytes after the prefix's start), then
// that many entries of key, type byte and value bytes by the type, then the 3-byte frame end.
// An entry with an unknown
// type ends the reply there, as nothing after it can be placed; a whole frame without the
// prefix is taken as it is.
ReplyNeed GetCommandReplyNeed(std::vector<uint8_t> prefix);
// A framed reply: its frame start 1B 1D 1E and, after it, the frame end 1B 1D 1F.
ReplyNeed FramedReplyNeed();
bool HoldsWholeFrame(const uint8_t* bytes, int32_t count);

class TRWPrinter {
 public:
  static constexpr int32_t kBufferSize = 32768;
  // Flush before writing: five short reads, one longer, then a pause.
  static constexpr int kFlushReads = 5;
  static constexpr int32_t kFlushReadMs = 10;
  static constexpr int32_t kFlushLastReadMs = 20;
  static constexpr int kFlushPauseMs = 20;
  // A continued read ends at the first gap of this length.
  static constexpr int32_t kContinuedReadMs = 100;
  // Before every write, bytes from an earlier exchange are dropped until the printer has been
  // quiet this long (a reply late for the exchange before is still on its way), for at most
  // kDrainLimitMs (a printer that never stops sending).
  static constexpr int32_t kStaleSettleMs = 30;
  static constexpr int64_t kDrainLimitMs = 500;
  // After a read timed out, the next exchange with that printer within this long drops what
  // comes until then: the late reply to the read before.
  static constexpr int64_t kLateReplyMs = 2000;

  TRWPrinter();
  // Waits for a running exchange and collects it (see WaitFor).
  ~TRWPrinter();
  TRWPrinter(const TRWPrinter&) = delete;
  TRWPrinter& operator=(const TRWPrinter&) = delete;

  // Stores the exchange's parameters; strWriteHex becomes the command bytes (spaces and TABs
  // removed, one byte per pair, a pair that is not hex gives 0).
  void SetParameters(int32_t iUSBPrinter, std::string_view strWriteHex, bool bReadData, int32_t iTimeOut,
                     int32_t iLeastByte, bool bResetFirst, uint32_t dwReadWait, uint32_t dwReadData);
  void SetModelLink(TRWPrinterModelLink link) { m_Link = std::move(link); }
  // What the reply must hold before the reading ends. Its leastBytes, when above 0, takes the
  // place of iLeastByte.
  void SetReplyNeed(ReplyNeed need);

  // Starts the exchange on its own thread. False, with nothing done and m_bResult false, when
  // this worker was started before or another exchange is running.
  bool Start();
  // True once the exchange has ended (also after a refused Start).
  bool Finished() const { return m_bFinished.load(std::memory_order_acquire); }
  // Waits for the thread without processing messages, then publishes what the exchange changed
  // on this (the owner's) thread: ReadPrinterCount, ReadPrinterLast and the AffirmReadDisable
  // switch. Once only; later calls do nothing.
  void WaitFor();

  // Copies the reply after the exchange: false (nBuf 0) when more than nBufMax + 1 bytes are
  // held; with bFindHeader the reply from its first 1B 1D 1E on, false (nBuf unchanged) when
  // there is none. pBuf must have room for nBufMax + 1 bytes.
  bool GetData(uint8_t* pBuf, int32_t nBufMax, int32_t& nBuf, bool bFindHeader) const;

  // Outcome of the exchange, valid once Finished.
  bool m_bResult = false;

  // For diagnostics and tests.
  const Bytes& CommandBytes() const { return m_pBuf; }
  int32_t BytesHeld() const { return m_nRet < 0 ? 0 : m_nRet; }
  int32_t LastReadCount() const { return m_iLastRead; }

 private:
  void Run();
  void Execute();
  // The exchange proper once the port is open; returns the outcome.
  bool Exchange(intptr_t handle);
  void DropStaleBytes(intptr_t handle);
  bool ReadReply(intptr_t handle);
  // Reads on while the reply is not complete, until the time-out counted from `start`.
  void ReadRest(intptr_t handle, std::chrono::steady_clock::time_point start);
  bool ReplyComplete() const;
  // Sets a key of [ReadPrinter] in the per-printer file, when there is one and the key differs.
  void WriteBookkeeping(const char* key, const std::string& value);

  int32_t m_iUSBPrinter = 0;
  std::string m_strWriteHex;
  int32_t m_iTimeOut = 0;
  int32_t m_iLeastByte = 0;
  int32_t m_iLastRead = 0;
  uint8_t m_Buf[kBufferSize] = {};
  Bytes m_pBuf;
  int32_t m_nRet = 0;
  bool m_bReadData = false;
  bool m_bMultiReadRetry = false;
  uint32_t m_dwReadData = 0;
  bool m_bResetFirst = false;
  uint32_t m_dwReadWait = 0;

  TRWPrinterModelLink m_Link;
  ReplyNeed m_Need;
  // Taken on the owner's thread at Start: the worker touches no process-wide state.
  std::string m_strIniFile;
  IniFile* m_pIni = nullptr;  // the per-printer file while the exchange runs; null: none
  int32_t m_iReadPrinterCount = 0;
  // Results published by WaitFor.
  bool m_bSwitchAffirmRead = false;
  bool m_bRan = false;        // Execute ran (a refused Start publishes nothing)
  bool m_bCollected = false;

  bool m_bStarted = false;
  std::atomic<bool> m_bFinished{false};
  std::thread m_Thread;
};

}  // namespace talvoris
