// The item settings dialog on the offscreen platform, against the printer emulator on a private
// virtual USB bus, the driver service run in the test's own process (printers found through a
// table) and a private cupsd whose queue stands for the printer: the layouts, the reading at
// showing through the driver channel, the framed set command and its read-back, every box of
// the setting path, the group dialogs, cancelling, the web link, the export on closing in run
// mode 1 and the run mode 1 entry point. Message boxes are recorded, never shown.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "app/startup.h"
#include "comm/driver_protocol.h"
#include "comm/printer_info.h"
#include "driver/driver_service.h"
#include "emulator/clock.h"
#include "emulator/server.h"
#include "menu/scheme_options.h"
#include "platform/strings.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "portlib/device_id.h"
#include "portlib/portlib.h"
#include "tests/support/child_process.h"
#include "tests/support/cups_server.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/driver_test_support.h"
#include "tests/unit/exchange_test_support.h"
#include "ui/item_dialogs.h"
#include "ui/qt_platform.h"
#include "ui/set_item_dialog.h"
#include "tests/gui/gap_probe.h"

namespace talvoris {
namespace {

using test::GapProbe;

// The serial and the device id make up the USB address that both the cupsd queue and the resolver
// map kQueue to. The emulated printer takes the same serial, so a change here must reach all
// three.
constexpr char kQueue[] = "RKTEST";
constexpr char kSerial[] = "RKSET-0001";
constexpr char kDeviceId[] = "MFG:Talvoris;MDL:RK-210;CLS:PRINTER;";
// The longest wait for a dialog's reading at showing, far above the service's 600 ms for a first
// byte and 150 ms of silence.
constexpr int kWaitMs = 15000;

// Item positions on the base page of the test menu.
enum Item {
  // These positions serve as CurrentItem and as indexes into the names in Title(). The sections in
  // MenuText count from one, so kDensity = 0 is BaseItem01 and kOffset = 4 is BaseItem05; the
  // three orders must stay in step.
  kDensity = 0,  // 20: 4 titles, one byte
  kSpeed,        // 21: 3 titles
  kSwitch,       // 22: 2 titles, 0 and -1
  kFonts,        // 23: multi-choice, 5 titles
  kOffset,       // 24: 11 titles, two bytes, -5 ... 300
  kTen,          // 25: 10 titles, value 1 twice
  kNoRule,       // 26: no rule
  kPicture,      // 27: 1 title
  kGroup,        // 28: sub-group 1, 3 titles
  kMedia,        // 29: sub-group 64, 5 titles
  kManyFonts,    // 2A: multi-choice, 26 titles
  kBadSet,       // reads 20; its set command is not hex text (the emulator's menu stops before it)
  kItemCount
};

// The parts of the menu that tests vary. The defaults give the full menu of twelve base items, the
// last with a faulty set command.
struct MenuOptions {
  bool affirmReadDisable = false;
  std::string printerName = "Talvoris RK-210";
  std::string webAddress = "https://www.talvoris.example/support";
  // Changes the ItemCount line alone; the text of all twelve sections is written whatever the
  // count.
  int itemCount = kItemCount;
  std::string badSet = "1B 1D 1E 04 2G";
  std::string badSetRule = "0=Light\\r1=Normal\\r2=Dark\\r3=Extra dark";
};

// Builds the menu as the text of an ini file. The emulator and the program's model are both fed
// from it, so instruction codes, byte counts and defaults agree on the two sides.
std::string MenuText(const MenuOptions& o) {
  std::string many;
  // Gives "1=Font 1\r2=Font 2..." where the \r is a backslash and a letter, the separator inside a
  // rule, and no line break. Twenty-six entries are two more than a three-byte value has bits.
  for (int i = 1; i <= 26; ++i) many += (i > 1 ? "\\r" : "") + std::to_string(i) + "=Font " + std::to_string(i);
  // Writes one base item. An empty rule leaves out both rule lines, sub-group 0 leaves out its
  // line, and an empty `set` becomes the normal command: code 21 gives "1B 1D 1E 04 21".
  auto item = [](int n, const std::string& name, const std::string& code, const std::string& rule, int bytes,
                 int def, int subGroup = 0, const std::string& set = "") {
    char section[32];
    std::snprintf(section, sizeof section, "[BaseItem%02d]", n);
    std::string s = std::string(section) + "\r\nTaskIndex=" + std::to_string(n) + "\r\nName=" + name +
                    "\r\nIcon=" + name + "\r\nTitle.EN=" + name + " title\r\nNote.EN=About " + name +
                    ".\r\nGetInstruction=" + code + "\r\nSetInstruction=" + (set.empty() ? "1B 1D 1E 04 " + code : set) +
                    "\r\nParameterCount=" + std::to_string(bytes) + "\r\n";
    if (!rule.empty()) s += "RuleType=ENUM\r\nRule.EN=" + rule + "\r\n";
    s += "Default=" + std::to_string(def) + "\r\n";
    if (subGroup) s += "SubGroup=" + std::to_string(subGroup) + "\r\n";
    return s + "\r\n";
  };
  // The enter and save instructions here are the bytes of kEnterFrame and kSaveFrame, and the read
  // class, 01, the item's code and the tail make up GetFrame. A change on one side must be made on
  // the other.
  std::string text = "[GlobalSettings]\r\nPrinterName=" + o.printerName +
                     "\r\nMenuVersion=0\r\nEnterInstruction=1B 1D 1E 05 01 1B 1D 1F\r\n"
                     "SaveInstruction=1B 1D 1E 05 02 1B 1D 1F\r\nInstructionTail=1B 1D 1F\r\n"
                     "GetInstructionClass=1B 1D 1E 05 03\r\nReturnPrefix=1B 1D 1E 05 03\r\nAffirmReadDisable=" +
                     std::string(o.affirmReadDisable ? "1" : "0") + "\r\nSleepBeforeRead=50\r\nWebAddress=" +
                     o.webAddress + "\r\n\r\n[BaseSection]\r\nItemCount=" + std::to_string(o.itemCount) + "\r\n\r\n";
  text += item(1, "Density", "20", "0=Light\\r1=Normal\\r2=Dark\\r3=Extra dark", 1, 1);
  text += item(2, "Speed", "21", "0=High\\r1=Normal\\r2=Quiet", 1, 1);
  text += item(3, "Switch", "22", "0=Off\\r-1=On", 1, 0);
  text += item(4, "Fonts", "23", "1=Draft\\r2=Roman\\r3=Sans\\r4=Script\\r5=Gothic", 3, 0);
  // Rows and values differ here: -5 is row 0, 0 is row 1 and 300 is row 10, so a test that mixed
  // up positions and values would fail.
  text += item(5, "Offset", "24", "-5=Minus five\\r0=Zero\\r1=One\\r2=Two\\r3=Three\\r4=Four\\r5=Five\\r6=Six\\r7=Seven\\r8=Eight\\r300=Far", 2, 0);
  // Value 1 stands at rows 1 and 9, for the test of a value that occurs twice in a rule.
  text += item(6, "Ten", "25", "0=A\\r1=B\\r2=C\\r3=D\\r4=E\\r5=F\\r6=G\\r7=H\\r8=I\\r1=B again", 1, 0);
  text += item(7, "NoRule", "26", "", 1, 0);
  text += item(8, "Picture", "27", "0=Only", 1, 0);
  text += item(9, "Group", "28", "0=First\\r1=Second\\r2=Third", 1, 0, 1);
  text += item(10, "Media", "29", "0=Roll\\r1=Form\\r2=Cut\\r3=Card\\r4=Passbook", 1, 0, 64);
  text += item(11, "ManyFonts", "2A", many, 3, 0);
  // The one maintenance item has both a note and an explanation, so a test can tell which of the
  // two the dialog shows.
  text += "[MaintenanceSection]\r\nItemCount=1\r\n\r\n[MaintenanceItem01]\r\nName=Clean\r\nIcon=Ink_Clean\r\n"
          "Title.EN=Clean title\r\nNote.EN=A note.\r\nExplain.EN=Cleans the print head.\r\nGetInstruction=30\r\n"
          "SetInstruction=1B 1D 1E 04 30\r\nParameterCount=1\r\nRuleType=ENUM\r\nRule.EN=0=Off\\r1=Once\\r2=Twice\r\n"
          "Default=0\r\n\r\n";
  // Shares code 20 with Density, so it can be read from the emulator, whose item count stops
  // before it. Its place after the maintenance section does not matter, as the section name
  // carries the number.
  text += item(12, "BadSet", "20", o.badSetRule, 1, 1, 0, o.badSet);
  return text;
}

std::string Title(Item i) {
  static const char* names[] = {"Density", "Speed", "Switch", "Fonts", "Offset", "Ten",
                                "NoRule", "Picture", "Group", "Media", "ManyFonts", "BadSet"};
  return std::string(names[i]) + " title";
}

// The request that reads one item: GetFrame("21") is "1B 1D 1E 05 03 01 21 1B 1D 1F".
std::string GetFrame(const std::string& code) { return "1B 1D 1E 05 03 01 " + code + " 1B 1D 1F"; }
// A setting goes out between these two frames: enter, the set command, save.
const std::string kEnterFrame = "1B 1D 1E 05 01 1B 1D 1F";
const std::string kSaveFrame = "1B 1D 1E 05 02 1B 1D 1F";

// What the tests compare of a message box. The buttons it offered are not kept.
struct Box {
  std::string text;
  std::string caption;
  MsgIcon icon;
  bool operator==(const Box&) const = default;
};
// Lets gtest print a differing box as caption, icon number and text. It stands in the namespace of
// Box so that gtest's lookup finds it.
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "{" << b.caption << " / " << static_cast<int>(b.icon) << " / " << b.text << "}";
}

// One QApplication and one cupsd (with the printer's queue) for the whole program.
class GuiRoad : public ::testing::Environment {
 public:
  // The platform variable must be set before the QApplication is made, since Qt picks its platform
  // plugin there.
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because QApplication keeps using argc and argv for as long as it lives, which is
    // longer than this method runs.
    static int argc = 1;
    static char name[] = "set_item_dialog_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    // The expected texts are taken from GlobalStrings, so it has to be loaded before a test runs;
    // the fixed language keeps the texts independent of the environment.
    LoadGlobalStrings("RESSTRING", plEN);
    // An exception becomes a fatal failure of the environment, and gtest then runs no tests, which
    // could not do without the queue.
    try {
      test::CupsServerOptions options;
      options.usb_backend = TALVORIS_USB_BACKEND;
      cups_ = std::make_unique<test::CupsServer>(options);
      cups_->AddUsbQueue(kQueue, BuildUsbUri(kDeviceId, kSerial), "RK-210");
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override {
    cups_.reset();
    app_.reset();
  }
  // Valid between SetUp and TearDown, where the pointer behind it is set.
  test::CupsServer& Cups() { return *cups_; }

 private:
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<test::CupsServer> cups_;
};

// Registered while the program's statics are built, so before the tests start. gtest owns and
// deletes the object; this pointer is for reaching the cupsd.
GuiRoad* const g_road = static_cast<GuiRoad*>(::testing::AddGlobalTestEnvironment(new GuiRoad));

// Puts a whole printing path behind the dialog: the window on the test's thread, the driver
// service on a second, the emulator on a third, joined by a socket and the virtual USB bus. Tests
// drive the window, then check the frames and values at the emulator, the model in SchemeOptions
// and the boxes recorded in boxes_.
class SetItemDialogTest : public test::VirtualBusTest {
 protected:
  // The steps build on each other: the printer must be on the bus before the ports are listed, and
  // the resolver must know the queue before the service that uses it is made.
  void SetUp() override {
    VirtualBusTest::SetUp();
    // A fatal failure in the base class's SetUp ends that function alone, so it has to be asked
    // for here to stop this one too.
    ASSERT_FALSE(HasFatalFailure());
    env_.Set("TALVORIS_DRIVER_SOCKET", tmp_.File("driverd.sock"));
    // Names a program that does not exist, so no driver process can be started from this path; the
    // tests depend on the service run below.
    env_.Set("TALVORIS_DRIVERD", tmp_.File("no-such-program"));

    emulator::ServerOptions options;
    options.bus_dir = BusDir();
    emulator::PrinterOptions printer;
    printer.model = "RK-210";
    printer.serial = kSerial;
    printer.bus_name = "1";
    MenuOptions printerMenu;
    // An index used as a count: kBadSet is 11, so the emulator's menu holds items 0 to 10 and ends
    // before the faulty one.
    printerMenu.itemCount = kBadSet;
    printer.menu_file = tmp_.Write("printer.Dat", MenuText(printerMenu));
    options.printers.push_back(printer);
    std::string error;
    emulator_ = emulator::Server::Create(options, clock_, error);
    ASSERT_TRUE(emulator_) << error;
    // Run blocks until Stop, so it needs its own thread; the test's thread must stay free for the
    // window's events.
    emulator_thread_ = std::thread([this] { emulator_->Run(); });
    std::vector<UsbPortEntry> ports = RefreshUsbPorts();
    ASSERT_EQ(ports.size(), 1u);
    resolver_.Add(kQueue, BuildUsbUri(kDeviceId, kSerial));

    DriverServiceOptions service;
    // Must be the path that TALVORIS_DRIVER_SOCKET was given above, or the dialog and the service
    // would not meet.
    service.socket_path = tmp_.File("driverd.sock");
    service.state_dir = tmp_.File("state");
    service.resolver = &resolver_;
    // How long the service waits for the start of a reply. It is kept short so that the cases with
    // a silent printer end well within kWaitMs.
    service.timing.first_byte_ms = 600;
    service.timing.silence_ms = 150;  // a read that blocked the window would show in the probes
    service.client_timeout_ms = 3000;
    service_ = DriverService::Create(service, error);
    ASSERT_TRUE(service_) << error;
    service_thread_ = std::thread([this] { service_->Run(); });

    LoadModel({});
    PrinterName = kQueue;
    // In this mode closing the dialog exports nothing; the export test sets mode 1 itself.
    RunMode = 100;
    CurrentPage = kPageBase;
    std::filesystem::create_directories(tmp_.File("work"));
    // The file the export in run mode 1 writes. It lies in the test's own folder.
    WorkBase = tmp_.File("work/") + kQueue;
    PrinterIniFile = WorkBase + ".ini";

    InstallQtPlatform();
    // Records the box and answers Ok at once, so no test stops at a modal window. The handler
    // holds `this`, which is why TearDown must put the previous one back.
    previous_boxes_ = SetMessageBoxHandler([this](const MessageBoxRequest& r) {
      boxes_.push_back({r.text, r.caption, r.icon});
      return MsgAnswer::Ok;
    });
    // Reports success without opening anything; the address is kept in opened_ for the tests to
    // compare.
    previous_web_ = SetWebAddressOpener([this](const QUrl& url) {
      opened_.push_back(url.toString().toStdString());
      return true;
    });
  }

