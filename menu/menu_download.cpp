// Downloading the printer's own menu: identify the printer with a challenge it must answer,
// ask for the menu file, read the rest of it when it did not come in one piece, unpack it and
// cache it as WorkBase + ".DAT".
#include "menu/menu_download.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "process/process_state.h"
#include "process/waiting_dialog.h"
#include "comm/hex_text.h"
#include "menu/scheme_options.h"
#include "platform/language.h"
#include "platform/message_box.h"
#include "platform/temp_dir.h"
#include "platform/text_encoding.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

constexpr char kMenuCommandText[] = "1B 1D 1E 06 03 1B 1D 1F";
constexpr uint8_t kMenuReplyPrefix[] = {0x1B, 0x1D, 0x1E, 0x06, 0x03};
// Offsets in the menu reply from its prefix: the file length F, then the file itself when it
// came in the same reply (after 3 bytes we do not read).
constexpr int32_t kMenuLengthOffset = 5;
constexpr int32_t kMenuLengthEnd = 9;
constexpr int32_t kMenuFileOffset = 12;
// A menu reply shorter than this is no reply.
constexpr int32_t kMinMenuReply = 8;
// The time-out addition of the read for the rest of the file.
constexpr uint32_t kRestReadAddTimeOut = 10;
// Offsets in the identify answer from the CRC: the name's length, then the name.
constexpr int32_t kNameLengthOffset = 6;
constexpr int32_t kNameOffset = 7;

uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Records the model name the printer reported; the download goes on when this fails.
void WriteReportedModelName(const std::string& name) {
  if (PrinterIniFile.empty()) return;
  try {
    IniFile ini = IniFile::Load(PrinterIniFile);
    if (!ini.WriteString("PrinterInfo", "PrinterName", ModelNameForIni(name)))
      Trace("GetPrinterMenuResources: cannot write %s", PrinterIniFile.c_str());
  } catch (const IniFileError& e) {
    Trace("GetPrinterMenuResources: %s", e.what());
  }
}

// The identify reply is whole once the model name after the CRC of the challenge is there
// (as much of it as is kept); a framed reply without the CRC is whole at its frame end.
ReplyNeed IdentifyReplyNeed() {
  ReplyNeed need;
  need.complete = [](const uint8_t* bytes, int32_t count) {
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), kMenuChallenge, 8);
    const uint8_t crcBytes[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                 static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    const int32_t p = FindMem(crcBytes, bytes, sizeof crcBytes, count);
    if (p < 0) return HoldsWholeFrame(bytes, count);
    if (p + kNameOffset > count) return false;
    const int32_t kept = std::min<int32_t>(bytes[p + kNameLengthOffset], static_cast<int32_t>(kMaxModelNameBytes));
    return p + kNameOffset + kept <= count;
  };
  return need;
}

// How much of the menu file came in the menu reply whose prefix is at p: the bytes after the
// 12-byte header when they start as the file does (its tag 4A 5A 01 00), else none (the file,
// if any, follows as a piece of its own). -1 while the header or the tag is still incomplete.
int64_t FileBytesInMenuReply(const uint8_t* bytes, int32_t count, int32_t p) {
  if (p + kMenuFileOffset > count) return -1;
  const int32_t after = count - (p + kMenuFileOffset);
  const int32_t compared = std::min<int32_t>(after, sizeof kMenuFileTag);
  if (std::memcmp(bytes + p + kMenuFileOffset, kMenuFileTag, static_cast<size_t>(compared)) != 0) return 0;
  return compared < static_cast<int32_t>(sizeof kMenuFileTag) && after > 0 ? -1 : after;
}

// The menu reply is read while the printer sends: its header, and the whole file when the file
// comes in the same reply. A header alone is whole: the file then follows as a piece of its own.
ReplyNeed MenuReplyNeed() {
  ReplyNeed need;
  need.readWhileSending = true;
  need.complete = [](const uint8_t* bytes, int32_t count) {
    const int32_t p = FindMem(kMenuReplyPrefix, bytes, sizeof kMenuReplyPrefix, count);
    if (p < 0) return HoldsWholeFrame(bytes, count);
    const int64_t held = FileBytesInMenuReply(bytes, count, p);
    return held == 0 || held >= LoadLe32(bytes + p + kMenuLengthOffset);
  };
  return need;
}

