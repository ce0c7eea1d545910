// The small forms and the window layer's helpers: the waiting dialog's dots and texts, the
// warning dialog's answers and its shorter form, the Qt message boxes, the tile pictures and
// the choice of an item's dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/waiting_dialog.h"
#include "platform/trace.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_folder.h"
#include "ui/item_dialogs.h"
#include "ui/qt_platform.h"
#include "ui/tile_icons.h"
#include "ui/waiting_dialog.h"
#include "ui/warning_dialog.h"

namespace talvoris {
namespace {

using test::BoxRecorder;
using test::Child;
using test::OnNextModal;

// Drives the small dialogs, message boxes, tile pictures and item-dialog choice through shared
// process state, chiefly PrinterName and GlobalStrings. Tests change these globals freely and the
// forms under test pick their texts up from them, so the state is reset before and after each
// test. TearDown loads the English strings after its reset, because some tests end with another
// language loaded or with a string cleared. A test that opens something modal has to arm its
// reaction first, since the opening call returns only once the window has closed.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProcessState(); }
  void TearDown() override {
    ResetProcessState();
    LoadGlobalStrings("RESSTRING", plEN);
  }
};

// ---- waiting dialog ----

TEST_F(FormTest, WaitingDotsCycleThroughSevenStates) {
  TfrmWaiting form;
  QLabel* dots = Child<QLabel>(&form, "lblDot");
  ASSERT_TRUE(dots);
  // Indexed by tick modulo 7: entry n holds n + 1 dots, each followed by a space, and the seventh
  // is empty. Tick 6 therefore shows nothing and tick 7 shows one dot again.
  const char* expected[] = {". ", ". . ", ". . . ", ". . . . ", ". . . . . ", ". . . . . . ", ""};
  // Two full turns: after the empty row the dots start again.
  for (int tick = 0; tick < 14; ++tick) {
    // The timer's handler is called directly, so fourteen ticks need neither an event loop nor
    // seven seconds of waiting.
    form.tmrWaitingTimer();
    EXPECT_EQ(dots->text().toStdString(), expected[tick % 7]) << "tick " << tick;
    // The counter already points at the next state: it is 1 after tick 0 and back at 0 after tick
    // 6.
    EXPECT_EQ(form.m_nWaitingDot, (tick + 1) % 7);
  }
}

TEST_F(FormTest, WaitingTimersRunOnlyWhileShown) {
  TfrmWaiting form;
  EXPECT_FALSE(form.tmrWaiting()->isActive());
  form.show();
  EXPECT_TRUE(form.tmrWaiting()->isActive());
  EXPECT_EQ(form.tmrWaiting()->interval(), 500);
  EXPECT_TRUE(form.tmrClose()->isActive());
  // In milliseconds: 9000000 is 150 minutes.
  EXPECT_EQ(form.tmrClose()->interval(), 9000000);
  // No close box: Esc and close requests leave it up; only its owner hides it.
  QTest::keyClick(&form, Qt::Key_Escape);
  form.close();
  EXPECT_TRUE(form.isVisible());
  // Unlike close(), hide() asks the form nothing, so it gets through, and both timers must stop
  // with it.
  form.hide();
  EXPECT_FALSE(form.tmrWaiting()->isActive());
  EXPECT_FALSE(form.tmrClose()->isActive());
}

TEST_F(FormTest, WaitingTextsFollowCharactersTenAndElevenOfThePrinterName) {
  struct Case {
    const char* printer;
    bool network;
  } cases[] = {
      {"", false},
      {"Printer01IP", true},          // characters 10 and 11
      {"Printer01IP on net", true},
      {"PrinterIP", false},           // 8 and 9
      {"Printer012IP", false},        // 11 and 12
      {"Printer01ip", false},         // the check is exact
      {"打印机打印机打印机IP", true},  // counted in characters, not bytes
  };
  for (const Case& c : cases) {
    PrinterName = c.printer;
    EXPECT_EQ(IsNetworkPrinterName(PrinterName), c.network) << c.printer;
    // Built after PrinterName is set and checked without being shown, so the form has to choose
    // its texts while it is constructed.
    TfrmWaiting form;
    QLabel* text = Child<QLabel>(&form, "lblWaiting");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text().toStdString(),
              c.network ? GlobalStrings.WaitingForPrinterWork : GlobalStrings.WaitingForPrinterRW)
        << c.printer;
    EXPECT_EQ(form.windowTitle().toStdString(), c.network ? GlobalStrings.HintTitle : GlobalStrings.ReadingPrinter)
        << c.printer;
  }
}

