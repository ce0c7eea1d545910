// The single-purpose dialogs on the offscreen platform, end to end: the sample IJ-560 in the
// printer emulator on a private virtual USB bus and on a TCP port, a private cupsd with a usb://
// queue and a socket:// queue for it, and the driver service in this process. Each dialog is
// driven by clicking its controls by name; the printer's log gives the exact bytes on the wire.
// Message boxes are recorded and answered, never shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/time_zone_scope.h"
#include "menu/scheme_options.h"
#include "portlib/portlib.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/printer_stack.h"
#include "tests/gui/printer_stack_environment.h"
#include "ui/horizontal_dialog.h"
#include "ui/ink_dry_dialog.h"
#include "ui/inquiry_dialog.h"
#include "ui/item_dialogs.h"
#include "ui/main_view.h"
#include "ui/normal_set_dialog.h"
#include "ui/set_item_dialog.h"
#include "ui/single_dialog_registration.h"
#include "maint/time_data.h"
#include "ui/time_dialog.h"
#include "tests/gui/gap_probe.h"

namespace talvoris {
namespace {

using test::GapProbe;

using test::BoxRecorder;
using test::Child;

constexpr char kQueue[] = "IJ560";
constexpr char kNetQueue[] = "IJ560NET";
constexpr char kSerial[] = "IJSD0001";
constexpr int kWaitMs = 20000;

const std::string kApplyFrame = "1B 1D 1E 10 00 01 1B 1D 1F";

test::PrinterStackEnvironment* const g_road = test::AddPrinterStackEnvironment([] {
  test::PrinterStackOptions options;
  options.printers = {{kQueue, "IJ-560", kSerial}};
  options.socketQueues = {{kNetQueue, kSerial}};
  options.timing.silence_ms = 150;
  return options;
});

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using test::TimeZoneScope;

class SingleDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QApplication::instance());
    ResetProcessState();
    SchemeOptions = test::ModelFromText(FileText(test::SampleMenu("IJ-560_Settings.Dat")));
    PrinterName = kQueue;
    RunMode = 99;
    CurrentPage = kPageMaintenance;
    Control("clear");
    for (const char* reg : {"PageCount 12345", "InkLevel 95", "DryingTime 100", "VerticalOneByte 0",
                            "VerticalTwoByte 0", "Firmware 1.0.0.0"})
      Control(std::string("state ") + reg);
    ASSERT_TRUE(WriteTimeDataText(kQueue, "2017/08/09 10:10:33 0"));
    Control("log-clear");
  }
  void TearDown() override {
    SetClockSource(nullptr);
    SchemeOptions.reset();
    ResetProcessState();
  }

  static std::string Control(const std::string& line) { return g_road->Stack().Control(kSerial, line); }
  static std::vector<std::string> Frames() { return g_road->Stack().TakeFrames(kSerial); }
  // The frames once at least `count` have come (a plain write returns before the printer has
  // read it).
  static std::vector<std::string> FramesWhenIn(size_t count) {
    std::vector<std::string> frames;
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < kWaitMs) {
      for (std::string& f : Frames()) frames.push_back(std::move(f));
      if (frames.size() >= count) break;
      test::Pump(20);
    }
    return frames;
  }

  // CurrentItem := the maintenance item of that name.
  static void Select(const std::string& name) {
    for (int i = 0; i < SchemeOptions->GetItemLength(CurrentPage); ++i) {
      TSettingItem item;
      SchemeOptions->GetItem(CurrentPage, i, item);
      if (item.Name == name) {
        CurrentItem = i;
        return;
      }
    }
    FAIL() << "no item " << name;
  }

  // Shows the dialog and waits until its work at showing has ended.
  template <typename D>
  static std::unique_ptr<D> Open() {
    auto dialog = std::make_unique<D>();
    dialog->show();
    QElapsedTimer since;
    since.start();
    while (!dialog->FormShowDone() && since.elapsed() < kWaitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(dialog->FormShowDone());
    return dialog;
  }

  static void Click(QWidget* dialog, const char* button) {
    QPushButton* b = Child<QPushButton>(dialog, button);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->isEnabled()) << button;
    QTest::mouseClick(b, Qt::LeftButton);
  }

  static std::string Text(QWidget* dialog, const char* label) { return Child<QLabel>(dialog, label)->text().toStdString(); }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const MessageBoxRequest& b : boxes_.boxes) texts.push_back(b.text);
    return texts;
  }

  BoxRecorder boxes_;
};

