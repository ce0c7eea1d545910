// The sub-group dialog and the card group dialog on the offscreen platform, against the sample
// RK-210 and RK-330 in the printer emulator on a private virtual USB bus, behind a private cupsd
// and the driver service in this process (tests/gui/printer_stack.h). They are opened from the
// real item dialog: a value that leads to a group is set, the group dialog reads the group over
// USB, values are changed by clicking its controls, and the single command string it writes is
// checked frame by frame on the emulator's log. Failures: a sub-group without a page, a printer
// that stops answering or leaves the bus mid-dialog, short and malformed replies, an invalid
// page height. Message boxes are recorded and answered, never shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "menu/scheme_options.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/printer_stack.h"
#include "tests/gui/printer_stack_environment.h"
#include "ui/card_group_dialog.h"
#include "ui/set_group_item_dialog.h"
#include "ui/value_text.h"
#include "ui/set_item_dialog.h"
#include "ui/waiting_dialog.h"
#include "tests/gui/gap_probe.h"

namespace talvoris {
namespace {

using test::GapProbe;

using test::BoxRecorder;
using test::Child;

constexpr char kRk210[] = "RK210G";
constexpr char kRk210Serial[] = "RKGRP210";
constexpr char kRk330[] = "RK330G";
constexpr char kRk330Serial[] = "RKGRP330";
constexpr char kRk210Net[] = "RK210NET";  // a socket:// queue of the same RK-210
constexpr uint16_t kRk330CardLength = 240;  // 101.6 mm
constexpr int kWaitMs = 15000;

const std::string kEnter = "1B 1D 1E 05 01 1B 1D 1F";
const std::string kSave = "1B 1D 1E 05 02 1B 1D 1F";

std::string Rk330Menu() { return std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/printer/RK-330_Printer.Dat"; }

test::PrinterStackEnvironment* const g_road = test::AddPrinterStackEnvironment([] {
  test::PrinterStackOptions options;
  options.printers = {
      {kRk210, "RK-210", kRk210Serial, {}, {}, {}, {{"card-measure", 300}}},
      {kRk330, "RK-330", kRk330Serial, Rk330Menu(), Rk330Menu(), kRk330CardLength, {{"card-measure", 300}}},
  };
  options.socketQueues = {{kRk210Net, kRk210Serial}};
  options.timing.silence_ms = 150;
  return options;
});

// Every entry and the title of each shown list of a group dialog can be read whole: the list
// is as wide as its widest entry needs (with the scroll bar, when it scrolls), the title label
// as wide as its text, and a list of up to twelve entries shows them all.
void ExpectListsShowTheirTexts(QWidget* dialog, int panels) {
  for (int n = 1; n <= panels; ++n) {
    SCOPED_TRACE(n);
    auto* list = Child<QListWidget>(dialog, ("lst" + std::to_string(n)).c_str());
    auto* title = Child<QLabel>(dialog, ("lblName" + std::to_string(n)).c_str());
    ASSERT_TRUE(list && title);
    ASSERT_GT(list->count(), 0);
    EXPECT_LE(list->sizeHintForColumn(0), list->viewport()->width()) << list->item(0)->text().toStdString();
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width()) << title->text().toStdString();
    if (list->count() <= 12) {
      EXPECT_LE(list->count() * list->sizeHintForRow(0), list->viewport()->height()) << list->count() << " entries";
      EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    }
  }
}

int Selected(const QListWidget* list) {
  const QList<QListWidgetItem*> s = list->selectedItems();
  return s.isEmpty() ? -1 : list->row(s.first());
}

void ClickRow(QListWidget* list, int row) {
  QListWidgetItem* entry = list->item(row);
  ASSERT_NE(entry, nullptr) << "row " << row;
  list->scrollToItem(entry);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(entry).center());
  ASSERT_EQ(Selected(list), row);
}

class GroupDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QApplication::instance());
    ResetProcessState();
    for (const char* serial : {kRk210Serial, kRk330Serial}) {
      Control(serial, "clear");
      Control(serial, "log-clear");
    }
    RegisterSetItemDialog();
  }
  void TearDown() override {
    item_.reset();
    for (const char* serial : {kRk210Serial, kRk330Serial}) Control(serial, "clear");
    SchemeOptions.reset();
    ResetProcessState();
  }

  static std::string Control(const char* serial, const std::string& line) {
    return g_road->Stack().Control(serial, line);
  }
  static std::vector<std::string> Frames(const char* serial) { return g_road->Stack().TakeFrames(serial); }
  // The frames received since the last call, once at least `count` have come (the printer
  // logs them on its own thread, a moment after the write returned).
  static std::vector<std::string> FramesWhen(const char* serial, size_t count) {
    std::vector<std::string> frames;
    QElapsedTimer since;
    since.start();
    while (true) {
      for (std::string& f : Frames(serial)) frames.push_back(std::move(f));
      if (frames.size() >= count || since.elapsed() > kWaitMs) return frames;
      test::Pump(20);
    }
  }

  // The printer `queue` with its menu loaded as the program loads it, on the base page.
  void UsePrinter(const char* queue) {
    SchemeOptions = std::make_unique<TSchemeOptions2>();
    if (std::string(queue) == kRk330) {
      SchemeOptions->LoadFromFile(test::PrinterStack::MenuFile("RK-330"));
      // The menu the program downloads from the printer and caches.
      SchemeOptions->LoadPrinterMenu(Rk330Menu());
    } else {
      SchemeOptions->LoadFromFile(test::PrinterStack::MenuFile("RK-210"));
      SchemeOptions->LoadPrinterMenu(test::PrinterStack::MenuFile("RK-210"));
    }
    PrinterName = queue;
    RunMode = CurrentPage = kPageBase;
  }
  static int ItemIndex(const std::string& name) {
    for (int i = 0; i < SchemeOptions->GetItemLength(kPageBase); ++i) {
      TSettingItem item;
      SchemeOptions->GetItem(kPageBase, i, item);
      if (item.Name == name) return i;
    }
    ADD_FAILURE() << "no item " << name;
    return 0;
  }

  // The item dialog of `name`, shown and done reading.
  TfrmSetItem& OpenItem(const std::string& name) {
    CurrentItem = ItemIndex(name);
    item_ = std::make_unique<TfrmSetItem>();
    item_->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return item_->FormShowDone(); }, kWaitMs));
    return *item_;
  }

  // In the item dialog: picks list entry `row`, sets it, and runs `inGroup` on the group
  // dialog that opens, once it has read the printer (polled from the dialog's own loop). False
  // when no group dialog came.
  bool SetAndActInGroup(int row, const std::function<void(QWidget* dialog)>& inGroup) {
    auto* list = Child<QListWidget>(item_.get(), "lst2");
    ClickRow(list, row);
    bool came = false;
    QTimer poll;
    poll.setInterval(20);
    QElapsedTimer since;
    since.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      auto* sub = qobject_cast<TFormSetGroupItem*>(dialog);
      auto* card = qobject_cast<TfrmInvoiceType_SetGruop*>(dialog);
      const bool read = (sub && sub->FormShowDone()) || (card && card->FormShowDone());
      if (!read) {
        if (since.elapsed() > kWaitMs) {
          // Nothing came: whatever is modal goes, so the test ends instead of hanging.
          poll.stop();
          if (dialog) dialog->close();
        }
        return;
      }
      poll.stop();
      came = true;
      inGroup(dialog);
      if (dialog->isVisible()) dialog->close();
    });
    poll.start();
    QTest::mouseClick(Child<QPushButton>(item_.get(), "btnSet"), Qt::LeftButton);
    poll.stop();
    return came;
  }

  template <typename Dialog>
  static void WaitRead(Dialog* dialog) {
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->FormShowDone(); }, kWaitMs));
  }

  // The group dialog shown directly over the item dialog (as the item dialog shows it), once read.
  TFormSetGroupItem& ShowSubGroup(int32_t subGroup, const std::string& caption = "Caption") {
    if (!item_) item_ = std::make_unique<TfrmSetItem>();
    TFormSetGroupItem* d = SubGroupDialogInstance(item_.get());
    d->SetParameters(caption, subGroup);
    d->show();
    WaitRead(d);
    return *d;
  }
  TfrmInvoiceType_SetGruop& ShowCard(int position) {
    if (!item_) item_ = std::make_unique<TfrmSetItem>();
    TfrmInvoiceType_SetGruop* d = CardGroupDialogInstance(item_.get());
    d->ApplyLayout(position);
    d->SetMeasureWaitMs(1500);
    d->show();
    WaitRead(d);
    return *d;
  }

  BoxRecorder boxes_;
  std::unique_ptr<TfrmSetItem> item_;
};

