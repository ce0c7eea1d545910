/*
 * Shows the printer's clock and sets it from the computer's. Opening the dialog and clicking
 * btnGetDate both lead to GetItemValueFromUSBPrinterI, which checks the printer, queries the count
 * and writes it to pnlDate as text. Setting goes the other way: Now() gives an instant,
 * LocalClockSeconds turns it into a count, and DriverSend passes on the command. The handlers run
 * under Guarded, so one cannot start inside another.
 */
#include "ui/time_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>
#include <cstdint>
#include <utility>

#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "ui/off_thread.h"
#include "ui/qt_platform.h"

namespace talvoris {
namespace {

constexpr int kTopPanelHeight = 162;
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 25;

// The one replaceable clock of the program, created empty on first use. SetClockSource swaps it
// and Now() reads it.
ClockSource& Source() {
  static ClockSource source;
  return source;
}

QDateTime Now() { return Source() ? Source()() : QDateTime::currentDateTime(); }

// The first character of a format that is not part of a field or a blank.
QChar SeparatorIn(const QString& format, QChar fallback) {
  // Quoted text in a format is literal and is skipped: "dd.MM.yyyy" gives '.', while "HH 'h' mm"
  // has no separator and gives the fallback.
  bool quoted = false;
  for (QChar c : format) {
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted || c.isLetter() || c.isSpace()) continue;
    return c;
  }
  return fallback;
}

const QDateTime& Epoch() {
  static const QDateTime epoch = UtcDateTime(QDate(1970, 1, 1), QTime(0, 0));
  return epoch;
}

}  // namespace

QDateTime UtcDateTime(QDate date, QTime time) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  return QDateTime(date, time, QTimeZone::utc());
#else
  return QDateTime(date, time, Qt::UTC);
#endif
}

std::optional<uint32_t> LocalClockSeconds(const QDateTime& instant) {
  // The instant's seconds are counted in UTC here; the shift to local wall-clock time is left to
  // LocalClockSecondsAt.
  return LocalClockSecondsAt(static_cast<std::time_t>(instant.toSecsSinceEpoch()));
}

QChar LocaleDateSeparator(const QLocale& locale) {
  return SeparatorIn(locale.dateFormat(QLocale::ShortFormat), '/');
}

QChar LocaleTimeSeparator(const QLocale& locale) {
  return SeparatorIn(locale.timeFormat(QLocale::ShortFormat), ':');
}

QString PrinterClockText(uint32_t seconds, const QLocale& locale) {
  // The count already is local time, so it is added to a UTC epoch to keep a second zone shift
  // out: 90061 gives 1970/01/02 01:01:01.
  const QDateTime t = Epoch().addSecs(seconds);
  const QChar d = LocaleDateSeparator(locale);
  const QChar c = LocaleTimeSeparator(locale);
  const QDate date = t.date();
  const QTime time = t.time();
  // arg() fills the lowest-numbered marker left, at each place it occurs. The calls must therefore
  // follow the numbering, and one call sets both date separators (%2) or both time separators
  // (%6).
  return QString("%1%2%3%2%4 %5%6%7%6%8")
      .arg(date.year(), 4, 10, QChar('0'))
      .arg(d)
      .arg(date.month(), 2, 10, QChar('0'))
      .arg(date.day(), 2, 10, QChar('0'))
      .arg(time.hour(), 2, 10, QChar('0'))
      .arg(c)
      .arg(time.minute(), 2, 10, QChar('0'))
      .arg(time.second(), 2, 10, QChar('0'));
}

// An empty source is allowed: Now() then uses the system clock. The previous source is returned so
// the caller can put it back.
ClockSource SetClockSource(ClockSource source) { return std::exchange(Source(), std::move(source)); }

// ---- the form ------------------------------------------------------------------------------

TTime::TTime(QWidget* parent) : TSingleDialog("Time", parent) {
  // The controls must exist first, since FormCreate writes their texts. An error thrown in
  // FormCreate is shown in a box and the dialog is still constructed.
  CreateControls();
  Guarded("FormCreate", [this] { FormCreate(); });
}

TTime::~TTime() = default;