// ---- the page and ink inquiry ----------------------------------------------------------------

TEST_F(SingleDialogsTest, InquiryReadsPagesAndInkAtShowingWhileTheWindowKeepsPainting) {
  Select("Ink_Inquiry");
  Control("state PageCount 10000");
  ASSERT_TRUE(WriteTimeDataText(kQueue, "2024/05/01 08:00:00 9"));
  // Half way through the pause between the two queries the dialog is locked, not frozen.
  bool lockedMidway = false;
  bool stayedOpen = false;
  QTimer::singleShot(2000, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<TInquiry*>(w);
      if (!d) continue;
      lockedMidway = d->Exchanging() && !Child<QPushButton>(d, "btnPage")->isEnabled() &&
                     !Child<QPushButton>(d, "btnClose")->isEnabled();
      d->reject();  // what a close would do
      stayedOpen = d->isVisible();
    }
  });
  GapProbe probe;
  auto d = Open<TInquiry>();
  EXPECT_LT(probe.Stop(), 1000);
  EXPECT_TRUE(lockedMidway);
  EXPECT_TRUE(stayedOpen);

  EXPECT_EQ(d->windowTitle().toStdString(), "Page count and ink level");
  EXPECT_EQ(Text(d.get(), "lblPage"), "10000");
  // 95 % less the nine counted cleanings (5 %).
  EXPECT_EQ(d->InkPictureName(), "Ink_full");
  EXPECT_EQ(Text(d.get(), "lblInkQuantity"), "90%");
  EXPECT_FALSE(Child<QPushButton>(d.get(), "btnInk")->icon().isNull());
  EXPECT_TRUE(Child<QLabel>(d.get(), "lblWeb")->isVisibleTo(d.get()));
  EXPECT_EQ(Text(d.get(), "lblWeb"), "https://www.talvoris.example/support");
  EXPECT_TRUE(boxes_.boxes.empty()) << BoxTexts()[0];
  EXPECT_EQ(Frames(), (std::vector<std::string>{"1B 1D 1E 12 07 02 1B 1D 1F", "1B 1D 1E 12 07 07 1B 1D 1F"}));
}

TEST_F(SingleDialogsTest, InquiryInkLevelThresholdsAndCounters) {
  Select("Ink_Inquiry");
  auto d = Open<TInquiry>();
  struct Case {
    int printer;
    const char* timeData;
    const char* picture;
    const char* text;
  } cases[] = {
      {10, "2017/08/09 10:10:33 0", "Ink_no", "10%"},
      {11, "2017/08/09 10:10:33 0", "Ink_few", "11%"},
      {60, "2017/08/09 10:10:33 0", "Ink_ample", "60%"},
      {101, "2017/08/09 10:10:33 0", "Ink_no", "ERROR"},
      {2, "2017/08/09 10:10:33 9", "Ink_no", "ERROR"},
      // No digit where the counter belongs: no cleaning is counted, and the query still runs.
      {95, "2017/08/09 10:10:33 x", "Ink_full", "95%"},
      {95, "", "Ink_full", "95%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.printer) + " / \"" + c.timeData + "\"");
    Control("state InkLevel " + std::to_string(c.printer));
    ASSERT_TRUE(WriteTimeDataText(kQueue, c.timeData));
    Frames();
    Click(d.get(), "btnInk");
    EXPECT_EQ(d->InkPictureName(), c.picture);
    EXPECT_EQ(Text(d.get(), "lblInkQuantity"), c.text);
    EXPECT_EQ(Frames(), std::vector<std::string>{"1B 1D 1E 12 07 07 1B 1D 1F"});
  }
  EXPECT_TRUE(boxes_.boxes.empty()) << BoxTexts()[0];

  // The counter is unsigned: the largest count shows as it is, not negative.
  Control("state PageCount 4294967295");
  Click(d.get(), "btnPage");
  EXPECT_EQ(Text(d.get(), "lblPage"), "4294967295");
}

