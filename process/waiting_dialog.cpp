#include "process/waiting_dialog.h"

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

}  // namespace

WaitingDialogFactory SetWaitingDialogFactory(WaitingDialogFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  WaitingDialogFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}

WaitingDialogScope::WaitingDialogScope() {
  WaitingDialogFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = Factory();
  }
  if (factory) dialog_ = factory();
  if (dialog_) dialog_->Show();
}

WaitingDialogScope::~WaitingDialogScope() {
  if (dialog_) dialog_->Hide();
}

}  // namespace talvoris
