// Loading a menu file into TSchemeOptions2: the global settings, the descriptors of the mode
// button and the six item pages.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "process/global_strings.h"
#include "menu/item_rules.h"
#include "menu/menu_wait_bounds.h"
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

// An integer key of the menu. A value written as a whole number that does not fit 32 bits
// would read as the key's default without a word (ItemCount 99999999999999999999 as 0, a
// MenuVersion of 2^31 as 0); such a menu is refused, naming the key. `nonNegative` refuses
// negative values of the keys the model keeps unsigned (milliseconds, counts).
int32_t MenuInteger(const IniFile& ini, std::string_view section, std::string_view key, int32_t def,
                    bool nonNegative = false) {
  const IniFile::CheckedInteger v = ini.ReadIntegerChecked(section, key, def);
  if (v.outOfRange)
    throw MenuLoadError(ini.Path(), std::string(section), "",
                        "the value \"" + v.text + "\" of " + std::string(key) +
                            " is outside the whole numbers a menu can hold (-2147483648 to 2147483647)");
  if (nonNegative && v.value < 0)
    throw MenuLoadError(ini.Path(), std::string(section), "",
                        "the value \"" + v.text + "\" of " + std::string(key) + " must not be negative");
  if (section == kGlobalSection) {
    if (std::optional<std::string> problem = MenuWaitProblem(key, v.value))
      throw MenuLoadError(ini.Path(), std::string(section), "", *problem);
  }
  return v.value;
}

uint32_t MenuUnsigned(const IniFile& ini, std::string_view section, std::string_view key, int32_t def) {
  return static_cast<uint32_t>(MenuInteger(ini, section, key, def, /*nonNegative=*/true));
}

bool MenuBool(const IniFile& ini, std::string_view section, std::string_view key, bool def) {
  return MenuInteger(ini, section, key, def ? 1 : 0) != 0;
}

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
  item.TaskIndex = MenuInteger(ini, section, "TaskIndex", 0);
  item.Name = ini.ReadString(section, "Name", "");
  item.Icon = ini.ReadString(section, "Icon", "");
  item.Title = ini.ReadString(section, keys.title, "");
  item.Note = ini.ReadString(section, keys.note, "");
  if (readsExplain) item.Explain = ini.ReadString(section, keys.explain, "");
  item.GetInstruction = ini.ReadString(section, "GetInstruction", "");
  item.SetInstruction = ini.ReadString(section, "SetInstruction", "");
  item.nParameterByte = MenuUnsigned(ini, section, "ParameterCount", 1);
  item.RuleType = ini.ReadString(section, "RuleType", "");
  item.RuleString = ini.ReadString(section, keys.rule, "");
  item.ValueDefault = MenuInteger(ini, section, "Default", 0);
  item.iSubGroup = MenuInteger(ini, section, "SubGroup", 0);
  item.ValueCurrent = item.ValueDefault;
  return item;
}

