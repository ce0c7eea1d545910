/*
 * Decides which dialog a menu item opens and opens it through functions that other modules
 * install, so this code needs no dialog class. OpenItemDialog tries the opener set for every kind,
 * then the one registered for the kind, then shows the box of an unavailable function. The openers
 * and the mode runner live in function statics, built at first use, so they can be installed at
 * any point of start-up.
 */
#include "ui/item_dialogs.h"

#include <map>
#include <utility>

#include "maint/item_kind.h"
#include "process/global_strings.h"
#include "process/program_texts.h"
#include "platform/message_box.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

// Set and used on the main thread only, like the windows.
ItemDialogOpener& Opener() {
  static ItemDialogOpener opener;
  return opener;
}

std::map<ItemDialogKind, ItemDialogOpener>& Registered() {
  static std::map<ItemDialogKind, ItemDialogOpener> registered;
  return registered;
}

ItemDialogModeRunner& ModeRunner() {
  static ItemDialogModeRunner runner;
  return runner;
}

}  // namespace

ItemDialogKind ChooseItemDialog(const TSettingItem& item) {
  // There is no default case, so a compiler can warn when a new item kind is not handled. Note
  // that kVertical leads to kHorizontal.
  switch (MaintItemKindOf(item)) {
    case MaintItemKind::kAlignment: return ItemDialogKind::kInkSet;
    case MaintItemKind::kInquiry: return ItemDialogKind::kInquiry;
    case MaintItemKind::kDryingTime: return ItemDialogKind::kInkDry;
    case MaintItemKind::kNormalSet: return ItemDialogKind::kNormalSet;
    case MaintItemKind::kClock: return ItemDialogKind::kTime;
    case MaintItemKind::kVertical: return ItemDialogKind::kHorizontal;
    case MaintItemKind::kOther: break;
  }
  return ItemDialogKind::kSetItem;
}

const char* ItemDialogClassName(ItemDialogKind kind) {
  switch (kind) {
    case ItemDialogKind::kInkSet: return "TfrmInkSet";
    case ItemDialogKind::kInquiry: return "TInquiry";
    case ItemDialogKind::kInkDry: return "TInkDry";
    case ItemDialogKind::kNormalSet: return "TNormalSet";
    case ItemDialogKind::kTime: return "TTime";
    case ItemDialogKind::kHorizontal: return "THorizontal";
    case ItemDialogKind::kSetItem: return "TfrmSetItem";
  }
  // Reached only by a value outside the enum; the result is never null and can go straight to a
  // %s.
  return "TfrmSetItem";
}

// The caller can keep the returned opener and install it again later.
ItemDialogOpener SetItemDialogOpener(ItemDialogOpener opener) {
  ItemDialogOpener previous = std::move(Opener());
  Opener() = std::move(opener);
  return previous;
}

ItemDialogOpener RegisterItemDialog(ItemDialogKind kind, ItemDialogOpener opener) {
  // The first registration of a kind creates an empty entry here, so an empty opener is returned.
  ItemDialogOpener previous = std::move(Registered()[kind]);
  Registered()[kind] = std::move(opener);
  return previous;
}

void OpenItemDialog(const TSettingItem& item, ItemDialogKind kind, QWidget* owner) {
  // Also a copy, so the running opener survives being replaced from within its dialog.
  if (ItemDialogOpener opener = Opener()) {
    opener(item, kind, owner);
    return;
  }
  // An entry may hold an empty opener, and calling that would throw, hence the second test.
  if (auto it = Registered().find(kind); it != Registered().end() && it->second) {
    ItemDialogOpener registered = it->second;  // a copy: the dialog may register others
    registered(item, kind, owner);
    return;
  }
  Trace("no dialog %s for item %s", ItemDialogClassName(kind), item.Name.c_str());
  ShowFunctionNotAvailable(owner);
}

void ShowFunctionNotAvailable(QWidget* owner) {
  ShowMessageBox(ProgramText("FunctionNotAvailable", "This function is not available in this version of the program."),
                 GlobalStrings.HintTitle, MsgIcon::Information, MsgButtons::Ok, owner);
}

ItemDialogModeRunner SetItemDialogModeRunner(ItemDialogModeRunner runner) {
  ItemDialogModeRunner previous = std::move(ModeRunner());
  ModeRunner() = std::move(runner);
  return previous;
}

// Returns a copy; test it before the call, since an empty std::function throws.
ItemDialogModeRunner CurrentItemDialogModeRunner() { return ModeRunner(); }

}  // namespace talvoris
