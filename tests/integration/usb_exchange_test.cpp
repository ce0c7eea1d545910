// The USB road end to end: the model's exchanges, through the read/write worker and the port
// library, against the printer emulator serving an RK-210 on a private virtual USB bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process/process_state.h"
#include "comm/hex_text.h"
#include "comm/rw_printer.h"
#include "comm/usb_port.h"
#include "emulator/clock.h"
#include "emulator/server.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/strings.h"
#include "tests/unit/exchange_test_support.h"

namespace talvoris {
namespace {

using Clock = std::chrono::steady_clock;
using emulator::Server;
using test::ReadFileText;

const std::string kMenuFile = std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/RK-210_Settings.Dat";
constexpr uint8_t kPages[] = {kPageBase, kPageAdvance, kPageMaintenance, kPageSubGroup1, kPageSubGroup2,
                              kPageSubGroup64};

int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

class EmulatorExchangeTest : public test::VirtualBusTest {
 protected:
  void SetUp() override {
    VirtualBusTest::SetUp();
    PrinterIniFile = tmp_.File("RK-210.ini");
    emulator::ServerOptions options;
    options.bus_dir = BusDir();
    emulator::PrinterOptions printer;
    printer.model = "RK-210";
    printer.serial = "RK210-0001";
    printer.menu_file = kMenuFile;
    options.printers.push_back(printer);
    std::string error;
    server_ = Server::Create(options, clock_, error);
    ASSERT_TRUE(server_) << error;
    server_thread_ = std::thread([this] { server_->Run(); });
    USBPrintRefresh();
    index_ = GetUSBPrinterIndex("USB001");
    ASSERT_EQ(index_, 0);
  }
  void TearDown() override {
    if (server_) {
      server_->Stop();
      server_thread_.join();
      server_.reset();
    }
    VirtualBusTest::TearDown();
  }

  // The RK-210 menu, with the page time-out changed when asked (the fault tests wait less).
  static TSchemeOptions2 LoadModel(int time_out_page = 0) {
    std::string text = ReadFileText(kMenuFile);
    if (time_out_page > 0) text = ReplaceAll(text, "TimeOutPage=3500", "TimeOutPage=" + std::to_string(time_out_page));
    IniFile ini = IniFile::FromBytes(text);
    TSchemeOptions2 model;
    model.LoadDriverSettings(&ini);
    model.LoadSettings(&ini);
    return model;
  }

  // A control command; its answer without the closing "ok".
  std::string Control(const std::string& line) {
    std::string answer = server_->Control(line);
    EXPECT_TRUE(answer.ends_with("ok\n")) << line << ": " << answer;
    return answer.substr(0, answer.size() - std::min<size_t>(answer.size(), 3));
  }
  int32_t EmulatorValue(const std::string& code) { return std::stoi(Control("get " + code)); }

  static std::vector<TSettingItem> Items(const TSchemeOptions2& model, uint8_t page) {
    std::vector<TSettingItem> items(static_cast<size_t>(model.GetItemLength(page)));
    for (size_t i = 0; i < items.size(); ++i) model.GetItem(page, static_cast<int32_t>(i), items[i]);
    return items;
  }

  // A value the item can take that differs from `current`.
  static int32_t OtherValue(const TSettingItem& item, int32_t current) {
    if (item.nParameterByte == 3) return current == 0x050A0F ? 0x0A0505 : 0x050A0F;
    const std::vector<int32_t>& rules = item.RuleValues.RuleValue;
    if (!rules.empty()) return rules.back() != current ? rules.back() : rules.front();
    return current + 1;
  }