void TTime::CreateControls() {
  setFixedSize(kClientWidth, kClientHeight);
  m_pnlTop = new QWidget(this);
  m_pnlTop->setObjectName("pnlTop");
  m_pnlTop->setGeometry(0, 0, kClientWidth, kTopPanelHeight);
  m_lblDateInfo = new QLabel(m_pnlTop);
  m_lblDateInfo->setObjectName("lblDateInfo");
  m_lblDateInfo->setGeometry(27, 24, 263, 18);

  m_pnlDate = new QLabel(m_pnlTop);
  m_pnlDate->setObjectName("pnlDate");
  m_pnlDate->setGeometry(27, 50, 263, 50);
  m_pnlDate->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_pnlDate->setAlignment(Qt::AlignCenter);
  QFont clockFont;
  // The families are tried in order, so a system without the first one uses a later one.
  clockFont.setFamilies({"Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Micro Hei", "DejaVu Sans"});
  clockFont.setPixelSize(16);
  clockFont.setBold(true);
  m_pnlDate->setFont(clockFont);
  // Count 0 fills the field with 1970/01/01 00:00:00 until a reading succeeds.
  m_pnlDate->setText(PrinterClockText(0));

  m_btnSetDate = new QPushButton(m_pnlTop);
  m_btnSetDate->setObjectName("btnSetDate");
  m_btnSetDate->setGeometry(27, 124, 120, kButtonHeight);
  m_btnGetDate = new QPushButton(m_pnlTop);
  m_btnGetDate->setObjectName("btnGetDate");
  m_btnGetDate->setGeometry(170, 124, 120, kButtonHeight);

  m_pnlBottom = new QWidget(this);
  m_pnlBottom->setObjectName("pnlBottom");
  m_pnlBottom->setGeometry(0, kTopPanelHeight, kClientWidth, kClientHeight - kTopPanelHeight);
  m_btnReturn = new QPushButton(m_pnlBottom);
  m_btnReturn->setObjectName("btnReturn");
  // Eight pixels from the right edge and centred in height: x = 317 - 8 - 90 = 219, y = (41 - 25)
  // / 2 = 8.
  m_btnReturn->setGeometry(kClientWidth - 8 - kButtonWidth, (m_pnlBottom->height() - kButtonHeight) / 2,
                           kButtonWidth, kButtonHeight);
  // Push buttons in a dialog are auto-default, so Enter could otherwise press one and set the
  // clock unasked.
  for (QPushButton* b : {m_btnSetDate, m_btnGetDate, m_btnReturn}) b->setAutoDefault(false);

  connect(m_btnSetDate, &QPushButton::clicked, this, [this] { btnSetDateClick(); });
  connect(m_btnGetDate, &QPushButton::clicked, this, [this] { btnGetDateClick(); });
  connect(m_btnReturn, &QPushButton::clicked, this, [this] { btnReturnClick(); });
}

void TTime::FormCreate() {
  SharedFormCreate();
  m_lblDateInfo->setText(UiText(GlobalStrings.btnInkTimerInfo));
  m_btnSetDate->setText(UiText(GlobalStrings.btnInkSetTimer));
  m_btnGetDate->setText(UiText(GlobalStrings.btnInkGetTimer));
  m_btnReturn->setText(UiText(GlobalStrings.ParametersBtnReturn));
}

QString TTime::DateText() const { return m_pnlDate->text(); }

// showEvent already calls this under Guarded. Going through btnGetDateClick would be dropped as a
// nested call, so the query is made directly.
void TTime::FormShow() {
  int32_t unused = 0;
  GetItemValueFromUSBPrinterI(unused);
}

bool TTime::GetItemValueFromUSBPrinterI(int32_t&) {
  // PrinterReady shows its own box on refusal. If the checks or the query fail, pnlDate keeps its
  // earlier text.
  if (!PrinterReady()) return false;
  WindowMaintenanceHost host(PrinterName);
  uint32_t seconds = 0;
  if (!QueryPrinterClock(host, seconds)) return false;
  m_pnlDate->setText(PrinterClockText(seconds));
  return true;
}

void TTime::btnGetDateClick() {
  Guarded("btnGetDateClick", [this] {
    int32_t unused = 0;
    GetItemValueFromUSBPrinterI(unused);
  });
}

void TTime::btnSetDateClick() {
  Guarded("btnSetDateClick", [this] {
    if (!PrinterReady()) return;
    // The clock is read after the readiness check, so the time that check takes does not make the
    // value stale.
    const std::optional<uint32_t> seconds = LocalClockSeconds(Now());
    if (!seconds) {
      // Wrapped to 32 bits the printer would get another date altogether.
      Box(GlobalStrings.ClockOutOfRange, GlobalStrings.HintTitle, MsgIcon::Error);
      return;
    }
    Trace("printer clock set to %u", *seconds);
    // Success means that the command was sent. pnlDate is not refreshed and keeps the last
    // reading.
    if (DriverSend(ClockSetCommand(*seconds))) {
      Box(GlobalStrings.mSetTime, GlobalStrings.HintTitle, MsgIcon::Information);
    } else {
      Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Error);
    }
  });
}

// Ends in TSingleDialog::done(), which refuses while an exchange is running.
void TTime::btnReturnClick() { reject(); }

}  // namespace talvoris
