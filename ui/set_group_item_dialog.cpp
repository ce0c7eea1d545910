/*
 * Shows the items of one menu page as lists of choices, selects the printer's present values and
 * writes the user's choices back as one command. SetParameters picks the page; a showing then lays
 * the dialog out, reads the values and selects them. The set button turns the selections into hex
 * text, then bytes, then a USB write. A row number ties a list entry to the rule value at the same
 * position. m_bExchanging, handed to ControlLock, marks a read or write in progress and keeps the
 * dialog from starting another or closing.
 */
#include "ui/set_group_item_dialog.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "comm/hex_text.h"
#include "comm/usb_port.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"
#include "platform/strings.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "ui/group_dialog_support.h"
#include "ui/list_clicks.h"
#include "ui/qt_platform.h"
#include "ui/value_text.h"

namespace talvoris {
namespace {

constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kMargin = 8;
// Item index i sits in column i % 4 and row i / 4, so index 5 goes to left 174, top 167. LayOut
// shifts these places when lists grow.
constexpr int kRowTop[2] = {8, 167};
constexpr int kColumnLeft[4] = {3, 174, 345, 519};
constexpr int kListLeft = 7;
constexpr int kListTop = 22;
constexpr int kListWidth = 154;
constexpr int kListHeight = 116;
constexpr int kGroupTitleHeight = 18;
// Entries a list shows at most before it scrolls, and the room an entry's text needs beside it.
constexpr int kMaxListRows = 12;
constexpr int kListTextPadding = 8;

// Pairs of hex digits separated by blanks, as the printer menu writes commands. Anything else
// would become other bytes than the menu meant once the pairs are read.
bool IsHexPairText(std::string_view text) {
  size_t i = 0;
  // Each turn skips one blank or takes one whole pair. "1B 40" passes; "1B4" and "1B40" fail at
  // the character right after the first pair, and "1" fails for want of a second digit. Text
  // without any pair passes.
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    i += 2;
    if (i < text.size() && text[i] != ' ') return false;
  }
  return true;
}

// Can be null, so the callers test it before use.
TSchemeOptions2* Model() { return SchemeOptions.get(); }

// The selected entry of a single-selection list, or -1.
int SelectedRow(const QListWidget* list) {
  // Asks for the selection and not the current row, because an entry can be current without being
  // selected.
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->row(selected.first());
}

}  // namespace

SubGroupOutOfIndex::SubGroupOutOfIndex(int32_t subGroup)
    : std::out_of_range("SubGroup out of index: " + std::to_string(subGroup)) {}

// ---- creation ---------------------------------------------------------------------------

TFormSetGroupItem::TFormSetGroupItem(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName("FormSetGroupItem");
  setFont(DialogFont());
  setModal(true);
  // Must come before FormCreate, which writes texts into these controls.
  CreateControls();
  FormCreate();
}

