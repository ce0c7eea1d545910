#pragma once
// The printer stack of tests/gui/printer_stack.h as a gtest global environment.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "tests/gui/printer_stack.h"

namespace talvoris::test {

// The printer stack as a test program's global environment: started once before the first test
// with the options `make` gives, stopped after the last.
class PrinterStackEnvironment : public ::testing::Environment {
 public:
  explicit PrinterStackEnvironment(std::function<PrinterStackOptions()> make) : make_(std::move(make)) {}
  void SetUp() override {
    try {
      stack_ = std::make_unique<PrinterStack>(make_());
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override { stack_.reset(); }
  PrinterStack& Stack() { return *stack_; }

 private:
  std::function<PrinterStackOptions()> make_;
  std::unique_ptr<PrinterStack> stack_;
};

// Registers a PrinterStackEnvironment with gtest; gtest owns it.
inline PrinterStackEnvironment* AddPrinterStackEnvironment(std::function<PrinterStackOptions()> make) {
  return static_cast<PrinterStackEnvironment*>(
      ::testing::AddGlobalTestEnvironment(new PrinterStackEnvironment(std::move(make))));
}

}  // namespace talvoris::test
