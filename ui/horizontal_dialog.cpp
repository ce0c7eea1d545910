#include "ui/horizontal_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <algorithm>

#include "comm/usb_port.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "ui/qt_platform.h"

namespace talvoris {
namespace {

constexpr int kUnitsPerStep = 30;
constexpr int kMiddleStep = 5;
constexpr int kOneByteCapacity = 10;
constexpr int kTwoByteCapacity = 11;
constexpr size_t kValueOffset = 6;
constexpr int kTopPanelHeight = 220;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 25;

}  // namespace

uint8_t VerticalOneByteWire(int position) {
  const int p = std::clamp(position, kVerticalOneByteMin, kVerticalOneByteMax);
  return static_cast<uint8_t>(p < 0 ? p + 256 : p);
}

int VerticalOneBytePosition(uint8_t b) { return b >= 200 ? b - 256 : b; }

uint16_t VerticalTwoByteWire(int position) {
  const int p = std::clamp(position, kVerticalTwoByteMin, kVerticalTwoByteMax);
  const int v = (p - kMiddleStep) * kUnitsPerStep;
  // The printer's own form for a negative value: v + 0xFFFF (so -120 is FF87).
  return static_cast<uint16_t>(v < 0 ? v + 0xFFFF : v);
}

int VerticalTwoBytePosition(uint8_t lo, uint8_t hi) {
  int v = lo + 256 * hi;
  if (v >= 0x8000) v -= 0xFFFF;
  return v / kUnitsPerStep + kMiddleStep;
}

Bytes VerticalQuery(bool oneByte) {
  return {0x1B, 0x1D, 0x1E, 0x12, static_cast<uint8_t>(oneByte ? 0x16 : 0x14), 0x00, 0x1B, 0x1D, 0x1F};
}

Bytes VerticalCheckPageCommand() { return {0x1B, 0x1D, 0x1E, 0x10, 0x25, 0x00, 0x1B, 0x1D, 0x1F}; }

Bytes VerticalSetCommand(bool oneByte, int position) {
  Bytes command = {0x1B, 0x1D, 0x1E, 0x11, 0x31, 0x00};
  if (oneByte) {
    command.push_back(VerticalOneByteWire(position));
  } else {
    const uint16_t v = VerticalTwoByteWire(position);
    command.push_back(static_cast<uint8_t>(v & 0xFF));
    command.push_back(static_cast<uint8_t>(v >> 8));
  }
  command.insert(command.end(), {0x1B, 0x1D, 0x1F, 0x1B, 0x1D, 0x1E, 0x10, 0x00, 0x01, 0x1B, 0x1D, 0x1F});
  return command;
}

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
    t->setPageStep(1);
    t->setTickPosition(QSlider::TicksBelow);
    t->setTickInterval(1);
    return t;
  };
  m_grpType1 = group("grpType1");
  m_trckbrpValue = trackBar(m_grpType1, "trckbrpValue", kVerticalOneByteMin, kVerticalOneByteMax);
  m_lblValue = CreateScaleLabels(m_grpType1, "lblValue", {"-5", "-4", "-3", "-2", "-1", "0", "1", "2", "3", "4"},
                                 8, 44, 286);
  m_grpType2 = group("grpType2");
  m_trckbrpValue2 = trackBar(m_grpType2, "trckbrpValue2", kVerticalTwoByteMin, kVerticalTwoByteMax);
  m_trckbrpValue2->setValue(1);
  QStringList steps;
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
  m_bOneByte = m_Item.Name == "Ink_Horizontal2";
  QGroupBox* shown = m_bOneByte ? m_grpType1 : m_grpType2;
  QGroupBox* hidden = m_bOneByte ? m_grpType2 : m_grpType1;
  shown->move(16, 27);
  shown->show();
  hidden->hide();
}

QSlider* THorizontal::VisibleTrackBar() const { return m_bOneByte ? m_trckbrpValue : m_trckbrpValue2; }

int THorizontal::Position() const { return VisibleTrackBar()->value(); }

void THorizontal::FormShow() {
  m_lblInfo->setText(UiText(m_Item.Explain));
  setWindowTitle(UiText(m_Item.Title));
  m_lblValue->raise();
  ReadAtShowing(PrinterName, MsgIcon::Warning, true);
}

bool THorizontal::GetItemValueFromUSBPrinterI(int32_t& iPrinterItemValue) {
  if (!PrinterReady(false)) return false;
  Bytes reply;
  const uint32_t capacity = m_bOneByte ? kOneByteCapacity : kTwoByteCapacity;
  if (!DriverQuery(VerticalQuery(m_bOneByte), capacity, kValueOffset + (m_bOneByte ? 1 : 2), reply)) return false;
  iPrinterItemValue = m_bOneByte ? VerticalOneBytePosition(reply[kValueOffset])
                                 : VerticalTwoBytePosition(reply[kValueOffset], reply[kValueOffset + 1]);
  return true;
}

void THorizontal::ShowPrinterValue(int32_t value) {
  // The track bar keeps a value beyond its scale at the nearer end.
  VisibleTrackBar()->setValue(value);
}

void THorizontal::trckbrpValueChange() { SetControlEnabled(m_btnSet, true); }

void THorizontal::btnPrnClick() {
  Guarded("btnPrnClick", [this] {
    if (!PrinterReady()) return;
    if (ShowMessageBox(GlobalStrings.Adjust, GlobalStrings.HintTitle, MsgIcon::Question, MsgButtons::OkCancel, this) !=
        MsgAnswer::Ok)
      return;
    if (!DriverSend(VerticalCheckPageCommand())) Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Warning);
  });
}

void THorizontal::btnSetClick() {
  bool closeAfter = false;
  Guarded("btnSetClick", [&] {
    if (!PrinterReady()) return;
    if (!DriverSend(VerticalSetCommand(m_bOneByte, Position()))) {
      Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Warning);
      closeAfter = true;
      return;
    }
    int32_t value = m_iPrinterItemValue;
    const bool read = GetItemValueFromUSBPrinterI(value);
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
