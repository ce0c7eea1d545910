#pragma once
// TNormalSet: an item that is a single command to send (a one-shot action, or a query whose
// answer the user wants to see). btnSet sends the item's SetInstruction as it stands:
//  - on the base page to the port chosen in the main window (CurrentPort), nothing read back;
//  - to a USB printer through the port library, then once more with reading on, showing the
//    reply bytes the item's rule points at (first rule title: offset, second: count);
//  - to any other printer as the raw spooler job "Printer setting job".
// Controls: pnlTop, grpInfo, lblInfo, lblReturnInfo, lblReturn, pnlBottom, btnSet, btnCancel.
#include <cstdint>
#include <optional>
#include <string>

#include "ui/single_dialog.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace talvoris {

// The bytes of the reply the rule's titles point at: titles[0] the offset of the first byte,
// titles[1] the byte count, both decimal. Empty when the titles are missing, not whole
// non-negative numbers, or reach past the reply.
struct ReplyRange {
  size_t start = 0;
  size_t count = 0;
};
std::optional<ReplyRange> ReplyRangeOf(const std::vector<std::string>& ruleTitles);
// "XX " per byte of reply[start .. start + count), upper-case; empty when the range does not
// fit the reply.
std::optional<std::string> ReplyBytesText(const Bytes& reply, const ReplyRange& range);

// The raw job's document name.
inline constexpr const char* kSettingJobName = "Printer setting job";

class TNormalSet : public TSingleDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 308;
  static constexpr int kClientHeight = 242;
  static constexpr int kReplyCapacity = 1023;

  explicit TNormalSet(QWidget* parent = nullptr);  // FormCreate
  ~TNormalSet() override;

  // The answer bytes shown: two upper-case hex digits and a blank per byte; it grows with each
  // answer read while the dialog is open.
  std::string m_iPrinterItemValue;

  // Event handlers.
  void btnSetClick();
  void btnCancelClick();

  // Writes every byte to USB printer `usbIndex` (0-based) with the port library's time-out.
  bool WriteSettingToUSB(const Bytes& data, int32_t usbIndex);
  // Sends the item's command again with reading on and appends the bytes its rule points at.
  bool ReadSettingReply(int32_t usbIndex, std::string& text);

 private:
  void CreateControls();
  void FormCreate();
  void SendToChosenPort(const Bytes& bytes);
  void SendToPrinter(const Bytes& bytes);
  // False (after its box) when the answer range of the item cannot be shown.
  bool CheckReplyRange();

  QWidget* m_pnlTop = nullptr;
  QGroupBox* m_grpInfo = nullptr;
  QLabel* m_lblInfo = nullptr;
  QLabel* m_lblReturnInfo = nullptr;
  QLabel* m_lblReturn = nullptr;
  QWidget* m_pnlBottom = nullptr;
  QPushButton* m_btnSet = nullptr;
  QPushButton* m_btnCancel = nullptr;
  bool m_bRangeInvalid = false;  // the last read-back had bytes the rule's range did not fit
};

}  // namespace talvoris