  emulator::SystemClock clock_;
  std::unique_ptr<Server> server_;
  std::thread server_thread_;
  int32_t index_ = -1;
};

TEST_F(EmulatorExchangeTest, PageReadsBringEveryValueOfThePrinter) {
  TSchemeOptions2 model = LoadModel();
  // The printer holds values other than the menu's defaults, so a read has to change them.
  int changed = 0;
  for (uint8_t page : kPages) {
    for (const TSettingItem& item : Items(model, page)) {
      int32_t value = OtherValue(item, item.ValueDefault);
      Control("set " + item.GetInstruction + " " + std::to_string(value));
      changed += value != item.ValueDefault;
    }
  }
  ASSERT_GT(changed, 20);

  for (uint8_t page : kPages) {
    ASSERT_TRUE(model.GetPrinterValues_ForPage(index_, page)) << int(page);
    std::vector<TSettingItem> items = Items(model, page);
    ASSERT_FALSE(items.empty()) << int(page);
    for (const TSettingItem& item : items) {
      EXPECT_EQ(item.ValueCurrent, EmulatorValue(item.GetInstruction)) << int(page) << " " << item.Name;
    }
  }
  EXPECT_EQ(ReadPrinterCount, 6);
  EXPECT_EQ(IniFile::Load(PrinterIniFile).ReadInteger("ReadPrinter", "Count", 0), 6);
  EXPECT_TRUE(ReadPrinterLast);
}

// A USB printer hands a reply over one transfer per read (usblp: at most 1024 bytes); replies
// longer than a transfer are read to their end, page by page and item by item.
TEST_F(EmulatorExchangeTest, RepliesLongerThanATransferAreReadWhole) {
  TSchemeOptions2 model = LoadModel();
  for (uint8_t page : kPages) {
    for (const TSettingItem& item : Items(model, page))
      Control("set " + item.GetInstruction + " " + std::to_string(OtherValue(item, item.ValueDefault)));
  }
  for (int transfer : {64, 16, 5}) {
    SCOPED_TRACE("transfers of " + std::to_string(transfer) + " bytes");
    Control("transfer " + std::to_string(transfer));
    for (uint8_t page : kPages) {
      std::vector<TSettingItem> items = Items(model, page);
      for (TSettingItem& item : items) model.SetItem_ValueCurrent(page, &item - items.data(), kNoValue);
      ASSERT_TRUE(model.GetPrinterValues_ForPage(index_, page)) << int(page);
      for (const TSettingItem& item : Items(model, page))
        EXPECT_EQ(item.ValueCurrent, EmulatorValue(item.GetInstruction)) << int(page) << " " << item.Name;
    }
    CurrentPage = kPageBase;
    for (CurrentItem = 0; CurrentItem < model.GetItemLength(kPageBase); ++CurrentItem) {
      TSettingItem item;
      model.GetItem(kPageBase, CurrentItem, item);
      int32_t value = kNoValue;
      ASSERT_TRUE(model.GetItemValueFromUSBPrinter(index_, value)) << item.Name;
      EXPECT_EQ(value, EmulatorValue(item.GetInstruction)) << item.Name;
    }
  }
}

TEST_F(EmulatorExchangeTest, SetItemsAndReadThemBack) {
  TSchemeOptions2 model = LoadModel();
  const TTagSections& g = model.GlobalInfos();
  CurrentPage = kPageBase;
  std::vector<TSettingItem> items = Items(model, kPageBase);
  for (size_t i = 0; i < items.size(); ++i) {
    const TSettingItem& item = items[i];
    CurrentItem = static_cast<int32_t>(i);
    int32_t before = 0;
    ASSERT_TRUE(model.GetItemValueFromUSBPrinter(index_, before)) << item.Name;
    EXPECT_EQ(before, EmulatorValue(item.GetInstruction)) << item.Name;

    // A negative value where the wire has room for one (two bytes).
    const int32_t wanted = item.nParameterByte == 2 ? -5 : OtherValue(item, before);
    const std::string command = SetItemCommandText(g.EnterInstruction, item.SetInstruction, item.nParameterByte, wanted,
                                                   g.InstructionTail, g.SaveInstruction);
    uint8_t none[1] = {};
    int32_t n = 0;
    ASSERT_TRUE(model.DoWriteAndReadPrinter(index_, command, none, 0, n, false, false, 0, false)) << item.Name;
    int32_t after = before;
    ASSERT_TRUE(model.GetItemValueFromUSBPrinter(index_, after)) << item.Name;
    EXPECT_EQ(after, wanted) << item.Name;
    EXPECT_EQ(EmulatorValue(item.GetInstruction), wanted) << item.Name;
  }
}

// Each fault of the emulator, on a value read: the outcome, and never a wait much beyond the
// time-out (800 ms here, plus the menu's 50 ms SleepBeforeRead).
TEST_F(EmulatorExchangeTest, FaultsEndInFailureWithinTheTimeOut) {
  constexpr int kTimeOut = 800;
  constexpr int kLongest = kTimeOut + 50 + 1000;
  struct Case {
    const char* fault;
    bool page;  // a page read, else a read of the first base item
    bool ok;
    bool all_values;  // every value of the page arrived (else the missing ones are unknown)
  } cases[] = {
      {"delay 2000 on=0503", true, false, false},
      {"delay 2000 on=0503", false, false, false},
      {"silence on=0503", true, false, false},
      {"silence on=0503", false, false, false},
      {"garbage 7 on=0503", true, true, true},  // stray bytes ahead of the frame are skipped
      {"garbage 7 on=0503", false, true, true},
      {"truncate 4 on=0503", true, false, false},   // not even the reply prefix
      {"truncate 20 on=0503", true, true, false},   // the first entries only
      {"truncate 8 on=0503", false, false, false},  // the value itself is missing
      {"disconnect 0 on=0503", true, false, false},
      {"disconnect 0 on=0503", false, false, false},
      {"disconnect 20 on=0503", true, true, false},
      {"disconnect 8 on=0503", false, false, false},
      {"busy 1F", true, true, true},  // a busy status does not stop value reads
  };
  TSchemeOptions2 model = LoadModel(kTimeOut);
  CurrentPage = kPageBase;
  CurrentItem = 0;
  const std::vector<TSettingItem> items = Items(model, kPageBase);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.page ? " (page)" : " (item)"));
    // Known values on both sides first, so a failed read shows by leaving them alone.
    ASSERT_TRUE(model.GetPrinterValues_ForPage(index_, kPageBase));
    Control("fault " + std::string(c.fault));
    auto start = Clock::now();
    bool ok;
    int32_t value = 12345;
    if (c.page) ok = model.GetPrinterValues_ForPage(index_, kPageBase);
    else ok = model.GetItemValueFromUSBPrinter(index_, value);
    EXPECT_LT(ElapsedMs(start), kLongest);
    EXPECT_EQ(ok, c.ok);
    Control("clear");
    Control("drop-replies");

