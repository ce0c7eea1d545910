/*
 * Runs a modal dialog that reads, test-prints and sets an alignment value for one of three print
 * qualities. The slider counts from 0 while the printer's value is signed, so kSliderOffset is
 * added or subtracted wherever one becomes the other. PrintQuality and the item's name together
 * give the quality code used by the read, the print and the set. PrinterOnline has to run before a
 * status query or an exchange, because it stores the port they use. BusyLock is held during
 * exchanges, and clicks and closing are refused meanwhile.
 */
#include "ui/ink_set_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "comm/driver_channel.h"
#include "comm/hex_text.h"
#include "comm/printer_info.h"
#include "comm/usb_port.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "platform/strings.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/program_texts.h"
#include "process/process_state.h"
#include "process/waiting_dialog.h"
#include "ui/item_dialogs.h"
#include "maint/printer_queries.h"
#include "ui/off_thread.h"
#include "ui/qt_platform.h"

namespace talvoris {

// 1 is draft, 2 normal and 3 quality. It outlives the dialog, so FormShow puts it back to 2 at
// each showing.
int PrintQuality = 2;

namespace {

constexpr int kMargin = 8;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kTypePanelHeight = 92;
constexpr int kSelectPanelHeight = 34;
constexpr int kBottomPanelHeight = 36;
// Serves only as the accessible name of the scale; the visible numbers are separate labels placed
// by CreateControls.
constexpr char kScale[] =
    "-10  -9  -8   -7  -6   -5  -4   -3   -2  -1    0   1    2    3    4    5   6    7    8    9  10";

void Box(const std::string& text, const std::string& caption, MsgIcon icon, const QWidget* owner) {
  ShowMessageBox(text, caption, icon, MsgButtons::Ok, owner);
}

// The size is in pixels like the fixed layout, so text and boxes keep their proportion at another
// DPI.
QFont FormFont() {
  QFont font("Tahoma");
  font.setPixelSize(11);
  return font;
}

}  // namespace

// Keeps the dialog from starting other work or closing while an exchange runs, and locks its
// buttons and boxes meanwhile.
class TfrmInkSet::BusyLock {
 public:
  // The old busy flag is kept before it is set, so a nested lock leaves the form busy when it ends
  // and only the outermost one frees it.
  explicit BusyLock(TfrmInkSet& form) : form_(form), previous_(form.m_bBusy) {
    form_.m_bBusy = true;
    // Disabling the two panels also disables the slider and the check boxes inside them.
    for (QWidget* w : Controls()) {
      states_.push_back(w->isEnabled());
      w->setEnabled(false);
    }
  }
  // Runs on every way out of the scope, exceptions included. A button that was disabled before the
  // lock, such as btnSet at the start, stays disabled after it.
  ~BusyLock() {
    size_t i = 0;
    for (QWidget* w : Controls()) w->setEnabled(states_[i++]);
    form_.m_bBusy = previous_;
  }
  // A copy would restore the states and the busy flag a second time.
  BusyLock(const BusyLock&) = delete;
  BusyLock& operator=(const BusyLock&) = delete;

