#pragma once
// What an item of the maintenance page stands for, by its Name and Icon: the rule by which the
// main window picks the dialog a tile opens, and by which talvoris-ctl names the item's action.
#include "menu/scheme_records.h"

namespace talvoris {

enum class MaintItemKind {
  kAlignment,   // Icon "Ink_Adjust"
  kInquiry,     // Name "Ink_Inquiry"
  kDryingTime,  // Name "Ink_Dry"
  kNormalSet,   // Name "NormalSet": a plain setting
  kClock,       // Name "Ink_Timer"
  kVertical,    // Icon "Ink_Horizontal"
  kOther,       // an item of the item settings dialog (with its ink action, if any, by Icon)
};

// Checked in this order: an item matching two rules takes the first.
inline MaintItemKind MaintItemKindOf(const TSettingItem& item) {
  if (item.Icon == "Ink_Adjust") return MaintItemKind::kAlignment;
  if (item.Name == "Ink_Inquiry") return MaintItemKind::kInquiry;
  if (item.Name == "Ink_Dry") return MaintItemKind::kDryingTime;
  if (item.Name == "NormalSet") return MaintItemKind::kNormalSet;
  if (item.Name == "Ink_Timer") return MaintItemKind::kClock;
  if (item.Icon == "Ink_Horizontal") return MaintItemKind::kVertical;
  return MaintItemKind::kOther;
}

}  // namespace talvoris
