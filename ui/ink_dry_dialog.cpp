/*
 * Offers a short list of waiting times on a track bar and sends the chosen one to the printer as a
 * command built from the bar's position. A read goes into m_iPrinterItemValue first and from there
 * to the track bar through ShowPrinterValue. Setting reports only whether the send succeeded and
 * leaves that field alone. The controls must exist before FormCreate and FormShow write their
 * texts.
 */
#include "ui/ink_dry_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cstdint>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "ui/off_thread.h"
#include "ui/qt_platform.h"

namespace talvoris {
TInkDry::TInkDry(QWidget* parent) : TSingleDialog("InkDry", parent) {
  CreateControls();
  Guarded("FormCreate", [this] { FormCreate(); });
}

TInkDry::~TInkDry() = default;

void TInkDry::CreateControls() {
  setFixedSize(kClientWidth, kClientHeight);
  m_pnlMain = new QWidget(this);
  m_pnlMain->setObjectName("pnlMain");
  m_pnlMain->setGeometry(0, 0, kClientWidth, kClientHeight);

  m_grpInfo = new QGroupBox(m_pnlMain);
  m_grpInfo->setObjectName("grpInfo");
  m_grpInfo->setGeometry(6, 4, kClientWidth - 12, 86);
  m_lblInfo = new QLabel(m_grpInfo);
  m_lblInfo->setObjectName("lblInfo");
  m_lblInfo->setWordWrap(true);
  m_lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_lblInfo->setGeometry(8, 18, m_grpInfo->width() - 16, 64);

  m_lblTitle = new QLabel(m_pnlMain);
  m_lblTitle->setObjectName("lblTitle");
  m_lblTitle->setGeometry(8, 95, kClientWidth - 16, 16);

  m_trckbrTime = new QSlider(Qt::Horizontal, m_pnlMain);
  m_trckbrTime->setObjectName("trckbrTime");
  m_trckbrTime->setGeometry(0, 114, 249, 26);
  // One position is half a second, so position 3 stands over "1.5s". The five fixed labels below
  // fit only while kMaxPosition is 4.
  m_trckbrTime->setRange(0, kMaxPosition);
  m_trckbrTime->setPageStep(1);
  m_trckbrTime->setTickPosition(QSlider::TicksBelow);
  m_trckbrTime->setTickInterval(1);
  m_lblTime = CreateScaleLabels(m_pnlMain, "lblTime", {"0s", "0.5s", "1s", "1.5s", "2s"}, 0, 140, 249);
  m_lblTime->raise();

  auto button = [this](const char* name, int x) {
    auto* b = new QPushButton(m_pnlMain);
    b->setObjectName(name);
    // Keeps Enter from pressing a button, and so from sending a command, while the track bar has
    // the focus.
    b->setAutoDefault(false);
    b->setGeometry(x, 165, 79, 25);
    return b;
  };
  m_btnSet = button("btnSet", 8);
  m_btnRead = button("btnRead", 91);
  m_btnReturn = button("btnReturn", 172);
  // Stays disabled until the track bar first changes; trckbrTimeChange then enables it.
  m_btnSet->setEnabled(false);

  connect(m_trckbrTime, &QSlider::valueChanged, this, [this] { trckbrTimeChange(); });
  connect(m_btnSet, &QPushButton::clicked, this, [this] { btnSetClick(); });
  connect(m_btnRead, &QPushButton::clicked, this, [this] { btnReadClick(); });
  connect(m_btnReturn, &QPushButton::clicked, this, [this] { btnReturnClick(); });
}

void TInkDry::FormCreate() {
  SharedFormCreate();
  m_grpInfo->setTitle(UiText(GlobalStrings.ParametersNoteTitle));
  m_btnReturn->setText(UiText(GlobalStrings.ParametersBtnReturn));
  m_btnSet->setText(UiText(GlobalStrings.ParametersBtnSet));
  m_btnRead->setText(UiText(GlobalStrings.ParametersBtnRead));
}

void TInkDry::FormShow() {
  m_lblInfo->setText(UiText(m_Item.Explain));
  setWindowTitle(UiText(m_Item.Title));
  // The label starts 16 pixels high at y 95 and the track bar is at y 114, so its height may grow
  // to 19: a font height of 18 gives 18, one of 24 gives 19.
  m_lblTitle->setText(UiText(m_Item.Note));
  // As tall as the line needs in this language's font (CJK lines are taller), down to the
  // track bar's top.
  m_lblTitle->resize(m_lblTitle->width(),
                     std::clamp(m_lblTitle->fontMetrics().height(), m_lblTitle->height(), m_trckbrTime->y() - m_lblTitle->y()));
  ReadAtShowing(GlobalStrings.HintTitle, MsgIcon::Error, false);
}

// Yields a track bar position, not a time. When the printer is not ready, iPrinterItemValue is
// left as it was.
bool TInkDry::GetItemValueFromUSBPrinterI(int32_t& iPrinterItemValue) {
  if (!PrinterReady()) return false;
  WindowMaintenanceHost host(PrinterName);
  return QueryDryingPosition(host, iPrinterItemValue);
}

// A negative value shows at 0. The field m_iPrinterItemValue is not limited: with 6 in it the bar
// stands at 4.
void TInkDry::ShowPrinterValue(int32_t value) {
  // A value beyond 2 s shows at the end of the scale.
  m_trckbrTime->setValue(std::clamp(value, 0, kMaxPosition));
}

void TInkDry::trckbrTimeChange() { SetControlEnabled(m_btnSet, true); }

void TInkDry::btnReadClick() {
  Guarded("btnReadClick", [this] {
    // Read into a copy, so a failed read cannot spoil the last known value.
    int32_t value = m_iPrinterItemValue;
    const bool ok = GetItemValueFromUSBPrinterI(value);
    if (ok) m_iPrinterItemValue = value;
    // If the read fails but AffirmReadDisable holds, the bar goes back to the last known value;
    // otherwise the user is told.
    if (ok || AffirmReadDisable()) {
      ShowPrinterValue(m_iPrinterItemValue);
    } else {
      // A read that fails in silence would look as if the track bar showed the printer's value.
      TellReadFailed();
    }
  });
}

void TInkDry::btnSetClick() {
  Guarded("btnSetClick", [this] {
    if (!PrinterReady()) return;
    // The command is composed as hex text and has to become bytes before sending. The bar's range
    // keeps the position between 0 and kMaxPosition.
    const Bytes command = HexTextToBytesFixedStride(InkDrySetCommandText(m_trckbrTime->value()));
    if (DriverSend(command)) {
      // Confirms the send alone. The value last read stays in m_iPrinterItemValue until the next
      // successful read.
      Box(GlobalStrings.InkFinish, GlobalStrings.HintTitle, MsgIcon::Information);
    } else {
      Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Error);
    }
  });
}

void TInkDry::btnReturnClick() { reject(); }

}  // namespace talvoris