 private:
  // The saved states are matched to the widgets by index, so the order must be the same at locking
  // and unlocking.
  std::vector<QWidget*> Controls() const {
    return {form_.m_pnlType, form_.m_pnlSelect, form_.m_btnPrn, form_.m_btnSet, form_.m_btnClose, form_.m_btnDefault};
  }
  TfrmInkSet& form_;
  bool previous_;
  std::vector<bool> states_;
};

// ---- creation ----------------------------------------------------------------------------

TfrmInkSet::TfrmInkSet(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName("frmInkSet");
  setFont(FormFont());
  CreateControls();
  Guarded("FormCreate", [this] { FormCreate(); });
}

TfrmInkSet::~TfrmInkSet() {
  // FormDestroy
  m_USBPort.reset();
}

void TfrmInkSet::CreateControls() {
  const int w = kClientWidth;
  setFixedSize(w, kClientHeight);

  m_pnlType = new QWidget(this);
  m_pnlType->setObjectName("pnlType");
  m_pnlType->setGeometry(0, 0, w, kTypePanelHeight);
  m_lbl1 = new QLabel(m_pnlType);
  m_lbl1->setObjectName("lbl1");
  m_lbl1->setGeometry(kMargin, 6, w - 2 * kMargin, 16);
  m_trckbrAdjust = new QSlider(Qt::Horizontal, m_pnlType);
  m_trckbrAdjust->setObjectName("trckbrAdjust");
  // Position 0 is the lowest value. With the offset of 10 that kScale reflects, position 13 means
  // 3 and position 20 means 10.
  m_trckbrAdjust->setRange(0, kSliderPositions - 1);
  m_trckbrAdjust->setPageStep(1);
  m_trckbrAdjust->setSingleStep(1);
  m_trckbrAdjust->setTickPosition(QSlider::TicksBelow);
  m_trckbrAdjust->setTickInterval(1);
  m_trckbrAdjust->setGeometry(kMargin + 2, 28, w - 2 * kMargin - 4, 30);
  // The handler uses btnSet, which is created further down, so nothing in between may change the
  // slider's value.
  connect(m_trckbrAdjust, &QSlider::valueChanged, this, [this] { trckbrAdjustChange(); });
  // The scale: one number under each position of the slider, whatever the font's widths.
  m_lblAdjust = new QLabel(m_pnlType);
  m_lblAdjust->setObjectName("lblAdjust");
  m_lblAdjust->setGeometry(0, 58, w, 17);
  m_lblAdjust->setAccessibleName(QString::fromLatin1(kScale));
  // The centre of the handle travels only the width less one handle, starting half a handle in.
  // With a bar 300 wide at x 10 and a handle of 10, positions 0, 10 and 20 lie at 15, 160 and 305.
  const int handle = m_trckbrAdjust->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, m_trckbrAdjust);
  const int span = m_trckbrAdjust->width() - handle;
  for (int i = 0; i < kSliderPositions; ++i) {
    auto* number = new QLabel(QString::number(i - kSliderOffset), m_lblAdjust);
    number->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Multiplying before dividing keeps the error below a pixel. With a span of 290, dividing
    // first would give 14 per step and put the last number 10 pixels short.
    const int centre = m_trckbrAdjust->x() + handle / 2 + span * i / (kSliderPositions - 1);
    number->setGeometry(centre - 12, 0, 24, 17);
  }
  m_lblAdjust->raise();

  m_pnlSelect = new QWidget(this);
  m_pnlSelect->setObjectName("pnlSelect");
  m_pnlSelect->setGeometry(0, kTypePanelHeight, w, kSelectPanelHeight);
  auto box = [this](const char* name, int left) {
    auto* b = new QCheckBox(m_pnlSelect);
    b->setObjectName(name);
    b->setGeometry(left, 6, 118, 20);
    return b;
  };
  m_chkDraft = box("chkDraft", kMargin + 4);
  m_chkNormal = box("chkNormal", kMargin + 128);
  m_chkQuality = box("chkQuality", kMargin + 252);
  // Must agree with the start value 2 of PrintQuality.
  m_chkNormal->setChecked(true);
  // The clicked signal comes from the user and not from setChecked, so boxes changed by code do
  // not start a read.
  connect(m_chkDraft, &QCheckBox::clicked, this, [this] { chkDraftClick(); });
  connect(m_chkNormal, &QCheckBox::clicked, this, [this] { chkNormalClick(); });
  connect(m_chkQuality, &QCheckBox::clicked, this, [this] { chkQualityClick(); });

  const int infoTop = kTypePanelHeight + kSelectPanelHeight;
  m_pnlInfo = new QWidget(this);
  m_pnlInfo->setObjectName("pnlInfo");
  // The information panel takes the height that the other three panels leave, so a change to any
  // of their heights resizes it.
  m_pnlInfo->setGeometry(0, infoTop, w, kClientHeight - infoTop - kBottomPanelHeight);
  m_grp1 = new QGroupBox(m_pnlInfo);
  m_grp1->setObjectName("grp1");
  m_grp1->setGeometry(kMargin, 0, w - 2 * kMargin, m_pnlInfo->height() - 2);
  m_lblInfo = new QLabel(m_grp1);
  m_lblInfo->setObjectName("lblInfo");
  m_lblInfo->setWordWrap(true);
  m_lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_lblInfo->setGeometry(kMargin, 18, m_grp1->width() - 2 * kMargin, m_grp1->height() - 22);