// ---- the sub-group dialog ----------------------------------------------------------------

TEST_F(GroupDialogsTest, SubGroupFromTheItemDialogReadsTheGroupAndWritesItInOneCommand) {
  UsePrinter(kRk210);
  for (const char* v : {"set 30 5", "set 31 2", "set 32 1", "set 33 0"}) Control(kRk210Serial, v);
  TfrmSetItem& item = OpenItem("Interface");
  Frames(kRk210Serial);

  std::string caption;
  std::vector<int> shown;
  int outerWidth = 0;
  int outerHeight = 0;
  std::vector<std::string> readFrames;
  const bool came = SetAndActInGroup(2, [&](QWidget* w) {
    auto* dialog = qobject_cast<TFormSetGroupItem*>(w);
    WaitRead(dialog);
    caption = dialog->windowTitle().toStdString();
    outerWidth = dialog->OuterWidth();
    outerHeight = dialog->OuterHeight();
    for (int n = 1; n <= 4; ++n) shown.push_back(Selected(Child<QListWidget>(dialog, ("lst" + std::to_string(n)).c_str())));
    EXPECT_FALSE(Child<QWidget>(dialog, "pnlItem5")->isVisible());
    EXPECT_EQ(Child<QLabel>(dialog, "lblName1")->text(), "Baud rate");
    EXPECT_TRUE(Child<QLabel>(dialog, "lblInfo")->text().contains("interface choice Serial (RS-232C)"));
    readFrames = Frames(kRk210Serial);
    ClickRow(Child<QListWidget>(dialog, "lst1"), 7);
    ClickRow(Child<QListWidget>(dialog, "lst4"), 2);
    boxes_.boxes.clear();
    QTest::mouseClick(Child<QPushButton>(dialog, "btnSet"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(Child<QPushButton>(dialog, "btnCancel")->text().toStdString(), GlobalStrings.ParametersBtnReturn);
  });
  ASSERT_TRUE(came);
  EXPECT_EQ(caption, "Serial (RS-232C)");
  EXPECT_EQ(shown, (std::vector<int>{5, 2, 1, 0}));
  EXPECT_EQ(outerWidth, TFormSetGroupItem::kDesignedClientWidth);
  EXPECT_EQ(outerHeight, 300);
  // The item's own setting went first (through the driver), then the page read of sub-group 1.
  ASSERT_FALSE(readFrames.empty());
  EXPECT_EQ(readFrames.back(), "1B 1D 1E 05 03 04 30 31 32 33 1B 1D 1F");
  EXPECT_EQ(FramesWhen(kRk210Serial, 6),
            (std::vector<std::string>{kEnter, "1B 1D 1E 04 30 07 1B 1D 1F", "1B 1D 1E 04 31 02 1B 1D 1F",
                                      "1B 1D 1E 04 32 01 1B 1D 1F", "1B 1D 1E 04 33 02 1B 1D 1F", kSave}));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.SetPrinterSuccess);
  EXPECT_EQ(boxes_.boxes[0].icon, MsgIcon::Information);
  EXPECT_EQ(Control(kRk210Serial, "get 30"), "7\n");
  EXPECT_EQ(Control(kRk210Serial, "get 33"), "2\n");
  EXPECT_EQ(Control(kRk210Serial, "get 2C"), "2\n");
  // The item dialog stays open after the group dialog, and the instance is kept for it.
  EXPECT_TRUE(item.isVisible());
  EXPECT_EQ(SubGroupDialogInstance(&item), SubGroupDialogInstance(&item));
}

TEST_F(GroupDialogsTest, Rk330CutSheetOpensTheGenericDialogOnSubGroup64WithTwoByteValues) {
  UsePrinter(kRk330);
  for (const char* v : {"set 4B -2", "set 4D 180", "set 0A 1", "set 0F 7"}) Control(kRk330Serial, v);
  OpenItem("MediaType");
  Frames(kRk330Serial);
  std::vector<int> shown;
  std::string caption;
  const bool came = SetAndActInGroup(2, [&](QWidget* w) {
    auto* d = qobject_cast<TFormSetGroupItem*>(w);
    ASSERT_NE(d, nullptr) << "the third value opens the generic dialog";
    caption = d->windowTitle().toStdString();
    EXPECT_EQ(d->m_pm, kPageSubGroup64);
    for (int n = 1; n <= 4; ++n) shown.push_back(Selected(Child<QListWidget>(d, ("lst" + std::to_string(n)).c_str())));
    Frames(kRk330Serial);
    ClickRow(Child<QListWidget>(d, "lst1"), 0);   // -19/60 inch
    ClickRow(Child<QListWidget>(d, "lst2"), 30);  // 120 + 30 x 6 = 300/60 inch
    QTest::mouseClick(Child<QPushButton>(d, "btnSet"), Qt::LeftButton);
  });
  ASSERT_TRUE(came);
  EXPECT_EQ(caption, "Cut sheet");
  // -2 is position 17 of -19 ... 70; 180 is 120 + 10 x 6; copy mode 7 (Automatic) comes first.
  EXPECT_EQ(shown, (std::vector<int>{17, 10, 1, 0}));
  EXPECT_EQ(FramesWhen(kRk330Serial, 6),
            (std::vector<std::string>{kEnter, "1B 1D 1E 04 13 13 80 1B 1D 1F", "1B 1D 1E 00 1A 2C 01 1B 1D 1F",
                                      "1B 1D 1E 00 0B 01 1B 1D 1F", "1B 1D 1E 00 10 07 1B 1D 1F", kSave}));
  EXPECT_EQ(Control(kRk330Serial, "get 4D"), "300\n");
  EXPECT_EQ(Control(kRk330Serial, "get 4B"), "-19\n");
}

// Menu text with sub-group 1 of `n1` items and sub-group 2 of `n2`, each item one or two bytes.
std::string GroupMenu(int n1, int n2) {
  std::string text =
      "[GlobalSettings]\r\nPrinterName=Talvoris RK-210\r\nMenuVersion=0\r\nEnterInstruction=1B 1D 1E 05 01 1B 1D 1F\r\n"
      "SaveInstruction=1B 1D 1E 05 02 1B 1D 1F\r\nInstructionTail=1B 1D 1F\r\nGetInstructionClass=1B 1D 1E 05 03\r\n"
      "ReturnPrefix=1B 1D 1E 05 03\r\n\r\n";
  auto group = [&](int g, int n) {
    char head[64];
    std::snprintf(head, sizeof head, "[SubGroup%02d]\r\nItemCount=%d\r\n\r\n", g, n);
    text += head;
    for (int i = 1; i <= n; ++i) {
      char code[8];
      std::snprintf(code, sizeof code, "%02X", 0x60 + g * 16 + i);
      char section[64];
      std::snprintf(section, sizeof section, "[SubGroup%02dItem%02d]\r\n", g, i);
      const bool two = i == 2;
      const bool none = i == 3;
      text += std::string(section) + "Name=G" + std::to_string(g) + "I" + std::to_string(i) + "\r\nTitle.EN=Item " +
              std::to_string(i) + "\r\nNote.EN=Group of %s at 100%% (%d stays)\r\nGetInstruction=" + code +
              "\r\nSetInstruction=1B 1D 1E 04 " + code + "\r\nParameterCount=" + (two ? "2" : none ? "0" : "1") +
              "\r\nRuleType=ENUM\r\nRule.EN=-3=Minus three\\r-1=Minus one\\r2=Two\\r300=Wide\r\nDefault=2\r\n\r\n";
    }
  };
  group(1, n1);
  group(2, n2);
  return text;
}

TEST_F(GroupDialogsTest, SubGroupLayoutFollowsItsItemCountAtEveryShowingOfTheOneInstance) {
  UsePrinter(kRk210);
  SchemeOptions = test::ModelFromText(GroupMenu(1, 9));
  struct Case {
    int subGroup;
    int width, height, panels;
  } cases[] = {
      {2, 699, 468, 8},  // nine items: eight shown, four wide
      {1, 183, 300, 1},  // one item: 3 + 170 + 10
      {2, 699, 468, 8},
  };
  TFormSetGroupItem* first = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subGroup);
    TFormSetGroupItem& d = ShowSubGroup(c.subGroup, "Roll");
    if (!first) first = &d;
    EXPECT_EQ(&d, first);
    EXPECT_EQ(d.OuterWidth(), c.width);
    EXPECT_EQ(d.OuterHeight(), c.height);
    for (int n = 1; n <= 8; ++n)
      EXPECT_EQ(Child<QWidget>(&d, ("pnlItem" + std::to_string(n)).c_str())->isVisible(), n <= c.panels) << n;
    // The note is text: its first %s is the caption, nothing else is formatted.
    EXPECT_EQ(Child<QLabel>(&d, "lblInfo")->text(), "Group of Roll at 100% (%d stays)");
    d.close();
  }
  // Four items after a one-item showing get the designed width back.
  SchemeOptions = test::ModelFromText(GroupMenu(4, 1));
  TFormSetGroupItem& d = ShowSubGroup(1);
  EXPECT_EQ(d.OuterWidth(), TFormSetGroupItem::kDesignedClientWidth);
  d.close();
  TFormSetGroupItem& one = ShowSubGroup(2);
  EXPECT_EQ(one.OuterWidth(), 183);
  one.close();
  TFormSetGroupItem& again = ShowSubGroup(1);
  EXPECT_EQ(again.OuterWidth(), TFormSetGroupItem::kDesignedClientWidth);
  again.close();
}

