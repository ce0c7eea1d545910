/*
 * Ties each single-purpose dialog class to the item kind that opens it. The callbacks ignore the
 * item and kind passed to them, because SharedFormCreate looks the item up through CurrentPage and
 * CurrentItem; those have to be set before a callback runs.
 */
#include "ui/single_dialog_registration.h"

#include "ui/horizontal_dialog.h"
#include "ui/ink_dry_dialog.h"
#include "ui/inquiry_dialog.h"
#include "ui/item_dialogs.h"
#include "ui/normal_set_dialog.h"
#include "ui/time_dialog.h"

namespace talvoris {
namespace {

// Creates the dialog, shows it modally and frees it.
template <typename Dialog>
void ShowModal(QWidget* owner) {
  // exec() returns only when the dialog ends, so a stack object is enough, and each opening starts
  // with fresh state.
  Dialog dialog(owner);
  dialog.exec();
}

}  // namespace

void RegisterSingleDialogs() {
  RegisterItemDialog(ItemDialogKind::kInquiry, [](const TSettingItem&, ItemDialogKind, QWidget* owner) { ShowModal<TInquiry>(owner); });
  RegisterItemDialog(ItemDialogKind::kInkDry, [](const TSettingItem&, ItemDialogKind, QWidget* owner) { ShowModal<TInkDry>(owner); });
  RegisterItemDialog(ItemDialogKind::kNormalSet,
                     [](const TSettingItem&, ItemDialogKind, QWidget* owner) { ShowModal<TNormalSet>(owner); });
  RegisterItemDialog(ItemDialogKind::kTime, [](const TSettingItem&, ItemDialogKind, QWidget* owner) { ShowModal<TTime>(owner); });
  RegisterItemDialog(ItemDialogKind::kHorizontal,
                     [](const TSettingItem&, ItemDialogKind, QWidget* owner) { ShowModal<THorizontal>(owner); });
}

}  // namespace talvoris
