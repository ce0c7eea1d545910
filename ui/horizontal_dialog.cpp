/*
 * Shows one of two position scales, picked once from the item's name, and sends the chosen
 * position to the printer. The controls are created first, because FormCreate then writes texts
 * into them and hides the scale that is not used. A value read from the printer comes back through
 * GetItemValueFromUSBPrinterI and reaches the visible track bar through ShowPrinterValue. The flag
 * m_bOneByte ties the parts together: slider, query and set command all depend on it and must
 * agree.
 */
#include "ui/horizontal_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cstdint>

#include "comm/usb_port.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "ui/off_thread.h"
#include "ui/qt_platform.h"

namespace talvoris {
namespace {

// The bottom panel gets the rest of the client height, 261 - 220 = 41 pixels, which holds a
// 25-pixel button placed at y 8.
constexpr int kTopPanelHeight = 220;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 25;

}  // namespace

// ---- the form ------------------------------------------------------------------------------

THorizontal::THorizontal(QWidget* parent) : TSingleDialog("Horizontal", parent) {
  CreateControls();
  Guarded("FormCreate", [this] { FormCreate(); });
}

THorizontal::~THorizontal() {
  // FormDestroy
  m_USBPort.reset();
}

void THorizontal::CreateControls() {
  setFixedSize(kClientWidth, kClientHeight);
  m_pnlTop = new QWidget(this);
  m_pnlTop->setObjectName("pnlTop");
  m_pnlTop->setGeometry(0, 0, kClientWidth, kTopPanelHeight);
  m_lblpValue = new QLabel(m_pnlTop);
  m_lblpValue->setObjectName("lblpValue");
  m_lblpValue->setGeometry(16, 8, 302, 16);

  // Both groups get the same rectangle and overlap until FormCreate hides one of them.
  auto group = [this](const char* name) {
    auto* g = new QGroupBox(m_pnlTop);
    g->setObjectName(name);
    g->setGeometry(16, 27, 302, 70);
    return g;
  };
  auto trackBar = [](QGroupBox* parent, const char* name, int min, int max) {
    auto* t = new QSlider(Qt::Horizontal, parent);
    t->setObjectName(name);
    t->setGeometry(8, 14, 286, 26);
    t->setRange(min, max);
    // A click in the groove moves one position; the default page step of QSlider is 10, about the
    // whole scale.
    t->setPageStep(1);
    t->setTickPosition(QSlider::TicksBelow);
    t->setTickInterval(1);
    return t;
  };
  m_grpType1 = group("grpType1");
  m_trckbrpValue = trackBar(m_grpType1, "trckbrpValue", kVerticalOneByteMin, kVerticalOneByteMax);
  // These labels are fixed text, so they fit only while the one-byte range stays -5 to 4. The
  // labels of the other scale are built from its range.
  m_lblValue = CreateScaleLabels(m_grpType1, "lblValue", {"-5", "-4", "-3", "-2", "-1", "0", "1", "2", "3", "4"},
                                 8, 44, 286);
  m_grpType2 = group("grpType2");
  m_trckbrpValue2 = trackBar(m_grpType2, "trckbrpValue2", kVerticalTwoByteMin, kVerticalTwoByteMax);
  // Runs before valueChanged is connected, so this start value does not enable btnSet.
  m_trckbrpValue2->setValue(1);
  QStringList steps;
  // Padded to three digits: 1 becomes "001" and 12 becomes "012".
  for (int i = kVerticalTwoByteMin; i <= kVerticalTwoByteMax; ++i) steps << QString("%1").arg(i, 3, 10, QChar('0'));
  m_lblValue2 = CreateScaleLabels(m_grpType2, "lblValue2", steps, 8, 44, 286);

  m_grpInfo = new QGroupBox(m_pnlTop);
  m_grpInfo->setObjectName("grpInfo");
  m_grpInfo->setGeometry(16, 108, 302, 106);
  m_lblInfo = new QLabel(m_grpInfo);
  m_lblInfo->setObjectName("lblInfo");
  m_lblInfo->setWordWrap(true);
  m_lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_lblInfo->setGeometry(8, 18, 286, 84);

  m_pnlBottom = new QWidget(this);
  m_pnlBottom->setObjectName("pnlBottom");
  m_pnlBottom->setGeometry(0, kTopPanelHeight, kClientWidth, kClientHeight - kTopPanelHeight);
  auto button = [this](const char* name, int x) {
    auto* b = new QPushButton(m_pnlBottom);
    b->setObjectName(name);
    // In a QDialog, Enter presses an auto-default button; without this it could send a command to
    // the printer.
    b->setAutoDefault(false);
    b->setGeometry(x, 8, kButtonWidth, kButtonHeight);
    return b;
  };
  m_btnPrn = button("btnPrn", 16);
  m_btnSet = button("btnSet", 107);
  m_btnReturn = button("btnReturn", 200);
  m_btnSet->setEnabled(false);

  for (QSlider* t : {m_trckbrpValue, m_trckbrpValue2})
    connect(t, &QSlider::valueChanged, this, [this] { trckbrpValueChange(); });
  connect(m_btnPrn, &QPushButton::clicked, this, [this] { btnPrnClick(); });
  connect(m_btnSet, &QPushButton::clicked, this, [this] { btnSetClick(); });
  connect(m_btnReturn, &QPushButton::clicked, this, [this] { btnReturnClick(); });
}

void THorizontal::FormCreate() {
  SharedFormCreate();
  m_btnPrn->setText(UiText(GlobalStrings.btnInkPrn));
  m_btnSet->setText(UiText(GlobalStrings.ParametersBtnSet));
  m_btnReturn->setText(UiText(GlobalStrings.ParametersBtnReturn));
  m_lblpValue->setText(UiText(GlobalStrings.ParametersTitle));
  m_grpInfo->setTitle(UiText(GlobalStrings.ParametersNoteTitle));
  // The match is exact and case-sensitive. Every other name, an empty one included, gets the
  // two-byte scale.
  m_bOneByte = m_Item.Name == "Ink_Horizontal2";
  QGroupBox* shown = m_bOneByte ? m_grpType1 : m_grpType2;
  QGroupBox* hidden = m_bOneByte ? m_grpType2 : m_grpType1;
  shown->move(16, 27);
  shown->show();
  hidden->hide();
}

QSlider* THorizontal::VisibleTrackBar() const { return m_bOneByte ? m_trckbrpValue : m_trckbrpValue2; }

// May be negative on the one-byte scale, so the number means something only together with
// m_bOneByte.
int THorizontal::Position() const { return VisibleTrackBar()->value(); }

void THorizontal::FormShow() {
  m_lblInfo->setText(UiText(m_Item.Explain));
  setWindowTitle(UiText(m_Item.Title));
  m_lblValue->raise();
  ReadAtShowing(PrinterName, MsgIcon::Warning, true);
}

// When the printer is not ready the query is not tried and iPrinterItemValue stays as the caller
// passed it.
bool THorizontal::GetItemValueFromUSBPrinterI(int32_t& iPrinterItemValue) {
  if (!PrinterReady(false)) return false;
  WindowMaintenanceHost host(PrinterName);
  return QueryVerticalPosition(host, m_bOneByte, iPrinterItemValue);
}

// Only the track bar is limited, not m_iPrinterItemValue: a value of 7 on the -5 to 4 scale leaves
// the bar at 4 and the field at 7.
void THorizontal::ShowPrinterValue(int32_t value) {
  // The track bar keeps a value beyond its scale at the nearer end.
  VisibleTrackBar()->setValue(value);
}

void THorizontal::trckbrpValueChange() { SetControlEnabled(m_btnSet, true); }

void THorizontal::btnPrnClick() {
  Guarded("btnPrnClick", [this] {
    if (!PrinterReady()) return;
    // Asked after the readiness check, so the user does not confirm a print that cannot start.
    if (ShowMessageBox(GlobalStrings.Adjust, GlobalStrings.HintTitle, MsgIcon::Question, MsgButtons::OkCancel, this) !=
        MsgAnswer::Ok)
      return;
    if (!DriverSend(VerticalCheckPageCommand())) Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Warning);
  });
}

void THorizontal::btnSetClick() {
  // Set inside the guarded body but acted on after it, so the dialog closes only once Guarded has
  // returned.
  bool closeAfter = false;
  Guarded("btnSetClick", [&] {
    if (!PrinterReady()) return;
    if (!DriverSend(VerticalSetCommand(m_bOneByte, Position()))) {
      Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Warning);
      closeAfter = true;
      return;
    }
    // The read goes into a copy, and the member changes only when the read succeeds.
    int32_t value = m_iPrinterItemValue;
    const bool read = GetItemValueFromUSBPrinterI(value);
    // A failed read ends the handler without the success message, unless AffirmReadDisable allows
    // going on.
    if (!read && !AffirmReadDisable()) return;
    if (read) m_iPrinterItemValue = value;
    ShowPrinterValue(m_iPrinterItemValue);
    m_btnReturn->setText(UiText(GlobalStrings.ParametersBtnReturn));
    Box(GlobalStrings.SetPrinterSuccessI, GlobalStrings.HintTitle, MsgIcon::Information);
  });
  if (closeAfter) reject();
}

void THorizontal::btnReturnClick() { reject(); }

}  // namespace talvoris