TEST_F(GroupDialogsTest, SubGroupComposesSignedValuesAndSendsOnlyTheFrameWithoutASelection) {
  UsePrinter(kRk210);
  SchemeOptions = test::ModelFromText(GroupMenu(4, 1));
  TFormSetGroupItem& d = ShowSubGroup(1);
  Frames(kRk210Serial);
  // Nothing selected (the printer knows none of these codes): only the enter and save frames.
  QTest::mouseClick(Child<QPushButton>(&d, "btnSet"), Qt::LeftButton);
  EXPECT_EQ(FramesWhen(kRk210Serial, 2), (std::vector<std::string>{kEnter, kSave}));

  TFormSetGroupItem& e = ShowSubGroup(1);
  ClickRow(Child<QListWidget>(&e, "lst1"), 1);  // one byte, -1
  ClickRow(Child<QListWidget>(&e, "lst2"), 0);  // two bytes, -3
  ClickRow(Child<QListWidget>(&e, "lst3"), 2);  // no value bytes
  ClickRow(Child<QListWidget>(&e, "lst4"), 1);  // one byte, -1
  EXPECT_EQ(e.ComposeGroupCommand(),
            kEnter + " 1B 1D 1E 04 71 FF 1B 1D 1F 1B 1D 1E 04 72 03 80 1B 1D 1F 1B 1D 1E 04 73 1B 1D 1F "
                     "1B 1D 1E 04 74 FF 1B 1D 1F " + kSave);
  // 300 does not fit one byte: refused with a box naming the range, nothing is sent.
  ClickRow(Child<QListWidget>(&e, "lst4"), 3);
  Frames(kRk210Serial);
  boxes_.boxes.clear();
  QTest::mouseClick(Child<QPushButton>(&e, "btnSet"), Qt::LeftButton);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, ValueDoesNotFitText(1, 300));
  EXPECT_NE(boxes_.boxes[0].text.find("300"), std::string::npos);
  EXPECT_TRUE(e.isVisible());
  EXPECT_TRUE(Frames(kRk210Serial).empty());
  e.close();

  // A set command in the menu that is not hex text is refused with a box; nothing is sent.
  std::string bad = GroupMenu(4, 1);
  bad.replace(bad.find("SetInstruction=1B 1D 1E 04 71"), 29, "SetInstruction=1B 1D 1E 04 7G");
  SchemeOptions = test::ModelFromText(bad);
  TFormSetGroupItem& f = ShowSubGroup(1);
  Frames(kRk210Serial);
  ClickRow(Child<QListWidget>(&f, "lst1"), 2);
  boxes_.boxes.clear();
  QTest::mouseClick(Child<QPushButton>(&f, "btnSet"), Qt::LeftButton);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_NE(boxes_.boxes[0].text.find("\"Item 1\" (G1I1) in the printer menu is not valid hex text"), std::string::npos)
      << boxes_.boxes[0].text;
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(Frames(kRk210Serial).empty());
  f.close();
}

