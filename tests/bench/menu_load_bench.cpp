// Loading a large menu into the model, against a bare INI parse of the same file by inih.
// Prints both times and their ratio; the model load should stay within 2x of the bare parse
// and under 10 ms.
//
// Then the peak memory of the worst menus under the 16 MiB file limit: each is loaded in a
// child process of its own, and the child's peak resident size is printed with the outcome (a
// hostile menu must load in bounded memory or be refused with an error naming the item).
#include <benchmark/benchmark.h>
#include <ini.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "process/global_strings.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/temp_dir.h"

namespace {

std::string BenchFile(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

constexpr int kItemsPerPage = 200;
constexpr int kPairsPerRule = 20;

std::string MenuPath() {
  static const std::string path = [] {
    const char* pages[][2] = {{"BaseSection", "BaseItem"},         {"AdvanceSection", "AdvanceItem"},
                              {"MaintenanceSection", "MaintenanceItem"}, {"SubGroup01", "SubGroup01Item"},
                              {"SubGroup02", "SubGroup02Item"},     {"SubGroup64", "SubGroup64Item"}};
    std::string p = BenchFile("talvoris-bench-menu.Dat");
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

// ---- peak memory of the worst menus --------------------------------------------------------

constexpr size_t kFileLimit = talvoris::kMaxIniFileBytes - 1;  // every menu stays under 16 MiB

const char* const kPageNames[][2] = {{"BaseSection", "BaseItem"},         {"AdvanceSection", "AdvanceItem"},
                                     {"MaintenanceSection", "MaintenanceItem"}, {"SubGroup01", "SubGroup01Item"},
                                     {"SubGroup02", "SubGroup02Item"},     {"SubGroup64", "SubGroup64Item"}};

// A menu of six pages of 255 items, each item's text made by `item` (section header included).
std::string SixFullPages(const std::function<std::string(const char* section)>& item) {
  std::string text = "[GlobalSettings]\r\nMenuVersion=0\r\n";
  for (auto& page : kPageNames) {
    text += std::string("[") + page[0] + "]\r\nItemCount=255\r\n";
    for (int i = 1; i <= 255; ++i) {
      char section[64];
      std::snprintf(section, sizeof section, "%s%.2d", page[1], i);
      text += item(section);
    }
  }
  return text;
}

// Each menu is made only when it is written, so the parent holds none of them while a child
// runs (a child's resident size counts the parent's pages it shares).
struct WorstMenu {
  const char* name;
  std::function<std::string()> make;
};

std::vector<WorstMenu> WorstMenus() {
  std::vector<WorstMenu> menus;
  // The reported one: full-range series with millimetre titles on every item of every page.
  menus.push_back({"SERIAL 0..65535 step 1 with mmMultiply on 6 x 255 items", [] {
                     return SixFullPages([](const char* section) {
                       return std::string("[") + section + "]\r\nTitle.EN=" + section +
                              "\r\nParameterCount=2\r\nRuleType=SERIAL\r\n"
                              "Rule.EN=Min=0,Max=65535,Step=1,DisplayAdd=0,mmMultiply=0.125\r\n";
                     });
                   }});
  // As many of those series as the rule budget lets load.
  menus.push_back({"SERIAL 0..65535 with mmMultiply on 5 items (within the budget)", [] {
                     std::string text = "[GlobalSettings]\r\nMenuVersion=0\r\n[BaseSection]\r\nItemCount=5\r\n";
                     for (int i = 1; i <= 5; ++i)
                       text += "[BaseItem0" + std::to_string(i) +
                               "]\r\nParameterCount=2\r\nRuleType=SERIAL\r\n"
                               "Rule.EN=Min=0,Max=65535,Step=1,DisplayAdd=0,mmMultiply=0.125\r\n";
                     return text;
                   }});
  // The same with a unit title of 2000 characters: every title is long.
  menus.push_back({"SERIAL 0..65535 with a 2000-character unit on 6 x 255 items", [] {
                     return SixFullPages([](const char* section) {
                       return std::string("[") + section + "]\r\nTitle.EN=" + section +
                              "\r\nParameterCount=2\r\nRuleType=SERIAL\r\nRule.EN=Min=0,Max=65535,Step=1,"
                              "DisplayAdd=0,Title=" + std::string(2000, 'u') + "\r\n";
                     });
                   }});
  // ENUM rules of the longest value (2047 characters), as many entries as fit.
  menus.push_back({"ENUM of 1024 entries on 6 x 255 items", [] {
                     std::string manyEntries;
                     while (manyEntries.size() + 2 <= 2047) manyEntries += manyEntries.empty() ? "1" : ",1";
                     return SixFullPages([&](const char* section) {
                       return std::string("[") + section + "]\r\nTitle.EN=" + section +
                              "\r\nParameterCount=1\r\nRuleType=ENUM\r\nRule.EN=" + manyEntries + "\r\n";
                     });
                   }});
  // Every string key at its longest, as many items as fit the file limit.
  menus.push_back({"every string key at 2047 characters", [] {
    const std::string value(2047, 'x');
    std::string text = "[GlobalSettings]\r\nMenuVersion=0\r\n";
    std::string item;
    for (const char* key : {"Name", "Icon", "GetInstruction", "SetInstruction", "Title.EN", "Note.EN", "Explain.EN",
                            "RuleType"})
      item += std::string(key) + "=" + value + "\r\n";
    const size_t perPage = std::min<size_t>(255, kFileLimit / 6 / (item.size() + 40));
    for (auto& page : kPageNames) {
      text += std::string("[") + page[0] + "]\r\nItemCount=" + std::to_string(perPage) + "\r\n";
      for (size_t i = 1; i <= perPage; ++i) {
        char section[64];
        std::snprintf(section, sizeof section, "[%s%.2zu]\r\n", page[1], i);
        text += section + item;
      }
    }
    return text;
  }});
  // The most lines the parser has to index: short keys up to the file limit.
  menus.push_back({"16 MiB of short keys", [] {
                     std::string text =
                         "[GlobalSettings]\r\nMenuVersion=0\r\n[BaseSection]\r\nItemCount=1\r\n[BaseItem01]\r\n";
                     for (size_t n = 0; text.size() + 16 < kFileLimit; ++n) text += "k" + std::to_string(n) + "=1\r\n";
                     return text;
                   }});
  return menus;
}

struct ChildResult {
  bool loaded = false;
  std::string message;
  double seconds = 0;
  long peakKiB = 0;
};

// Loads `path` in a child process and reports its outcome and its peak resident size.
ChildResult LoadInChild(const std::string& path) {
  const std::string messageFile = path + ".msg";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    talvoris::SetMessageBoxHandler([](const talvoris::MessageBoxRequest&) { return talvoris::MsgAnswer::Ok; });
    std::string message = "loaded";
    int code = 0;
    try {
      talvoris::TSchemeOptions2 model;
      model.LoadFromFile(path);
      model.LoadPrinterMenu(path);
    } catch (const std::exception& e) {
      message = e.what();
      code = 1;
    }
    std::ofstream(messageFile) << message;
    std::_Exit(code);
  }
  ChildResult r;
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    r.loaded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peakKiB = usage.ru_maxrss;
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(messageFile);
  std::getline(in, r.message);
  std::remove(messageFile.c_str());
  return r;
}

void PrintWorstMenuMemory() {
  const std::string path = BenchFile("talvoris-worst-menu.Dat");
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[GlobalSettings]\r\nMenuVersion=0\r\n";
  }
  const ChildResult baseline = LoadInChild(path);
  std::printf("peak memory of the worst menus under 16 MiB (baseline: a tiny menu, %.1f MiB)\n",
              baseline.peakKiB / 1024.0);
  for (const WorstMenu& m : WorstMenus()) {
    size_t size = 0;
    {
      std::string text = m.make();
      if (text.size() > kFileLimit) text.resize(kFileLimit);
      size = text.size();
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    const ChildResult r = LoadInChild(path);
    std::string message = r.message;
    if (size_t at = message.find(": "); at != std::string::npos && message.find("menu file") == 0) {
      message = message.substr(message.find(", ") + 2);  // drop the temporary file's path
    }
    if (message.size() > 150) message = message.substr(0, 150) + "...";
    std::printf("  %-58s %6.2f MiB file  %6.2f s  peak %7.1f MiB  %s: %s\n", m.name, size / 1048576.0,
                r.seconds, r.peakKiB / 1024.0, r.loaded ? "loaded" : "refused", message.c_str());
  }
  std::remove(path.c_str());
}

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
  PrintWorstMenuMemory();
  return 0;
}