TEST_F(SingleDialogsTest, InquiryReportsAFailedInkQueryAndAnOfflinePrinter) {
  Select("Ink_Inquiry");
  auto d = Open<TInquiry>();
  ASSERT_EQ(d->InkPictureName(), "Ink_full");
  Control("fault silence on=1207");
  Click(d.get(), "btnInk");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.ReadTimeout});
  EXPECT_EQ(d->InkPictureName(), "Ink_full");
  Control("clear");

  // With AffirmReadDisable a failed query goes on without a box, and shows as failed: never the
  // other counter's value (the page count used to be drawn as the ink level) nor an empty bar.
  SchemeOptions->SetAffirmReadDisableStatus(true);
  boxes_.boxes.clear();
  Control("state PageCount 7");
  Click(d.get(), "btnPage");
  EXPECT_EQ(Text(d.get(), "lblPage"), "7");
  Control("fault silence on=120707");
  Click(d.get(), "btnInk");
  EXPECT_EQ(Text(d.get(), "lblInkQuantity"), "ERROR");
  EXPECT_EQ(d->InkPictureName(), "");
  EXPECT_TRUE(Child<QPushButton>(d.get(), "btnInk")->icon().isNull());
  EXPECT_EQ(d->m_iInkPercent, std::nullopt);
  Control("clear");
  Control("fault silence on=120702");
  Click(d.get(), "btnPage");
  EXPECT_EQ(Text(d.get(), "lblPage"), "ERROR");
  EXPECT_TRUE(boxes_.boxes.empty()) << BoxTexts()[0];
  SchemeOptions->SetAffirmReadDisableStatus(false);
  Control("clear");
  d.reset();

  // A printer that works offline: one box, nothing sent. The web link is the maker's only.
  std::string menu = FileText(test::SampleMenu("IJ-560_Settings.Dat"));
  menu.replace(menu.find("PrinterName=Talvoris"), 20, "PrinterName=Other   ");
  SchemeOptions = test::ModelFromText(menu);
  boxes_.boxes.clear();
  Frames();
  g_road->Stack().Cups().StopQueue(kQueue);
  d = Open<TInquiry>();
  g_road->Stack().Cups().StartQueue(kQueue);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.PrinterNotFound});
  EXPECT_TRUE(Frames().empty());
  EXPECT_FALSE(Child<QLabel>(d.get(), "lblWeb")->isVisibleTo(d.get()));
}

// ---- drying time -------------------------------------------------------------------------------

TEST_F(SingleDialogsTest, InkDryReadsSetsAndReadsAgain) {
  Select("Ink_Dry");
  auto d = Open<TInkDry>();
  auto* bar = Child<QSlider>(d.get(), "trckbrTime");
  EXPECT_EQ(bar->value(), 2);  // 100 x 10 ms
  EXPECT_EQ(Frames(), std::vector<std::string>{"1B 1D 1E 12 09 1B 1D 1F"});
  EXPECT_EQ(Text(d.get(), "lblTitle"), "Wait after each page:");

  bar->setFocus();
  QTest::keyClick(bar, Qt::Key_End);
  ASSERT_EQ(bar->value(), 4);
  Click(d.get(), "btnSet");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.InkFinish});
  // Nothing is read back after a write.
  EXPECT_EQ(Frames(), (std::vector<std::string>{"1B 1D 1E 11 1D C8 00 1B 1D 1F", kApplyFrame}));
  EXPECT_NE(Control("state").find("DryingTime=200\n"), std::string::npos);

  for (auto [units, position] : {std::pair{75, 1}, std::pair{199, 3}, std::pair{0, 0}}) {
    Control("state DryingTime " + std::to_string(units));
    Click(d.get(), "btnRead");
    EXPECT_EQ(bar->value(), position) << units;
  }

  // Stray bytes before the answer are skipped; an answer cut short before its value is a
  // failed read, never a value made of what is missing.
  Control("state DryingTime 150");
  Control("fault garbage 2 on=1209 times=1");
  Click(d.get(), "btnRead");
  EXPECT_EQ(bar->value(), 3);
  Control("fault truncate 6 on=1209 times=1");
  Click(d.get(), "btnRead");
  EXPECT_EQ(bar->value(), 3);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{GlobalStrings.InkFinish, GlobalStrings.PrinterStatusError}));
  boxes_.boxes.pop_back();
  Control("state DryingTime 0");
  Click(d.get(), "btnRead");
  ASSERT_EQ(bar->value(), 0);

  // With AffirmReadDisable a failed read still shows the value held before, without a box.
  SchemeOptions->SetAffirmReadDisableStatus(true);
  Control("fault silence on=1209");
  QTest::keyClick(bar, Qt::Key_End);
  ASSERT_EQ(bar->value(), 4);
  Click(d.get(), "btnRead");
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.InkFinish});
  SchemeOptions->SetAffirmReadDisableStatus(false);
  Control("clear");

  // A working printer gets nothing; a read says why in one box, not two.
  boxes_.boxes.clear();
  Frames();
  Control("fault busy 1F");
  Click(d.get(), "btnSet");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.WaitingForPrinterWork});
  boxes_.boxes.clear();
  Click(d.get(), "btnRead");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.WaitingForPrinterWork});
  EXPECT_TRUE(Frames().empty());
  Control("clear");

  // So does a read on a printer that works offline.
  boxes_.boxes.clear();
  g_road->Stack().Cups().StopQueue(kQueue);
  Click(d.get(), "btnRead");
  g_road->Stack().Cups().StartQueue(kQueue);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.PrinterNotFound});
  EXPECT_TRUE(Frames().empty());
}

