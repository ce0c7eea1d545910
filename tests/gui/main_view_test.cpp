// The main tile window without a printer queue: the stand-alone mode with its options file,
// menu and port box (USB printers on a private virtual bus), the tiles and window heights of
// each page from the menu model, the mode button's cycle behind the warning dialog, and the
// tile click.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "menu/scheme_options.h"
#include "platform/strings.h"
#include "portlib/portlib.h"
#include "portlib/virtual_device.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_folder.h"
#include "ui/item_dialogs.h"
#include "ui/main_view.h"
#include "ui/warning_dialog.h"

namespace talvoris {
namespace {

using test::BoxRecorder;
using test::Child;
using test::OnNextModal;
using test::ReadFileText;
using test::SyntheticMenu;

// The same step sets tile positions and window heights: row r starts at r * 57 + 15, and the form
// is rows * 57 + 110 high, so 3 rows give 281.
constexpr int kPitch = 57;  // 44-pixel tiles 13 pixels apart

// Builds the object names the window gives its tiles, with the number padded to two digits:
// ("btn", 1) gives "btn01", and ("lbl", 3, "2") gives "lbl032", the value label that belongs to
// the title label "lbl03".
std::string TileName(const char* prefix, int k, const char* suffix = "") {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%02d%s", prefix, k, suffix);
  return buf;
}

// The run mode, page, port and menu model are process-wide, so a test sets them first and
// constructs the window afterwards; the window takes them up in its constructor. SetUp and
// TearDown both reset them, so that no test sees what another one left.
class MainViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    SchemeOptions.reset();
    // The folders have to exist before the variables name them, and prog/Scheme before the sample
    // menu is copied into it.
    for (const char* dir : {"bus", "sys", "dev", "prog/Scheme"}) std::filesystem::create_directories(tmp_.File(dir));
    // Nothing of the machine is reached: no spooler, no driver service, no attached printer.
    env_.Set("CUPS_SERVER", tmp_.File("no-cups.sock"));
    env_.Set("TALVORIS_DRIVER_SOCKET", tmp_.File("driver.sock"));
    env_.Set("TALVORIS_DRIVERD", tmp_.File("no-driverd"));
    env_.Set("TALVORIS_VIRTUAL_USB", tmp_.File("bus"));
    env_.Set("TALVORIS_SYSFS_ROOT", tmp_.File("sys"));
    env_.Set("TALVORIS_DEV_ROOT", tmp_.File("dev"));
    // Comes after the variables are set, so that the refresh meets the empty private bus and no
    // port from an earlier test stays listed.
    USBPrintRefresh();
    // Each test gets its own copy in its own folder, so a test can rewrite the menu without
    // touching the sample in the resources.
    std::filesystem::copy_file(test::SampleMenu("RK-210_Settings.Dat"), tmp_.File("prog/Scheme/RK-210_Settings.Dat"));
    options_.programPath = tmp_.File("prog/talvoris-settings");
    // Only the path is set here. The folder is left uncreated, which keeps the diagnostics labels
    // hidden until a test creates it.
    options_.diagnosticsFolder = tmp_.File("QXDebug");
    options_.parametersGiven = true;
  }
  // Runs before the fixture's members are destroyed, so the refresh after the printer is gone
  // still works on the private bus; env_ puts the old variables back only later.
  void TearDown() override {
    device_.reset();
    USBPrintRefresh();
    ResetProcessState();
    SchemeOptions.reset();
  }

  // The stand-alone mode: options file beside the program.
  void StandAlone(const std::string& optionsText) {
    // 100 is both the stand-alone run mode and the number of the base page, so one value serves
    // for both.
    RunMode = CurrentPage = 100;
    tmp_.Write("prog/talvoris-settings.ini", optionsText);
  }
  // A named page of a model handed in directly (run mode 2 shows CurrentPage as it is).
  void ModelPage(const std::string& menuText, uint8_t page, uint8_t runMode = 2) {
    // Replaces the process-wide model, so no window built on the previous model should still be
    // alive. Run mode 0 is passed by the tests that start on the advanced page and expect a mode
    // button there.
    SchemeOptions = test::ModelFromText(menuText);
    RunMode = runMode;
    CurrentPage = page;
  }

