// The main tile window with named printers: a private cupsd whose usb:// queues map to the
// printer emulator on a private virtual USB bus (both sample printers), and the driver service
// in this process for the "TimeData" text. Covers the page read and the values on the tiles,
// the read warning of the first build, the ink maintenance page that is not read, the export of
// run mode 99 when the window goes, the read after the item dialog, the queue checks of the
// window's creation and the time data written when the window is shown; without a queue, the
// stand-alone window's read of the USB printer chosen in its port box.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "app/startup.h"
#include "driver/driver_service.h"
#include "driver/queue_resolver.h"
#include "emulator/clock.h"
#include "emulator/server.h"
#include "menu/scheme_options.h"
#include "platform/strings.h"
#include "portlib/portlib.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/cups_server.h"
#include "tests/support/temp_folder.h"
#include "ui/item_dialogs.h"
#include "ui/main_view.h"
#include "maint/maintenance_host.h"
#include "maint/printer_queries.h"
#include "maint/time_data.h"

namespace talvoris {
namespace {

using test::BoxRecorder;
using test::Child;
using test::ReadFileText;

constexpr char kRkQueue[] = "RK210";
constexpr char kRkSerial[] = "RK0001";
constexpr char kIjQueue[] = "IJ560";
constexpr char kIjSerial[] = "IJ0001";
constexpr char kPageReadLog[] = "frame 1B 1D 1E 05 03";

// The emulator, the cupsd with one usb:// queue per printer, and the driver service: one set
// for the whole program.
class PrinterRoad : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      folder_ = std::make_unique<test::TempFolder>();
      const std::string bus = folder_->File("bus");
      for (const char* dir : {"bus", "sys", "dev", "state"}) std::filesystem::create_directories(folder_->File(dir));
      setenv("TALVORIS_VIRTUAL_USB", bus.c_str(), 1);
      setenv("TALVORIS_SYSFS_ROOT", folder_->File("sys").c_str(), 1);
      setenv("TALVORIS_DEV_ROOT", folder_->File("dev").c_str(), 1);
      setenv("TALVORIS_DRIVER_SOCKET", folder_->File("driver.sock").c_str(), 1);
      setenv("TALVORIS_DRIVERD", folder_->File("no-driverd").c_str(), 1);

      emulator::ServerOptions options;
      options.bus_dir = bus;
      for (auto [model, serial] : {std::pair{"RK-210", kRkSerial}, std::pair{"IJ-560", kIjSerial}}) {
        emulator::PrinterOptions printer;
        printer.model = model;
        printer.serial = serial;
        printer.menu_file = test::SampleMenu(std::string(model) + "_Settings.Dat");
        options.printers.push_back(printer);
      }
      std::string error;
      emulator_ = emulator::Server::Create(options, clock_, error);
      ASSERT_TRUE(emulator_) << error;
      emulator_thread_ = std::thread([this] { emulator_->Run(); });

      test::CupsServerOptions cups_options;
      cups_options.usb_backend = TALVORIS_USB_BACKEND;
      cups_ = std::make_unique<test::CupsServer>(cups_options);
      for (const UsbPortEntry& port : RefreshUsbPorts()) {
        if (port.serial == kRkSerial) cups_->AddUsbQueue(kRkQueue, port.uri, "RK-210");
        if (port.serial == kIjSerial) cups_->AddUsbQueue(kIjQueue, port.uri, "IJ-560");
      }

      DriverServiceOptions service_options;
      service_options.socket_path = folder_->File("driver.sock");
      service_options.state_dir = folder_->File("state");
      service_options.resolver = &resolver_;
      service_ = DriverService::Create(service_options, error);
      ASSERT_TRUE(service_) << error;
      service_thread_ = std::thread([this] { service_->Run(); });
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override {
    if (service_) {
      service_->Stop();
      service_thread_.join();
      service_.reset();
    }
    cups_.reset();
    if (emulator_) {
      emulator_->Stop();
      emulator_thread_.join();
      emulator_.reset();
    }
    folder_.reset();
  }

  test::CupsServer& Cups() { return *cups_; }
  // A control command for one printer; its answer without the closing "ok".
  std::string Control(const std::string& serial, const std::string& line) {
    std::string answer = emulator_->Control("@" + serial + " " + line);
    EXPECT_TRUE(answer.ends_with("ok\n")) << line << ": " << answer;
    return answer.substr(0, answer.size() - std::min<size_t>(answer.size(), 3));
  }

