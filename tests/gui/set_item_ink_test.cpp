// The ink maintenance of the emulated IJ-560 on the offscreen platform: the picture layout of the
// item dialog, every action of its ink tiles, the head and ink box change wizards and the ink
// alignment dialog, against the printer emulator on a private virtual USB bus, a private cupsd
// whose usb:// queue stands for the printer (the nozzle-check pages travel through it as raw
// jobs) and the driver service in this process. Every test checks the exact bytes the printer
// received and their order; message boxes are recorded and answered, never shown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QDate>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emulator/engine.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/resources.h"
#include "platform/stop_request.h"
#include "platform/temp_dir.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/program_texts.h"
#include "process/waiting_dialog.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/printer_stack.h"
#include "tests/gui/printer_stack_environment.h"
#include "tests/support/child_process.h"
#include "tests/support/ink_frames.h"
#include "tests/support/temp_folder.h"
#include "ui/wizard_pictures.h"
#include "ui/ink_set_dialog.h"
#include "ui/item_dialogs.h"
#include "ui/main_view.h"
#include "ui/set_item_dialog.h"
#include "ui/set_item_ink.h"
#include "ui/waiting_dialog.h"
#include "maint/time_data.h"
#include "tests/gui/gap_probe.h"

namespace talvoris {
namespace {

using test::kCleanFrame;
using test::kDeepCleanFrame;
using test::kBearingFrame;
using test::kHeadModeOn;
using test::kHeadModeOff;
using test::kHeadStart;
using test::kInkBoxFrame;
using test::kFinishFrame;
using test::kCancelFrame;
using test::kPageEndFrame;
using test::kEnterFrame;
using test::kSaveFrame;

using test::GapProbe;

constexpr char kQueue[] = "IJINK";
constexpr char kSerial[] = "IJINK001";
// A second printer, listed after the first: once the first leaves the bus it takes the first's
// port name.
constexpr char kOtherQueue[] = "IJOTHER";
constexpr char kOtherSerial[] = "IJOTHER01";
constexpr int kWaitMs = 30000;
constexpr uint8_t kMaintenance = 99;


using Frames = std::vector<std::string>;

#define EXPECT_FRAMES(expected)                  \
  do {                                           \
    const Frames expected_ = (expected);         \
    EXPECT_EQ(TakeFrames(expected_.size()), expected_); \
  } while (0)

// The text line of the short nozzle page, in hex.
std::string TextLineHex() {
  const std::string text = std::string(20, ' ') + "--  PRINTER HEAD HOLE TEST    END --" + std::string(20, ' ');
  return emulator::HexWithBlanks({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

test::PrinterStackEnvironment* const g_road = test::AddPrinterStackEnvironment([] {
  test::PrinterStackOptions options;
  options.printers = {{kQueue, "IJ-560", kSerial}, {kOtherQueue, "IJ-560", kOtherSerial}};
  options.timing.silence_ms = 150;
  return options;
});

struct Box {
  std::string text;
  MsgIcon icon;
  MsgButtons buttons;
};

class InkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QApplication::instance());
    IniFile ini = IniFile::Load(test::PrinterStack::MenuFile("IJ-560"));
    SchemeOptions = std::make_unique<TSchemeOptions2>();
    SchemeOptions->LoadDriverSettings(&ini);
    SchemeOptions->LoadSettings(&ini);
    PrinterName = kQueue;
    RunMode = 99;
    CurrentPage = kMaintenance;
    for (const char* line : {"clear", "log-clear", "timing clean 600", "timing deep-clean 600",
                             "timing bearing-clean 300", "timing head-change 600", "timing ink-box-change 600"})
      Control(line);
    Stack().Control(kOtherSerial, "clear");
    Stack().Cups().PurgeJobs(kQueue);
    previousTimings_ = SetInkWaitTimings({.statusPasses = 901, .statusPassMs = 50, .deepCleanPassMs = 1,
                                          .nozzlePauseMs = 100});
    previousBoxes_ = SetMessageBoxHandler([this](const MessageBoxRequest& r) {
      boxes_.push_back({r.text, r.icon, r.buttons});
      if (onBox_) onBox_(r.text);
      if (answers_.empty()) return FirstButtonAnswer(r.buttons);
      const MsgAnswer a = answers_.front();
      answers_.pop_front();
      return a;
    });
  }
  void TearDown() override {
    dialog_.reset();
    inkSet_.reset();
    SetMessageBoxHandler(previousBoxes_);
    SetInkWaitTimings(previousTimings_);
    SchemeOptions.reset();
  }

  static test::PrinterStack& Stack() { return g_road->Stack(); }
  static std::string Control(const std::string& line) { return Stack().Control(kSerial, line); }
  // The frames the printer received since the last call, once there are at least `atLeast`
  // (the emulator logs on its own thread, a little after the driver has answered).
  static Frames TakeFrames(size_t atLeast = 0) {
    QElapsedTimer since;
    since.start();
    while (test::FramesInLog(Control("log")).size() < atLeast && since.elapsed() < kWaitMs) test::Pump(20);
    return Stack().TakeFrames(kSerial);
  }

  static int IndexOf(const std::string& name) {
    for (int i = 0; i < SchemeOptions->GetItemLength(kMaintenance); ++i) {
      TSettingItem item;
      SchemeOptions->GetItem(kMaintenance, i, item);
      if (item.Name == name) return i;
    }
    ADD_FAILURE() << "no item " << name;
    return 0;
  }

  TfrmSetItem& Open(const std::string& name) {
    CurrentItem = IndexOf(name);
    dialog_ = std::make_unique<TfrmSetItem>();
    dialog_->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_->FormShowDone(); }, kWaitMs));
    boxes_.clear();
    return *dialog_;
  }
  TfrmInkSet& OpenInkSet(const std::string& name) {
    CurrentItem = IndexOf(name);
    inkSet_ = std::make_unique<TfrmInkSet>();
    inkSet_->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return inkSet_->FormShowDone(); }, kWaitMs));
    return *inkSet_;
  }

  template <typename T = QPushButton>
  T* Child(QWidget* parent, const char* name) {
    return test::Child<T>(parent, name);
  }
  // Clicks a button of the item dialog as a user would (nothing happens when it is disabled).
  void Click(const char* name) { Child(dialog_.get(), name)->click(); }
  QString Info() { return Child<QLabel>(dialog_.get(), "lblInfo")->text(); }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const Box& b : boxes_) texts.push_back(b.text);
    return texts;
  }
  static std::string TimeData() {
    std::string text;
    EXPECT_TRUE(ReadTimeDataText(kQueue, text));
    return text;
  }
  static int Counter(const std::string& name) {
    const std::string text = Control("counters");
    const size_t at = text.find(name + "=");
    if (at == std::string::npos) return -1;
    return std::stoi(text.substr(at + name.size() + 1));
  }
  // Print data the printer has received in total.
  static uint64_t PrintCount() { return std::stoull(Control("print-data")); }
  static std::string LastPrintHex(size_t bytes) {
    const std::string answer = Control("print-data");
    const std::string hex = answer.substr(answer.find('\n') + 1, answer.rfind('\n') - answer.find('\n') - 1);
    return hex.size() >= bytes * 3 - 1 ? hex.substr(hex.size() - (bytes * 3 - 1)) : hex;
  }
  static std::string PageHex(const char* resource) {
    const std::optional<std::string_view> page = FindResource(resource);
    EXPECT_TRUE(page) << resource;
    if (!page) return {};
    return emulator::HexWithBlanks({reinterpret_cast<const uint8_t*>(page->data()), page->size()});
  }

  std::unique_ptr<TfrmSetItem> dialog_;
  std::unique_ptr<TfrmInkSet> inkSet_;
  std::vector<Box> boxes_;
  std::deque<MsgAnswer> answers_;
  std::function<void(const std::string&)> onBox_;  // runs at every box, before it is answered
  MessageBoxHandler previousBoxes_;
  InkWaitTimings previousTimings_;
};

