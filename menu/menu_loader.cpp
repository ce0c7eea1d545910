// Loading a menu file into TSchemeOptions2: the global settings, the descriptors of the mode
// button and the six item pages.
#include <filesystem>
#include <optional>

#include "process/global_strings.h"
#include "menu/item_rules.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"

namespace talvoris {
namespace {

constexpr char kGlobalSection[] = "GlobalSettings";
constexpr char kDefaultWebAddress[] = "https://www.talvoris.example/";

// Section names are written with at least two digits: 01 ... 99, then 100, 101, ...
std::string NumberedSection(std::string_view prefix, int32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return std::string(prefix) + digits;
}

struct PageLayout {
  const char* header;
  const char* itemPrefix;
  bool readsExplain;
};

// In reading order, with the array each one fills.
constexpr PageLayout kBasePage{"BaseSection", "BaseItem", false};
constexpr PageLayout kAdvancePage{"AdvanceSection", "AdvanceItem", false};
constexpr PageLayout kMaintenancePage{"MaintenanceSection", "MaintenanceItem", true};
constexpr PageLayout kSubGroup1Page{"SubGroup01", "SubGroup01Item", false};
constexpr PageLayout kSubGroup2Page{"SubGroup02", "SubGroup02Item", false};
constexpr PageLayout kSubGroup64Page{"SubGroup64", "SubGroup64Item", false};

// Name, icon, title and note of a descriptor section; the other fields stay empty.
TSettingItem ReadDescriptor(const IniFile& ini, const std::string& section, const std::string& tail) {
  TSettingItem item;
  item.Name = ini.ReadString(section, "Name", "");
  item.Icon = ini.ReadString(section, "Icon", "");
  item.Title = ini.ReadString(section, "Title" + tail, "");
  item.Note = ini.ReadString(section, "Note" + tail, "");
  return item;
}

// The names of the localised keys in the language of the load.
struct LocalisedKeys {
  explicit LocalisedKeys(const std::string& tail)
      : title("Title" + tail), note("Note" + tail), explain("Explain" + tail), rule("Rule" + tail) {}
  std::string title, note, explain, rule;
};

TSettingItem ReadItem(const IniFile& ini, const std::string& section, const LocalisedKeys& keys, bool readsExplain) {
  TSettingItem item;
  item.TaskIndex = ini.ReadInteger(section, "TaskIndex", 0);
  item.Name = ini.ReadString(section, "Name", "");
  item.Icon = ini.ReadString(section, "Icon", "");
  item.Title = ini.ReadString(section, keys.title, "");
  item.Note = ini.ReadString(section, keys.note, "");
  if (readsExplain) item.Explain = ini.ReadString(section, keys.explain, "");
  item.GetInstruction = ini.ReadString(section, "GetInstruction", "");
  item.SetInstruction = ini.ReadString(section, "SetInstruction", "");
  item.nParameterByte = static_cast<uint32_t>(ini.ReadInteger(section, "ParameterCount", 1));
  item.RuleType = ini.ReadString(section, "RuleType", "");
  item.RuleString = ini.ReadString(section, keys.rule, "");
  item.ValueDefault = ini.ReadInteger(section, "Default", 0);
  item.iSubGroup = ini.ReadInteger(section, "SubGroup", 0);
  item.ValueCurrent = item.ValueDefault;
  return item;
}

ArrSettingItems ReadPage(const IniFile& ini, const PageLayout& layout, const std::string& tail) {
  const int32_t count = ini.ReadInteger(layout.header, "ItemCount", 0);
  if (count < 0 || count > kMaxPageItems)
    throw MenuLoadError(ini.Path(), layout.header, "",
                        "ItemCount " + std::to_string(count) + " is outside 0 to " + std::to_string(kMaxPageItems));
  const LocalisedKeys keys(tail);
  ArrSettingItems items;
  items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    std::string section = NumberedSection(layout.itemPrefix, i + 1);
    items.push_back(ReadItem(ini, section, keys, layout.readsExplain));
    try {
      ParseItemRule(items.back());
    } catch (const MenuLoadError& e) {
      throw e.In(ini.Path(), section);
    }
  }
  return items;
}

// The menu file when it exists; only regular files count, so a FIFO or a folder never blocks
// or breaks the start-up.
std::optional<IniFile> OpenMenuFile(const std::string& fileName) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) return std::nullopt;
  try {
    return IniFile::Load(fileName);
  } catch (const IniFileError& e) {
    throw MenuLoadError(fileName, "", "", e.what());
  }
}

}  // namespace

void TSchemeOptions2::LoadFromFile(const std::string& FileName) {
  if (std::optional<IniFile> ini = OpenMenuFile(FileName)) LoadDriverSettings(&*ini);
}

void TSchemeOptions2::LoadPrinterMenu(const std::string& FileName) {
  if (std::optional<IniFile> ini = OpenMenuFile(FileName)) LoadSettings(&*ini);
}

