// The start-up's building blocks without a printer: the command line, the printer name and the
// work folder, the main-window lock, the message-box line, and the byte work of the menu
// download and the current-values export.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "process/command_line.h"
#include "process/global_strings.h"
#include "process/message_box_env.h"
#include "process/process_state.h"
#include "process/single_instance.h"
#include "process/user_folder.h"
#include "process/work_folder.h"
#include "comm/driver_protocol.h"
#include "menu/menu_download.h"
#include "menu/scheme_options.h"
#include "menu/values_export.h"
#include "platform/ini_file.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/startup_test_support.h"

namespace talvoris::test {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask 07777 drops
// the file type but keeps the set-id and sticky bits, so a comparison with 0700 also fails when
// one of those is set by accident.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// ---- command line ----

TEST(CommandLineTest, ParametersFollowTheParsingTable) {
  // Each row gives the arguments after the program name and the fields they must parse to. The
  // first argument is the printer name, the second the run mode, the third the item. Arguments
  // past the fourth are ignored, as the last row shows.
  struct Case {
    std::vector<std::string> args;
    bool has;
    // The run mode is 100 when the argument is missing and 0 when it is not a number. A valid
    // number keeps only its low 8 bits: 356 - 256 = 100, -1 becomes 255 and -2147483648 becomes 0.
    // The range check must come before this narrowing: 4294967397 is 2^32 + 101 and would
    // otherwise slip through as 101.
    uint8_t runMode;
    // Keeps its sign and the full 32-bit range; a missing item gives 0. A leading plus sign is a
    // number here, but a leading blank or trailing letters make the whole argument invalid.
    int32_t item;
  } cases[] = {
      {{}, false, 100, 0},
      {{"RK210"}, true, 100, 0},
      {{"RK210", "abc"}, true, 0, 0},
      {{"RK210", "356"}, true, 100, 0},
      {{"RK210", "-1"}, true, 255, 0},
      {{"RK210", "101", "3", "7"}, true, 101, 3},
      {{"RK210", "102", "-4"}, true, 102, -4},
      {{"RK210", "12x", "x"}, true, 0, 0},
      {{"RK210", " 5"}, true, 0, 0},
      {{"RK210", "+7"}, true, 7, 0},
      {{"RK210", "+-7"}, true, 0, 0},
      {{"RK210", ""}, true, 0, 0},
      {{"RK210", "4294967397"}, true, 0, 0},  // beyond 32 bits: not a number
      {{"RK210", "-2147483648", "2147483647"}, true, 0, 2147483647},
      {{"RK210", "1", "2", "3", "4", "5"}, true, 1, 2},
  };
  for (const Case& c : cases) {
    // The brackets keep an empty argument visible: [RK210][] is a different case from [RK210].
    std::string label;
    for (const std::string& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.hasParameters, c.has);
    EXPECT_EQ(cl.printerName, c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(cl.runMode, c.runMode);
    EXPECT_EQ(cl.item, c.item);
  }
  // The fourth argument has no column in the table, so its signed value and its fallback to 0 are
  // checked here.
  EXPECT_EQ(ParseCommandLine({"P", "1", "2", "-9"}).fourth, -9);
  EXPECT_EQ(ParseCommandLine({"P", "1", "2", "nine"}).fourth, 0);
}

// ---- printer name and work folder ----

TEST(WorkFolderTest, PrinterNamesThatWouldLeaveTheFolderAreRefused) {
  // The rows fix the borders of the rule. A slash is refused anywhere in the name, while a
  // backslash is an ordinary character. Only the exact names "." and ".." are special, so "..."
  // and ".hidden" pass. 244 bytes are the longest name accepted and 245 the shortest refused for
  // its length.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"RK210", true},       {"Talvoris RK-210 (copy 1)", true}, {"...", true},     {".hidden", true},
      {"back\\slash", true}, {std::string(244, 'n'), true},      {"", false},       {".", false},
      {"..", false},         {"a/b", false},                     {"/", false},      {"../x", false},
      {"x/", false},         {std::string(245, 'n'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    // An empty result means the name is accepted; otherwise the result is the message, which is
    // printed if the expectation fails.
    EXPECT_EQ(PrinterNameProblem(c.name).empty(), c.ok) << PrinterNameProblem(c.name);
  }
}

// Gives each test its own TMPDIR and clean process-wide state. TMPDIR names a subfolder that does
// not exist yet, so a test can tell whether the code under test created it. tmp_ is declared
// before env_ on purpose: members are destroyed in reverse, so the environment is restored before
// the folder it points to goes away.
class WorkFolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("TMPDIR", tmp_.File("tmp"));
    ResetProcessState();
  }
  void TearDown() override { ResetProcessState(); }
  TempFolder tmp_;
  ScopedEnv env_;
};

// The user folder is missing at the start, so this also covers making the whole chain of folders.
// WorkBase is a path prefix without an extension, and the INI file is that prefix plus ".ini".
TEST_F(WorkFolderFixture, PrepareWorkFilesMakesAPrivateFolderAndTheFileNames) {
  PrinterName = "RK210";
  std::string error;
  ASSERT_EQ(PrepareWorkFiles(error), WorkFilesResult::kReady) << error;
  const std::string folder = tmp_.File("tmp/Talvoris Printer");
  EXPECT_EQ(WorkBase, folder + "/RK210");
  EXPECT_EQ(PrinterIniFile, folder + "/RK210.ini");
  EXPECT_EQ(ModeOf(folder), 0700u);
}

// The name has to be checked before any folder is made. The last expectation in the loop proves
// this, since not even the TMPDIR folder may appear, and it also means each name starts from the
// same empty state.
TEST_F(WorkFolderFixture, ARefusedPrinterNameCreatesNothing) {
  for (const char* name : {"a/b", "..", ".", ""}) {
    SCOPED_TRACE(name);
    PrinterName = name;
    std::string error;
    EXPECT_EQ(PrepareWorkFiles(error), WorkFilesResult::kBadPrinterName);
    EXPECT_NE(error.find("printer name"), std::string::npos) << error;
    EXPECT_TRUE(WorkBase.empty());
    EXPECT_FALSE(fs::exists(tmp_.File("tmp")));
  }
}

// Each refusal must leave the path as it was. The modes are set with chmod because those given by
// create_directories depend on the umask.
TEST_F(WorkFolderFixture, EnsurePrivateFolderRefusesLinksFilesAndForeignFolders) {
  const std::string target = tmp_.File("elsewhere");
  fs::create_directories(target);
  ::chmod(target.c_str(), 0755);
  const std::string link = tmp_.File("link");
  fs::create_directory_symlink(target, link);
  const std::string file = tmp_.Write("plain", "x");
  const std::string foreign = tmp_.File("foreign");
  fs::create_directories(foreign);
  ::chmod(foreign.c_str(), 0700);

  // The owner column is the uid the folder is expected to have. Passing our uid plus one makes our
  // own folder look foreign, so the case needs no root rights.
  struct Case {
    std::string path;
    uid_t owner;
    const char* why;
  } cases[] = {
      {link, ::getuid(), "symbolic link"},
      {file, ::getuid(), "not a folder"},
      {foreign, ::getuid() + 1, "another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(EnsurePrivateFolder(c.path, c.owner, error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  EXPECT_EQ(ModeOf(target), 0755u);  // a refused link leaves its target alone
  EXPECT_EQ(ModeOf(foreign), 0700u);
}

TEST_F(WorkFolderFixture, EnsurePrivateFolderCreatesParentsAndClosesAnOpenFolderOfOurs) {
  std::string error;
  const std::string deep = tmp_.File("a/b/c");
  ASSERT_TRUE(EnsurePrivateFolder(deep, error)) << error;
  EXPECT_EQ(ModeOf(deep), 0700u);

  const std::string open = tmp_.File("open");
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  // A folder of ours that is open to others is tightened here, from 0777 to 0700, and not refused.
  // PrepareUserFolder is stricter with a talvoris-<uid> folder in a shared place, which it refuses
  // when its mode is 0777.
  ASSERT_TRUE(EnsurePrivateFolder(open, error)) << error;
  EXPECT_EQ(ModeOf(open), 0700u);

  // A link to a folder of ours is still refused: the link itself could be someone else's.
  const std::string link = tmp_.File("link-to-ours");
  fs::create_directory_symlink(open, link);
  ::chmod(open.c_str(), 0755);
  // The mode was widened to 0755 just before, so the next check would show a call that followed
  // the link and tightened its target.
  EXPECT_FALSE(EnsurePrivateFolder(link, error));
  EXPECT_EQ(ModeOf(open), 0755u);
}

// ---- main-window lock ----

TEST_F(WorkFolderFixture, MainWindowLockIsSeenUntilItsWindowGoes) {
  // One round per place the lock can lie in. The environment object is local to the loop body, so
  // the second round gets the fixture's TMPDIR back.
  for (bool runtimeDir : {true, false}) {
    SCOPED_TRACE(runtimeDir ? "XDG_RUNTIME_DIR" : "temporary folder");
    ScopedEnv env("XDG_RUNTIME_DIR", runtimeDir ? std::optional<std::string>(tmp_.Path()) : std::nullopt);
    // TMPDIR takes precedence over XDG_RUNTIME_DIR, so it has to be unset for the runtime folder
    // to be chosen.
    if (runtimeDir) env.Set("TMPDIR", std::nullopt);
    std::string path, error;
    ASSERT_TRUE(MainWindowLockPath(path, error)) << error;
    EXPECT_EQ(path, runtimeDir ? tmp_.File("talvoris-settings.lock") : tmp_.File("tmp/talvoris-settings.lock"));
    EXPECT_EQ(ModeOf(fs::path(path).parent_path()), 0700u);

    EXPECT_FALSE(IsMainWindowOpen());
    {
      // The claim lasts as long as this object, and the inner block ends it before the final
      // check. Both the question and a second claim must notice it from within the same process; a
      // plain fcntl record lock would not do, because such locks never conflict inside one
      // process.
      std::unique_ptr<MainWindowPresence> window = MainWindowPresence::TryClaim();
      ASSERT_TRUE(window);
      EXPECT_TRUE(IsMainWindowOpen());
      EXPECT_FALSE(MainWindowPresence::TryClaim());
    }
    EXPECT_FALSE(IsMainWindowOpen());
  }
}

// Two starts that ask at the same moment whether a main window is open must not see each
// other's question as a window: asking takes no lock.
TEST_F(WorkFolderFixture, StartsAskingAtOnceDoNotTakeEachOtherForAWindow) {
  ScopedEnv env("XDG_RUNTIME_DIR", tmp_.Path());
  std::atomic<int> seen{0};
  std::atomic<bool> stop{false};
  // Run by two threads that stand in for two starts. The main thread goes through all 20000
  // rounds, and stop is set only afterwards, so the other thread keeps asking alongside it and
  // then ends early instead of finishing alone.
  auto ask = [&] {
    for (int i = 0; i < 20000 && !stop; ++i) {
      if (IsMainWindowOpen()) ++seen;
    }
  };
  std::thread other(ask);
  ask();
  stop = true;
  other.join();
  EXPECT_EQ(seen.load(), 0);
  // Asking left the lock free for a window.
  EXPECT_TRUE(MainWindowPresence::TryClaim());
}

// Every per-user path (work folder, driver socket, main-window lock) lies in one folder, chosen
// by one rule: TMPDIR, else a runtime folder of the user's alone, else /tmp; itself when no
// other user may write there, else its folder talvoris-<uid>.
TEST_F(WorkFolderFixture, EveryPerUserPathLiesInTheOneUserFolder) {
  const std::string uidName = "talvoris-" + std::to_string(::geteuid());
  const std::string own = tmp_.File("own");
  const std::string shared = tmp_.File("shared");
  const std::string run = tmp_.File("run");
  const std::string foreignRun = tmp_.File("run-of-another");
  // The folders must exist before the chmod calls below, which set exact modes whatever the umask
  // is. The shared one gets 01777, the mode of a usual /tmp.
  for (const std::string& f : {own, shared, run, foreignRun}) fs::create_directories(f);
  ::chmod(own.c_str(), 0755);  // readable by others, but nobody else can add a name
  ::chmod(shared.c_str(), 01777);
  ::chmod(run.c_str(), 0700);
  ::chmod(foreignRun.c_str(), 0700);
  const bool root = ::geteuid() == 0;
  // Only root can give a folder away, so the row that needs this one is skipped for other users.
  if (root) ASSERT_EQ(::chown(foreignRun.c_str(), 65534, 65534), 0);  // a runtime folder kept after su
  const std::string inTmp = "/tmp/" + uidName;
  struct Case {
    const char* label;
    // nullopt removes the variable, which is different from setting it to an empty string.
    std::optional<std::string> tmpdir, runtime;
    std::string folder;
    bool needsRoot = false;
  } cases[] = {
      {"TMPDIR of the user's own", own, run, own},
      {"TMPDIR that does not exist yet", tmp_.File("new/tmp"), run, tmp_.File("new/tmp")},
      {"TMPDIR shared with other users", shared, run, shared + "/" + uidName},
      {"private runtime folder", std::nullopt, run, run},
      {"runtime folder of another user", std::nullopt, foreignRun, inTmp, true},
      {"neither", std::nullopt, std::nullopt, inTmp},
  };
  // Some rows use the real /tmp. This remembers whether the user's folder was already there, so
  // that the clean-up at the end removes it only if this test made it.
  struct stat before {};
  const bool inTmpWasThere = ::lstat(inTmp.c_str(), &before) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsRoot && !root) continue;
    ScopedEnv env("TMPDIR", c.tmpdir);
    env.Set("XDG_RUNTIME_DIR", c.runtime);
    // Removed so that a value inherited from the caller's environment cannot influence the socket
    // path.
    env.Set("TALVORIS_DRIVER_SOCKET", std::nullopt);
    // Asked before PrepareUserFolder, so the path must be worked out correctly even while the
    // folder is still missing, as in the new/tmp row.
    EXPECT_EQ(UserFolderPath(), c.folder);
    std::string folder, error, socket, lock;
    ASSERT_TRUE(PrepareUserFolder(folder, error)) << error;
    EXPECT_EQ(folder, c.folder);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    // 022 are the write bits of group and others. The user's own folder with mode 0755 passes
    // because 0755 & 022 is 0; reading by others is allowed, adding names is not.
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_EQ(WorkFolderPath(), c.folder + "/Talvoris Printer");
    ASSERT_TRUE(DriverSocketPath(socket, error)) << error;
    EXPECT_EQ(socket, c.folder + "/talvoris-driverd-2.sock");
    ASSERT_TRUE(MainWindowLockPath(lock, error)) << error;
    EXPECT_EQ(lock, c.folder + "/talvoris-settings.lock");
  }
  // rmdir removes only an empty folder, so anything another program has put there in the meantime
  // survives.
  if (!inTmpWasThere) ::rmdir(inTmp.c_str());
}

// The folder talvoris-<uid> in a place every user may write to (here a TMPDIR like /tmp) is
// refused when someone else could have made it, with a message that names it, its owner and
// mode, and a fix; the fix offered (TMPDIR set to a folder of the user's own) frees every path.
TEST_F(WorkFolderFixture, AFolderTakenBeforehandIsRefusedAndTmpdirFreesEveryPath) {
  const std::string shared = tmp_.File("shared");
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string folder = shared + "/talvoris-" + std::to_string(::geteuid());
  const std::string elsewhere = tmp_.File("elsewhere");
  fs::create_directories(elsewhere);
  struct Case {
    const char* label;
    // Puts the obstacle in place at the folder's path. An ASSERT that fails inside it leaves only
    // the lambda, not the test, so the checks for that case still run.
    std::function<void()> take;
    // Every fragment listed must appear in the message from PrepareUserFolder.
    std::vector<std::string> said;
    bool needsRoot = false;
  } cases[] = {
      {"made by another user",
       [&] {
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0755);
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       },
       {"\"" + folder + "\"", "belongs to another user (owner uid 65534", "mode 0755",
        "set TMPDIR to a folder of your own (for example: mkdir -m 700 ~/tmp; export TMPDIR=~/tmp)"},
       true},
      {"a link to elsewhere", [&] { fs::create_directory_symlink(elsewhere, folder); },
       {"\"" + folder + "\"", "symbolic link", "set TMPDIR to a folder of your own"}},
      {"ours but open to others",
       [&] {
         // Created first and opened afterwards, because a usual umask of 022 would turn a
         // requested 0777 into 0755 and the case would no longer test an open folder.
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0777);
       },
       {"\"" + folder + "\"", "open to other users (mode 0777)", "chmod 700 \"" + folder + "\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsRoot && ::geteuid() != 0) continue;
    // Clears what the previous case left. For the link case remove_all deletes the link itself and
    // does not follow it into the target.
    fs::remove_all(folder);
    c.take();
    ScopedEnv env("TMPDIR", shared);
    env.Set("XDG_RUNTIME_DIR", std::nullopt);
    env.Set("TALVORIS_DRIVER_SOCKET", std::nullopt);
    std::string path, error;
    EXPECT_FALSE(PrepareUserFolder(path, error));
    for (const std::string& part : c.said) EXPECT_NE(error.find(part), std::string::npos) << part << " in " << error;
    // Cleared before each further call, so that a message found afterwards must come from that
    // call and not from the one before.
    error.clear();
    EXPECT_FALSE(DriverSocketPath(path, error));
    EXPECT_NE(error.find(folder), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(MainWindowLockPath(path, error));
    EXPECT_NE(error.find(folder), std::string::npos) << error;
    PrinterName = "RK210";
    error.clear();
    // The printer name is valid here, so the result has to be kBadFolder and not kBadPrinterName.
    EXPECT_EQ(PrepareWorkFiles(error), WorkFilesResult::kBadFolder);
    EXPECT_NE(error.find(folder), std::string::npos) << error;
    // Nothing may have been written through the link before the refusal.
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // The fix the message offers.
    const std::string mine = tmp_.File("mine");
    // The same ScopedEnv now changes TMPDIR a second time. It restores in reverse order, so the
    // value from before the case is put back last. The calls below succeed only if the folder is
    // chosen anew from the environment each time, not remembered from the refused attempt.
    env.Set("TMPDIR", mine);
    ASSERT_TRUE(DriverSocketPath(path, error)) << error;
    EXPECT_EQ(path, mine + "/talvoris-driverd-2.sock");
    ASSERT_TRUE(MainWindowLockPath(path, error)) << error;
    EXPECT_EQ(path, mine + "/talvoris-settings.lock");
    ASSERT_EQ(PrepareWorkFiles(error), WorkFilesResult::kReady) << error;
    EXPECT_EQ(WorkBase, mine + "/Talvoris Printer/RK210");
  }
}

// The line is caption, icon and text, joined by bars. CR and LF in the text are written as
// backslash escapes, since a real line break would make one box look like several.
TEST(MessageBoxLineTest, OneLinePerBox) {
  MessageBoxRequest r{"first\r\nsecond", "Error", MsgIcon::Error, MsgButtons::Ok, nullptr};
  EXPECT_EQ(MessageBoxLine(r), "Error|error|first\\r\\nsecond");
  r.icon = MsgIcon::Information;
  r.caption = "Information";
  r.text = "x";
  EXPECT_EQ(MessageBoxLine(r), "Information|information|x");
}

// ---- identify reply ----

std::string Crc(const uint8_t (&challenge)[8]) {
  // The inner call with Z_NULL yields zlib's starting value, and the outer one runs over the 8
  // challenge bytes. The reply carries the result with its low byte first.
  return Le32(static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), challenge, 8)));
}