// ---- the printer clock ---------------------------------------------------------------------

TEST_F(SingleDialogsTest, TimeSetsTheLocalWallClockEastOfUtcAndReadsItBack) {
  TimeZoneScope tz("Asia/Shanghai");
  Select("Ink_Timer");
  // Unset, the printer's clock is the local wall clock: the dialog shows that, not UTC.
  auto d = Open<TTime>();
  const uint32_t now = *LocalClockSeconds(QDateTime::currentDateTimeUtc());
  const QString shown = d->DateText();
  EXPECT_TRUE(shown == PrinterClockText(now) || shown == PrinterClockText(now - 1) || shown == PrinterClockText(now - 2))
      << shown.toStdString();
  EXPECT_EQ(Frames(), std::vector<std::string>{"1B 1D 1E 12 0E 1B 1D 1F"});

  // 16:30 UTC is 00:30 of the next day in Shanghai.
  SetClockSource([] { return QDateTime::fromString("2026-03-01T16:30:00Z", Qt::ISODate); });
  const uint32_t s = *LocalClockSeconds(QDateTime::fromString("2026-03-01T16:30:00Z", Qt::ISODate));
  ASSERT_EQ(PrinterClockText(s, QLocale(QLocale::C)), "2026/03/02 00:30:00");
  Click(d.get(), "btnSetDate");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.mSetTime});
  char set[64];
  std::snprintf(set, sizeof set, "1B 1D 1E 10 1D %02X %02X %02X %02X 1B 1D 1F", s & 0xFF, (s >> 8) & 0xFF,
                (s >> 16) & 0xFF, s >> 24);
  EXPECT_EQ(Frames(), (std::vector<std::string>{set, "1B 1D 1E 11 01 1B 1D 1F"}));

  // After the restart the printer runs from the time set.
  Click(d.get(), "btnGetDate");
  const QString after = d->DateText();
  EXPECT_TRUE(after == PrinterClockText(s) || after == PrinterClockText(s + 1) || after == PrinterClockText(s + 2))
      << after.toStdString();

  // A computer clock past what 32 bits hold is refused, not wrapped.
  boxes_.boxes.clear();
  Frames();
  SetClockSource([] { return QDateTime::fromString("2107-01-01T00:00:00Z", Qt::ISODate); });
  Click(d.get(), "btnSetDate");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.ClockOutOfRange});
  EXPECT_TRUE(Frames().empty());
}

// ---- plain settings ----------------------------------------------------------------------------