    if (!c.page) {
      EXPECT_EQ(value, c.ok ? EmulatorValue(items[0].GetInstruction) : 12345);
      continue;
    }
    std::vector<TSettingItem> now = Items(model, kPageBase);
    EXPECT_EQ(now.front().ValueCurrent, EmulatorValue(now.front().GetInstruction));
    if (c.all_values || !c.ok) {
      for (const TSettingItem& item : now) EXPECT_EQ(item.ValueCurrent, EmulatorValue(item.GetInstruction)) << item.Name;
    } else {
      EXPECT_EQ(now.back().ValueCurrent, kNoValue);
    }
  }
  // Every one of these exchanges was an attempted read; none left the worker running.
  EXPECT_EQ(ReadPrinterCount, static_cast<int32_t>(2 * std::size(cases)));
}

// A reply that came too late for one read is never the next read's answer: neither when it
// waits in the printer before the next read begins nor when it is still on its way then. The
// printer answers nothing to the next read, so a value would be the old one.
TEST_F(EmulatorExchangeTest, AReplyLateForOneReadIsNotTheNextReadsAnswer) {
  TSchemeOptions2 model = LoadModel(800);
  CurrentPage = kPageBase;
  CurrentItem = 0;
  const std::string code = Items(model, kPageBase)[0].GetInstruction;
  struct Case {
    const char* name;
    int pause_ms;  // between the failed read and the next
  } cases[] = {{"waiting in the printer", 1500}, {"still on its way", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control("set " + code + " 1");
    Control("fault delay 1200 on=0503 times=1");  // past the 800 ms time-out
    int32_t value = 12345;
    EXPECT_FALSE(model.GetItemValueFromUSBPrinter(index_, value));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
    Control("set " + code + " 3");
    Control("fault silence on=0503 times=1");
    EXPECT_FALSE(model.GetItemValueFromUSBPrinter(index_, value));
    EXPECT_EQ(value, 12345) << "the late reply carried the old value 1";
    Control("clear");
    ASSERT_TRUE(model.GetItemValueFromUSBPrinter(index_, value));
    EXPECT_EQ(value, 3);
  }
}

TEST_F(EmulatorExchangeTest, StuckBusyShowsInTheStatusByte) {
  TUSBPrinterPort port(true);
  uint8_t status = 0;
  ASSERT_TRUE(port.GetPrinterStatusByte("USB001", status));
  EXPECT_NE(status, 0x1F);
  Control("fault busy 1F");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(port.GetPrinterStatusByte("USB001", status));
    EXPECT_EQ(status, 0x1F);
  }
  Control("clear");
  ASSERT_TRUE(port.GetPrinterStatusByte(0, status));
  EXPECT_NE(status, 0x1F);
}

TEST_F(EmulatorExchangeTest, APrinterUnpluggedFailsAtOnceAndLeavesTheBookkeeping) {
  TSchemeOptions2 model = LoadModel();
  ASSERT_TRUE(model.GetPrinterValues_ForPage(index_, kPageBase));
  const std::string ini_before = ReadFileText(PrinterIniFile);
  Control("unplug");
  auto start = Clock::now();
  EXPECT_FALSE(model.GetPrinterValues_ForPage(index_, kPageBase));
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_EQ(ReadFileText(PrinterIniFile), ini_before);
  EXPECT_FALSE(ReadPrinterLast);

  Control("plug");
  EXPECT_TRUE(model.GetPrinterValues_ForPage(index_, kPageBase));
}