TEST_F(FormTest, WaitingWindowIsWiderForEnglish) {
  const int english = TfrmWaiting().width();
  // The width is settled at construction, so a new form is made after the language switch; the
  // first one was measured with the strings loaded before it.
  LoadGlobalStrings("RESSTRING", plCN);
  const int chinese = TfrmWaiting().width();
  EXPECT_EQ(chinese, TfrmWaiting::kClientWidth);
  EXPECT_EQ(english, chinese + 20);
}

// ---- warning dialog ----

TEST_F(FormTest, WarningAnswers) {
  // affirmBefore is the opposite of the expected affirm in each row, so a dialog that leaves
  // m_bAffirm untouched fails. Esc and the title bar must clear the flag just as Cancel does.
  struct Case {
    const char* how;
    bool affirmBefore;
    std::function<void(QWidget*)> act;
    bool affirm;
    int result;
  } cases[] = {
      {"OK", false, [](QWidget* d) { d->findChild<QPushButton*>("btnOK")->click(); }, true, QDialog::Accepted},
      {"Cancel", true, [](QWidget* d) { d->findChild<QPushButton*>("btnCancel")->click(); }, false,
       QDialog::Rejected},
      {"Esc", true, [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }, false, QDialog::Rejected},
      {"Enter", false, [](QWidget* d) { QTest::keyClick(d, Qt::Key_Return); }, true, QDialog::Accepted},
      {"title bar", true, [](QWidget* d) { d->close(); }, false, QDialog::Rejected},
  };
  for (const Case& c : cases) {
    TfrmWarning form;
    form.m_bAffirm = c.affirmBefore;
    // Armed before exec(), which blocks until the dialog is answered.
    OnNextModal(c.act);
    EXPECT_EQ(form.exec(), c.result) << c.how;
    EXPECT_EQ(form.m_bAffirm, c.affirm) << c.how;
  }
}

TEST_F(FormTest, WarningTexts) {
  TfrmWarning form;
  EXPECT_FALSE(form.m_bAffirm);
  EXPECT_EQ(form.windowTitle().toStdString(), GlobalStrings.SpecialNoteTitle);
  EXPECT_EQ(Child<QLabel>(&form, "lblTitle")->text(), QString(8, ' ') + UiText(GlobalStrings.SpecialNote));
  EXPECT_EQ(Child<QLabel>(&form, "lblTitle2")->text().toStdString(), GlobalStrings.OnlyForTechnical);
  EXPECT_EQ(Child<QPushButton>(&form, "btnOK")->text().toStdString(), GlobalStrings.ParametersBtnOK);
  EXPECT_EQ(Child<QPushButton>(&form, "btnCancel")->text().toStdString(), GlobalStrings.ParametersBtnCancel);
  // The whole notice fits in its group.
  QLabel* notice = Child<QLabel>(&form, "lblTitle");
  // heightForWidth() gives the height the wrapped text needs at the label's present width, so a
  // longer translation or a narrower label shows up here as cut-off text.
  EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
  EXPECT_LE(notice->geometry().bottom(), Child<QGroupBox>(&form, "grp1")->height());
}

TEST_F(FormTest, WarningWithoutTechnicalLineIsShorter) {
  TfrmWarning full;
  // isVisible() is false for a child until its window is shown, so both dialogs have to be shown
  // before their groups are compared.
  full.show();
  EXPECT_TRUE(Child<QGroupBox>(&full, "grp2")->isVisible());
  // Cleared between the two constructions: the first dialog keeps its technical line as the
  // measure, the second is laid out without it. TearDown loads the string again.
  GlobalStrings.OnlyForTechnical.clear();
  TfrmWarning shorter;
  shorter.show();
  EXPECT_FALSE(Child<QGroupBox>(&shorter, "grp2")->isVisible());
  EXPECT_FALSE(Child<QLabel>(&shorter, "lblTitle2")->isVisible());
  EXPECT_EQ(shorter.height(), full.height() - full.OptionalLineHeight());
  // The buttons moved up with the window.
  EXPECT_EQ(Child<QPushButton>(&shorter, "btnOK")->geometry().bottom(),
            Child<QPushButton>(&full, "btnOK")->geometry().bottom() - full.OptionalLineHeight());
}