// Passes the size along with the bytes, because replies contain NUL bytes and must not be measured
// as C strings.
std::optional<std::string> NameOf(const std::string& reply) {
  return ModelNameFromIdentifyReply(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int32_t>(reply.size()),
                                    kMenuChallenge);
}

TEST(MenuDownloadBytesTest, ModelNameFollowsTheChallengeCrc) {
  using namespace std::string_literals;
  const std::string crc = Crc(kMenuChallenge);
  const std::string head = "\x1B\x1D\x1E\x04\x0F";
  const std::string tail = "\x1B\x1D\x1F";
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  struct Case {
    const char* label;
    // A reply is the head, the 4 CRC bytes, 01 00, one length byte, the name and the tail. In the
    // first row the length 06 covers "RK-330". Length 0x28 is 40, of which 32 bytes are kept;
    // length 0x14 promises 20, but only the 3 bytes present are taken. The s suffix is needed
    // because a plain literal would end at its \x00.
    std::string reply;
    // nullopt means the reply is not accepted; an empty string means the CRC matched but no name
    // followed.
    std::optional<std::string> name;
  } cases[] = {
      {"plain", head + crc + "\x01\x00\x06"s + "RK-330" + tail, "RK-330"},
      {"stray bytes first", "\xA5\x5A" + head + crc + "\x01\x00\x03"s + "RKX" + tail, "RKX"},
      {"40 bytes, 32 kept", head + crc + "\x01\x00\x28"s + forty + tail, forty.substr(0, 32)},
      {"up to the first NUL", head + crc + "\x01\x00\x05"s + std::string("AB\0CD", 5) + tail, "AB"},
      {"length beyond the reply", head + crc + "\x01\x00\x14"s + "RK3", "RK3"},
      {"reply ends after the CRC", head + crc, ""},
      {"wrong CRC", head + Le32(~static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), kMenuChallenge, 8))) +
                        "\x01\x00\x06RK-330"s + tail,
       std::nullopt},
      {"empty reply", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(NameOf(c.reply), c.name);
  }
  EXPECT_EQ(MenuIdentifyCommandText(kMenuChallenge), "1B 1D 1E 04 0F 08 5A 3C 96 E1 0F 7B C4 28 1B 1D 1F");
}

