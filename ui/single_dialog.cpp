/*
 * Runs the work of a dialog as one exclusive exchange. Guarded drops a call that arrives while
 * another runs, holds an ExchangeLock over the buttons and track bars, and turns an escaping
 * standard exception into an error box. Within it the printer checks and queries run while window
 * messages are still processed, so the shared flag m_bExchanging also has to hold off closing, Esc
 * and done(). SharedFormCreate supplies the item that the later reading steps name in their trace.
 * The label row under a track bar is built here too.
 */
#include "ui/single_dialog.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

#include "comm/driver_channel.h"
#include "comm/printer_info.h"
#include "comm/usb_port.h"
#include "menu/scheme_options.h"
#include "platform/message_pump.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/waiting_dialog.h"
#include "ui/off_thread.h"
#include "ui/qt_platform.h"

namespace talvoris {
QFont SingleDialogFont() {
  QFont font("Tahoma");
  font.setPixelSize(11);
  return font;
}

// Applies the same placement twice: the fits lambda tries it with shrinking fonts, then the loop
// below creates the labels. A change to the geometry has to be made in both. The parent owns the
// returned widget.
QWidget* CreateScaleLabels(QWidget* parent, const char* name, const QStringList& marks, int x, int y, int width) {
  auto* scale = new QWidget(parent);
  scale->setObjectName(name);
  const int height = 16;
  scale->setGeometry(x, y, width, height);
  // The handle's centre runs from half a handle width in from each end.
  constexpr int kHandleHalf = 8;
  // Neighbouring marks keep at least this much blank between them, so "001" and "002" never
  // read as "001002"; the marks get a smaller font where the form's font leaves less.
  constexpr int kMarkGap = 4;
  constexpr int kSmallestMarkPixels = 8;
  const int n = static_cast<int>(marks.size());
  // Whole-pixel distance between ticks: width 200 with 6 marks gives (200 - 16) / 5 = 36. A single
  // mark takes the full width, which also avoids a division by zero.
  const int cell = n > 1 ? (width - 2 * kHandleHalf) / (n - 1) : width;
  // Where mark i's text lies as its label draws it (see the geometry below).
  auto fits = [&](const QFont& f) {
    const QFontMetrics metrics(f);
    int previousRight = 0;
    for (int i = 0; i < n; ++i) {
      const int text = metrics.horizontalAdvance(marks[i]);
      // Multiplying before dividing keeps rounding from adding up along the row: width 200, 6
      // marks, i = 4 gives 8 + 736 / 5 = 155, where four cells of 36 would end at 152.
      const int centre = n > 1 ? kHandleHalf + (width - 2 * kHandleHalf) * i / (n - 1) : width / 2;
      const int left = i == 0 ? 0 : (i == n - 1 ? width - text : centre - text / 2);
      if (i > 0 && left - previousRight < kMarkGap) return false;
      previousRight = left + text;
    }
    return true;
  };
  // Only a font sized in pixels can shrink: for one set in points pixelSize() is -1 and the loop
  // below does not run. At 8 pixels the loop stops even if the marks are still crowded.
  QFont font = parent->font();
  while (n > 1 && font.pixelSize() > kSmallestMarkPixels && !fits(font)) font.setPixelSize(font.pixelSize() - 1);
  scale->setFont(font);
  for (int i = 0; i < n; ++i) {
    auto* mark = new QLabel(marks[i], scale);
    mark->setObjectName(QString("%1_%2").arg(name).arg(i));
    const int centre = n > 1 ? kHandleHalf + (width - 2 * kHandleHalf) * i / (n - 1) : width / 2;
    // The end marks stay inside the scale: flush with its edges rather than cut off.
    if (i == 0 && n > 1) {
      mark->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      mark->setGeometry(0, 0, cell, height);
    } else if (i == n - 1 && n > 1) {
      mark->setAlignment(Qt::AlignRight | Qt::AlignTop);
      mark->setGeometry(width - cell, 0, cell, height);
    } else {
      mark->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      // The extra 8 pixels, 4 on each side, leave room for text a little wider than the tick
      // distance without moving its centre.
      mark->setGeometry(centre - cell / 2 - 4, 0, cell + 8, height);
    }
  }
  return scale;
}

// ---- the lock ----------------------------------------------------------------------------

TSingleDialog::ExchangeLock::ExchangeLock(TSingleDialog& dialog) : dialog_(dialog) {
  // The flag is set before the controls are touched, so a handler reached from here on is already
  // refused by Guarded.
  dialog_.m_bExchanging = true;
  dialog_.m_pLock = this;
  // The search is recursive, so buttons inside panels are found as well. Their raw pointers are
  // used again in the destructor, so a listed control must outlive the lock.
  for (QWidget* w : dialog_.findChildren<QWidget*>()) {
    if (!qobject_cast<QPushButton*>(w) && !qobject_cast<QAbstractSlider*>(w)) continue;
    // The earlier state is saved so that a button already disabled before the exchange does not
    // come back enabled.
    controls_.emplace_back(w, w->isEnabled());
    w->setEnabled(false);
  }
}

// Runs on a normal end, an early return in the body and an exception alike, so the dialog cannot
// stay locked.
TSingleDialog::ExchangeLock::~ExchangeLock() {
  for (auto& [w, enabled] : controls_) w->setEnabled(enabled);
  dialog_.m_pLock = nullptr;
  dialog_.m_bExchanging = false;
}

// Overwrites the saved state, which the destructor then applies. A control that is not in the
// list, such as a label or one created during the lock, changes at once.
void TSingleDialog::ExchangeLock::SetEnabledAtEnd(QWidget* control, bool enabled) {
  for (auto& [w, on] : controls_) {
    if (w == control) {
      on = enabled;
      return;
    }
  }
  control->setEnabled(enabled);
}

// ---- creation ------------------------------------------------------------------------------

TSingleDialog::TSingleDialog(const char* objectName, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName(objectName);
  // Child widgets without a font of their own inherit this one, and CreateScaleLabels starts its
  // sizing from its parent's font.
  setFont(SingleDialogFont());
}

TSingleDialog::~TSingleDialog() = default;

void TSingleDialog::SharedFormCreate() {
  setWindowTitle(UiText(GlobalStrings.ParametersCaption));
  TSettingItem item;
  // Without SchemeOptions the item stays default-constructed.
  if (SchemeOptions) SchemeOptions->GetItem(CurrentPage, CurrentItem, item);
  m_Item = std::move(item);
  // The status byte is asked for by port name, which needs the USB listing: without it the
  // busy check could never see a working printer.
  m_USBPort = std::make_unique<TUSBPrinterPort>(true);
}

// ---- handlers, boxes, waits ----------------------------------------------------------------

void TSingleDialog::Guarded(const char* what, const std::function<void()>& body) {
  // Messages are pumped during an exchange, so a second click or timer can arrive in the middle of
  // one. Such a call is dropped, not queued.
  if (m_bExchanging) return;
  // Cleared for each handler, so a refusal shown for an earlier click does not silence a failed
  // read in this one.
  m_bRefusalTold = false;
  try {
    ExchangeLock lock(*this);
    body();
  } catch (const std::exception& e) {
    // Unwinding has already destroyed the lock, so the controls are restored and m_bExchanging is
    // false while the error box is open.
    Trace("%s: %s", what, e.what());
    Box(e.what(), GlobalStrings.ErrorTitle, MsgIcon::Error);
  }
}

// A plain setEnabled during an exchange would be undone when the lock restores its saved states,
// hence the detour through the lock.
void TSingleDialog::SetControlEnabled(QWidget* control, bool enabled) {
  if (m_pLock) {
    m_pLock->SetEnabledAtEnd(control, enabled);
  } else {
    control->setEnabled(enabled);
  }
}

void TSingleDialog::Box(const std::string& text, const std::string& caption, MsgIcon icon) {
  ShowMessageBox(text, caption, icon, MsgButtons::Ok, this);
}

void TSingleDialog::RunBlocking(const std::function<void()>& work) {
  RunOffThread(work);
}

// Zero or a negative time returns at once, without processing messages.
void TSingleDialog::Pause(int ms) {
  if (ms > 0) SleepWithMessages(ms);
}

bool TSingleDialog::AffirmReadDisable() const {
  return SchemeOptions && SchemeOptions->GlobalInfos().AffirmReadDisable;
}

uint32_t TSingleDialog::SleepBeforeRead() const {
  return SchemeOptions ? SchemeOptions->GlobalInfos().SleepBeforeRead : 0;
}

// ---- checks and exchanges -------------------------------------------------------------------

bool TSingleDialog::PrinterOnline(std::string* portName) {
  std::string port;
  bool online = false;
  // The locals are captured by reference, which relies on RunBlocking returning only after the
  // work has ended.
  RunBlocking([&] {
    // A failed lookup counts as offline, whatever it left in the flag. The port text is handed to
    // the caller even then.
    if (!GetPrinterPortName(PrinterName, port, online)) online = false;
  });
  if (portName) *portName = port;
  return online;
}

bool TSingleDialog::PrinterReady(bool checkStatus) {
  WindowMaintenanceHost host(PrinterName);
  // A result other than working or ready is reported as PrinterNotFound.
  switch (CheckPrinterReady(host, false, checkStatus)) {
    case PrinterReadiness::kWorking:
      Box(GlobalStrings.WaitingForPrinterWork, GlobalStrings.HintTitle, MsgIcon::Error);
      m_bRefusalTold = true;
      return false;
    case PrinterReadiness::kReady:
      return true;
    default:
      Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error);
      m_bRefusalTold = true;
      return false;
  }
}