// ---- message boxes ----

TEST_F(FormTest, QtMessageBoxesAnswerWithTheButtonPressed) {
  // Esc has to give the declining answer the box offers: Cancel with OkCancel, but No with YesNo,
  // which has no Cancel button.
  struct Case {
    MsgButtons buttons;
    QMessageBox::StandardButton press;  // NoButton: Esc
    MsgAnswer answer;
  } cases[] = {
      {MsgButtons::Ok, QMessageBox::Ok, MsgAnswer::Ok},
      {MsgButtons::OkCancel, QMessageBox::Cancel, MsgAnswer::Cancel},
      {MsgButtons::OkCancel, QMessageBox::NoButton, MsgAnswer::Cancel},
      {MsgButtons::YesNo, QMessageBox::No, MsgAnswer::No},
      {MsgButtons::YesNo, QMessageBox::NoButton, MsgAnswer::No},
      {MsgButtons::YesNoCancel, QMessageBox::Yes, MsgAnswer::Yes},
      {MsgButtons::RetryCancel, QMessageBox::Retry, MsgAnswer::Retry},
  };
  for (const Case& c : cases) {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // What the box shows is copied out here and compared afterwards, because the box is up only
    // while ShowQtMessageBox runs.
    OnNextModal([&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box);
      caption = box->windowTitle();
      text = box->text();
      icon = box->icon();
      if (c.press == QMessageBox::NoButton) QTest::keyClick(box, Qt::Key_Escape);
      else box->button(c.press)->click();
    });
    // The text carries a Windows line end on purpose; the box must show it as a bare newline,
    // without the carriage return.
    MessageBoxRequest request{"first line\r\nsecond line", "Caption", MsgIcon::Warning, c.buttons, nullptr};
    EXPECT_EQ(ShowQtMessageBox(request), c.answer) << int(c.buttons) << " " << int(c.press);
    EXPECT_EQ(caption, "Caption");
    EXPECT_EQ(text, "first line\nsecond line");
    EXPECT_EQ(icon, QMessageBox::Warning);
  }
}

// A box with a short text is still as wide as its caption needs in a title bar, in every
// language's captions ("In… on" was all a window manager could show of "Information").
TEST_F(FormTest, QtMessageBoxesAreWideEnoughForTheirCaptions) {
  for (TProgramLanguage language : {plEN, plCN, plCHT, plJP}) {
    LoadGlobalStrings("RESSTRING", language);
    // Two captions change with the language; the third is a fixed long one, so a wide caption over
    // a short text is tried in each pass.
    for (const std::string& caption :
         {GlobalStrings.HintTitle, GlobalStrings.ErrorTitle, std::string("Information about the printer IJ-560")}) {
      SCOPED_TRACE(caption);
      int width = 0;
      OnNextModal([&](QWidget* dialog) {
        width = dialog->width();
        // Esc closes a box with a single button; without it ShowQtMessageBox would not return.
        QTest::keyClick(dialog, Qt::Key_Escape);
      });
      ShowQtMessageBox({GlobalStrings.InkFinish, caption, MsgIcon::Information, MsgButtons::Ok, nullptr});
      EXPECT_GE(width, TitleBarWidth(UiText(caption)));
    }
  }
}

// ---- tile pictures ----

TEST_F(FormTest, EveryIconOfTheSampleMenusHasItsPicture) {
  // Starts with the default icon so that its picture is checked even if no menu names it; the set
  // drops names that several menus share.
  std::set<std::string> names = {kDefaultTileIcon};
  // The name ends at the first white space, so the carriage return that getline may leave on a
  // line is not taken into it. A line with nothing after "Icon=" does not match.
  const std::regex icon_line(R"(^Icon=(\S+))");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::SampleMenu(""))) {
    if (entry.path().extension() != ".Dat") continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, icon_line)) names.insert(m[1]);
    }
  }
  // Guards the scan itself: with a wrong folder or extension the loop below would pass on the
  // default icon alone.
  ASSERT_GT(names.size(), 50u);
  for (const std::string& name : names) {
    const QPixmap pixmap = FindTileIcon(name);
    ASSERT_FALSE(pixmap.isNull()) << name;
    EXPECT_EQ(pixmap.size(), QSize(46, 38)) << name;
  }
  const std::vector<std::string> carried = TileIconNames();
  EXPECT_GE(carried.size(), names.size());
}