  m_pnlBottom = new QWidget(this);
  m_pnlBottom->setObjectName("pnlBottom");
  m_pnlBottom->setGeometry(0, kClientHeight - kBottomPanelHeight, w, kBottomPanelHeight);
  auto button = [this](const char* name, int left) {
    auto* b = new QPushButton(m_pnlBottom);
    b->setObjectName(name);
    // Enter must not press a button here, since three of the four lead to a printer command or a
    // changed value.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(left, (kBottomPanelHeight - kButtonHeight) / 2, kButtonWidth, kButtonHeight);
    return b;
  };
  // The three gaps share the width left over by four buttons. For a width of 400 that is 84 / 3 =
  // 28, so the step is 103 and the last button ends at 392, one margin from the edge.
  const int step = kButtonWidth + (w - 2 * kMargin - 4 * kButtonWidth) / 3;
  m_btnPrn = button("btnPrn", kMargin);
  m_btnDefault = button("btnDefault", kMargin + step);
  m_btnSet = button("btnSet", kMargin + 2 * step);
  m_btnClose = button("btnClose", kMargin + 3 * step);
  m_btnSet->setEnabled(false);
  connect(m_btnPrn, &QPushButton::clicked, this, [this] { btnPrnClick(); });
  connect(m_btnSet, &QPushButton::clicked, this, [this] { btnSetClick(); });
  connect(m_btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  connect(m_btnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
}

void TfrmInkSet::FormCreate() {
  setWindowTitle(UiText(GlobalStrings.ParametersCaption));
  m_lbl1->setText(UiText(GlobalStrings.ParametersTitle));
  m_grp1->setTitle(UiText(GlobalStrings.ParametersNoteTitle));
  m_chkDraft->setText(UiText(GlobalStrings.DraftPrint));
  m_chkNormal->setText(UiText(GlobalStrings.NormalPrint2));
  m_chkQuality->setText(UiText(GlobalStrings.QualityPrint));
  m_btnPrn->setText(UiText(GlobalStrings.btnInkPrn));
  m_btnSet->setText(UiText(GlobalStrings.ParametersBtnSet));
  m_btnClose->setText(UiText(GlobalStrings.ParametersBtnReturn));
  m_btnDefault->setText(UiText(GlobalStrings.ParametersBtnDefault));
  // Comes last, so if creating the port throws, the texts are already set and the dialog still
  // opens. PrinterWorking allows for the missing port.
  m_USBPort = std::make_unique<TUSBPrinterPort>(true);
}

// Turns a std::exception into a trace and a message; other exception types pass through. A return
// inside the body leaves only the body, and a BusyLock made there is already released when the
// message appears.
void TfrmInkSet::Guarded(const char* what, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    Trace("%s: %s", what, e.what());
    Box(e.what(), GlobalStrings.ErrorTitle, MsgIcon::Error, this);
  }
}

// ---- showing and reading -----------------------------------------------------------------

void TfrmInkSet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example on restoring a minimized
  // window, and must not start another read. The zero timer puts FormShow off until the event loop
  // runs, so the window can appear before the exchange.
  if (!event->spontaneous()) {
    m_bFormShowDone = false;
    QTimer::singleShot(0, this, [this] { FormShow(); });
  }
}

void TfrmInkSet::FormShow() {
  if (m_bBusy) return;
  Guarded("FormShow", [this] {
    // Filled as a fresh item, so without SchemeOptions the dialog gets empty texts and not those
    // of an earlier item.
    TSettingItem item;
    if (SchemeOptions) SchemeOptions->GetItem(CurrentPage, CurrentItem, item);
    m_Item = std::move(item);
    m_lblInfo->setText(UiText(m_Item.Explain));
    setWindowTitle(UiText(m_Item.Title));
    // The read below takes its quality from PrintQuality, so the variable and the boxes are reset
    // together before it.
    PrintQuality = 2;
    {
      const QSignalBlocker a(m_chkDraft), b(m_chkNormal), c(m_chkQuality);
      m_chkDraft->setChecked(false);
      m_chkNormal->setChecked(true);
      m_chkQuality->setChecked(false);
    }
    ReadWithWaiting();
  });
  // Set outside the guarded body, so it also becomes true when the read failed with an exception.
  m_bFormShowDone = true;
}

// A failed lookup counts as offline. The lookup fills locals, and the shared port names are
// written afterwards on the calling thread, even when the printer is offline.
bool TfrmInkSet::PrinterOnline() {
  std::string port;
  bool online = false;
  RunOffThread([&] {
    if (!GetPrinterPortName(PrinterName, port, online)) online = false;
  });
  m_strPort = port;
  CurrentPort = port;
  return online;
}

// An unreadable status or a missing port counts as not working, so it does not block printing or
// setting. The port name is the one left by the last PrinterOnline.
bool TfrmInkSet::PrinterWorking() {
  uint8_t status = 0;
  bool known = false;
  RunOffThread([&] { known = m_USBPort && m_USBPort->GetPrinterStatusByte(m_strPort, status); });
  return known && status == kPrinterWorking;
}