void TFormSetGroupItem::CreateControls() {
  m_pnlClient = new QWidget(this);
  m_pnlClient->setObjectName("pnlClient");
  for (int i = 0; i < kMaxItems; ++i) {
    auto* panel = new QWidget(m_pnlClient);
    panel->setObjectName(QString("pnlItem%1").arg(i + 1));
    panel->setGeometry(kColumnLeft[i % kPanelsPerRow], kRowTop[i / kPanelsPerRow], kPanelWidth, kPanelHeight);
    auto* label = new QLabel(panel);
    label->setObjectName(QString("lblName%1").arg(i + 1));
    label->setGeometry(kListLeft, 6, kListWidth, 15);
    auto* list = new QListWidget(panel);
    list->setObjectName(QString("lst%1").arg(i + 1));
    list->setGeometry(kListLeft, kListTop, kListWidth, kListHeight);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    KeepSelectionOnEmptyClicks(list);
    // Panels stay hidden until LayOut knows how many items the page has.
    panel->hide();
    m_pnlItem[i] = panel;
    m_lblName[i] = label;
    m_lst[i] = list;
  }
  m_grp1 = new QGroupBox(this);
  m_grp1->setObjectName("grp1");
  QFont bold = font();
  bold.setBold(true);
  m_grp1->setFont(bold);
  m_lblInfo = new QLabel(m_grp1);
  m_lblInfo->setObjectName("lblInfo");
  QFont plain = font();
  plain.setBold(false);  // the group's title is bold, its text is not
  m_lblInfo->setFont(plain);
  m_lblInfo->setWordWrap(true);
  m_lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  m_pnlBottom = new QWidget(this);
  m_pnlBottom->setObjectName("pnlBottom");
  auto button = [this](const char* name) {
    auto* b = new QPushButton(m_pnlBottom);
    b->setObjectName(name);
    // Enter must never write the group by accident.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
  };
  m_btnSet = button("btnSet");
  m_btnCancel = button("btnCancel");
  connect(m_btnSet, &QPushButton::clicked, this, [this] { btnSetClick(); });
  connect(m_btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  // The outer height counts the caption: 440 + 27 = 467, from which LayoutForm takes the 27 off
  // again.
  LayoutForm(kDesignedClientWidth, kDesignedClientHeight + kFrameHeight);
}

void TFormSetGroupItem::FormCreate() {
  m_grp1->setTitle(UiText(GlobalStrings.ParametersNoteTitle));
  m_btnSet->setText(UiText(GlobalStrings.ParametersBtnSet));
  m_btnCancel->setText(UiText(GlobalStrings.ParametersBtnCancel));
}

// Call it before showing the dialog: LayOut and the read use m_pm, and the note is formatted with
// the window title. The range test comes first, so a refused number leaves title and page as they
// were. Sub-group 2 gives page 129; 129 would give 256, which is 0 in a byte.
void TFormSetGroupItem::SetParameters(const std::string& strCaption, int32_t iSubGroup) {
  // Only the sub-group pages 127 + 0 ... 191 are this dialog's; a number that wrapped round a
  // byte would land on the base or advanced page and write those items.
  if (iSubGroup < 0 || iSubGroup > kMaxSubGroup) throw SubGroupOutOfIndex(iSubGroup);
  setWindowTitle(UiText(strCaption));
  m_pm = static_cast<uint8_t>(iSubGroup + kPageOffset);
}

// ---- layout -----------------------------------------------------------------------------

void TFormSetGroupItem::LayoutForm(int outerWidth, int outerHeight) {
  m_iOuterWidth = outerWidth;
  m_iOuterHeight = outerHeight;
  const int w = outerWidth;
  const int client = outerHeight - kFrameHeight;
  setFixedSize(w, client);
  m_pnlBottom->setGeometry(0, client - kBottomPanelHeight, w, kBottomPanelHeight);
  m_grp1->setGeometry(kMargin, client - kBottomPanelHeight - kInfoHeight, w - 2 * kMargin, kInfoHeight - 4);
  m_lblInfo->setGeometry(kMargin, kGroupTitleHeight, m_grp1->width() - 2 * kMargin,
                         m_grp1->height() - kGroupTitleHeight - 4);
  // Never negative, even for a form lower than the note and button panels together.
  m_pnlClient->setGeometry(0, 0, w, std::max(client - kBottomPanelHeight - kInfoHeight, 0));
  const int top = (kBottomPanelHeight - kButtonHeight) / 2;
  m_btnCancel->setGeometry(w - kMargin - kButtonWidth, top, kButtonWidth, kButtonHeight);
  m_btnSet->setGeometry(m_btnCancel->x() - kMargin - kButtonWidth, top, kButtonWidth, kButtonHeight);
}

// Fits the dialog to the page in m_pm: fills the lists, measures their texts, then places panels
// and sizes the form. It must run before ReadGroupValues, which relies on m_iItems and on filled
// lists.
void TFormSetGroupItem::LayOut() {
  TSchemeOptions2* model = Model();
  m_iItems = model ? model->GetItemLength(m_pm) : 0;
  const int n = m_iItems;
  const int shown = std::min(n, kMaxItems);

  // Set again at each showing, since a successful write leaves another word on btnCancel.
  m_grp1->setTitle(UiText(GlobalStrings.ParametersNoteTitle));
  m_btnSet->setText(UiText(GlobalStrings.ParametersBtnSet));
  m_btnCancel->setText(UiText(GlobalStrings.ParametersBtnCancel));

  TSettingItem first;
  // The first item's note serves the whole group; without items, a default item supplies it.
  if (model && n > 0) model->GetItem(m_pm, 0, first);
  m_lblInfo->setText(UiText(FormatNote(first.Note, windowTitle().toStdString())));

  for (int i = 0; i < kMaxItems; ++i) {
    if (i >= shown) {
      // Panels of an earlier, larger group go: their lists are not this group's.
      m_pnlItem[i]->hide();
      m_lst[i]->clear();
      continue;
    }
    TSettingItem item;
    // No null test is needed here: without a model, shown is 0 and the loop never gets this far.
    model->GetItem(m_pm, i, item);
    m_pnlItem[i]->show();
    m_lblName[i]->setText(UiText(item.Title));
    m_lblName[i]->setToolTip(UiText(item.Title));
    QStringList titles;
    for (const std::string& t : item.RuleValues.RuleTitle) titles << UiText(t);
    m_lst[i]->clear();
    m_lst[i]->addItems(titles);
  }
  // Until the printer's values are read nothing may look chosen, as a selected entry would be
  // written by the set button.
  ClearSelections();

  // The designed sizes, grown where the texts of this group need more in this language: each
  // row of lists tall enough for its longest list (up to kMaxListRows entries), each column
  // wide enough for its widest title or entry (with a scroll bar beside the entries when they
  // still do not all fit), so no title is cut or hidden behind a scroll bar.
  int listHeight[2] = {kListHeight, kListHeight};
  for (int i = 0; i < shown; ++i) {
    QListWidget* list = m_lst[i];
    const int rows = std::min(list->count(), kMaxListRows);
    const int row = list->count() > 0 ? list->sizeHintForRow(0) : 0;
    // Takes the first entry's height for every entry. Ten entries of 17 pixels with a frame of 1
    // need 172 and raise the row from 116; twenty entries count as twelve and need 206.
    listHeight[i / kPanelsPerRow] = std::max(listHeight[i / kPanelsPerRow], rows * row + 2 * list->frameWidth());
  }
  int listWidth[kPanelsPerRow] = {kListWidth, kListWidth, kListWidth, kListWidth};
  // A second pass, because whether a list scrolls depends on the final height of its row, which
  // the pass above has just settled.
  for (int i = 0; i < shown; ++i) {
    QListWidget* list = m_lst[i];
    const int rows = list->count();
    const int row = rows > 0 ? list->sizeHintForRow(0) : 0;
    const bool scrolls = rows * row + 2 * list->frameWidth() > listHeight[i / kPanelsPerRow];
    const int entries = (rows > 0 ? list->sizeHintForColumn(0) : 0) + 2 * list->frameWidth() + kListTextPadding +
                        (scrolls ? list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list) : 0);
    const int title = m_lblName[i]->fontMetrics().horizontalAdvance(m_lblName[i]->text()) + 2;
    listWidth[i % kPanelsPerRow] = std::max({listWidth[i % kPanelsPerRow], entries, title});
  }
  int left[kPanelsPerRow];
  int grown = 0;
  for (int c = 0; c < kPanelsPerRow; ++c) {
    // Each column moves right by what the columns before it gained. If column 0 needs 200 instead
    // of 154, column 1 starts at 174 + 46 = 220.
    left[c] = kColumnLeft[c] + grown;
    grown += listWidth[c] - kListWidth;
  }
  // What the first row gained pushes the second row down and is added to the form's height.
  const int tallerFirst = listHeight[0] - kListHeight;
  for (int i = 0; i < kMaxItems; ++i) {
    const int c = i % kPanelsPerRow;
    const int r = i / kPanelsPerRow;
    const int top = kRowTop[r] + (r == 1 ? tallerFirst : 0);
    m_pnlItem[i]->setGeometry(left[c], top, kPanelWidth + listWidth[c] - kListWidth,
                              kPanelHeight + listHeight[r] - kListHeight);
    m_lblName[i]->setGeometry(kListLeft, 6, listWidth[c], 15);
    m_lst[i]->setGeometry(kListLeft, kListTop, listWidth[c], listHeight[r]);
  }

  // The second row's growth counts only when that row is in use.
  int height = n > kPanelsPerRow ? kTallHeight : kLowHeight;
  height += tallerFirst + (n > kPanelsPerRow ? listHeight[1] - kListHeight : 0);
  // The first row's last panel in use sets the width; four items (and none) keep the designed
  // width, whatever an earlier showing chose.
  int width = kDesignedClientWidth;
  // Index of the last column in use: 0 for one item, 2 for three, and 3 for four or more. No items
  // also give 0, which keeps the index valid.
  const int last = std::min(std::max(n, 1), kPanelsPerRow) - 1;
  // Two items give 174 + 170 + 10 = 354, and five to eight give 699. The growth of the columns in
  // use is added below.
  if (n >= 1 && n != kPanelsPerRow) width = kColumnLeft[last] + kPanelWidth + kRightGap;
  for (int c = 0; c <= last; ++c) width += listWidth[c] - kListWidth;
  LayoutForm(width, height);
}

