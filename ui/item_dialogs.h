#pragma once
// What a tile of the main window opens, and what run mode 1 opens. The dialogs themselves live
// in their own modules; they register here, so the main window does not depend on them and
// works (with an information box) before they exist.
#include <functional>

#include "menu/scheme_records.h"

class QWidget;

namespace talvoris {

// The dialog an item selects, tested in this order: Icon "Ink_Adjust", Name "Ink_Inquiry",
// Name "Ink_Dry", Name "NormalSet", Name "Ink_Timer", Icon "Ink_Horizontal", any other item.
enum class ItemDialogKind {
  kInkSet,      // TfrmInkSet: ink alignment
  kInquiry,     // TInquiry: page count and ink level
  kInkDry,      // TInkDry: drying time
  kNormalSet,   // TNormalSet: plain settings
  kTime,        // TTime: printer clock
  kHorizontal,  // THorizontal: vertical adjustment
  kSetItem,     // TfrmSetItem: the item settings dialog
};

ItemDialogKind ChooseItemDialog(const TSettingItem& item);
// The form class of a kind ("TfrmSetItem", ...), for traces and boxes.
const char* ItemDialogClassName(ItemDialogKind kind);

// Opens the dialog of `kind` for `item` (CurrentPage and CurrentItem already name it), shows it
// modally and frees it before returning. `owner` is the main window, hidden meanwhile.
using ItemDialogOpener = std::function<void(const TSettingItem& item, ItemDialogKind kind, QWidget* owner)>;

// Installs the opener and returns the previous one; an empty opener restores the default.
ItemDialogOpener SetItemDialogOpener(ItemDialogOpener opener);

// Opens the dialog through the installed opener; without one, an information box says that
// this dialog is not part of the program yet.
void OpenItemDialog(const TSettingItem& item, ItemDialogKind kind, QWidget* owner);

// Run mode 1: creates the item dialog as the main form (with the dialogs it uses beside it),
// runs the message loop until it closes and returns the exit code.
using ItemDialogModeRunner = std::function<int()>;
ItemDialogModeRunner SetItemDialogModeRunner(ItemDialogModeRunner runner);
// The installed runner; empty when none.
ItemDialogModeRunner CurrentItemDialogModeRunner();

}  // namespace talvoris
