#pragma once
// TfrmWaiting: the "please wait" window shown without modality around blocking printer work,
// with a row of dots that grows every half second (1 to 6 dots, then none). The dots move only
// while the caller pumps the message queue.
//
// A wait that can be left (SetWait) says what it waits for, the time passed and the longest time
// left, and has a Cancel button; Esc and the window's close ask for the same. The window stays
// up until its owner ends the wait.
#include <QDialog>
#include <cstdint>

class QLabel;
class QPushButton;
class QTimer;

namespace talvoris {

class TfrmWaiting : public QDialog {
  Q_OBJECT
 public:
  // Designed client size; 20 pixels wider for English texts.
  static constexpr int kClientWidth = 334;
  static constexpr int kClientHeight = 135;
  static constexpr int kEnglishExtraWidth = 20;
  static constexpr int kDotIntervalMs = 500;
  static constexpr int kCloseAfterMs = 9000000;  // two and a half hours
  // Ten dots, each followed by a blank; the row shows its first 2 x m_nWaitingDot characters.
  static constexpr const char* kDotText = ". . . . . . . . . . ";

  explicit TfrmWaiting(QWidget* parent = nullptr);  // FormCreate

  int m_nWaitingDot = 0;  // dots shown, 0 to 6

  // Makes this the window of a wait that can be left, waiting for `what`.
  void SetWait(const QString& what);
  // Shows the time passed and the longest time left.
  void SetProgress(int64_t elapsedMs, int64_t leftMs);
  // Whether Cancel (or Esc, or the window's close) was pressed.
  bool CancelAsked() const { return m_bCancelAsked; }
  static constexpr int kCancelRowHeight = 64;

  // Timer handlers, public so the dot cycle can be driven without waiting.
  void tmrWaitingTimer();
  void tmrCloseTimer();

  QTimer* tmrWaiting() const { return m_tmrWaiting; }
  QTimer* tmrClose() const { return m_tmrClose; }

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow: both timers run while shown
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void AskCancel();

  QLabel* m_lblWaiting;
  QLabel* m_lblDot;
  QLabel* m_lblTime = nullptr;
  QPushButton* m_btnCancel = nullptr;
  bool m_bCancellable = false;
  bool m_bCancelAsked = false;
  QTimer* m_tmrWaiting;
  QTimer* m_tmrClose;
  bool m_bClosing = false;
};

// True when characters 10 and 11 of the printer name are "IP" (a network printer, whose work
// the window waits for rather than a read).
bool IsNetworkPrinterName(const std::string& printerName);

}  // namespace talvoris
