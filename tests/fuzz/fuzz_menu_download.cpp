// The menu download's byte readers. The first byte picks one:
//   0  the identify reply: the model name after the CRC of our challenge, and its ini form;
//   1  a menu file as the printer sends it (header, zlib stream) unpacked, and the text checked
//      as a menu when it unpacks;
//   2  menu text that the harness packs itself, with the announced size off by the second
//      byte: a true size must unpack to the same text, any other must be refused. The text is
//      then checked as a downloaded menu, which runs the whole menu loader over it.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "menu/menu_download.h"
#include "platform/message_box.h"
#include "platform/text_encoding.h"
#include "process/global_strings.h"

namespace {

void IdentifyReply(const uint8_t* data, size_t size) {
  std::optional<std::string> name =
      talvoris::ModelNameFromIdentifyReply(data, static_cast<int32_t>(size), talvoris::kMenuChallenge);
  if (!name) return;
  if (name->size() > talvoris::kMaxModelNameBytes || name->find('\0') != std::string::npos) __builtin_trap();
  const std::string line = talvoris::ModelNameForIni(*name);
  for (const char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();  // it could add lines to the ini file
}

void CheckText(const std::string& text) {
  std::string why;
  if (!talvoris::CheckDownloadedMenu(text, why) && why.empty()) __builtin_trap();
}

void MenuFile(const uint8_t* data, size_t size) {
  std::string text, why;
  if (!talvoris::UnpackMenuFile(data, size, text, why)) {
    if (!text.empty() || why.empty()) __builtin_trap();
    return;
  }
  if (text.empty() || text.size() > talvoris::kMaxMenuTextBytes) __builtin_trap();
  CheckText(text);
}

void PackedText(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const int8_t off_by = static_cast<int8_t>(data[0]);
  const std::string_view menu(reinterpret_cast<const char*>(data + 1), size - 1);
  if (menu.empty()) return;
  uLongf packed = compressBound(static_cast<uLong>(menu.size()));
  std::vector<uint8_t> file(talvoris::kMenuFileHeaderSize + packed, 0);
  if (compress2(file.data() + talvoris::kMenuFileHeaderSize, &packed, reinterpret_cast<const Bytef*>(menu.data()),
                static_cast<uLong>(menu.size()), Z_BEST_SPEED) != Z_OK)
    __builtin_trap();
  file.resize(talvoris::kMenuFileHeaderSize + packed);
  std::memcpy(file.data(), talvoris::kMenuFileTag, sizeof talvoris::kMenuFileTag);
  // Only small offsets: a size near 0 or the limit says nothing new and costs an allocation.
  const int64_t announced = static_cast<int64_t>(menu.size()) + (off_by % 4 == 0 ? 0 : off_by % 4);
  if (announced <= 0) return;
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(announced >> (8 * i));
  std::string text, why;
  const bool ok = talvoris::UnpackMenuFile(file.data(), file.size(), text, why);
  if (ok != (announced == static_cast<int64_t>(menu.size()))) __builtin_trap();
  if (!ok) return;
  if (text != menu) __builtin_trap();
  CheckText(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talvoris::LoadGlobalStrings("RESSTRING", talvoris::plEN);
  talvoris::SetMessageBoxHandler([](const talvoris::MessageBoxRequest&) { return talvoris::MsgAnswer::Ok; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: IdentifyReply(data + 1, size - 1); break;
    case 1: MenuFile(data + 1, size - 1); break;
    case 2: PackedText(data + 1, size - 1); break;
  }
  return 0;
}