TEST_F(GroupDialogsTest, EachGroupDialogIsMadeOnceBesideTheWindowTheItemDialogBelongsTo) {
  UsePrinter(kRk210);
  // Main window modes: the item dialog belongs to the main window, which keeps the instances.
  auto main = std::make_unique<QWidget>();
  auto item = std::make_unique<TfrmSetItem>(main.get());
  QPointer<TFormSetGroupItem> sub = SubGroupDialogInstance(item.get());
  QPointer<TfrmInvoiceType_SetGruop> card = CardGroupDialogInstance(item.get());
  EXPECT_EQ(sub->parentWidget(), main.get());
  EXPECT_EQ(card->parentWidget(), main.get());
  // A later item dialog of the same window gets the same ones.
  item = std::make_unique<TfrmSetItem>(main.get());
  EXPECT_EQ(SubGroupDialogInstance(item.get()), sub.data());
  EXPECT_EQ(CardGroupDialogInstance(item.get()), card.data());
  item.reset();
  main.reset();
  EXPECT_TRUE(sub.isNull());
  EXPECT_TRUE(card.isNull());
  // Run mode 1: the item dialog is the application's window and keeps them itself.
  TfrmSetItem alone;
  EXPECT_EQ(SubGroupDialogInstance(&alone)->parentWidget(), &alone);
}

