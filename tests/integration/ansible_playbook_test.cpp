// The Ansible module talvoris.printers.profile as an admin runs it: a real ansible-playbook on
// localhost (connection local) brings emulated printers behind a private cupsd and the driver
// service to a profile through talvoris-ctl, with checks of what each printer received.
// Ansible is kept private: its home, temporary folders and configuration are in the test's
// folder, no retry files, and only this project's collection is on the collection path.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gui/printer_stack.h"
#include "tests/integration/ctl_runner.h"

namespace talvoris::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The ansible-playbook on PATH; empty when it is not installed.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The play an admin writes: one task over the printers, and the module's result shown.
constexpr const char* kPlay = R"(- name: Bring the printers to the profile
  hosts: all
  gather_facts: false
  vars:
    ansible_python_interpreter: "{{ ansible_playbook_python }}"
  tasks:
    - name: Apply the profile
      talvoris.printers.profile:
        profile: "{{ profile }}"
        printers: "{{ printers | default(omit) }}"
        model: "{{ model | default(omit) }}"
        lang: EN
        jobs: 2
        timeout: 120
        max_failed_printers: "{{ allowed_failures | default(0) }}"
        ctl_path: "{{ ctl | default(omit) }}"
      register: applied
    - name: Report
      ansible.builtin.debug:
        var: applied.summary
)";