// ---- the "TimeData" counter ---------------------------------------------------------------

TEST(TimeDataTest, TheCounterIsTheTwentyFirstCharacterOfAWellFormedText) {
  struct Case {
    const char* text;
    int counter;
  } cases[] = {
      {"2017/08/09 10:10:33 0", 0}, {"2017/08/09 10:10:33 9", 9}, {"2017/08/09 10:10:33 10", 1},
      {"2017/08/09 10:10:33 x", 0}, {"2017/08/09 10:10:33", 0},   {"", 0},
      {"garbage text of a driver!", 0}, {"2017-08-09 10:10:33 5", 0}, {"2017/08/09 10:10:33 ٣", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeDataCounter(c.text), c.counter) << c.text;
  EXPECT_EQ(TimeDataKeepingStamp("2019/01/02 03:04:05 7", 8), "2019/01/02 03:04:05 8");
  EXPECT_EQ(TimeDataKeepingStamp("not a stamp", 1), "2017/08/09 10:10:33 1");
  EXPECT_EQ(TimeDataWithStamp("2024/05/06 07:08:09", 2), "2024/05/06 07:08:09 2");
}

// ---- the picture layout -------------------------------------------------------------------

TEST_F(InkTest, EveryInkTileGetsItsPictureAndButtons) {
  struct Case {
    const char* name;
    const char* picture;
    const char* mainCaption;  // btnInkset
    bool wizard;
    bool clean;
  } cases[] = {
      {"Ink_Clean", "Img_Clean", "OK", false, false},
      {"Ink_Deepclean", "Img_Deepclean", "OK", false, false},
      {"Ink_Bearing_Clean", "Img_Bearing_Clean", "OK", false, false},
      {"Ink_Holecheck1541", "Img_Holecheck1541", "Print", false, true},
      {"Ink_Holecheck1692", "Img_Holecheck1692", "Print", false, true},
      {"Ink_Holecheck1082", "Img_Holecheck1082", "Print", false, true},
      {"Ink_Holecheck1000", kFallbackPictureName, "Print", false, true},
      {"Ink_Changehead", "Img_Changehead", "OK", true, false},
      {"Ink_ChangeheadA", "Img_ChangeheadA", "OK", true, false},
      {"Ink_Changebox", "Img_Changebox", "OK", true, false},
      {"Ink_ChangeboxA", "Img_ChangeboxA", "OK", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TfrmSetItem& d = Open(c.name);
    EXPECT_EQ(d.m_iShowMode, TfrmSetItem::kShowPicture);
    EXPECT_EQ(d.FormHeight(), TfrmSetItem::kPictureFormHeight);
    EXPECT_EQ(d.PictureName().toStdString(), c.picture);
    const QPixmap picture = Child<QLabel>(&d, "imgPicture")->pixmap();
    EXPECT_EQ(picture.size(), QSize(kWizardPictureWidth, kWizardPictureHeight));
    EXPECT_EQ(Info(), QString::fromStdString(d.Item().Explain));
    EXPECT_FALSE(Child(&d, "btnSet")->isVisible());
    EXPECT_FALSE(Child(&d, "btnDefault")->isVisible());
    QPushButton* main = Child(&d, "btnInkset");
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->text().toStdString(), c.mainCaption);
    EXPECT_EQ(Child(&d, "btnClean")->isVisible(), c.clean);
    EXPECT_EQ(Child(&d, "btnNext")->isVisible(), c.wizard);
    EXPECT_EQ(Child(&d, "btnBack")->isVisible(), c.wizard);
    if (c.wizard) {
      EXPECT_FALSE(main->isEnabled());
      EXPECT_EQ(main->x(), 180);
      EXPECT_EQ(Child(&d, "btnBack")->x(), 20);
      EXPECT_FALSE(Child(&d, "btnBack")->isEnabled());
      EXPECT_EQ(Child(&d, "btnNext")->x(), 100);
      EXPECT_EQ(Child(&d, "btnNext")->text().toStdString(), GlobalStrings.btnInkset);
      EXPECT_EQ(Child(&d, "btnCancel")->x(), 260);
    } else {
      EXPECT_TRUE(main->isEnabled());
      EXPECT_EQ(main->x(), 108);
    }
    // Nothing is read from the printer when an ink item is shown.
    EXPECT_FRAMES(Frames{});
    dialog_.reset();
  }
}

TEST_F(InkTest, NozzleCheckPagesAreWrittenToAPrivateFolder) {
  TfrmSetItem& d = Open("Ink_Holecheck1000");
  const std::filesystem::path folder = std::filesystem::path(d.m_Holecheck1000).parent_path();
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  for (const auto& [path, resource] : {std::pair{d.m_Holecheck1541, "HoleCheck1541"},
                                       {d.m_Holecheck1541_2, "HoleCheck1541_2"}, {d.m_HolecheckJD, "HoleCheckJD"},
                                       {d.m_Holecheck1082, "HoleCheck1082"}, {d.m_Holecheck1000, "HoleCheck1000"},
                                       {d.m_Holecheck1692, "HoleCheck1692"}}) {
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes, 1 << 24)) << path;
    EXPECT_EQ(bytes, std::string(*FindResource(resource))) << path;
  }
  // Every raster page begins with the printer's reset; the short page is the fixed one.
  EXPECT_TRUE(PageHex("HoleCheck1541_2").starts_with("1B 40"));
  EXPECT_EQ(PageHex("HoleCheck1000"),
            "1B 1D 1E 10 09 81 1B 1D 1F 0D 1B 4A D0 1B 1D 1E 10 15 4C 00 " + TextLineHex() + " 1B 1D 1F 0D 1B 4A 10 0C 1B 40");
  dialog_.reset();

  // In a temporary folder every user shares (as /tmp is without TMPDIR), where another user
  // opened a nozzle check first: the pages go to a folder of this user's own beside theirs.
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
  test::TempFolder shared;
  ASSERT_EQ(::chmod(shared.Path().c_str(), 01777), 0);
  const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
  const std::string theirs = shared.File(program);
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  test::EnvScope env;
  env.Set("TMPDIR", shared.Path());
  TfrmSetItem& mine = Open("Ink_Holecheck1082");
  EXPECT_EQ(mine.m_Holecheck1082,
            shared.File("talvoris-" + std::to_string(::geteuid()) + "/" + program + "/HoleCheck1082.prn"));
  const uint64_t before = PrintCount();
  Click("btnInkset");
  const std::string page = std::string(*FindResource("HoleCheck1082"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return PrintCount() >= before + page.size(); }, kWaitMs));
  EXPECT_TRUE(std::filesystem::is_empty(theirs));
}

