#pragma once
// TfrmInvoiceType_SetGruop: the card group dialog. The item dialog opens it after it has set
// the Card or Passbook value of an item of sub-group 64. It sets, in one command string, the
// top of form for cut sheets (1/60 inch), the height of the opened passbook page (typed in
// millimetres, sent in 1/60 inch, and measurable by the printer), the left margin (1/10 inch)
// and the copy mode. Its commands and item codes are fixed here, not taken from the menu.
//
// Two layouts: position 3 (Card) hides the page height, position 4 (Passbook) shows it; other
// positions keep the layout of the previous showing. At each showing the lists are filled and
// the values read over USB. A reply that is short or does not carry the codes asked for, at the
// places asked for, changes nothing.
//
// Object names: pnl1, pnlItem1..4, lblName1..4, lst1, medt1, lbl1, btnDetect, lst3, lst4, grp1,
// lblInfo, pnlBottom, btnSet, btnCancel, btnRead (hidden).
#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace talvoris {

class TfrmWaiting;

// The values of a card group read reply.
struct CardGroupValues {
  int32_t topOfForm = 0;  // 1/60 inch
  int32_t leftMargin = 0;  // 1/10 inch
  int32_t copyMode = 0;    // 7 automatic, else parts - 1
  std::optional<int32_t> pageHeight;  // 1/60 inch, when asked for
};

// The reply to the card group read, from its first byte: prefix 1B 1D 1E 05 03, the entry
// count, then 4B (2 bytes), 0A (1), 0F (1) and, with the height, 4D (2), each as code, type,
// value. Empty when the reply is shorter or any code or type is not where it belongs.
std::optional<CardGroupValues> ParseCardGroupReply(const uint8_t* reply, size_t length, bool withHeight);
// The measured length (code 4E, unsigned, 1/60 inch) from its reply, or empty.
std::optional<uint16_t> ParseCardLengthReply(const uint8_t* reply, size_t length);

// Rounds to the nearest whole number, ties to even.
double RoundHalfEven(double x);
// 1/60 inch to the text the height box shows: millimetres rounded to a whole number, "00.0".
std::string SixtiethsToMillimetreText(int32_t sixtieths);
// The height box's text to 1/60 inch. Empty (invalid) when the text is not a number, or when
// the height falls outside 1 ... 32767/60 inch; 0 when its magnitude is 1 mm or less (no
// height is sent then).
std::optional<int32_t> MillimetreTextToSixtieths(const std::string& text);

class TfrmInvoiceType_SetGruop : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kDesignedClientWidth = 704;
  static constexpr int kClientHeight = 282;
  static constexpr int kWideWidth = 710;  // with the page height
  static constexpr int kTopPanelHeight = 156;
  static constexpr int kBottomPanelHeight = 36;
  static constexpr int kPanelWidth = 170;
  static constexpr int kPanelHeight = 143;
  static constexpr int kPanelGap = 5;
  static constexpr int kTopOfFormMin = -19;
  static constexpr int kTopOfFormMax = 70;
  static constexpr int kLeftMarginMax = 5;
  static constexpr int kCopyModeAuto = 7;
  static constexpr int kMaxParts = 7;
  // How long the printer is given to measure a card.
  static constexpr int kMeasureWaitMs = 8000;

  explicit TfrmInvoiceType_SetGruop(QWidget* parent = nullptr);  // FormCreate

  // Held while a measurement waits; null otherwise.
  TfrmWaiting* waitDlg1 = nullptr;

  // The layout for the chosen value's position: 3 without the page height, 4 with it; other
  // positions keep the present layout.
  void ApplyLayout(int32_t position);
  bool PageHeightShown() const;

  // ---- event handlers (public so tests drive them as a click would) ----
  void FormShow();          // fills the lists, then btnReadClick
  bool btnReadClick();      // reads the values; false (after a box) when they were not read
  void btnSetClick();
  void btnDetectClick();
  void btnCancelClick();
  // The bytes the set button would write now; empty with the invalid height shown.
  std::optional<std::string> ComposeSetBytes(bool tellInvalid);

  bool FormShowDone() const { return m_bFormShowDone; }
  bool Exchanging() const { return m_bExchanging; }
  int FormWidth() const { return m_iWidth; }
  // The measurement's wait (kMeasureWaitMs); tests shorten it.
  void SetMeasureWaitMs(int ms) { m_iMeasureWaitMs = ms; }

 signals:
  void formShowDone();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void FormCreate();
  void FillLists();
  void LayoutForm(int width);
  // medt1KeyPress: true when the key is dropped.
  bool medt1KeyPress(const QString& text, int key);
  // One exchange with the printer over USB by index; the reply when `reply` is given.
  bool Exchange(int32_t index, const uint8_t* bytes, size_t count, uint8_t* reply, int32_t* length);

  bool m_bFormShowDone = false;
  bool m_bExchanging = false;
  bool m_bReadPending = false;
  bool m_bOffUsb = false;  // the last read found the printer on a road other than USB
  int m_iWidth = kDesignedClientWidth;
  int m_iMeasureWaitMs = kMeasureWaitMs;

  QWidget* m_pnl1 = nullptr;
  QWidget* m_pnlItem[4] = {};
  QLabel* m_lblName[4] = {};
  QListWidget* m_lst1 = nullptr;
  QLineEdit* m_medt1 = nullptr;
  QLabel* m_lbl1 = nullptr;
  QPushButton* m_btnDetect = nullptr;
  QListWidget* m_lst3 = nullptr;
  QListWidget* m_lst4 = nullptr;
  QGroupBox* m_grp1 = nullptr;
  QLabel* m_lblInfo = nullptr;
  QWidget* m_pnlBottom = nullptr;
  QPushButton* m_btnSet = nullptr;
  QPushButton* m_btnCancel = nullptr;
  QPushButton* m_btnRead = nullptr;
};

// Opens the card group dialog for the value `caption` at rule position `position` over
// `owner` (ui/group_dialogs_registration.cpp).
void OpenCardGroupDialog(const std::string& caption, int32_t position, QWidget* owner);
// The dialog's one instance for windows above `owner`, made on first use.
TfrmInvoiceType_SetGruop* CardGroupDialogInstance(QWidget* owner);

}  // namespace talvoris
