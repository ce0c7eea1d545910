// The start-up's entry into the windows: which forms RunWindowedMode creates for a run mode,
// how it ends, and the single main window of a user.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <memory>

#include "process/process_state.h"
#include "process/single_instance.h"
#include "app/startup.h"
#include "menu/scheme_options.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_folder.h"
#include "ui/item_dialogs.h"
#include "ui/main_view.h"
#include "ui/warning_dialog.h"
#include "ui/windows.h"

namespace talvoris {
namespace {

using test::BoxRecorder;

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before the assignments below, so the reset cannot undo the run mode and page they set.
    ResetProcessState();
    // The lock of the user's main window lives in a private runtime folder here.
    env_.Set("XDG_RUNTIME_DIR", tmp_.Path());
    // Nothing in this fixture creates these three paths, so the cases depend on no spooler or
    // driver service of the host.
    env_.Set("CUPS_SERVER", tmp_.File("no-cups.sock"));
    env_.Set("TALVORIS_DRIVER_SOCKET", tmp_.File("driver.sock"));
    env_.Set("TALVORIS_DRIVERD", tmp_.File("no-driverd"));
    SchemeOptions = test::ModelFromText(test::SyntheticMenuText({.maintenanceItems = 3}));
    RunMode = CurrentPage = kPageMaintenance;
  }
  void TearDown() override {
    ResetProcessState();
    SchemeOptions.reset();
  }

  // Members are destroyed in reverse order: env_ goes before the folder its variables point into.
  test::TempFolder tmp_;
  test::EnvScope env_;
  BoxRecorder boxes_;
};

TEST_F(WindowsTest, MainWindowRunsUntilItCloses) {
  ASSERT_TRUE(WindowLayerStarted());
  bool sawMain = false, sawWarning = false, lockHeld = false;
  // Queued before RunWindowedMode because that call blocks in the event loop; the timer fires
  // inside it, and closing the window lets it return.
  QTimer::singleShot(50, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* main = qobject_cast<TfrmMainView2*>(w); main && main->isVisible()) {
        sawMain = true;
        sawWarning = main->findChild<TfrmWarning*>() != nullptr;
        // Sampled before close(), as the lock is expected to be free once the window has gone.
        lockHeld = IsMainWindowOpen();
        main->close();
      }
    }
  });
  EXPECT_EQ(RunWindowedMode(), kExitDone);
  EXPECT_TRUE(sawMain);
  EXPECT_TRUE(sawWarning);
  EXPECT_TRUE(lockHeld);
  EXPECT_FALSE(IsMainWindowOpen());  // let go when the window closed
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(WindowsTest, SecondMainWindowEndsSilently) {
  // Held until the case ends, so RunWindowedMode finds the claim taken.
  std::unique_ptr<MainWindowPresence> other = MainWindowPresence::TryClaim();
  ASSERT_TRUE(other);
  EXPECT_EQ(RunWindowedMode(), kExitMainWindowOpen);
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(WindowsTest, MissingPrinterEndsBeforeAnyWindowShows) {
  PrinterName = "NoSuchQueue";
  EXPECT_EQ(RunWindowedMode(), kExitPrinterNotFound);
}

TEST_F(WindowsTest, RunModeOneRunsTheItemDialog) {
  RunMode = CurrentPage = 1;
  // No runner is set yet: the run ends with kExitNoWindows and exactly one box.
  EXPECT_EQ(RunWindowedMode(), kExitNoWindows);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  int runs = 0;
  ItemDialogModeRunner previous = SetItemDialogModeRunner([&] {
    ++runs;
    // An arbitrary value, expected back unchanged as the exit code.
    return 42;
  });
  EXPECT_EQ(RunWindowedMode(), 42);
  EXPECT_EQ(runs, 1);
  // The lambda refers to the local runs, so it must not stay installed after this case. The EXPECT
  // checks above do not return early, so this line is reached even when they fail.
  SetItemDialogModeRunner(previous);
}

}  // namespace
}  // namespace talvoris