TEST_F(InkTest, AFolderPlantedByAnotherHandIsRefusedAndNothingIsPrinted) {
  // The pages' folder is a link to a folder of someone else's choosing.
  test::TempFolder elsewhere;
  test::EnvScope env;
  env.Set("TMPDIR", elsewhere.File("tmp"));
  std::filesystem::create_directories(elsewhere.File("tmp"));
  std::filesystem::create_directories(elsewhere.File("planted"));
  const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
  std::filesystem::create_directory_symlink(elsewhere.File("planted"), elsewhere.File("tmp/" + program));
  TfrmSetItem& d = Open("Ink_Holecheck1082");
  EXPECT_EQ(d.m_Holecheck1082, "");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.File("planted")));
  const uint64_t before = PrintCount();
  Click("btnInkset");
  ASSERT_EQ(boxes_.size(), 2u);  // the question, then the refusal
  EXPECT_NE(boxes_[1].text.find("could not be written"), std::string::npos) << boxes_[1].text;
  test::Pump(500);
  EXPECT_EQ(PrintCount(), before);
}

// ---- cleanings ----------------------------------------------------------------------------

TEST_F(InkTest, HeadCleaningWaitsUntilThePrinterIsIdleAndCountsInTimeData) {
  ASSERT_TRUE(WriteTimeDataText(kQueue, "2017/08/09 10:10:33 9"));
  const int cleanings = Counter("cleanings");
  Open("Ink_Clean");
  GapProbe probe;
  Click("btnInkset");
  const qint64 gap = probe.Stop();
  EXPECT_FRAMES(Frames{kCleanFrame});
  // No question; the box comes once the printer left its cleaning status (600 ms), long before
  // the wait's full length (45 s).
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.CleanFinish});
  EXPECT_GE(probe.Elapsed(), 550);
  EXPECT_LT(probe.Elapsed(), 20000);
  EXPECT_LT(gap, 2000) << "the window stopped painting";
  EXPECT_EQ(TimeData(), "2017/08/09 10:10:33 10");
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog_->isVisible());
  // The next reading takes the digit 1.
  Open("Ink_Clean");
  Click("btnInkset");
  EXPECT_EQ(TimeData(), "2017/08/09 10:10:33 2");
  EXPECT_EQ(Counter("cleanings"), cleanings + 2);
}

TEST_F(InkTest, AStatusWaitRunsItsFullLengthWhileThePrinterStaysBusy) {
  SetInkWaitTimings({.statusPasses = 30, .statusPassMs = 40, .deepCleanPassMs = 1, .nozzlePauseMs = 100});
  ASSERT_TRUE(WriteTimeDataText(kQueue, "2017/08/09 10:10:33 0"));
  Control("fault busy 2A");
  Open("Ink_Clean");
  GapProbe probe;
  Click("btnInkset");
  probe.Stop();
  EXPECT_GE(probe.Elapsed(), 30 * 40);
  EXPECT_FRAMES(Frames{kCleanFrame});
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.CleanFinish});
  EXPECT_EQ(TimeData(), "2017/08/09 10:10:33 1");
}

// The wait reads the status of the printer it was started for, wherever that printer is listed.
// Once it leaves the bus the printer listed after it takes its port name; that printer's status
// (idle, or busy with a cleaning of its own) must neither end nor stretch the wait: the printer
// waited for is gone, and the dialog says so instead of "Clean Finish.".
TEST_F(InkTest, AWaitForAPrinterThatLeftTheBusEndsAsNotFoundAndNeverReadsAnotherPrinter) {
  const int passes = 100, passMs = 40;
  SetInkWaitTimings({.statusPasses = passes, .statusPassMs = passMs, .deepCleanPassMs = 1, .nozzlePauseMs = 100});
  struct Case {
    const char* item;
    const char* button;
    const char* other;  // the state of the printer listed after it
    std::vector<std::string> boxes;
  } cases[] = {
      {"Ink_Clean", "btnInkset", "clear", {GlobalStrings.PrinterNotFound}},
      {"Ink_Clean", "btnInkset", "fault busy 2A", {GlobalStrings.PrinterNotFound}},
      {"Ink_Holecheck1541", "btnClean", "fault busy 2A", {GlobalStrings.Clean, GlobalStrings.PrinterNotFound}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + ", the other printer: " + c.other);
    Control("fault busy 2A");  // it cleans for as long as it is attached
    Stack().Control(kOtherSerial, c.other);
    Open(c.item);
    QTimer::singleShot(300, [] { Control("unplug"); });
    QElapsedTimer since;
    since.start();
    Click(c.button);
    const qint64 elapsed = since.elapsed();
    Control("plug");
    Control("clear");
    Stack().Control(kOtherSerial, "clear");
    EXPECT_EQ(BoxTexts(), c.boxes);
    EXPECT_EQ(boxes_.back().icon, MsgIcon::Error);
    // Ended within a few passes of the unplugging, not at the wait's full length.
    EXPECT_LT(elapsed, passes * passMs / 2) << "the wait followed the other printer";
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(Stack().TakeFrames(kOtherSerial), Frames{}) << "the other printer was sent something";
    TakeFrames();
    dialog_.reset();
  }
}