TEST_F(GroupDialogsTest, SubGroupWithoutAPageIsAClearMessageAndOpensNothing) {
  UsePrinter(kRk210);
  item_ = std::make_unique<TfrmSetItem>();
  // 65 is past the last sub-group; 129 would wrap round a byte onto the base page.
  for (int32_t group : {65, 129, -1}) {
    SCOPED_TRACE(group);
    boxes_.boxes.clear();
    OpenSubGroupDialog("Roll", group, item_.get());
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.OutOfIndex + "\r\nSubGroup out of index: " + std::to_string(group));
    EXPECT_EQ(boxes_.boxes[0].icon, MsgIcon::Error);
    EXPECT_FALSE(SubGroupDialogInstance(item_.get())->isVisible());
  }
  TFormSetGroupItem* d = SubGroupDialogInstance(item_.get());
  d->SetParameters("x", 64);
  EXPECT_EQ(d->m_pm, 191);
  EXPECT_THROW(d->SetParameters("x", 65), SubGroupOutOfIndex);
  EXPECT_EQ(d->m_pm, 191);
}

TEST_F(GroupDialogsTest, SubGroupTellsWhenThePrinterStopsAnsweringOrLeavesTheBus) {
  UsePrinter(kRk210);
  Control(kRk210Serial, "set 30 3");
  TFormSetGroupItem& d = ShowSubGroup(1);
  EXPECT_EQ(Selected(Child<QListWidget>(&d, "lst1")), 3);  // the printer's 9600 bps
  d.close();

  // A slow printer: the window keeps painting while the group is read.
  Control(kRk210Serial, "fault delay 1500 on=0503 times=1");
  GapProbe probe;
  TFormSetGroupItem& slow = ShowSubGroup(1);
  EXPECT_LT(probe.Stop(), 500) << "the window stopped painting";
  EXPECT_EQ(Selected(Child<QListWidget>(&slow, "lst1")), 3);
  slow.close();

  // No reply: a box, and the values the model holds from before are not shown as the printer's.
  Control(kRk210Serial, "fault silence on=0503");
  boxes_.boxes.clear();
  TFormSetGroupItem& silent = ShowSubGroup(1);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.ReadTimeout);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(Selected(Child<QListWidget>(&silent, ("lst" + std::to_string(n)).c_str())), -1);
  silent.close();
  // With AffirmReadDisable on, a failed read is not told (as everywhere in the program).
  SchemeOptions->SetAffirmReadDisableStatus(true);
  boxes_.boxes.clear();
  ShowSubGroup(1);
  EXPECT_TRUE(boxes_.boxes.empty());
  SchemeOptions->SetAffirmReadDisableStatus(false);
  Control(kRk210Serial, "clear");

  // The printer leaves the bus before Set (an unplugged USB printer is offline): a box, the
  // dialog stays.
  ClickRow(Child<QListWidget>(&silent, "lst1"), 4);
  Control(kRk210Serial, "unplug");
  boxes_.boxes.clear();
  QTest::mouseClick(Child<QPushButton>(&silent, "btnSet"), Qt::LeftButton);
  Control(kRk210Serial, "plug");
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.PrinterNotFound);
  EXPECT_TRUE(silent.isVisible());
  EXPECT_EQ(Control(kRk210Serial, "get 30"), "3\n");
  silent.close();
}

// In every language the lists of a group show their titles and entries whole, and the media
// type list of the RK-330 (five entries) shows all five.
TEST_F(GroupDialogsTest, ListsAreSizedToTheirTextsInEveryLanguage) {
  struct Lang {
    TProgramLanguage language;
  } langs[] = {{plEN}, {plCN}, {plCHT}, {plJP}};
  for (const Lang& l : langs) {
    SCOPED_TRACE(LanguageCode(l.language));
    LoadGlobalStrings("RESSTRING", l.language);
    UsePrinter(kRk210);
    TFormSetGroupItem& interface = ShowSubGroup(1);
    ExpectListsShowTheirTexts(&interface, std::min(interface.m_iItems, 8));
    interface.close();
    UsePrinter(kRk330);
    TFormSetGroupItem& cutSheet = ShowSubGroup(64);
    ExpectListsShowTheirTexts(&cutSheet, std::min(cutSheet.m_iItems, 8));
    cutSheet.close();
    item_.reset();
    TfrmSetItem& media = OpenItem("MediaType");
    auto* list = Child<QListWidget>(&media, "lst2");
    ASSERT_EQ(list->count(), 5);
    for (int row = 0; row < list->count(); ++row)
      EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(row)))) << "entry " << row;
    item_.reset();
  }
  LoadGlobalStrings("RESSTRING", plEN);
}

