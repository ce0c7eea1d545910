// The local-port options file: loading, defaults, saving, the port list and the path rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process/options.h"
#include "platform/ini_file.h"
#include "tests/support/temp_folder.h"

namespace talvoris {
namespace {

using Ports = std::vector<std::string>;

// An absent file leaves the object untouched instead of filling in defaults. The settings
// therefore stay empty on a new object and keep their value on one already set.
TEST(IniOptions, NoFileLeavesBothSettingsEmpty) {
  test::TempFolder folder;
  TIniOptions options;
  options.LoadFromFile(folder.File("talvoris-settings.ini"));
  EXPECT_EQ(options.SettingsLocalPorts(), "");
  EXPECT_EQ(options.SettingsDefaultScheme(), "");

  // Nor does a missing file reset what an object already holds.
  options.SetSettingsLocalPorts("COM3");
  // The path is the same and there is still no file, so only a reset inside the load could change
  // the port set just above.
  options.LoadFromFile(folder.File("talvoris-settings.ini"));
  EXPECT_EQ(options.SettingsLocalPorts(), "COM3");
}

// Once the file exists, a missing section brings in the defaults, unlike a missing file. COM9
// stands under another section and must not be picked up.
TEST(IniOptions, FileWithoutSettingsSectionGivesTheDefaults) {
  test::TempFolder folder;
  const std::string path = folder.Write("talvoris-settings.ini", "[Other]\r\nLocalPorts=COM9\r\n");
  TIniOptions options;
  options.LoadFromFile(path);
  EXPECT_EQ(options.SettingsLocalPorts(), "LPT1  COM1  _USB");
  EXPECT_EQ(options.SettingsDefaultScheme(), "Scheme\\RK-210_Settings.Dat");
  // The default text has two spaces between ports. A run of separators counts as one, so no empty
  // entries appear, and _USB is kept although it begins with an underscore.
  EXPECT_EQ(SplitLocalPorts(options.SettingsLocalPorts()), (Ports{"LPT1", "COM1", "_USB"}));
}

// Section and key names match in any case, spaces around the equals sign are dropped, and a pair
// of quotes enclosing the whole value is removed.
TEST(IniOptions, ReadsKeysWithTheIniRules) {
  test::TempFolder folder;
  const std::string path = folder.Write("opts.ini",
                                        "[settings]\r\n"
                                        "localports = LPT1,COM2\r\n"
                                        "DefaultScheme=\"Scheme\\Other_Settings.Dat\"\r\n");
  TIniOptions options;
  options.LoadFromFile(path);
  // The stored text keeps its comma as written; cutting it into ports is left to SplitLocalPorts.
  EXPECT_EQ(options.SettingsLocalPorts(), "LPT1,COM2");
  EXPECT_EQ(options.SettingsDefaultScheme(), "Scheme\\Other_Settings.Dat");
  EXPECT_EQ(SplitLocalPorts(options.SettingsLocalPorts()), (Ports{"LPT1", "COM2"}));
}

// With a null ini, loading keeps the current values and does not fall back to the defaults, and
// saving reports success.
TEST(IniOptions, NullIniIsIgnored) {
  TIniOptions options;
  options.SetSettingsDefaultScheme("kept");
  options.LoadSettings(nullptr);
  EXPECT_EQ(options.SettingsDefaultScheme(), "kept");
  EXPECT_TRUE(options.SaveSettings(nullptr));
}

TEST(IniOptions, SaveThenLoadRoundTrips) {
  test::TempFolder folder;
  const std::string path = folder.Write("opts.ini", "; ports of this desk\r\n[Other]\r\nKey=1\r\n");
  TIniOptions saved;
  // This value starts with a quote but does not end with one, so the quotes belong to it and must
  // come back. Without them the first port would split into "My" and "Port".
  saved.SetSettingsLocalPorts("\"My Port\" COM4 _USB");
  saved.SetSettingsDefaultScheme("Scheme\\QX-300_Settings.Dat");
  // The target already holds another section, so the save has to merge its keys into the file and
  // not write it anew.
  ASSERT_TRUE(saved.SaveToFile(path));

  TIniOptions loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.SettingsLocalPorts(), saved.SettingsLocalPorts());
  EXPECT_EQ(loaded.SettingsDefaultScheme(), saved.SettingsDefaultScheme());
  // The rest of the file survives the save.
  const IniFile ini = IniFile::Load(path);
  EXPECT_EQ(ini.ReadString("Other", "Key", ""), "1");