// The waiting window on screen, when there is one.
TfrmWaiting* WaitingWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* waiting = qobject_cast<TfrmWaiting*>(w); waiting && waiting->isVisible()) return waiting;
  return nullptr;
}

// A printer stuck busy kept every status wait for its full fifteen minutes, with no way out. Each
// wait now says what it waits for and how long it may still take, and its Cancel, Esc, its close
// box, the item dialog's own close and a termination signal each end it at once. A change then
// gets its abort command; a cleaning has none, and neither is reported as finished.
TEST_F(InkTest, EveryWaitSaysWhatItWaitsForAndCanBeLeftAtOnce) {
  SetInkWaitTimings({.statusPasses = 901, .statusPassMs = 1000, .deepCleanPassMs = 100, .nozzlePauseMs = 100});
  enum class How { kCancel, kEscape, kCloseWaiting, kCloseDialog, kSignal };
  struct Case {
    const char* item;
    const char* busy;  // the printer's status while it works
    How how;
    const char* shown;
    const char* longest;
    Frames frames;
    std::vector<std::string> boxes;
  };
  const std::string left = "Stopped waiting. The printer may still be at work.";
  const Case cases[] = {
      {"Ink_Clean", "fault busy 2A", How::kCancel, "Cleaning the print head", "at most 15:01 left", {kCleanFrame}, {left}},
      {"Ink_Clean", "fault busy 2A", How::kEscape, "Cleaning the print head", "at most 15:0", {kCleanFrame}, {left}},
      {"Ink_Clean", "fault busy 2A", How::kCloseWaiting, "Cleaning the print head", "at most 15:0", {kCleanFrame}, {left}},
      {"Ink_Clean", "fault busy 2A", How::kCloseDialog, "Cleaning the print head", "at most 15:0", {kCleanFrame}, {left}},
      // No box once the program is asked to end: a box would hold it open.
      {"Ink_Clean", "fault busy 2A", How::kSignal, "Cleaning the print head", "at most 15:0", {kCleanFrame}, {}},
      {"Ink_Deepclean", "clear", How::kCancel, "Deep cleaning the print head", "at most 1:0", {kDeepCleanFrame},
       {GlobalStrings.DeepClean, left}},
      {"Ink_ChangeboxA", "fault busy 2E", How::kCancel, "Changing the ink box", "at most 15:0",
       {kInkBoxFrame, kFinishFrame, kCancelFrame}, {GlobalStrings.StarorCancel, left}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " left by way " + std::to_string(static_cast<int>(c.how)));
    Control(c.busy);
    TfrmSetItem& d = Open(c.item);
    const bool wizard = std::string(c.item) == "Ink_ChangeboxA";
    if (wizard) Click("btnNext");
    std::string shown, time;
    QElapsedTimer sinceLeft;
    QElapsedTimer sinceShown;
    TfrmWaiting* seen = nullptr;
    QTimer act;
    act.setInterval(20);
    QObject::connect(&act, &QTimer::timeout, [&] {
      TfrmWaiting* w = WaitingWindow();
      if (!w || sinceLeft.isValid()) return;
      if (w != seen) {
        seen = w;
        sinceShown.start();
        return;
      }
      if (sinceShown.elapsed() < 300) return;  // well inside the wait
      shown = Child<QLabel>(w, "lblWaiting")->text().toStdString();
      time = Child<QLabel>(w, "lblTime")->text().toStdString();
      sinceLeft.start();
      switch (c.how) {
        case How::kCancel: Child(w, "btnCancel")->click(); break;
        case How::kEscape: QTest::keyClick(w, Qt::Key_Escape); break;
        case How::kCloseWaiting: w->close(); break;
        case How::kCloseDialog: dialog_->close(); break;
        case How::kSignal: std::raise(SIGTERM); break;
      }
    });
    act.start();
    {
      StopSignalScope stopOnSignal;
      Click("btnInkset");
    }
    act.stop();
    const qint64 afterLeaving = sinceLeft.isValid() ? sinceLeft.elapsed() : -1;
    ClearStopRequest();
    Control("clear");
    EXPECT_EQ(shown, c.shown);
    EXPECT_NE(time.find(c.longest), std::string::npos) << time;
    EXPECT_NE(time.find("passed"), std::string::npos) << time;
    ASSERT_GE(afterLeaving, 0) << "the waiting window never came";
    EXPECT_LT(afterLeaving, 3000) << "the wait went on after it was left";
    EXPECT_EQ(BoxTexts(), c.boxes);
    EXPECT_FRAMES(c.frames);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(WaitingWindow(), nullptr);
    dialog_.reset();
  }
}

