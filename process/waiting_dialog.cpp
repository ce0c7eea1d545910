/*
 * Shows a waiting dialog for as long as a scope object lives, using whichever factory is installed
 * when the scope begins. Cancelling reaches a scope by two ways, its own dialog and a global
 * counter, and CancelAsked merely reports it; the waiting code has to poll and stop itself.
 */
#include "process/waiting_dialog.h"

#include <atomic>
#include <mutex>

namespace talvoris {
namespace {

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}

WaitingDialogFactory& Factory() {
  static WaitingDialogFactory factory;
  return factory;
}

// Bumped by CancelWaits: a scope that began before the bump was asked to stop.
std::atomic<uint64_t> g_cancelGeneration{0};

}  // namespace

WaitingDialogFactory SetWaitingDialogFactory(WaitingDialogFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  WaitingDialogFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}

namespace {

std::unique_ptr<WaitingDialog> MakeDialog() {
  WaitingDialogFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    // Copied under the lock but called after its release, so a factory that itself calls
    // SetWaitingDialogFactory does not deadlock.
    factory = Factory();
  }
  return factory ? factory() : nullptr;
}

}  // namespace

WaitingDialogScope::WaitingDialogScope() : dialog_(MakeDialog()) {
  if (dialog_) dialog_->Show();
}

WaitingDialogScope::WaitingDialogScope(const WaitDescription& wait)
    : dialog_(MakeDialog()), cancellable_(true), generation_(g_cancelGeneration.load()) {
  if (!dialog_) return;
  dialog_->Describe(wait);
  dialog_->Progress(0, wait.longestMs);
  dialog_->Show();
}

WaitingDialogScope::~WaitingDialogScope() {
  if (dialog_) dialog_->Hide();
}

void WaitingDialogScope::Progress(int64_t elapsedMs, int64_t leftMs) {
  if (dialog_) dialog_->Progress(elapsedMs, leftMs);
}

bool WaitingDialogScope::CancelAsked() const {
  if (!cancellable_) return false;
  // A scope begun at generation 4 reports a cancel once CancelWaits makes it 5, even without a
  // dialog; one begun afterwards stores 5 and is unaffected.
  return g_cancelGeneration.load() != generation_ || (dialog_ && dialog_->CancelAsked());
}

void CancelWaits() { ++g_cancelGeneration; }

}  // namespace talvoris
