#pragma once
// One main tile window per user. While a main tile window is open, it holds an exclusive lock
// (an open-file-description lock, fcntl F_OFD_SETLK) on a per-user lock file; asking whether
// one is open takes no lock (F_OFD_GETLK); a new start that finds the lock held ends at once without showing
// anything, in every run mode (the windowless ones included), as the driver expects. The item
// dialog of run mode 1 takes no lock, so starts beside it are not stopped.
//
// The lock file is "talvoris-settings.lock" in the user's folder (process/user_folder.h), so
// another user cannot hold it or plant it. The kernel drops the lock when the process ends, however it ends.
#include <memory>
#include <string>

namespace talvoris {

// Path of the lock file; false (with `error`) when no usable folder exists for it.
bool MainWindowLockPath(std::string& path, std::string& error);

// True when another process's main tile window holds the lock. A lock file that cannot be
// reached counts as no window (the start goes on).
bool IsMainWindowOpen();

// The lock of an open main tile window: the window layer claims it when it creates the main
// window and keeps the object as long as the window lives.
class MainWindowPresence {
 public:
  // Null when another main window holds the lock or the lock file cannot be used.
  static std::unique_ptr<MainWindowPresence> TryClaim();
  ~MainWindowPresence();
  MainWindowPresence(const MainWindowPresence&) = delete;
  MainWindowPresence& operator=(const MainWindowPresence&) = delete;

 private:
  explicit MainWindowPresence(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace talvoris