class AnsiblePlaybookTest : public ::testing::Test {
 protected:
  // Started by the first case, not in SetUpTestSuite: a failure there would leave every case
  // reported as skipped.
  static void StartStack() {
    PrinterStackOptions options;
    options.printers = {{"RK-REF", "RK-210", kReference}, {"RK-A", "RK-210", kA}, {"RK-B", "RK-210", kB}};
    stack_ = std::make_unique<PrinterStack>(options);
    const TempFolder& folder = stack_->Folder();
    // The installed driver files: <driver dir>/3/<model>_Settings.Dat.
    std::filesystem::create_directories(folder.File("driver/3"));
    std::filesystem::copy_file(PrinterStack::MenuFile("RK-210"), folder.File("driver/3/RK-210_Settings.Dat"));
    setenv("TALVORIS_DRIVER_DIR", folder.File("driver").c_str(), 1);

    // Nothing of Ansible's outside the test's folder, nothing from the system's configuration.
    const std::string home = folder.File("ansible-home");
    std::filesystem::create_directories(home);
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"HOME", home},
             {"ANSIBLE_HOME", home + "/.ansible"},
             {"ANSIBLE_CONFIG", folder.Write("ansible.cfg", "[defaults]\n")},
             {"ANSIBLE_LOCAL_TEMP", home + "/local-tmp"},
             {"ANSIBLE_REMOTE_TEMP", home + "/remote-tmp"},
             {"ANSIBLE_RETRY_FILES_ENABLED", "False"},
             {"ANSIBLE_COLLECTIONS_PATH", std::string(TALVORIS_SOURCE_ROOT) + "/contrib/ansible"},
             {"ANSIBLE_COLLECTIONS_SCAN_SYS_PATH", "False"},
             {"ANSIBLE_STDOUT_CALLBACK", "default"},
             {"ANSIBLE_NOCOLOR", "True"},
             {"ANSIBLE_NOCOWS", "True"},
             {"ANSIBLE_LOCALHOST_WARNING", "False"},
         })
      setenv(name, value.c_str(), 1);
    for (const char* name : {"ANSIBLE_LOG_PATH", "ANSIBLE_FORCE_COLOR", "ANSIBLE_LIBRARY", "ANSIBLE_INVENTORY"})
      unsetenv(name);
    folder.Write("inventory", "localhost ansible_connection=local\n");
    folder.Write("play.yml", kPlay);

    // The profile: the reference printer's settings, Dark print density and 30/180 inch lines.
    stack_->Control(kReference, "set 20 2");
    stack_->Control(kReference, "set 26 30");
    profile_ = folder.File("branch.profile");
    const CtlRun backup = Ctl({"backup", "RK-REF", "-o", profile_});
    ASSERT_EQ(backup.code, 0) << backup.err;
  }
  static void TearDownTestSuite() {
    unsetenv("TALVORIS_DRIVER_DIR");
    stack_.reset();
  }
  void SetUp() override {
    playbook_ = FindOnPath("ansible-playbook");
    if (playbook_.empty())
      GTEST_SKIP() << "ansible-playbook is not installed: scripts/install-deps installs ansible-core";
    if (!stack_) {
      ASSERT_NO_FATAL_FAILURE(StartStack());
    }
    ASSERT_TRUE(std::filesystem::exists(profile_)) << "no profile from talvoris-ctl backup";
  }

  static CtlRun Ctl(std::vector<std::string> args) {
    return RunCtlProgram(stack_->Folder().Path(), std::move(args), TALVORIS_CTL_PROGRAM);
  }

  // ansible-playbook on the play for these printers (a JSON member: "printers": [...] or
  // "model": "...") with extra options ("--check", "--diff"); talvoris-ctl is the build's, named
  // by ctl_path or else found on PATH.
  static CtlRun Play(const std::string& target, std::vector<std::string> more = {}, bool ctlPath = true) {
    const TempFolder& folder = stack_->Folder();
    const std::string ctl = ctlPath ? std::string("\"ctl\": \"") + TALVORIS_CTL_PROGRAM + "\", " : "";
    const std::string vars =
        folder.Write("vars.json", "{" + ctl + "\"profile\": \"" + profile_ + "\", " + target + "}");
    std::vector<std::string> args = {"-i", folder.File("inventory"), folder.File("play.yml"), "-e", "@" + vars};
    args.insert(args.end(), more.begin(), more.end());
    return RunCtlProgram(folder.Path(), std::move(args), playbook_.c_str());
  }

  // The recap line of localhost: "changed=N" (any when negative) and "failed=N" of the run.
  static std::string Recap(int changed, int failed) {
    return "localhost +: ok=[0-9]+ +changed=" + (changed < 0 ? std::string("[0-9]+") : std::to_string(changed)) +
           " +unreachable=0 +failed=" + std::to_string(failed);
  }

  // The frames other than value reads among what the printer received.
  static std::vector<std::string> SetFrames(const char* serial) {
    std::vector<std::string> sets;
    for (const std::string& f : stack_->TakeFrames(serial))
      if (f.rfind("1B 1D 1E 05 03", 0) != 0) sets.push_back(f);
    return sets;
  }

  static constexpr const char* kReference = "REF-PLAY";
  static constexpr const char* kA = "A-PLAY";
  static constexpr const char* kB = "B-PLAY";
  static inline std::string playbook_;
  static inline std::string profile_;
  static inline std::unique_ptr<PrinterStack> stack_;
};