  // The printer is attached as long as device_ holds it; resetting device_ is how a test unplugs
  // it. Nothing in these tests answers for the device, so a read from it can only run into its
  // time-out.
  void AttachUsbPrinter() {
    std::string error;
    device_ = VirtualDevice::Create(tmp_.File("bus"), "1", {"MFG:Talvoris;MDL:RK-210;CLS:PRINTER;", "RK0001"}, {},
                                    &error);
    ASSERT_TRUE(device_) << error;
  }

  // Returns the one-based numbers of the tiles shown, in ascending order, so back() is the last
  // tile. On the way it checks that a tile's button, title and value label are shown or hidden
  // together.
  static std::vector<int> VisibleTiles(const TfrmMainView2& view) {
    std::vector<int> tiles;
    for (int k = 1; k <= TfrmMainView2::kTileCount; ++k) {
      auto* button = view.findChild<QPushButton*>(QString::fromStdString(TileName("btn", k)));
      // isVisibleTo tells whether the button would be visible if the window were shown. That lets
      // tests check a window on which show() was never called, where isVisible() would be false
      // for every control.
      const bool shown = button->isVisibleTo(&view);
      EXPECT_EQ(view.findChild<QLabel*>(QString::fromStdString(TileName("lbl", k)))->isVisibleTo(&view), shown);
      EXPECT_EQ(view.findChild<QLabel*>(QString::fromStdString(TileName("lbl", k, "2")))->isVisibleTo(&view), shown);
      if (shown) tiles.push_back(k);
    }
    return tiles;
  }

  // Nothing of the layout overlaps: tiles, titles and the mode group each have their place,
  // and all of them lie inside the group of tiles.
  static void ExpectTidyLayout(const TfrmMainView2& view, const std::string& where) {
    // geometry() is relative to a control's parent, so the rectangles are compared with each other
    // and with a rectangle at (0, 0) of the group's size; this takes grp1 as the parent of them
    // all.
    auto* grp1 = view.findChild<QGroupBox*>("grp1");
    std::vector<std::pair<std::string, QRect>> boxes;
    for (int k = 1; k <= TfrmMainView2::kTileCount; ++k) {
      auto* button = view.findChild<QPushButton*>(QString::fromStdString(TileName("btn", k)));
      if (!button->isVisibleTo(&view)) continue;
      auto* title = view.findChild<QLabel*>(QString::fromStdString(TileName("lbl", k)));
      boxes.emplace_back(TileName("btn", k), button->geometry());
      boxes.emplace_back(TileName("lbl", k), title->geometry());
    }
    auto* grp2 = view.findChild<QGroupBox*>("grp2");
    if (grp2->isVisibleTo(&view)) boxes.emplace_back("grp2", grp2->geometry());
    for (size_t a = 0; a < boxes.size(); ++a) {
      EXPECT_TRUE(QRect(QPoint(0, 0), grp1->size()).contains(boxes[a].second)) << where << ": " << boxes[a].first;
      // Starting at a + 1 compares each pair once and no box with itself. Boxes that merely touch
      // do not intersect: a button at x 12 and 52 wide covers the pixels 12 to 63, so a title may
      // start at 64.
      for (size_t b = a + 1; b < boxes.size(); ++b)
        EXPECT_FALSE(boxes[a].second.intersects(boxes[b].second))
            << where << ": " << boxes[a].first << " overlaps " << boxes[b].first;
    }
  }

  // Members are destroyed in reverse order: the printer first, then the message box recorder, then
  // the environment, and the folder last. The folder therefore outlives everything that refers to
  // paths inside it.
  test::TempFolder tmp_;
  test::EnvScope env_;
  // In place for the whole test, so a message box is recorded and answered with Ok instead of
  // waiting for a user.
  BoxRecorder boxes_;
  TfrmMainView2::Options options_;
  std::unique_ptr<VirtualDevice> device_;
};

