#pragma once
// THorizontal: the vertical print position of an ink-jet printer. An item named
// "Ink_Horizontal2" uses the scale -5 ... 4 sent as one byte (grpType1, trckbrpValue); any
// other the twelve steps 001 ... 012, 30 units apart, sent as two bytes (grpType2,
// trckbrpValue2). btnPrn prints the check page, btnSet writes the position and reads it back.
// All through the driver channel; at showing the value is read only on a USB port.
// Controls: lblpValue, grpType1, trckbrpValue, lblValue, grpType2, trckbrpValue2, lblValue2,
// grpInfo, lblInfo, btnPrn, btnSet, btnReturn.
#include <cstdint>

#include "maint/printer_queries.h"
#include "ui/single_dialog.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace talvoris {

class THorizontal : public TSingleDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 327;
  static constexpr int kClientHeight = 261;

  explicit THorizontal(QWidget* parent = nullptr);  // FormCreate
  ~THorizontal() override;                          // FormDestroy

  // Whether the item uses the one-byte scale (fixed at creation).
  bool OneByteScale() const { return m_bOneByte; }
  // The position of the visible track bar.
  int Position() const;

  // Event handlers.
  void btnPrnClick();
  void btnSetClick();
  void btnReturnClick();
  void trckbrpValueChange();

 protected:
  void FormShow() override;
  bool GetItemValueFromUSBPrinterI(int32_t& iPrinterItemValue) override;
  void ShowPrinterValue(int32_t value) override;

 private:
  void CreateControls();
  void FormCreate();
  QSlider* VisibleTrackBar() const;

  bool m_bOneByte = false;
  QWidget* m_pnlTop = nullptr;
  QLabel* m_lblpValue = nullptr;
  QGroupBox* m_grpType1 = nullptr;
  QSlider* m_trckbrpValue = nullptr;
  QWidget* m_lblValue = nullptr;
  QGroupBox* m_grpType2 = nullptr;
  QSlider* m_trckbrpValue2 = nullptr;
  QWidget* m_lblValue2 = nullptr;
  QGroupBox* m_grpInfo = nullptr;
  QLabel* m_lblInfo = nullptr;
  QWidget* m_pnlBottom = nullptr;
  QPushButton* m_btnPrn = nullptr;
  QPushButton* m_btnSet = nullptr;
  QPushButton* m_btnReturn = nullptr;
};

}  // namespace talvoris
