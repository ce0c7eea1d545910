#pragma once
// One printer, one conversation: a lock per printer, held from the first read of a
// read-compare-write to its last read-back, across processes and users. It is an flock(2) on a
// lock file named after the printer's lasting identity, in a folder every process that can
// reach the printer can reach:
//   - a printer on the virtual USB bus: "lock" beside its socket (the bus folder is its user's);
//   - any other: $TALVORIS_LOCK_DIR when set, else /run/lock (world-writable and sticky, shared
//     by all users), else the user's own runtime or temporary folder (then only this user's
//     runs are kept apart; the message of a failed lock says so).
// A lock file is made with mode 0666 so other users can take it too; one that is a link, not a
// regular file, or has a second name is refused. The holder writes who it is (pid, user,
// program) into the file, so a caller that finds it held can name the holder. The kernel drops
// the lock when its process ends, however it ends.
#include <functional>
#include <string>

namespace talvoris {

// What names a printer for its lock; the first of these that is known is used.
struct PrinterLockIdentity {
  std::string devicePath;  // usblp node or virtual bus socket; empty: not attached now
  std::string model;       // with `serial`: the identity that outlives a replug
  std::string serial;
  std::string uri;         // the queue's device URI, for a printer without a device
};

// The lock file of a printer; false with the reason in `error` when no folder can hold it.
bool PrinterLockPath(const PrinterLockIdentity& identity, std::string& path, std::string& error);

enum class PrinterLockResult {
  kTaken,   // held until the PrinterLock is released or destroyed
  kBusy,    // another process held it for all of `waitMs`: the text names it
  kFailed,  // the lock file cannot be used: the text says why
};

class PrinterLock {
 public:
  PrinterLock() = default;
  ~PrinterLock() { Release(); }
  PrinterLock(const PrinterLock&) = delete;
  PrinterLock& operator=(const PrinterLock&) = delete;

  // Takes the lock in `path`, waiting up to `waitMs` for another holder; `who` is what this
  // process writes as its name ("talvoris-ctl restore"). `onWait` is called once, with the
  // holder's text, when the lock is held by another at first. `text`: the holder (kBusy) or the
  // reason (kFailed).
  PrinterLockResult Take(const std::string& path, const std::string& who, int waitMs, std::string& text,
                         const std::function<void(const std::string& holder)>& onWait = {});
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The folder lock files go into for printers off the virtual bus (the list above); `shared` is
// false when it is one of this user's own folders.
bool PrinterLockFolder(std::string& folder, bool& shared, std::string& error);

}  // namespace talvoris
