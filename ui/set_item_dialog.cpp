/*
 * Shows one printer menu item in a dialog, reads its current value from the printer, lets the user
 * choose another and writes it back. Showing the window queues FormShow, which takes the item at
 * CurrentPage and CurrentItem, builds a radio, list or picture layout and, except for some ink
 * items, reads the value into it. A choice lands in m_iValueIndex; btnSetClick turns it into
 * command bytes, sends them, reads the value back and stores it in the model. Exchanges run
 * through RunBlocking under an ExchangeLock, whose m_bExchanging flag makes done() refuse to
 * close. Steps that close this dialog or open a further one therefore come after the lock has
 * gone.
 */
#include "ui/set_item_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/waiting_dialog.h"
#include "comm/hex_text.h"
#include "comm/printer_info.h"
#include "comm/usb_port.h"
#include "menu/printer_road.h"
#include "menu/scheme_options.h"
#include "menu/set_command.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "platform/strings.h"
#include "platform/trace.h"
#include "ui/item_dialogs.h"
#include "ui/off_thread.h"
#include "ui/list_clicks.h"
#include "ui/qt_platform.h"
#include "ui/value_text.h"

namespace talvoris {
namespace {

constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kMargin = 8;
constexpr int kGroupTitleHeight = 18;
constexpr int kInfoFootGap = 4;  // below the explanation group's last line
// The export of run mode 1 covers the base items.
constexpr uint8_t kExportPage = 101;

// The hook lives in a function-local static, so it is constructed on first use and can be set from
// any other static initialiser without depending on initialisation order. It starts empty, and
// OpenGroupDialog takes an empty hook as "no such dialog". The two accessors below work the same
// way.
SubGroupDialogOpener& SubGroupOpener() {
  static SubGroupDialogOpener opener;
  return opener;
}

CardGroupDialogOpener& CardGroupOpener() {
  static CardGroupDialogOpener opener;
  return opener;
}

WebAddressOpener& WebOpener() {
  static WebAddressOpener opener;
  return opener;
}

// The size is in pixels, as are the layout constants of this dialog, so text and control boxes
// keep their proportions when the font's points per inch change.
QFont FormFont() {
  QFont font("Tahoma");
  font.setPixelSize(11);
  return font;
}

// Gives the model to code that cannot go on without one. The exception ends the running action and
// reaches the user as the message box of Guarded; places that can do without a model test
// SchemeOptions themselves.
TSchemeOptions2& Model() {
  if (!SchemeOptions) throw std::runtime_error("No printer menu is loaded.");
  return *SchemeOptions;
}

void Box(const std::string& text, const std::string& caption, MsgIcon icon, const QWidget* owner) {
  ShowMessageBox(text, caption, icon, MsgButtons::Ok, owner);
}

std::string BadCommandText(const char* which, const TSettingItem& item, const std::exception& e) {
  return std::string("The ") + which + " command of the item \"" + item.Title + "\" (" + item.Name +
         ") in the printer menu is not valid: " + e.what() + ". Nothing was sent to the printer.";
}

bool IsWebUrl(const QUrl& url) {
  return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

void NotInThisBuild(const std::string& what, QWidget* owner) {
  Trace("%s is not part of this build", what.c_str());
  ShowFunctionNotAvailable(owner);
}

}  // namespace

// Locks the controls for the length of an exchange and keeps the dialog from closing or
// starting another action meanwhile. btnSet ends in setEnabledAtEnd: as it was, unless the
// exchange says otherwise.
class TfrmSetItem::ExchangeLock {
 public:
  // previous_ and setEnabledAtEnd are captured before the body changes the form, so they hold the
  // state from before this lock. Restoring previous_ instead of plain false keeps an outer lock's
  // flag up when locks nest.
  explicit ExchangeLock(TfrmSetItem& form)
      : form_(form), previous_(form.m_bExchanging), setEnabledAtEnd(form.m_btnSet->isEnabled()) {
    form_.m_bExchanging = true;
    form_.m_pnlTop->setEnabled(false);
    form_.m_btnSet->setEnabled(false);
    form_.m_btnCancel->setEnabled(false);
    form_.m_btnDefault->setEnabled(false);
  }
  // Runs on every way out of the exchange, early returns and exceptions included. It has the last
  // word on btnSet: an enabling or disabling done inside the exchange, as by ShowItemValue, is
  // overwritten with setEnabledAtEnd.
  ~ExchangeLock() {
    form_.m_pnlTop->setEnabled(true);
    form_.m_btnCancel->setEnabled(true);
    form_.m_btnDefault->setEnabled(true);
    form_.m_btnSet->setEnabled(setEnabledAtEnd);
    form_.m_bExchanging = previous_;
  }
  ExchangeLock(const ExchangeLock&) = delete;
  ExchangeLock& operator=(const ExchangeLock&) = delete;

 private:
  TfrmSetItem& form_;
  bool previous_;

