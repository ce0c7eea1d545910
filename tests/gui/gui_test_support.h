#pragma once
// Shared pieces of the form tests: the Qt application on the offscreen platform (created once
// per test program, with the English texts), message boxes recorded and answered, controls
// found by name, modal dialogs answered from a timer, and menu models built from text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/global_strings.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"

namespace talvoris::test {

// Creates the QApplication (QT_QPA_PLATFORM=offscreen unless the environment says otherwise),
// loads the English texts and installs the Qt platform hooks. Compiled into every form test.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};

// Records every message box while it lives and answers each with `answer`.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  std::vector<MessageBoxRequest> boxes;
  MsgAnswer answer = MsgAnswer::Ok;

 private:
  MessageBoxHandler previous_;
};

// Sets environment variables for one scope and puts the old values back.
class EnvScope {
 public:
  EnvScope() = default;
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  void Set(const std::string& name, const std::string& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The child control of that object name and type; a test failure when there is none.
template <typename T>
T* Child(const QObject* parent, const char* name) {
  T* child = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << "no control " << name;
  return child;
}

// Runs `action` on the next modal dialog as soon as it is up (polled every 10 ms from the
// event loop the dialog runs; a modal dialog already open when this is called does not count).
// Nothing is run when no modal dialog comes within `timeout_ms`.
void OnNextModal(std::function<void(QWidget* dialog)> action, int timeout_ms = 5000);

// Processes events for `ms` milliseconds.
void Pump(int ms);

// A menu model loaded from menu text (both the global settings and the items).
std::unique_ptr<TSchemeOptions2> ModelFromText(const std::string& text);
// A sample menu's path: resources/Scheme/<name>.
std::string SampleMenu(const std::string& name);

// Menu text with `counts[page]` simple items on the base, advanced and maintenance pages (each
// with an ENUM rule 0=Off, 1=On and the given icon), and the three mode-button descriptors.
struct SyntheticMenu {
  int baseItems = 0;
  int advanceItems = 0;
  int maintenanceItems = 0;
  std::string icon = "Density";
  bool modeIcons = true;
  bool affirmReadDisable = false;
};
std::string SyntheticMenuText(const SyntheticMenu& menu);

}  // namespace talvoris::test
