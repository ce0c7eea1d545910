// Hooks the item settings dialog into the window layer: the main window's ordinary items and
// run mode 1.
#include <QApplication>
#include <memory>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/exit_codes.h"
#include "platform/message_box.h"
#include "platform/trace.h"
#include "ui/item_dialogs.h"
#include "ui/set_group_item_dialog.h"
#include "ui/set_item_dialog.h"
#include "ui/windows.h"

namespace talvoris {

void OpenSetItemDialog(QWidget* owner) {
  TfrmSetItem dialog(owner);
  dialog.exec();
}

int RunSetItemDialogMode() {
  // The item dialog of run mode 1 works on the base page.
  CurrentPage = 1;
  TfrmSetItem dialog;
  QObject::connect(&dialog, &QDialog::finished, QApplication::instance(), &QCoreApplication::quit,
                   Qt::QueuedConnection);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  const int result = ExecUnlessStopped();
  return result == 0 ? kExitDone : kExitUnexpectedError;
}

void RegisterSetItemDialog() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterItemDialog(ItemDialogKind::kSetItem,
                     [](const TSettingItem&, ItemDialogKind, QWidget* owner) { OpenSetItemDialog(owner); });
  SetItemDialogModeRunner(RunSetItemDialogMode);
  // The group dialogs that the item dialog opens.
  RegisterGroupDialogs();
}

}  // namespace talvoris