TEST_F(InkTest, DeepCleaningAsksWaitsTheMenusTimeAndStampsTimeData) {
  ASSERT_TRUE(WriteTimeDataText(kQueue, "2017/08/09 10:10:33 3"));
  Open("Ink_Deepclean");
  answers_ = {MsgAnswer::Cancel};
  Click("btnInkset");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.DeepClean});
  EXPECT_EQ(boxes_[0].buttons, MsgButtons::OkCancel);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FRAMES(Frames{});

  boxes_.clear();
  GapProbe probe;
  Click("btnInkset");
  probe.Stop();
  EXPECT_FRAMES(Frames{kDeepCleanFrame});
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{GlobalStrings.DeepClean, GlobalStrings.DeepCleanFinish}));
  // DeepcleanSleeptime 600 of the sample menu: 601 passes of 1 ms here.
  EXPECT_GE(probe.Elapsed(), 601);
  const std::string stamp = TimeData();
  EXPECT_TRUE(stamp.starts_with(QDate::currentDate().toString("yyyy/MM/dd").toStdString())) << stamp;
  EXPECT_TRUE(stamp.ends_with(" 5")) << stamp;
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(InkTest, BearingCleaningAsksAndSendsItsCommand) {
  Open("Ink_Bearing_Clean");
  answers_ = {MsgAnswer::Cancel};
  Click("btnInkset");
  EXPECT_FRAMES(Frames{});
  EXPECT_TRUE(dialog_->isVisible());
  Click("btnInkset");
  EXPECT_FRAMES(Frames{kBearingFrame});
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{GlobalStrings.BearingClean, GlobalStrings.BearingClean}));
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(InkTest, ABusyPrinterOrAFullQueueRefusesTheAction) {
  Open("Ink_Clean");
  Control("fault busy 1F");
  Click("btnInkset");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.WaitingForPrinterWork});
  Control("clear");
  boxes_.clear();
  Stack().Cups().SubmitHeldJob(kQueue, "someone's job", "hello");
  Click("btnInkset");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.mPrintQueue});
  Stack().Cups().PurgeJobs(kQueue);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FRAMES(Frames{});
}

// ---- nozzle checks ------------------------------------------------------------------------

TEST_F(InkTest, NozzleCheckPagesTravelThroughTheSpoolerAndTheirCommandsFollow) {
  struct Case {
    const char* item;
    const char* page;
    bool closing;  // the end-of-page command and a form feed follow through the driver
  } cases[] = {
      {"Ink_Holecheck1541", "HoleCheck1541_2", true},
      {"Ink_Holecheck1692", "HoleCheck1692", true},
      {"Ink_Holecheck1082", "HoleCheck1082", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string page = std::string(*FindResource(c.page));
    const uint64_t before = PrintCount();
    Open(c.item);
    Click("btnInkset");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.Holecheck});
    EXPECT_FALSE(dialog_->isVisible());
    const uint64_t expected = page.size() + (c.closing ? 1 : 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return PrintCount() >= before + expected; }, kWaitMs));
    EXPECT_EQ(PrintCount(), before + expected);
    EXPECT_EQ(LastPrintHex(expected), PageHex(c.page) + (c.closing ? " 0C" : ""));
    // Order on the wire: the page, then the end-of-page command, then the form feed.
    const std::string log = Control("log");
    Control("log-clear");
    if (c.closing) {
      const size_t end = log.find("frame " + kPageEndFrame);
      ASSERT_NE(end, std::string::npos) << log;
      const size_t lastPrint = log.rfind("print ");
      EXPECT_EQ(log.substr(lastPrint), "print 0C\n") << log;
      EXPECT_GT(lastPrint, end);
      // Every other print line (the page) came before the command.
      EXPECT_LT(log.rfind("print ", lastPrint - 1), end) << log;
    } else {
      EXPECT_EQ(log.find("frame"), std::string::npos) << log;
    }
    dialog_.reset();
  }
}

// The printer went away after OK: the dialog sat greyed for two minutes without a waiting window,
// said "Printer setup failure!" and left its job in the queue, which then refused every cleaning.
// Now the waiting window shows while the page is handed over, the wait ends once the printer is
// gone, and the job this dialog queued is cancelled (and said so); someone else's job stays.
TEST_F(InkTest, ANozzlePageThatCannotBeHandedOverHasItsOwnJobCancelled) {
  const std::string cancelled = ProgramText("NozzleJobCancelled");
  ASSERT_FALSE(cancelled.empty());
  for (const char* item : {"Ink_Holecheck1541", "Ink_Holecheck1082"}) {
    SCOPED_TRACE(item);
    Stack().Cups().PurgeJobs(kQueue);
    Open(item);
    int othersJob = 0;
    onBox_ = [&](const std::string& text) {
      if (text != GlobalStrings.Holecheck) return;
      // Past the checks: another user's job comes in, and the printer is unplugged.
      othersJob = Stack().Cups().SubmitHeldJob(kQueue, "someone's job", "hello");
      Control("unplug");
    };
    // The waits described to the waiting window (it may be up for a moment only).
    std::vector<std::string> shown;
    struct Recorder : WaitingDialog {
      explicit Recorder(std::vector<std::string>& s) : seen(s) {}
      void Show() override {}
      void Hide() override {}
      void Describe(const WaitDescription& wait) override { seen.push_back(wait.what); }
      std::vector<std::string>& seen;
    };
    const WaitingDialogFactory real =
        SetWaitingDialogFactory([&] { return std::unique_ptr<WaitingDialog>(new Recorder(shown)); });
    QElapsedTimer since;
    since.start();
    Click("btnInkset");
    const qint64 elapsed = since.elapsed();
    SetWaitingDialogFactory(real);
    onBox_ = nullptr;
    Control("plug");
    Stack().Cups().StartQueue(kQueue);  // in case the spooler stopped it for the missing printer
    EXPECT_EQ(shown, std::vector<std::string>{"Handing the nozzle-check page to the printer"});
    EXPECT_LT(elapsed, 30000) << "the wait did not end when the printer went away";
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{GlobalStrings.Holecheck, GlobalStrings.PrinterNotFound + "\r\n" + cancelled}));
    EXPECT_FALSE(dialog_->isVisible());
    bool ownSeen = false;
    for (const test::CupsJob& job : Stack().Cups().Jobs(kQueue)) {
      if (job.id == othersJob) {
        EXPECT_EQ(job.state, 4) << "another user's job was touched";
      } else {
        ownSeen = true;
        EXPECT_EQ(job.title, "Print test");
        EXPECT_EQ(job.state, 7) << "the dialog's own job is not cancelled";
      }
    }
    EXPECT_TRUE(ownSeen);
    Stack().Cups().PurgeJobs(kQueue);
    dialog_.reset();
  }
}

TEST_F(InkTest, TheShortNozzlePageCarriesItsOwnCommands) {
  Open("Ink_Holecheck1000");
  Click("btnInkset");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Control("log").find("print 0D 1B 4A 10 0C 1B 40") != std::string::npos; },
                              kWaitMs));
  EXPECT_FRAMES((Frames{kPageEndFrame, "1B 1D 1E 10 15 4C 00 " + TextLineHex() + " 1B 1D 1F"}));
}

