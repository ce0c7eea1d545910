#pragma once
// TSingleDialog: what the single-purpose maintenance dialogs (TInquiry, TInkDry, TTime,
// THorizontal, and TNormalSet for its locking) share. Each acts on the item the clicked tile
// stands for, GetItem(CurrentPage, CurrentItem), taken once at creation.
//
// Exchanges with the printer run on a helper thread while this thread keeps processing window
// messages, and every pause of the dialogs pumps messages too, so the windows keep painting.
// Meanwhile the dialog's buttons and track bars are locked, and it cannot be closed or start a
// second action until the first has ended.
//
// Reading: the printer must be online (else PrinterNotFound) and, where its port gives a
// status byte, not working (0x1F: WaitingForPrinterWork); then a fixed query goes through the
// driver channel and the reply must echo the query before the value is taken from its bytes.
#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/hex_text.h"
#include "menu/scheme_records.h"
#include "platform/message_box.h"

namespace talvoris {

class TUSBPrinterPort;

class TSingleDialog : public QDialog {
  Q_OBJECT
 public:
  // The status byte of a printer that is working.
  static constexpr uint8_t kPrinterWorking = 0x1F;
  // Pumping after a good read at showing: 51 passes of 10 ms.
  static constexpr int kSettlePasses = 51;
  static constexpr int kSettlePassMs = 10;

  ~TSingleDialog() override;

  // The item the dialog acts on.
  const TSettingItem& Item() const { return m_Item; }
  // The work at showing has ended (it runs just after the window appears).
  bool FormShowDone() const { return m_bFormShowDone; }
  // An exchange or a pause of the dialog is running.
  bool Exchanging() const { return m_bExchanging; }

  std::unique_ptr<TUSBPrinterPort> m_USBPort;  // only for the printer's status byte
  int32_t m_iPrinterItemValue = 0;             // the value last read from the printer

 signals:
  void formShowDone();

 protected:
  class ExchangeLock;

  TSingleDialog(const char* objectName, QWidget* parent);

  // The creation steps every dialog shares: the application's title, the caption
  // ParametersCaption, the item and m_USBPort.
  void SharedFormCreate();
  // Runs at showing; the default does nothing.
  virtual void FormShow() {}

  // ---- the shared reading ----
  // The dialog's query; true with the value read in iPrinterItemValue (or shown). The default
  // reads nothing (dialogs without a query of their own).
  virtual bool GetItemValueFromUSBPrinterI(int32_t& /*iPrinterItemValue*/) { return false; }
  // Shows a value read in the dialog's control.
  virtual void ShowPrinterValue(int32_t /*value*/) {}
  // The reading at showing time: the online check (a box with `offlineCaption` and
  // `offlineIcon`), the query, the value shown, or the PrinterStatusError warning unless
  // AffirmReadDisable is set.
  bool GetCurrentItemValueFromPrinterI(const std::string& offlineCaption, MsgIcon offlineIcon);
  // The showing steps of the drying time and vertical adjustment dialogs: the port stored in
  // CurrentPort, the PrinterNotFound box when offline, else the reading with the waiting
  // dialog and half a second of pumping after a good read. `readOnlyOnUsb`: ports whose name
  // lacks "USB" read nothing.
  void ReadAtShowing(const std::string& offlineCaption, MsgIcon offlineIcon, bool readOnlyOnUsb);

  // ---- checks and exchanges ----
  // GetPrinterPortName of PrinterName off this thread; false when offline or unknown.
  bool PrinterOnline(std::string* portName = nullptr);
  // The checks before an exchange: online (else the PrinterNotFound box) and, where the port
  // has a status byte, not working (else WaitingForPrinterWork). Boxes have the caption
  // HintTitle and the error icon.
  bool PrinterReady(bool checkStatus = true);
  // The PrinterStatusError warning for a read that failed, unless PrinterReady has already
  // told the user why nothing was read in this handler: one box per click.
  void TellReadFailed();
  // Sends a command through the driver channel with no reply asked for.
  bool DriverSend(const Bytes& command);
  // Runs `work` on a helper thread while this thread processes window messages.
  void RunBlocking(const std::function<void()>& work);
  // Waits `ms` milliseconds while processing window messages.
  void Pause(int ms);
  bool AffirmReadDisable() const;
  uint32_t SleepBeforeRead() const;

  // Runs a handler under the lock: nothing while another runs; an error escaping it becomes an
  // error box.
  void Guarded(const char* what, const std::function<void()>& body);
  // Enables or disables a control; during a lock the change takes effect when the lock ends.
  void SetControlEnabled(QWidget* control, bool enabled);
  void Box(const std::string& text, const std::string& caption, MsgIcon icon);

  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

  TSettingItem m_Item;

 private:
  bool m_bExchanging = false;
  bool m_bFormShowDone = false;
  bool m_bRefusalTold = false;  // PrinterReady showed its box in the running handler
  ExchangeLock* m_pLock = nullptr;
};

// Locks the dialog's controls for an exchange or a pause: buttons and track bars are disabled
// and the dialog stays open; everything goes back as it was at the end.
class TSingleDialog::ExchangeLock {
 public:
  explicit ExchangeLock(TSingleDialog& dialog);
  ~ExchangeLock();
  ExchangeLock(const ExchangeLock&) = delete;
  ExchangeLock& operator=(const ExchangeLock&) = delete;
  // The state `control` takes when the lock ends.
  void SetEnabledAtEnd(QWidget* control, bool enabled);

 private:
  TSingleDialog& dialog_;
  std::vector<std::pair<QWidget*, bool>> controls_;
};

// The form font of the dialogs: Tahoma 11 px.
QFont SingleDialogFont();

// A track bar's scale: a widget named `name` at (x, y), `width` wide, holding one label per
// mark, each centred under its tick of a horizontal track bar of the same width and left.
QWidget* CreateScaleLabels(QWidget* parent, const char* name, const QStringList& marks, int x, int y, int width);

}  // namespace talvoris
