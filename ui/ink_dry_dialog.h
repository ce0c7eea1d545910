#pragma once
// TInkDry: the ink drying time of an ink-jet printer, the wait after each page, chosen on a
// track bar in half seconds from 0 to 2 s. Read through the driver channel at showing and on
// btnRead, written with btnSet (then "apply settings"), not read back. Controls: pnlMain,
// grpInfo, lblInfo, lblTitle, trckbrTime, lblTime, btnSet, btnRead, btnReturn.
#include <cstdint>

#include "maint/printer_queries.h"
#include "ui/single_dialog.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace talvoris {

class TInkDry : public TSingleDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 259;
  static constexpr int kClientHeight = 197;
  static constexpr int kReplyCapacity = kDryingReplyCapacity;
  static constexpr int kUnitsPerStep = kDryingUnitsPerStep;  // half a second in 10 ms units
  static constexpr int kMaxPosition = kDryingMaxPosition;

  explicit TInkDry(QWidget* parent = nullptr);  // FormCreate
  ~TInkDry() override;

  // Event handlers.
  void btnReadClick();
  void btnSetClick();
  void btnReturnClick();
  void trckbrTimeChange();

 protected:
  void FormShow() override;
  bool GetItemValueFromUSBPrinterI(int32_t& iPrinterItemValue) override;
  void ShowPrinterValue(int32_t value) override;

 private:
  void CreateControls();
  void FormCreate();

  QWidget* m_pnlMain = nullptr;
  QGroupBox* m_grpInfo = nullptr;
  QLabel* m_lblInfo = nullptr;
  QLabel* m_lblTitle = nullptr;
  QSlider* m_trckbrTime = nullptr;
  QWidget* m_lblTime = nullptr;  // the scale under the track bar
  QPushButton* m_btnSet = nullptr;
  QPushButton* m_btnRead = nullptr;
  QPushButton* m_btnReturn = nullptr;
};

}  // namespace talvoris
