/*
 * Checks how INI text becomes a menu model made of global settings, page descriptors and pages of
 * items. Many tests pass text to the fixture's LoadMenu, while those about files write into a
 * TempFolder and load by path. LoadFromFile takes the global settings and descriptors,
 * LoadPrinterMenu the items, and LoadDriverSettings and LoadSettings do work on an IniFile already
 * in memory. Item rules are parsed during the load, so a bad one either adds to boxes_ or ends the
 * load with MenuLoadError. Several tests load over a menu whose item is named "kept" to show that
 * a failed load leaves the model alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/strings.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/menu_test_support.h"

namespace talvoris::test {
namespace {

using MenuLoaderTest = MenuTest;

// A missing file, a folder and a null source are all ignored without an exception. The fields then
// keep the zeros and empty strings of a new model, not the load defaults: TimeOutPage is 0 here
// but 3500 after loading a menu that lacks the key.
TEST_F(MenuLoaderTest, NewModelIsEmptyAndAMissingFileLeavesItSo) {
  TSchemeOptions2 options;
  options.LoadFromFile("/nonexistent/menu_Settings.Dat");
  options.LoadPrinterMenu("/nonexistent/menu_Settings.Dat");
  TempFolder folder;
  options.LoadFromFile(folder.Path());  // a folder is not a menu file
  options.LoadDriverSettings(nullptr);
  options.LoadSettings(nullptr);
  const TTagSections& g = options.GlobalInfos();
  EXPECT_EQ(g.TimeOutPage, 0);
  EXPECT_EQ(g.LenLock, 0);
  EXPECT_EQ(g.EnterInstruction, "");
  EXPECT_TRUE(g.ReturnPrefix.empty());
  EXPECT_FALSE(g.ClearBeforeReadMenu);
  EXPECT_EQ(g.LastDeepcleantime, 0.0);
  EXPECT_EQ(options.GetItemLength(kPageBase), 0);
}

TEST_F(MenuLoaderTest, MenuWithoutGlobalSettingsTakesEveryDefault) {
  TSchemeOptions2 options = LoadMenu("[BaseSection]\nItemCount=0\n");
  const TTagSections& g = options.GlobalInfos();
  EXPECT_EQ(g.PrinterName, "Talvoris Printer");
  EXPECT_EQ(g.MenuVersion, 0);
  EXPECT_EQ(g.nSectionCount, 0u);
  EXPECT_EQ(g.EnterInstruction, "1B 1D 1E 05 01 1B 1D 1F");
  EXPECT_EQ(g.SaveInstruction, "1B 1D 1E 05 02 1B 1D 1F");
  EXPECT_EQ(g.InstructionTail, "1B 1D 1F");
  EXPECT_EQ(g.InstructionGetValueClass, "1B 1D 1E 05 03");
  EXPECT_FALSE(g.AffirmReadDisable);
  EXPECT_EQ(g.ReadOnLastFail, 1);
  EXPECT_EQ(g.TimeOutItem, 3000);
  EXPECT_EQ(g.TimeOutPage, 3500);
  EXPECT_EQ(g.WriteReadDelay, 0u);
  EXPECT_EQ(g.ReadMenuDelay, 1000u);
  EXPECT_EQ(g.SleepBeforeRead, 30u);
  EXPECT_TRUE(g.ClearBeforeReadMenu);
  EXPECT_FALSE(g.MultiReadRetry);
  EXPECT_EQ(g.CleanSleeptime, 150u);
  EXPECT_EQ(g.DeepcleanSleeptime, 400u);
  EXPECT_EQ(g.RollercleanTime, 150u);
  EXPECT_EQ(g.ChangeHeadTime, 1200u);
  EXPECT_EQ(g.ChangeBoxTime, 500u);
  EXPECT_EQ(g.DeepcleanIntervaltime, 12u);
  EXPECT_EQ(g.NewPrinterSleeptime, 200u);
  EXPECT_EQ(g.DriverVersion, "1.0.0.1");
  EXPECT_FALSE(g.WebAddress.empty());
  EXPECT_EQ(g.SettingCommand, 1);
  EXPECT_EQ(g.LenBM, 0);
  EXPECT_EQ(g.LenLock, 279);
  // The prefix is held as bytes, and its default has the same five bytes that
  // InstructionGetValueClass spells out as text.
  EXPECT_EQ(g.ReturnPrefix, (std::vector<uint8_t>{0x1B, 0x1D, 0x1E, 0x05, 0x03}));
  // Without the key, the time of the load is taken. The value counts in days, so 1.0 / 24 allows
  // an hour between the load and this check.
  EXPECT_LT(std::fabs(g.LastDeepcleantime - NowAsDateTime()), 1.0 / 24);
}

TEST_F(MenuLoaderTest, ReadsEveryGlobalSetting) {
  // The numbers and flags differ from their defaults, so a key that is not read shows up. The
  // values from 10 to 140 are also all different from one another, so a value stored in the wrong
  // field fails too.
  TSchemeOptions2 options = LoadMenu(
      "[GlobalSettings]\n"
      "PrinterName=Talvoris PB-20\nMenuVersion=1\nSectionCount=4\n"
      "EnterInstruction=1B 1D 1E 05 11 1B 1D 1F\nSaveInstruction=1B 1D 1E 05 12 1B 1D 1F\n"
      "InstructionTail=1B 1D 2F\nGetInstructionClass=1B 1D 1E 05 13\n"
      "AffirmReadDisable=1\nReadOnLastFail=0\nTimeOutItem=10\nTimeOutPage=20\nWriteReadDelay=30\n"
      "ReadMenuDelay=40\nSleepBeforeRead=50\nClearBeforeReadMenu=0\nMultiReadRetry=1\nCleanSleeptime=60\n"
      "DeepcleanSleeptime=70\nRollercleanTime=80\nChangeHeadTime=90\nChangeBoxTime=100\n"
      "DeepcleanIntervaltime=110\nLastDeepcleantime=2020-05-06T07:08:09\nNewPrinterSleeptime=120\n"
      "DriverVersion=2.3.4.5\nWebAddress=0\nSettingCommand=0\nLenBM=130\nLenLock=140\n"
      "ReturnPrefix=1B 1D 1E 06\n");
  const TTagSections& g = options.GlobalInfos();
  EXPECT_EQ(g.PrinterName, "Talvoris PB-20");
  EXPECT_EQ(g.MenuVersion, 1);
  EXPECT_EQ(g.nSectionCount, 4u);
  EXPECT_EQ(g.EnterInstruction, "1B 1D 1E 05 11 1B 1D 1F");
  EXPECT_EQ(g.SaveInstruction, "1B 1D 1E 05 12 1B 1D 1F");
  EXPECT_EQ(g.InstructionTail, "1B 1D 2F");
  EXPECT_EQ(g.InstructionGetValueClass, "1B 1D 1E 05 13");
  EXPECT_TRUE(g.AffirmReadDisable);
  EXPECT_EQ(g.ReadOnLastFail, 0);
  EXPECT_EQ(g.TimeOutItem, 10);
  EXPECT_EQ(g.TimeOutPage, 20);
  EXPECT_EQ(g.WriteReadDelay, 30u);
  EXPECT_EQ(g.ReadMenuDelay, 40u);
  EXPECT_EQ(g.SleepBeforeRead, 50u);
  EXPECT_FALSE(g.ClearBeforeReadMenu);
  EXPECT_TRUE(g.MultiReadRetry);
  EXPECT_EQ(g.CleanSleeptime, 60u);
  EXPECT_EQ(g.DeepcleanSleeptime, 70u);
  EXPECT_EQ(g.RollercleanTime, 80u);
  EXPECT_EQ(g.ChangeHeadTime, 90u);
  EXPECT_EQ(g.ChangeBoxTime, 100u);
  EXPECT_EQ(g.DeepcleanIntervaltime, 110u);
  // The time is a floating-point number of days, so it is compared as text to the second instead
  // of bit by bit.
  EXPECT_EQ(DateTimeToIso(g.LastDeepcleantime), "2020-05-06T07:08:09");
  EXPECT_EQ(g.NewPrinterSleeptime, 120u);
  EXPECT_EQ(g.DriverVersion, "2.3.4.5");
  // The address is plain text, so a "0" is kept as it stands and not replaced by the default.
  EXPECT_EQ(g.WebAddress, "0");
  EXPECT_EQ(g.SettingCommand, 0);
  EXPECT_EQ(g.LenBM, 130);
  EXPECT_EQ(g.LenLock, 140);
  EXPECT_EQ(g.ReturnPrefix, (std::vector<uint8_t>{0x1B, 0x1D, 0x1E, 0x06}));
}

TEST_F(MenuLoaderTest, NumberAndHexSettingsFollowTheIniRules) {
  struct Case {
    const char* line;
    int32_t timeOutPage;
  };
  // 0x0DAC is 3500 and $10 is 16. Text that is no number and an empty value both give the default
  // of 3500, while blanks around a number are ignored. Section and key names match without regard
  // to case.
  const Case cases[] = {
      {"TimeOutPage=0x0DAC", 3500}, {"TimeOutPage=abc", 3500}, {"TimeOutPage=", 3500},
      {"TimeOutPage=$10", 16},      {"TimeOutPage= -5 ", -5},  {"timeoutpage=1200", 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TSchemeOptions2 options = LoadMenu(std::string("[globalsettings]\n") + c.line + "\n");
    EXPECT_EQ(options.GlobalInfos().TimeOutPage, c.timeOutPage);
  }
}

TEST_F(MenuLoaderTest, ReturnPrefixIsStoredAsExactlyItsBytes) {
  struct Case {
    const char* line;
    std::vector<uint8_t> bytes;
  };
  // A key that is present but empty gives an empty prefix; the default applies only when the key
  // is absent. Blanks between the pairs are optional.
  const Case cases[] = {
      {"ReturnPrefix=", {}},
      {"ReturnPrefix=1B1D1E", {0x1B, 0x1D, 0x1E}},
      {"ReturnPrefix=1B ZZ 00", {0x1B, 0x00}},  // a bad pair is dropped; 00 stays a real byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TSchemeOptions2 options = LoadMenu(std::string("[GlobalSettings]\n") + c.line + "\n");
    EXPECT_EQ(options.GlobalInfos().ReturnPrefix, c.bytes);
  }
}

TEST_F(MenuLoaderTest, ReadsAllItemKeysAndParsesTheRule) {
  TSchemeOptions2 options = LoadMenu(
      "[BaseSection]\nItemCount=1\n"
      "[BaseItem01]\nTaskIndex=7\nName=Density\nIcon=ICO_DENSITY\nTitle.EN=Print density\nNote.EN=Darker or lighter\n"
      "Explain.EN=ignored on base pages\nGetInstruction=24\nSetInstruction=1B 1D 1E 04 24\nParameterCount=2\n"
      "RuleType=enum\nRule.EN=0=Light,1=Normal,2=Dark\nDefault=1\nSubGroup=2\n");
  // The item is fetched by index next, so the test has to stop here if the page is empty.
  ASSERT_EQ(options.GetItemLength(kPageBase), 1);
  TSettingItem item = Item(options, kPageBase, 0);
  EXPECT_EQ(item.TaskIndex, 7);
  EXPECT_EQ(item.Name, "Density");
  EXPECT_EQ(item.Icon, "ICO_DENSITY");
  EXPECT_EQ(item.Title, "Print density");
  EXPECT_EQ(item.Note, "Darker or lighter");
  EXPECT_EQ(item.Explain, "");
  EXPECT_EQ(item.GetInstruction, "24");
  EXPECT_EQ(item.SetInstruction, "1B 1D 1E 04 24");
  EXPECT_EQ(item.nParameterByte, 2u);
  // The type keeps the case it was written in, although the parser accepts it in any case, as the
  // three parsed values below show.
  EXPECT_EQ(item.RuleType, "enum");
  EXPECT_EQ(item.RuleString, "0=Light,1=Normal,2=Dark");
  EXPECT_EQ(item.ValueDefault, 1);
  // The current value starts as the default.
  EXPECT_EQ(item.ValueCurrent, 1);
  EXPECT_EQ(item.iSubGroup, 2);
  EXPECT_EQ(item.nRuleValueCount, 3u);
  EXPECT_EQ(item.RuleValues.RuleTitle[2], "Dark");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MenuLoaderTest, EachPageComesFromItsOwnSections) {
  TSchemeOptions2 options = LoadMenu(
      "[BaseSection]\nItemCount=1\n[BaseItem01]\nName=base\n"
      "[AdvanceSection]\nItemCount=1\n[AdvanceItem01]\nName=advance\n"
      "[MaintenanceSection]\nItemCount=1\n[MaintenanceItem01]\nName=maintenance\n"
      "[SubGroup01]\nItemCount=1\n[SubGroup01Item01]\nName=group1\n"
      "[SubGroup02]\nItemCount=1\n[SubGroup02Item01]\nName=group2\n"
      "[SubGroup64]\nItemCount=2\n[SubGroup64Item01]\nName=group64\n");
  struct Case {
    uint8_t page;
    const char* name;
  };
  // A subgroup's page is 127 plus its number, so SubGroup64 is page 191. Pages 1 and 101 lead to
  // the same base items as page 100.
  const Case cases[] = {{0, "advance"},  {1, "base"},     {100, "base"},     {101, "base"},
                        {99, "maintenance"}, {128, "group1"}, {129, "group2"}, {191, "group64"}};
  for (const Case& c : cases) {
    // The cast is needed because a uint8_t would be printed as a character.
    SCOPED_TRACE(int(c.page));
    EXPECT_EQ(Item(options, c.page, 0).Name, c.name);
  }
  // The count comes from ItemCount alone: only the first of the two items has a section.
  EXPECT_EQ(options.GetItemLength(191), 2);
}

TEST_F(MenuLoaderTest, MissingItemSectionGivesAnItemWithDefaults) {
  // BaseItem02 is left out on purpose. It still takes its place in the page, so an item's index
  // stays one less than its section number and "third" does not move up to index 1.
  TSchemeOptions2 options = LoadMenu(
      "[BaseSection]\nItemCount=3\n"
      "[BaseItem01]\nName=first\nRuleType=ENUM\nRule.EN=0=Off,1=On\n"
      "[BaseItem03]\nName=third\n");
  ASSERT_EQ(options.GetItemLength(kPageBase), 3);
  TSettingItem second = Item(options, kPageBase, 1);
  EXPECT_EQ(second.Name, "");
  EXPECT_EQ(second.Title, "");
  EXPECT_EQ(second.nParameterByte, 1u);
  // Nothing of the first item's rule may carry over to the item that has no section.
  EXPECT_EQ(second.nRuleValueCount, 0u);
  EXPECT_TRUE(second.RuleValues.RuleValue.empty());
  EXPECT_EQ(Item(options, kPageBase, 2).Name, "third");
}

TEST_F(MenuLoaderTest, ItemSectionsPastNinetyNineHaveThreeDigits) {
  // Numbers are padded to at least two digits, so index 8 reads BaseItem09 and index 99 reads
  // BaseItem100. BaseItem9 is a different section, which is not read.
  TSchemeOptions2 options = LoadMenu(
      "[BaseSection]\nItemCount=100\n"
      "[BaseItem09]\nName=nine\n[BaseItem10]\nName=ten\n[BaseItem99]\nName=ninety-nine\n"
      "[BaseItem100]\nName=hundred\n[BaseItem9]\nName=wrong\n");
  ASSERT_EQ(options.GetItemLength(kPageBase), 100);
  EXPECT_EQ(Item(options, kPageBase, 8).Name, "nine");
  EXPECT_EQ(Item(options, kPageBase, 9).Name, "ten");
  EXPECT_EQ(Item(options, kPageBase, 98).Name, "ninety-nine");
  EXPECT_EQ(Item(options, kPageBase, 99).Name, "hundred");
}

TEST_F(MenuLoaderTest, ItemCountOutsideOneByteIsRefused) {
  // The count has to lie between 0 and 255. All three texts are readable numbers, so it is their
  // range that is refused, and they do not fall back to the default.
  for (const char* count : {"-1", "256", "0x7FFFFFFF"}) {
    SCOPED_TRACE(count);
    IniFile ini = IniFile::FromBytes(std::string("[AdvanceSection]\nItemCount=") + count + "\n");
    TSchemeOptions2 options;
    try {
      options.LoadSettings(&ini);
      ADD_FAILURE() << "no error";
    } catch (const MenuLoadError& e) {
      EXPECT_EQ(e.Section(), "AdvanceSection");
      EXPECT_NE(std::string(e.what()).find("AdvanceSection"), std::string::npos);
      // The message gives the count in decimal whatever the notation in the file: 0x7FFFFFFF has
      // to appear as 2147483647.
      EXPECT_NE(std::string(e.what()).find(std::to_string(*ParseInt32(count))), std::string::npos);
    }
  }
  // 255 is the largest count accepted. No item sections are needed, since items without one get
  // defaults.
  EXPECT_EQ(LoadMenu("[AdvanceSection]\nItemCount=255\n").GetItemLength(kPageAdvance), 255);
}

TEST_F(MenuLoaderTest, LocalisedKeysUseTheLanguageOnly) {
  const char* menu =
      "[BaseSection]\nItemCount=1\n[BaseItem01]\nTitle.CN=Title in Chinese\nNote.CN=cn note\nRuleType=ENUM\n"
      "Rule.CN=0=Off\nTitle=no suffix\n";
  // With English set, a .CN key is not used as a substitute, and neither is a key without a
  // suffix. The rule is localised too, so the item ends up without values although its RuleType is
  // ENUM.
  TSchemeOptions2 english = LoadMenu(menu);
  TSettingItem item = Item(english, kPageBase, 0);
  EXPECT_EQ(item.Title, "");
  EXPECT_EQ(item.Note, "");
  EXPECT_EQ(item.nRuleValueCount, 0u);

  // The language picks the keys while the menu is being read, so it has to be set before the load.
  // The same text then gives the Chinese title, note and rule.
  GlobalStrings.Language = plCN;
  TSchemeOptions2 chinese = LoadMenu(menu);
  item = Item(chinese, kPageBase, 0);
  EXPECT_EQ(item.Title, "Title in Chinese");
  EXPECT_EQ(item.Note, "cn note");
  EXPECT_EQ(item.nRuleValueCount, 1u);
}

TEST_F(MenuLoaderTest, ExplainIsReadForMaintenanceItemsOnly) {
  TSchemeOptions2 options = LoadMenu(
      "[MaintenanceSection]\nItemCount=1\n[MaintenanceItem01]\nExplain.EN=Cleans the head\n"
      "[BaseSection]\nItemCount=1\n[BaseItem01]\nExplain.EN=Cleans the head\n"
      "[SubGroup01]\nItemCount=1\n[SubGroup01Item01]\nExplain.EN=Cleans the head\n");
  // The same line stands in all three items, so the page alone decides whether it is read.
  EXPECT_EQ(Item(options, kPageMaintenance, 0).Explain, "Cleans the head");
  EXPECT_EQ(Item(options, kPageBase, 0).Explain, "");
  EXPECT_EQ(Item(options, kPageSubGroup1, 0).Explain, "");
}

TEST_F(MenuLoaderTest, DescriptorsFillEntriesZeroNinetyNineAndHundred) {
  // Each descriptor is a section of its own and needs no ItemCount: BaseItem00 fills entry 0,
  // BaseItem99 entry 99 and BaseItemME entry 100.
  TSchemeOptions2 options = LoadMenu(
      "[BaseItem00]\nName=adv\nIcon=ICO_ADV\nTitle.EN=Advanced\nNote.EN=For experts\nTaskIndex=5\n"
      "[BaseItem99]\nName=mnt\nTitle.EN=Maintenance\n"
      "[BaseItemME]\nName=base\nIcon=ICO_BASE\nTitle.EN=Base\n");
  TSettingItem item;
  options.GetIndexItem(0, item);
  EXPECT_EQ(item.Name, "adv");
  EXPECT_EQ(item.Icon, "ICO_ADV");
  EXPECT_EQ(item.Title, "Advanced");
  EXPECT_EQ(item.Note, "For experts");
  EXPECT_EQ(item.TaskIndex, 0);  // only name, icon, title and note
  options.GetIndexItem(99, item);
  EXPECT_EQ(item.Title, "Maintenance");
  options.GetIndexItem(100, item);
  EXPECT_EQ(item.Icon, "ICO_BASE");
  // An entry without a descriptor has to overwrite the caller's item instead of leaving the old
  // name in it. That also holds for 192 and 255, which lie past the last subgroup page, 191.
  for (uint8_t empty : {uint8_t{50}, uint8_t{191}, uint8_t{192}, uint8_t{255}}) {
    item.Name = "stale";
    options.GetIndexItem(empty, item);
    EXPECT_EQ(item.Name, "") << int(empty);
  }
}

TEST_F(MenuLoaderTest, FileLoadersSplitGlobalSettingsFromItems) {
  TempFolder folder;
  std::string path = folder.Write("PB-20_Settings.Dat",
                                  "[GlobalSettings]\r\nTimeOutPage=1234\r\n[BaseItemME]\r\nName=me\r\n"
                                  "[BaseSection]\r\nItemCount=1\r\n[BaseItem01]\r\nName=first\r\n");
  TSchemeOptions2 globalsOnly;
  globalsOnly.LoadFromFile(path);
  EXPECT_EQ(globalsOnly.GlobalInfos().TimeOutPage, 1234);
  TSettingItem me;
  globalsOnly.GetIndexItem(kIndexItemBase, me);
  EXPECT_EQ(me.Name, "me");
  // BaseSection is in the file with one item, but this loader does not read it.
  EXPECT_EQ(globalsOnly.GetItemLength(kPageBase), 0);

  TSchemeOptions2 itemsOnly;
  itemsOnly.LoadPrinterMenu(path);
  // The value is 0, neither the file's 1234 nor the default 3500: LoadPrinterMenu leaves the
  // global settings untouched and does not even fill in defaults.
  EXPECT_EQ(itemsOnly.GlobalInfos().TimeOutPage, 0);
  EXPECT_EQ(Item(itemsOnly, kPageBase, 0).Name, "first");
}

TEST_F(MenuLoaderTest, BadSerialRuleEndsLoadingNamingFileSectionAndItemAndKeepsTheModel) {
  TempFolder folder;
  std::string good = folder.Write("good.Dat", "[BaseSection]\nItemCount=1\n[BaseItem01]\nName=kept\n");
  // The faulty rule sits in the second of three items, so the load fails with a good item on
  // either side. Min is present but no number, which ends the load without a default being used.
  std::string bad = folder.Write("bad.Dat",
                                 "[BaseSection]\nItemCount=3\n[BaseItem01]\nName=one\n"
                                 "[BaseItem02]\nTitle.EN=Line spacing\nRuleType=SERIAL\n"
                                 "Rule.EN=Min=abc,Max=10,Step=1,DisplayAdd=0\n[BaseItem03]\nName=three\n");
  TSchemeOptions2 options;
  options.LoadPrinterMenu(good);
  try {
    options.LoadPrinterMenu(bad);
    // Without an exception the rest of the test would have nothing to check, so this ends it at
    // once.
    FAIL() << "no error";
  } catch (const MenuLoadError& e) {
    EXPECT_EQ(e.MenuFile(), bad);
    EXPECT_EQ(e.Section(), "BaseItem02");
    EXPECT_EQ(e.ItemTitle(), "Line spacing");
    std::string what = e.what();
    // The message has to lead the user to the spot, so it names the file, the section, the item's
    // title, the key and the text that could not be read.
    for (const char* part : {"bad.Dat", "BaseItem02", "Line spacing", "Min", "abc"})
      EXPECT_NE(what.find(part), std::string::npos) << part << " in " << what;
  }
  // BaseItem01 of the bad file stands before the faulty item, yet it must not reach the model: the
  // page is replaced as a whole or not at all.
  EXPECT_EQ(options.GetItemLength(kPageBase), 1);
  EXPECT_EQ(Item(options, kPageBase, 0).Name, "kept");
}

// A number written wider than 32 bits used to read as the key's default (ItemCount
// 99999999999999999999 as 0, MenuVersion 2^31 as 0, so the version check was skipped). A wait
// length beyond an hour made a wait nobody could sit out (and the deep cleaning's passes
// overflowed at the largest value).
TEST_F(MenuLoaderTest, NumbersOutsideTheirRangeAreLoadErrorsNamingTheKey) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
  };
  // Text that is no number falls back to the default, but a number outside its range is an error.
  // Besides the 32-bit limit, some keys refuse negative values and the waits may not exceed an
  // hour. An hour is 3600000 for keys in milliseconds and 36000 for DeepcleanSleeptime, which
  // counts in tenths of a second, so 36001 is already too much.
  const Case cases[] = {
      {"[GlobalSettings]\nMenuVersion=2147483648\n", "GlobalSettings", "MenuVersion"},
      {"[GlobalSettings]\nTimeOutPage=-99999999999\n", "GlobalSettings", "TimeOutPage"},
      {"[GlobalSettings]\nWriteReadDelay=-5\n", "GlobalSettings", "WriteReadDelay"},
      {"[GlobalSettings]\nAffirmReadDisable=0x1FFFFFFFF\n", "GlobalSettings", "AffirmReadDisable"},
      {"[BaseSection]\nItemCount=99999999999999999999\n", "BaseSection", "ItemCount"},
      {"[BaseSection]\nItemCount=1\n[BaseItem01]\nDefault=4294967296\n", "BaseItem01", "Default"},
      {"[BaseSection]\nItemCount=1\n[BaseItem01]\nParameterCount=-1\n", "BaseItem01", "ParameterCount"},
      {"[SubGroup64]\nItemCount=1\n[SubGroup64Item01]\nSubGroup=3000000000\n", "SubGroup64Item01", "SubGroup"},
      {"[GlobalSettings]\nDeepcleanSleeptime=2147483647\n", "GlobalSettings", "DeepcleanSleeptime"},
      {"[GlobalSettings]\nDeepcleanSleeptime=36001\n", "GlobalSettings", "DeepcleanSleeptime"},
      {"[GlobalSettings]\nTimeOutPage=3600001\n", "GlobalSettings", "TimeOutPage"},
      {"[GlobalSettings]\nSleepBeforeRead=86400000\n", "GlobalSettings", "SleepBeforeRead"},
      {"[GlobalSettings]\nReadMenuDelay=3600001\n", "GlobalSettings", "ReadMenuDelay"},
      {"[GlobalSettings]\nWriteReadDelay=2147483647\n", "GlobalSettings", "WriteReadDelay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IniFile ini = IniFile::FromBytes(c.text);
    TSchemeOptions2 options = LoadMenu("[BaseSection]\nItemCount=1\n[BaseItem01]\nName=kept\n");
    try {
      // Both loaders run because each reads its own part of the text. A bad global setting throws
      // in this call; a bad count or item key passes it and throws in the next.
      options.LoadDriverSettings(&ini);
      options.LoadSettings(&ini);
      ADD_FAILURE() << "no error";
    } catch (const MenuLoadError& e) {
      EXPECT_EQ(e.Section(), c.section);
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
    // The starting menu had no global settings, so its values are the defaults. A rejected number
    // must not replace them, and the item loaded earlier has to survive as well.
    EXPECT_EQ(options.GlobalInfos().MenuVersion, 0);
    EXPECT_EQ(options.GlobalInfos().WriteReadDelay, 0u);
    EXPECT_EQ(Item(options, kPageBase, 0).Name, "kept");
  }
  // The largest values that fit still load, and so do waits of one hour.
  TSchemeOptions2 wide = LoadMenu("[GlobalSettings]\nTimeOutItem=2147483647\nLenBM=-2147483648\n"
                                  "TimeOutPage=3600000\nDeepcleanSleeptime=36000\n[BaseSection]\nItemCount=0\n");
  // TimeOutItem is limited only by the 32-bit range, unlike TimeOutPage, and LenBM may be
  // negative.
  EXPECT_EQ(wide.GlobalInfos().TimeOutItem, 2147483647);
  EXPECT_EQ(wide.GlobalInfos().LenBM, INT32_MIN);
  EXPECT_EQ(wide.GlobalInfos().TimeOutPage, 3600000);
  EXPECT_EQ(wide.GlobalInfos().DeepcleanSleeptime, 36000u);
}

// An empty file, text that is no INI, or random bytes used to load as a menu without items.
TEST_F(MenuLoaderTest, AFileThatIsNoMenuIsALoadError) {
  std::string random;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. It must not be
  // 0, because shifting and xoring a zero yields only zeros.
  uint32_t x = 2463534242u;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    random.push_back(static_cast<char>(x));
  }
  TempFolder folder;
  // The fourth text is well-formed INI with a section and a key, but the section is not one a menu
  // has, so correct syntax alone is not enough.
  for (const std::string& text : {std::string(), std::string(4096, '\0'), std::string("hello\nworld\n"),
                                  std::string("Name=orphan key\n[Other]\nA=1\n"), random}) {
    const std::string path = folder.Write("menu.Dat", text);
    // Every round writes to the same path, so anything IniFile still holds from the round before
    // has to go first, or the new text might not be read.
    IniFile::DropCache();
    TSchemeOptions2 options;
    EXPECT_THROW(options.LoadPrinterMenu(path), MenuLoadError) << text.size() << " bytes";
  }
  // A menu with its global section only (an installed menu whose items come from the printer) is
  // a menu.
  EXPECT_NO_THROW(LoadMenu("[GlobalSettings]\nMenuVersion=1\n"));
}

// 26 KB of SERIAL rules once asked for 1.4 GB; the rules of a menu now have a memory budget and
// the item that passes it is named.
TEST_F(MenuLoaderTest, RulesOfAWholeMenuHaveAMemoryBudget) {
  // 255 is the highest count allowed, and each rule makes 65536 values, which is within the limit
  // for one rule. Together they come to 16711680 values with titles, so only a limit over the
  // whole menu can stop them.
  std::string text = "[BaseSection]\nItemCount=255\n";
  for (int i = 1; i <= 255; ++i) {
    char section[64];
    // %02d pads to two digits but prints three from 100 on, which is how the loader names its
    // sections. The longest text, for item 255, has 32 characters and fits the buffer.
    std::snprintf(section, sizeof section, "[BaseItem%02d]\nTitle.EN=Item %d\n", i, i);
    text += section;
    text += "ParameterCount=2\nRuleType=SERIAL\nRule.EN=Min=0,Max=65535,Step=1,DisplayAdd=0,mmMultiply=0.125\n";
  }
  TSchemeOptions2 options = LoadMenu("[BaseSection]\nItemCount=1\n[BaseItem01]\nName=kept\n");
  IniFile ini = IniFile::FromBytes(text);
  try {
    options.LoadSettings(&ini);
    FAIL() << "no error";
  } catch (const MenuLoadError& e) {
    // The exact item is left open, because it depends on how much memory each value and title is
    // counted for. The test asks only that the item is named by section and title.
    EXPECT_NE(e.Section().find("BaseItem"), std::string::npos);
    EXPECT_NE(e.ItemTitle().find("Item "), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("MiB"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Item(options, kPageBase, 0).Name, "kept");

  // A long unit title counts too: one rule of 65536 titles of 2000 characters is refused.
  std::string wideUnit = "[BaseSection]\nItemCount=1\n[BaseItem01]\nTitle.EN=Wide\nRuleType=SERIAL\n"
                         "Rule.EN=Min=0,Max=65535,Step=1,DisplayAdd=0,Title=" + std::string(2000, 'u') + "\n";
  // 65536 titles of 2000 characters are 131072000 bytes, or 125 MiB, before the numbers are added.
  // The count of values alone would pass, so the length of the titles has to enter the sum.
  EXPECT_THROW(LoadMenu(wideUnit), MenuLoadError);

  // A few full-range series, as a real menu might have, still load.
  std::string four = "[BaseSection]\nItemCount=4\n";
  // Four such rules make 262144 values, which has to stay within the budget. The 0 in the section
  // name is written out because the number has one digit here.
  for (int i = 1; i <= 4; ++i)
    four += "[BaseItem0" + std::to_string(i) +
            "]\nParameterCount=2\nRuleType=SERIAL\nRule.EN=Min=0,Max=65535,Step=1,DisplayAdd=0,mmMultiply=0.125\n";
  TSchemeOptions2 loaded = LoadMenu(four);
  EXPECT_EQ(Item(loaded, kPageBase, 3).nRuleValueCount, 65536u);
}

// A menu with thousands of bad rule entries raises one box, not one per entry; the items
// still load with the entries that could be read.
TEST_F(MenuLoaderTest, BadRuleEntriesOfAWholeMenuRaiseOneBox) {
  // Each of the 40 items has two unreadable entries, q and w, so the load meets 80 of them.
  std::string text = "[BaseSection]\nItemCount=40\n";
  for (int i = 1; i <= 40; ++i)
    text += "[BaseItem" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
            "]\nTitle.EN=Item\nParameterCount=1\nRuleType=ENUM\nRule.EN=0=Off,q=Bad,w=Worse,1=On\n";
  TSchemeOptions2 options = LoadMenu(text);
  ASSERT_EQ(options.GetItemLength(kPageBase), 40);
  // The record was empty before the load, so this is the number of boxes for the whole menu.
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_.front().text.find("while parseing Enum rule"), std::string::npos);
  // The two bad entries keep their places in the list, so "On" is at index 3 and not at 1. The
  // last item is checked to show that parsing goes on in full after the box has been shown.
  EXPECT_EQ(Item(options, kPageBase, 39).RuleValues.RuleTitle[3], "On");

  // Each load has its own box: the next menu with a bad entry shows its box too.
  LoadMenu("[BaseSection]\nItemCount=1\n[BaseItem01]\nTitle.EN=X\nRuleType=ENUM\nRule.EN=z=Bad\n");
  // The record is not cleared in between, so the total is 2 only if the second load added exactly
  // one box. The limit therefore has to start afresh with each load.
  EXPECT_EQ(boxes_.size(), 2u);
}

}  // namespace
}  // namespace talvoris::test