TEST_F(FormTest, IconsAreFoundWithoutRegardToCase) {
  // Compared as QImage, which compares contents; QPixmap has no such comparison.
  const QImage density = FindTileIcon("Density").toImage();
  EXPECT_EQ(FindTileIcon("density").toImage(), density);
  EXPECT_EQ(FindTileIcon("DENSITY").toImage(), density);
  EXPECT_EQ(FindTileIcon("ink_clean").toImage(), FindTileIcon("Ink_Clean").toImage());
  // A lookup that gave the same picture for each name would pass the checks above, so a different
  // icon has to differ.
  EXPECT_NE(FindTileIcon("Speed").toImage(), density);
}

TEST_F(FormTest, MissingTilePictureFallsBackWithATrace) {
  std::vector<std::string> traces;
  SetTraceSink([&](const std::string& line) { traces.push_back(line); });
  const QImage fallback = FindTileIcon(kDefaultTileIcon).toImage();
  EXPECT_EQ(TileIcon("NoSuchIcon").toImage(), fallback);
  EXPECT_EQ(TileIcon("").toImage(), fallback);
  EXPECT_EQ(TileIcon("Beeper").toImage(), FindTileIcon("Beeper").toImage());
  // Three TileIcon calls but two traces: the unknown and the empty name fall back, while "Beeper"
  // has its own picture. The FindTileIcon calls add none.
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0], "沒有找到圖標資源：NoSuchIcon，將使用默認圖標【100_Settings】代替！");
  // The mode button falls back silently.
  EXPECT_EQ(ModeButtonIcon("Mode_Nothing").toImage(), fallback);
  EXPECT_EQ(traces.size(), 2u);
  // The sink refers to the local vector, so it is taken off before the vector goes out of scope.
  SetTraceSink({});
  InstallQtPlatform();
}

// ---- item dialogs ----

TEST_F(FormTest, ItemChoosesItsDialog) {
  // The rows fix the order of the tests as well as their results. The icon Ink_Horizontal decides
  // for "Ink_Horizontal2", yet the name "Ink_Timer" wins over that same icon, so the timer name
  // has to be tested before it.
  struct Case {
    const char* name;
    const char* icon;
    ItemDialogKind kind;
  } cases[] = {
      {"Ink_Adjust", "Ink_Adjust", ItemDialogKind::kInkSet},
      {"Ink_Dry", "Ink_Adjust", ItemDialogKind::kInkSet},  // the icon test comes first
      {"Ink_Inquiry", "Ink_Inquiry", ItemDialogKind::kInquiry},
      {"Ink_Dry", "Ink_Dry", ItemDialogKind::kInkDry},
      {"NormalSet", "Ink_Firmware", ItemDialogKind::kNormalSet},
      {"Ink_Timer", "Ink_Timer", ItemDialogKind::kTime},
      {"Ink_Horizontal2", "Ink_Horizontal", ItemDialogKind::kHorizontal},
      {"Ink_Horizontal", "Density", ItemDialogKind::kSetItem},  // a name is not an icon
      {"Ink_Timer", "Ink_Horizontal", ItemDialogKind::kTime},
      {"ink_dry", "ink_adjust", ItemDialogKind::kSetItem},  // exact names only
      {"Ink_Clean", "Ink_Clean", ItemDialogKind::kSetItem},
      {"PrintDensity", "Density", ItemDialogKind::kSetItem},
  };
  for (const Case& c : cases) {
    TSettingItem item;
    item.Name = c.name;
    item.Icon = c.icon;
    EXPECT_EQ(ChooseItemDialog(item), c.kind) << c.name << " / " << c.icon;
  }
}

