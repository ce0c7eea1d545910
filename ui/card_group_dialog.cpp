/*
 * Shows a printer's top of form, page height, left margin and copy mode, and writes the changed
 * values back over USB as framed byte commands. Showing the dialog fills the lists and starts a
 * read; the reply is parsed into values, which become list rows and a millimetre text. Setting
 * goes the other way: rows and text become one run of frames, and the dialog closes once that is
 * sent. ApplyLayout decides whether the height column is there, and both the read command and the
 * written frames follow from it. m_bExchanging keeps a second exchange from starting, and the
 * dialog from closing, during one.
 */
#include "ui/card_group_dialog.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "comm/hex_text.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "ui/group_dialog_support.h"
#include "ui/list_clicks.h"
#include "ui/qt_platform.h"
#include "ui/waiting_dialog.h"

namespace talvoris {
namespace {

constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kMargin = 8;
constexpr int kPanelTop = 8;
// Starting positions only: ApplyLayout moves the third and fourth columns to close or reopen the
// gap left by the second.
constexpr int kColumnLeft[4] = {3, 174, 345, 519};
constexpr int kInnerLeft = 7;
constexpr int kListTop = 22;
constexpr int kListWidth = 154;
constexpr int kListHeight = 116;
constexpr int kGroupTitleHeight = 18;
constexpr double kMillimetresPerInch = 25.4;
constexpr int32_t kMaxHeightSixtieths = 0x7FFF;

// Fixed commands of the card group.
constexpr uint8_t kReadWithHeight[] = {0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x04, 0x4B, 0x0A, 0x0F, 0x4D, 0x1B, 0x1D, 0x1F};
// The query without code 4D. The codes asked for and their order must stay in step with the fixed
// offsets in ParseCardGroupReply.
constexpr uint8_t kReadWithoutHeight[] = {0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x03, 0x4B, 0x0A, 0x0F, 0x1B, 0x1D, 0x1F};
// Sent without waiting for a reply; the result is fetched later with kMeasureQuery.
constexpr uint8_t kMeasureStart[] = {0x1B, 0x1D, 0x1E, 0x00, 0x1B, 0x00, 0x00, 0x1B, 0x1D, 0x1F};
constexpr uint8_t kMeasureQuery[] = {0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x01, 0x4E, 0x1B, 0x1D, 0x1F};
constexpr uint8_t kOpenSettings[] = {0x1B, 0x1D, 0x1E, 0x05, 0x01, 0x1B, 0x1D, 0x1F};
constexpr uint8_t kSaveSettings[] = {0x1B, 0x1D, 0x1E, 0x05, 0x02, 0x1B, 0x1D, 0x1F};
// Covers bytes 0 to 4 of a reply. Byte 5 is not checked, and the first entry starts at 6.
constexpr uint8_t kReplyPrefix[] = {0x1B, 0x1D, 0x1E, 0x05, 0x03};
constexpr uint8_t kFrameEnd[] = {0x1B, 0x1D, 0x1F};
// The reply buffer of a read: 511 bytes of capacity, one more for the worker's hand-over.
constexpr int32_t kReplyCapacity = 511;
// Added to the menu's page time-out for these exchanges.
constexpr uint32_t kAddTimeOutMs = 10;

bool HasPrefix(const uint8_t* reply, size_t length) {
  if (length < sizeof kReplyPrefix) return false;
  for (size_t i = 0; i < sizeof kReplyPrefix; ++i)
    if (reply[i] != kReplyPrefix[i]) return false;
  return true;
}

// An entry of a value reply: code at `at`, type at `at` + 1.
bool EntryAt(const uint8_t* reply, size_t at, uint8_t code, uint8_t type) {
  // Does no bounds check: callers compare the reply length with the last offset they need before
  // they come here.
  return reply[at] == code && reply[at + 1] == type;
}

// The top bit of the high byte is a sign and the other 15 bits are the size, so 05 80 means -5;
// read as two's complement it would be -32763.
int32_t TwoByteSignMagnitude(uint8_t lo, uint8_t hi) {
  const int32_t magnitude = lo | ((hi & 0x7F) << 8);
  return (hi & 0x80) ? -magnitude : magnitude;
}

void AppendFramed(std::string& out, std::initializer_list<uint8_t> body) {
  // Lengths are given explicitly here and below because a body may hold zero bytes, which must
  // stay in the string. A body of 00 0B 05 becomes 1B 1D 1E 00 0B 05 1B 1D 1F.
  out.append("\x1B\x1D\x1E", 3);
  for (uint8_t b : body) out.push_back(static_cast<char>(b));
  out.append(reinterpret_cast<const char*>(kFrameEnd), sizeof kFrameEnd);
}

// Goes by the selection, not the current row, and gives -1 when nothing is selected;
// ComposeSetBytes then leaves that value out.
int SelectedRow(const QListWidget* list) {
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->row(selected.first());
}

// A position outside the list clears the selection, so a printer value the list cannot show is not
// replaced by some other row when the user sets.
void Select(QListWidget* list, int position) {
  if (position >= 0 && position < list->count()) list->setCurrentRow(position, QItemSelectionModel::ClearAndSelect);
  else {
    list->clearSelection();
    list->setCurrentRow(-1, QItemSelectionModel::Clear);
  }
}

}  // namespace

// ---- reply parsing and units ------------------------------------------------------------

std::optional<CardGroupValues> ParseCardGroupReply(const uint8_t* reply, size_t length, bool withHeight) {
  // 4B at 6 (value 8, 9), 0A at 10 (value 12), 0F at 13 (value 15), 4D at 16 (value 18, 19).
  const size_t needed = withHeight ? 20 : 16;
  // The length test has to come first, since every offset used below relies on it.
  if (!reply || length < needed || !HasPrefix(reply, length)) return std::nullopt;
  if (!EntryAt(reply, 6, 0x4B, 2) || !EntryAt(reply, 10, 0x0A, 1) || !EntryAt(reply, 13, 0x0F, 1))
    return std::nullopt;
  if (withHeight && !EntryAt(reply, 16, 0x4D, 2)) return std::nullopt;
  CardGroupValues v;
  v.topOfForm = TwoByteSignMagnitude(reply[8], reply[9]);
  // Margin and copy mode are single unsigned bytes, so neither can be negative here.
  v.leftMargin = reply[12];
  v.copyMode = reply[15];
  // The height is plain two's complement, low byte first, unlike the top of form: F0 FF gives -16.
  if (withHeight) v.pageHeight = static_cast<int16_t>(reply[18] | (reply[19] << 8));
  return v;
}

// Returns the measured length in sixtieths of an inch, low byte first and unsigned: 2C 01 gives
// 300, which is 5 inches.
std::optional<uint16_t> ParseCardLengthReply(const uint8_t* reply, size_t length) {
  if (!reply || length < 10 || !HasPrefix(reply, length) || !EntryAt(reply, 6, 0x4E, 2)) return std::nullopt;
  return static_cast<uint16_t>(reply[8] | (reply[9] << 8));
}

// Exact halves go to the even neighbour: 2.5 becomes 2 * round(1.25) = 2, and 3.5 becomes 2 *
// round(1.75) = 4. Other values round to the nearest whole number.
double RoundHalfEven(double x) {
  const double r = std::round(x);  // halves away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return r;
}

// Rounds to whole millimetres and pads to two digits: 300 gives "127.0" and 10 gives "04.0". A
// sixtieth is about 0.42 mm, so neighbouring values can share a text; 301 also gives "127.0".
std::string SixtiethsToMillimetreText(int32_t sixtieths) {
  const long mm = static_cast<long>(RoundHalfEven(sixtieths / 60.0 * kMillimetresPerInch));
  char text[32];
  std::snprintf(text, sizeof text, "%s%02ld.0", mm < 0 ? "-" : "", mm < 0 ? -mm : mm);
  return text;
}

// Has three outcomes: no value for text that is not a number (empty text included) or is out of
// range, 0 for "no height", and otherwise the count of sixtieths. The C locale keeps the point as
// decimal sign whatever the user's language.
std::optional<int32_t> MillimetreTextToSixtieths(const std::string& text) {
  bool ok = false;
  const double mm = QLocale::c().toDouble(QString::fromStdString(text).trimmed(), &ok);
  if (!ok || !std::isfinite(mm)) return std::nullopt;
  // Anything within 1 mm of zero counts as no height, which ComposeSetBytes leaves out without
  // complaint. Larger negative numbers fall through to the range test and are refused.
  if (std::fabs(mm) <= 1.0) return 0;
  // For example, 100 mm is 236.22 sixtieths and becomes 236.
  const double sixtieths = RoundHalfEven(mm / kMillimetresPerInch * 60.0);
  // The printer reads the height back as a signed 16-bit number: nothing else can be stored.
  if (sixtieths < 1 || sixtieths > kMaxHeightSixtieths) return std::nullopt;
  return static_cast<int32_t>(sixtieths);
}

// ---- creation ---------------------------------------------------------------------------

TfrmInvoiceType_SetGruop::TfrmInvoiceType_SetGruop(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName("frmInvoiceType_SetGruop");
  setFont(DialogFont());
  setModal(true);
  // The controls must exist before FormCreate puts texts on them.
  CreateControls();
  FormCreate();
}

void TfrmInvoiceType_SetGruop::CreateControls() {
  m_pnl1 = new QWidget(this);
  m_pnl1->setObjectName("pnl1");
  for (int i = 0; i < 4; ++i) {
    auto* panel = new QWidget(m_pnl1);
    panel->setObjectName(QString("pnlItem%1").arg(i + 1));
    panel->setGeometry(kColumnLeft[i], kPanelTop, kPanelWidth, kPanelHeight);
    auto* label = new QLabel(panel);
    label->setObjectName(QString("lblName%1").arg(i + 1));
    label->setGeometry(kInnerLeft, 6, kListWidth, 15);
    m_pnlItem[i] = panel;
    m_lblName[i] = label;
  }
  auto list = [](QWidget* panel, const char* name) {
    auto* l = new QListWidget(panel);
    l->setObjectName(name);
    l->setGeometry(kInnerLeft, kListTop, kListWidth, kListHeight);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    KeepSelectionOnEmptyClicks(l);
    return l;
  };
  m_lst1 = list(m_pnlItem[0], "lst1");
  m_lst3 = list(m_pnlItem[2], "lst3");
  m_lst4 = list(m_pnlItem[3], "lst4");

  m_medt1 = new QLineEdit(m_pnlItem[1]);
  m_medt1->setObjectName("medt1");
  m_medt1->setGeometry(kInnerLeft, kListTop, 100, 22);
  m_medt1->setMaxLength(8);
  // The context menu would offer a paste that does not pass through the key filter.
  m_medt1->setContextMenuPolicy(Qt::NoContextMenu);
  m_medt1->installEventFilter(this);
  m_lbl1 = new QLabel(m_pnlItem[1]);
  m_lbl1->setObjectName("lbl1");
  m_lbl1->setText(" mm");
  m_lbl1->setGeometry(kInnerLeft + 102, kListTop + 3, 40, 16);
  m_btnDetect = new QPushButton(m_pnlItem[1]);
  m_btnDetect->setObjectName("btnDetect");
  m_btnDetect->setGeometry(kInnerLeft, kListTop + 32, 100, kButtonHeight);
  m_btnDetect->setAutoDefault(false);
  connect(m_btnDetect, &QPushButton::clicked, this, [this] { btnDetectClick(); });

  m_grp1 = new QGroupBox(this);
  m_grp1->setObjectName("grp1");
  m_lblInfo = new QLabel(m_grp1);
  m_lblInfo->setObjectName("lblInfo");
  m_lblInfo->setWordWrap(true);
  m_lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  m_pnlBottom = new QWidget(this);
  m_pnlBottom->setObjectName("pnlBottom");
  auto button = [this](const char* name) {
    auto* b = new QPushButton(m_pnlBottom);
    b->setObjectName(name);
    // No button may react to Return: medt1KeyPress lets that key through, and the dialog would
    // otherwise press its default button while a height is being typed.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
  };
  m_btnRead = button("btnRead");
  // Stays hidden; showEvent and FormShow call btnReadClick directly.
  m_btnRead->hide();
  m_btnSet = button("btnSet");
  m_btnCancel = button("btnCancel");
  connect(m_btnRead, &QPushButton::clicked, this, [this] { btnReadClick(); });
  connect(m_btnSet, &QPushButton::clicked, this, [this] { btnSetClick(); });
  connect(m_btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  // Comes last because it positions the panels, the note and the three buttons created above.
  LayoutForm(kDesignedClientWidth);
}

// These captions are taken once, at construction, while FillLists fetches the list texts anew at
// each showing.
void TfrmInvoiceType_SetGruop::FormCreate() {
  m_lblName[0]->setText(UiText(GlobalStrings.Group64_Name1));
  m_lblName[1]->setText(UiText(GlobalStrings.Group64_Name2));
  m_lblName[2]->setText(UiText(GlobalStrings.Group64_Name3));
  m_lblName[3]->setText(UiText(GlobalStrings.Group64_Name4));
  m_btnDetect->setText(UiText(GlobalStrings.Group64_btnDetect));
  m_lblInfo->setText(UiText(GlobalStrings.Group64_Info));
  m_grp1->setTitle(UiText(GlobalStrings.ParametersNoteTitle));
  m_btnSet->setText(UiText(GlobalStrings.ParametersBtnSet));
  m_btnCancel->setText(UiText(GlobalStrings.ParametersBtnCancel));
}

// Only the width varies; the note box takes the height left between the top and bottom panels,
// less 4 pixels.
void TfrmInvoiceType_SetGruop::LayoutForm(int width) {
  m_iWidth = width;
  setFixedSize(width, kClientHeight);
  m_pnl1->setGeometry(0, 0, width, kTopPanelHeight);
  const int infoTop = kTopPanelHeight;
  const int infoHeight = kClientHeight - kTopPanelHeight - kBottomPanelHeight - 4;
  m_grp1->setGeometry(kMargin, infoTop, width - 2 * kMargin, infoHeight);
  m_lblInfo->setGeometry(kMargin, kGroupTitleHeight, m_grp1->width() - 2 * kMargin, infoHeight - kGroupTitleHeight - 4);
  m_pnlBottom->setGeometry(0, kClientHeight - kBottomPanelHeight, width, kBottomPanelHeight);
  const int top = (kBottomPanelHeight - kButtonHeight) / 2;
  // Buttons are placed from the right edge inwards, so Cancel needs its position before Set is
  // placed beside it.
  m_btnCancel->setGeometry(width - kMargin - kButtonWidth, top, kButtonWidth, kButtonHeight);
  m_btnSet->setGeometry(m_btnCancel->x() - kMargin - kButtonWidth, top, kButtonWidth, kButtonHeight);
  m_btnRead->setGeometry(kMargin, top, kButtonWidth, kButtonHeight);
}

// Position 3 drops the height column and narrows the dialog by its width; position 4 shows it at
// full width. Other positions leave the layout as it is. Call this before the read starts, because
// the read picks its command by whether the column is hidden.
void TfrmInvoiceType_SetGruop::ApplyLayout(int32_t position) {
  QWidget* p1 = m_pnlItem[0];
  QWidget* p2 = m_pnlItem[1];
  QWidget* p3 = m_pnlItem[2];
  QWidget* p4 = m_pnlItem[3];
  if (position == 3) {
    p2->hide();
    LayoutForm(kWideWidth - p2->width());
    // The third panel has to move first, as the fourth takes its place from the third's new edge.
    p3->move(p1->x() + p1->width() + kPanelGap, p3->y());
    p4->move(p3->x() + p3->width() + kPanelGap, p4->y());
  } else if (position == 4) {
    p2->show();
    LayoutForm(kWideWidth);
    p3->move(p2->x() + p2->width() + kPanelGap, p3->y());
    p4->move(p3->x() + p3->width() + kPanelGap, p4->y());
  }
}

// Asks about the panel's own state. isVisible would also be false while the dialog itself is not
// on screen, and the height would then be left out.
bool TfrmInvoiceType_SetGruop::PageHeightShown() const { return !m_pnlItem[1]->isHidden(); }

// ---- showing and reading ----------------------------------------------------------------

void TfrmInvoiceType_SetGruop::FillLists() {
  // The dialog can be shown again, so old rows go first; this also drops the selections of the
  // last showing.
  m_lst1->clear();
  m_lst3->clear();
  m_lst4->clear();
  const QString inch = UiText(GlobalStrings.Inch);
  // Row 0 stands for kTopOfFormMin, so the value is the row plus that minimum; reading and
  // composing both depend on this. A value of 30 is listed as 12.70mm.
  for (int i = kTopOfFormMin; i <= kTopOfFormMax; ++i)
    m_lst1->addItem(QString("%1/60 %2 (%3mm)").arg(i).arg(inch).arg(i / 60.0 * kMillimetresPerInch, 0, 'f', 2));
  // Here the row is the value itself, in tenths of an inch.
  for (int i = 0; i <= kLeftMarginMax; ++i)
    m_lst3->addItem(QString("%1/10 %2 (%3mm)").arg(i).arg(inch).arg(i / 10.0 * kMillimetresPerInch, 0, 'f', 2));
  // Automatic must stay in row 0: the rows after it stand for copy mode values one lower than the
  // row.
  m_lst4->addItem(UiText(GlobalStrings.Auto));
  const QString layer = UiText(GlobalStrings.Layer);
  for (int i = 1; i <= kMaxParts; ++i) m_lst4->addItem(QString("%1%2").arg(i).arg(layer));
  // A height from an earlier showing is not this printer's.
  m_medt1->clear();
}

void TfrmInvoiceType_SetGruop::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for instance on restoring a minimised
  // window; refilling then would throw away the user's choices.
  if (!event->spontaneous()) {
    m_bFormShowDone = false;
    FillLists();
    m_bReadPending = true;
    // The zero timer lets the show event finish before the read, which blocks and may open a
    // message box. If the dialog is closed first, done() clears m_bReadPending and the queued call
    // does nothing.
    QTimer::singleShot(0, this, [this] {
      if (!m_bReadPending) return;
      m_bReadPending = false;
      btnReadClick();
      m_bFormShowDone = true;
      emit formShowDone();
      if (m_bOffUsb) reject();  // told once; nothing here can reach the printer
    });
  }
  QDialog::showEvent(event);
}

// Does the work of a showing directly, without waiting for the event loop; clearing m_bReadPending
// first cancels a read queued by showEvent.
void TfrmInvoiceType_SetGruop::FormShow() {
  m_bReadPending = false;
  FillLists();
  btnReadClick();
  m_bFormShowDone = true;
  emit formShowDone();
  if (m_bOffUsb) reject();
}

bool TfrmInvoiceType_SetGruop::Exchange(int32_t index, const uint8_t* bytes, size_t count, uint8_t* reply,
                                       int32_t* length) {
  TSchemeOptions2* model = SchemeOptions.get();
  if (!model) return false;
  const std::string hex = BytesToHexText(bytes, count);
  // Without a reply buffer the command is only written, and `length` is not touched, so it may be
  // null as well.
  if (!reply) {
    int32_t none = 0;
    return model->DoWriteAndReadPrinter(index, hex, nullptr, 0, none, false, false, 0, false);
  }
  // Stray bytes ahead of the reply are skipped: the values sit at places counted from its
  // prefix.
  *length = kReplyCapacity + 1;
  // The caller's buffer must hold kReplyCapacity + 1 bytes, and `length` must point to a variable.
  return model->DoWriteAndReadPrinter(index, hex, reply, kReplyCapacity, *length, true, false, kAddTimeOutMs, true,
                                      GetCommandReplyNeed(model->GlobalInfos().ReturnPrefix));
}

// Returns true only when a full reply was parsed and shown. On failure the lists and the height
// box keep what they had.
bool TfrmInvoiceType_SetGruop::btnReadClick() {
  if (m_bExchanging || !SchemeOptions) return false;
  ControlLock lock(m_bExchanging, {m_pnl1, m_btnSet, m_btnCancel});
  // Taken once, so that the command sent and the layout expected in the reply cannot differ.
  const bool withHeight = PageHeightShown();
  const UsbRoad road = FindUsbRoad();
  // Stored before the early return, because showEvent and FormShow look at it afterwards to close
  // the dialog.
  m_bOffUsb = road.OffUsb();
  if (!UsbRoadUsableOrTell(road, this)) return false;
  // Silences only the time-out message; the trace line is written either way.
  const bool silent = SchemeOptions->GlobalInfos().AffirmReadDisable;
  uint8_t reply[kReplyCapacity + 1] = {};
  int32_t length = 0;
  const bool ok = withHeight ? Exchange(road.index, kReadWithHeight, sizeof kReadWithHeight, reply, &length)
                             : Exchange(road.index, kReadWithoutHeight, sizeof kReadWithoutHeight, reply, &length);
  // A negative length is raised to 0 first; converted to size_t it would become huge and pass the
  // parser's length test.
  const std::optional<CardGroupValues> values =
      ok ? ParseCardGroupReply(reply, static_cast<size_t>(std::max(length, 0)), withHeight) : std::nullopt;
  if (!values) {
    Trace("card group: %s (%d bytes)", ok ? "the reply does not carry the values asked for" : "no reply", length);
    if (!silent)
      ShowMessageBox(GlobalStrings.ReadTimeout, GlobalStrings.ErrorTitle, MsgIcon::Warning, MsgButtons::Ok, this);
    return false;
  }
  Select(m_lst1, values->topOfForm - kTopOfFormMin);
  Select(m_lst3, values->leftMargin);
  // Automatic goes to row 0 and any other mode one row further down than its value, so 2 selects
  // row 3. ComposeSetBytes does the reverse.
  Select(m_lst4, values->copyMode == kCopyModeAuto ? 0 : values->copyMode + 1);
  if (values->pageHeight) m_medt1->setText(QString::fromStdString(SixtiethsToMillimetreText(*values->pageHeight)));
  return true;
}

// ---- measuring --------------------------------------------------------------------------

void TfrmInvoiceType_SetGruop::btnDetectClick() {
  if (m_bExchanging || !SchemeOptions) return;
  m_btnDetect->setToolTip(QString());
  if (ShowMessageBox(GlobalStrings.PutTheCard, GlobalStrings.HintTitle, MsgIcon::Information, MsgButtons::OkCancel,
                     this) != MsgAnswer::Ok)
    return;
  // Cleared only once the user has agreed. If the measurement then fails, the box stays empty, and
  // setting is refused until a height is entered.
  m_medt1->clear();
  ControlLock lock(m_bExchanging, {m_pnl1, m_btnSet, m_btnCancel});
  const UsbRoad road = FindUsbRoad();
  if (!UsbRoadUsableOrTell(road, this)) return;
  const bool silent = SchemeOptions->GlobalInfos().AffirmReadDisable;
  if (!Exchange(road.index, kMeasureStart, sizeof kMeasureStart, nullptr, nullptr)) {
    ShowMessageBox(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Error, MsgButtons::Ok, this);
    return;
  }
  {
    // The printer measures meanwhile; the waiting window closes itself.
    std::unique_ptr<TfrmWaiting> waiting = std::make_unique<TfrmWaiting>(this);
    // Points at the waiting window only while exec runs, and is reset before the window is
    // destroyed at the end of the block.
    waitDlg1 = waiting.get();
    waiting->tmrClose()->setInterval(m_iMeasureWaitMs);
    waiting->exec();
    waitDlg1 = nullptr;
  }
  uint8_t reply[kReplyCapacity + 1] = {};
  int32_t length = 0;
  const bool ok = Exchange(road.index, kMeasureQuery, sizeof kMeasureQuery, reply, &length);
  const std::optional<uint16_t> measured =
      ok ? ParseCardLengthReply(reply, static_cast<size_t>(std::max(length, 0))) : std::nullopt;
  if (!measured) {
    Trace("card measurement: %s (%d bytes)", ok ? "the reply does not carry the length" : "no reply", length);
    if (!silent)
      ShowMessageBox(GlobalStrings.ReadTimeout, GlobalStrings.ErrorTitle, MsgIcon::Warning, MsgButtons::Ok, this);
    return;
  }
  // The tool tip holds the raw count in hexadecimal: 300 shows "12c" here and "127.0" in the box.
  m_btnDetect->setToolTip(QString::number(*measured, 16));
  m_medt1->setText(QString::fromStdString(SixtiethsToMillimetreText(*measured)));
}

// ---- writing ----------------------------------------------------------------------------

std::optional<std::string> TfrmInvoiceType_SetGruop::ComposeSetBytes(bool tellInvalid) {
  // The value frames must lie between the opening and the saving command. Lists without a
  // selection add no frame.
  std::string out(reinterpret_cast<const char*>(kOpenSettings), sizeof kOpenSettings);
  if (const int p = SelectedRow(m_lst1); p >= 0) {
    const Bytes v = EncodeWireValue(p + kTopOfFormMin, 2);
    AppendFramed(out, {0x04, 0x13, v[0], v[1]});
  }
  if (PageHeightShown()) {
    const std::optional<int32_t> height = MillimetreTextToSixtieths(m_medt1->text().toStdString());
    // An empty box is invalid too. Returning no bytes at all keeps the other values from being
    // written without the height.
    if (!height) {
      if (tellInvalid) {
        ShowMessageBox(GlobalStrings.PaperLengthInvalid, GlobalStrings.ErrorTitle, MsgIcon::Warning, MsgButtons::Ok,
                       this);
        m_medt1->setFocus();
      }
      return std::nullopt;
    }
    // Zero means no height was given, so its frame is skipped and the rest is still sent.
    if (*height > 0)
      AppendFramed(out, {0x00, 0x1A, static_cast<uint8_t>(*height & 0xFF), static_cast<uint8_t>((*height >> 8) & 0xFF)});
  }
  if (const int p = SelectedRow(m_lst3); p >= 0) AppendFramed(out, {0x00, 0x0B, static_cast<uint8_t>(p)});
  // Row 0 sends kCopyModeAuto; row 3 sends 2.
  if (const int p = SelectedRow(m_lst4); p >= 0)
    AppendFramed(out, {0x00, 0x10, static_cast<uint8_t>(p == 0 ? kCopyModeAuto : p - 1)});
  out.append(reinterpret_cast<const char*>(kSaveSettings), sizeof kSaveSettings);
  return out;
}

void TfrmInvoiceType_SetGruop::btnSetClick() {
  if (m_bExchanging || !SchemeOptions) return;
  {
    ControlLock lock(m_bExchanging, {m_pnl1, m_btnSet, m_btnCancel});
    // Composed before the USB lookup, so a wrong height is reported without involving the printer.
    const std::optional<std::string> bytes = ComposeSetBytes(true);
    if (!bytes) return;
    const UsbRoad road = FindUsbRoad();
    if (!UsbRoadUsableOrTell(road, this)) return;
    if (!Exchange(road.index, reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), nullptr, nullptr)) {
      // Nothing says the printer has the values: the dialog stays for another try.
      ShowMessageBox(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Error, MsgButtons::Ok, this);
      return;
    }
  }
  // Must stay outside the block above: done() returns at once while m_bExchanging is set, so
  // accepting under the lock would leave the dialog open.
  accept();
}

