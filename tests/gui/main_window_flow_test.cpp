// The main window of a named RK-210 printer end to end, with the real item settings dialog: the
// sample RK-210 in the printer emulator on a private virtual USB bus, a private cupsd whose
// usb:// queue stands for the printer, and the driver service in this process. A tile click
// opens the item dialog, the user picks another value and sets it, the printer gets the framed
// setting, and the tile shows the new value once the dialog has gone. The page read of the main
// window keeps the window painting while a slow printer answers. Message boxes are recorded and
// answered, never shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "comm/hex_text.h"
#include "menu/scheme_options.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/printer_stack.h"
#include "tests/gui/printer_stack_environment.h"
#include "tests/support/temp_folder.h"
#include "ui/main_view.h"
#include "ui/set_item_dialog.h"
#include "tests/gui/gap_probe.h"

namespace talvoris {
namespace {

using test::GapProbe;

using test::BoxRecorder;
using test::Child;

constexpr char kQueue[] = "RK210";
constexpr char kSerial[] = "RKFLOW01";
constexpr char kIjQueue[] = "IJ560";
constexpr char kIjSerial[] = "IJFLOW01";
constexpr int kWaitMs = 15000;

const std::string kEnterFrame = "1B 1D 1E 05 01 1B 1D 1F";
const std::string kSaveFrame = "1B 1D 1E 05 02 1B 1D 1F";

std::string ItemReadFrame(const std::string& code) { return "1B 1D 1E 05 03 01 " + code + " 1B 1D 1F"; }

// The printer stack for the whole program.
test::PrinterStackEnvironment* const g_road = test::AddPrinterStackEnvironment([] {
  test::PrinterStackOptions options;
  options.printers = {{kQueue, "RK-210", kSerial}, {kIjQueue, "IJ-560", kIjSerial}};
  // Replies end after 150 ms of silence, so the item reads of the dialog take no longer.
  options.timing.silence_ms = 150;
  return options;
});

class MainViewFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QApplication::instance());
    ResetProcessState();
    SchemeOptions.reset();
    for (const char* serial : {kSerial, kIjSerial}) {
      g_road->Stack().Control(serial, "clear");
      g_road->Stack().Control(serial, "log-clear");
    }
    options_.programPath = tmp_.File("prog/talvoris-settings");
    options_.diagnosticsFolder = tmp_.File("no-diagnostics");
    options_.parametersGiven = true;
    NamedPrinter(kQueue, "RK-210");
    RegisterSetItemDialog();
  }
  void TearDown() override {
    ResetProcessState();
    SchemeOptions.reset();
  }

  // The printer `queue` in run mode 100: its menu beside the program, the base page first.
  void NamedPrinter(const std::string& queue, const std::string& model) {
    const std::string menu = model + "_Settings.Dat";
    std::filesystem::create_directories(tmp_.File("prog/Scheme"));
    std::filesystem::copy_file(test::PrinterStack::MenuFile(model), tmp_.File("prog/Scheme/" + menu),
                               std::filesystem::copy_options::overwrite_existing);
    tmp_.Write("prog/talvoris-settings.ini", "[Settings]\r\nLocalPorts=LPT1\r\nDefaultScheme=Scheme\\" + menu + "\r\n");
    PrinterName = queue;
    RunMode = CurrentPage = kPageBase;
  }

  static std::string Control(const std::string& line, const char* serial = kSerial) {
    return g_road->Stack().Control(serial, line);
  }

  static QString ValueText(const TfrmMainView2& view, int tile) {
    char name[16];
    std::snprintf(name, sizeof name, "lbl%02d2", tile);
    return Child<QLabel>(&view, name)->text();
  }

  // What tile i + 1 shows for the printer's present value: "Current :" and the value's title up
  // to its remark in brackets; nothing for a value without a title.
  static std::string ExpectedValueText(int i, const char* serial = kSerial) {
    TSettingItem item;
    SchemeOptions->GetItem(kPageBase, i, item);
    const int value = std::stoi(Control("get " + item.GetInstruction, serial));
    std::string title = SchemeOptions->GetTitleFromValue(kPageBase, i, value);
    if (const size_t cut = title.find(" ("); cut != std::string::npos) title.resize(cut + 1);
    return title.empty() ? std::string() : GlobalStrings.CurrentValue + title;
  }

  // The frame of the base page's read, as the window composes it from the menu.
  static std::string PageReadFrame() {
    std::vector<std::string> codes;
    for (int i = 0; i < SchemeOptions->GetItemLength(kPageBase); ++i) {
      TSettingItem item;
      SchemeOptions->GetItem(kPageBase, i, item);
      codes.push_back(item.GetInstruction);
    }
    const TTagSections& g = SchemeOptions->GlobalInfos();
    std::string text = GetPageCommandText(g.InstructionGetValueClass, codes, g.InstructionTail);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return text;
  }

  test::TempFolder tmp_;
  BoxRecorder boxes_;
  TfrmMainView2::Options options_;
};