void TSchemeOptions2::LoadDriverSettings(const IniFile* Ini) {
  if (!Ini) return;
  const IniFile& ini = *Ini;
  const std::string s = kGlobalSection;
  m_strLangStrTail = LanguageSuffix(".");
  TTagSections& g = m_Sections;
  g.PrinterName = ini.ReadString(s, "PrinterName", "Talvoris Printer");
  g.MenuVersion = ini.ReadInteger(s, "MenuVersion", 0);
  g.nSectionCount = static_cast<uint32_t>(ini.ReadInteger(s, "SectionCount", 0));
  g.EnterInstruction = ini.ReadString(s, "EnterInstruction", kDefaultEnterInstruction);
  g.SaveInstruction = ini.ReadString(s, "SaveInstruction", kDefaultSaveInstruction);
  g.InstructionTail = ini.ReadString(s, "InstructionTail", kDefaultInstructionTail);
  g.InstructionGetValueClass = ini.ReadString(s, "GetInstructionClass", kDefaultGetInstructionClass);
  g.AffirmReadDisable = ini.ReadBool(s, "AffirmReadDisable", false);
  g.ReadOnLastFail = ini.ReadInteger(s, "ReadOnLastFail", 1);
  g.TimeOutItem = ini.ReadInteger(s, "TimeOutItem", 3000);
  g.TimeOutPage = ini.ReadInteger(s, "TimeOutPage", 3500);
  g.WriteReadDelay = static_cast<uint32_t>(ini.ReadInteger(s, "WriteReadDelay", 0));
  g.ReadMenuDelay = static_cast<uint32_t>(ini.ReadInteger(s, "ReadMenuDelay", 1000));
  g.SleepBeforeRead = static_cast<uint32_t>(ini.ReadInteger(s, "SleepBeforeRead", 30));
  g.ClearBeforeReadMenu = ini.ReadBool(s, "ClearBeforeReadMenu", true);
  g.MultiReadRetry = ini.ReadBool(s, "MultiReadRetry", false);
  g.CleanSleeptime = static_cast<uint32_t>(ini.ReadInteger(s, "CleanSleeptime", 150));
  g.DeepcleanSleeptime = static_cast<uint32_t>(ini.ReadInteger(s, "DeepcleanSleeptime", 400));
  g.RollercleanTime = static_cast<uint32_t>(ini.ReadInteger(s, "RollercleanTime", 150));
  g.ChangeHeadTime = static_cast<uint32_t>(ini.ReadInteger(s, "ChangeHeadTime", 1200));
  g.ChangeBoxTime = static_cast<uint32_t>(ini.ReadInteger(s, "ChangeBoxTime", 500));
  g.DeepcleanIntervaltime = static_cast<uint32_t>(ini.ReadInteger(s, "DeepcleanIntervaltime", 12));
  g.LastDeepcleantime = ini.ReadDateTime(s, "LastDeepcleantime", NowAsDateTime());
  g.NewPrinterSleeptime = static_cast<uint32_t>(ini.ReadInteger(s, "NewPrinterSleeptime", 200));
  g.DriverVersion = ini.ReadString(s, "DriverVersion", "1.0.0.1");
  g.WebAddress = ini.ReadString(s, "WebAddress", kDefaultWebAddress);
  g.SettingCommand = ini.ReadInteger(s, "SettingCommand", 1);
  g.LenBM = ini.ReadInteger(s, "LenBM", 0);
  g.LenLock = ini.ReadInteger(s, "LenLock", 279);
  g.ReturnPrefix = HexString2AnsiString(ini.ReadString(s, "ReturnPrefix", kDefaultReturnPrefix), false);
  (void)ini.ReadInteger(s, "IconScheme", 2);  // an old key: read and ignored

  m_IndexItems[kIndexItemBase] = ReadDescriptor(ini, "BaseItemME", m_strLangStrTail);
}

void TSchemeOptions2::LoadSettings(const IniFile* Ini) {
  if (!Ini) return;
  const IniFile& ini = *Ini;
  // Everything is read first and stored only when the whole menu loaded.
  std::string tail = LanguageSuffix(".");
  TSettingItem advanceDescriptor = ReadDescriptor(ini, "BaseItem00", tail);
  TSettingItem maintenanceDescriptor = ReadDescriptor(ini, "BaseItem99", tail);
  ArrSettingItems base = ReadPage(ini, kBasePage, tail);
  ArrSettingItems advance = ReadPage(ini, kAdvancePage, tail);
  ArrSettingItems maintenance = ReadPage(ini, kMaintenancePage, tail);
  ArrSettingItems subGroup1 = ReadPage(ini, kSubGroup1Page, tail);
  ArrSettingItems subGroup2 = ReadPage(ini, kSubGroup2Page, tail);
  ArrSettingItems subGroup64 = ReadPage(ini, kSubGroup64Page, tail);

  m_strLangStrTail = std::move(tail);
  m_IndexItems[kIndexItemAdvance] = std::move(advanceDescriptor);
  m_IndexItems[kIndexItemMaintenance] = std::move(maintenanceDescriptor);
  m_BaseItems = std::move(base);
  m_AdvanceItems = std::move(advance);
  m_Maintenance = std::move(maintenance);
  m_CustomItems = std::move(subGroup1);
  m_CustomItems2 = std::move(subGroup2);
  m_CustomItems64 = std::move(subGroup64);
}

}  // namespace talvoris
