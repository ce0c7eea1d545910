// Settings profiles as talvoris-ctl reads them back from a file anybody may have edited: the
// reader refuses with its named error or gives items that a profile written from them reads
// back as, and matching them against the sample receipt printer's menu stays in bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/ctl_command_line.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_profile.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"
#include "process/global_strings.h"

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

bool SameItems(const talvoris::ctl::Profile& a, const talvoris::ctl::Profile& b) {
  if (a.menuVersion != b.menuVersion || a.items.size() != b.items.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    const auto& x = a.items[i];
    const auto& y = b.items[i];
    if (x.page != y.page || x.key != y.key || x.value != y.value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvoris::LoadGlobalStrings("RESSTRING", talvoris::plEN);
  talvoris::SetMessageBoxHandler([](const talvoris::MessageBoxRequest&) { return talvoris::MsgAnswer::Ok; });
  (void)Model();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  talvoris::ctl::Profile profile;
  try {
    profile = talvoris::ctl::ParseProfile(bytes, "fuzz.profile");
  } catch (const talvoris::ctl::CtlError& e) {
    if (e.code != talvoris::ctl::kCtlBadProfile) __builtin_trap();
    return 0;
  }
  const std::string text = talvoris::ctl::ProfileText(profile, "fuzz");
  try {
    if (!SameItems(profile, talvoris::ctl::ParseProfile(text, "written.profile"))) __builtin_trap();
  } catch (const talvoris::ctl::CtlError&) {
    __builtin_trap();  // a profile we write must read back
  }
  try {
    (void)talvoris::ctl::MatchProfile(profile, Model(), "fuzz.profile");
  } catch (const talvoris::ctl::CtlError& e) {
    if (e.code != talvoris::ctl::kCtlBadProfile) __builtin_trap();
  }
  return 0;
}
