// A page read of the RK-210 base page over USB, against the printer emulator on a private
// virtual USB bus, 100 rounds. What the exchange costs beyond the printer itself is the time
// beyond the menu's SleepBeforeRead (the deliberate pause between write and read) and beyond
// the emulator's own time to answer the command; it should stay under 5 ms per exchange.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process/process_state.h"
#include "comm/hex_text.h"
#include "comm/usb_port.h"
#include "emulator/clock.h"
#include "emulator/engine.h"
#include "emulator/menu_items.h"
#include "emulator/model.h"
#include "emulator/server.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"

namespace {

using namespace talvoris;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 100;
const std::string kMenuFile = std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/RK-210_Settings.Dat";

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The emulator serving an RK-210 on a bus folder of its own, and the program's model of it.
struct Bench {
  std::string folder;
  emulator::SystemClock clock;
  std::unique_ptr<emulator::Server> server;
  std::thread thread;
  TSchemeOptions2 model;
  int32_t index = -1;

  Bench() {
    char tmpl[] = "/tmp/talvoris-exchange-bench-XXXXXX";
    folder = mkdtemp(tmpl);
    setenv("TALVORIS_VIRTUAL_USB", (folder + "/bus").c_str(), 1);
    setenv("TALVORIS_SYSFS_ROOT", (folder + "/sys").c_str(), 1);  // printers of this machine stay out
    PrinterIniFile = folder + "/RK-210.ini";
    emulator::ServerOptions options;
    options.bus_dir = folder + "/bus";
    emulator::PrinterOptions printer;
    printer.model = "RK-210";
    printer.serial = "BENCH-0001";
    printer.menu_file = kMenuFile;
    options.printers.push_back(printer);
    std::string error;
    server = emulator::Server::Create(options, clock, error);
    if (!server) {
      std::fprintf(stderr, "emulator: %s\n", error.c_str());
      std::exit(1);
    }
    thread = std::thread([this] { server->Run(); });
    model.LoadFromFile(kMenuFile);
    model.LoadPrinterMenu(kMenuFile);
    USBPrintRefresh();
    index = GetUSBPrinterIndex("USB001");
  }
  ~Bench() {
    server->Stop();
    thread.join();
    server.reset();
    std::filesystem::remove_all(folder);
  }

  std::string PageCommand() const {
    std::vector<std::string> codes;
    for (int32_t i = 0; i < model.GetItemLength(kPageBase); ++i) {
      TSettingItem item;
      model.GetItem(kPageBase, i, item);
      codes.push_back(item.GetInstruction);
    }
    const TTagSections& g = model.GlobalInfos();
    return GetPageCommandText(g.InstructionGetValueClass, codes, g.InstructionTail);
  }
};

// Made on first use, taken down in main before static destruction begins.
std::unique_ptr<Bench> g_bench;
Bench& TheBench() {
  if (!g_bench) g_bench = std::make_unique<Bench>();
  return *g_bench;
}

std::vector<double> g_exchange_ms;
std::vector<double> g_engine_ms;

// The emulator's own work for the page command: parse it and build the reply.
void BM_EmulatorReply(benchmark::State& state) {
  Bench& bench = TheBench();
  emulator::SystemClock clock;
  emulator::PrinterModel printer = emulator::ModelByName("RK-210");
  std::string error;
  if (!emulator::AddMenuItems(printer, kMenuFile, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  emulator::Engine engine(printer, clock);
  const Bytes command = HexTextToBytes(bench.PageCommand());
  for (auto _ : state) {
    auto start = Clock::now();
    engine.Feed(command);
    Bytes reply = engine.TakeReply();
    g_engine_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    benchmark::DoNotOptimize(reply);
    engine.ClearLog();
  }
}
BENCHMARK(BM_EmulatorReply)->Iterations(kRounds)->Unit(benchmark::kMicrosecond);

// One page read through GetPrinterValues_ForPage: worker thread, port open, write, pause, read,
// close, bookkeeping, decoding.
void BM_PageReadOverUsb(benchmark::State& state) {
  Bench& bench = TheBench();
  for (auto _ : state) {
    auto start = Clock::now();
    bool ok = bench.model.GetPrinterValues_ForPage(bench.index, kPageBase);
    g_exchange_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("the page read failed");
      return;
    }
  }
  const double sleep = bench.model.GlobalInfos().SleepBeforeRead;
  const double overhead = Median(g_exchange_ms) - sleep - Median(g_engine_ms);
  state.counters["median_ms"] = Median(g_exchange_ms);
  state.counters["overhead_ms"] = overhead;
  std::printf(
      "page read of the RK-210 base page, %zu rounds: median %.3f ms; SleepBeforeRead %.0f ms; "
      "emulator reply %.3f ms; overhead %.3f ms per exchange (target < 5 ms)\n",
      g_exchange_ms.size(), Median(g_exchange_ms), sleep, Median(g_engine_ms), overhead);
}
BENCHMARK(BM_PageReadOverUsb)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  g_bench.reset();
  benchmark::Shutdown();
  return 0;
}