TEST_F(SingleDialogsTest, NormalSetOnUsbSendsTwiceAndAppendsTheAnswer) {
  Select("NormalSet");
  Control("state Firmware 1.4.0.2");
  auto d = Open<TNormalSet>();
  EXPECT_TRUE(Frames().empty());  // nothing is read when it opens
  const std::string query = "1B 1D 1E 12 0B 1B 1D 1F";
  Click(d.get(), "btnSet");
  EXPECT_TRUE(boxes_.boxes.empty()) << BoxTexts()[0];
  EXPECT_EQ(Text(d.get(), "lblReturn"), "01 04 00 02 ");
  EXPECT_EQ(Child<QPushButton>(d.get(), "btnCancel")->text().toStdString(), GlobalStrings.ParametersBtnReturn);
  EXPECT_EQ(Frames(), (std::vector<std::string>{query, query}));

  Control("state Firmware 2.0.0.7");
  Click(d.get(), "btnSet");
  EXPECT_EQ(Text(d.get(), "lblReturn"), "01 04 00 02 02 00 00 07 ");
  EXPECT_EQ(Frames(), (std::vector<std::string>{query, query}));

  // A cut reply is refused: never bytes read across into the next reply ("01 04 1B 1D "), nor
  // value bytes of a reply whose frame end never came.
  for (const char* cut : {"fault truncate 7 on=120B", "fault truncate 10 on=120B"}) {
    SCOPED_TRACE(cut);
    boxes_.boxes.clear();
    Control(cut);
    Click(d.get(), "btnSet");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.SetPrinterTimeout});
    EXPECT_EQ(Text(d.get(), "lblReturn"), "01 04 00 02 02 00 00 07 ");
    Control("clear");
    Control("drop-replies");
  }
}

TEST_F(SingleDialogsTest, NormalSetOnANetworkPrinterSendsASpoolerJob) {
  Select("NormalSet");
  PrinterName = kNetQueue;
  g_road->Stack().Cups().PurgeJobs(kNetQueue);
  auto d = Open<TNormalSet>();
  Click(d.get(), "btnSet");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.SetPrinterCantAffirm});
  std::vector<test::CupsJob> jobs = g_road->Stack().Cups().Jobs(kNetQueue);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, kSettingJobName);
  EXPECT_EQ(g_road->Stack().Cups().WaitForJobEnd(jobs[0].id).state, 9) << g_road->Stack().Cups().JobLog(jobs[0].id);
  EXPECT_EQ(FramesWhenIn(1), std::vector<std::string>{"1B 1D 1E 12 0B 1B 1D 1F"});
}

// A menu with one plain-settings item on the base page and one on the maintenance page.
std::string PlainMenu(const std::string& maintenanceRule, const std::string& maintenanceIcon = "Ink_Firmware") {
  return "[GlobalSettings]\r\nPrinterName=Talvoris IJ-560\r\nMenuVersion=0\r\nSleepBeforeRead=20\r\n\r\n"
         "[BaseSection]\r\nItemCount=1\r\n\r\n[BaseItem01]\r\nName=NormalSet\r\nIcon=Ink_Firmware\r\n"
         "Title.EN=Apply\r\nNote.EN=Applies the settings.\r\nGetInstruction=70\r\n"
         "SetInstruction=1B 1D 1E 10 00 01 1B 1D 1F\r\nParameterCount=1\r\n\r\n"
         "[MaintenanceSection]\r\nItemCount=1\r\n\r\n[MaintenanceItem01]\r\nName=NormalSet\r\nIcon=" +
         maintenanceIcon + "\r\nTitle.EN=Firmware\r\nNote.EN=Asks.\r\nGetInstruction=71\r\nSetInstruction=1B 1D 1E 12 0B 1B 1D 1F\r\n"
         "ParameterCount=1\r\nRuleType=ENUM\r\nRule.EN=" + maintenanceRule + "\r\n";
}