void TfrmInkSet::ReadWithWaiting() {
  // Declared before the waiting dialog and therefore released after it: the buttons come back only
  // when the waiting dialog's scope has ended.
  BusyLock lock(*this);
  if (!PrinterOnline()) {
    Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, this);
    return;
  }
  WaitingDialogScope waiting;
  if (GetCurrentItemValueFromPrinterI()) {
    // The lock is still held during these passes, so a click that arrives meanwhile starts
    // nothing.
    for (int i = 0; i < kSettlePasses; ++i) SleepWithMessages(kSettlePassMs);
  }
}

bool TfrmInkSet::GetItemValueFromUSBPrinterI(int32_t& iPrinterItemValue) {
  if (!PrinterOnline()) {
    Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, this);
    return false;
  }
  // No code for this name and quality means there is nothing to ask, and the read fails without a
  // message of its own.
  const std::optional<uint8_t> q = AlignmentQualityCode(m_Item.Name, PrintQuality);
  if (!q) return false;
  WindowMaintenanceHost host(PrinterName, m_strPort);
  // The caller's variable is written only after a successful query, so callers can pass in the
  // last known value and keep it on failure.
  int32_t value = 0;
  if (!QueryAlignment(host, *q, value)) return false;
  iPrinterItemValue = value;
  return true;
}

bool TfrmInkSet::GetCurrentItemValueFromPrinterI() {
  if (!PrinterOnline()) {
    Box(GlobalStrings.PrinterNotFound, PrinterName, MsgIcon::Warning, this);
    return false;
  }
  int32_t value = m_iPrinterItemValue;
  if (GetItemValueFromUSBPrinterI(value)) {
    m_iPrinterItemValue = value;
    Trace("【%s】返回值 = %d", m_Item.Title.c_str(), value);
    // Without the block, trckbrAdjustChange would enable btnSet in the middle of the exchange. A
    // value of -3 puts the slider at 7.
    const QSignalBlocker block(m_trckbrAdjust);
    m_trckbrAdjust->setValue(value + kSliderOffset);
    return true;
  }
  // With SchemeOptions missing, the flag counts as off and the failure is reported.
  if (!SchemeOptions || !SchemeOptions->GlobalInfos().AffirmReadDisable) {
    Box(GlobalStrings.PrinterStatusError, GlobalStrings.ErrorTitle, MsgIcon::Warning, this);
  }
  return false;
}

// ---- quality ----------------------------------------------------------------------------

void TfrmInkSet::QualityClicked(QCheckBox* box, int quality) {
  // Clearing a box changes neither PrintQuality nor the value shown; only a newly checked box goes
  // on.
  if (m_bBusy || !box->isChecked()) return;
  for (QCheckBox* other : {m_chkDraft, m_chkNormal, m_chkQuality}) {
    if (other == box) continue;
    const QSignalBlocker block(other);
    other->setChecked(false);
  }
  // Has to be set before the read, which fetches the value belonging to the new quality.
  PrintQuality = quality;
  Guarded("quality", [this] { ReadWithWaiting(); });
}

void TfrmInkSet::chkDraftClick() { QualityClicked(m_chkDraft, 1); }
void TfrmInkSet::chkNormalClick() { QualityClicked(m_chkNormal, 2); }
void TfrmInkSet::chkQualityClick() { QualityClicked(m_chkQuality, 3); }

// ---- printing, setting ---------------------------------------------------------------------