void TFormSetGroupItem::ClearSelections() {
  for (QListWidget* list : m_lst) {
    list->clearSelection();
    // Clears the current row too, so no entry keeps the focus mark without being selected.
    list->setCurrentRow(-1, QItemSelectionModel::Clear);
  }
}

// Counts from 1 like the object names; null for a number outside 1 to 8.
QListWidget* TFormSetGroupItem::List(int n) const { return n >= 1 && n <= kMaxItems ? m_lst[n - 1] : nullptr; }

// ---- showing and reading ----------------------------------------------------------------

void TFormSetGroupItem::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored. They must not refill the lists and lose the user's choices.
  if (!event->spontaneous()) {
    m_bFormShowDone = false;
    LayOut();
    m_bReadPending = true;
    // A zero timer fires once control is back in the event loop, so the dialog can appear before
    // the read begins. The lambda tests m_bReadPending again because FormShow or done may have
    // cleared it meanwhile.
    QTimer::singleShot(0, this, [this] {
      if (!m_bReadPending) return;
      m_bReadPending = false;
      ReadGroupValues();
      m_bFormShowDone = true;
      emit formShowDone();
      if (m_bOffUsb) reject();  // told once; nothing here can reach the printer
    });
  }
  QDialog::showEvent(event);
}

void TFormSetGroupItem::FormShow() {
  // Cancels a read still waiting on showEvent's timer, so the values are not read twice.
  m_bReadPending = false;
  LayOut();
  ReadGroupValues();
  m_bFormShowDone = true;
  emit formShowDone();
  if (m_bOffUsb) reject();
}

