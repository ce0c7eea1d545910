// Page replies of any length and content decoded into the sample receipt printer's pages.
#include <cstddef>
#include <cstdint>

#include "process/global_strings.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"

#ifndef TALVORIS_FUZZ_MENU
#define TALVORIS_FUZZ_MENU "resources/Scheme/RK-210_Settings.Dat"
#endif

namespace {
talvoris::TSchemeOptions2& Model() {
  static talvoris::TSchemeOptions2 model = [] {
    talvoris::TSchemeOptions2 m;
    m.LoadFromFile(TALVORIS_FUZZ_MENU);
    m.LoadPrinterMenu(TALVORIS_FUZZ_MENU);
    return m;
  }();
  return model;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvoris::LoadGlobalStrings("RESSTRING", talvoris::plEN);
  talvoris::SetMessageBoxHandler([](const talvoris::MessageBoxRequest&) { return talvoris::MsgAnswer::Ok; });
  (void)Model();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  talvoris::TSchemeOptions2& model = Model();
  const uint8_t pages[] = {0, 1, 99, 128, 129, 191, 5};
  uint8_t page = pages[data[0] % sizeof pages];
  // The decoder gets exactly the bytes after the selector, in a buffer of that size, so an
  // over-read is caught by the address checker.
  model.SetAllCurrentValues_ForPage(data + 1, page, static_cast<int32_t>(size - 1));
  return 0;
}