TEST_F(InkTest, TheCleanButtonOfANozzleCheckCleansWithoutTouchingTimeData) {
  ASSERT_TRUE(WriteTimeDataText(kQueue, "2017/08/09 10:10:33 4"));
  Open("Ink_Holecheck1541");
  answers_ = {MsgAnswer::Cancel};
  Click("btnClean");
  EXPECT_FRAMES(Frames{});
  Click("btnClean");
  EXPECT_FRAMES(Frames{kCleanFrame});
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{GlobalStrings.Clean, GlobalStrings.Clean, GlobalStrings.CleanFinish}));
  EXPECT_EQ(TimeData(), "2017/08/09 10:10:33 4");
  EXPECT_FALSE(dialog_->isVisible());
}

// ---- the change wizards -------------------------------------------------------------------

TEST_F(InkTest, TheHeadChangeWizardStepsForwardAndBackAndFinishes) {
  const int changes = Counter("head-changes");
  TfrmSetItem& d = Open("Ink_Changehead");
  QPushButton* next = Child(&d, "btnNext");
  QPushButton* back = Child(&d, "btnBack");
  QPushButton* main = Child(&d, "btnInkset");
  Click("btnNext");
  // The first press brings the head to the change position.
  EXPECT_FRAMES((Frames{kHeadModeOn, kHeadStart}));
  EXPECT_EQ(next->text().toStdString(), GlobalStrings.Next);
  EXPECT_EQ(d.m_count, 1);
  EXPECT_FALSE(back->isEnabled());
  EXPECT_EQ(d.PictureName().toStdString(), "CHANGEHEAD1");
  EXPECT_EQ(Info().toStdString(), GlobalStrings.Step1);
  const std::string* steps[] = {&GlobalStrings.Step1, &GlobalStrings.Step2, &GlobalStrings.Step3,
                                &GlobalStrings.Step4, &GlobalStrings.Step5};
  for (int step = 2; step <= 5; ++step) {
    EXPECT_FALSE(main->isEnabled());
    Click("btnNext");
    EXPECT_EQ(d.m_count, step);
    EXPECT_EQ(d.PictureName().toStdString(), "CHANGEHEAD" + std::to_string(step));
    EXPECT_EQ(Info().toStdString(), *steps[step - 1]);
    EXPECT_TRUE(back->isEnabled());
  }
  EXPECT_TRUE(main->isEnabled());
  EXPECT_FALSE(next->isEnabled());
  Click("btnBack");
  EXPECT_EQ(d.m_count, 4);
  EXPECT_FALSE(main->isEnabled());
  EXPECT_TRUE(next->isEnabled());
  for (int i = 0; i < 3; ++i) Click("btnBack");
  EXPECT_EQ(d.m_count, 1);
  EXPECT_FALSE(back->isEnabled());
  d.btnBackClick();  // pressed at step 1 it stays there
  EXPECT_EQ(d.m_count, 1);
  EXPECT_FRAMES(Frames{});  // stepping sends nothing
  for (int i = 0; i < 4; ++i) Click("btnNext");
  EXPECT_EQ(d.m_count, 5);

  GapProbe probe;
  Click("btnInkset");
  const qint64 gap = probe.Stop();
  EXPECT_FRAMES(Frames{kFinishFrame});
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{GlobalStrings.StarorCancel, GlobalStrings.InkFinish}));
  EXPECT_GE(probe.Elapsed(), 550);  // the printer fills ink for 600 ms, status 2A
  EXPECT_LT(gap, 2000);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(Counter("head-changes"), changes + 1);
}

TEST_F(InkTest, TheFinalQuestionAnsweredCancelSendsTheAbortCommand) {
  struct Case {
    const char* item;
    int steps;
    Frames start;   // the first press
    Frames abort;   // the final question answered Cancel
  } cases[] = {
      {"Ink_ChangeheadA", 4, {kHeadModeOn, kHeadStart}, {kCancelFrame, kHeadModeOff}},
      {"Ink_ChangeboxA", 1, {kInkBoxFrame}, {kCancelFrame}},
      {"Ink_Changebox", 5, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    TfrmSetItem& d = Open(c.item);
    Click("btnNext");
    EXPECT_FRAMES(c.start);
    for (int i = 1; i < c.steps; ++i) Click("btnNext");
    EXPECT_EQ(d.m_count, c.steps);
    EXPECT_EQ(d.PictureName(), QString::fromStdString(d.Item().Name.substr(4)).toUpper() + QString::number(c.steps))
        << d.PictureName().toStdString();
    EXPECT_TRUE(Child(&d, "btnInkset")->isEnabled());
    EXPECT_FALSE(Child(&d, "btnNext")->isEnabled());
    answers_ = {MsgAnswer::Cancel};
    Click("btnInkset");
    EXPECT_FRAMES(c.abort);
    EXPECT_FALSE(d.isVisible());
    dialog_.reset();
  }
}

TEST_F(InkTest, TheInkBoxChangeFinishesWithItsOwnCommandAndBusyValue) {
  TfrmSetItem& d = Open("Ink_Changebox");
  for (int i = 0; i < 5; ++i) Click("btnNext");
  EXPECT_EQ(Info().toStdString(), GlobalStrings.bStep5);
  GapProbe probe;
  Click("btnInkset");
  probe.Stop();
  EXPECT_FRAMES(Frames{kInkBoxFrame});
  EXPECT_GE(probe.Elapsed(), 550);  // status 2E for 600 ms
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{GlobalStrings.StarorCancel, GlobalStrings.InkFinish}));
  EXPECT_FALSE(d.isVisible());
}

TEST_F(InkTest, CancellingAChangeAtAnyStepSendsTheAbortCommand) {
  struct Case {
    const char* item;
    int nextPresses;
    bool byTitleBar;
    Frames expected;
  } cases[] = {
      {"Ink_Changehead", 2, false, {kHeadModeOn, kHeadStart, kCancelFrame, kHeadModeOff}},
      {"Ink_Changehead", 0, false, {kCancelFrame, kHeadModeOff}},
      {"Ink_Changebox", 3, false, {kCancelFrame}},
      {"Ink_ChangeboxA", 1, true, {kInkBoxFrame, kCancelFrame}},
  };
  const int cancels = Counter("change-cancels");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " after " + std::to_string(c.nextPresses));
    TfrmSetItem& d = Open(c.item);
    for (int i = 0; i < c.nextPresses; ++i) Click("btnNext");
    if (c.byTitleBar) {
      d.close();
    } else {
      Click("btnCancel");
    }
    EXPECT_FRAMES(c.expected);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    dialog_.reset();
  }
  EXPECT_EQ(Counter("change-cancels"), cancels + 4);
}