TEST_F(SingleDialogsTest, NormalSetOnTheBasePageWritesToTheChosenPort) {
  SchemeOptions = test::ModelFromText(PlainMenu("0=5\\r1=4"));
  CurrentPage = kPageBase;
  CurrentItem = 0;
  std::optional<UsbPortEntry> printer;
  for (const UsbPortEntry& e : RefreshUsbPorts())
    if (e.serial == kSerial) printer = e;
  ASSERT_TRUE(printer);
  test::TempFolder cwd;
  const auto oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(cwd.Path());

  struct Case {
    std::string port;
    std::string box;
    bool sent;
  } cases[] = {
      {printer->device_path, GlobalStrings.SetPrinterSuccessI, true},
      // The port name a dialog stored: the printer listed under it, never a file of that name.
      {printer->port_name, GlobalStrings.SetPrinterSuccessI, true},
      {"USB099", GlobalStrings.PrinterNotFoundOnPort, false},
      {"", GlobalStrings.PrinterNotFoundOnPort, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("port \"" + c.port + "\"");
    boxes_.boxes.clear();
    Frames();
    CurrentPort = c.port;
    auto d = Open<TNormalSet>();
    Click(d.get(), "btnSet");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
    EXPECT_EQ(c.sent ? FramesWhenIn(1) : Frames(), c.sent ? std::vector<std::string>{kApplyFrame} : std::vector<std::string>{});
    EXPECT_EQ(Text(d.get(), "lblReturn"), "");
  }
  const bool planted = !std::filesystem::is_empty(cwd.Path());
  std::filesystem::current_path(oldCwd);
  EXPECT_FALSE(planted) << "a port name became a file";
}

TEST_F(SingleDialogsTest, NormalSetWithARuleThatIsNoRangeSendsNothing) {
  for (const std::string& rule : {std::string("0=five\\r1=4"), std::string("0=5"), std::string("0=200\\r1=4")}) {
    SCOPED_TRACE(rule);
    SchemeOptions = test::ModelFromText(PlainMenu(rule));
    CurrentPage = kPageMaintenance;
    CurrentItem = 0;
    boxes_.boxes.clear();
    Frames();
    auto d = Open<TNormalSet>();
    Click(d.get(), "btnSet");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.ReplyRangeInvalid});
    EXPECT_EQ(Text(d.get(), "lblReturn"), "");
    // Offsets past the answer are found only once it is in: the command went out twice.
    const size_t sent = rule == "0=200\\r1=4" ? 2 : 0;
    EXPECT_EQ(Frames().size(), sent);
  }
}

TEST_F(SingleDialogsTest, NormalSetWithTheAlignmentIconIsWrittenOnceAndNotReadBack) {
  SchemeOptions = test::ModelFromText(PlainMenu("0=five", "Ink_Adjust"));
  CurrentPage = kPageMaintenance;
  CurrentItem = 0;
  auto d = Open<TNormalSet>();
  Click(d.get(), "btnSet");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.SetPrinterSuccessI});
  EXPECT_EQ(FramesWhenIn(1), std::vector<std::string>{"1B 1D 1E 12 0B 1B 1D 1F"});
  EXPECT_EQ(Text(d.get(), "lblReturn"), "");
  Control("drop-replies");
}

// ---- vertical adjustment ---------------------------------------------------------------------

// Where a label draws its one-line text, left to right.
std::pair<int, int> TextExtent(const QLabel* label) {
  const int text = label->fontMetrics().horizontalAdvance(label->text());
  const QRect r = label->geometry();
  if (label->alignment() & Qt::AlignRight) return {r.right() + 1 - text, r.right() + 1};
  if (label->alignment() & Qt::AlignHCenter) return {r.x() + (r.width() - text) / 2, r.x() + (r.width() - text) / 2 + text};
  return {r.x(), r.x() + text};
}

// The marks of a scale read one by one ("001 002", never "001002"), each whole inside its scale.
void ExpectMarksApart(QWidget* dialog, const char* scale) {
  SCOPED_TRACE(scale);
  QWidget* s = Child<QWidget>(dialog, scale);
  ASSERT_TRUE(s);
  int previousRight = -1000;
  for (int i = 0;; ++i) {
    auto* mark = s->findChild<QLabel*>(QString("%1_%2").arg(scale).arg(i));
    if (!mark) break;
    const auto [left, right] = TextExtent(mark);
    EXPECT_GE(left - previousRight, 2) << "mark " << i << " (" << mark->text().toStdString() << ") runs into the one before";
    EXPECT_GE(left, 0);
    EXPECT_LE(right, s->width());
    previousRight = right;
  }
}