 private:
  std::unique_ptr<test::TempFolder> folder_;
  emulator::SystemClock clock_;
  std::unique_ptr<emulator::Server> emulator_;
  std::thread emulator_thread_;
  std::unique_ptr<test::CupsServer> cups_;
  SpoolerUriResolver resolver_;
  std::unique_ptr<DriverService> service_;
  std::thread service_thread_;
};

PrinterRoad* const g_road = static_cast<PrinterRoad*>(::testing::AddGlobalTestEnvironment(new PrinterRoad));

class MainViewPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    SchemeOptions.reset();
    for (const char* serial : {kRkSerial, kIjSerial}) {
      g_road->Control(serial, "clear");
      g_road->Control(serial, "log-clear");
    }
    g_road->Cups().PurgeJobs(kRkQueue);
    g_road->Cups().StartQueue(kRkQueue);
    std::filesystem::create_directories(tmp_.File("prog/Scheme"));
    options_.programPath = tmp_.File("prog/talvoris-settings");
    options_.diagnosticsFolder = tmp_.File("QXDebug");
    options_.parametersGiven = true;
    // Every value at the menu's default first.
    for (const char* code : {"20", "21", "22", "29"}) Set(kRkSerial, code, code == std::string("22") ? 5 : 1);
  }
  void TearDown() override {
    ResetProcessState();
    SchemeOptions.reset();
  }

  void Set(const char* serial, const std::string& code, int value) {
    g_road->Control(serial, "set " + code + " " + std::to_string(value));
  }
  int PageReads(const char* serial) {
    const std::string log = g_road->Control(serial, "log");
    int count = 0;
    for (size_t at = log.find(kPageReadLog); at != std::string::npos; at = log.find(kPageReadLog, at + 1)) ++count;
    return count;
  }

  // Run mode 100 for the RK-210 queue, with the options file and a copy of the menu (edited
  // by `edit` first) beside the program.
  void RkStandAlone(const std::vector<std::pair<std::string, std::string>>& edits = {}) {
    std::string menu = ReadFileText(test::SampleMenu("RK-210_Settings.Dat"));
    for (const auto& [from, to] : edits) menu = ReplaceAll(menu, from, to);
    tmp_.Write("prog/Scheme/RK-210_Settings.Dat", menu);
    tmp_.Write("prog/talvoris-settings.ini", "[Settings]\r\nLocalPorts=LPT1\r\nDefaultScheme=Scheme\\RK-210_Settings.Dat\r\n");
    PrinterName = kRkQueue;
    RunMode = CurrentPage = kPageBase;
  }

  static QString ValueText(const TfrmMainView2& view, int k) {
    char name[16];
    std::snprintf(name, sizeof name, "lbl%02d2", k);
    return Child<QLabel>(&view, name)->text();
  }

  test::TempFolder tmp_;
  BoxRecorder boxes_;
  TfrmMainView2::Options options_;
};

TEST_F(MainViewPrinterTest, TilesShowThePrintersValues) {
  Set(kRkSerial, "20", 3);  // "Extra dark (multi-part forms)"
  Set(kRkSerial, "21", 2);  // "Quiet"
  Set(kRkSerial, "22", 1);  // "PC850 (Multilingual)"
  Set(kRkSerial, "29", 7);  // not a value of the paper-out sensor's rule
  RkStandAlone();
  TfrmMainView2 view(options_);
  EXPECT_FALSE(view.TerminateRequested());
  ASSERT_TRUE(view.ValuesRead());
  EXPECT_EQ(PageReads(kRkSerial), 1);
  EXPECT_TRUE(boxes_.boxes.empty());

  EXPECT_EQ(ValueText(view, 1), "Current :Extra dark ");
  EXPECT_EQ(ValueText(view, 2), "Current :Quiet");
  EXPECT_EQ(ValueText(view, 3), "Current :PC850 ");
  EXPECT_EQ(ValueText(view, 10), "");  // no title for the value: no text at all
  // Every other tile agrees with the printer.
  for (int i = 0; i < SchemeOptions->GetItemLength(kPageBase); ++i) {
    TSettingItem item;
    SchemeOptions->GetItem(kPageBase, i, item);
    const int value = std::stoi(g_road->Control(kRkSerial, "get " + item.GetInstruction));
    EXPECT_EQ(item.ValueCurrent, value) << item.Name;
    std::string title = SchemeOptions->GetTitleFromValue(kPageBase, i, value);
    if (size_t cut = title.find(" ("); cut != std::string::npos) title.resize(cut + 1);
    EXPECT_EQ(ValueText(view, i + 1).toStdString(), title.empty() ? "" : GlobalStrings.CurrentValue + title)
        << item.Name;
  }
}