TEST_F(InkTest, ARefusedFirstCommandIsReportedAndTheWizardGoesOn) {
  TfrmSetItem& d = Open("Ink_Changehead");
  Stack().Cups().StopQueue(kQueue);  // the driver refuses: the printer is offline
  Click("btnNext");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.PrinterNotFound});
  EXPECT_EQ(d.m_count, 0);
  Stack().Cups().StartQueue(kQueue);
  boxes_.clear();
  // The driver cannot deliver the command (its service does not answer). An unplugged USB
  // printer would not get this far: it is an offline printer.
  const std::string socket = std::getenv("TALVORIS_DRIVER_SOCKET");
  setenv("TALVORIS_DRIVER_SOCKET", (socket + ".gone").c_str(), 1);
  Click("btnNext");
  setenv("TALVORIS_DRIVER_SOCKET", socket.c_str(), 1);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.SetPrinterFail});
  EXPECT_EQ(boxes_[0].icon, MsgIcon::Warning);
  EXPECT_EQ(d.m_count, 1);
  EXPECT_EQ(Child(&d, "btnNext")->text().toStdString(), GlobalStrings.Next);
}

// ---- the alignment dialog -----------------------------------------------------------------

TEST(AlignmentQualityTest, TheFirstMatchingRuleGivesTheCode) {
  struct Case {
    const char* name;
    int quality;
    int code;
  } cases[] = {
      {"Ink_Adjust", 1, 0},     {"Ink_Adjust", 2, 1},     {"Ink_Adjust", 3, 2},
      {"Ink_Adjust600", 1, 1},  {"Ink_Adjust600", 3, 1},  {"Ink_Adjust1200", 1, 2},
      {"Ink_Adjust1200", 2, 1}, {"Ink_Adjust1200", 3, 2}, {"Ink_Adjust300", 1, 0},
      {"Ink_Adjust300", 2, 1},  {"Ink_Adjust300", 3, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(AlignmentQualityCode(c.name, c.quality), c.code) << c.name << " " << c.quality;
  EXPECT_EQ(AlignmentQualityCode("Ink_Adjust", 0), std::nullopt);
}

std::string ReadFrame(int q) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "1B 1D 1E 12 02 01 %02X 1B 1D 1F", q);
  return buf;
}

TEST_F(InkTest, TheAlignmentDialogReadsSetsWithReadBackAndPrints) {
  Control("set 68 -2");  // Ink_Adjust: the alignment of quality 01
  TfrmInkSet& d = OpenInkSet("Ink_Adjust");
  QSlider* slider = Child<QSlider>(&d, "trckbrAdjust");
  EXPECT_EQ(slider->value(), 8);
  EXPECT_FRAMES(Frames{ReadFrame(1)});
  EXPECT_TRUE(Child<QCheckBox>(&d, "chkNormal")->isChecked());
  EXPECT_FALSE(Child(&d, "btnSet")->isEnabled());

  slider->setValue(0);  // -10: the value byte F6 follows the quality code
  Child(&d, "btnSet")->click();
  EXPECT_FRAMES((Frames{kEnterFrame, "1B 1D 1E 11 02 01 01 F6 1B 1D 1F", kSaveFrame, ReadFrame(1)}));
  EXPECT_EQ(Control("get 68"), "-10\n");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.SetPrinterSuccessI});
  EXPECT_EQ(slider->value(), 0);
  EXPECT_TRUE(d.isVisible());

  // Draft: read again for quality 00.
  Control("set 72 5");  // Ink_Adjust300: the alignment of quality 00
  Child<QCheckBox>(&d, "chkDraft")->click();
  EXPECT_FRAMES(Frames{ReadFrame(0)});
  EXPECT_EQ(slider->value(), 15);
  EXPECT_FALSE(Child<QCheckBox>(&d, "chkNormal")->isChecked());
  EXPECT_EQ(PrintQuality, 1);
  // Unchecking the checked box leaves all three empty, reads nothing and keeps the quality.
  Child<QCheckBox>(&d, "chkDraft")->click();
  EXPECT_FRAMES(Frames{});
  for (const char* box : {"chkDraft", "chkNormal", "chkQuality"}) EXPECT_FALSE(Child<QCheckBox>(&d, box)->isChecked());
  EXPECT_EQ(PrintQuality, 1);

  boxes_.clear();
  const int pages = Counter("alignment-pages");
  answers_ = {MsgAnswer::Cancel};
  Child(&d, "btnPrn")->click();
  EXPECT_FRAMES(Frames{});
  Child(&d, "btnPrn")->click();
  EXPECT_FRAMES(Frames{"1B 1D 1E 10 10 01 00 1B 1D 1F"});
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{GlobalStrings.Adjust, GlobalStrings.Adjust}));
  EXPECT_EQ(Counter("alignment-pages"), pages + 1);

  Child(&d, "btnDefault")->click();
  EXPECT_EQ(slider->value(), 10);
  EXPECT_TRUE(Child(&d, "btnSet")->isEnabled());
  Child(&d, "btnClose")->click();
  EXPECT_FALSE(d.isVisible());
}

// The alignment comes only from a reply that answers the read: one stray byte ahead of it used
// to put the quality code (01) where the alignment belongs, and a set was then called done.
TEST_F(InkTest, TheAlignmentIsTakenOnlyFromAReplyThatAnswersTheRead) {
  Control("set 68 5");
  Control("fault garbage 1 on=1202");
  TfrmInkSet& d = OpenInkSet("Ink_Adjust");
  QSlider* slider = Child<QSlider>(&d, "trckbrAdjust");
  EXPECT_EQ(slider->value(), 15);
  boxes_.clear();
  slider->setValue(17);
  Child(&d, "btnSet")->click();
  EXPECT_EQ(Control("get 68"), "7\n");
  EXPECT_EQ(slider->value(), 17);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.SetPrinterSuccessI});

  // Four stray bytes leave no room for the value in the 11 bytes asked for: no value, no success.
  Control("clear");
  Control("fault garbage 4 on=1202");
  boxes_.clear();
  slider->setValue(4);
  Child(&d, "btnSet")->click();
  EXPECT_EQ(Control("get 68"), "-6\n");
  EXPECT_EQ(slider->value(), 4);
  EXPECT_TRUE(BoxTexts().empty()) << BoxTexts().front();
  Child<QCheckBox>(&d, "chkQuality")->click();
  Child<QCheckBox>(&d, "chkNormal")->click();
  EXPECT_EQ(slider->value(), 4);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{GlobalStrings.PrinterStatusError, GlobalStrings.PrinterStatusError}));
  Control("clear");
}