  // Takes things down from the user's side: the dialog goes first, while its handlers, model and
  // service still exist, then the service, then the printer it talks to.
  void TearDown() override {
    dialog_.reset();
    SetWebAddressOpener(previous_web_);
    SetMessageBoxHandler(previous_boxes_);
    UninstallQtPlatform();
    SetSubGroupDialogOpener({});
    SetCardGroupDialogOpener({});
    SchemeOptions.reset();
    // A test may have stopped the queue, which all tests share. An exception is swallowed here
    // because leaving early would skip the joins below, and destroying a running std::thread ends
    // the program.
    try {
      g_road->Cups().StartQueue(kQueue);
    } catch (const std::exception&) {
    }
    // Null when SetUp stopped early. Otherwise Run must have returned and its thread been joined
    // before the object it runs in is deleted.
    if (service_) {
      service_->Stop();
      service_thread_.join();
      service_.reset();
    }
    if (emulator_) {
      emulator_->Stop();
      emulator_thread_.join();
      emulator_.reset();
    }
    ::shm_unlink(DriverBlockName(::getuid()).c_str());
    // Last, because the service and the emulator use the bus until their threads have ended.
    VirtualBusTest::TearDown();
  }

  // Replaces the program's model and leaves the emulator's menu alone, so a test can give the
  // program a menu that differs from the printer's.
  static void LoadModel(const MenuOptions& o) {
    IniFile ini = IniFile::FromBytes(MenuText(o));
    SchemeOptions = std::make_unique<TSchemeOptions2>();
    SchemeOptions->LoadDriverSettings(&ini);
    SchemeOptions->LoadSettings(&ini);
  }

