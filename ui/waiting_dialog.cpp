#include "ui/waiting_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "ui/qt_platform.h"

namespace talvoris {
namespace {

constexpr int kMaxDots = 6;

QFont BoldFont(int pixelSize) {
  QFont font("Tahoma");
  font.setPixelSize(pixelSize);
  font.setBold(true);
  return font;
}

}  // namespace

bool IsNetworkPrinterName(const std::string& printerName) {
  return QString::fromStdString(printerName).mid(9, 2) == QLatin1String("IP");
}

TfrmWaiting::TfrmWaiting(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName("frmWaiting");
  QFont font("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  setCursor(Qt::WaitCursor);
  setModal(false);

  m_nWaitingDot = 0;
  const bool network = IsNetworkPrinterName(PrinterName);
  const int width = kClientWidth + (GlobalStrings.Language == plEN ? kEnglishExtraWidth : 0);
  setFixedSize(width, kClientHeight);
  setWindowTitle(UiText(network ? GlobalStrings.HintTitle : GlobalStrings.ReadingPrinter));

  m_lblWaiting = new QLabel(this);
  m_lblWaiting->setObjectName("lblWaiting");
  m_lblWaiting->setFont(BoldFont(16));
  m_lblWaiting->setAlignment(Qt::AlignCenter);
  m_lblWaiting->setWordWrap(true);
  m_lblWaiting->setGeometry(8, 28, width - 16, 44);
  m_lblWaiting->setText(UiText(network ? GlobalStrings.WaitingForPrinterWork : GlobalStrings.WaitingForPrinterRW));

  m_lblDot = new QLabel(this);
  m_lblDot->setObjectName("lblDot");
  m_lblDot->setFont(BoldFont(16));
  // Kept at its distance from the right edge, like the designed form; the dots grow to the right.
  m_lblDot->setGeometry(width - 214, 80, 120, 22);

  m_tmrWaiting = new QTimer(this);
  m_tmrWaiting->setObjectName("tmrWaiting");
  m_tmrWaiting->setInterval(kDotIntervalMs);
  connect(m_tmrWaiting, &QTimer::timeout, this, &TfrmWaiting::tmrWaitingTimer);
  m_tmrClose = new QTimer(this);
  m_tmrClose->setObjectName("tmrClose");
  m_tmrClose->setInterval(kCloseAfterMs);
  m_tmrClose->setSingleShot(true);
  connect(m_tmrClose, &QTimer::timeout, this, &TfrmWaiting::tmrCloseTimer);
}

void TfrmWaiting::tmrWaitingTimer() {
  if (++m_nWaitingDot > kMaxDots) m_nWaitingDot = 0;
  m_lblDot->setText(QString::fromLatin1(kDotText).left(2 * m_nWaitingDot));
}

void TfrmWaiting::tmrCloseTimer() {
  m_bClosing = true;
  close();
  m_bClosing = false;
}

void TfrmWaiting::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_tmrWaiting->start();
  m_tmrClose->start();
}

void TfrmWaiting::hideEvent(QHideEvent* event) {
  m_tmrWaiting->stop();
  m_tmrClose->stop();
  QDialog::hideEvent(event);
}

// The window has no close box: only its owner (or the long safety timer) closes it.
void TfrmWaiting::closeEvent(QCloseEvent* event) {
  if (m_bClosing) QDialog::closeEvent(event);
  else event->ignore();
}

void TfrmWaiting::reject() {
  if (m_bClosing) QDialog::reject();
}

}  // namespace talvoris
