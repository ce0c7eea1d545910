#pragma once
// The "please wait" window shown around long printer work (the menu download, ...). The core
// has no windows: it asks this hook for one, and the window layer installs a factory that makes
// the real dialog. Without a factory (windowless runs, tools, tests) nothing is shown.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace talvoris {

// A wait the person waiting may leave: what it waits for, in the user's language, and how long
// it may last at most.
struct WaitDescription {
  std::string what;        // "Cleaning the print head"
  int64_t longestMs = 0;   // its longest length
};

class WaitingDialog {
 public:
  virtual ~WaitingDialog() = default;
  // Shown without modality; the caller keeps working and pumps the message queue.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Turns the dialog into one for a wait that can be left: it says what it waits for and has a
  // Cancel (also Esc and the window's close); before Show.
  virtual void Describe(const WaitDescription& wait) {}
  // The time passed and the longest time left.
  virtual void Progress(int64_t elapsedMs, int64_t leftMs) {}
  // Whether the person waiting pressed Cancel.
  virtual bool CancelAsked() const { return false; }
};

// Makes a new waiting dialog; may return null (no dialog).
using WaitingDialogFactory = std::function<std::unique_ptr<WaitingDialog>()>;

// Installs the factory and returns the previous one; an empty factory means no dialog.
WaitingDialogFactory SetWaitingDialogFactory(WaitingDialogFactory factory);

// Creates and shows a waiting dialog for the lifetime of the scope, then hides and frees it,
// on every way out of the scope.
class WaitingDialogScope {
 public:
  WaitingDialogScope();
  // A wait that can be left (WaitingDialog::Describe).
  explicit WaitingDialogScope(const WaitDescription& wait);
  ~WaitingDialogScope();
  WaitingDialogScope(const WaitingDialogScope&) = delete;
  WaitingDialogScope& operator=(const WaitingDialogScope&) = delete;

  void Progress(int64_t elapsedMs, int64_t leftMs);
  // Cancel was pressed in the dialog, or CancelWaits was called while the scope lived.
  bool CancelAsked() const;

 private:
  std::unique_ptr<WaitingDialog> dialog_;
  bool cancellable_ = false;
  uint64_t generation_ = 0;
};

// Asks every wait that can be left and runs now to stop, as its Cancel would (a dialog closed
// by its title bar while it waits).
void CancelWaits();

}  // namespace talvoris