TEST_F(InkTest, AnItemThatFixesItsQualitySetsTheQualityItReads) {
  TfrmInkSet& d = OpenInkSet("Ink_Adjust600");
  EXPECT_FRAMES(Frames{ReadFrame(1)});
  Child<QCheckBox>(&d, "chkDraft")->click();
  EXPECT_FRAMES(Frames{ReadFrame(1)});
  Child<QSlider>(&d, "trckbrAdjust")->setValue(13);
  Child(&d, "btnSet")->click();
  // Read, printed and set for the same quality: 01, as the item's name says.
  EXPECT_FRAMES((Frames{kEnterFrame, "1B 1D 1E 11 02 01 01 03 1B 1D 1F", kSaveFrame, ReadFrame(1)}));
  EXPECT_EQ(Control("get 73"), "3\n");
}

TEST_F(InkTest, AnAlignmentRuleWithoutTwentyOneValuesIsRefused) {
  std::string text;
  ASSERT_TRUE(ReadWholeFile(test::PrinterStack::MenuFile("IJ-560"), text, 1 << 20));
  // The plain alignment item gets a rule of 11 values.
  const std::string from = "Name=Ink_Adjust\r\n";
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  const size_t rule = text.find("Rule.EN=Min=-10\\rMax=10", at);
  ASSERT_NE(rule, std::string::npos);
  text.replace(rule, std::string("Rule.EN=Min=-10\\rMax=10").size(), "Rule.EN=Min=-5\\rMax=5");
  IniFile ini = IniFile::FromBytes(text);
  SchemeOptions = std::make_unique<TSchemeOptions2>();
  SchemeOptions->LoadDriverSettings(&ini);
  SchemeOptions->LoadSettings(&ini);
  TfrmInkSet& d = OpenInkSet("Ink_Adjust");
  TakeFrames();
  boxes_.clear();
  Child<QSlider>(&d, "trckbrAdjust")->setValue(20);
  Child(&d, "btnSet")->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].text.find("11 values"), std::string::npos) << boxes_[0].text;
  EXPECT_FRAMES(Frames{});
  EXPECT_TRUE(d.isVisible());
}

TEST_F(InkTest, TheAlignmentTileOpensTheAlignmentDialog) {
  RegisterInkSetDialog();
  CurrentItem = IndexOf("Ink_Adjust1200");
  TSettingItem item;
  SchemeOptions->GetItem(kMaintenance, CurrentItem, item);
  ASSERT_EQ(ChooseItemDialog(item), ItemDialogKind::kInkSet);
  std::string opened;
  test::OnNextModal([&](QWidget* w) {
    auto* d = qobject_cast<TfrmInkSet*>(w);
    opened = d ? "TfrmInkSet" : w->metaObject()->className();
    // Closed once it has read the printer, as a user would.
    auto* poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, w, [d, w] {
      if (!d || (d->FormShowDone() && !d->Busy())) w->close();
    });
    poll->start(20);
  });
  OpenItemDialog(item, ItemDialogKind::kInkSet, nullptr);
  EXPECT_EQ(opened, "TfrmInkSet");
  // Quality normal at showing: the 1200 item reads 01 then.
  EXPECT_FRAMES(Frames{ReadFrame(1)});
}


// ---- from the main window -------------------------------------------------------------------

TEST_F(InkTest, TheInkTilesOfTheMainWindowDoTheirJob) {
  RegisterSetItemDialog();
  RegisterInkSetDialog();
  test::TempFolder tmp;
  TfrmMainView2::Options options;
  options.programPath = tmp.File("talvoris-settings");
  options.parametersGiven = true;
  options.diagnosticsFolder = tmp.File("no-diagnostics");
  TfrmMainView2 view(options);
  ASSERT_FALSE(view.TerminateRequested());
  view.show();
  TakeFrames();
  const int cleanings = Counter("cleanings");

  // The head cleaning tile: the item dialog comes up with its picture and OK is pressed.
  std::string picture;
  test::OnNextModal([&](QWidget* w) {
    auto* d = qobject_cast<TfrmSetItem*>(w);
    if (!d) {
      w->close();
      return;
    }
    auto* poll = new QTimer(d);
    QObject::connect(poll, &QTimer::timeout, d, [d, poll, &picture] {
      if (!d->FormShowDone() || d->Exchanging()) return;
      poll->stop();
      picture = d->PictureName().toStdString();
      d->findChild<QPushButton*>("btnInkset")->click();
    });
    poll->start(20);
  });
  char button[16];
  std::snprintf(button, sizeof button, "btn%02d", IndexOf("Ink_Clean") + 1);
  QTest::mouseClick(Child(&view, button), Qt::LeftButton);
  EXPECT_EQ(picture, "Img_Clean");
  const Frames frames = TakeFrames(1);
  EXPECT_EQ(Counter("cleanings"), cleanings + 1);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), kCleanFrame);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{GlobalStrings.CleanFinish});
  EXPECT_TRUE(view.isVisible());

  // The alignment tile opens the alignment dialog, which reads the normal quality.
  std::string opened;
  test::OnNextModal([&](QWidget* w) {
    auto* d = qobject_cast<TfrmInkSet*>(w);
    opened = d ? "TfrmInkSet" : w->metaObject()->className();
    auto* poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, w, [d, w] {
      if (!d || (d->FormShowDone() && !d->Busy())) w->close();
    });
    poll->start(20);
  });
  std::snprintf(button, sizeof button, "btn%02d", IndexOf("Ink_Adjust") + 1);
  QTest::mouseClick(Child(&view, button), Qt::LeftButton);
  EXPECT_EQ(opened, "TfrmInkSet");
  const Frames after = TakeFrames(1);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), ReadFrame(1));
}

}  // namespace
}  // namespace talvoris