bool TFormSetGroupItem::ReadGroupValues() {
  ClearSelections();
  TSchemeOptions2* model = Model();
  // A page without items counts as read; a missing model or a running exchange does not.
  if (!model || m_iItems <= 0 || m_bExchanging) return m_iItems <= 0;
  ControlLock lock(m_bExchanging, {m_pnlClient, m_btnSet, m_btnCancel});
  const UsbRoad road = FindUsbRoad();
  // Noted before the early returns below, because the callers close the dialog on it after this
  // method has ended.
  m_bOffUsb = road.OffUsb();
  if (!UsbRoadUsableOrTell(road, this)) return false;
  // A failure that switches AffirmReadDisable on is still told once.
  const bool silent = model->GlobalInfos().AffirmReadDisable;
  if (!model->GetPrinterValues_ForPage(road.index, m_pm)) {
    // The model's values are not the printer's: nothing is selected.
    Trace("sub-group page %u: the printer's values were not read", m_pm);
    if (!silent)
      ShowMessageBox(GlobalStrings.ReadTimeout, GlobalStrings.ErrorTitle, MsgIcon::Warning, MsgButtons::Ok, this);
    return false;
  }
  const int shown = std::min<int>(m_iItems, kMaxItems);
  for (int i = 0; i < shown; ++i) {
    TSettingItem item;
    model->GetItem(m_pm, i, item);
    SelectRuleValue(m_lst[i], i, item.ValueCurrent);
  }
  return true;
}