void TfrmInvoiceType_SetGruop::btnCancelClick() {
  if (m_bExchanging) return;
  reject();
}

// ---- the height box's keys and closing --------------------------------------------------

bool TfrmInvoiceType_SetGruop::medt1KeyPress(const QString& text, int key) {
  // Returns true for a key to be swallowed. The keys listed here can carry a control character as
  // text, which the character test below would refuse.
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Delete:
      return false;
    default: break;
  }
  if (text.isEmpty()) return false;  // arrows, Home, End: no character
  const QChar c = text.at(0);
  // Neither a minus sign nor a comma can be typed. Text such as "1.2.3" does get through and is
  // refused later by MillimetreTextToSixtieths.
  const bool allowed = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QChar(8);
  return !allowed;
}

// Returning true stops the key before the line edit sees it. Texts set by the program do not come
// this way.
bool TfrmInvoiceType_SetGruop::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_medt1 && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A paste brings any text; the keyboard's paste is a key like the others here.
    if (key->matches(QKeySequence::Paste) || medt1KeyPress(key->text(), key->key())) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmInvoiceType_SetGruop::closeEvent(QCloseEvent* event) {
  // Closing now would end the dialog beneath an exchange that still uses its controls.
  if (m_bExchanging) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Accept, reject and the Escape key all end here, so this one test holds the dialog open during an
// exchange.
void TfrmInvoiceType_SetGruop::done(int result) {
  if (m_bExchanging) return;
  m_bReadPending = false;
  QDialog::done(result);
}

}  // namespace talvoris
