#pragma once
// TTime: the printer clock of an ink-jet printer. The clock counts seconds since 1970-01-01
// 00:00:00 of the local wall clock (not UTC) in 32 bits, low byte first. At showing and on
// btnGetDate it is read through the driver channel and shown with the locale's date and time
// separators; btnSetDate sets it to the computer's local time, taking effect when the printer
// restarts. Controls: lblDateInfo, pnlDate, btnSetDate, btnGetDate, btnReturn.
#include <QDateTime>
#include <QLocale>
#include <cstdint>
#include <functional>
#include <optional>

#include "maint/printer_queries.h"
#include "ui/single_dialog.h"

class QLabel;
class QPushButton;

namespace talvoris {

// The clock count of an instant: its local wall-clock date and time as seconds since
// 1970-01-01 00:00:00 (whole seconds). Empty when that falls outside 32 unsigned bits.
std::optional<uint32_t> LocalClockSeconds(const QDateTime& instant);

// `date` and `time` as a UTC time, in the form every Qt from 6.4 (Debian 12) on takes without
// a deprecation warning (6.8 warns about the Qt::UTC constructor, 6.4 lacks QTimeZone::utc()).
QDateTime UtcDateTime(QDate date, QTime time);
// "yyyy/mm/dd hh:nn:ss" of 1970-01-01 00:00:00 plus `seconds`, with the locale's date and
// time separators in place of "/" and ":". Counted on the calendar, so a wall-clock time that
// a daylight-saving change skips or repeats shows as the printer holds it.
QString PrinterClockText(uint32_t seconds, const QLocale& locale = QLocale());
// The separators the locale writes between the parts of a short date and of a time.
QChar LocaleDateSeparator(const QLocale& locale);
QChar LocaleTimeSeparator(const QLocale& locale);

// The computer's clock as the dialog reads it; tests put another in. Returns the previous one;
// an empty one restores the system clock.
using ClockSource = std::function<QDateTime()>;
ClockSource SetClockSource(ClockSource source);

class TTime : public TSingleDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 317;
  static constexpr int kClientHeight = 203;
  static constexpr int kReplyCapacity = kClockReplyCapacity;

  explicit TTime(QWidget* parent = nullptr);  // FormCreate
  ~TTime() override;

  // What pnlDate shows.
  QString DateText() const;

  // Event handlers.
  void btnGetDateClick();
  void btnSetDateClick();
  void btnReturnClick();

 protected:
  void FormShow() override;
  // Reads the clock and shows it; does not write iPrinterItemValue.
  bool GetItemValueFromUSBPrinterI(int32_t& iPrinterItemValue) override;

 private:
  void CreateControls();
  void FormCreate();

  QWidget* m_pnlTop = nullptr;
  QLabel* m_lblDateInfo = nullptr;
  QLabel* m_pnlDate = nullptr;
  QPushButton* m_btnSetDate = nullptr;
  QPushButton* m_btnGetDate = nullptr;
  QWidget* m_pnlBottom = nullptr;
  QPushButton* m_btnReturn = nullptr;
};

}  // namespace talvoris