 public:
  bool setEnabledAtEnd;
};

// Common error boundary of the dialog's actions. A lock taken inside body is already unwound when
// the handler runs, so the controls are usable again behind the error box. The caller continues
// after a failure, which is why callers keep a flag such as confirmed or stay outside body to
// learn how it ended.
void TfrmSetItem::Guarded(const char* what, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    Trace("%s: %s", what, e.what());
    Box(e.what(), GlobalStrings.ErrorTitle, MsgIcon::Error, this);
  }
}

// ---- creation and destruction ----------------------------------------------------------

TfrmSetItem::TfrmSetItem(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName("frmSetItem");
  setFont(FormFont());
  CreateControls();
  Guarded("FormCreate", [this] { FormCreate(); });
}

TfrmSetItem::~TfrmSetItem() {
  // FormDestroy
  m_USBPort.reset();
}

// Builds the controls without texts; FormCreate fills those in afterwards. Each widget gets a Qt
// parent and is deleted with it, so the raw pointers held by the form own nothing.
void TfrmSetItem::CreateControls() {
  m_pnlTop = new QWidget(this);
  m_pnlTop->setObjectName("pnlTop");

  m_pnlType1 = new QWidget(m_pnlTop);
  m_pnlType1->setObjectName("pnlType1");
  m_rg1 = new QGroupBox(m_pnlType1);
  m_rg1->setObjectName("rg1");
  m_rg1Buttons = new QButtonGroup(m_rg1);
  // idClicked comes from clicks and not from setChecked, so SetRadioSelection does not end up in
  // rg1Click. The id is the position of the title in RuleTitle, as given to addButton.
  connect(m_rg1Buttons, &QButtonGroup::idClicked, this, [this](int id) {
    if (!m_bFillingControls) rg1Click(id);
  });

  m_pnlType2 = new QWidget(m_pnlTop);
  m_pnlType2->setObjectName("pnlType2");
  m_lbl1 = new QLabel(m_pnlType2);
  m_lbl1->setObjectName("lbl1");
  m_lst2 = new QListWidget(m_pnlType2);
  m_lst2->setObjectName("lst2");
  // This signal also fires when code changes the selection, for instance when a value read from
  // the printer is shown. m_bFillingControls keeps such changes from counting as a choice by the
  // user, which would enable btnSet.
  connect(m_lst2, &QListWidget::itemSelectionChanged, this, [this] {
    if (!m_bFillingControls) lst2Click();
  });
  // Any click on an entry counts, the one already chosen too (it may be the value to write).
  connect(m_lst2, &QListWidget::itemClicked, this, [this] {
    if (!m_bFillingControls) lst2Click();
  });
  KeepSelectionOnEmptyClicks(m_lst2);

  // The picture layout of the ink maintenance items.
  m_pnlType3 = new QWidget(m_pnlTop);
  m_pnlType3->setObjectName("pnlType3");
  m_tsb3 = new QScrollArea(m_pnlType3);
  m_tsb3->setObjectName("tsb3");
  m_pnlType3->hide();

  m_pnlInfo = new QWidget(m_pnlTop);
  m_pnlInfo->setObjectName("pnlInfo");
  m_grp1 = new QGroupBox(m_pnlInfo);
  m_grp1->setObjectName("grp1");
  m_lblInfo = new QLabel(m_grp1);
  m_lblInfo->setObjectName("lblInfo");
  m_lblInfo->setWordWrap(true);
  m_lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_lblWeb = new QLabel(m_grp1);
  m_lblWeb->setObjectName("lblWeb");
  m_lblWeb->setCursor(Qt::PointingHandCursor);
  m_lblWeb->setStyleSheet("color: blue; text-decoration: underline;");
  // QLabel has no clicked signal, so the form watches the label's mouse events in eventFilter.
  m_lblWeb->installEventFilter(this);
  m_lblWeb->hide();

  m_pnlBottom = new QWidget(this);
  m_pnlBottom->setObjectName("pnlBottom");
  auto button = [this](const char* name) {
    auto* b = new QPushButton(m_pnlBottom);
    b->setObjectName(name);
    // Enter must never send a setting by accident.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
  };
  m_btnSet = button("btnSet");
  m_btnSet->setEnabled(false);
  m_btnCancel = button("btnCancel");
  m_btnDefault = button("btnDefault");
  m_btnInkset = button("btnInkset");
  m_btnBack = button("btnBack");
  m_btnNext = button("btnNext");
  m_btnClean = button("btnClean");
  for (QPushButton* ink : {m_btnInkset, m_btnBack, m_btnNext, m_btnClean}) ink->hide();
  connect(m_btnSet, &QPushButton::clicked, this, [this] { btnSetClick(); });
  connect(m_btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(m_btnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
  ConnectInkButtons();

  m_iShowMode = kShowList;
  LayoutForm(kDesignedClientHeight + kFrameHeight);
}

void TfrmSetItem::FormCreate() {
  ExtractHoleCheckPages();
  setWindowTitle(UiText(GlobalStrings.ParametersCaption));
  m_rg1->setTitle(UiText(GlobalStrings.ParametersTitle));
  m_lbl1->setText(UiText(GlobalStrings.ParametersTitle));
  m_grp1->setTitle(UiText(GlobalStrings.ParametersNoteTitle));
  m_btnSet->setText(UiText(GlobalStrings.ParametersBtnSet));
  m_btnCancel->setText(UiText(GlobalStrings.ParametersBtnCancel));
  m_btnDefault->setText(UiText(GlobalStrings.ParametersBtnDefault));
  m_btnInkset->setText(UiText(GlobalStrings.ParametersBtnOK));
  m_btnBack->setText(UiText(GlobalStrings.Back));
  m_btnNext->setText(UiText(GlobalStrings.btnInkset));
  m_btnClean->setText(UiText(GlobalStrings.BtnClean));
  m_USBPort = std::make_unique<TUSBPrinterPort>(true);
}

// ---- layout ------------------------------------------------------------------------------

void TfrmSetItem::LayoutForm(int formHeight) {
  // Fits the controls to a wanted outer height. The window frame, button row and explanation group
  // have fixed heights, and the panel of the current show mode gets what is left. The list must
  // already be filled, because ListHeight measures its rows.
  QWidget* chosen = m_pnlType2;
  int minPanel = kMinListPanelHeight;
  if (m_iShowMode == kShowRadio) {
    chosen = m_pnlType1;
    minPanel = kMinRadioPanelHeight;
  } else if (m_iShowMode == kShowPicture) {
    chosen = m_pnlType3;
    minPanel = 0;
  }
  int panel = formHeight - kFrameHeight - kBottomPanelHeight - kInfoPanelHeight;
  // The window grows by exactly what the panel lacks. If 40 pixels are left and the mode needs 60,
  // formHeight rises by 20 and the panel becomes 60, so the parts below it keep their full height.
  if (panel < minPanel) {
    formHeight += minPanel - panel;
    panel = minPanel;
  }
  m_iFormHeight = formHeight;
  const int client = formHeight - kFrameHeight;
  const int w = kClientWidth;
  setFixedSize(w, client);

  m_pnlTop->setGeometry(0, 0, w, client - kBottomPanelHeight);
  m_pnlBottom->setGeometry(0, client - kBottomPanelHeight, w, kBottomPanelHeight);
  m_pnlInfo->setGeometry(0, panel, w, kInfoPanelHeight);
  for (QWidget* p : {m_pnlType1, m_pnlType2, m_pnlType3}) {
    if (p == chosen) {
      p->setGeometry(0, 0, w, panel);
      p->show();
    } else {
      p->setGeometry(0, 0, w, 0);
      p->hide();
    }
  }

  m_rg1->setGeometry(kMargin, 4, w - 2 * kMargin, std::max(panel - 6, 0));
  m_lbl1->setGeometry(kMargin, 4, w - 2 * kMargin, 16);
  m_lst2->setGeometry(kMargin, kListTop, w - 2 * kMargin, ListHeight(std::max(panel - kListTop - kListFootGap, 0)));
  m_tsb3->setGeometry(0, 0, w, panel);
  m_grp1->setGeometry(kMargin, 0, w - 2 * kMargin, kInfoPanelHeight - 4);
  LayoutInfo();

  const int top = (kBottomPanelHeight - kButtonHeight) / 2;
  m_btnDefault->setGeometry(kMargin, top, kButtonWidth, kButtonHeight);
  m_btnCancel->setGeometry(w - kMargin - kButtonWidth, top, kButtonWidth, kButtonHeight);
  m_btnSet->setGeometry(m_btnCancel->x() - kMargin - kButtonWidth, top, kButtonWidth, kButtonHeight);
  m_btnInkset->setGeometry(kInkButtonLeft, top, kButtonWidth, kButtonHeight);
  // btnBack and btnNext lie exactly on top of btnSet and btnCancel. A layout that shows one button
  // of such a pair has to hide the other.
  m_btnBack->setGeometry(m_btnSet->x(), top, kButtonWidth, kButtonHeight);
  m_btnNext->setGeometry(m_btnCancel->x(), top, kButtonWidth, kButtonHeight);
  m_btnClean->setGeometry(m_btnInkset->x() + kButtonWidth + kMargin, top, kButtonWidth, kButtonHeight);
}

int TfrmSetItem::ListHeight(int room) const {
  // A list that scrolls shows whole entries only, never half a one at its foot.
  const int frame = 2 * m_lst2->frameWidth();
  const int row = m_lst2->count() > 0 ? m_lst2->sizeHintForRow(0) : 0;
  // The room is returned unchanged when there is no row to measure, when all entries fit, or when
  // not even one row would fit.
  if (row <= 0 || m_lst2->count() * row + frame <= room || room - frame < row) return room;
  // The integer division drops the partial row. With room 100, a frame of 2 in total and rows of
  // 15, 98 / 15 gives 6 rows, so the list becomes 6 * 15 + 2 = 92 high.
  return (room - frame) / row * row + frame;
}

void TfrmSetItem::LayoutInfo() {
  // The explanation has the group's room down to the web link, or to the group's foot without
  // one; a text longer still keeps its whole wording in the tooltip.
  const int inner = m_grp1->width() - 2 * kMargin;
  int textBottom = m_grp1->height() - kInfoFootGap;
  // isHidden() reports the label's own state. isVisible() would also be false while the dialog
  // itself is not on the screen yet, and the link would then get no room.
  if (!m_lblWeb->isHidden()) {
    const int webHeight = m_lblWeb->fontMetrics().height() + 2;
    // Only the address itself is the link, not the blank row beside it.
    const int webWidth = std::min(m_lblWeb->sizeHint().width(), inner);
    m_lblWeb->setGeometry(kMargin, textBottom - webHeight, webWidth, webHeight);
    textBottom = m_lblWeb->y() - 1;
  }
  m_lblInfo->setGeometry(kMargin, kGroupTitleHeight, inner, std::max(textBottom - kGroupTitleHeight, 0));
  const bool fits = m_lblInfo->heightForWidth(inner) <= m_lblInfo->height();
  m_lblInfo->setToolTip(fits ? QString() : m_lblInfo->text());
}

void TfrmSetItem::ClearRadioButtons() {
  // buttons() returns a list of its own, so removing and deleting buttons does not disturb the
  // loop. Deleting at once, not later, keeps old buttons from showing up beside the new ones in
  // m_rg1.
  for (QAbstractButton* b : m_rg1Buttons->buttons()) {
    m_rg1Buttons->removeButton(b);
    delete b;
  }
}

// Checks the button with this id and unchecks the others. An index that no button has, such as -1,
// leaves the whole group unchecked.
void TfrmSetItem::SetRadioSelection(int index) {
  // An exclusive group cannot uncheck its last button.
  m_rg1Buttons->setExclusive(false);
  for (QAbstractButton* b : m_rg1Buttons->buttons()) b->setChecked(m_rg1Buttons->id(b) == index);
  m_rg1Buttons->setExclusive(true);
}

bool TfrmSetItem::InkItem() const { return m_Item.Icon.starts_with("Ink"); }

// Loads the current item and rebuilds the controls for it. The number of rule titles picks the
// layout: two or three give radio buttons, one gives the picture, and none or more than three give
// the list. No value is shown yet; ShowItemValue does that after a reading.
void TfrmSetItem::SetupItemLayout() {
  TSettingItem item;
  // Without a model the default item stays in place, which has no titles unless its defaults say
  // so, and the form still gets a layout.
  if (SchemeOptions) SchemeOptions->GetItem(CurrentPage, CurrentItem, item);
  m_Item = std::move(item);

  // An item with a sub-group can be set without a new choice, since confirming the present value
  // is the way to its follow-up dialog. Other items wait for a click.
  m_btnSet->setEnabled(m_Item.iSubGroup >= 1);
  m_lblInfo->setText(UiText(InkItem() ? m_Item.Explain : m_Item.Note));
  setWindowTitle(UiText(m_Item.Title));

  const std::vector<std::string>& titles = m_Item.RuleValues.RuleTitle;
  const size_t n = titles.size();
  // Stays up until the end of the rebuild, because clearing and filling the list can emit
  // selection signals that lst2Click would take for a choice.
  m_bFillingControls = true;
  m_lst2->clear();
  ClearRadioButtons();

  int formHeight = m_iFormHeight;
  if (n == 2 || n == 3) {
    m_iShowMode = kShowRadio;
    for (size_t i = 0; i < n; ++i) {
      auto* radio = new QRadioButton(UiText(titles[i]), m_rg1);
      radio->setObjectName(QString("rg1_%1").arg(i));
      m_rg1Buttons->addButton(radio, static_cast<int>(i));
      radio->show();
    }
    formHeight = static_cast<int>(n) * kRadioRowHeight + kRadioBaseHeight;
  } else if (n == 1) {
    m_iShowMode = kShowPicture;
    formHeight = kPictureFormHeight;
  } else {
    m_iShowMode = kShowList;
    size_t entries = n;
    if (IsMultiChoice()) {
      if (n > static_cast<size_t>(kMaxMultiChoiceEntries)) {
        // A 24-bit value has no bit for the rest.
        Trace("item %s: %zu choices, only the first %d have a bit", m_Item.Name.c_str(), n, kMaxMultiChoiceEntries);
        entries = kMaxMultiChoiceEntries;
      }
      // Plain clicks toggle entries.
      m_lst2->setSelectionMode(QAbstractItemView::MultiSelection);
      m_lst2->setToolTip(UiText(GlobalStrings.CanSelectMultiItem));
      formHeight = kMultiListHeight;
    } else {
      m_lst2->setSelectionMode(QAbstractItemView::SingleSelection);
      m_lst2->setToolTip(UiText(GlobalStrings.CanSelectAnItem));
      formHeight = n <= static_cast<size_t>(kLongListTitles) ? kListHeight : kLongListHeight;
    }
    for (size_t i = 0; i < entries; ++i) m_lst2->addItem(UiText(titles[i]));
    // However tall the rows of this language are, the list shows as many entries as the
    // designed list does (all of a list of five, such as a media type list).
    if (m_lst2->count() > 0) {
      const int rows = std::min(static_cast<int>(entries), kMinVisibleRows);
      const int list = rows * m_lst2->sizeHintForRow(0) + 2 * m_lst2->frameWidth();
      // Turns the list height back into an outer form height by adding all that LayoutForm takes
      // off again. The larger value wins, so tall rows enlarge the window and short rows leave the
      // designed height.
      formHeight = std::max(formHeight, list + kListTop + kListFootGap + kFrameHeight + kBottomPanelHeight +
                                            kInfoPanelHeight);
    }
  }
  if (m_iShowMode != kShowPicture) {
    for (QPushButton* ink : {m_btnInkset, m_btnBack, m_btnNext, m_btnClean}) ink->hide();
    m_btnSet->show();
    m_btnDefault->show();
  }
  // This has to follow the filling of the list, whose rows it measures, and precede the radio
  // geometry, which uses the new width of m_rg1.
  LayoutForm(formHeight);
  if (m_iShowMode == kShowPicture) SetupPictureLayout();
  for (QAbstractButton* b : m_rg1Buttons->buttons()) {
    b->setGeometry(kMargin + 4, kGroupTitleHeight + m_rg1Buttons->id(b) * kRadioRowHeight, m_rg1->width() - 24,
                   kRadioRowHeight);
  }

  // Comes after the step that hides the ink buttons in the radio and list layouts, so this item
  // keeps its extra button there.
  if (m_Item.Icon == "Ink_Adjust") {
    m_btnInkset->move(kInkButtonLeft, m_btnInkset->y());
    m_btnInkset->show();
  }
  if (m_Item.Icon == "Ink_Adjust" || m_Item.Icon == "Ink_Holecheck") {
    m_btnInkset->setText(UiText(GlobalStrings.btnInkPrn));
  }

  m_lst2->clearSelection();
  m_lst2->setCurrentRow(-1);
  m_bFillingControls = false;
  // The picture layout has a single title, so its position 0 counts as chosen from the start. In
  // the other layouts the user or a reading has to supply the choice.
  m_iValueIndex = m_iShowMode == kShowPicture ? 0 : kNoValue;
}

// The maker's web page the link leads to, or nothing: shown only for the maker's printers, never
// for the address "0", and only web pages (an address of another kind could start a program).
std::optional<QUrl> TfrmSetItem::WebLink() const {
  if (!SchemeOptions) return std::nullopt;
  const TTagSections& g = SchemeOptions->GlobalInfos();
  if (g.PrinterName.find("Talvoris") == std::string::npos || g.WebAddress == "0") return std::nullopt;
  // StrictMode makes a malformed address invalid, where the tolerant default would try to repair
  // it, so the check below sees the address as the menu states it.
  QUrl url(QString::fromStdString(g.WebAddress), QUrl::StrictMode);
  if (!IsWebUrl(url)) {
    Trace("web address \"%s\" is not an http or https address: no link", g.WebAddress.c_str());
    return std::nullopt;
  }
  return url;
}

// Visibility is set before LayoutInfo runs, because the room for the explanation depends on
// whether the link is hidden.
void TfrmSetItem::UpdateWebLabel() {
  const std::optional<QUrl> link = WebLink();
  if (link) m_lblWeb->setText(QString::fromStdString(SchemeOptions->GlobalInfos().WebAddress));
  m_lblWeb->setVisible(link.has_value());
  LayoutInfo();
}

// ---- showing and reading -----------------------------------------------------------------

void TfrmSetItem::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The reading waits until the window is on the screen; a window brought back by the system
  // reads nothing.
  if (!event->spontaneous()) {
    m_bFormShowDone = false;
    // The zero timer fires once control is back in the event loop. With this as context object,
    // the call is dropped if the dialog is destroyed before that.
    QTimer::singleShot(0, this, [this] { FormShow(); });
  }
}

// Second half of showing the window: layout first, then the reading. Ink items other than
// Ink_Adjust get their layout without any reading. Where a reading is made, m_bHasSetPrinter is
// cleared first, so FormClose reacts to writes made since this showing.
void TfrmSetItem::FormShow() {
  if (m_bExchanging) return;
  Guarded("FormShow", [this] {
    TSettingItem item;
    if (SchemeOptions) SchemeOptions->GetItem(CurrentPage, CurrentItem, item);
    if (item.Icon.starts_with("Ink") && item.Icon != "Ink_Adjust") {
      SetupItemLayout();
    } else {
      WaitingDialogScope waiting;
      m_bHasSetPrinter = false;
      SetupItemLayout();
      if (ReadItemValue()) {
        for (int i = 0; i < kSettlePasses; ++i) SleepWithMessages(kSettlePassMs);
      }
    }
    UpdateWebLabel();
    // The arrow keys move the choice at once.
    if (m_lst2->isVisible()) m_lst2->setFocus(Qt::OtherFocusReason);
  });
  // Reached after a failed reading too, since Guarded swallows the exception. The signal therefore
  // means that showing has ended, not that a value was read.
  m_bFormShowDone = true;
  emit formShowDone();
}

// Callers pass lambdas that capture locals by reference and use the results on the next line. It
// must therefore not return before work has finished.
void TfrmSetItem::RunBlocking(const std::function<void()>& work) {
  RunOffThread(work);
}

bool TfrmSetItem::PrinterOnline(std::string* portName) {
  std::string port;
  bool online = false;
  RunBlocking([&] {
    // A failed lookup counts as offline whatever it left in online. The port name is handed back
    // in either case, so a caller should use it just when the result is true.
    if (!GetPrinterPortName(PrinterName, port, online)) online = false;
  });
  if (portName) *portName = port;
  return online;
}

bool TfrmSetItem::ReadItemValue() {
  ExchangeLock lock(*this);
  // Fixed before the first early return, so that each way out leaves btnSet usable for items with
  // a sub-group and disabled for others until a choice is made.
  lock.setEnabledAtEnd = m_Item.iSubGroup >= 1;
  if (!PrinterOnline()) {
    Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, this);
    return false;
  }
  // The exchange works on a copy, so a failed reading leaves the last known printer value
  // untouched.
  int32_t value = m_iPrinterItemValue;
  bool ok = false;
  try {
    RunBlocking([&] { ok = Model().GetItemValueFromPrinter(value); });
  } catch (const CommandTextError& e) {
    Box(BadCommandText("read", m_Item, e), GlobalStrings.HintTitle, MsgIcon::Error, this);
    return false;
  }
  if (ok) {
    m_iPrinterItemValue = value;
    Trace("【%s】返回值 = %d", m_Item.Title.c_str(), value);
    ShowItemValue(value);
    return true;
  }
  // AffirmReadDisable marks printers whose missing answer is tolerated, so the failure stays
  // silent, although the result is still false.
  if (!Model().GlobalInfos().AffirmReadDisable) {
    Box(GlobalStrings.PrinterStatusError, GlobalStrings.ErrorTitle, MsgIcon::Warning, this);
  }
  return false;
}

// Puts a value into the controls and into m_iValueIndex. That field has two meanings: in a
// multi-choice list it is the value itself, a bit mask, otherwise the position of the value in
// RuleValue. A value that is not in RuleValue leaves nothing selected and kNoValue behind.
void TfrmSetItem::ShowItemValue(int32_t value) {
  m_iValueIndex = kNoValue;
  m_bFillingControls = true;
  m_lst2->clearSelection();
  if (IsMultiChoice()) {
    m_iValueIndex = value;
    for (int b = kMaxMultiChoiceEntries - 1; b >= 0; --b) {
      // The first entry stands for the highest bit. With 24 entries bit 23 is entry 0 and bit 0 is
      // entry 23, so 0x800001 selects the first and the last. A bit beyond the filled entries
      // finds no item and selects nothing, but remains in m_iValueIndex.
      const int entry = kMaxMultiChoiceEntries - 1 - b;
      if ((value >> b) & 1) {
        if (QListWidgetItem* it = m_lst2->item(entry)) it->setSelected(true);
      }
    }
  } else {
    SetRadioSelection(-1);
    const std::vector<int32_t>& values = m_Item.RuleValues.RuleValue;
    for (size_t i = 0; i < values.size(); ++i) {
      // The loop runs on after a match, so the last of several equal values wins: for the values
      // 0, 1, 1 a reading of 1 gives position 2.
      if (values[i] == value) m_iValueIndex = static_cast<int32_t>(i);
    }
    const int position = m_iValueIndex == kNoValue ? -1 : m_iValueIndex;
    if (m_iShowMode == kShowList) {
      if (position >= 0 && position < m_lst2->count()) {
        m_lst2->setCurrentRow(position, QItemSelectionModel::ClearAndSelect);
      } else {
        m_lst2->setCurrentRow(-1);
      }
    } else if (m_iShowMode == kShowRadio) {
      SetRadioSelection(position);
    }
  }
  m_bFillingControls = false;
  m_btnSet->setEnabled(m_Item.iSubGroup >= 1);
}

// ---- the user's choice -------------------------------------------------------------------

void TfrmSetItem::rg1Click(int index) {
  // The model's current value follows the printer: it is stored once a setting is confirmed.
  m_btnSet->setEnabled(true);
  m_iValueIndex = index;
}

// Rebuilds m_iValueIndex from the whole selection at each click, so repeated calls for one click,
// from the selection signal and the click signal, give the same result.
void TfrmSetItem::lst2Click() {
  m_btnSet->setEnabled(true);
  if (IsMultiChoice()) {
    int32_t m = 0;
    const int entries = std::min(m_lst2->count(), kMaxMultiChoiceEntries);
    for (int k = 0; k < entries; ++k) {
      // Inverse of the mapping in ShowItemValue. With 24 entries, selecting entries 0 and 2 gives
      // bits 23 and 21, which is 0xA00000. No selection gives 0, which is still a value that can
      // be sent.
      if (m_lst2->item(k)->isSelected()) m |= int32_t{1} << (kMaxMultiChoiceEntries - 1 - k);
    }
    m_iValueIndex = m;
  } else {
    const QList<QListWidgetItem*> selected = m_lst2->selectedItems();
    m_iValueIndex = selected.isEmpty() ? kNoValue : m_lst2->row(selected.first());
  }
}

// Selects the item's default in the controls and sends nothing; the user still has to press
// btnSet.
void TfrmSetItem::btnDefaultClick() {
  if (m_bExchanging) return;
  m_iValueIndex = kNoValue;
  ShowItemValue(m_Item.ValueDefault);
  // Must follow ShowItemValue, which disables btnSet for items without a sub-group.
  m_btnSet->setEnabled(true);
}

void TfrmSetItem::lblWebClick() {
  const std::optional<QUrl> link = WebLink();
  if (!link) return;
  // A hook that is set replaces the desktop call entirely, and its result decides whether a
  // failure is traced.
  const bool opened = WebOpener() ? WebOpener()(*link) : QDesktopServices::openUrl(*link);
  if (!opened) Trace("web address \"%s\" could not be opened", link->toString().toUtf8().constData());
}

bool TfrmSetItem::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_lblWeb && event->type() == QEvent::MouseButtonRelease) {
    lblWebClick();
    // The release is used up here and does not reach the label. Other events, and those of other
    // objects, take the normal path.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// ---- setting -----------------------------------------------------------------------------

int TfrmSetItem::ChosenPosition() const {
  // Finds the position of the choice from the controls, not from m_iValueIndex, which holds a mask
  // in multi-choice lists. The result is -1 when nothing is chosen.
  switch (m_iShowMode) {
    case kShowRadio: return m_rg1Buttons->checkedId();
    case kShowPicture: return 0;
    default: break;
  }
  // Several entries may be selected here, so the current row, normally the one clicked last,
  // stands for them. btnSetClick uses it for the title of a follow-up dialog.
  if (m_lst2->selectionMode() == QAbstractItemView::MultiSelection) return m_lst2->currentRow();
  const QList<QListWidgetItem*> selected = m_lst2->selectedItems();
  return selected.isEmpty() ? -1 : m_lst2->row(selected.first());
}

// A position outside the titles, -1 included, gives an empty title instead of an access past the
// end.
std::string TfrmSetItem::RuleTitleAt(int p) const {
  const std::vector<std::string>& titles = m_Item.RuleValues.RuleTitle;
  return p >= 0 && static_cast<size_t>(p) < titles.size() ? titles[static_cast<size_t>(p)] : std::string();
}

// Checks, sends, waits, reads back and stores, in that order; a return before the sending leaves
// the printer's setting as it was. p and confirmed live outside the guarded body because the
// follow-up needs them after the lock is released.
void TfrmSetItem::btnSetClick() {
  if (m_bExchanging) return;
  int p = -1;
  bool confirmed = false;
  Guarded("btnSetClick", [&] {
    ExchangeLock lock(*this);
    if (!PrinterOnline()) {
      Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    if (m_iValueIndex < 0) {
      Box(GlobalStrings.HaveToSelectAnItem, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    p = ChosenPosition();
    const TTagSections& g = Model().GlobalInfos();
    const bool fromRules = m_Item.nParameterByte == 1 || m_Item.nParameterByte == 2;
    int32_t value = 0;
    // Three parameter bytes carry m_iValueIndex itself, which is the mask in a multi-choice list.
    // One or two bytes carry the RuleValue entry at the chosen position: with the values 0, 5, 9
    // and the third entry chosen, 9 is sent. For other byte counts value stays 0.
    if (m_Item.nParameterByte == 3) {
      value = m_iValueIndex;
    } else if (fromRules) {
      if (p < 0 || static_cast<size_t>(p) >= m_Item.RuleValues.RuleValue.size()) {
        Box(GlobalStrings.HaveToSelectAnItem, GlobalStrings.HintTitle, MsgIcon::Error, this);
        return;
      }
      value = m_Item.RuleValues.RuleValue[static_cast<size_t>(p)];
    }

    // A value the item's bytes cannot carry would reach the printer cut to its low bits.
    if (m_Item.nParameterByte >= 1 && m_Item.nParameterByte <= 3 && !WireValueFits(value, m_Item.nParameterByte)) {
      Trace("btnSetClick: %s: value %d does not fit %u byte(s)", m_Item.Name.c_str(), value, m_Item.nParameterByte);
      Box(ValueDoesNotFitText(m_Item.nParameterByte, value), GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    Bytes command;
    try {
      command = HexTextToBytesFixedStride(ComposeSetCommandText(g, m_Item, value));
    } catch (const CommandTextError& e) {
      Box(BadCommandText("set", m_Item, e), GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }

    // From here on the set button waits for a new choice (or for a confirmed group item).
    lock.setEnabledAtEnd = false;
    bool written = false;
    RunBlocking([&] {
      // No reply is asked for: the reply buffer is the command itself, with room for nothing.
      uint32_t replyLength = 0;
      written = PrinterWriteRead(PrinterName, command.data(), static_cast<uint32_t>(command.size()), command.data(),
                                replyLength);
    });
    if (!written) {
      Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    // Set as soon as the write succeeds, before the read-back, because the printer may have
    // changed even if it does not answer afterwards. FormClose relies on it.
    m_bHasSetPrinter = true;
    // Gives the printer the pause its menu asks for before it is questioned again, while window
    // messages are still handled.
    SleepWithMessages(static_cast<int>(g.SleepBeforeRead));

    int32_t readBack = m_iPrinterItemValue;
    bool read = false;
    try {
      RunBlocking([&] { read = Model().GetItemValueFromPrinter(readBack); });
    } catch (const CommandTextError& e) {
      Trace("btnSetClick: no read-back for %s: %s", m_Item.Name.c_str(), e.what());
      read = false;
    }
    if (!read && !g.AffirmReadDisable) {
      Box(GlobalStrings.SetPrinterTimeout, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    // Without a read-back (AffirmReadDisable) the value sent counts as the printer's.
    if (read) {
      m_iPrinterItemValue = readBack;
    } else if (fromRules || m_Item.nParameterByte == 3) {
      // An item whose command takes no chosen value falls through here and keeps the previously
      // known printer value.
      m_iPrinterItemValue = value;
    }
    ShowItemValue(m_iPrinterItemValue);
    lock.setEnabledAtEnd = m_Item.iSubGroup >= 1;
    // The model takes the confirmed value, which after a read-back is what the printer reported
    // and may differ from what was sent.
    Model().SetItem_ValueCurrent(CurrentPage, CurrentItem, m_iPrinterItemValue);
    m_btnCancel->setText(UiText(GlobalStrings.ParametersBtnReturn));
    confirmed = true;
  });
  // This part stands outside the guarded body because accept() ends in done(), which returns
  // without closing while the lock has m_bExchanging set.
  if (!confirmed) return;
  if (m_Item.iSubGroup < 1) {
    Box(GlobalStrings.SetPrinterSuccessI, GlobalStrings.HintTitle, MsgIcon::Information, this);
    accept();
    return;
  }
  Guarded("btnSetClick", [&] { OpenGroupDialog(p); });
}

// Opens the follow-up dialog for the confirmed choice. Sub-group 64 splits by position: 0 to 2 use
// the general sub-group dialog, 3 and up the card group dialog. The first receives the sub-group
// number, the second the position.
void TfrmSetItem::OpenGroupDialog(int p) {
  const std::string title = RuleTitleAt(p);
  if (m_Item.iSubGroup == 64 && p >= 3) {
    // Calls a copy of the hook, so replacing the hook while the dialog is open does not pull away
    // the function being run.
    if (CardGroupDialogOpener opener = CardGroupOpener()) {
      opener(title, p, this);
    } else {
      NotInThisBuild("The card group dialog (TfrmInvoiceType_SetGruop) for \"" + title + "\"", this);
    }
    return;
  }
  if (SubGroupDialogOpener opener = SubGroupOpener()) {
    opener(title, m_Item.iSubGroup, this);
  } else {
    NotInThisBuild("The dialog of sub-group " + std::to_string(m_Item.iSubGroup) + " (TFormSetGroupItem) for \"" +
                       title + "\"",
                   this);
  }
}

// ---- cancelling and closing --------------------------------------------------------------

void TfrmSetItem::btnCancelClick() {
  if (m_bExchanging) return;
  // Stays false when the printer is offline or an exception is reported, so a lost printer cannot
  // keep the user in the dialog. A printer known to be working is the one case that holds it open.
  bool stay = false;
  Guarded("btnCancelClick", [&] {
    ExchangeLock lock(*this);
    std::string port;
    if (!PrinterOnline(&port)) {
      Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    uint8_t status = 0;
    bool known = false;
    // Needs the port name filled in by PrinterOnline. A status that cannot be read leaves known
    // false and does not block the cancelling.
    RunBlocking([&] { known = m_USBPort && m_USBPort->GetPrinterStatusByte(port, status); });
    if (known && status == kPrinterWorking) {
      Box(GlobalStrings.WaitingForPrinterWork, GlobalStrings.HintTitle, MsgIcon::Error, this);
      stay = true;
      return;
    }
    SendWizardAbort();
  });
  // Called after the lock has ended, since done() would otherwise ignore it.
  if (!stay) reject();
}

void TfrmSetItem::keyPressEvent(QKeyEvent* event) {
  // Escape is the Cancel button, with its checks.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // During a wait Escape leaves the wait, as the waiting window's Cancel does.
    if (m_bExchanging) CancelWaits();
    else if (m_btnCancel->isEnabled()) btnCancelClick();
    // The key stops here. QDialog's own handling of Escape would call reject() directly and skip
    // the printer status check.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfrmSetItem::closeEvent(QCloseEvent* event) {
  if (m_bExchanging) {
    // Closed while it waits (title bar, Alt+F4): the wait ends first, as by its Cancel; the
    // action then ends the dialog itself.
    CancelWaits();
    event->ignore();
    return;
  }
  // Closing a head or ink box change by its title bar is its Cancel: the printer must leave
  // the change position.
  if (IsWizard()) {
    // The event is refused, and btnCancelClick closes the dialog through reject() unless the
    // printer is still working.
    event->ignore();
    btnCancelClick();
    return;
  }
  QDialog::closeEvent(event);
}

// accept() and reject() both end here, so FormClose runs for either result, and it runs before
// QDialog hides the window.
void TfrmSetItem::done(int result) {
  // An exchange in progress finishes first.
  if (m_bExchanging) return;
  FormClose();
  QDialog::done(result);
}

// Exports the printer values when run mode 1 is active and a write succeeded. An error is reported
// by Guarded and does not stop the closing, because done() goes on afterwards.
void TfrmSetItem::FormClose() {
  if (RunMode != 1 || !m_bHasSetPrinter || !SchemeOptions) return;
  Guarded("FormClose", [this] {
    ExchangeLock lock(*this);
    SchemeOptions->CreatePrinterValuesIni_ForPage(kExportPage);
  });
}

// ---- hooks ---------------------------------------------------------------------------------

SubGroupDialogOpener SetSubGroupDialogOpener(SubGroupDialogOpener opener) {
  // Returns the previous opener, so a caller can install its own for a while and put the old one
  // back. Passing an empty opener removes the hook. The two setters below follow the same rule.
  return std::exchange(SubGroupOpener(), std::move(opener));
}

CardGroupDialogOpener SetCardGroupDialogOpener(CardGroupDialogOpener opener) {
  return std::exchange(CardGroupOpener(), std::move(opener));
}

WebAddressOpener SetWebAddressOpener(WebAddressOpener opener) {
  return std::exchange(WebOpener(), std::move(opener));
}

}  // namespace talvoris