TEST_F(MainViewTest, StandAloneModeLaysOutTheBasePageOfItsMenu) {
  // The menu path is relative and has a backslash; it is resolved against the program's folder, as
  // the check of InstalledMenuFile below shows.
  StandAlone("[Settings]\r\nLocalPorts=LPT1  COM1\r\nDefaultScheme=Scheme\\RK-210_Settings.Dat\r\n");
  TfrmMainView2 view(options_);
  EXPECT_FALSE(view.TerminateRequested());
  EXPECT_EQ(InstalledMenuFile, tmp_.File("prog/Scheme/RK-210_Settings.Dat"));
  ASSERT_TRUE(SchemeOptions);
  const int n = SchemeOptions->GetItemLength(kPageBase);
  // An assertion that ends the test, because the tile list and the loop below rely on this count.
  // Fourteen items also leave the fifteenth tile hidden.
  ASSERT_EQ(n, 14);

  EXPECT_EQ(VisibleTiles(view), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  for (int i = 0; i < n; ++i) {
    TSettingItem item;
    SchemeOptions->GetItem(kPageBase, i, item);
    const int k = i + 1;
    auto* button = Child<QPushButton>(&view, TileName("btn", k).c_str());
    EXPECT_EQ(Child<QLabel>(&view, TileName("lbl", k).c_str())->text().toStdString(), item.Title);
    EXPECT_EQ(button->toolTip().toStdString(), item.Note);
    // No printer was read, so no value is shown.
    EXPECT_TRUE(Child<QLabel>(&view, TileName("lbl", k, "2").c_str())->text().isEmpty()) << k;
    // Items fill the two columns row by row, even indexes at x 12 and odd ones at x 210. Item 5 is
    // in row 5 / 2 = 2, so its button is at (210, 2 * 57 + 15) = (210, 129).
    EXPECT_EQ(button->geometry(), QRect(i % 2 ? 210 : 12, (i / 2) * kPitch + 15, 52, 44)) << k;
    // The tag counts from one like the control names, while CurrentItem and the model's item index
    // count from zero.
    EXPECT_EQ(button->property("Tag").toInt(), k);
  }
  // FormHeight() includes the window frame, whereas Qt's height() and width() cover only the
  // client area; hence the frame constants are subtracted in the next two checks.
  EXPECT_EQ(view.FormHeight(), TfrmMainView2::kDesignedFormHeight);
  EXPECT_EQ(view.height(), TfrmMainView2::kDesignedFormHeight - TfrmMainView2::kFrameHeight);
  EXPECT_EQ(view.width(), TfrmMainView2::kFormWidth - TfrmMainView2::kFrameWidth);
  ExpectTidyLayout(view, "base page");

  // The mode button shows the maintenance page it leads to.
  EXPECT_TRUE(Child<QPushButton>(&view, "btnMode")->isVisibleTo(&view));
  EXPECT_EQ(Child<QLabel>(&view, "lblMode")->text(), "Maintenance");
  EXPECT_EQ(Child<QPushButton>(&view, "btnMode")->toolTip(),
            "Show the maintenance and mechanical adjustment items of the printer.");
  EXPECT_EQ(Child<QPushButton>(&view, "btnClose")->text().toStdString(), GlobalStrings.ParametersBtnReturn);
  EXPECT_EQ(view.windowTitle().toStdString(), GlobalStrings.MainCaption);
  // The build's version, whatever the menu's DriverVersion (2.3.1.0) says.
  EXPECT_EQ(Child<QLabel>(&view, "lblVersion")->text(), "Version:" TALVORIS_PROJECT_VERSION);
  // The port box and its refresh belong to the stand-alone mode.
  auto* ports = Child<QComboBox>(&view, "cbbPrinterPort");
  EXPECT_TRUE(ports->isVisibleTo(&view));
  EXPECT_EQ(ports->count(), 2);
  EXPECT_EQ(ports->currentText(), "LPT1");
  EXPECT_EQ(CurrentPort, "LPT1");
  auto* timer = Child<QTimer>(&view, "tmrFreshPort");
  EXPECT_TRUE(timer->isActive());
  // In milliseconds. Tests that need a refresh call tmrFreshPortTimer() themselves instead of
  // waiting for it.
  EXPECT_EQ(timer->interval(), 3500);
  // Diagnostics only with the diagnostics folder.
  EXPECT_FALSE(Child<QLabel>(&view, "lblPort")->isVisibleTo(&view));
  EXPECT_FALSE(Child<QLabel>(&view, "lblPrinter")->isVisibleTo(&view));
  // No printer qualifies for USB, so there is no read and no read warning.
  EXPECT_FALSE(view.ValuesRead());
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(MainViewTest, StandAloneWithoutOptionsFileShowsNothing) {
  RunMode = CurrentPage = 100;
  TfrmMainView2 view(options_);
  // Without a menu name from the options file, the path is just the program's folder with nothing
  // after it.
  EXPECT_EQ(InstalledMenuFile, tmp_.File("prog/"));
  EXPECT_TRUE(VisibleTiles(view).empty());
  EXPECT_EQ(Child<QComboBox>(&view, "cbbPrinterPort")->count(), 0);
  EXPECT_EQ(CurrentPort, "");
}

TEST_F(MainViewTest, OtherRunModesHaveNoPortBox) {
  ModelPage(test::SyntheticMenuText({.baseItems = 2}), kPageBase, 0);
  CurrentPage = kPageBase;
  TfrmMainView2 view(options_);
  EXPECT_FALSE(Child<QComboBox>(&view, "cbbPrinterPort")->isVisibleTo(&view));
  // The timer object exists in every run mode, so it can be looked up here; it is just not
  // started.
  EXPECT_FALSE(Child<QTimer>(&view, "tmrFreshPort")->isActive());
  EXPECT_EQ(Child<QLabel>(&view, "lblVersion")->text(), "Version:" TALVORIS_PROJECT_VERSION);
}

TEST_F(MainViewTest, DiagnosticsLabelsWithTheDiagnosticsFolder) {
  // The existence of this folder is what turns the labels on, so it must be created before the
  // window is.
  std::filesystem::create_directories(options_.diagnosticsFolder);
  options_.parameters = {"RK210", "99", "3"};
  ModelPage(test::SyntheticMenuText({.maintenanceItems = 2}), kPageMaintenance);
  TfrmMainView2 view(options_);
  auto* printer = Child<QLabel>(&view, "lblPrinter");
  auto* port = Child<QLabel>(&view, "lblPort");
  EXPECT_TRUE(printer->isVisibleTo(&view));
  // Every parameter is followed by a space, the last one too, which is why the expected text ends
  // in one.
  EXPECT_EQ(printer->text(), "RK210 99 3 ");
  EXPECT_TRUE(port->isVisibleTo(&view));
  EXPECT_EQ(port->text().toStdString(), GlobalStrings.PrinterNotOnline);
  EXPECT_EQ(port->palette().color(port->foregroundRole()), QColor(Qt::red));
}

TEST_F(MainViewTest, PortBoxFollowsTheUsbPrinters) {
  AttachUsbPrinter();
  // The _USB entry is not shown itself but stands for the attached USB printers: with one printer
  // the box has three entries, with none it has two.
  StandAlone("[Settings]\r\nLocalPorts=LPT1  COM1  _USB\r\nDefaultScheme=Scheme\\RK-210_Settings.Dat\r\n");
  // This printer never answers: a short time-out.
  tmp_.Write("prog/Scheme/RK-210_Settings.Dat",
             ReplaceAll(ReadFileText(tmp_.File("prog/Scheme/RK-210_Settings.Dat")), "TimeOutPage=3500", "TimeOutPage=300"));
  TfrmMainView2 view(options_);
  auto* ports = Child<QComboBox>(&view, "cbbPrinterPort");
  ASSERT_EQ(ports->count(), 3);
  EXPECT_EQ(ports->itemText(2), "USB001");
  // The list of files runs parallel to the box, so index 2 is the device behind the entry
  // "USB001".
  EXPECT_EQ(view.LocalPortFiles()[2], device_->SocketPath());

  // The USB printer is chosen at once and read; one that does not answer is warned about.
  EXPECT_EQ(ports->currentText(), "USB001");
  // For a USB printer CurrentPort holds the device path, not the text in the box; for LPT1 further
  // down it holds the plain name.
  EXPECT_EQ(CurrentPort, device_->SocketPath());
  EXPECT_EQ(StandAlonePrinter, device_->SocketPath());
  EXPECT_FALSE(view.ValuesRead());
  // Ends the test unless there is exactly one box, since the next line reads the first element.
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.ReadTimeout);
  // Refreshes keep it while it is there.
  view.RefreshPortList();
  EXPECT_EQ(ports->currentText(), "USB001");

  // Unplugged: the next refresh goes back to LPT1.
  device_.reset();
  view.show();
  view.tmrFreshPortTimer();
  EXPECT_EQ(ports->count(), 2);
  EXPECT_EQ(ports->currentText(), "LPT1");
  EXPECT_EQ(CurrentPort, "LPT1");

  // Plugged in again, it is offered again, and the choice stays.
  AttachUsbPrinter();
  // Only the window's creation chose the USB printer by itself; a refresh adds the entry but
  // leaves LPT1 selected.
  view.tmrFreshPortTimer();
  EXPECT_EQ(ports->count(), 3);
  EXPECT_EQ(ports->currentText(), "LPT1");
}

TEST_F(MainViewTest, PortBoxWithoutLpt1AndNoMatchSelectsNothing) {
  // Commas separate the ports here, where the other tests use spaces; both give one entry per
  // port.
  StandAlone("[Settings]\r\nLocalPorts=COM2,COM3\r\nDefaultScheme=Scheme\\RK-210_Settings.Dat\r\n");
  CurrentPort = "LPT9";
  TfrmMainView2 view(options_);
  auto* ports = Child<QComboBox>(&view, "cbbPrinterPort");
  ASSERT_EQ(ports->count(), 2);
  // The window's creation picks the first entry.
  EXPECT_EQ(CurrentPort, "COM2");
  CurrentPort = "LPT9";
  // The refresh finds neither LPT9 nor an LPT1 to fall back on, so it clears the selection and
  // leaves CurrentPort as it was.
  view.RefreshPortList();
  EXPECT_EQ(ports->currentIndex(), -1);
  EXPECT_EQ(CurrentPort, "LPT9");
}

TEST_F(MainViewTest, PageGeometry) {
  // The heights follow three patterns. The maintenance page has n / 2 + 1 rows for n tiles, so 4
  // tiles give 3 rows and 281. The advanced page has (n + 1) / 2 rows, or n / 2 + 1 when it has
  // the mode button: 6 tiles give 3 or 4 rows. The base page and an unknown page keep the designed
  // 566. Pages with more than 15 items show 15 tiles.
  struct Case {
    const char* what;
    SyntheticMenu menu;
    uint8_t page;
    uint8_t runMode;
    int tiles;
    int formHeight;
    // Left at its default for pages without tiles, where it is not compared.
    QPoint lastTile;  // position of the last tile shown
    bool modeShown;
  } cases[] = {
      {"empty maintenance page", {.maintenanceItems = 0}, 99, 2, 0, kPitch + 110, {}, true},
      {"maintenance, odd count", {.maintenanceItems = 3}, 99, 2, 3, 2 * kPitch + 110, {12, kPitch + 15}, true},
      // An even count puts the last tile alone at the left of an extra row.
      {"maintenance, even count", {.maintenanceItems = 4}, 99, 2, 4, 3 * kPitch + 110, {12, 2 * kPitch + 15}, true},
      {"maintenance, one item", {.maintenanceItems = 1}, 99, 2, 1, kPitch + 110, {12, 15}, true},
      {"maintenance, 21 items", {.maintenanceItems = 21}, 99, 2, 15, 8 * kPitch + 110, {12, 7 * kPitch + 15}, true},
      {"empty advanced page", {.advanceItems = 0, .modeIcons = false}, 0, 2, 0, 110, {}, false},
      {"advanced, five items", {.advanceItems = 5, .modeIcons = false}, 0, 2, 5, 3 * kPitch + 110,
       {12, 2 * kPitch + 15}, false},
      {"advanced, six items", {.advanceItems = 6, .modeIcons = false}, 0, 2, 6, 3 * kPitch + 110,
       {210, 2 * kPitch + 15}, false},
      // Started on the advanced page the mode button needs the free slot of a last row.
      {"advanced, six items, mode button", {.advanceItems = 6}, 0, 0, 6, 4 * kPitch + 110, {210, 2 * kPitch + 15},
       true},
      {"advanced, five items, mode button", {.advanceItems = 5}, 0, 0, 5, 3 * kPitch + 110, {12, 2 * kPitch + 15},
       true},
      {"base, 16 items", {.baseItems = 16}, 100, 2, 15, 566, {12, 7 * kPitch + 15}, true},
      {"base, one item", {.baseItems = 1}, 100, 2, 1, 566, {12, 15}, true},
      {"base without mode icon", {.baseItems = 2, .modeIcons = false}, 100, 2, 2, 566, {210, 15}, false},
      {"unknown page", {.baseItems = 3}, 7, 7, 0, 566, {}, true},
  };
  for (const Case& c : cases) {
    ModelPage(test::SyntheticMenuText(c.menu), c.page, c.runMode);
    // Lives inside the loop body, so each window is gone before the next case replaces the model.
    TfrmMainView2 view(options_);
    const std::vector<int> tiles = VisibleTiles(view);
    EXPECT_EQ(static_cast<int>(tiles.size()), c.tiles) << c.what;
    EXPECT_EQ(view.FormHeight(), c.formHeight) << c.what;
    EXPECT_EQ(view.height(), c.formHeight - TfrmMainView2::kFrameHeight) << c.what;
    // back() must not be called on an empty vector, and the empty pages have no last tile.
    if (!tiles.empty()) {
      EXPECT_EQ(Child<QPushButton>(&view, TileName("btn", tiles.back()).c_str())->pos(), c.lastTile) << c.what;
    }
    EXPECT_EQ(Child<QGroupBox>(&view, "grp2")->isVisibleTo(&view), c.modeShown) << c.what;
    ExpectTidyLayout(view, c.what);
  }
}

TEST_F(MainViewTest, ModeButtonCyclesThroughThePagesBehindTheWarning) {
  StandAlone("[Settings]\r\nLocalPorts=LPT1\r\nDefaultScheme=Scheme\\RK-210_Settings.Dat\r\n");
  TfrmMainView2 view(options_);
  // Declared after its parent, so it is destroyed first and takes itself off the parent's list of
  // children. In the other order the window would delete a dialog that lives on the stack.
  TfrmWarning warning(&view);
  view.SetWarningDialog(&warning);
  view.show();
  auto* mode = Child<QPushButton>(&view, "btnMode");
  auto* label = Child<QLabel>(&view, "lblMode");

  // Base -> maintenance: no question asked.
  QTest::mouseClick(mode, Qt::LeftButton);
  EXPECT_EQ(CurrentPage, kPageMaintenance);
  EXPECT_EQ(VisibleTiles(view).size(), 3u);
  EXPECT_EQ(view.FormHeight(), 2 * kPitch + 110);
  EXPECT_EQ(label->text(), "Advanced settings");
  EXPECT_EQ(view.property("Tag").toInt(), kPageMaintenance);

  // Maintenance -> advanced, refused: nothing changes.
  bool asked = false;
  // Has to be set up before the click: the click does not return until the modal dialog is closed,
  // and only the dialog's own event loop can run this answer.
  OnNextModal([&](QWidget* dialog) {
    asked = dialog == &warning;
    Child<QPushButton>(dialog, "btnCancel")->click();
  });
  QTest::mouseClick(mode, Qt::LeftButton);
  EXPECT_TRUE(asked);
  EXPECT_EQ(CurrentPage, kPageMaintenance);
  EXPECT_EQ(VisibleTiles(view).size(), 3u);
  EXPECT_TRUE(mode->isVisible());

  // Accepted: the advanced page, which ends the cycle.
  OnNextModal([&](QWidget* dialog) { Child<QPushButton>(dialog, "btnOK")->click(); });
  QTest::mouseClick(mode, Qt::LeftButton);
  EXPECT_TRUE(warning.m_bAffirm);
  EXPECT_EQ(CurrentPage, kPageAdvance);
  EXPECT_EQ(VisibleTiles(view).size(), 6u);
  // Six tiles need just three rows here, 3 * 57 + 110 = 281, because the mode button is gone and
  // takes no slot of its own.
  EXPECT_EQ(view.FormHeight(), 3 * kPitch + 110);
  EXPECT_FALSE(mode->isVisible());
  EXPECT_FALSE(label->isVisible());
  EXPECT_FALSE(Child<QGroupBox>(&view, "grp2")->isVisible());
  TSettingItem first;
  SchemeOptions->GetItem(kPageAdvance, 0, first);
  EXPECT_EQ(Child<QLabel>(&view, "lbl01")->text().toStdString(), first.Title);
  ExpectTidyLayout(view, "advanced page");
}

TEST_F(MainViewTest, StartedOnTheAdvancedPageTheButtonLeadsToTheBasePage) {
  ModelPage(ReadFileText(test::SampleMenu("RK-210_Settings.Dat")), kPageAdvance, 0);
  TfrmMainView2 view(options_);
  view.show();
  EXPECT_EQ(Child<QLabel>(&view, "lblMode")->text(), "Basic settings");
  bool asked = false;
  // The action is there to catch a dialog that should not come: it records the dialog and closes
  // it, so the test would fail instead of hanging in the click.
  OnNextModal([&](QWidget* dialog) {
    asked = true;
    dialog->close();
  }, 300);
  QTest::mouseClick(Child<QPushButton>(&view, "btnMode"), Qt::LeftButton);
  // Longer than the 300 ms limit above, so the wait for a dialog has ended before the result is
  // checked and before the captured variable goes out of scope.
  test::Pump(350);
  EXPECT_FALSE(asked);
  EXPECT_EQ(CurrentPage, kPageBase);
  EXPECT_EQ(VisibleTiles(view).size(), 14u);
  EXPECT_EQ(view.FormHeight(), TfrmMainView2::kDesignedFormHeight);
}

TEST_F(MainViewTest, TileClickOpensTheItemDialogWhileTheWindowHides) {
  ModelPage(ReadFileText(test::SampleMenu("IJ-560_Settings.Dat")), kPageMaintenance);
  TfrmMainView2 view(options_);
  view.show();
  // Holds what was true at the moment of opening; CurrentItem and the window's visibility have
  // changed again by the time the checks run.
  struct Opened {
    std::string name;
    ItemDialogKind kind;
    int32_t currentItem;
    bool windowVisible;
  };
  std::vector<Opened> opened;
  ItemDialogOpener previous = SetItemDialogOpener([&](const TSettingItem& item, ItemDialogKind kind, QWidget* owner) {
    opened.push_back({item.Name, kind, CurrentItem, owner->isVisible()});
    // Runs while the outer click is still being handled. If the window accepted it, the opener
    // would be entered again from within itself, and the count of two below would not hold.
    view.btnClick(1);  // a click that gets through meanwhile is not a second dialog
  });
  QTest::mouseClick(Child<QPushButton>(&view, "btn12"), Qt::LeftButton);
  QTest::mouseClick(Child<QPushButton>(&view, "btn01"), Qt::LeftButton);
  // Restored before the first assertion that can end the test, because the opener is process-wide
  // and the lambda refers to local variables of this test.
  SetItemDialogOpener(previous);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].name, "Ink_Dry");
  EXPECT_EQ(opened[0].kind, ItemDialogKind::kInkDry);
  // Button 12 is item 11, as the model counts from zero.
  EXPECT_EQ(opened[0].currentItem, 11);
  EXPECT_FALSE(opened[0].windowVisible);
  EXPECT_EQ(opened[1].name, "Ink_Clean");
  EXPECT_EQ(opened[1].kind, ItemDialogKind::kSetItem);
  EXPECT_EQ(opened[1].currentItem, 0);
  // The window hid itself for each dialog, as windowVisible recorded, and has come back after the
  // last one.
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(CurrentItem, 0);
}

TEST_F(MainViewTest, EscapeClosesTheWindow) {
  ModelPage(test::SyntheticMenuText({.baseItems = 1}), kPageBase);
  TfrmMainView2 view(options_);
  view.show();
  int closed = 0;
  // Counts the signal, so that a second emission for the same key press would be noticed as well
  // as a missing one.
  QObject::connect(&view, &TfrmMainView2::closed, [&] { ++closed; });
  QTest::keyClick(&view, Qt::Key_Escape);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(view.isVisible());
}

}  // namespace
}  // namespace talvoris
