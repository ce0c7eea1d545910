#pragma once
// What a tile of the main window opens, and what run mode 1 opens. The dialogs themselves live
// in their own modules; each registers itself here for its kind (RegisterItemDialog), so the
// main window does not depend on them. A kind nobody registered gets the one box of a function
// that is not available (ShowFunctionNotAvailable).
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

// Registers the dialog of one kind (a dialog module calls this once when the window layer
// starts); returns the opener it replaces. An empty opener takes the kind back to the box of
// a function that is not available.
ItemDialogOpener RegisterItemDialog(ItemDialogKind kind, ItemDialogOpener opener);

// Installs an opener for every kind, ahead of the registered ones (tests record what the main
// window opens), and returns the previous one; an empty opener removes it.
ItemDialogOpener SetItemDialogOpener(ItemDialogOpener opener);

// Opens the dialog through the opener installed for every kind, else the one registered for
// `kind`, else shows ShowFunctionNotAvailable.
void OpenItemDialog(const TSettingItem& item, ItemDialogKind kind, QWidget* owner);

// The information box of a function this build does not offer yet, in the user's language
// (key FunctionNotAvailable), owned by `owner`.
void ShowFunctionNotAvailable(QWidget* owner);

// Run mode 1: creates the item dialog as the main form (with the dialogs it uses beside it),
// runs the message loop until it closes and returns the exit code.
using ItemDialogModeRunner = std::function<int()>;
ItemDialogModeRunner SetItemDialogModeRunner(ItemDialogModeRunner runner);
// The installed runner; empty when none.
ItemDialogModeRunner CurrentItemDialogModeRunner();

}  // namespace talvoris
