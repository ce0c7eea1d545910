/*
 * Gives GUI tests a headless Qt application and the tools to drive it without a user. The
 * environment registered at load time prepares Qt and the strings before the first test runs.
 * Scoped objects then swap the message box handler or environment variables and put the old state
 * back when destroyed, so they must be destroyed in reverse order of creation. Menu text built in
 * memory can be passed to ModelFromText to obtain a loaded model.
 */
#include "tests/gui/gui_test_support.h"

#include <QPointer>
#include <QTimer>
#include <chrono>

#include "platform/ini_file.h"
#include "tests/support/temp_folder.h"
#include "ui/qt_platform.h"

namespace talvoris::test {
namespace {

// GoogleTest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_qt_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void QtEnvironment::SetUp() {
  // The final 0 keeps a platform already set by the caller, for example to watch the tests on a
  // real display. It must run before QApplication is constructed, which reads the variable.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // QApplication keeps references to argc and argv, so they must be static to outlive this
  // function.
  static int argc = 1;
  static char name[] = "talvoris-gui-test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);  // lives until the program ends
  LoadGlobalStrings("RESSTRING", plEN);
  InstallQtPlatform();
}

BoxRecorder::BoxRecorder() {
  // The handler captures this, so the recorder must stay at the same address while installed.
  previous_ = SetMessageBoxHandler([this](const MessageBoxRequest& request) {
    boxes.push_back(request);
    return answer;
  });
}

BoxRecorder::~BoxRecorder() { SetMessageBoxHandler(previous_); }

EnvScope::~EnvScope() {
  // Undoing newest first matters when one name was set twice: the oldest saved value is written
  // last and wins.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
    else unsetenv(it->first.c_str());
  }
}

void EnvScope::Set(const std::string& name, const std::string& value) {
  const char* old = std::getenv(name.c_str());
  // Copied before setenv, which may invalidate the pointer from getenv. An empty optional means
  // the variable was unset, as distinct from set to an empty string.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  setenv(name.c_str(), value.c_str(), 1);
}

// Returns at once; the action runs later from the event loop, including the nested loop of a
// dialog's exec(). If no new modal appears by the deadline, the action is dropped without an
// error.
void OnNextModal(std::function<void(QWidget* dialog)> action, int timeout_ms) {
  auto* timer = new QTimer(QApplication::instance());
  timer->setInterval(10);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // A modal window already open (a modal dialog under test) is not the next one: on a loaded
  // machine the timer can fire before the next one appears.
  QPointer<QWidget> already = QApplication::activeModalWidget();
  QObject::connect(timer, &QTimer::timeout, [timer, action = std::move(action), deadline, already] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog && dialog == already.data()) dialog = nullptr;
    if (!dialog && std::chrono::steady_clock::now() < deadline) return;
    // Stopped before the action, which may spin its own event loop and would otherwise let the
    // timer fire again. Deletion is deferred because the timer is still emitting its signal.
    timer->stop();
    timer->deleteLater();
    if (dialog) action(dialog);
  });
  timer->start();
}

// Keeps processing for the whole duration even when idle; with 0 it processes nothing.
void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::unique_ptr<TSchemeOptions2> ModelFromText(const std::string& text) {
  IniFile ini = IniFile::FromBytes(text);
  auto model = std::make_unique<TSchemeOptions2>();
  model->LoadDriverSettings(&ini);
  model->LoadSettings(&ini);
  return model;
}

std::string SampleMenu(const std::string& name) {
  return std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/" + name;
}

namespace {

void AppendItems(std::string& out, const char* section, const char* prefix, int count, const std::string& icon,
                 int codeBase) {
  out += std::string("[") + section + "]\r\nItemCount=" + std::to_string(count) + "\r\n\r\n";
  for (int i = 1; i <= count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", i);
    char code[16];
    // Item 1 with base 0x20 gets code 21. Codes stay distinct across sections only while the base
    // and advance sections hold at most 64 items each.
    std::snprintf(code, sizeof code, "%02X", codeBase + i);
    out += std::string("[") + prefix + number + "]\r\n";
    out += "TaskIndex=" + std::to_string(i) + "\r\n";
    out += std::string("Name=") + prefix + number + "\r\n";
    out += "Icon=" + icon + "\r\n";
    out += std::string("Title.EN=") + section + " item " + std::to_string(i) + "\r\n";
    out += "Note.EN=Note " + std::to_string(i) + "\r\n";
    out += std::string("GetInstruction=") + code + "\r\n";
    out += std::string("SetInstruction=1B 1D 1E 04 ") + code + "\r\n";
    // The doubled backslash writes a literal \r into the value, keeping both rule choices on one
    // INI line.
    out += "ParameterCount=1\r\nRuleType=ENUM\r\nRule.EN=0=Off\\r1=On (default)\r\nDefault=1\r\n\r\n";
  }
}

}  // namespace

std::string SyntheticMenuText(const SyntheticMenu& menu) {
  std::string out = "[GlobalSettings]\r\nPrinterName=Talvoris Test\r\nMenuVersion=0\r\nDriverVersion=9.8.7.6\r\n";
  out += std::string("AffirmReadDisable=") + (menu.affirmReadDisable ? "1" : "0") + "\r\n\r\n";
  const char* descriptors[][3] = {{"BaseItemME", "Mode_Base", "Basic settings"},
                                  {"BaseItem00", "Mode_Advanced", "Advanced settings"},
                                  {"BaseItem99", "Mode_Maintenance", "Maintenance"}};
  for (const auto& d : descriptors) {
    out += std::string("[") + d[0] + "]\r\nName=" + d[0] + "\r\n";
    if (menu.modeIcons) out += std::string("Icon=") + d[1] + "\r\n";
    out += std::string("Title.EN=") + d[2] + "\r\nNote.EN=Show " + d[2] + "\r\n\r\n";
  }
  AppendItems(out, "BaseSection", "BaseItem", menu.baseItems, menu.icon, 0x20);
  AppendItems(out, "AdvanceSection", "AdvanceItem", menu.advanceItems, menu.icon, 0x60);
  AppendItems(out, "MaintenanceSection", "MaintenanceItem", menu.maintenanceItems, menu.icon, 0xA0);
  return out;
}

}  // namespace talvoris::test
