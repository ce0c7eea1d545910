#pragma once
// The "please wait" window shown around long printer work (the menu download, ...). The core
// has no windows: it asks this hook for one, and the window layer installs a factory that makes
// the real dialog. Without a factory (windowless runs, tools, tests) nothing is shown.
#include <functional>
#include <memory>

namespace talvoris {

class WaitingDialog {
 public:
  virtual ~WaitingDialog() = default;
  // Shown without modality; the caller keeps working and pumps the message queue.
  virtual void Show() = 0;
  virtual void Hide() = 0;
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
  ~WaitingDialogScope();
  WaitingDialogScope(const WaitingDialogScope&) = delete;
  WaitingDialogScope& operator=(const WaitingDialogScope&) = delete;

 private:
  std::unique_ptr<WaitingDialog> dialog_;
};

}  // namespace talvoris