  // Sends a command to the emulator and returns the answer without its closing "ok\n": "2\nok\n"
  // becomes "2\n". The min keeps the subtraction from wrapping when the answer is shorter than
  // three characters.
  std::string Control(const std::string& line) {
    std::string answer = emulator_->Control(line);
    EXPECT_TRUE(answer.ends_with("ok\n")) << line << ": " << answer;
    return answer.substr(0, answer.size() - std::min<size_t>(answer.size(), 3));
  }
  // The frames the printer received since the last call.
  std::vector<std::string> FramesReceived() {
    // Reading also empties the log, so tests call this and drop the result to start counting
    // afresh.
    std::vector<std::string> frames = test::FramesInLog(Control("log"));
    Control("log-clear");
    return frames;
  }

  // Shows the dialog for `item` and waits until its reading at showing has ended.
  TfrmSetItem& Open(Item item) {
    // Clears the boxes before showing, so that boxes_ afterwards holds what the reading brought
    // up. The earlier dialog is replaced, and references to it end here.
    CurrentItem = item;
    boxes_.clear();
    dialog_ = std::make_unique<TfrmSetItem>();
    dialog_->show();
    // Waits with the event loop running, which the reading needs. Running out of time is reported,
    // but the dialog is returned all the same.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_->FormShowDone(); }, kWaitMs));
    return *dialog_;
  }
  // A dialog laid out for `item` without showing it (nothing is read).
  TfrmSetItem& LayOut(Item item) {
    CurrentItem = item;
    dialog_ = std::make_unique<TfrmSetItem>();
    dialog_->SetupItemLayout();
    return *dialog_;
  }

  template <typename T>
  T* Child(const char* name) {
    // Finds the control by its object name. A missing one is reported as a failure and comes back
    // as null.
    T* child = dialog_->findChild<T*>(name);
    EXPECT_TRUE(child) << name;
    return child;
  }

  // Clicks the entries at `rows`, as a user would.
  void Pick(const std::vector<int>& rows) {
    // Follows the layout: radio buttons are named rg1_0, rg1_1 and so on, and list entries are
    // clicked through the mouse. In a multi-choice list a click toggles, so picking a chosen row
    // clears it.
    for (int row : rows) {
      if (dialog_->m_iShowMode == TfrmSetItem::kShowRadio) {
        QRadioButton* radio = Child<QRadioButton>(QString("rg1_%1").arg(row).toLatin1().constData());
        ASSERT_TRUE(radio);
        radio->click();
      } else {
        QListWidget* list = Child<QListWidget>("lst2");
        QListWidgetItem* entry = list->item(row);
        ASSERT_TRUE(entry) << row;
        // visualItemRect is in the coordinates of the visible part, so an entry outside it has to
        // be scrolled in before its centre can be clicked.
        list->scrollToItem(entry);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(entry).center());
      }
    }
  }
  // The entries the layout shows as chosen.
  std::vector<int> Chosen() {
    // Gives rows, not values. The row of a radio button is cut from its name: "rg1_2" without its
    // first four characters is 2. The sort makes the result independent of the order in which
    // children are found.
    std::vector<int> rows;
    if (dialog_->m_iShowMode == TfrmSetItem::kShowRadio) {
      for (QRadioButton* b : Child<QGroupBox>("rg1")->findChildren<QRadioButton*>()) {
        if (b->isChecked()) rows.push_back(b->objectName().mid(4).toInt());
      }
    } else {
      QListWidget* list = Child<QListWidget>("lst2");
      for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected()) rows.push_back(i);
      }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Clicks btnSet and returns the longest pause of the message loop meanwhile. With `insist`,
  // the user goes on clicking set and cancel and closing the window while the setting runs.
  qint64 ClickSet(bool insist = false) {
    // The click returns when the setting has ended, so callers can check boxes and frames right
    // away. Events go on being handled meanwhile, and the probe measures the longest gap between
    // them.
    QPushButton* set = Child<QPushButton>("btnSet");
    EXPECT_TRUE(set->isEnabled());
    TfrmSetItem* d = dialog_.get();
    // With `insist` the probe also calls the handlers of the buttons and closes the window in the
    // middle of the exchange. The raw pointer stays good because closing hides the dialog and
    // dialog_ still owns it.
    GapProbe probe(insist ? std::function<void()>([d] {
      d->btnSetClick();
      d->btnCancelClick();
      d->btnDefaultClick();
      d->close();
    })
                          : std::function<void()>());
    set->click();
    return probe.Stop();
  }
  // The value the program holds for the printer, as opposed to Control("get ..."), which asks the
  // emulator itself.
  static int32_t ValueCurrent(Item item) {
    TSettingItem it;
    SchemeOptions->GetItem(kPageBase, item, it);
    return it.ValueCurrent;
  }

