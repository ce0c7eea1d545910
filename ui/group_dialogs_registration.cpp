// Hooks the sub-group dialog and the card group dialog into the item dialog. Each dialog has
// one instance, made when first needed in whichever run mode opens it and kept beside the
// top-level window it was opened from (the item dialog in run mode 1, the main window
// otherwise), so it is reused for every showing and freed with that window.
#include <QPointer>

#include <cstdint>

#include "platform/message_box.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "ui/card_group_dialog.h"
#include "ui/group_dialog_support.h"
#include "ui/qt_platform.h"
#include "ui/set_group_item_dialog.h"
#include "ui/set_item_dialog.h"

namespace talvoris {
namespace {

// The instance for the window above `owner`; a new one when there is none yet or the one there
// belongs to another window.
template <typename Dialog>
Dialog* InstanceFor(QPointer<Dialog>& slot, QWidget* owner) {
  QWidget* root = OwnerRoot(owner);
  if (!root) return nullptr;
  if (slot && slot->parentWidget() != root) delete slot.data();
  if (!slot) slot = new Dialog(root);
  return slot.data();
}

QPointer<TFormSetGroupItem>& SubGroupSlot() {
  static QPointer<TFormSetGroupItem> slot;
  return slot;
}

QPointer<TfrmInvoiceType_SetGruop>& CardGroupSlot() {
  static QPointer<TfrmInvoiceType_SetGruop> slot;
  return slot;
}

// Centred on the dialog that opens it.
void CentreOn(QWidget& dialog, const QWidget* owner) {
  if (!owner) return;
  const QRect area = owner->frameGeometry();
  dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
}

template <typename Dialog, typename Prepare>
void ShowModally(Dialog* shared, QWidget* owner, Prepare&& prepare) {
  if (shared) {
    if (!prepare(*shared)) return;
    CentreOn(*shared, owner);
    shared->exec();
    return;
  }
  // Without an owner window there is nothing to keep the instance beside.
  Dialog local;
  if (!prepare(local)) return;
  local.exec();
}

}  // namespace

TFormSetGroupItem* SubGroupDialogInstance(QWidget* owner) { return InstanceFor(SubGroupSlot(), owner); }

TfrmInvoiceType_SetGruop* CardGroupDialogInstance(QWidget* owner) { return InstanceFor(CardGroupSlot(), owner); }

void OpenSubGroupDialog(const std::string& ruleTitle, int32_t subGroup, QWidget* owner) {
  ShowModally(SubGroupDialogInstance(owner), owner, [&](TFormSetGroupItem& dialog) {
    try {
      dialog.SetParameters(ruleTitle, subGroup);
    } catch (const SubGroupOutOfIndex& e) {
      Trace("%s", e.what());
      ShowMessageBox(GlobalStrings.OutOfIndex + "\r\n" + e.what(), GlobalStrings.HintTitle, MsgIcon::Error,
                     MsgButtons::Ok, owner);
      return false;
    }
    return true;
  });
}

void OpenCardGroupDialog(const std::string& caption, int32_t position, QWidget* owner) {
  ShowModally(CardGroupDialogInstance(owner), owner, [&](TfrmInvoiceType_SetGruop& dialog) {
    dialog.ApplyLayout(position);
    dialog.setWindowTitle(UiText(caption));
    return true;
  });
}

void RegisterGroupDialogs() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  SetSubGroupDialogOpener(OpenSubGroupDialog);
  SetCardGroupDialogOpener(OpenCardGroupDialog);
}

}  // namespace talvoris
