#pragma once
// Lists whose selection stands for a value the dialog will write: a click on the empty part of
// the list (below its last entry) or a Ctrl-click on the chosen entry would clear the choice
// without a word, and Set would then write nothing for it. Such clicks leave the choice as it is.
class QAbstractItemView;

namespace talvoris {

void KeepSelectionOnEmptyClicks(QAbstractItemView* list);

}  // namespace talvoris