  Box Success() const { return {GlobalStrings.SetPrinterSuccessI, GlobalStrings.HintTitle, MsgIcon::Information}; }

  test::EnvGuard env_;
  // The service and the emulator are given the resolver and the clock, so both are declared ahead
  // of them and destroyed after them.
  test::MapResolver resolver_;
  emulator::SystemClock clock_;
  std::unique_ptr<emulator::Server> emulator_;
  std::thread emulator_thread_;
  std::unique_ptr<DriverService> service_;
  std::thread service_thread_;
  std::unique_ptr<TfrmSetItem> dialog_;
  std::vector<Box> boxes_;
  std::vector<std::string> opened_;
  MessageBoxHandler previous_boxes_;
  WebAddressOpener previous_web_;
};

// ---- layout --------------------------------------------------------------------------------

TEST_F(SetItemDialogTest, TheLayoutFollowsTheNumberOfRuleTitles) {
  // One expected layout. Two or three titles give radio buttons with 21 pixels a row plus 200, so
  // 263 for Speed and 242 for Switch. A list is 260 high up to ten titles, 330 for eleven, and 320
  // for a multi-choice item.
  struct Case {
    Item item;
    int mode;
    const char* panel;
    int formHeight;
    int entries;
    QAbstractItemView::SelectionMode selection;
    const std::string* hint;
  } cases[] = {
      {kSpeed, TfrmSetItem::kShowRadio, "pnlType1", 3 * 21 + 200, 3, {}, nullptr},
      {kSwitch, TfrmSetItem::kShowRadio, "pnlType1", 2 * 21 + 200, 2, {}, nullptr},
      {kDensity, TfrmSetItem::kShowList, "pnlType2", 260, 4, QAbstractItemView::SingleSelection,
       &GlobalStrings.CanSelectAnItem},
      {kTen, TfrmSetItem::kShowList, "pnlType2", 260, 10, QAbstractItemView::SingleSelection,
       &GlobalStrings.CanSelectAnItem},
      {kOffset, TfrmSetItem::kShowList, "pnlType2", 330, 11, QAbstractItemView::SingleSelection,
       &GlobalStrings.CanSelectAnItem},
      {kNoRule, TfrmSetItem::kShowList, "pnlType2", 260, 0, QAbstractItemView::SingleSelection,
       &GlobalStrings.CanSelectAnItem},
      {kFonts, TfrmSetItem::kShowList, "pnlType2", 320, 5, QAbstractItemView::MultiSelection,
       &GlobalStrings.CanSelectMultiItem},
      // A 24-bit value has no bit for the 25th and 26th choices.
      {kManyFonts, TfrmSetItem::kShowList, "pnlType2", 320, 24, QAbstractItemView::MultiSelection,
       &GlobalStrings.CanSelectMultiItem},
      // One title: the picture layout; an item that is not an ink item keeps its set buttons.
      {kPicture, TfrmSetItem::kShowPicture, "pnlType3", TfrmSetItem::kPictureFormHeight, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Title(c.item));
    TfrmSetItem& d = LayOut(c.item);
    EXPECT_EQ(d.m_iShowMode, c.mode);
    EXPECT_EQ(d.FormHeight(), c.formHeight);
    // FormHeight counts the window's frame as well, while height() is the client area, so the two
    // differ by kFrameHeight.
    EXPECT_EQ(d.height(), c.formHeight - TfrmSetItem::kFrameHeight);
    EXPECT_EQ(d.width(), TfrmSetItem::kClientWidth);
    EXPECT_EQ(d.windowTitle().toStdString(), Title(c.item));
    // The menu's note is "About Density." for the title "Density title", so the expected text
    // takes the title up to its blank.
    EXPECT_EQ(Child<QLabel>("lblInfo")->text().toStdString(), "About " + Title(c.item).substr(0, Title(c.item).find(' ')) + ".");
    for (const char* panel : {"pnlType1", "pnlType2", "pnlType3"}) {
      QWidget* p = Child<QWidget>(panel);
      const bool chosen = std::string(panel) == c.panel;
      // Asked relative to the dialog because it has not been shown; isVisible would be false for
      // all three panels.
      EXPECT_EQ(p->isVisibleTo(&d), chosen) << panel;
      if (chosen) {
        // The chosen panel fills what the bottom and info panels leave, and the other two shrink
        // to nothing.
        EXPECT_EQ(p->height(), d.height() - TfrmSetItem::kBottomPanelHeight - TfrmSetItem::kInfoPanelHeight);
      } else {
        EXPECT_EQ(p->height(), 0) << panel;
      }
    }
    const int radios = static_cast<int>(Child<QGroupBox>("rg1")->findChildren<QRadioButton*>().size());
    QListWidget* list = Child<QListWidget>("lst2");
    if (c.mode == TfrmSetItem::kShowRadio) {
      EXPECT_EQ(radios, c.entries);
      // Looks up the title by the value 0 and not by the row; this works because both radio items
      // in the table have 0 as their first value.
      EXPECT_EQ(Child<QRadioButton>("rg1_0")->text().toStdString(), SchemeOptions->GetTitleFromValue(kPageBase, c.item, 0));
    } else if (c.mode == TfrmSetItem::kShowList) {
      EXPECT_EQ(radios, 0);
      EXPECT_EQ(list->count(), c.entries);
      EXPECT_EQ(list->selectionMode(), c.selection);
      EXPECT_EQ(list->toolTip().toStdString(), *c.hint);
      EXPECT_TRUE(list->selectedItems().isEmpty());
    }
    // Nothing is chosen yet, except in the picture layout; the set button waits for a choice.
    EXPECT_EQ(d.m_iValueIndex, c.mode == TfrmSetItem::kShowPicture ? 0 : kNoValue);
    EXPECT_FALSE(Child<QPushButton>("btnSet")->isEnabled());
    for (const char* ink : {"btnInkset", "btnBack", "btnNext", "btnClean"}) {
      EXPECT_FALSE(Child<QPushButton>(ink)->isVisibleTo(&d)) << ink;
    }
  }
  // The captions of the form's controls.
  EXPECT_EQ(Child<QPushButton>("btnSet")->text().toStdString(), GlobalStrings.ParametersBtnSet);
  // The captions are read from the dialog of the last case, the picture layout, which dialog_
  // still holds.
  EXPECT_EQ(Child<QPushButton>("btnCancel")->text().toStdString(), GlobalStrings.ParametersBtnCancel);
  EXPECT_EQ(Child<QPushButton>("btnDefault")->text().toStdString(), GlobalStrings.ParametersBtnDefault);
  EXPECT_EQ(Child<QPushButton>("btnNext")->text().toStdString(), GlobalStrings.btnInkset);
  EXPECT_EQ(Child<QGroupBox>("grp1")->title().toStdString(), GlobalStrings.ParametersNoteTitle);
  EXPECT_EQ(Child<QLabel>("lbl1")->text().toStdString(), GlobalStrings.ParametersTitle);
  EXPECT_TRUE(Child<QScrollArea>("tsb3"));
  // A group item can be set without a new choice.
  LayOut(kGroup);
  EXPECT_TRUE(Child<QPushButton>("btnSet")->isEnabled());
}

TEST_F(SetItemDialogTest, AValueSelectsItsEntries) {
  // valueIndex means two things: for a single choice the row, so 300 gives 10, and for a
  // multi-choice item the value itself with its bits, so 0xA00000 stays 0xA00000.
  struct Case {
    const char* what;
    Item item;
    int32_t value;
    std::vector<int> chosen;
    int32_t valueIndex;
  } cases[] = {
      {"a one-byte value", kDensity, 2, {2}, 2},
      {"a negative value", kSwitch, -1, {1}, 1},
      {"a two-byte value", kOffset, 300, {10}, 10},
      {"a value twice in the rule: the later one", kTen, 1, {9}, 9},
      {"a value outside the rule", kDensity, 7, {}, kNoValue},
      {"bits 23 and 21: the first and third entries", kFonts, 0xA00000, {0, 2}, 0xA00000},
      {"bits without an entry", kFonts, 0x00FF00, {}, 0x00FF00},
      {"all 24 bits of 26 choices", kManyFonts, 0xFFFFFF, {}, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmSetItem& d = LayOut(c.item);
    // In a multi-choice value the first entry is the top bit, 23. 0xA00000 has bits 23 and 21, so
    // rows 0 and 2; 0x00FF00 has bits 15 to 8, which would be rows 8 to 15, and Fonts has five.
    d.ShowItemValue(c.value);
    std::vector<int> expected = c.chosen;
    // The table leaves this row list empty; all 24 entries, rows 0 to 23, are expected.
    if (c.item == kManyFonts) {
      for (int i = 0; i < 24; ++i) expected.push_back(i);
    }
    EXPECT_EQ(Chosen(), expected);
    EXPECT_EQ(d.m_iValueIndex, c.valueIndex);
    // A value the program selects is no choice of the user's.
    EXPECT_FALSE(Child<QPushButton>("btnSet")->isEnabled());
  }
  // The default button selects the item's default and allows the setting.
  TfrmSetItem& d = LayOut(kSpeed);
  // Speed has Default=1, which is row 1. In contrast to ShowItemValue, this counts as the user's
  // choice and turns the set button on.
  d.btnDefaultClick();
  EXPECT_EQ(Chosen(), std::vector<int>{1});
  EXPECT_EQ(d.m_iValueIndex, 1);
  EXPECT_TRUE(Child<QPushButton>("btnSet")->isEnabled());
}

// ---- reading and setting through the driver channel ---------------------------------------

TEST_F(SetItemDialogTest, TheValueIsReadAtShowingAndTheChoiceIsSetInsideTheFrame) {
  // Two-byte values go out low byte first: 300 is 0x012C, sent as 2C 01, and -5 is its size 05
  // followed by 80 for the sign. Multi-choice values go out high byte first. The preset 2097152 is
  // 0x200000, bit 21, the third entry; picking row 0 adds bit 23 and gives A0 00 00, while picking
  // row 2 clears it.
  struct Case {
    const char* what;
    Item item;
    std::string code;
    std::string preset;  // the printer's value before
    std::vector<int> shown;
    std::vector<int> picks;
    std::string valueBytes;  // on the wire
    int32_t newValue;
  } cases[] = {
      {"a list of four", kDensity, "20", "1", {1}, {2}, "02", 2},
      {"a radio group, -1 as FF", kSwitch, "22", "0", {0}, {1}, "FF", -1},
      {"two bytes, -5 as 05 80", kOffset, "24", "0", {1}, {0}, "05 80", -5},
      {"two bytes, 300 as 2C 01", kOffset, "24", "-5", {0}, {10}, "2C 01", 300},
      {"multi-choice, first and third as A0 00 00", kFonts, "23", "2097152", {2}, {0}, "A0 00 00", 0xA00000},
      {"multi-choice, nothing as 00 00 00", kFonts, "23", "2097152", {2}, {2}, "00 00 00", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The printer has its value before the dialog opens, since the dialog reads it at showing;
    // emptying the log next leaves the dialog's own frames to be counted.
    Control("set " + c.code + " " + c.preset);
    FramesReceived();
    TfrmSetItem& d = Open(c.item);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(Chosen(), c.shown);
    // Comparing the whole list shows that one request is sent at showing and nothing else.
    EXPECT_EQ(FramesReceived(), std::vector<std::string>{GetFrame(c.code)});
    // A read leaves the set button off until the user chooses.
    EXPECT_FALSE(Child<QPushButton>("btnSet")->isEnabled());

    Pick(c.picks);
    EXPECT_TRUE(Child<QPushButton>("btnSet")->isEnabled());
    // The extra clicks and closing attempts must have no effect: the checks below expect a single
    // box and a single run of frames.
    const qint64 longestPause = ClickSet(/*insist=*/true);
    EXPECT_LT(longestPause, 100) << "the windows stopped painting during the setting";

    EXPECT_EQ(boxes_, std::vector<Box>{Success()});
    // The order matters: enter, the set command, save, and then the read-back that confirms the
    // new value.
    EXPECT_EQ(FramesReceived(),
              (std::vector<std::string>{kEnterFrame, "1B 1D 1E 04 " + c.code + " " + c.valueBytes + " 1B 1D 1F",
                                        kSaveFrame, GetFrame(c.code)}));
    // The new value must have arrived in both places, the emulated printer and the program's
    // model.
    EXPECT_EQ(Control("get " + c.code), std::to_string(c.newValue) + "\n");
    EXPECT_EQ(ValueCurrent(c.item), c.newValue);
    EXPECT_TRUE(d.m_bHasSetPrinter);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
}

TEST_F(SetItemDialogTest, WithoutAQueueThePrinterChosenInThePortBoxIsReadAndSetOverUsb) {
  // The stand-alone window: no queue, no driver; the USB printer chosen in its port box.
  PrinterName.clear();
  // Listed again to get the device path, which here takes the place of the queue name as the way
  // to the printer.
  const std::vector<UsbPortEntry> ports = RefreshUsbPorts();
  ASSERT_EQ(ports.size(), 1u);
  StandAlonePrinter = ports[0].device_path;
  Control("set 20 1");
  FramesReceived();
  Open(kDensity);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(Chosen(), std::vector<int>{1});
  EXPECT_EQ(FramesReceived(), std::vector<std::string>{GetFrame("20")});
  Pick({2});
  ClickSet();
  EXPECT_EQ(boxes_, std::vector<Box>{Success()});
  EXPECT_EQ(FramesReceived(),
            (std::vector<std::string>{kEnterFrame, "1B 1D 1E 04 20 02 1B 1D 1F", kSaveFrame, GetFrame("20")}));
  EXPECT_EQ(Control("get 20"), "2\n");
  EXPECT_EQ(ValueCurrent(kDensity), 2);

  // A port that is no USB printer: the printer is not found and nothing is sent.
  StandAlonePrinter.clear();
  // With neither a queue nor a device path the reading at showing ends in a box, and the log must
  // stay empty.
  Open(kDensity);
  EXPECT_EQ(boxes_, (std::vector<Box>{{GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error}}));
  EXPECT_TRUE(FramesReceived().empty());
}

TEST_F(SetItemDialogTest, TheListHasTheFocusSoTheArrowKeysMoveTheChoiceAtOnce) {
  Control("set 20 1");
  TfrmSetItem& d = Open(kDensity);
  QListWidget* list = Child<QListWidget>("lst2");
  // Asks the dialog for its focus child, which does not depend on the window being the active one.
  EXPECT_EQ(d.focusWidget(), list);
  ASSERT_EQ(Chosen(), std::vector<int>{1});
  // From row 1 the key moves to row 2, and it counts as the user's choice, so the set button goes
  // on.
  QTest::keyClick(d.focusWidget(), Qt::Key_Down);
  EXPECT_EQ(Chosen(), std::vector<int>{2});
  EXPECT_EQ(d.m_iValueIndex, 2);
  EXPECT_TRUE(Child<QPushButton>("btnSet")->isEnabled());
}

// A click on the value already chosen is a choice too (the printer's value may be the one to
// write again); a click beside the entries changes nothing.
TEST_F(SetItemDialogTest, AClickOnTheChosenValueEnablesSetAndAClickBesideTheEntriesKeepsIt) {
  Control("set 20 1");
  TfrmSetItem& d = Open(kDensity);
  QListWidget* list = Child<QListWidget>("lst2");
  ASSERT_EQ(Chosen(), std::vector<int>{1});
  ASSERT_FALSE(Child<QPushButton>("btnSet")->isEnabled());
  const QRect last = list->visualItemRect(list->item(list->count() - 1));
  // Guards the test itself: if the entries filled the list, the next click would land on one and
  // prove nothing.
  ASSERT_LT(last.bottom() + 4, list->viewport()->height()) << "the list has no empty part to click";
  // Two pixels above the lower edge, which the check above places below the last entry.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, list->viewport()->height() - 2));
  EXPECT_EQ(Chosen(), std::vector<int>{1});
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(1)).center());
  EXPECT_EQ(Chosen(), std::vector<int>{1});
  EXPECT_EQ(d.m_iValueIndex, 1);
  EXPECT_TRUE(Child<QPushButton>("btnSet")->isEnabled());
}

TEST_F(SetItemDialogTest, EveryFailureOfTheSettingHasItsBox) {
  const Box statusError{GlobalStrings.PrinterStatusError, GlobalStrings.ErrorTitle, MsgIcon::Warning};
  // One failing setting: the boxes expected at showing and at setting are kept apart, and `sent`
  // says whether the command should reach the printer. badSet and badSetRule go into the BadSet
  // item and do not touch the others.
  struct Case {
    const char* what;
    Item item;
    bool affirmReadDisable;
    std::string fault;  // before showing
    std::vector<Box> atShow;
    std::vector<int> picks;
    std::function<void()> beforeSet;
    std::vector<Box> atSet;  // an empty text: any text naming the item
    bool sent;               // the set command reached the printer
    bool unplugs = false;
    std::string badSet = "1B 1D 1E 04 2G";
    std::string badSetRule = "0=Light\\r1=Normal\\r2=Dark\\r3=Extra dark";
  };
  // 300 in one byte would go out as 2C: the choice is refused before anything is sent.
  std::string tooWide = ReplaceAll(GlobalStrings.ValueDoesNotFit, "%1", "300");
  // Fills in the number of bytes and the limits. From -64 to 191 there are 256 values, as many as
  // one byte can hold, and 300 lies outside.
  tooWide = ReplaceAll(ReplaceAll(ReplaceAll(tooWide, "%2", "1"), "%3", "-64"), "%4", "191");
  // The fault "silence on=0503" matches the 05 03 in a read request but not the 04 of a set
  // command. The printer therefore takes the setting while the reads stay unanswered, which is why
  // both silent cases expect `sent`.
  const std::vector<Case> cases = {
      {"a silent printer", kDensity, false, "silence on=0503", {statusError}, {2}, {},
       {{GlobalStrings.SetPrinterTimeout, GlobalStrings.HintTitle, MsgIcon::Error}}, true},
      {"a silent printer with AffirmReadDisable: counts as set", kDensity, true, "silence on=0503", {}, {2}, {},
       {Success()}, true},
      // An unplugged USB printer is an offline printer of its queue: nothing is tried.
      {"a printer unplugged before the setting", kDensity, false, "", {}, {2}, [this] { Control("unplug"); },
       {{GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error}}, false, true},
      {"a queue stopped before the setting", kDensity, false, "", {}, {2}, [] { g_road->Cups().StopQueue(kQueue); },
       {{GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error}}, false},
      {"nothing chosen (a group item whose value is not in its rule)", kGroup, false, "", {}, {}, {},
       {{GlobalStrings.HaveToSelectAnItem, GlobalStrings.HintTitle, MsgIcon::Error}}, false},
      {"a set command that is not hex text", kBadSet, false, "", {}, {2}, {},
       {{"", GlobalStrings.HintTitle, MsgIcon::Error}}, false},
      // Read at every third character, it would go out as 1B D1 04 20 02: another command.
      {"a set command without its blanks", kBadSet, false, "", {}, {2}, {},
       {{"", GlobalStrings.HintTitle, MsgIcon::Error}}, false, false, "1B1D1E04220"},
      {"a rule value wider than the item's byte", kBadSet, false, "", {}, {2}, {},
       {{tooWide, GlobalStrings.HintTitle, MsgIcon::Error}}, false, false, "1B 1D 1E 04 20",
       "0=Light\\r1=Normal\\r300=Too wide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuOptions menu;
    menu.affirmReadDisable = c.affirmReadDisable;
    menu.badSet = c.badSet;
    menu.badSetRule = c.badSetRule;
    // Changes what the program believes and leaves the emulator's menu as SetUp wrote it.
    LoadModel(menu);
    Control("clear");
    Control("set 20 1");
    // The rule of Group knows 0 to 2, so 7 selects no entry, and the set button, which a group
    // item has on from the start, is clicked with nothing chosen.
    Control("set 28 7");
    if (!c.fault.empty()) Control("fault " + c.fault);
    TfrmSetItem& d = Open(c.item);
    EXPECT_EQ(boxes_, c.atShow);
    if (!c.atShow.empty()) {
      EXPECT_TRUE(Chosen().empty());
    }
    // Drops the frames of the reading at showing, so those checked below belong to the setting.
    FramesReceived();
    Pick(c.picks);
    if (c.beforeSet) c.beforeSet();
    boxes_.clear();
    ClickSet();

    ASSERT_EQ(boxes_.size(), c.atSet.size());
    for (size_t i = 0; i < boxes_.size(); ++i) {
      if (c.atSet[i].text.empty()) {
        EXPECT_NE(boxes_[i].text.find(Title(c.item)), std::string::npos) << boxes_[i];
        EXPECT_EQ(boxes_[i].caption, c.atSet[i].caption);
        EXPECT_EQ(boxes_[i].icon, c.atSet[i].icon);
      } else {
        EXPECT_EQ(boxes_[i], c.atSet[i]);
      }
    }
    const std::vector<std::string> frames = FramesReceived();
    if (c.sent) {
      // Enter, set and save are certain; the read-back may add frames, so the count is left open
      // upwards and the set command is looked for in second place.
      ASSERT_GE(frames.size(), 3u);
      EXPECT_EQ(frames[1], "1B 1D 1E 04 20 02 1B 1D 1F");
      EXPECT_EQ(Control("get 20"), "2\n") << "the printer took the setting";
    } else {
      EXPECT_TRUE(frames.empty()) << frames.front();
    }
    // The mark follows the sending, not the outcome: it is set even when the read-back brought no
    // answer and the user saw the timeout box.
    EXPECT_EQ(d.m_bHasSetPrinter, c.sent);
    const bool succeeded = c.atSet.size() == 1 && c.atSet[0] == Success();
    EXPECT_EQ(d.isVisible(), !succeeded);
    if (succeeded) {
      // With AffirmReadDisable the silent printer gives no value back, so the model must take over
      // the 2 that was sent.
      EXPECT_EQ(ValueCurrent(c.item), 2) << "the value sent counts as the printer's";
    } else {
      // The controls come back; once a write was tried the set button waits for a new choice.
      EXPECT_TRUE(Child<QWidget>("pnlTop")->isEnabled());
      EXPECT_TRUE(Child<QPushButton>("btnCancel")->isEnabled());
      EXPECT_TRUE(Child<QPushButton>("btnDefault")->isEnabled());
      // After a failure before sending, the choice still stands and can be set again; after a
      // write was tried, the button stays off.
      EXPECT_EQ(Child<QPushButton>("btnSet")->isEnabled(), !c.sent);
    }
    // The printer and the queue come back for the next case.
    if (c.unplugs) Control("plug");
    // Undoes the stopped queue of one case, and the new listing brings back the port of the
    // printer plugged in again.
    g_road->Cups().StartQueue(kQueue);
    RefreshUsbPorts();
    dialog_.reset();
  }
}

TEST_F(SetItemDialogTest, AGroupItemOpensItsGroupDialogAndStays) {
  // One call of an opener: which of the two it was, the title, and the number, which is the row
  // for the card dialog and the sub-group for the other.
  struct Seen {
    std::string kind, title;
    int32_t number = 0;
  };
  std::vector<Seen> seen;
  // Media has sub-group 64. Rows 3 and 4, Card and Passbook, lead to the card dialog with the row
  // as its number; rows 0 and 2 lead to the sub-group dialog with 64.
  struct Case {
    int pick;
    bool hooks;
    std::string kind;  // "card", "sub", or "" for the box of a missing dialog
    std::string title;
    int32_t number;
  } cases[] = {
      {4, true, "card", "Passbook", 4},
      {3, true, "card", "Card", 3},
      {0, true, "sub", "Roll", 64},
      {2, true, "sub", "Cut", 64},
      {4, false, "", "This function is not available in this version of the program.", 0},
      {0, false, "", "This function is not available in this version of the program.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    seen.clear();
    if (c.hooks) {
      // Both openers hold `seen` by reference, so they must not outlive this test; the last cases
      // and TearDown replace them with empty ones.
      SetSubGroupDialogOpener([&](const std::string& title, int32_t group, QWidget*) { seen.push_back({"sub", title, group}); });
      SetCardGroupDialogOpener([&](const std::string& title, int32_t p, QWidget*) { seen.push_back({"card", title, p}); });
    } else {
      SetSubGroupDialogOpener({});
      SetCardGroupDialogOpener({});
    }
    // Row 1 is picked by none of the cases, so the value read back below must come from the
    // setting.
    Control("set 29 1");
    TfrmSetItem& d = Open(kMedia);
    EXPECT_TRUE(Child<QPushButton>("btnSet")->isEnabled()) << "a group item can always be set";
    Pick({c.pick});
    ClickSet();
    // The value goes to the printer in each case, including those with no group dialog to open.
    EXPECT_EQ(Control("get 29"), std::to_string(c.pick) + "\n");
    if (c.kind.empty()) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text, c.title) << boxes_[0];
      EXPECT_EQ(boxes_[0].icon, MsgIcon::Information);
      EXPECT_TRUE(seen.empty());
    } else {
      // A group item shows no success box; the opening of its dialog takes that place.
      EXPECT_TRUE(boxes_.empty()) << boxes_.front();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].kind, c.kind);
      EXPECT_EQ(seen[0].title, c.title);
      EXPECT_EQ(seen[0].number, c.number);
    }
    // A plain item closes after a successful setting, but a group item stays open for another
    // choice, and its Cancel button now reads as a return.
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(Child<QPushButton>("btnCancel")->text().toStdString(), GlobalStrings.ParametersBtnReturn);
    EXPECT_TRUE(Child<QPushButton>("btnSet")->isEnabled());
    dialog_.reset();
  }
}