ArrSettingItems ReadPage(const IniFile& ini, const PageLayout& layout, const std::string& tail, RuleBudget& budget) {
  const int32_t count = MenuInteger(ini, layout.header, "ItemCount", 0);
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
      ParseItemRule(items.back(), &budget);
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

bool LooksLikeMenu(const IniFile& ini) {
  for (const char* section : {kGlobalSection, "BaseItem00", "BaseItem99", "BaseItemME"})
    if (ini.SectionExists(section)) return true;
  for (const PageLayout* page : {&kBasePage, &kAdvancePage, &kMaintenancePage, &kSubGroup1Page, &kSubGroup2Page,
                                 &kSubGroup64Page})
    if (ini.SectionExists(page->header)) return true;
  return false;
}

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
  // Read into a copy: a refused value leaves the model as it was.
  TTagSections g = m_Sections;
  g.PrinterName = ini.ReadString(s, "PrinterName", "Talvoris Printer");
  g.MenuVersion = MenuInteger(ini, s, "MenuVersion", 0);
  g.nSectionCount = MenuUnsigned(ini, s, "SectionCount", 0);
  g.EnterInstruction = ini.ReadString(s, "EnterInstruction", kDefaultEnterInstruction);
  g.SaveInstruction = ini.ReadString(s, "SaveInstruction", kDefaultSaveInstruction);
  g.InstructionTail = ini.ReadString(s, "InstructionTail", kDefaultInstructionTail);
  g.InstructionGetValueClass = ini.ReadString(s, "GetInstructionClass", kDefaultGetInstructionClass);
  g.AffirmReadDisable = MenuBool(ini, s, "AffirmReadDisable", false);
  g.ReadOnLastFail = MenuInteger(ini, s, "ReadOnLastFail", 1);
  g.TimeOutItem = MenuInteger(ini, s, "TimeOutItem", 3000);
  g.TimeOutPage = MenuInteger(ini, s, "TimeOutPage", 3500);
  g.WriteReadDelay = MenuUnsigned(ini, s, "WriteReadDelay", 0);
  g.ReadMenuDelay = MenuUnsigned(ini, s, "ReadMenuDelay", 1000);
  g.SleepBeforeRead = MenuUnsigned(ini, s, "SleepBeforeRead", 30);
  g.ClearBeforeReadMenu = MenuBool(ini, s, "ClearBeforeReadMenu", true);
  g.MultiReadRetry = MenuBool(ini, s, "MultiReadRetry", false);
  g.CleanSleeptime = MenuUnsigned(ini, s, "CleanSleeptime", 150);
  g.DeepcleanSleeptime = MenuUnsigned(ini, s, "DeepcleanSleeptime", 400);
  g.RollercleanTime = MenuUnsigned(ini, s, "RollercleanTime", 150);
  g.ChangeHeadTime = MenuUnsigned(ini, s, "ChangeHeadTime", 1200);
  g.ChangeBoxTime = MenuUnsigned(ini, s, "ChangeBoxTime", 500);
  g.DeepcleanIntervaltime = MenuUnsigned(ini, s, "DeepcleanIntervaltime", 12);
  g.LastDeepcleantime = ini.ReadDateTime(s, "LastDeepcleantime", NowAsDateTime());
  g.NewPrinterSleeptime = MenuUnsigned(ini, s, "NewPrinterSleeptime", 200);
  g.DriverVersion = ini.ReadString(s, "DriverVersion", "1.0.0.1");
  g.WebAddress = ini.ReadString(s, "WebAddress", kDefaultWebAddress);
  g.SettingCommand = MenuInteger(ini, s, "SettingCommand", 1);
  g.LenBM = MenuInteger(ini, s, "LenBM", 0);
  g.LenLock = MenuInteger(ini, s, "LenLock", 279);
  g.ReturnPrefix = HexString2AnsiString(ini.ReadString(s, "ReturnPrefix", kDefaultReturnPrefix), false);
  (void)MenuInteger(ini, s, "IconScheme", 2);  // an old key: read and ignored

  m_Sections = std::move(g);
  m_IndexItems[kIndexItemBase] = ReadDescriptor(ini, "BaseItemME", m_strLangStrTail);
}

void TSchemeOptions2::LoadSettings(const IniFile* Ini) {
  if (!Ini) return;
  const IniFile& ini = *Ini;
  // An empty file, or one that is not INI text at all, would load as a menu without items.
  if (!LooksLikeMenu(ini))
    throw MenuLoadError(ini.Path(), "", "",
                        "the file is not a printer menu: it has none of the sections [GlobalSettings], "
                        "[BaseSection], [AdvanceSection], [MaintenanceSection], [SubGroup01], [SubGroup02], "
                        "[SubGroup64], [BaseItem00], [BaseItem99] and [BaseItemME]");
  // Everything is read first and stored only when the whole menu loaded.
  std::string tail = LanguageSuffix(".");
  TSettingItem advanceDescriptor = ReadDescriptor(ini, "BaseItem00", tail);
  TSettingItem maintenanceDescriptor = ReadDescriptor(ini, "BaseItem99", tail);
  RuleBudget budget;
  budget.boxesLeft = 1;  // one box for the whole menu, however many entries are bad
  ArrSettingItems base = ReadPage(ini, kBasePage, tail, budget);
  ArrSettingItems advance = ReadPage(ini, kAdvancePage, tail, budget);
  ArrSettingItems maintenance = ReadPage(ini, kMaintenancePage, tail, budget);
  ArrSettingItems subGroup1 = ReadPage(ini, kSubGroup1Page, tail, budget);
  ArrSettingItems subGroup2 = ReadPage(ini, kSubGroup2Page, tail, budget);
  ArrSettingItems subGroup64 = ReadPage(ini, kSubGroup64Page, tail, budget);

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