  // A new file is created when there is none.
  const std::string fresh = folder.File("new.ini");
  ASSERT_TRUE(saved.SaveToFile(fresh));
  TIniOptions again;
  again.LoadFromFile(fresh);
  EXPECT_EQ(again.SettingsLocalPorts(), saved.SettingsLocalPorts());
}

TEST(IniOptions, SaveIntoAMissingFolderFails) {
  test::TempFolder folder;
  TIniOptions options;
  options.SetSettingsLocalPorts("COM1");
  // Saving creates a missing file but not missing folders; the failure comes back as false.
  EXPECT_FALSE(options.SaveToFile(folder.File("no/such/folder/opts.ini")));
}

TEST(SplitLocalPorts, EntriesAsWritten) {
  struct Case {
    const char* text;
    Ports expected;
  };
  // Spaces, tabs and commas all separate. Names beginning with an underscore are dropped except
  // _USB, which matches in any case and comes back in capitals. Quotes are taken off before that
  // test, so a quoted _NET is dropped too. Inside quotes separators are plain text and a doubled
  // quote means one; an unclosed quote runs to the end of the text.
  const Case cases[] = {
      {"LPT1  COM1  _USB", {"LPT1", "COM1", "_USB"}},
      {"LPT1,COM2", {"LPT1", "COM2"}},
      {"LPT1, COM2 ,\tCOM3", {"LPT1", "COM2", "COM3"}},
      {",,LPT1,,", {"LPT1"}},
      {"LPT1 _NET COM2", {"LPT1", "COM2"}},
      {"_NET,_", {}},
      {"\"_NET\" COM1", {"COM1"}},
      {"_usb", {"_USB"}},
      {"\"My Port\",COM1", {"My Port", "COM1"}},
      {"\"a,b\" \"say \"\"hi\"\"\"", {"a,b", "say \"hi\""}},
      {"\"\" COM1", {"COM1"}},
      {"COM1 \"unclosed port", {"COM1", "unclosed port"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitLocalPorts(c.text), c.expected) << c.text;
}

TEST(OptionsPaths, OptionsFileBesideTheProgram) {
  struct Case {
    const char* program;
    const char* expected;
  };
  // Only the last extension of the file name is replaced, so settings.tar.gz becomes
  // settings.tar.ini. The dot in the folder app.d is not an extension, so .ini is appended there.
  const Case cases[] = {
      {"/opt/talvoris/bin/talvoris-settings", "/opt/talvoris/bin/talvoris-settings.ini"},
      {"/opt/talvoris/bin/Settings.exe", "/opt/talvoris/bin/Settings.ini"},
      {"/opt/app.d/settings", "/opt/app.d/settings.ini"},
      {"/opt/app/settings.tar.gz", "/opt/app/settings.tar.ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(OptionsFilePath(c.program), c.expected) << c.program;
}

TEST(OptionsPaths, SchemePathBelowTheProgramFolder) {
  // The folder keeps its closing slash, so a relative scheme path can be appended directly.
  EXPECT_EQ(ProgramFolder("/opt/talvoris/bin/talvoris-settings"), "/opt/talvoris/bin/");
  EXPECT_EQ(NativePath("Scheme\\RK-210_Settings.Dat"), "Scheme/RK-210_Settings.Dat");
  EXPECT_EQ(SchemeFilePath("/opt/talvoris/bin/talvoris-settings", kDefaultScheme),
            "/opt/talvoris/bin/Scheme/RK-210_Settings.Dat");
  // No options file: the menu path is the folder itself.
  EXPECT_EQ(SchemeFilePath("/opt/talvoris/bin/talvoris-settings", ""), "/opt/talvoris/bin/");
}

// An installed tree: <prefix>/bin/talvoris-settings with its files in <prefix>/share/talvoris. The
// file beside the program wins, then the user's own options file, then the installed one.
TEST(OptionsPaths, InstalledProgramFindsItsFilesInTheDataFolder) {
  test::TempFolder tmp;
  const std::string program = tmp.File("usr/bin/talvoris-settings");
  std::filesystem::create_directories(tmp.File("usr/bin"));
  std::filesystem::create_directories(tmp.File("usr/share/talvoris/Scheme"));
  std::filesystem::create_directories(tmp.File("config/talvoris"));
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because a later setenv may invalidate the pointer from getenv. After that
  // the pointer serves only to tell an unset variable from an empty one.
  const std::string saved = old_config ? old_config : "";
  // Pointing the configuration folder into the temporary tree keeps the real options file of
  // whoever runs the test from being found.
  setenv("XDG_CONFIG_HOME", tmp.File("config").c_str(), 1);

  // Files are added from here on in rising order of precedence, so each new one has to displace
  // the answer before it.
  EXPECT_EQ(OptionsFilePath(program), program + ".ini") << "nothing anywhere: the usual place";
  // The shared Scheme folder already exists but is empty. A folder alone does not win; the menu
  // file itself has to be there.
  EXPECT_EQ(SchemeFilePath(program, kDefaultScheme), tmp.File("usr/bin/Scheme/RK-210_Settings.Dat"));

  const std::string installed = tmp.Write("usr/share/talvoris/talvoris-settings.ini", "[Settings]\n");
  const std::string menu = tmp.Write("usr/share/talvoris/Scheme/RK-210_Settings.Dat", "[Global]\n");
  EXPECT_EQ(OptionsFilePath(program), installed);
  EXPECT_EQ(SchemeFilePath(program, kDefaultScheme), menu);

  const std::string user = tmp.Write("config/talvoris/talvoris-settings.ini", "[Settings]\n");
  EXPECT_EQ(OptionsFilePath(program), user);

  const std::string beside = tmp.Write("usr/bin/talvoris-settings.ini", "[Settings]\n");
  std::filesystem::create_directories(tmp.File("usr/bin/Scheme"));
  const std::string beside_menu = tmp.Write("usr/bin/Scheme/RK-210_Settings.Dat", "[Global]\n");
  EXPECT_EQ(OptionsFilePath(program), beside);
  EXPECT_EQ(SchemeFilePath(program, kDefaultScheme), beside_menu);

  // A variable that was unset is removed again, since setting it to empty would not be the same
  // state for later tests.
  if (old_config) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace talvoris