TEST_F(SetItemDialogTest, CancelWaitsForABusyPrinter) {
  // A busy printer brings up a box and keeps the dialog open; an offline one brings up a box too,
  // but lets it close, since there is no work to wait for.
  struct Case {
    const char* what;
    std::function<void()> before;
    std::vector<Box> boxes;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"an idle printer", [] {}, {}, true},
      {"a working printer", [this] { Control("fault busy 1F"); },
       {{GlobalStrings.WaitingForPrinterWork, GlobalStrings.HintTitle, MsgIcon::Error}}, false},
      {"an offline printer", [] { g_road->Cups().StopQueue(kQueue); },
       {{GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Control("clear");
    g_road->Cups().StartQueue(kQueue);
    TfrmSetItem& d = Open(kSpeed);
    // The trouble starts after the reading at showing has ended, so the box can come from
    // cancelling alone.
    c.before();
    boxes_.clear();
    QTest::keyClick(&d, Qt::Key_Escape);  // Escape is the Cancel button
    EXPECT_EQ(boxes_, c.boxes);
    EXPECT_EQ(d.isVisible(), !c.closes);
    if (c.closes) {
      EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    dialog_.reset();
  }
}

// Port names go by the listing: when a printer listed ahead leaves while the dialog is open,
// the queue's printer takes its port name. Cancel must ask the queue's printer, not whatever
// held that name when the dialog opened.
TEST_F(SetItemDialogTest, CancelAsksTheQueuesPrinterWhenPortNamesShift) {
  // Bus name "0" is listed ahead of the emulator's "1", so the added printer takes USB001 and the
  // queue's printer becomes USB002.
  AddPrinter("0", "MFG:Talvoris;MDL:RK-210;CLS:PRINTER;", "AHEAD");
  std::string port;
  bool online = false;
  ASSERT_TRUE(GetPrinterPortName(kQueue, port, online));
  ASSERT_EQ(port, "USB002");
  TfrmSetItem& d = Open(kSpeed);
  printers_.clear();  // the printer ahead is unplugged
  ASSERT_TRUE(GetPrinterPortName(kQueue, port, online));
  ASSERT_EQ(port, "USB001");
  // The busy state is given to the queue's printer, so the waiting box below shows that this
  // printer was asked, under its new port name.
  Control("fault busy 1F");
  boxes_.clear();
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_EQ(boxes_, (std::vector<Box>{{GlobalStrings.WaitingForPrinterWork, GlobalStrings.HintTitle, MsgIcon::Error}}));
  EXPECT_TRUE(d.isVisible());
  Control("clear");
  dialog_.reset();
}

TEST_F(SetItemDialogTest, TheWebLinkShowsOnlyTheMakersWebPages) {
  // The link needs both a printer name of the maker and an address starting with http or https; a
  // file address or a plain path must not be opened.
  struct Case {
    std::string printerName, address;
    bool shown;
  } cases[] = {
      {"Talvoris RK-210", "https://www.talvoris.example/support", true},
      {"Talvoris RK-210", "http://www.talvoris.example/", true},
      {"Other maker", "https://www.talvoris.example/support", false},
      {"Talvoris RK-210", "0", false},
      {"Talvoris RK-210", "file:///etc/passwd", false},
      {"Talvoris RK-210", "/usr/bin/xterm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printerName + " " + c.address);
    MenuOptions menu;
    menu.printerName = c.printerName;
    menu.webAddress = c.address;
    LoadModel(menu);
    Open(kSpeed);
    QLabel* web = Child<QLabel>("lblWeb");
    EXPECT_EQ(web->isVisible(), c.shown);
    opened_.clear();
    if (c.shown) {
      EXPECT_EQ(web->text().toStdString(), c.address);
      QTest::mouseClick(web, Qt::LeftButton);
      EXPECT_EQ(opened_, std::vector<std::string>{c.address});
    } else {
      // Calls the handler directly, as a hidden label cannot be clicked; the address must be
      // refused there as well and not just kept out of sight.
      dialog_->lblWebClick();
      EXPECT_TRUE(opened_.empty());
    }
    dialog_.reset();
  }
}

TEST_F(SetItemDialogTest, AnInkItemReadsNothingAtShowingAndShowsItsExplanation) {
  CurrentPage = kPageMaintenance;
  FramesReceived();
  CurrentItem = 0;
  dialog_ = std::make_unique<TfrmSetItem>();
  dialog_->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_->FormShowDone(); }, kWaitMs));
  EXPECT_EQ(dialog_->windowTitle().toStdString(), "Clean title");
  // The maintenance item shows its Explain text; its note, "A note.", must not appear.
  EXPECT_EQ(Child<QLabel>("lblInfo")->text().toStdString(), "Cleans the print head.");
  EXPECT_EQ(dialog_->m_iShowMode, TfrmSetItem::kShowRadio);
  EXPECT_TRUE(FramesReceived().empty());
  EXPECT_TRUE(boxes_.empty());
}

// ---- run mode 1 ----------------------------------------------------------------------------

TEST_F(SetItemDialogTest, RunModeOneExportsTheValuesWhenASettingChanged) {
  // The export needs both conditions, run mode 1 and a setting that was made, so each case but the
  // first lacks one of them.
  struct Case {
    uint8_t runMode;
    bool set;
    bool exported;
  } cases[] = {
      {1, true, true},
      {1, false, false},
      {100, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.runMode) + (c.set ? " with a setting" : " without"));
    // Removes the export of an earlier case, which would otherwise be taken for this one's.
    std::filesystem::remove(WorkBase);
    RunMode = c.runMode;
    Control("set 20 1");
    TfrmSetItem& d = Open(kDensity);
    if (c.set) {
      Pick({2});
      ClickSet();
      EXPECT_EQ(boxes_, std::vector<Box>{Success()});
    } else {
      Child<QPushButton>("btnCancel")->click();
    }
    EXPECT_FALSE(d.isVisible());
    const std::string exported = test::ReadFileText(WorkBase);
    if (c.exported) {
      EXPECT_TRUE(exported.starts_with("[CurrentValues]\r\n")) << exported;
      // The line begins with the item's position, 0 for Density, followed by the label and the
      // title of the new value, 2, which is Dark.
      EXPECT_NE(exported.find("\r\n0 = " + GlobalStrings.CurrentValue + "Dark\r\n"), std::string::npos) << exported;
    } else {
      EXPECT_FALSE(std::filesystem::exists(WorkBase));
    }
    dialog_.reset();
  }
}