// On a network queue the group dialogs cannot reach the printer: each says so once, in a box
// that names the road, sends nothing and closes.
TEST_F(GroupDialogsTest, OnANetworkQueueEachGroupDialogSaysOnceThatItNeedsUsb) {
  UsePrinter(kRk210);
  PrinterName = kRk210Net;
  const std::string needsUsb = "These settings are read and written over USB only, and the printer \"RK210NET\"";
  Frames(kRk210Serial);
  boxes_.boxes.clear();
  TFormSetGroupItem& sub = ShowSubGroup(1);
  test::Pump(100);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_TRUE(boxes_.boxes[0].text.starts_with(needsUsb)) << boxes_.boxes[0].text;
  EXPECT_FALSE(sub.isVisible());
  boxes_.boxes.clear();
  TfrmInvoiceType_SetGruop& card = ShowCard(3);
  test::Pump(100);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_TRUE(boxes_.boxes[0].text.starts_with(needsUsb)) << boxes_.boxes[0].text;
  EXPECT_FALSE(card.isVisible());
  EXPECT_TRUE(Frames(kRk210Serial).empty());
}

// ---- the card group dialog ---------------------------------------------------------------

// A click on the empty part of a list (or a Ctrl-click on its chosen entry) keeps the choice, so
// Set still writes that value instead of silently leaving it out.
TEST_F(GroupDialogsTest, CardClicksBesideTheEntriesKeepTheChoice) {
  UsePrinter(kRk210);
  Control(kRk210Serial, "set 0F 1");
  TfrmInvoiceType_SetGruop& d = ShowCard(3);
  auto* list = Child<QListWidget>(&d, "lst4");
  const int chosen = Selected(list);
  ASSERT_EQ(chosen, 2);  // the printer's copy mode 1 (entry 0 is Auto)
  const QRect last = list->visualItemRect(list->item(list->count() - 1));
  ASSERT_LT(last.bottom() + 4, list->viewport()->height()) << "the list has no empty part to click";
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, list->viewport()->height() - 2));
  EXPECT_EQ(Selected(list), chosen);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->visualItemRect(list->item(chosen)).center());
  EXPECT_EQ(Selected(list), chosen);
  Frames(kRk210Serial);
  QTest::mouseClick(Child<QPushButton>(&d, "btnSet"), Qt::LeftButton);
  const std::vector<std::string> frames = FramesWhen(kRk210Serial, 5);
  EXPECT_NE(std::find(frames.begin(), frames.end(), "1B 1D 1E 00 10 01 1B 1D 1F"), frames.end())
      << ::testing::PrintToString(frames);
  d.close();
}

