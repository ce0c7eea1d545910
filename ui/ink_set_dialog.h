#pragma once
// TfrmInkSet: the ink alignment dialog. It adjusts the horizontal alignment of the print head
// for one print quality (draft, normal, quality): the user picks the quality, prints the
// alignment check page, reads the best-aligned pattern off the paper, moves the slider from -10
// to +10 and sets it; the value is read back to confirm. Every command goes through the driver
// channel. It acts on item CurrentItem of page CurrentPage, whose Name may fix the quality
// ("Ink_Adjust300", "Ink_Adjust600", "Ink_Adjust1200").
//
// Controls carry the object names the tests look for: pnlType, lbl1, trckbrAdjust, lblAdjust,
// pnlSelect, chkDraft, chkNormal, chkQuality, pnlInfo, grp1, lblInfo, pnlBottom, btnPrn, btnSet,
// btnClose, btnDefault.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "maint/printer_queries.h"
#include "menu/scheme_records.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace talvoris {

class TUSBPrinterPort;

// The print quality of the alignment dialog: 1 draft, 2 normal, 3 quality (normal at each
// showing).
extern int PrintQuality;

class TfrmInkSet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 380;
  static constexpr int kClientHeight = 251;
  // The slider's 21 positions stand for the values -10 ... +10.
  static constexpr int kSliderOffset = kAlignmentOffset;
  static constexpr int kSliderPositions = kAlignmentPositions;
  static constexpr int kReadReplyBytes = kAlignmentReplyBytes;
  static constexpr int kSettlePasses = 51;
  static constexpr int kSettlePassMs = 10;
  static constexpr uint8_t kPrinterWorking = 0x1F;

  explicit TfrmInkSet(QWidget* parent = nullptr);  // FormCreate
  ~TfrmInkSet() override;                          // FormDestroy

  int32_t m_iPrinterItemValue = 0;  // alignment last read, -10 ... +10
  std::unique_ptr<TUSBPrinterPort> m_USBPort;

  // Sends the read command for the current quality; true and the value when the printer
  // answered with one.
  bool GetItemValueFromUSBPrinterI(int32_t& iPrinterItemValue);
  // Reads the value, moves the slider to it and reports failures.
  bool GetCurrentItemValueFromPrinterI();

  // ---- event handlers (public so tests can drive them as a click would) ----
  void FormShow();
  void btnPrnClick();
  void btnSetClick();
  void btnDefaultClick();
  void btnCloseClick();
  void trckbrAdjustChange();
  void chkDraftClick();
  void chkNormalClick();
  void chkQualityClick();

  const TSettingItem& Item() const { return m_Item; }
  bool FormShowDone() const { return m_bFormShowDone; }
  bool Busy() const { return m_bBusy; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  class BusyLock;
  void CreateControls();
  void FormCreate();
  void QualityClicked(QCheckBox* box, int quality);
  // The showing's and the quality boxes' reading, with the waiting dialog.
  void ReadWithWaiting();
  bool PrinterOnline();
  bool PrinterWorking();
  void Guarded(const char* what, const std::function<void()>& body);

  TSettingItem m_Item;
  std::string m_strPort;
  bool m_bFormShowDone = false;
  bool m_bBusy = false;

  QWidget* m_pnlType = nullptr;
  QLabel* m_lbl1 = nullptr;
  QSlider* m_trckbrAdjust = nullptr;
  QLabel* m_lblAdjust = nullptr;
  QWidget* m_pnlSelect = nullptr;
  QCheckBox* m_chkDraft = nullptr;
  QCheckBox* m_chkNormal = nullptr;
  QCheckBox* m_chkQuality = nullptr;
  QWidget* m_pnlInfo = nullptr;
  QGroupBox* m_grp1 = nullptr;
  QLabel* m_lblInfo = nullptr;
  QWidget* m_pnlBottom = nullptr;
  QPushButton* m_btnPrn = nullptr;
  QPushButton* m_btnSet = nullptr;
  QPushButton* m_btnClose = nullptr;
  QPushButton* m_btnDefault = nullptr;
};

// Opens TfrmInkSet for CurrentPage and CurrentItem modally over `owner` and frees it.
void OpenInkSetDialog(QWidget* owner);
// Installs the alignment dialog as the opener of the main window's alignment items (other
// kinds go to the opener installed before). Call once at start-up; later calls do nothing.
void RegisterInkSetDialog();

}  // namespace talvoris