TEST_F(SetItemDialogTest, TheRegisteredRunnerMakesTheItemDialogTheMainForm) {
  RegisterSetItemDialog();
  ItemDialogModeRunner runner = CurrentItemDialogModeRunner();
  ASSERT_TRUE(runner);
  RunMode = 1;
  CurrentPage = 1;
  CurrentItem = kSpeed;
  Control("set 21 2");
  FramesReceived();

  // Plays the user: waits for the dialog's reading, notes what it shows, then cancels.
  std::string shownTitle;
  std::vector<int> shown;
  // The runner does not return until its dialog is closed, so the user's part has to come from a
  // timer inside its event loop.
  QTimer user;
  user.setInterval(20);
  QElapsedTimer since;
  since.start();
  QObject::connect(&user, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* form = qobject_cast<TfrmSetItem*>(w);
      // Waits for the exchange to end too, because a cancel during an exchange has no effect.
      if (form && form->isVisible() && form->FormShowDone() && !form->Exchanging()) {
        user.stop();
        shownTitle = form->windowTitle().toStdString();
        for (QRadioButton* b : form->findChildren<QRadioButton*>()) {
          if (b->isChecked()) shown.push_back(b->objectName().mid(4).toInt());
        }
        form->findChild<QPushButton*>("btnCancel")->click();
        return;
      }
    }
    // Ends the event loop if the dialog does not appear or finish reading, so the test fails on
    // the exit code and does not hang.
    if (since.elapsed() > kWaitMs) {
      user.stop();
      QCoreApplication::exit(99);
    }
  });
  user.start();
  // Cancelling the dialog counts as a normal end of the program.
  EXPECT_EQ(runner(), kExitDone);
  EXPECT_EQ(CurrentPage, 1);
  EXPECT_EQ(shownTitle, Title(kSpeed));
  EXPECT_EQ(shown, std::vector<int>{2});
  // The log was emptied before the start, so this also shows that cancelling sent no item command.
  EXPECT_EQ(FramesReceived(), std::vector<std::string>{GetFrame("21")});
  EXPECT_TRUE(boxes_.empty());

  // The main window's other items still go where they went before (none registered here).
  TSettingItem inkSet;
  inkSet.Title = "Alignment";
  // Registering the item dialog covers its own kind; an alignment item still ends in the box for a
  // function that is not there.
  OpenItemDialog(inkSet, ItemDialogKind::kInkSet, nullptr);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "This function is not available in this version of the program.") << boxes_[0];
}

}  // namespace
}  // namespace talvoris
