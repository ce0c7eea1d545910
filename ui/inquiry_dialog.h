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

#include "maint/printer_queries.h"
#include "ui/single_dialog.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace talvoris {

class TInquiry : public TSingleDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 420;
  static constexpr int kClientHeight = 235;
  // The pause between the two queries at showing, and after an ink query.
  static constexpr int kBetweenQueriesMs = kInquiryBetweenQueriesMs;
  static constexpr int kAfterInkMs = 1000;

  explicit TInquiry(QWidget* parent = nullptr);  // FormCreate
  ~TInquiry() override;

  // Which counter the next query asks for: kInquiryPages or kInquiryInk.
  int InquiryKind = kInquiryPages;
  // What a counter shows when its query failed and AffirmReadDisable lets the dialog go on.
  static constexpr const char* kFailedReadText = "ERROR";
  // The page count last read (unsigned: the printer counts modulo 2^32). The two counters are
  // kept apart: a failed query of one never shows the other's value.
  uint32_t m_uPages = 0;
  // The ink percentage the printer gave at the last ink query; empty when that query failed.
  std::optional<int32_t> m_iInkPercent;
  // The picture btnInk shows, "" before the first good ink query and after a failed one.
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