// Scales and titles of the single-purpose dialogs show their texts whole in every language, and
// opening one changes no window's title (no printer name is added to some windows and not to
// others).
TEST_F(SingleDialogsTest, ScalesAndTitlesShowTheirTextsWholeInEveryLanguage) {
  const QString displayName = QGuiApplication::applicationDisplayName();
  for (TProgramLanguage language : {plEN, plCN, plCHT, plJP}) {
    SCOPED_TRACE(LanguageCode(language));
    LoadGlobalStrings("RESSTRING", language);
    SchemeOptions = test::ModelFromText(FileText(test::SampleMenu("IJ-560_Settings.Dat")));
    Select("Ink_Horizontal");
    auto horizontal = Open<THorizontal>();
    ExpectMarksApart(horizontal.get(), "lblValue");
    ExpectMarksApart(horizontal.get(), "lblValue2");
    horizontal.reset();
    Select("Ink_Dry");
    auto dry = Open<TInkDry>();
    ExpectMarksApart(dry.get(), "lblTime");
    auto* title = Child<QLabel>(dry.get(), "lblTitle");
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width()) << title->text().toStdString();
    EXPECT_LE(title->fontMetrics().height(), title->height()) << title->text().toStdString();
    dry.reset();
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), displayName);
  }
  LoadGlobalStrings("RESSTRING", plEN);
  boxes_.boxes.clear();
}

TEST_F(SingleDialogsTest, HorizontalTwelveStepsFromEndToEnd) {
  Select("Ink_Horizontal");
  Control("state VerticalTwoByte 65415");  // 87 FF: the first step
  auto d = Open<THorizontal>();
  EXPECT_FALSE(d->OneByteScale());
  EXPECT_TRUE(Child<QWidget>(d.get(), "grpType2")->isVisible());
  EXPECT_FALSE(Child<QWidget>(d.get(), "grpType1")->isVisible());
  auto* bar = Child<QSlider>(d.get(), "trckbrpValue2");
  EXPECT_EQ(bar->value(), 1);
  EXPECT_EQ(Frames(), std::vector<std::string>{"1B 1D 1E 12 14 00 1B 1D 1F"});

  bar->setFocus();
  QTest::keyClick(bar, Qt::Key_End);
  ASSERT_EQ(bar->value(), 12);
  Click(d.get(), "btnSet");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.SetPrinterSuccessI});
  EXPECT_EQ(Frames(), (std::vector<std::string>{"1B 1D 1E 11 31 00 D2 00 1B 1D 1F", kApplyFrame,
                                                "1B 1D 1E 12 14 00 1B 1D 1F"}));
  EXPECT_NE(Control("state").find("VerticalTwoByte=210\n"), std::string::npos);
  EXPECT_EQ(bar->value(), 12);
  EXPECT_EQ(Child<QPushButton>(d.get(), "btnReturn")->text().toStdString(), GlobalStrings.ParametersBtnReturn);

  // The check page asks first; Cancel sends nothing.
  boxes_.boxes.clear();
  boxes_.answer = MsgAnswer::Cancel;
  Click(d.get(), "btnPrn");
  EXPECT_TRUE(Frames().empty());
  boxes_.answer = MsgAnswer::Ok;
  Click(d.get(), "btnPrn");
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{GlobalStrings.Adjust, GlobalStrings.Adjust}));
  EXPECT_EQ(Frames(), std::vector<std::string>{"1B 1D 1E 10 25 00 1B 1D 1F"});
}

TEST_F(SingleDialogsTest, HorizontalOneByteScale) {
  Select("Ink_Horizontal2");
  Control("state VerticalOneByte 200");  // -56: beyond the scale, shown at its end
  auto d = Open<THorizontal>();
  ASSERT_TRUE(d->OneByteScale());
  auto* bar = Child<QSlider>(d.get(), "trckbrpValue");
  EXPECT_EQ(bar->value(), -5);
  EXPECT_EQ(Frames(), std::vector<std::string>{"1B 1D 1E 12 16 00 1B 1D 1F"});
  bar->setFocus();
  for (int i = 0; i < 4; ++i) QTest::keyClick(bar, Qt::Key_Right);
  ASSERT_EQ(bar->value(), -1);
  Click(d.get(), "btnSet");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.SetPrinterSuccessI});
  EXPECT_EQ(Frames(), (std::vector<std::string>{"1B 1D 1E 11 31 00 FF 1B 1D 1F", kApplyFrame,
                                                "1B 1D 1E 12 16 00 1B 1D 1F"}));
  EXPECT_EQ(bar->value(), -1);
}