TEST_F(MainViewPrinterTest, PageIsReadAgainAfterTheItemDialogOnly) {
  Set(kRkSerial, "20", 3);
  // The second tile opens a dialog of its own (not the item settings dialog).
  RkStandAlone({{"Name=PrintSpeed", "Name=NormalSet"}});
  TfrmMainView2 view(options_);
  view.show();
  ASSERT_EQ(ValueText(view, 1), "Current :Extra dark ");
  std::vector<ItemDialogKind> opened;
  ItemDialogOpener previous = SetItemDialogOpener([&](const TSettingItem&, ItemDialogKind kind, QWidget*) {
    opened.push_back(kind);
    Set(kRkSerial, "20", 0);  // the dialog changed the printer's density to "Light"
  });

  QTest::mouseClick(Child<QPushButton>(&view, "btn02"), Qt::LeftButton);
  EXPECT_EQ(PageReads(kRkSerial), 1);
  EXPECT_EQ(ValueText(view, 1), "Current :Extra dark ");

  QTest::mouseClick(Child<QPushButton>(&view, "btn01"), Qt::LeftButton);
  EXPECT_EQ(PageReads(kRkSerial), 2);
  EXPECT_EQ(ValueText(view, 1), "Current :Light");
  EXPECT_TRUE(view.isVisible());
  SetItemDialogOpener(previous);
  EXPECT_EQ(opened, (std::vector<ItemDialogKind>{ItemDialogKind::kNormalSet, ItemDialogKind::kSetItem}));
  // Later builds never warn, and every build read the page.
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(MainViewPrinterTest, FirstBuildWarnsWhenTheUsbPrinterDoesNotAnswer) {
  struct Case {
    const char* what;
    bool offline;
    bool silent;
    bool affirmReadDisable;
    bool warned;
    bool unplugged = false;  // the queue's USB printer is not attached: offline on the USB road
  } cases[] = {
      {"answers", false, false, false, false},
      {"queue offline", true, false, false, true},
      {"printer silent", false, true, false, true},
      {"printer silent, reads not confirmed", false, true, true, false},
      {"printer unplugged", false, false, false, true, true},
  };
  std::filesystem::create_directories(options_.diagnosticsFolder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.boxes.clear();
    ResetProcessState();
    if (c.offline) g_road->Cups().StopQueue(kRkQueue);
    if (c.silent) g_road->Control(kRkSerial, "fault silence on=0503");
    if (c.unplugged) g_road->Control(kRkSerial, "unplug");
    RkStandAlone({{"TimeOutPage=3500", "TimeOutPage=400"},
                  {"AffirmReadDisable=0", std::string("AffirmReadDisable=") + (c.affirmReadDisable ? "1" : "0")}});
    {
      TfrmMainView2 view(options_);
      EXPECT_EQ(view.ValuesRead(), !c.warned && !c.affirmReadDisable);
      ASSERT_EQ(boxes_.boxes.size(), c.warned ? 1u : 0u);
      if (c.warned) {
        EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.ReadTimeout);
        EXPECT_EQ(boxes_.boxes[0].caption, GlobalStrings.HintTitle);
        EXPECT_EQ(boxes_.boxes[0].icon, MsgIcon::Warning);
      }
      EXPECT_EQ(Child<QLabel>(&view, "lblPort")->text().toStdString(),
                c.offline || c.unplugged ? GlobalStrings.PrinterNotOnline : "USB001");
      // Switching pages reads again without warning.
      QTest::mouseClick(Child<QPushButton>(&view, "btnMode"), Qt::LeftButton);
      EXPECT_EQ(CurrentPage, kPageMaintenance);
      EXPECT_EQ(boxes_.boxes.size(), c.warned ? 1u : 0u);
    }
    g_road->Cups().StartQueue(kRkQueue);
    g_road->Control(kRkSerial, "clear");
    if (c.unplugged) g_road->Control(kRkSerial, "plug");
  }
}