void TfrmInkSet::btnPrnClick() {
  if (m_bBusy) return;
  Guarded("btnPrnClick", [this] {
    // Held through the question as well, so the dialog cannot be closed or start a second exchange
    // while the user decides.
    BusyLock lock(*this);
    if (!PrinterOnline()) {
      Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    if (PrinterWorking()) {
      Box(GlobalStrings.WaitingForPrinterWork, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    // Comes after both printer checks, so paper is used only on a reachable, idle printer and with
    // the user's consent.
    if (ShowMessageBox(GlobalStrings.Adjust, GlobalStrings.HintTitle, MsgIcon::Question, MsgButtons::OkCancel, this) !=
        MsgAnswer::Ok)
      return;
    const std::optional<uint8_t> q = AlignmentQualityCode(m_Item.Name, PrintQuality);
    if (!q) return;
    WindowMaintenanceHost host(PrinterName, m_strPort);
    const bool sent = host.Send(AlignmentPrintCommand(*q));
    if (!sent) Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Warning, this);
  });
}

void TfrmInkSet::btnSetClick() {
  if (m_bBusy) return;
  // The dialog cannot close from inside the body: reject() ends in done(), which refuses while
  // BusyLock keeps m_bBusy set. The flag carries the wish past the end of the lock.
  bool close = false;
  Guarded("btnSetClick", [&] {
    BusyLock lock(*this);
    if (!PrinterOnline()) {
      Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    if (PrinterWorking()) {
      Box(GlobalStrings.WaitingForPrinterWork, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    // The quality of the set is the one the value was read and printed for.
    const std::optional<uint8_t> q = AlignmentQualityCode(m_Item.Name, PrintQuality);
    if (!q) return;
    // Taken once, so the command and the later comparison with the printer's value use the same
    // position.
    const int p = m_trckbrAdjust->value();
    const TTagSections& g = SchemeOptions->GlobalInfos();
    std::string error;
    const std::optional<Bytes> command = AlignmentSetCommand(g, m_Item, *q, p, error);
    // Nothing has been sent yet, so the dialog stays open with the reason and the user can choose
    // another position.
    if (!command) {
      Box(error, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return;
    }
    WindowMaintenanceHost host(PrinterName, m_strPort);
    const bool sent = host.Send(*command);
    if (!sent) {
      Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Warning, this);
      close = true;
      return;
    }
    int32_t readBack = m_iPrinterItemValue;
    const bool read = GetItemValueFromUSBPrinterI(readBack);
    // Without confirmation, and with no flag to excuse it, neither success nor failure is
    // announced; the slider stays where the user put it.
    if (!read && !g.AffirmReadDisable) {
      Trace("alignment of %s not confirmed by a read-back", m_Item.Name.c_str());
      return;
    }
    // Without a read-back the value sent counts as the printer's.
    m_iPrinterItemValue = read ? readBack : p - kSliderOffset;
    {
      // The lock still holds btnSet disabled here, and an unblocked change of the slider would
      // enable it too early.
      const QSignalBlocker block(m_trckbrAdjust);
      m_trckbrAdjust->setValue(m_iPrinterItemValue + kSliderOffset);
    }
    m_btnClose->setText(UiText(GlobalStrings.ParametersBtnReturn));
    // A printer that holds another value than the one sent was not set.
    if (m_iPrinterItemValue != p - kSliderOffset) {
      // For example, slider 13 sends 3; if the printer answers 2, the slider now stands at 12 and
      // the set is reported as failed. When there was no read-back, both sides are equal and this
      // branch is not taken.
      Trace("alignment of %s set to %d, the printer holds %d", m_Item.Name.c_str(), p - kSliderOffset, m_iPrinterItemValue);
      Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Warning, this);
      return;
    }
    Box(GlobalStrings.SetPrinterSuccessI, GlobalStrings.HintTitle, MsgIcon::Information, this);
  });
  if (close) reject();
}

void TfrmInkSet::btnDefaultClick() {
  if (m_bBusy) return;
  m_trckbrAdjust->setValue(m_Item.ValueDefault + kSliderOffset);
  // Enabled explicitly, because setValue emits no signal when the slider already stands at the
  // default.
  m_btnSet->setEnabled(true);
}

void TfrmInkSet::btnCloseClick() {
  if (m_bBusy) return;
  reject();
}

void TfrmInkSet::trckbrAdjustChange() { m_btnSet->setEnabled(true); }

// Closing by the title bar arrives here first; ignoring the event keeps the window open during an
// exchange.
void TfrmInkSet::closeEvent(QCloseEvent* event) {
  if (m_bBusy) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Escape and reject() come through here without a close event, so the busy check is needed in this
// place too.
void TfrmInkSet::done(int result) {
  if (m_bBusy) return;
  QDialog::done(result);
}

// ---- entry points ----------------------------------------------------------------------------

void OpenInkSetDialog(QWidget* owner) {
  // The dialog lives on the stack and exec() returns when it closes, so each opening starts with a
  // new form and port.
  TfrmInkSet dialog(owner);
  dialog.exec();
}

void RegisterInkSetDialog() {
  // The item passed in is not used: FormShow fetches it from SchemeOptions by CurrentPage and
  // CurrentItem, which must therefore point to it before the dialog opens.
  RegisterItemDialog(ItemDialogKind::kInkSet, [](const TSettingItem&, ItemDialogKind, QWidget* owner) { OpenInkSetDialog(owner); });
}

}  // namespace talvoris