// The download proper, between the deletion of the old cache and the end of the waiting dialog.
bool DownloadMenu(TSchemeOptions2& model, const std::string& datFile) {
  const TTagSections& g = model.GlobalInfos();
  std::vector<uint8_t> buffer(kMenuReplyBufferSize);
  // One exchange by printer name with the buffer cleared; `got` is the reply length.
  auto exchange = [&](const std::string& hex, int32_t ask, bool flush, uint32_t addTimeOut, const ReplyNeed& need,
                      int32_t& got) {
    std::fill(buffer.begin(), buffer.end(), 0);
    got = ask;
    return model.DoWriteAndReadPrinter(PrinterName, hex, buffer.data(), kMenuReplyBufferSize - 1, got, true, flush,
                                       addTimeOut, false, need);
  };

  // Identify: the printer proves it is one of ours by the CRC of our challenge.
  int32_t n = 0;
  if (!exchange(MenuIdentifyCommandText(kMenuChallenge), kMenuReplyBufferSize, g.ClearBeforeReadMenu,
                g.WriteReadDelay, IdentifyReplyNeed(), n)) {
    Trace("GetPrinterMenuResources: the identify exchange failed");
    return false;
  }
  std::optional<std::string> name = ModelNameFromIdentifyReply(buffer.data(), n, kMenuChallenge);
  if (!name) {
    Trace("GetPrinterMenuResources: the identify reply (%d bytes) does not answer the challenge", n);
    return false;
  }
  WriteReportedModelName(*name);

  // The menu command; its reply announces the file length F.
  if (!exchange(kMenuCommandText, kMenuReplyBufferSize, false, g.ReadMenuDelay, MenuReplyNeed(), n)) {
    Trace("GetPrinterMenuResources: the menu exchange failed");
    return false;
  }
  if (n < kMinMenuReply) {
    Trace("GetPrinterMenuResources: the menu reply is too short (%d bytes)", n);
    return false;
  }
  const int32_t p = FindMem(kMenuReplyPrefix, buffer.data(), sizeof kMenuReplyPrefix, n);
  if (p < 0 || p + kMenuLengthEnd > n) {
    Trace("GetPrinterMenuResources: no menu reply with its length in %d bytes", n);
    return false;
  }
  const uint32_t fileLength = LoadLe32(buffer.data() + p + kMenuLengthOffset);
  if (fileLength == 0) {
    Trace("GetPrinterMenuResources: the printer holds no menu");
    return false;
  }

  // The file data runs from the end of the length field. A file that began in this reply but
  // was cut off by the time-out is read to its end by one more read; a file that did not begin
  // in it and is not in it comes as a piece of its own, read whole by that read.
  std::vector<uint8_t> fileData(buffer.begin() + p + kMenuLengthEnd, buffer.begin() + n);
  const int64_t held = std::max<int64_t>(0, FileBytesInMenuReply(buffer.data(), n, p));
  const bool restToRead = held > 0 ? held < static_cast<int64_t>(fileLength) : static_cast<uint32_t>(n) < fileLength;
  if (restToRead) {
    if (fileLength > static_cast<uint32_t>(kMenuReplyBufferSize)) {
      Trace("GetPrinterMenuResources: the menu file (%u bytes) does not fit the %d-byte buffer", fileLength,
            kMenuReplyBufferSize);
      return false;
    }
    if (held == 0) fileData.clear();
    const int32_t want = static_cast<int32_t>(fileLength - held);
    ReplyNeed rest;
    rest.leastBytes = want;
    if (!exchange("", want, false, kRestReadAddTimeOut, rest, n)) {
      Trace("GetPrinterMenuResources: the read of the rest of the menu file failed (%d of %d bytes)", n, want);
      return false;
    }
    if (n != want) {
      Trace("GetPrinterMenuResources: the rest of the menu file came short (%d of %d bytes)", n, want);
      return false;
    }
    fileData.insert(fileData.end(), buffer.begin(), buffer.begin() + n);
  }
  const uint8_t* data = fileData.data();
  const int32_t dataSize = static_cast<int32_t>(fileData.size());

  const int32_t h = FindMem(kMenuFileTag, data, sizeof kMenuFileTag, dataSize);
  if (h < 0) {
    const std::string first = BytesToHexText(data, static_cast<size_t>(std::min(dataSize, 4)));
    Trace("GetPrinterMenuResources: no menu file header; the data starts with %s", first.c_str());
    return false;
  }
  std::string text, why;
  if (!UnpackMenuFile(data + h, static_cast<size_t>(dataSize - h), text, why)) {
    Trace("GetPrinterMenuResources: %s", why.c_str());
    return false;
  }
  // What arrived must be a menu before it takes the working menu's place; NUL bytes or noise
  // that happen to unpack would otherwise be cached and load as a menu without items.
  if (!CheckDownloadedMenu(text, why)) {
    Trace("GetPrinterMenuResources: the printer's menu is refused: %s", why.c_str());
    return false;
  }
  // Written beside the old menu and renamed over it: the old one stays until then.
  if (!WriteFileAtomically(datFile, text)) {
    Trace("GetPrinterMenuResources: cannot write %s", datFile.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string MenuIdentifyCommandText(const uint8_t (&challenge)[8]) {
  Bytes command = {0x1B, 0x1D, 0x1E, 0x04, 0x0F, 0x08};
  command.insert(command.end(), challenge, challenge + 8);
  command.insert(command.end(), {0x1B, 0x1D, 0x1F});
  std::string text;
  for (uint8_t b : command) {
    if (!text.empty()) text += ' ';
    text += BytesToHexText(&b, 1);
  }
  return text;
}

std::optional<std::string> ModelNameFromIdentifyReply(const uint8_t* reply, int32_t size,
                                                      const uint8_t (&challenge)[8]) {
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), challenge, 8);
  const uint8_t crcBytes[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                               static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
  const int32_t p = FindMem(crcBytes, reply, sizeof crcBytes, size);
  if (p < 0) return std::nullopt;
  std::string name;
  if (p + kNameLengthOffset < size) {
    const int32_t length = reply[p + kNameLengthOffset];
    const int32_t available = size - (p + kNameOffset);
    const int32_t take = std::min({length, static_cast<int32_t>(kMaxModelNameBytes), available});
    const char* start = reinterpret_cast<const char*>(reply + p + kNameOffset);
    name.assign(start, static_cast<size_t>(std::max(take, 0)));
    name.resize(std::strlen(name.c_str()));  // up to the first NUL
  }
  return name;
}

std::string ModelNameForIni(std::string_view raw) {
  std::string name = IsValidUtf8(raw) ? std::string(raw) : LegacyToUtf8(raw, SystemLegacyCodePage());
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return name;
}

bool CheckDownloadedMenu(const std::string& text, std::string& why) {
  // The rule parser's boxes belong to the load that uses the menu, not to this check.
  MessageBoxHandler previous = SetMessageBoxHandler([](const MessageBoxRequest&) { return MsgAnswer::Ok; });
  bool ok = false;
  try {
    const IniFile ini = IniFile::FromBytes(text);
    if (!ini.SectionExists("GlobalSettings")) {
      why = "it has no [GlobalSettings] section";
    } else {
      TSchemeOptions2 scratch;
      scratch.LoadDriverSettings(&ini);
      scratch.LoadSettings(&ini);
      int32_t items = 0;
      for (uint8_t page : {kPageBase, kPageAdvance, kPageMaintenance, kPageSubGroup1, kPageSubGroup2, kPageSubGroup64})
        items += scratch.GetItemLength(page);
      if (items == 0) why = "it has no items";
      else ok = true;
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  SetMessageBoxHandler(std::move(previous));
  return ok;
}

bool UnpackMenuFile(const uint8_t* file, size_t size, std::string& text, std::string& why) {
  text.clear();
  if (size < kMenuFileHeaderSize) {
    why = "the menu file (" + std::to_string(size) + " bytes) is shorter than its header";
    return false;
  }
  if (std::memcmp(file, kMenuFileTag, sizeof kMenuFileTag) != 0) {
    why = "the menu file does not start with 4A 5A 01 00";
    return false;
  }
  const uint32_t unpacked = LoadLe32(file + 4);
  if (unpacked == 0 || unpacked > kMaxMenuTextBytes) {
    why = "the menu file announces an implausible size of " + std::to_string(unpacked) + " bytes";
    return false;
  }
  const size_t packed = size - kMenuFileHeaderSize;
  if (packed > UINT_MAX) {
    why = "the menu file is too large";
    return false;
  }

  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    why = "zlib cannot start";
    return false;
  }
  std::string out(unpacked, '\0');
  zs.next_in = const_cast<Bytef*>(file + kMenuFileHeaderSize);
  zs.avail_in = static_cast<uInt>(packed);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = unpacked;
  // With Z_FINISH, inflate ends in Z_STREAM_END (the stream ended, its checksum verified), a
  // data error, or Z_BUF_ERROR (the output room or the input ran out first).
  int r = inflate(&zs, Z_FINISH);
  bool more = false;
  if (r == Z_BUF_ERROR && zs.avail_out == 0) {
    // Every announced byte is there; the stream must end now without another byte.
    uint8_t extra;
    zs.next_out = &extra;
    zs.avail_out = 1;
    r = inflate(&zs, Z_FINISH);
    more = zs.avail_out == 0;
  }
  const uLong produced = zs.total_out;
  inflateEnd(&zs);
  if (r == Z_STREAM_END && !more && produced == unpacked) {
    text = std::move(out);
    return true;
  }
  const std::string announced = std::to_string(unpacked);
  if (more)
    why = "the menu's compressed stream holds more than the announced " + announced + " bytes";
  else if (r == Z_STREAM_END)
    why = "the menu's compressed stream yields " + std::to_string(produced) + " bytes, not the announced " + announced;
  else if (r == Z_BUF_ERROR)
    why = "the menu's compressed stream ends early (" + std::to_string(produced) + " of " + announced + " bytes)";
  else
    why = "the menu's compressed stream is damaged (zlib " + std::to_string(r) + ")";
  return false;
}

bool TSchemeOptions2::GetPrinterMenuResources() {
  Trace("GetPrinterMenuResources: begin");
  if (WorkBase.empty()) {
    Trace("GetPrinterMenuResources: no per-printer work files; nothing downloaded");
    return false;
  }
  const std::string datFile = WorkBase + ".DAT";
  bool ok;
  {
    WaitingDialogScope waiting;
    ok = DownloadMenu(*this, datFile);
  }
  Trace("GetPrinterMenuResources: end, %s", ok ? "menu written" : "failed");
  return ok;
}

}  // namespace talvoris