TEST_F(GroupDialogsTest, PassbookFromTheItemDialogReadsFourValuesAndWritesThemInOneCommand) {
  UsePrinter(kRk210);
  for (const char* v : {"set 4B -19", "set 0A 3", "set 0F 0", "set 4D 180"}) Control(kRk210Serial, v);
  OpenItem("MediaType");
  Frames(kRk210Serial);
  std::vector<std::string> readFrames;
  const bool came = SetAndActInGroup(4, [&](QWidget* w) {
    auto* d = qobject_cast<TfrmInvoiceType_SetGruop*>(w);
    WaitRead(d);
    EXPECT_EQ(d->windowTitle(), "Passbook");
    EXPECT_EQ(d->FormWidth(), 710);
    EXPECT_TRUE(Child<QWidget>(d, "pnlItem2")->isVisible());
    EXPECT_EQ(Child<QWidget>(d, "pnlItem3")->x(), 349);
    EXPECT_EQ(Child<QWidget>(d, "pnlItem4")->x(), 524);
    readFrames = Frames(kRk210Serial);
    auto* lst1 = Child<QListWidget>(d, "lst1");
    EXPECT_EQ(Selected(lst1), 0);  // -19/60 inch, read from 13 80
    EXPECT_EQ(lst1->item(0)->text(), "-19/60 Inch (-8.04mm)");
    EXPECT_EQ(Selected(Child<QListWidget>(d, "lst3")), 3);
    auto* lst4 = Child<QListWidget>(d, "lst4");
    EXPECT_EQ(Selected(lst4), 1);  // one part
    EXPECT_EQ(lst4->item(0)->text(), "Auto");
    auto* medt1 = Child<QLineEdit>(d, "medt1");
    EXPECT_EQ(medt1->text(), "76.0");
    ClickRow(lst1, 25);                            // 6/60 inch
    ClickRow(Child<QListWidget>(d, "lst3"), 0);
    ClickRow(lst4, 0);                             // automatic
    medt1->clear();
    QTest::keyClicks(medt1, "101.6");              // 240/60 inch
    boxes_.boxes.clear();
    QTest::mouseClick(Child<QPushButton>(d, "btnSet"), Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
  });
  ASSERT_TRUE(came);
  ASSERT_FALSE(readFrames.empty());
  EXPECT_EQ(readFrames.back(), "1B 1D 1E 05 03 04 4B 0A 0F 4D 1B 1D 1F");
  EXPECT_EQ(FramesWhen(kRk210Serial, 6),
            (std::vector<std::string>{kEnter, "1B 1D 1E 04 13 06 00 1B 1D 1F", "1B 1D 1E 00 1A F0 00 1B 1D 1F",
                                      "1B 1D 1E 00 0B 00 1B 1D 1F", "1B 1D 1E 00 10 07 1B 1D 1F", kSave}));
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(Control(kRk210Serial, "get 4D"), "240\n");
  EXPECT_EQ(Control(kRk210Serial, "get 4B"), "6\n");
  EXPECT_EQ(Control(kRk210Serial, "get 0F"), "7\n");
}

TEST_F(GroupDialogsTest, CardOnTheRk330LeavesThePageHeightOutOfTheReadAndTheWrite) {
  UsePrinter(kRk330);
  for (const char* v : {"set 4B 12", "set 0A 5", "set 0F 6"}) Control(kRk330Serial, v);
  OpenItem("MediaType");
  Frames(kRk330Serial);
  std::vector<std::string> readFrames;
  const bool came = SetAndActInGroup(3, [&](QWidget* w) {
    auto* d = qobject_cast<TfrmInvoiceType_SetGruop*>(w);
    WaitRead(d);
    EXPECT_EQ(d->FormWidth(), 540);
    EXPECT_FALSE(Child<QWidget>(d, "pnlItem2")->isVisible());
    EXPECT_EQ(Child<QWidget>(d, "pnlItem3")->x(), 178);
    EXPECT_EQ(Child<QWidget>(d, "pnlItem4")->x(), 353);
    readFrames = Frames(kRk330Serial);
    EXPECT_EQ(Selected(Child<QListWidget>(d, "lst1")), 31);
    EXPECT_EQ(Selected(Child<QListWidget>(d, "lst3")), 5);
    EXPECT_EQ(Selected(Child<QListWidget>(d, "lst4")), 7);  // seven parts
    ClickRow(Child<QListWidget>(d, "lst1"), 0);             // -19/60 inch
    QTest::mouseClick(Child<QPushButton>(d, "btnSet"), Qt::LeftButton);
  });
  ASSERT_TRUE(came);
  ASSERT_FALSE(readFrames.empty());
  EXPECT_EQ(readFrames.back(), "1B 1D 1E 05 03 03 4B 0A 0F 1B 1D 1F");
  EXPECT_EQ(FramesWhen(kRk330Serial, 5),
            (std::vector<std::string>{kEnter, "1B 1D 1E 04 13 13 80 1B 1D 1F", "1B 1D 1E 00 0B 05 1B 1D 1F",
                                      "1B 1D 1E 00 10 06 1B 1D 1F", kSave}));
  EXPECT_EQ(Control(kRk330Serial, "get 4B"), "-19\n");
}

TEST_F(GroupDialogsTest, MeasurementShowsThePrintersCardLengthWhileTheWindowKeepsPainting) {
  UsePrinter(kRk330);
  TfrmInvoiceType_SetGruop& d = ShowCard(4);
  Frames(kRk330Serial);
  auto* medt1 = Child<QLineEdit>(&d, "medt1");
  auto* detect = Child<QPushButton>(&d, "btnDetect");

  // Cancelled at the prompt: nothing is sent.
  boxes_.answer = MsgAnswer::Cancel;
  QTest::mouseClick(detect, Qt::LeftButton);
  EXPECT_TRUE(Frames(kRk330Serial).empty());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.PutTheCard);
  EXPECT_EQ(boxes_.boxes[0].buttons, MsgButtons::OkCancel);

  boxes_.answer = MsgAnswer::Ok;
  boxes_.boxes.clear();
  bool waited = false;
  test::OnNextModal([&](QWidget* w) { waited = qobject_cast<TfrmWaiting*>(w) != nullptr && d.waitDlg1 == w; });
  GapProbe probe;
  QTest::mouseClick(detect, Qt::LeftButton);
  const qint64 gap = probe.Stop();
  EXPECT_TRUE(waited);
  EXPECT_EQ(d.waitDlg1, nullptr);
  EXPECT_LT(gap, 500) << "the window stopped painting";
  EXPECT_EQ(boxes_.boxes.size(), 1u);  // only the prompt
  EXPECT_EQ(FramesWhen(kRk330Serial, 2),
            (std::vector<std::string>{"1B 1D 1E 00 1B 00 00 1B 1D 1F", "1B 1D 1E 05 03 01 4E 1B 1D 1F"}));
  EXPECT_EQ(medt1->text(), "102.0");  // 240/60 inch = 101.6 mm
  EXPECT_EQ(detect->toolTip(), "f0");

  // Another card: 180/60 inch = 76.2 mm shows as 76.0, the hint as b4.
  Control(kRk330Serial, "card-length 180");
  QTest::mouseClick(detect, Qt::LeftButton);
  EXPECT_EQ(medt1->text(), "76.0");
  EXPECT_EQ(detect->toolTip(), "b4");
  Control(kRk330Serial, "card-length " + std::to_string(kRk330CardLength));
  d.close();
}