// Plays the user in the item dialog: once a TfrmSetItem has read its value, notes what it
// shows, picks the entry `pick` and presses the set button. Polls from the dialog's own loop.
class DialogUser {
 public:
  explicit DialogUser(int pick) : pick_(pick) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    since_.start();
    timer_.start();
  }

  bool acted = false;
  std::string title;
  int showMode = -1;
  std::vector<int> shown;  // the entries chosen when the dialog had read the printer's value

 private:
  void Tick() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<TfrmSetItem*>(w);
      if (!dialog || !dialog->isVisible() || !dialog->FormShowDone() || dialog->Exchanging()) continue;
      timer_.stop();
      Act(*dialog);
      return;
    }
    if (since_.elapsed() > kWaitMs) {
      // No dialog came: whatever is modal goes, so the test ends instead of hanging.
      timer_.stop();
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
  }

  void Act(TfrmSetItem& dialog) {
    acted = true;
    title = dialog.windowTitle().toStdString();
    showMode = dialog.m_iShowMode;
    if (showMode == TfrmSetItem::kShowRadio) {
      for (QRadioButton* b : dialog.findChildren<QRadioButton*>()) {
        if (b->isChecked()) shown.push_back(b->objectName().mid(4).toInt());
      }
      QRadioButton* radio = dialog.findChild<QRadioButton*>(QString("rg1_%1").arg(pick_));
      if (radio) QTest::mouseClick(radio, Qt::LeftButton, Qt::NoModifier, QPoint(6, radio->height() / 2));
    } else {
      QListWidget* list = dialog.findChild<QListWidget*>("lst2");
      for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected()) shown.push_back(i);
      }
      if (QListWidgetItem* entry = list->item(pick_)) {
        list->scrollToItem(entry);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(entry).center());
      }
    }
    QPushButton* set = dialog.findChild<QPushButton*>("btnSet");
    if (!set->isEnabled()) {
      // The pick did not take; leave, so the test reports it.
      dialog.reject();
      return;
    }
    QTest::mouseClick(set, Qt::LeftButton);
  }

  int pick_;
  QTimer timer_;
  QElapsedTimer since_;
};

TEST_F(MainViewFlowTest, EveryTileOfTheBasePageShowsThePrintersValue) {
  struct Case {
    const char* queue;
    const char* model;
    const char* serial;
    std::vector<std::pair<std::string, int>> values;  // besides the defaults
    int tile;
    std::string tileText;
  } cases[] = {
      {kQueue, "RK-210", kSerial, {{"20", 3}, {"21", 2}, {"2B", 0}}, 1, "Current :Extra dark "},
      // Ink saving is a setting, not an ink maintenance action: its value shows.
      {kIjQueue, "IJ-560", kIjSerial, {{"26", 1}, {"20", 2}}, 7, "Current :Economy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    NamedPrinter(c.queue, c.model);
    for (const auto& [code, value] : c.values) Control("set " + code + " " + std::to_string(value), c.serial);
    TfrmMainView2 view(options_);
    ASSERT_TRUE(view.ValuesRead());
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(ValueText(view, c.tile).toStdString(), c.tileText);
    const int n = SchemeOptions->GetItemLength(kPageBase);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(ValueText(view, i + 1).toStdString(), ExpectedValueText(i, c.serial)) << "tile " << i + 1;
    }
  }
}