TEST_F(MainViewPrinterTest, InkMaintenancePageIsNotReadAndRunMode99Exports) {
  Set(kIjSerial, "20", 2);  // "Fine (1200 dpi)"
  Set(kIjSerial, "27", 1);  // "Cut after each page"
  PrinterName = kIjQueue;
  RunMode = CurrentPage = kPageMaintenance;
  WorkBase = tmp_.File(kIjQueue);
  tmp_.Write(kIjQueue, "old export");
  SchemeOptions = std::make_unique<TSchemeOptions2>();
  SchemeOptions->LoadFromFile(test::SampleMenu("IJ-560_Settings.Dat"));
  SchemeOptions->LoadPrinterMenu(test::SampleMenu("IJ-560_Settings.Dat"));
  {
    TfrmMainView2 view(options_);
    EXPECT_FALSE(view.ValuesRead());
    EXPECT_EQ(PageReads(kIjSerial), 0);
    EXPECT_TRUE(boxes_.boxes.empty());  // no read, so no read warning
    for (int k = 1; k <= TfrmMainView2::kTileCount; ++k) EXPECT_EQ(ValueText(view, k), "") << k;
    EXPECT_EQ(Child<QLabel>(&view, "lblMode")->text(), "Advanced settings");
    EXPECT_EQ(view.FormHeight(), 8 * 57 + 110);
    EXPECT_EQ(ReadFileText(WorkBase), "old export");
  }
  // Gone: the base page's values were read and written for the driver.
  EXPECT_EQ(PageReads(kIjSerial), 1);
  const std::string exported = ReadFileText(WorkBase);
  EXPECT_EQ(exported.rfind("[CurrentValues]\r\nTime = ", 0), 0u) << exported;
  EXPECT_NE(exported.find("\r\n0 = Current :Fine \r\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\r\n7 = Current :Cut after each page\r\n"), std::string::npos) << exported;
}

TEST_F(MainViewPrinterTest, CreationChecksThePrinterAndItsQueue) {
  struct Case {
    const char* printer;
    bool jobQueued;
    int exitCode;
    bool box;
  } cases[] = {
      {kRkQueue, false, -1, false},
      {"NoSuchQueue", false, kExitPrinterNotFound, false},
      {kRkQueue, true, kExitJobsQueued, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer + std::string(c.jobQueued ? " with a job" : ""));
    boxes_.boxes.clear();
    g_road->Cups().PurgeJobs(kRkQueue);
    if (c.jobQueued) g_road->Cups().SubmitHeldJob(kRkQueue, "waiting job", "data");
    ResetProcessState();
    PrinterName = c.printer;
    RunMode = CurrentPage = kPageAdvance;
    SchemeOptions = test::ModelFromText(ReadFileText(test::SampleMenu("RK-210_Settings.Dat")));
    TfrmMainView2 view(options_);
    EXPECT_EQ(view.TerminateRequested(), c.exitCode >= 0);
    EXPECT_EQ(view.ExitCode(), c.exitCode);
    if (c.box) {
      ASSERT_FALSE(boxes_.boxes.empty());
      EXPECT_EQ(boxes_.boxes[0].text, GlobalStrings.mPrintQueue);
      EXPECT_EQ(boxes_.boxes[0].caption, GlobalStrings.HintTitle);
      EXPECT_EQ(boxes_.boxes[0].icon, MsgIcon::Error);
    } else if (c.exitCode < 0) {
      EXPECT_TRUE(boxes_.boxes.empty());
    }
  }
  g_road->Cups().PurgeJobs(kRkQueue);
}

TEST_F(MainViewPrinterTest, ShowingMakesSureTheDriverHasTimeData) {
  struct Case {
    const char* before;  // nullptr: none stored
    const char* after;
  } cases[] = {
      {nullptr, kDefaultTimeData},
      {"2024/01/02 03:04", kDefaultTimeData},             // 16 characters: too short
      {"2024/01/02 03:04:05 7", "2024/01/02 03:04:05 7"},  // 21: kept
      {"2024/01/02 03:04:05 12", "2024/01/02 03:04:05 12"},
  };
  SchemeOptions = test::ModelFromText(test::SyntheticMenuText({.advanceItems = 1}));
  int round = 0;
  for (const Case& c : cases) {
    // A queue of its own per case, so nothing stored before counts.
    const std::string queue = "TimeData" + std::to_string(++round);
    g_road->Cups().AddSocketQueue(queue, 9, "RK-210");
    if (c.before) {
      ASSERT_TRUE(WriteTimeDataText(queue, c.before));
    }
    PrinterName = queue;
    RunMode = CurrentPage = kPageAdvance;
    TfrmMainView2 view(options_);
    std::string text;
    view.show();
    ASSERT_TRUE(ReadTimeDataText(queue, text));
    EXPECT_EQ(text, c.after) << (c.before ? c.before : "(none)");
    g_road->Cups().DeleteQueue(queue);
  }
}