// Turns a printer value into a list row. With rule values 0, 5, 5 the value 5 selects row 2. A
// value that matches none leaves the list unselected, and the set command then skips that item.
void TFormSetGroupItem::SelectRuleValue(QListWidget* list, int32_t itemIndex, int32_t value) {
  if (!list) return;
  list->clearSelection();
  list->setCurrentRow(-1, QItemSelectionModel::Clear);
  TSettingItem item;
  if (TSchemeOptions2* model = Model()) model->GetItem(m_pm, itemIndex, item);
  int chosen = -1;
  const std::vector<int32_t>& values = item.RuleValues.RuleValue;
  for (size_t j = 0; j < values.size(); ++j) {
    if (values[j] == value) chosen = static_cast<int>(j);  // the last equal value wins
  }
  // Titles and values are separate arrays, so a value can exist without a list entry.
  if (chosen >= 0 && chosen < list->count()) list->setCurrentRow(chosen, QItemSelectionModel::ClearAndSelect);
}

// ---- writing ----------------------------------------------------------------------------

std::string TFormSetGroupItem::ComposeItemCommand(uint8_t page, int32_t itemIndex, int32_t listIndex) const {
  // An unselected list arrives here as -1 and adds no text, so its setting is not part of the
  // command.
  if (listIndex < 0) return {};
  TSettingItem item;
  TSchemeOptions2* model = Model();
  if (!model) return {};
  model->GetItem(page, itemIndex, item);
  const std::vector<int32_t>& values = item.RuleValues.RuleValue;
  if (static_cast<size_t>(listIndex) >= values.size()) return {};
  const int32_t v = values[static_cast<size_t>(listIndex)];
  std::string text;
  if (item.nParameterByte == 1 || item.nParameterByte == 2) {
    // One byte in two's complement, two bytes low first in sign and magnitude; a value wider
    // than its bytes was refused before (FirstValueThatDoesNotFit).
    text = SetValueCommandText(item.SetInstruction, item.nParameterByte, v);
  } else {
    // Any other byte count sends the instruction alone, without the chosen value.
    text = std::string(TrimControl(item.SetInstruction));
  }
  // Thrown while the text is still being built, so one bad item stops the whole group before any
  // byte goes out.
  if (!IsHexPairText(text))
    throw CommandTextError("The set command of the item \"" + item.Title + "\" (" + item.Name +
                           ") in the printer menu is not valid hex text: \"" + text + "\". Nothing was sent to the printer.");
  // The blanks keep the last pair, the tail and the next item's first pair apart; run together
  // they would no longer read as separate pairs.
  return text + " " + model->GlobalInfos().InstructionTail + " ";
}

// Walks the selected rows as ComposeGroupCommand does, and must be asked first, since composing
// does not test the range. Items without one or two parameter bytes carry no value and are passed
// over.
std::optional<std::pair<uint32_t, int32_t>> TFormSetGroupItem::FirstValueThatDoesNotFit() const {
  TSchemeOptions2* model = Model();
  if (!model) return std::nullopt;
  const int shown = std::min<int>(m_iItems, kMaxItems);
  for (int i = 0; i < shown; ++i) {
    const int row = SelectedRow(m_lst[i]);
    if (row < 0) continue;
    TSettingItem item;
    model->GetItem(m_pm, i, item);
    const std::vector<int32_t>& values = item.RuleValues.RuleValue;
    if (static_cast<size_t>(row) >= values.size()) continue;
    const int32_t v = values[static_cast<size_t>(row)];
    if ((item.nParameterByte == 1 || item.nParameterByte == 2) && !WireValueFits(v, item.nParameterByte))
      return std::make_pair(item.nParameterByte, v);
  }
  return std::nullopt;
}

