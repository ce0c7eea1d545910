/*
 * Builds the inquiry window in code and fills it from two printer queries, pages first and ink
 * second, run when it is shown; each picture button repeats one of them. Both queries share
 * GetItemValueFromUSBPrinterI, which looks at InquiryKind to decide what to ask, so QueryPages and
 * QueryInk set that field before they call it. The page count and the ink level are stored and
 * displayed separately, and a failed read puts an error text, not a number, in the label when
 * AffirmReadDisable allows it. The web link is a plain label whose clicks arrive through an event
 * filter.
 */
#include "ui/inquiry_dialog.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <cstdint>

#include "menu/scheme_options.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "ui/ink_pictures.h"
#include "ui/off_thread.h"
#include "ui/qt_platform.h"
#include "ui/tile_icons.h"
#include "maint/time_data.h"

namespace talvoris {
namespace {

// The info panel lies inside the top panel, not below it: it starts at 200 - 80 = 120, just under
// the picture buttons, which end at 33 + 80 = 113. The bottom panel gets the rest, 235 - 200 = 35,
// so the 25 high Close button sits 5 from its top. A change to one height has to keep these sums.
constexpr int kTopPanelHeight = 200;
constexpr int kInfoPanelHeight = 80;
constexpr int kBottomPanelHeight = TInquiry::kClientHeight - kTopPanelHeight;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kMargin = 8;

QLabel* BoldLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

}  // namespace

// ---- the form ------------------------------------------------------------------------------

TInquiry::TInquiry(QWidget* parent) : TSingleDialog("Inquiry", parent) {
  // The controls must exist before FormCreate, which writes their texts.
  CreateControls();
  Guarded("FormCreate", [this] { FormCreate(); });
}

// The widgets are children of the dialog or of its panels, so Qt deletes them with it.
TInquiry::~TInquiry() = default;

void TInquiry::CreateControls() {
  setFixedSize(kClientWidth, kClientHeight);
  m_pnlTop = new QWidget(this);
  m_pnlTop->setObjectName("pnlTop");
  m_pnlTop->setGeometry(0, 0, kClientWidth, kTopPanelHeight);

  m_lblPageTitle = BoldLabel(m_pnlTop, "lblPageTitle");
  m_lblPageTitle->setGeometry(12, 12, 190, 18);
  m_btnPage = new QPushButton(m_pnlTop);
  m_btnPage->setObjectName("btnPage");
  m_btnPage->setGeometry(12, 33, 75, 80);
  m_btnPage->setIcon(QIcon(TileIcon("Ink_Inquiry")));
  m_btnPage->setIconSize(QSize(46, 38));
  m_lblPageInfo = BoldLabel(m_pnlTop, "lblPageInfo");
  m_lblPageInfo->setGeometry(106, 39, 110, 78);
  m_lblPageInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_lblPage = BoldLabel(m_pnlTop, "lblPage");
  // This rectangle lies within that of lblPageInfo (39 to 117 from the top), so the count appears
  // in the space under the caption; QueryPages raises it for that reason.
  m_lblPage->setGeometry(106, 56, 110, 28);
  m_lblPage->setStyleSheet("color: #1E46B4;");

  m_lblInkTitle = BoldLabel(m_pnlTop, "lblInkTitle");
  m_lblInkTitle->setGeometry(224, 12, 190, 18);
  m_btnInk = new QPushButton(m_pnlTop);
  m_btnInk->setObjectName("btnInk");
  m_btnInk->setGeometry(224, 33, 75, 80);
  m_btnInk->setIconSize(QSize(kInkPictureWidth, kInkPictureHeight));
  m_lblInk = BoldLabel(m_pnlTop, "lblInk");
  m_lblInk->setGeometry(310, 39, 100, 18);
  m_lblInk->hide();
  m_lblInkQuantity = BoldLabel(m_pnlTop, "lblInkQuantity");
  m_lblInkQuantity->setGeometry(310, 60, 100, 18);
  // QueryInk still writes the level or the error text here while the label is hidden.
  m_lblInkQuantity->hide();

  m_pnlInfo = new QWidget(m_pnlTop);
  m_pnlInfo->setObjectName("pnlInfo");
  m_pnlInfo->setGeometry(0, kTopPanelHeight - kInfoPanelHeight, kClientWidth, kInfoPanelHeight);
  m_grp1 = new QGroupBox(m_pnlInfo);
  m_grp1->setObjectName("grp1");
  m_grp1->setGeometry(kMargin, 0, kClientWidth - 2 * kMargin, kInfoPanelHeight - 2);
  m_lblInfo = new QLabel(m_grp1);
  m_lblInfo->setObjectName("lblInfo");
  m_lblInfo->setWordWrap(true);
  m_lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_lblInfo->setGeometry(kMargin, 18, m_grp1->width() - 2 * kMargin, 38);
  m_lblWeb = new QLabel(m_grp1);
  m_lblWeb->setObjectName("lblWeb");
  m_lblWeb->setCursor(Qt::PointingHandCursor);
  m_lblWeb->setStyleSheet("color: blue; text-decoration: underline;");
  m_lblWeb->setGeometry(kMargin, 58, m_grp1->width() - 2 * kMargin, 16);
  // A QLabel has no clicked signal, so eventFilter watches for the mouse release.
  m_lblWeb->installEventFilter(this);
  m_lblWeb->hide();

  m_pnlBottom = new QWidget(this);
  m_pnlBottom->setObjectName("pnlBottom");
  m_pnlBottom->setGeometry(0, kTopPanelHeight, kClientWidth, kBottomPanelHeight);
  m_btnClose = new QPushButton(m_pnlBottom);
  m_btnClose->setObjectName("btnClose");
  m_btnClose->setAutoDefault(false);
  m_btnClose->setGeometry(kClientWidth - kMargin - kButtonWidth, (kBottomPanelHeight - kButtonHeight) / 2,
                          kButtonWidth, kButtonHeight);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then start a
  // query.
  for (QPushButton* b : {m_btnPage, m_btnInk}) b->setAutoDefault(false);

  connect(m_btnPage, &QPushButton::clicked, this, [this] { btnPageClick(); });
  connect(m_btnInk, &QPushButton::clicked, this, [this] { btnInkClick(); });
  connect(m_btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
}

void TInquiry::FormCreate() {
  SharedFormCreate();
  m_lblPageTitle->setText(UiText(GlobalStrings.Page));
  m_lblInkTitle->setText(UiText(GlobalStrings.InkInfo));
  m_lblInk->setText(UiText(GlobalStrings.InkInfo));
  m_lblPageInfo->setText(UiText(GlobalStrings.PageInfo));
  m_grp1->setTitle(UiText(GlobalStrings.ParametersNoteTitle));
  m_btnClose->setText(UiText(GlobalStrings.ParametersBtnCancel));
}

// The name may stand anywhere in PrinterName, but upper and lower case must match. Without a
// loaded scheme there is no link.
bool TInquiry::WebLinkShown() const {
  return SchemeOptions && SchemeOptions->GlobalInfos().PrinterName.find("Talvoris") != std::string::npos;
}

// The texts are set before the printer is looked for, so the window is labelled even when the
// printer is not found and both queries are skipped.
void TInquiry::FormShow() {
  m_lblWeb->setVisible(WebLinkShown());
  m_lblInfo->setText(UiText(m_Item.Explain));
  setWindowTitle(UiText(m_Item.Title));
  m_btnPage->setToolTip(UiText(m_Item.Note));
  m_btnInk->setToolTip(UiText(m_Item.Note));

  std::string port;
  const bool online = PrinterOnline(&port);
  CurrentPort = port;
  if (!online) {
    Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error);
    return;
  }
  QueryPages();
  // QueryPages returns no result, so the ink query follows a failed page query as well.
  Pause(kBetweenQueriesMs);
  QueryInk();
  if (SchemeOptions) m_lblWeb->setText(QString::fromStdString(SchemeOptions->GlobalInfos().WebAddress));
}

// Needs InquiryKind set by the caller. Any value other than kInquiryPages asks for ink. On false
// the caller must not use iPrinterItemValue.
bool TInquiry::GetItemValueFromUSBPrinterI(int32_t& iPrinterItemValue) {
  if (!PrinterReady()) return false;
  WindowMaintenanceHost host(PrinterName);
  if (InquiryKind == kInquiryPages) {
    uint32_t pages = 0;
    if (!QueryPageCount(host, pages)) return false;
    // Kept unsigned for display: a count of 3000000000 does not fit int32_t and would come out of
    // iPrinterItemValue as -1294967296. A failed query leaves the former count in place.
    m_uPages = pages;
    iPrinterItemValue = static_cast<int32_t>(pages);
    return true;
  }
  return QueryInkPercent(host, iPrinterItemValue);
}

void TInquiry::QueryPages() {
  InquiryKind = kInquiryPages;
  Pause(static_cast<int>(SleepBeforeRead()));
  int32_t value = 0;
  const bool ok = GetItemValueFromUSBPrinterI(value);
  // When the query fails and AffirmReadDisable is false, the label keeps the text it had.
  if (!ok && !AffirmReadDisable()) return;
  m_lblPage->raise();
  // A count the printer did not give is never shown as one.
  m_lblPage->setText(ok ? QString::number(m_uPages) : QString::fromLatin1(kFailedReadText));
}

void TInquiry::QueryInk() {
  InquiryKind = kInquiryInk;
  std::string timeData;
  bool haveTimeData = false;
  // The lambda writes to two locals by reference and they are read straight afterwards, so the
  // call has to be finished when RunBlocking returns.
  RunBlocking([&] { haveTimeData = ReadTimeDataText(PrinterName, timeData); });
  // Without a counter in the time data no cleaning is known to have used ink.
  const std::optional<int> counter = haveTimeData ? CleaningCounterOf(timeData) : std::nullopt;
  if (!counter) Trace("TimeData \"%s\" has no cleaning counter: none counted", timeData.c_str());

  Pause(static_cast<int>(SleepBeforeRead()));
  int32_t value = 0;
  const bool ok = GetItemValueFromUSBPrinterI(value);
  if (ok) {
    // The percentage is kept as the printer gave it; the cleanings are taken into account only in
    // the view chosen below. A missing counter goes in as 0.
    m_iInkPercent = value;
    m_iPrinterItemValue = value;
    const InkLevelView view = ChooseInkLevelView(value, counter.value_or(0));
    m_lblInkQuantity->setText(QString::fromStdString(view.text));
    m_strInkPicture = view.picture;
    m_btnInk->setIcon(QIcon(InkPicture(view.picture)));
  } else if (!AffirmReadDisable()) {
    Box(GlobalStrings.ReadTimeout, GlobalStrings.HintTitle, MsgIcon::Error);
  } else {
    // No level the printer did not give: no picture (an empty one would say "no ink") and the
    // failure's text.
    m_iInkPercent.reset();
    m_lblInkQuantity->setText(QString::fromLatin1(kFailedReadText));
    m_strInkPicture.clear();
    m_btnInk->setIcon(QIcon());
  }
  m_btnInk->update();
  Pause(kAfterInkMs);
}

// Unlike FormShow, the buttons do not look for the printer first; the query itself stops when
// PrinterReady says no.
void TInquiry::btnPageClick() {
  Guarded("btnPageClick", [this] { QueryPages(); });
}

void TInquiry::btnInkClick() {
  Guarded("btnInkClick", [this] { QueryInk(); });
}

void TInquiry::btnCloseClick() { reject(); }

void TInquiry::lblWebClick() {
  if (!SchemeOptions || !WebLinkShown()) return;
  // Only web pages: an address of another kind could start a program.
  const QUrl url(QString::fromStdString(SchemeOptions->GlobalInfos().WebAddress), QUrl::StrictMode);
  // Strict parsing makes a malformed address invalid instead of repairing it. A bare host name has
  // an empty scheme and is refused too, as is an address with a scheme but no host. QUrl
  // lower-cases the scheme, so capitals in it do no harm.
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
    Trace("web address \"%s\" is not an http or https address", SchemeOptions->GlobalInfos().WebAddress.c_str());
    return;
  }
  if (!QDesktopServices::openUrl(url)) Trace("web address could not be opened");
}

// A release on the link is consumed here; everything else goes on to the base class, so that its
// own filtering keeps working.
bool TInquiry::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_lblWeb && event->type() == QEvent::MouseButtonRelease) {
    lblWebClick();
    return true;
  }
  return TSingleDialog::eventFilter(watched, event);
}

}  // namespace talvoris