TEST_F(MainViewPrinterTest, StandAloneWindowReadsTheUsbPrinterChosenInItsPortBox) {
  std::string rkPath, ijPath;
  for (const UsbPortEntry& port : RefreshUsbPorts()) {
    if (port.serial == kRkSerial) rkPath = port.device_path;
    if (port.serial == kIjSerial) ijPath = port.device_path;
  }
  ASSERT_FALSE(rkPath.empty());
  Set(kRkSerial, "20", 3);  // "Extra dark (multi-part forms)"
  tmp_.Write("prog/Scheme/RK-210_Settings.Dat", ReadFileText(test::SampleMenu("RK-210_Settings.Dat")));
  tmp_.Write("prog/talvoris-settings.ini",
             "[Settings]\r\nLocalPorts=LPT1  COM1  _USB\r\nDefaultScheme=Scheme\\RK-210_Settings.Dat\r\n");
  RunMode = CurrentPage = kPageBase;  // no printer name: no queue
  TfrmMainView2 view(options_);
  view.show();
  auto* ports = Child<QComboBox>(&view, "cbbPrinterPort");
  ASSERT_EQ(ports->count(), 4);
  // Its first USB printer is chosen and read at once (the emulator lists the RK-210 first).
  EXPECT_EQ(ports->currentIndex(), 2);
  EXPECT_EQ(StandAlonePrinter, rkPath);
  EXPECT_TRUE(view.ValuesRead());
  EXPECT_EQ(ValueText(view, 1), "Current :Extra dark ");
  EXPECT_EQ(PageReads(kRkSerial), 1);
  EXPECT_TRUE(boxes_.boxes.empty());

  // The item dialogs' roads reach the same printer without a queue: the item read and a
  // maintenance query over USB.
  CurrentItem = 0;
  int32_t value = -1;
  EXPECT_TRUE(SchemeOptions->GetItemValueFromPrinter(value));
  EXPECT_EQ(value, 3);
  {
    // The ink-jet printer answers the page count query.
    ASSERT_FALSE(ijPath.empty());
    StandAlonePrinter = ijPath;
    MaintenanceHost host(PrinterName);
    uint32_t pages = 0;
    EXPECT_TRUE(QueryPageCount(host, pages));
    StandAlonePrinter = rkPath;
  }

  // A port that is no USB printer shows no values, and nothing is read.
  ports->setCurrentIndex(0);
  EXPECT_EQ(CurrentPort, "LPT1");
  EXPECT_EQ(StandAlonePrinter, "");
  EXPECT_FALSE(view.ValuesRead());
  EXPECT_EQ(ValueText(view, 1), "");
  EXPECT_FALSE(SchemeOptions->GetItemValueFromPrinter(value));
  {
    MaintenanceHost host(PrinterName);
    uint32_t pages = 0;
    EXPECT_FALSE(QueryPageCount(host, pages));
  }
  const int readsBefore = PageReads(kRkSerial);

  // Chosen again, the printer is read again; a dialog that kept a port name in CurrentPort
  // leaves the choice alone.
  ports->setCurrentIndex(2);
  EXPECT_TRUE(view.ValuesRead());
  EXPECT_EQ(PageReads(kRkSerial), readsBefore + 1);
  CurrentPort = "USB001";
  view.tmrFreshPortTimer();
  EXPECT_EQ(ports->currentIndex(), 2);
  EXPECT_EQ(StandAlonePrinter, rkPath);

  // Unplugged: the box goes back to LPT1 and the tiles forget its values; it is never taken
  // for the printer listed after it.
  g_road->Control(kRkSerial, "unplug");
  view.tmrFreshPortTimer();
  EXPECT_EQ(ports->currentText(), "LPT1");
  EXPECT_EQ(StandAlonePrinter, "");
  EXPECT_EQ(ValueText(view, 1), "");
  StandAlonePrinter = rkPath;
  EXPECT_FALSE(SchemeOptions->GetItemValueFromPrinter(value));
  StandAlonePrinter.clear();
  g_road->Control(kRkSerial, "plug");
  EXPECT_TRUE(boxes_.boxes.empty());
}

}  // namespace
}  // namespace talvoris