// A window manager keeps the waiting dialog above its owner: the modal dialog the user sees.
TEST_F(FormTest, TheWaitingDialogBelongsToTheModalDialogTheUserSees) {
  // Counts visible dialogs only, since a waiting dialog may exist while hidden.
  auto waitingDialogs = [] {
    std::vector<TfrmWaiting*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* waiting = qobject_cast<TfrmWaiting*>(w); waiting && waiting->isVisible()) found.push_back(waiting);
    }
    return found;
  };
  QDialog modal;
  modal.setModal(true);
  modal.show();
  // The dialog is shown without exec() so that the test goes on; it must be Qt's active modal
  // widget before the waiting dialog looks for its owner.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == &modal; }, 5000));
  {
    WaitingDialogScope waiting;
    const std::vector<TfrmWaiting*> shown = waitingDialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->parentWidget(), &modal);
  }
  EXPECT_TRUE(waitingDialogs().empty());
  // An owner that goes while its waiting dialog is up takes the dialog with it.
  auto owner = std::make_unique<QDialog>();
  owner->setModal(true);
  owner->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == owner.get(); }, 5000));
  {
    WaitingDialogScope waiting;
    // Deleting the owner deletes its child, the waiting dialog, while the scope is still alive.
    // The scope's destructor then runs with its dialog already gone and has to cope with that.
    owner.reset();
    EXPECT_TRUE(waitingDialogs().empty());
  }
}

TEST_F(FormTest, ADialogNobodyRegisteredSaysInTheUsersLanguageThatItIsNotAvailable) {
  TSettingItem item;
  item.Name = "Ink_Dry";
  item.Title = "Ink drying time";
  struct Case {
    TProgramLanguage language;
    const char* text;
  } cases[] = {
      {plEN, "This function is not available in this version of the program."},
      {plCN, "本版本的程序暂不提供此功能。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LanguageCode(c.language));
    LoadGlobalStrings("RESSTRING", c.language);
    // A new recorder for each language, so the count of one below belongs to this pass alone.
    BoxRecorder boxes;
    OpenItemDialog(item, ItemDialogKind::kInkDry, nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, c.text);
    EXPECT_EQ(boxes.boxes[0].caption, GlobalStrings.HintTitle);
    EXPECT_EQ(boxes.boxes[0].icon, MsgIcon::Information);
  }
  LoadGlobalStrings("RESSTRING", plEN);
}

TEST_F(FormTest, ARegisteredDialogReplacesTheBoxForItsKindOnly) {
  TSettingItem item;
  item.Name = "Ink_Dry";
  std::vector<std::pair<std::string, QWidget*>> opened;
  QWidget owner;
  // The opener registered before is kept to be put back, as this one refers to locals of the test
  // and must not outlive them.
  ItemDialogOpener before = RegisterItemDialog(ItemDialogKind::kInkDry, [&](const TSettingItem& it, ItemDialogKind kind, QWidget* w) {
    EXPECT_EQ(kind, ItemDialogKind::kInkDry);
    opened.emplace_back(it.Name, w);
  });
  {
    BoxRecorder boxes;
    OpenItemDialog(item, ItemDialogKind::kInkDry, &owner);
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(std::string("Ink_Dry"), &owner));
    // Another kind still gets the box.
    OpenItemDialog(item, ItemDialogKind::kTime, &owner);
    // The first call left the recorder empty, so this one box comes from the kTime call.
    EXPECT_EQ(boxes.boxes.size(), 1u);
  }
  // An opener for every kind (what the tests of the main window install) goes first.
  std::vector<ItemDialogKind> recorded;
  ItemDialogOpener previous =
      SetItemDialogOpener([&](const TSettingItem&, ItemDialogKind kind, QWidget*) { recorded.push_back(kind); });
  OpenItemDialog(item, ItemDialogKind::kInkDry, nullptr);
  EXPECT_EQ(recorded, std::vector<ItemDialogKind>{ItemDialogKind::kInkDry});
  // Still one: the opener for every kind took the call, and the registered one was not run.
  EXPECT_EQ(opened.size(), 1u);
  SetItemDialogOpener(previous);
  RegisterItemDialog(ItemDialogKind::kInkDry, before);
  // With both openers put back the box must come again, which shows that the test leaves no
  // registration behind.
  BoxRecorder boxes;
  OpenItemDialog(item, ItemDialogKind::kInkDry, nullptr);
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

}  // namespace
}  // namespace talvoris