TEST_F(GroupDialogsTest, CardHeightBoxTakesDigitsOnlyAndAnInvalidHeightSendsNothing) {
  UsePrinter(kRk210);
  TfrmInvoiceType_SetGruop& d = ShowCard(4);
  auto* medt1 = Child<QLineEdit>(&d, "medt1");
  medt1->clear();
  QTest::keyClicks(medt1, "7a6-,.x2");
  EXPECT_EQ(medt1->text(), "76.2");
  QTest::keyClick(medt1, Qt::Key_Backspace);
  EXPECT_EQ(medt1->text(), "76.");
  // Nor can letters come in by the keyboard's paste.
  QApplication::clipboard()->setText("abc");
  QTest::keyClick(medt1, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(medt1->text(), "76.");

  struct Case {
    const char* text;
    bool valid;
    const char* heightFrame;  // null: none sent
  } cases[] = {
      {"", false, nullptr},
      {".", false, nullptr},
      {"99999", false, nullptr},  // beyond what the printer can hold
      {"1", true, nullptr},       // 1 mm or less sends no height
      {"76.2", true, "1B 1D 1E 00 1A B4 00 1B 1D 1F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TfrmInvoiceType_SetGruop& e = ShowCard(4);
    Frames(kRk210Serial);
    boxes_.boxes.clear();
    Child<QLineEdit>(&e, "medt1")->setText(c.text);
    QTest::mouseClick(Child<QPushButton>(&e, "btnSet"), Qt::LeftButton);
    // A valid height writes the open and save frames and the three lists, and the height when sent.
    const std::vector<std::string> frames =
        c.valid ? FramesWhen(kRk210Serial, c.heightFrame ? 6 : 5) : Frames(kRk210Serial);
    if (!c.valid) {
      EXPECT_TRUE(frames.empty());
      ASSERT_EQ(boxes_.boxes.size(), 1u);
      EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.PaperLengthInvalid);
      EXPECT_EQ(boxes_.boxes[0].caption, GlobalStrings.ErrorTitle);
      EXPECT_TRUE(e.isVisible());
      e.close();
      continue;
    }
    EXPECT_FALSE(e.isVisible());
    const bool sent = std::find_if(frames.begin(), frames.end(), [](const std::string& f) {
                        return f.starts_with("1B 1D 1E 00 1A");
                      }) != frames.end();
    EXPECT_EQ(sent, c.heightFrame != nullptr);
    if (c.heightFrame) {
      EXPECT_NE(std::find(frames.begin(), frames.end(), c.heightFrame), frames.end());
    }
  }
}

TEST_F(GroupDialogsTest, CardRepliesThatAreShortMalformedOrMissingChangeNothing) {
  UsePrinter(kRk210);
  for (const char* v : {"set 4B 10", "set 0A 2", "set 0F 3", "set 4D 300"}) Control(kRk210Serial, v);
  TfrmInvoiceType_SetGruop& d = ShowCard(4);
  auto* lst1 = Child<QListWidget>(&d, "lst1");
  auto* medt1 = Child<QLineEdit>(&d, "medt1");
  ASSERT_EQ(Selected(lst1), 29);
  ASSERT_EQ(medt1->text(), "127.0");

  // Stray bytes ahead of the reply: the values are still found from its prefix.
  Control(kRk210Serial, "set 4B 11");
  Control(kRk210Serial, "fault garbage 3 on=0503 times=1");
  EXPECT_TRUE(d.btnReadClick());
  EXPECT_EQ(Selected(lst1), 30);

  Control(kRk210Serial, "set 4B 12");
  struct Case {
    const char* fault;
  } cases[] = {
      {"fault truncate 12 on=0503 times=1"},      // cut before the page height
      {"fault garbage bytes=1B1D1E0503 on=0503 times=1"},  // a second prefix shifts every place
      {"fault silence on=0503 times=1"},          // no reply at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Control(kRk210Serial, c.fault);
    boxes_.boxes.clear();
    EXPECT_FALSE(d.btnReadClick());
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.ReadTimeout);
    EXPECT_EQ(Selected(lst1), 30);
    EXPECT_EQ(medt1->text(), "127.0");
    Control(kRk210Serial, "clear");
  }

  // A measurement that gets no answer leaves the box empty, with a message.
  Control(kRk210Serial, "fault silence on=0503");
  boxes_.boxes.clear();
  QTest::mouseClick(Child<QPushButton>(&d, "btnDetect"), Qt::LeftButton);
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[1].text, GlobalStrings.ReadTimeout);
  EXPECT_EQ(medt1->text(), "");
  Control(kRk210Serial, "clear");

  // The printer leaves the bus before Set (an unplugged USB printer is offline): a box, the
  // dialog stays open.
  medt1->setText("76.2");
  Control(kRk210Serial, "unplug");
  boxes_.boxes.clear();
  QTest::mouseClick(Child<QPushButton>(&d, "btnSet"), Qt::LeftButton);
  Control(kRk210Serial, "plug");
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.PrinterNotFound);
  EXPECT_TRUE(d.isVisible());
  d.close();
}

TEST(CardGroupUnits, RoundingAndReplyParsing) {
  struct Round {
    double in, out;
  } rounds[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {0.5, 0}, {1.4999, 1}, {76.2, 76}};
  for (const Round& r : rounds) EXPECT_EQ(RoundHalfEven(r.in), r.out) << r.in;
  EXPECT_EQ(SixtiethsToMillimetreText(180), "76.0");
  EXPECT_EQ(SixtiethsToMillimetreText(12), "05.0");
  EXPECT_EQ(SixtiethsToMillimetreText(-12), "-05.0");
  EXPECT_EQ(MillimetreTextToSixtieths("76.2"), 180);
  EXPECT_EQ(MillimetreTextToSixtieths("-5"), std::nullopt);

  const uint8_t good[] = {0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x04, 0x4B, 0x02, 0x13, 0x80, 0x0A, 0x01,
                          0x05, 0x0F, 0x01, 0x07, 0x4D, 0x02, 0xB4, 0x00, 0x1B, 0x1D, 0x1F};
  const std::optional<CardGroupValues> v = ParseCardGroupReply(good, sizeof good, true);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->topOfForm, -19);
  EXPECT_EQ(v->leftMargin, 5);
  EXPECT_EQ(v->copyMode, 7);
  EXPECT_EQ(v->pageHeight, 180);
  // Every length short of the page height, read with it, is refused; never read past the end.
  for (size_t n = 0; n < 20; ++n) EXPECT_FALSE(ParseCardGroupReply(good, n, true)) << n;
  EXPECT_TRUE(ParseCardGroupReply(good, 16, false));
  const uint8_t measured[] = {0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x01, 0x4E, 0x02, 0xB4, 0x00, 0x1B, 0x1D, 0x1F};
  EXPECT_EQ(ParseCardLengthReply(measured, sizeof measured), 0xB4);
  EXPECT_EQ(ParseCardLengthReply(measured, 9), std::nullopt);
}

}  // namespace
}  // namespace talvoris