void TSingleDialog::TellReadFailed() {
  if (!m_bRefusalTold) Box(GlobalStrings.PrinterStatusError, GlobalStrings.ErrorTitle, MsgIcon::Warning);
}

bool TSingleDialog::DriverSend(const Bytes& command) {
  WindowMaintenanceHost host(PrinterName);
  return host.Send(command);
}

// ---- the shared reading ----------------------------------------------------------------------

bool TSingleDialog::GetCurrentItemValueFromPrinterI(const std::string& offlineCaption, MsgIcon offlineIcon) {
  if (!PrinterOnline()) {
    Box(GlobalStrings.PrinterNotFound, offlineCaption, offlineIcon);
    return false;
  }
  // The query works on a copy, so what a failed read leaves behind is not stored as the last
  // printer value.
  int32_t value = m_iPrinterItemValue;
  if (GetItemValueFromUSBPrinterI(value)) {
    m_iPrinterItemValue = value;
    Trace("【%s】返回值 = %d", m_Item.Title.c_str(), value);
    ShowPrinterValue(value);
    return true;
  }
  if (!AffirmReadDisable()) TellReadFailed();
  return false;
}

void TSingleDialog::ReadAtShowing(const std::string& offlineCaption, MsgIcon offlineIcon, bool readOnlyOnUsb) {
  std::string port;
  const bool online = PrinterOnline(&port);
  // Stored before the online test, so the port text of an offline printer replaces the previous
  // one too.
  CurrentPort = port;
  if (!online) {
    // This box has a fixed caption and icon. The caller's offline caption and icon come into play
    // only if the printer drops out before the second check in GetCurrentItemValueFromPrinterI.
    Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error);
    return;
  }
  // The match is case-sensitive and may be anywhere in the name: "USB001" goes on to the reading,
  // "LPT1:" returns without a box.
  if (readOnlyOnUsb && port.find("USB") == std::string::npos) return;
  WaitingDialogScope waiting;
  if (GetCurrentItemValueFromPrinterI(offlineCaption, offlineIcon)) {
    // The waiting scope is still alive here, so it also spans these 51 * 10 = 510 ms.
    for (int i = 0; i < kSettlePasses; ++i) Pause(kSettlePassMs);
  }
}

// ---- showing and closing ---------------------------------------------------------------------

void TSingleDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The work at showing waits until the window is on the screen; a window brought back by the
  // system does nothing.
  if (!event->spontaneous()) {
    m_bFormShowDone = false;
    // With this as the timer's context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] {
      Guarded("FormShow", [this] { FormShow(); });
      // Reached even when Guarded refused to run FormShow or reported an error from it, so
      // formShowDone tells that the step is over, not that it succeeded.
      m_bFormShowDone = true;
      emit formShowDone();
    });
  }
}

void TSingleDialog::closeEvent(QCloseEvent* event) {
  if (m_bExchanging) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TSingleDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && m_bExchanging) {
    // Accepting the key stops it here, so it neither closes the dialog nor travels on to the
    // parent.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// accept(), reject() and QDialog's own handling of Esc and the close box end up here, so this test
// also covers closings that send no close event.
void TSingleDialog::done(int result) {
  // An exchange in progress finishes first.
  if (m_bExchanging) return;
  QDialog::done(result);
}

}  // namespace talvoris