TEST_F(MainViewFlowTest, ATileSetsItsItemInTheItemDialogAndShowsTheNewValue) {
  struct Case {
    const char* what;
    int tile;  // btnNN
    std::string code;
    int preset;  // the printer's value before
    int shownEntry;
    int mode;
    int pick;
    std::string valueBytes;
    int newValue;
    std::string tileText;
  } cases[] = {
      {"print speed: three titles in a radio group", 2, "21", 1, 1, TfrmSetItem::kShowRadio, 2, "02", 2,
       "Current :Quiet"},
      {"density: four titles in a list, a title with a remark", 1, "20", 0, 0, TfrmSetItem::kShowList, 3, "03", 3,
       "Current :Extra dark "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.boxes.clear();
    Control("set " + c.code + " " + std::to_string(c.preset));
    TfrmMainView2 view(options_);
    ASSERT_FALSE(view.TerminateRequested());
    view.show();
    ASSERT_TRUE(view.ValuesRead());
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(ValueText(view, c.tile).toStdString(), ExpectedValueText(c.tile - 1));
    TSettingItem item;
    SchemeOptions->GetItem(kPageBase, c.tile - 1, item);
    ASSERT_EQ(item.GetInstruction, c.code);
    EXPECT_NE(ValueText(view, c.tile).toStdString(), c.tileText);
    g_road->Stack().TakeFrames(kSerial);

    char button[16];
    std::snprintf(button, sizeof button, "btn%02d", c.tile);
    DialogUser user(c.pick);
    QTest::mouseClick(Child<QPushButton>(&view, button), Qt::LeftButton);

    // The dialog of the clicked item read the printer's value and showed it in its layout.
    ASSERT_TRUE(user.acted) << "no item dialog came up";
    EXPECT_EQ(user.title, item.Title);
    EXPECT_EQ(user.showMode, c.mode);
    EXPECT_EQ(user.shown, std::vector<int>{c.shownEntry});
    ASSERT_EQ(boxes_.boxes.size(), 1u) << boxes_.boxes.back().text;
    EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.SetPrinterSuccessI);
    EXPECT_EQ(boxes_.boxes[0].caption, GlobalStrings.HintTitle);
    EXPECT_EQ(boxes_.boxes[0].icon, MsgIcon::Information);

    // The printer got: the dialog's read, the setting inside the setting-mode frame, its
    // read-back, then the main window's read of the page.
    EXPECT_EQ(g_road->Stack().TakeFrames(kSerial),
              (std::vector<std::string>{ItemReadFrame(c.code), kEnterFrame,
                                        "1B 1D 1E 04 " + c.code + " " + c.valueBytes + " 1B 1D 1F", kSaveFrame,
                                        ItemReadFrame(c.code), PageReadFrame()}));
    EXPECT_EQ(Control("get " + c.code), std::to_string(c.newValue) + "\n");

    // Back in the main window: it shows again, with the new value under the tile.
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.ValuesRead());
    EXPECT_EQ(ValueText(view, c.tile).toStdString(), c.tileText);
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return qobject_cast<TfrmSetItem*>(w); }))
        << "the item dialog was not freed";
  }
}

TEST_F(MainViewFlowTest, TheWindowKeepsPaintingWhileASlowPrinterReadsThePage) {
  struct Case {
    const char* what;
    bool firstBuild;  // the read of FormCreate, else a later BuildPageTiles
  } cases[] = {
      {"the first build, while the window is made", true},
      {"a later build", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TfrmMainView2> view;
    if (!c.firstBuild) {
      view = std::make_unique<TfrmMainView2>(options_);
      view->show();
      ASSERT_TRUE(view->ValuesRead());
    }
    // Every value read from now on comes 300 ms late.
    Control("fault delay 300 on=0503");
    g_road->Stack().TakeFrames(kSerial);

    GapProbe probe;
    if (c.firstBuild) {
      view = std::make_unique<TfrmMainView2>(options_);
    } else {
      view->BuildPageTiles(false);
    }
    const qint64 longest = probe.Stop();
    Control("clear");

    ASSERT_TRUE(view->ValuesRead());
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_EQ(g_road->Stack().TakeFrames(kSerial), std::vector<std::string>{PageReadFrame()});
    // The probe only shows something when the read took a while.
    EXPECT_GE(probe.Elapsed(), 300);
    EXPECT_LT(longest, 100) << "the window stopped painting for " << longest << " ms during a read of "
                            << probe.Elapsed() << " ms";
    RecordProperty(c.firstBuild ? "first_build_longest_gap_ms" : "later_build_longest_gap_ms",
                   static_cast<int>(longest));
    std::printf("%s, printer 300 ms late: %lld ms, longest gap %lld ms\n", c.what,
                static_cast<long long>(probe.Elapsed()), static_cast<long long>(longest));
  }
}

}  // namespace
}  // namespace talvoris
