// Loading a large menu into the model, against a bare INI parse of the same file by inih.
// Prints both times and their ratio; the model load should stay within 2x of the bare parse
// and under 10 ms.
#include <benchmark/benchmark.h>
#include <ini.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "process/global_strings.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"

namespace {

constexpr int kItemsPerPage = 200;
constexpr int kPairsPerRule = 20;

std::string MenuPath() {
  static const std::string path = [] {
    const char* pages[][2] = {{"BaseSection", "BaseItem"},         {"AdvanceSection", "AdvanceItem"},
                              {"MaintenanceSection", "MaintenanceItem"}, {"SubGroup01", "SubGroup01Item"},
                              {"SubGroup02", "SubGroup02Item"},     {"SubGroup64", "SubGroup64Item"}};
    std::string p = "/tmp/talvoris-bench-menu.Dat";
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << "[GlobalSettings]\r\nPrinterName=Talvoris Bench\r\nMenuVersion=0\r\nTimeOutPage=3500\r\n"
           "ReturnPrefix=1B 1D 1E 05 03\r\n\r\n";
    for (auto& page : pages) {
      out << "[" << page[0] << "]\r\nItemCount=" << kItemsPerPage << "\r\n\r\n";
      for (int i = 1; i <= kItemsPerPage; ++i) {
        char section[64];
        std::snprintf(section, sizeof section, "%s%.2d", page[1], i);
        out << "[" << section << "]\r\nTaskIndex=" << i << "\r\nName=Item" << i << "\r\nIcon=Density\r\n";
        for (const char* lang : {"CN", "CHT", "EN", "JP"}) {
          out << "Title." << lang << "=Setting number " << i << "\r\n";
          out << "Note." << lang << "=What setting " << i << " changes in the printer\r\n";
          out << "Rule." << lang << "=";
          for (int k = 0; k < kPairsPerRule; ++k) out << (k ? "," : "") << k << "=Value^" << k;
          out << "\r\n";
        }
        char key[8];
        std::snprintf(key, sizeof key, "%.2X", i);
        out << "GetInstruction=" << key << "\r\nSetInstruction=1B 1D 1E 04 " << key
            << "\r\nParameterCount=1\r\nRuleType=ENUM\r\nDefault=0\r\n\r\n";
      }
    }
    return p;
  }();
  return path;
}

void BM_ModelLoad(benchmark::State& state) {
  const std::string path = MenuPath();
  for (auto _ : state) {
    // Every round reads the file from scratch, as a fresh start of the program does.
    state.PauseTiming();
    talvoris::IniFile::DropCache();
    state.ResumeTiming();
    talvoris::TSchemeOptions2 model;
    model.LoadFromFile(path);
    model.LoadPrinterMenu(path);
    benchmark::DoNotOptimize(model.GetItemLength(1));
  }
}
BENCHMARK(BM_ModelLoad)->Unit(benchmark::kMillisecond);

int CountHandler(void* user, const char*, const char*, const char*) {
  ++*static_cast<long*>(user);
  return 1;
}

void BM_InihParse(benchmark::State& state) {
  const std::string path = MenuPath();
  for (auto _ : state) {
    long count = 0;
    ini_parse(path.c_str(), CountHandler, &count);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_InihParse)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  talvoris::LoadGlobalStrings("RESSTRING", talvoris::plEN);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double model = reporter.times_["BM_ModelLoad"], inih = reporter.times_["BM_InihParse"];
  if (model > 0 && inih > 0)
    std::printf("menu of 6 pages x %d items: model load %.2f ms, inih parse %.2f ms, ratio %.2f (target <= 2.0, load < 10 ms)\n",
                kItemsPerPage, model, inih, model / inih);
  std::remove(MenuPath().c_str());
  return 0;
}
