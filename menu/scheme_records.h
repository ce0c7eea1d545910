#pragma once
// The plain records of a printer menu. A new record has every field zero or empty; the menu
// defaults are applied by the loader, not here.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace talvoris {

// ValueCurrent when the printer did not report the item.
constexpr int32_t kNoValue = std::numeric_limits<int32_t>::min();

// An item's rule as parallel arrays, both nRuleValueCount long, in rule order.
struct TTagItemRuleValues {
  std::vector<int32_t> RuleValue;
  std::vector<std::string> RuleTitle;
};

// One setting item of an item page.
struct TSettingItem {
  int32_t TaskIndex = 0;
  std::string Name;
  std::string GetInstruction;  // hex text of the item number; the key of the item in page replies
  std::string SetInstruction;  // hex text of the command that sets the item
  std::string Icon;
  uint32_t nParameterByte = 0;  // 1, 2 or 3 value bytes (3: a set of up to 24 positions)
  std::string RuleType;         // "ENUM", "SERIAL" (any case) or anything else for no rule
  std::string RuleString;
  std::string Title;
  std::string Note;
  std::string Explain;  // maintenance items only
  int32_t ValueDefault = 0;
  int32_t ValueCurrent = 0;
  uint32_t nRuleValueCount = 0;
  TTagItemRuleValues RuleValues;
  int32_t iSubGroup = 0;  // 0, or N: this item opens sub-group N (page 127 + N)
};

using ArrSettingItems = std::vector<TSettingItem>;

struct TSettingSection {
  std::string Title;
  uint32_t nItemCount = 0;
  ArrSettingItems Item;
};

// The global settings of a menu (section GlobalSettings).
struct TTagSections {
  int32_t MenuVersion = 0;
  std::string PrinterName;
  uint32_t nSectionCount = 0;
  std::vector<TSettingSection> Section;  // kept for the record layout; nothing fills it
  std::string InstructionTail;
  std::string EnterInstruction;
  std::string SaveInstruction;
  std::string InstructionGetValueClass;
  bool AffirmReadDisable = false;
  int32_t ReadOnLastFail = 0;
  int32_t TimeOutItem = 0;
  int32_t TimeOutPage = 0;
  std::vector<uint8_t> ReturnPrefix;
  uint32_t WriteReadDelay = 0;
  uint32_t ReadMenuDelay = 0;
  uint32_t SleepBeforeRead = 0;
  bool ClearBeforeReadMenu = false;
  bool MultiReadRetry = false;
  uint32_t CleanSleeptime = 0;
  uint32_t DeepcleanSleeptime = 0;
  uint32_t NewPrinterSleeptime = 0;
  uint32_t RollercleanTime = 0;
  uint32_t ChangeHeadTime = 0;
  uint32_t ChangeBoxTime = 0;
  uint32_t DeepcleanIntervaltime = 0;
  double LastDeepcleantime = 0.0;  // days since 30 December 1899
  std::string DriverVersion;
  std::string WebAddress;
  int32_t LenBM = 0;
  int32_t LenLock = 0;
  int32_t SettingCommand = 0;
};

}  // namespace talvoris
