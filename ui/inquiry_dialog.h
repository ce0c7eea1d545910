#pragma once
// TInquiry: the page and ink inquiry of an ink-jet printer. At showing it asks the printer
// through the driver channel for the pages printed so far and, 3.5 s later, for the ink left,
// shown as one of five pictures on btnInk; each button repeats its own query. The ink level is
// the printer's percentage less what the head cleanings counted in the driver's TimeData have
// used. Controls: btnPage, lblPageTitle, lblPageInfo, lblPage, btnInk, lblInkTitle, lblInk,
// lblInkQuantity (hidden), grp1, lblInfo, lblWeb, btnClose.
#include <cstdint>
#include <optional>
#include <string>

#include "ui/single_dialog.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace talvoris {

// ---- the values of the inquiry ----

// The queries: printed pages (reply capacity 14) and ink level (capacity 10).
Bytes InquiryQuery(int inquiryKind);
inline constexpr int kInquiryPages = 1;
inline constexpr int kInquiryInk = 2;
// The unsigned page count in bytes 6 to 9 of a reply, low byte first.
uint32_t DecodePageCount(const Bytes& reply);
// The cleaning counter: character 21 of the TimeData text, a decimal digit; empty when the
// text has no digit there.
std::optional<int> CleaningCounterOf(const std::string& timeData);
// The ink the counted cleanings have used, in percent: c x 0.006 rounded to two decimals.
int CleaningDeduction(int counter);

struct InkLevelView {
  int level = 0;        // the printer's value less the deduction
  std::string picture;  // "Ink_full", "Ink_ample", "Ink_half", "Ink_few" or "Ink_no"
  std::string text;     // "<level>%", or "ERROR" outside 0 ... 100
};
InkLevelView ChooseInkLevelView(int printerValue, int counter);

class TInquiry : public TSingleDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 420;
  static constexpr int kClientHeight = 235;
  static constexpr int kPageReplyCapacity = 14;
  static constexpr int kInkReplyCapacity = 10;
  // The pause between the two queries at showing, and after an ink query.
  static constexpr int kBetweenQueriesMs = 3500;
  static constexpr int kAfterInkMs = 1000;

  explicit TInquiry(QWidget* parent = nullptr);  // FormCreate
  ~TInquiry() override;

  // Which counter the next query asks for: kInquiryPages or kInquiryInk.
  int InquiryKind = kInquiryPages;
  // The page count last read (unsigned: the printer counts modulo 2^32).
  uint32_t m_uPages = 0;
  // The picture btnInk shows, "" before the first good ink query.
  const std::string& InkPictureName() const { return m_strInkPicture; }

  // Event handlers.
  void btnPageClick();
  void btnInkClick();
  void btnCloseClick();
  void lblWebClick();

 protected:
  void FormShow() override;
  bool GetItemValueFromUSBPrinterI(int32_t& iPrinterItemValue) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void FormCreate();
  void QueryPages();
  void QueryInk();
  bool WebLinkShown() const;

  std::string m_strInkPicture;

  QWidget* m_pnlTop = nullptr;
  QPushButton* m_btnPage = nullptr;
  QLabel* m_lblPageTitle = nullptr;
  QLabel* m_lblPageInfo = nullptr;
  QLabel* m_lblPage = nullptr;
  QPushButton* m_btnInk = nullptr;
  QLabel* m_lblInkTitle = nullptr;
  QLabel* m_lblInk = nullptr;
  QLabel* m_lblInkQuantity = nullptr;
  QWidget* m_pnlInfo = nullptr;
  QGroupBox* m_grp1 = nullptr;
  QLabel* m_lblInfo = nullptr;
  QLabel* m_lblWeb = nullptr;
  QWidget* m_pnlBottom = nullptr;
  QPushButton* m_btnClose = nullptr;
};

}  // namespace talvoris
