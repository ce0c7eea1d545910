/*
 * Shows a small window while the printer is busy, with dots driven by one timer and a second timer
 * that closes it after a limit. By default it offers no way to leave. SetWait turns it into a wait
 * that can be cancelled, with a time line that SetProgress fills. Attempts to close it go through
 * AskCancel, which only records the wish; the window stays until its owner or the close timer ends
 * it.
 */
#include "ui/waiting_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/program_texts.h"
#include "ui/qt_platform.h"

namespace talvoris {
namespace {

// The dots go through seven states, from none to six, before starting over.
constexpr int kMaxDots = 6;

QFont BoldFont(int pixelSize) {
  QFont font("Tahoma");
  font.setPixelSize(pixelSize);
  font.setBold(true);
  return font;
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string Clock(int64_t ms) {
  // Rounds up to whole seconds, so a remaining time of 1 ms still shows "0:01" and 59001 ms shows
  // "1:00". "0:00" appears only when nothing is left.
  const int64_t seconds = (ms + 999) / 1000;
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

// Looks for "IP" as the tenth and eleventh characters, in upper case. A shorter name yields too
// little text to match and counts as not networked.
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

void TfrmWaiting::SetWait(const QString& what) {
  // Meant to be called once per window, since each call creates another time label and button.
  m_bCancellable = true;
  // Changing a window flag hides a visible window in Qt, so this belongs before the window is
  // shown.
  setWindowFlag(Qt::WindowCloseButtonHint, true);
  setWindowTitle(what);
  m_lblWaiting->setText(what);
  const int width = this->width();
  m_lblTime = new QLabel(this);
  m_lblTime->setObjectName("lblTime");
  m_lblTime->setAlignment(Qt::AlignCenter);
  m_lblTime->setGeometry(8, kClientHeight - 24, width - 16, 20);
  m_btnCancel = new QPushButton(UiText(GlobalStrings.ParametersBtnCancel), this);
  m_btnCancel->setObjectName("btnCancel");
  // The dialog's wait cursor would be inherited, making the button look unusable.
  m_btnCancel->setCursor(Qt::ArrowCursor);
  // Long translations widen the button; 88 by 28 is the minimum.
  const QSize button = m_btnCancel->sizeHint().expandedTo(QSize(88, 28));
  m_btnCancel->setGeometry((width - button.width()) / 2, kClientHeight + kCancelRowHeight - button.height() - 16,
                           button.width(), button.height());
  connect(m_btnCancel, &QPushButton::clicked, this, &TfrmWaiting::AskCancel);
  setFixedSize(width, kClientHeight + kCancelRowHeight);
}

void TfrmWaiting::SetProgress(int64_t elapsedMs, int64_t leftMs) {
  // Without SetWait there is no time line, and the call does nothing.
  if (!m_lblTime) return;
  m_lblTime->setText(UiText(FillText(ProgramText("WaitTime", "%1 passed, at most %2 left"),
                                     {Clock(elapsedMs), Clock(leftMs < 0 ? 0 : leftMs)})));
}

void TfrmWaiting::AskCancel() {
  // A plain wait ignores the wish, and a second one changes nothing.
  if (!m_bCancellable || m_bCancelAsked) return;
  m_bCancelAsked = true;
  if (m_btnCancel) m_btnCancel->setEnabled(false);
}

void TfrmWaiting::tmrWaitingTimer() {
  if (++m_nWaitingDot > kMaxDots) m_nWaitingDot = 0;
  // Each step shows two more characters of kDotText, so step 3 shows the first six.
  m_lblDot->setText(QString::fromLatin1(kDotText).left(2 * m_nWaitingDot));
}

void TfrmWaiting::tmrCloseTimer() {
  // closeEvent refuses unless this flag is set, and QDialog::closeEvent calls reject(), which
  // tests it as well. It therefore has to stay set for the whole of close().
  m_bClosing = true;
  close();
  m_bClosing = false;
}

void TfrmWaiting::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_tmrWaiting->start();
  // start() restarts a running timer, so the closing limit counts from the latest show event.
  m_tmrClose->start();
}

void TfrmWaiting::hideEvent(QHideEvent* event) {
  // A hidden window needs neither the animation nor a close that arrives late.
  m_tmrWaiting->stop();
  m_tmrClose->stop();
  QDialog::hideEvent(event);
}

// Only its owner (or the long safety timer) closes the window; closing a wait that can be left
// (its close box, Alt+F4, Esc) asks the wait to stop, and the owner then ends it.
void TfrmWaiting::closeEvent(QCloseEvent* event) {
  if (m_bClosing) {
    QDialog::closeEvent(event);
    return;
  }
  // Ignoring the event keeps the window on the screen after the wish is noted.
  AskCancel();
  event->ignore();
}

// QDialog sends Esc straight here without a close event, so the same rule is applied a second
// time.
void TfrmWaiting::reject() {
  if (m_bClosing) QDialog::reject();
  else AskCancel();
}

}  // namespace talvoris
