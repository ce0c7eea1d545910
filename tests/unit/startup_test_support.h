#pragma once
// Shared pieces of the start-up, menu download and export tests: environment variables set for
// one scope, a small three-item menu, and menu files packed the way a printer sends them.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoris::test {

// Sets (or, with nullopt, removes) environment variables for one scope.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const char* name, std::optional<std::string> value) { Set(name, std::move(value)); }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Three base items: print density (20) and print speed (21), which the emulated receipt printer
// knows, and 7E, which no printer reports. Titles in English and Japanese.
inline constexpr char kTrioMenu[] =
    "[GlobalSettings]\r\nPrinterName=Talvoris Trio\r\nMenuVersion=0\r\nTimeOutPage=2000\r\n"
    "[BaseSection]\r\nItemCount=3\r\n"
    "[BaseItem01]\r\nName=PrintDensity\r\nGetInstruction=20\r\nSetInstruction=1B 1D 1E 04 20\r\n"
    "ParameterCount=1\r\nRuleType=ENUM\r\nTitle.EN=Print density\r\nTitle.JP=印字濃度\r\n"
    "Rule.EN=0=Light\\r1=Normal\\r2=Dark\\r3=Extra dark (multi-part forms)\r\n"
    "Rule.JP=0=薄い\\r1=標準\\r2=濃い\\r3=最も濃い (複写用紙)\r\nDefault=1\r\n"
    "[BaseItem02]\r\nName=PrintSpeed\r\nGetInstruction=21\r\nSetInstruction=1B 1D 1E 04 21\r\n"
    "ParameterCount=1\r\nRuleType=ENUM\r\nTitle.EN=Print speed\r\nTitle.JP=印字速度\r\n"
    "Rule.EN=0=Auto (default)\\r1=Normal\\r2=Quiet\r\nRule.JP=0=自動 (既定)\\r1=標準\\r2=静音\r\nDefault=1\r\n"
    "[BaseItem03]\r\nName=Unknown\r\nGetInstruction=7E\r\nSetInstruction=1B 1D 1E 04 7E\r\n"
    "ParameterCount=1\r\nRuleType=ENUM\r\nTitle.EN=Not reported\r\nTitle.JP=未報告\r\n"
    "Rule.EN=0=Off\\r1=On\r\nRule.JP=0=オフ\\r1=オン\r\nDefault=0\r\n";

// A menu file as a printer sends it: 4A 5A 01 00, the unpacked size (the real one unless
// `announced` says otherwise), 8 zero bytes, the zlib stream, then `padding` zero bytes.
inline std::string PackMenu(std::string_view text, std::optional<uint32_t> announced = std::nullopt,
                            size_t padding = 0) {
  uLongf packed_size = compressBound(static_cast<uLong>(text.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), 9) != Z_OK)
    throw std::runtime_error("zlib cannot pack the menu");
  packed.resize(packed_size);
  const uint32_t u = announced.value_or(static_cast<uint32_t>(text.size()));
  std::string file = {'\x4A', '\x5A', '\x01', '\x00'};
  for (int i = 0; i < 4; ++i) file += static_cast<char>((u >> (8 * i)) & 0xFF);
  file.append(8, '\0');
  file += packed;
  file.append(padding, '\0');
  return file;
}

// Little-endian 4 bytes.
inline std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace talvoris::test