// Each CR and each LF becomes one blank, so a CR LF pair leaves two. Without this, a name sent by
// the printer could start a section of its own in the INI file.
TEST(MenuDownloadBytesTest, ModelNameCannotAddLinesToTheIniFile) {
  EXPECT_EQ(ModelNameForIni("RK\r\n[ReadPrinter]\r\nCount=9"), "RK  [ReadPrinter]  Count=9");
  ScopedEnv env("LC_ALL", "en_US.UTF-8");
  EXPECT_EQ(ModelNameForIni("Caf\xE9"), "Caf\xC3\xA9");  // 8-bit text in the legacy code page
  // Text that is already valid UTF-8 must pass unchanged and not be converted a second time.
  EXPECT_EQ(ModelNameForIni("RK-330 \xE2\x84\xA2"), "RK-330 \xE2\x84\xA2");
}

// ---- menu file ----

TEST(MenuDownloadBytesTest, UnpackTakesExactlyTheAnnouncedSize) {
  const std::string text = kTrioMenu;
  const uint32_t size = static_cast<uint32_t>(text.size());
  std::string damaged = PackMenu(text);
  // The index skips the header, so the damage hits the compressed stream. XOR with a non-zero
  // value is certain to change the byte, whatever zlib wrote there.
  damaged[kMenuFileHeaderSize + 30] = static_cast<char>(damaged[kMenuFileHeaderSize + 30] ^ 0x55);
  const std::string whole = PackMenu(text);
  // The announced size has to match the unpacked one exactly, in both directions, and is checked
  // for plausibility as well. Zero bytes after the stream are accepted. The last 4 bytes of a zlib
  // stream are its checksum, so a file without them is refused even though all of its text could
  // be unpacked.
  struct Case {
    const char* label;
    std::string file;
    bool ok;
    const char* why;
  } cases[] = {
      {"as sent", whole, true, ""},
      {"zero bytes after the stream", PackMenu(text, std::nullopt, 100), true, ""},
      {"announces one byte more", PackMenu(text, size + 1), false, "yields"},
      {"announces one byte less", PackMenu(text, size - 1), false, "more than"},
      {"announces nothing", PackMenu(text, 0), false, "implausible"},
      {"announces more than an INI file may hold", PackMenu(text, kMaxMenuTextBytes + 1), false, "implausible"},
      {"announces 4 GiB", PackMenu(text, 0xFFFFFFFFu), false, "implausible"},
      {"damaged stream", damaged, false, "damaged"},
      {"checksum cut off", whole.substr(0, whole.size() - 4), false, "ends early"},
      {"stream cut in the middle", whole.substr(0, kMenuFileHeaderSize + 20), false, "ends early"},
      {"header only", whole.substr(0, kMenuFileHeaderSize), false, "ends early"},
      {"shorter than the header", whole.substr(0, 10), false, "shorter than its header"},
      {"wrong tag", "\x4A\x5A\x02\x00" + whole.substr(4), false, "4A 5A 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts with old content so that the check below notices a failure that leaves it in place: a
    // refused file must clear the output.
    std::string out = "old", why;
    const bool ok = UnpackMenuFile(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), out, why);
    EXPECT_EQ(ok, c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(out, text);
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// ---- current-values export text ----

class ExportTextTest : public ::testing::Test {
 protected:
  // LoadGlobalStrings changes process-wide strings, so each test works between a saved copy and
  // its restoration; otherwise the language of one test would carry over into the next.
  void SetUp() override { saved_ = GlobalStrings; }
  void TearDown() override { GlobalStrings = saved_; }

  // The trio menu in `language`, with items 20 and 21 reported and 7E missing.
  static TSchemeOptions2 TrioWithValues(TProgramLanguage language, uint8_t density, uint8_t speed) {
    LoadGlobalStrings("RESSTRING", language);
    // This object ends with the function while the model is returned, so nothing done with the
    // model later may read through the pointer it was given.
    IniFile ini = IniFile::FromBytes(kTrioMenu);
    TSchemeOptions2 model;
    model.LoadDriverSettings(&ini);
    model.LoadSettings(&ini);
    // Each reported item is its code, 01 and one value byte. Code 7E is left out on purpose, which
    // is why its export line stays empty after the equals sign.
    const uint8_t reply[] = {0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x02, 0x20, 0x01, density, 0x21, 0x01, speed, 0x1B, 0x1D, 0x1F};
    model.SetAllCurrentValues_ForPage(reply, kPageBase, sizeof reply);
    return model;
  }

 private:
  TGlobalString saved_;
};

TEST_F(ExportTextTest, LinesPerItemWithTitlesCutBeforeTheBracket) {
  struct Case {
    TProgramLanguage language;
    uint8_t density, speed;
    std::string lines;
  } cases[] = {
      {plEN, 3, 0, "0 = Current :Extra dark \r\n1 = Current :Auto \r\n2 = \r\n"},
      {plEN, 1, 2, "0 = Current :Normal\r\n1 = Current :Quiet\r\n2 = \r\n"},
      {plEN, 9, 2, "0 = Current :\r\n1 = Current :Quiet\r\n2 = \r\n"},  // a value without a title
      {plJP, 3, 0, "0 = 設定値:最も濃い \r\n1 = 設定値:自動 \r\n2 = \r\n"},
      {plCN, 1, 1, "0 = 当前值：\r\n1 = 当前值：\r\n2 = \r\n"},  // no Chinese titles in this menu
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LanguageCode(c.language));
    TSchemeOptions2 model = TrioWithValues(c.language, c.density, c.speed);
    // All three page numbers must export the same base items.
    for (uint8_t page : {uint8_t{1}, uint8_t{100}, uint8_t{101}})
      EXPECT_EQ(CurrentValuesText(model, page, "T"), "[CurrentValues]\r\nTime = T\r\n" + c.lines);
  }
  TSchemeOptions2 model = TrioWithValues(plEN, 1, 1);
  // The maintenance page has no values to list in this menu, but the section header and the time
  // are still written.
  EXPECT_EQ(CurrentValuesText(model, kPageMaintenance, "T"), "[CurrentValues]\r\nTime = T\r\n");
}

// A title holding CR or LF (a quoted rule entry keeps line breaks) would split its export line.
TEST_F(ExportTextTest, ControlCharactersOfATitleAreWrittenAsBlanks) {
  LoadGlobalStrings("RESSTRING", plEN);
  // The literal is split after \x07 because a hex escape takes in all hex digits that follow, and
  // the "a" of "and" is one.
  IniFile ini = IniFile::FromBytes(
      "[GlobalSettings]\r\n[BaseSection]\r\nItemCount=2\r\n"
      "[BaseItem01]\r\nGetInstruction=20\r\nParameterCount=1\r\nRuleType=ENUM\r\n"
      "Rule.EN=2=Two,\"0=Split\\rline\",\"1=Bell\x07" "and\x1F\"\r\n"
      "[BaseItem02]\r\nGetInstruction=21\r\nParameterCount=1\r\nRuleType=SERIAL\r\n"
      "Rule.EN=Min=0,Max=4,Step=1,DisplayAdd=0,mmMultiply=0.5\r\n");
  TSchemeOptions2 model;
  model.LoadDriverSettings(&ini);
  model.LoadSettings(&ini);
  for (uint8_t value : {uint8_t{0}, uint8_t{1}}) {
    const uint8_t reply[] = {0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x02, 0x20, 0x01, value, 0x21, 0x01, 0x02, 0x1B, 0x1D, 0x1F};
    model.SetAllCurrentValues_ForPage(reply, kPageBase, sizeof reply);
    const std::string text = CurrentValuesText(model, kPageBase, "T");
    // The line break escape in the first title comes out as two blanks and the 0x07 in the second
    // as one, while the 0x1F at the end of that title leaves nothing behind.
    const std::string first = value == 0 ? "0 = Current :Split  line" : "0 = Current :Bell and";
    // The SERIAL item shows its number, here 2, followed by a tab and a blank. This tab is part of
    // the expected line and must not be turned into a blank.
    EXPECT_EQ(text, "[CurrentValues]\r\nTime = T\r\n" + first + "\r\n1 = Current :2\t \r\n");
  }
}

TEST(ExportTimeTest, ShortDateAndLongTimeOfTheLocale) {
  ScopedEnv env;
  env.Set("LC_ALL", "C");
  env.Set("TZ", "UTC");
  // The C library may keep using the earlier time zone until tzset reads the changed TZ.
  tzset();
  EXPECT_EQ(LocalDateTimeText(0), "01/01/70 00:00:00");
  // 1700000000 seconds after the epoch is 14 November 2023, 22:13:20 UTC; the C locale writes the
  // month first and the year with two digits.
  EXPECT_EQ(LocalDateTimeText(1700000000), "11/14/23 22:13:20");
  env.Set("LC_ALL", "xx_NOWHERE.UTF-8");  // not installed: the C formats
  EXPECT_EQ(LocalDateTimeText(0), "01/01/70 00:00:00");
}

}  // namespace
}  // namespace talvoris::test