TEST_F(EmulatorExchangeTest, WorkerFlushesAndSkipsGarbageAheadOfTheFrame) {
  TSchemeOptions2 model = LoadModel();
  std::vector<TSettingItem> items = Items(model, kPageBase);
  std::vector<std::string> codes;
  for (const TSettingItem& item : items) codes.push_back(item.GetInstruction);
  const std::string command = GetPageCommandText("1B 1D 1E 05 03", codes, "1B 1D 1F");

  // A reply nobody read is still waiting in the printer: the flush drops it.
  Control("fault delay 300 on=0503 times=1");
  {
    TRWPrinter late;
    late.SetParameters(index_, command, true, 100, 1, false, 0, 4096);
    ASSERT_TRUE(late.Start());
    late.WaitFor();
    EXPECT_FALSE(late.m_bResult);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Control("fault garbage 9 on=0503 times=1");
  TRWPrinter worker;
  worker.SetParameters(index_, command, true, 2000, 10, true, 50, 4096);
  ASSERT_TRUE(worker.Start());
  worker.WaitFor();
  ASSERT_TRUE(worker.m_bResult);
  uint8_t whole[4097], framed[4097];
  int32_t n_whole = 0, n_framed = 0;
  ASSERT_TRUE(worker.GetData(whole, 4096, n_whole, false));
  ASSERT_TRUE(worker.GetData(framed, 4096, n_framed, true));
  EXPECT_EQ(n_whole, n_framed + 9);  // one reply, with the garbage ahead of it
  EXPECT_EQ(std::string(reinterpret_cast<char*>(framed), 5), std::string("\x1B\x1D\x1E\x05\x03"));
  EXPECT_EQ(framed[5], items.size());
}

}  // namespace
}  // namespace talvoris

namespace talvoris {
namespace {

struct SampleMenu {
  const char* model;
  const char* menu;  // the menu the program loads its items from
};

class EverySampleMenuTest : public test::VirtualBusTest, public ::testing::WithParamInterface<SampleMenu> {};

// Each sample printer, served from its own menu, reads every page it has into the model.
TEST_P(EverySampleMenuTest, EveryPageReadsTheEmulatorsValues) {
  const SampleMenu& sample = GetParam();
  const std::string menu = std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/" + sample.menu;
  PrinterIniFile = tmp_.File(std::string(sample.model) + ".ini");
  emulator::ServerOptions options;
  options.bus_dir = BusDir();
  emulator::PrinterOptions printer;
  printer.model = sample.model;
  printer.serial = std::string(sample.model) + "-0001";
  printer.menu_file = menu;
  options.printers.push_back(printer);
  emulator::SystemClock clock;
  std::string error;
  std::unique_ptr<Server> server = Server::Create(options, clock, error);
  ASSERT_TRUE(server) << error;
  std::thread thread([&server] { server->Run(); });
  USBPrintRefresh();
  int32_t index = GetUSBPrinterIndex("USB001");

  TSchemeOptions2 model;
  model.LoadFromFile(menu);
  model.LoadPrinterMenu(menu);
  // The printer holds values other than the menu's defaults, so a read has to change them.
  int changed = 0;
  for (uint8_t page : kPages) {
    for (int32_t i = 0; i < model.GetItemLength(page); ++i) {
      TSettingItem item;
      model.GetItem(page, i, item);
      const std::vector<int32_t>& rules = item.RuleValues.RuleValue;
      int32_t value = item.nParameterByte == 3 ? 0x050A0F
                      : rules.empty()          ? item.ValueDefault + 1
                      : rules.back() != item.ValueDefault ? rules.back()
                                                          : rules.front();
      server->Control("set " + item.GetInstruction + " " + std::to_string(value));
      changed += value != item.ValueDefault;
    }
  }
  EXPECT_GT(changed, 5) << sample.model;
  int pages_read = 0;
  for (uint8_t page : kPages) {
    if (model.GetItemLength(page) == 0) continue;
    ++pages_read;
    EXPECT_TRUE(model.GetPrinterValues_ForPage(index, page)) << sample.model << " page " << int(page);
    for (int32_t i = 0; i < model.GetItemLength(page); ++i) {
      TSettingItem item;
      model.GetItem(page, i, item);
      std::string answer = server->Control("get " + item.GetInstruction);
      ASSERT_TRUE(answer.ends_with("ok\n")) << answer;
      EXPECT_EQ(item.ValueCurrent, std::stoi(answer)) << sample.model << " page " << int(page) << " " << item.Name;
    }
  }
  EXPECT_GE(pages_read, 3) << sample.model;
  server->Stop();
  thread.join();
}

INSTANTIATE_TEST_SUITE_P(SampleMenus, EverySampleMenuTest,
                         ::testing::Values(SampleMenu{"RK-210", "RK-210_Settings.Dat"},
                                           SampleMenu{"IJ-560", "IJ-560_Settings.Dat"},
                                           SampleMenu{"RK-330", "printer/RK-330_Printer.Dat"}),
                         [](const auto& info) { return std::string(info.param.model).replace(2, 1, ""); });

}  // namespace
}  // namespace talvoris