TEST_F(AnsiblePlaybookTest, APlayBringsPrintersToTheProfileOnceAndChecksWithoutWriting) {
  for (const char* serial : {kA, kB}) {
    stack_->Control(serial, "set 20 1");
    stack_->Control(serial, "set 26 24");
    stack_->TakeFrames(serial);
  }
  const std::string both = "\"printers\": [\"RK-A\", \"RK-B\"]";

  // First run: both printers get the two items that differ, and nothing else.
  const CtlRun first = Play(both);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_THAT(first.out, ContainsRegex(Recap(1, 0))) << first.out;
  EXPECT_THAT(first.out, HasSubstr("\"changed\": 2"));
  for (const char* serial : {kA, kB}) {
    EXPECT_EQ(stack_->Control(serial, "get 20"), "2\n");
    EXPECT_EQ(stack_->Control(serial, "get 26"), "30\n");
    EXPECT_THAT(SetFrames(serial), ElementsAre("1B 1D 1E 05 01 1B 1D 1F", "1B 1D 1E 04 20 02 1B 1D 1F",
                                               "1B 1D 1E 04 26 1E 1B 1D 1F", "1B 1D 1E 05 02 1B 1D 1F"))
        << serial;
  }

  // Second run, with talvoris-ctl found on PATH: nothing to change, nothing written.
  const std::string bin = std::filesystem::path(TALVORIS_CTL_PROGRAM).parent_path().string();
  const std::string path = std::getenv("PATH");
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  const CtlRun second = Play(both, {}, false);
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_THAT(second.out, ContainsRegex(Recap(0, 0))) << second.out;
  EXPECT_THAT(second.out, HasSubstr("\"unchanged\": 2"));
  for (const char* serial : {kA, kB}) EXPECT_THAT(SetFrames(serial), IsEmpty()) << serial;

  // A printer changed by hand: check mode reports the change, shows it, and writes nothing.
  const CtlRun byHand = Ctl({"set", "RK-A", "PrintDensity=0"});
  ASSERT_EQ(byHand.code, 0) << byHand.err;
  stack_->TakeFrames(kA);
  const CtlRun check = Play(both, {"--check", "--diff"});
  ASSERT_EQ(check.code, 0) << check.out << check.err;
  EXPECT_THAT(check.out, ContainsRegex(Recap(1, 0))) << check.out;
  EXPECT_THAT(check.out, HasSubstr("--- before: RK-A\n+++ after: RK-A\n"));
  EXPECT_THAT(check.out, HasSubstr("\n-PrintDensity [Print density]: "));
  EXPECT_THAT(check.out, HasSubstr("\n+PrintDensity [Print density]: Dark (2)\n"));
  EXPECT_THAT(check.out, Not(HasSubstr("before: RK-B")));
  EXPECT_EQ(stack_->Control(kA, "get 20"), "0\n");
  for (const char* serial : {kA, kB}) EXPECT_THAT(SetFrames(serial), IsEmpty()) << serial;

  // Diff mode for real: the item shown, written alone, and held by the printer.
  const CtlRun diff = Play(both, {"--diff"});
  ASSERT_EQ(diff.code, 0) << diff.out << diff.err;
  EXPECT_THAT(diff.out, ContainsRegex(Recap(1, 0))) << diff.out;
  EXPECT_THAT(diff.out, HasSubstr("\n+PrintDensity [Print density]: Dark (2)\n"));
  EXPECT_EQ(stack_->Control(kA, "get 20"), "2\n");
  EXPECT_THAT(SetFrames(kA), ElementsAre("1B 1D 1E 05 01 1B 1D 1F", "1B 1D 1E 04 20 02 1B 1D 1F", "1B 1D 1E 05 02 1B 1D 1F"));
  EXPECT_THAT(SetFrames(kB), IsEmpty());

  // Every printer of the model: only the one changed by hand is written.
  ASSERT_EQ(Ctl({"set", "RK-B", "LineSpacing=24"}).code, 0);
  stack_->TakeFrames(kB);
  const CtlRun model = Play("\"model\": \"RK-210\"");
  ASSERT_EQ(model.code, 0) << model.out << model.err;
  EXPECT_THAT(model.out, ContainsRegex(Recap(1, 0))) << model.out;
  EXPECT_THAT(model.out, HasSubstr("\"unchanged\": 2"));
  EXPECT_EQ(stack_->Control(kB, "get 26"), "30\n");
  EXPECT_THAT(SetFrames(kB), ElementsAre("1B 1D 1E 05 01 1B 1D 1F", "1B 1D 1E 04 26 1E 1B 1D 1F", "1B 1D 1E 05 02 1B 1D 1F"));
  for (const char* serial : {kA, kReference}) EXPECT_THAT(SetFrames(serial), IsEmpty()) << serial;

  // Nothing was left for another run to find.
  EXPECT_FALSE(std::filesystem::exists(stack_->Folder().File("play.retry")));
}

