#pragma once
// Shared fixture of the menu model tests: English texts, and every message box recorded
// instead of shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process/global_strings.h"
#include "menu/scheme_options.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"

namespace talvoris::test {

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_strings_ = GlobalStrings;
    GlobalStrings.Language = plEN;
    GlobalStrings.NO = "No";
    previous_handler_ = SetMessageBoxHandler([this](const MessageBoxRequest& r) {
      boxes_.push_back(r);
      return MsgAnswer::Ok;
    });
  }
  void TearDown() override {
    SetMessageBoxHandler(previous_handler_);
    GlobalStrings = saved_strings_;
  }

  // A model loaded from menu text: global settings and items.
  static TSchemeOptions2 LoadMenu(std::string_view text) {
    IniFile ini = IniFile::FromBytes(text);
    TSchemeOptions2 options;
    options.LoadDriverSettings(&ini);
    options.LoadSettings(&ini);
    return options;
  }

  static TSettingItem Item(const TSchemeOptions2& options, uint8_t page, int32_t index) {
    TSettingItem item;
    options.GetItem(page, index, item);
    return item;
  }

  std::vector<MessageBoxRequest> boxes_;

 private:
  TGlobalString saved_strings_;
  MessageBoxHandler previous_handler_;
};

}  // namespace talvoris::test
