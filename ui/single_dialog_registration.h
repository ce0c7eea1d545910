#pragma once
// Hooks the single-purpose dialogs into the window layer: a tile whose item selects TInquiry,
// TInkDry, TNormalSet, TTime or THorizontal opens it (ui/item_dialogs.h); items of other kinds
// keep going where they went before.
namespace talvoris {

void RegisterSingleDialogs();

}  // namespace talvoris