TEST_F(SingleDialogsTest, HorizontalClosesAfterAFailedWrite) {
  Select("Ink_Horizontal");
  auto d = Open<THorizontal>();
  ASSERT_TRUE(boxes_.boxes.empty()) << BoxTexts()[0];
  auto* bar = Child<QSlider>(d.get(), "trckbrpValue2");
  bar->setFocus();
  QTest::keyClick(bar, Qt::Key_Right);
  // The driver cannot deliver the setting (its service does not answer). An unplugged USB
  // printer would not get this far: it is an offline printer.
  const std::string socket = std::getenv("TALVORIS_DRIVER_SOCKET");
  setenv("TALVORIS_DRIVER_SOCKET", (socket + ".gone").c_str(), 1);
  Click(d.get(), "btnSet");
  setenv("TALVORIS_DRIVER_SOCKET", socket.c_str(), 1);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.SetPrinterFail);
  EXPECT_EQ(boxes_.boxes[0].icon, MsgIcon::Warning);
  EXPECT_FALSE(d->isVisible());
}

TEST_F(SingleDialogsTest, HorizontalOnANetworkPortReadsNothingButSets) {
  Select("Ink_Horizontal");
  PrinterName = kNetQueue;
  auto d = Open<THorizontal>();
  EXPECT_TRUE(boxes_.boxes.empty()) << BoxTexts()[0];
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(CurrentPort.rfind("IP_", 0), 0u) << CurrentPort;
  auto* bar = Child<QSlider>(d.get(), "trckbrpValue2");
  bar->setFocus();
  QTest::keyClick(bar, Qt::Key_Right);
  ASSERT_EQ(bar->value(), 2);
  Click(d.get(), "btnSet");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.SetPrinterSuccessI});
  EXPECT_EQ(Frames(), (std::vector<std::string>{"1B 1D 1E 11 31 00 A5 FF 1B 1D 1F", kApplyFrame,
                                                "1B 1D 1E 12 14 00 1B 1D 1F"}));
  EXPECT_EQ(bar->value(), 2);
}

// ---- the tiles -------------------------------------------------------------------------------

// Each maintenance tile of the sample menu that routes to one of these dialogs opens it, and
// no tile shows a "not available" box.
TEST_F(SingleDialogsTest, EveryMaintenanceTileOpensItsDialog) {
  RegisterSetItemDialog();
  RegisterSingleDialogs();
  test::TempFolder prog;
  std::filesystem::create_directories(prog.File("Scheme"));
  std::filesystem::copy_file(test::SampleMenu("IJ-560_Settings.Dat"), prog.File("Scheme/IJ-560_Settings.Dat"));
  prog.Write("talvoris-settings.ini", "[Settings]\r\nLocalPorts=LPT1\r\nDefaultScheme=Scheme\\IJ-560_Settings.Dat\r\n");
  TfrmMainView2::Options options;
  options.programPath = prog.File("talvoris-settings");
  options.diagnosticsFolder = prog.File("no-diagnostics");
  options.parametersGiven = true;
  RunMode = CurrentPage = kPageBase;
  TfrmMainView2 view(options);
  ASSERT_FALSE(view.TerminateRequested());
  view.show();
  Click(&view, "btnMode");
  ASSERT_EQ(CurrentPage, kPageMaintenance);

  const std::pair<const char*, const char*> tiles[] = {
      {"btn10", "THorizontal"}, {"btn11", "THorizontal"}, {"btn12", "TInkDry"},
      {"btn13", "TInquiry"},    {"btn14", "TTime"},       {"btn15", "TNormalSet"},
  };
  for (const auto& [tile, expected] : tiles) {
    SCOPED_TRACE(tile);
    boxes_.boxes.clear();
    std::string opened;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* d = qobject_cast<TSingleDialog*>(modal);
      if (!d || !d->FormShowDone() || d->Exchanging()) return;
      opened = d->metaObject()->className();
      opened = opened.substr(opened.rfind(':') + 1);
      poll.stop();
      d->reject();
    });
    poll.start();
    QTimer::singleShot(kWaitMs, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    Click(&view, tile);
    EXPECT_EQ(opened, expected);
    for (const std::string& text : BoxTexts()) EXPECT_EQ(text.find("not part of"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace talvoris