TEST_F(AnsiblePlaybookTest, AFailedPrinterFailsTheTaskWithTheReasonUnlessAllowed) {
  stack_->Control(kA, "set 20 1");
  stack_->TakeFrames(kA);
  const std::string printers = "\"printers\": [\"RK-A\", \"NO-SUCH-QUEUE\"]";
  const CtlRun failed = Play(printers);
  EXPECT_EQ(failed.code, 2) << failed.out << failed.err;
  EXPECT_THAT(failed.out, ContainsRegex(Recap(-1, 1))) << failed.out;
  EXPECT_THAT(failed.out, HasSubstr("1 of 2 printers failed: NO-SUCH-QUEUE (exit 3)"));
  // The printer that answers is still brought to the profile.
  EXPECT_EQ(stack_->Control(kA, "get 20"), "2\n");

  // An admin who allows a printer to be missing gets a warning naming it, and a green play.
  stack_->Control(kA, "set 20 1");
  const CtlRun allowed = Play(printers, {"-e", "allowed_failures=1"});
  ASSERT_EQ(allowed.code, 0) << allowed.out << allowed.err;
  EXPECT_THAT(allowed.out, ContainsRegex(Recap(1, 0))) << allowed.out;
  EXPECT_THAT(allowed.out + allowed.err, ContainsRegex("WARNING\\]: printer NO-SUCH-QUEUE \\(exit 3\\)"));
  EXPECT_EQ(stack_->Control(kA, "get 20"), "2\n");

  // A damaged profile is no printer switched off: it fails the task whatever is allowed.
  stack_->Control(kA, "set 20 1");
  stack_->TakeFrames(kA);
  const std::string damaged = stack_->Folder().Write("damaged.profile", "talvoris-profile 1\nmodel RK-210\n[base]\nNothing = 1\n");
  const CtlRun bad = Play(printers, {"-e", "allowed_failures=2", "-e", "profile=" + damaged});
  EXPECT_EQ(bad.code, 2) << bad.out << bad.err;
  EXPECT_THAT(bad.out, ContainsRegex(Recap(-1, 1))) << bad.out;
  EXPECT_THAT(bad.out, HasSubstr("2 of 2 printers failed: RK-A (exit 6): "));
  EXPECT_EQ(stack_->Control(kA, "get 20"), "1\n");
  EXPECT_THAT(SetFrames(kA), IsEmpty());
}

// A host whose print spooler does not answer: every printer of the model that could be listed
// (the USB printers) is brought to the profile, and the task succeeds with a warning that
// printers behind queues may be missing, rather than failing on talvoris-ctl's exit 4.
TEST_F(AnsiblePlaybookTest, WithoutASpoolerEveryPrinterDoneIsASuccessWithAWarning) {
  for (const char* serial : {kA, kB}) {
    stack_->Control(serial, "set 20 1");
    stack_->Control(serial, "set 26 30");
    stack_->TakeFrames(serial);
  }
  stack_->Cups().Freeze();
  const CtlRun play = Play("\"model\": \"RK-210\"");
  stack_->Cups().Thaw();
  ASSERT_EQ(play.code, 0) << play.out << play.err;
  EXPECT_THAT(play.out, ContainsRegex(Recap(1, 0))) << play.out;
  EXPECT_THAT(play.out, HasSubstr("\"failed\": 0"));
  // Ansible folds its warnings at blanks.
  EXPECT_THAT(play.out + play.err, ContainsRegex("WARNING\\]: every printer of the run succeeded, but talvoris-ctl exited"
                                                 "\\s+with\\s+4\\s+\\(The\\s+print\\s+spooler\\s+does\\s+not\\s+answer\\."));
  EXPECT_THAT(play.out + play.err, ContainsRegex("printers\\s+behind\\s+print\\s+queues\\s+may\\s+be\\s+missing"));
  for (const char* serial : {kA, kB}) {
    EXPECT_EQ(stack_->Control(serial, "get 20"), "2\n") << serial;
    EXPECT_THAT(SetFrames(serial), ElementsAre("1B 1D 1E 05 01 1B 1D 1F", "1B 1D 1E 04 20 02 1B 1D 1F", "1B 1D 1E 05 02 1B 1D 1F"))
        << serial;
  }
}

}  // namespace
}  // namespace talvoris::test
