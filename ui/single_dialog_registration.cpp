#include "ui/single_dialog_registration.h"

#include <memory>
#include <utility>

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
  Dialog dialog(owner);
  dialog.exec();
}

}  // namespace

void RegisterSingleDialogs() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  auto previous = std::make_shared<ItemDialogOpener>();
  *previous = SetItemDialogOpener([previous](const TSettingItem& item, ItemDialogKind kind, QWidget* owner) {
    switch (kind) {
      case ItemDialogKind::kInquiry: return ShowModal<TInquiry>(owner);
      case ItemDialogKind::kInkDry: return ShowModal<TInkDry>(owner);
      case ItemDialogKind::kNormalSet: return ShowModal<TNormalSet>(owner);
      case ItemDialogKind::kTime: return ShowModal<TTime>(owner);
      case ItemDialogKind::kHorizontal: return ShowModal<THorizontal>(owner);
      default: break;
    }
    if (*previous) {
      (*previous)(item, kind, owner);
    } else {
      // The window layer's own answer for a dialog that is not there. OpenItemDialog runs a
      // copy of the opener, so this one may step aside meanwhile.
      ItemDialogOpener self = SetItemDialogOpener(nullptr);
      OpenItemDialog(item, kind, owner);
      SetItemDialogOpener(std::move(self));
    }
  });
}

}  // namespace talvoris