// Builds one text: the enter instruction, the selected items in page order, then the save
// instruction. Sending them together means one write covers the whole group.
std::string TFormSetGroupItem::ComposeGroupCommand() const {
  TSchemeOptions2* model = Model();
  if (!model) return {};
  const TTagSections& g = model->GlobalInfos();
  std::string text = g.EnterInstruction + " ";
  const int shown = std::min<int>(m_iItems, kMaxItems);
  for (int i = 0; i < shown; ++i) text += ComposeItemCommand(m_pm, i, SelectedRow(m_lst[i]));
  text += g.SaveInstruction;
  // Tested on the finished text, since each item adds to the length; the error reaches the user
  // through btnSetClick.
  if (text.size() > kMaxCommandTextChars)
    throw CommandTextError("the group's command would be " + std::to_string(text.size()) + " characters long");
  return text;
}

// Checks the values, composes the text, finds the USB road and only then writes. Every failure
// returns with the dialog open and the selections kept, so the user can change them or try again.
void TFormSetGroupItem::btnSetClick() {
  if (m_bExchanging) return;
  bool written = false;
  {
    // Held while the message boxes are open too, so no second exchange can start behind them.
    ControlLock lock(m_bExchanging, {m_pnlClient, m_btnSet, m_btnCancel});
    if (const auto misfit = FirstValueThatDoesNotFit()) {
      ShowMessageBox(ValueDoesNotFitText(misfit->first, misfit->second), GlobalStrings.HintTitle, MsgIcon::Error,
                     MsgButtons::Ok, this);
      return;
    }
    std::string text;
    try {
      text = ComposeGroupCommand();
    } catch (const CommandTextError& e) {
      ShowMessageBox(e.what(), GlobalStrings.HintTitle, MsgIcon::Error, MsgButtons::Ok, this);
      return;
    }
    const Bytes bytes = HexStrToAnsiStr(text, false);
    const UsbRoad road = FindUsbRoad();
    if (!UsbRoadUsableOrTell(road, this)) return;
    Trace("準備寫入命令：%s", text.c_str());
    // Built with an explicit length, because the command may contain zero bytes that would end a C
    // string early.
    const std::string data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The lambda refers to locals of this method, which stay alive because written is read only
    // after the call returns.
    RunWithMessages([&] { written = WriteUSBPrinter(data, road.index); });
    if (!written) {
      ShowMessageBox(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Error, MsgButtons::Ok, this);
      return;
    }
    m_btnCancel->setText(UiText(GlobalStrings.ParametersBtnReturn));
    ShowMessageBox(GlobalStrings.SetPrinterSuccess, GlobalStrings.HintTitle, MsgIcon::Information, MsgButtons::Ok,
                   this);
  }
  // Outside the block on purpose: accept ends in done, which refuses while m_bExchanging is set,
  // so the lock has to be gone first.
  accept();
}

void TFormSetGroupItem::btnCancelClick() {
  if (m_bExchanging) return;
  reject();
}

// ---- closing ----------------------------------------------------------------------------

void TFormSetGroupItem::closeEvent(QCloseEvent* event) {
  // Refuses the title bar's close button during an exchange, before QDialog can turn the event
  // into a reject.
  if (m_bExchanging) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// accept, reject and the Escape key all end here, so this one test holds the dialog open for each
// of them.
void TFormSetGroupItem::done(int result) {
  // An exchange in progress finishes first; a read not yet started is dropped.
  if (m_bExchanging) return;
  // The zero timer may still fire after closing; with the flag cleared it does nothing.
  m_bReadPending = false;
  QDialog::done(result);
}

}  // namespace talvoris
