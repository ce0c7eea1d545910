// Writes the seeds that are real exchanges with the emulated receipt printer into the corpora:
// the commands the program sends (from the sample menu), the printer's replies to them, the
// virtual-bus messages that carry both, and a profile of its values as talvoris-ctl writes one.
//
//   talvoris-fuzz-seeds MENU CORPUS_DIR
//
// Each seed starts with the selector byte its target reads first.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "comm/driver_protocol.h"
#include "comm/hex_text.h"
#include "ctl/ctl_profile.h"
#include "emulator/clock.h"
#include "emulator/engine.h"
#include "emulator/menu_items.h"
#include "emulator/model.h"
#include "maint/time_data.h"
#include "menu/menu_download.h"
#include "menu/scheme_options.h"
#include "platform/text_encoding.h"
#include "platform/message_box.h"
#include "portlib/virtual_protocol.h"
#include "process/global_strings.h"

namespace {

using talvoris::Bytes;
namespace em = talvoris::emulator;
namespace vu = talvoris::virtual_usb;

std::string g_corpus;

void Write(const std::string& target, const std::string& name, uint8_t selector, const Bytes& bytes, bool with_selector = true) {
  std::ofstream out(g_corpus + "/" + target + "/" + name, std::ios::binary);
  if (with_selector) out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "cannot write " << target << "/" << name << "\n";
    std::exit(1);
  }
}

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One command to the engine and its whole reply.
Bytes Ask(em::Engine& engine, em::ManualClock& clock, const Bytes& command) {
  engine.Feed(command);
  clock.Advance(30000);
  return engine.TakeReply();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: talvoris-fuzz-seeds MENU CORPUS_DIR\n";
    return 2;
  }
  g_corpus = argv[2];
  talvoris::LoadGlobalStrings("RESSTRING", talvoris::plEN);
  talvoris::SetMessageBoxHandler([](const talvoris::MessageBoxRequest&) { return talvoris::MsgAnswer::Ok; });
  talvoris::TSchemeOptions2 model;
  model.LoadFromFile(argv[1]);
  model.LoadPrinterMenu(argv[1]);
  const talvoris::TTagSections& g = model.GlobalInfos();

  em::ManualClock clock;
  em::PrinterModel printer = em::ModelRK210();
  printer.printer_menu_text = "[GlobalSettings]\r\nPrinterName=RK-210\r\nSectionCount=0\r\n";
  std::string error;
  if (!em::AddMenuItems(printer, argv[1], error)) {
    std::cerr << error << "\n";
    return 1;
  }
  em::Engine engine(std::move(printer), clock);

  Bytes host;     // everything the program writes, in order
  Bytes device;   // everything the printer answers
  std::string bus;  // both as virtual-bus messages
  vu::AppendMessage(bus, vu::MessageType::kOpen);
  vu::AppendMessage(bus, vu::MessageType::kGetDeviceId);
  const std::string device_id = "MFG:" + engine.State().maker + ";MDL:RK-210;CLS:PRINTER;";
  vu::AppendMessage(bus, vu::MessageType::kDeviceId, device_id);
  auto exchange = [&](const std::string& command_text) {
    const Bytes command = talvoris::HexTextToBytes(command_text);
    const Bytes reply = Ask(engine, clock, command);
    host.insert(host.end(), command.begin(), command.end());
    device.insert(device.end(), reply.begin(), reply.end());
    vu::AppendMessage(bus, vu::MessageType::kBulkOut, std::span<const uint8_t>(command));
    if (!reply.empty()) vu::AppendMessage(bus, vu::MessageType::kBulkIn, std::span<const uint8_t>(reply));
    return reply;
  };

  // The identify exchange and the menu download.
  const Bytes identify = exchange(talvoris::MenuIdentifyCommandText(talvoris::kMenuChallenge));
  Write("fuzz_menu_download", "identify-reply", 0, identify);
  const Bytes menu_reply = exchange("1B 1D 1E 06 03 1B 1D 1F");
  // The menu file starts after the reply's 12-byte head.
  if (menu_reply.size() > 12) Write("fuzz_menu_download", "menu-file", 1, Bytes(menu_reply.begin() + 12, menu_reply.end()));

  // Every value page, read as the program reads it; the values go into the model for the profile.
  for (const uint8_t page : talvoris::ctl::ProfilePages(model)) {
    std::vector<std::string> instructions;
    for (int32_t i = 0; i < model.GetItemLength(page); ++i) {
      talvoris::TSettingItem item;
      model.GetItem(page, i, item);
      instructions.push_back(item.GetInstruction);
    }
    const Bytes reply =
        exchange(talvoris::GetPageCommandText(g.InstructionGetValueClass, instructions, g.InstructionTail));
    const int32_t p = talvoris::FindMem(g.ReturnPrefix.data(), reply.data(), static_cast<int32_t>(g.ReturnPrefix.size()),
                                        static_cast<int32_t>(reply.size()));
    if (p >= 0) model.SetAllCurrentValues_ForPage(reply.data() + p, page, static_cast<int32_t>(reply.size()) - p);
    // fuzz_page_reply's first byte picks the page from {0, 1, 99, 128, 129, 191, 5}.
    const uint8_t selector = page == talvoris::kPageAdvance ? 0 : page == talvoris::kPageBase ? 1 : page == 128 ? 3 : 255;
    if (selector != 255 && p >= 0)
      Write("fuzz_page_reply", "emulator-page-" + std::to_string(page), selector, Bytes(reply.begin() + p, reply.end()));
  }

  // One item set with its read-back, as the item dialog does it.
  for (int32_t i = 0; i < model.GetItemLength(talvoris::kPageBase); ++i) {
    talvoris::TSettingItem item;
    model.GetItem(talvoris::kPageBase, i, item);
    if (item.nParameterByte != 1 || item.RuleValues.RuleValue.empty()) continue;
    exchange(talvoris::SetItemCommandText(g.EnterInstruction, item.SetInstruction, 1, item.RuleValues.RuleValue.back(),
                                          g.InstructionTail, g.SaveInstruction));
    exchange(talvoris::GetItemCommandText(g.InstructionGetValueClass, item.GetInstruction, g.InstructionTail));
    break;
  }

  // The card group reads and the card measurement.
  const Bytes with_height = exchange("1B 1D 1E 05 03 04 4B 0A 0F 4D 1B 1D 1F");
  const Bytes without_height = exchange("1B 1D 1E 05 03 03 4B 0A 0F 1B 1D 1F");
  exchange("1B 1D 1E 00 1B 00 00 1B 1D 1F");
  clock.Advance(60000);
  const Bytes length = exchange("1B 1D 1E 05 03 01 4E 1B 1D 1F");
  Write("fuzz_card_group", "read-without-height", 0, without_height);
  Write("fuzz_card_group", "read-with-height", 1, with_height);
  Write("fuzz_card_group", "card-length", 2, length);

  // The streams: commands with a line of print data among them.
  Bytes stream = FromText("RECEIPT 0001\r\n");
  stream.insert(stream.end(), host.begin(), host.end());
  Write("fuzz_frame_parser", "host-stream-parser", 0, Bytes{0x11, 0x04, 0x2B});
  {
    std::ofstream out(g_corpus + "/fuzz_frame_parser/host-stream-parser", std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  }
  Bytes engine_input = {0x2B};
  engine_input.insert(engine_input.end(), stream.begin(), stream.end());
  Write("fuzz_frame_parser", "host-stream-engine", 1, engine_input);
  Write("fuzz_virtual_bus", "session", 0x2B, FromText(bus));

  // The profile talvoris-ctl backup writes of these values.
  const talvoris::ctl::Profile profile = talvoris::ctl::ProfileOfModel(model, "RK-210");
  Write("fuzz_profile", "RK-210", 0,
        FromText(talvoris::ctl::ProfileText(profile, "Taken from \"RK-210\" (usb://Talvoris/RK-210?serial=RK0001) on 2026-12-16 15:30 UTC.")),
        false);
  Write("fuzz_device_id", "emulator", 0, FromText(device_id + std::string(1, '\0') + "RK0001"));

  // The driver service's messages, as the client and the service encode them.
  talvoris::DriverRequest request;
  request.operation = talvoris::DriverOperation::WriteRead;
  request.block_name = talvoris::DriverBlockName(1000);
  Write("fuzz_driver_protocol", "request-write-read", 0, FromText(talvoris::EncodeDriverRequest(request)));
  request.operation = talvoris::DriverOperation::SetTimeData;
  request.printer = "RK-210";
  request.data = talvoris::Utf8ToUtf16Le(talvoris::kDefaultTimeData);
  Write("fuzz_driver_protocol", "request-set-time-data", 0, FromText(talvoris::EncodeDriverRequest(request)));
  request.operation = talvoris::DriverOperation::GetTimeData;
  request.data.clear();
  request.capacity = talvoris::kTimeDataBufferBytes;
  Write("fuzz_driver_protocol", "request-get-time-data", 0, FromText(talvoris::EncodeDriverRequest(request)));
  uint8_t name_field[talvoris::kDriverPrinterNameBytes];
  if (talvoris::EncodeDriverPrinterName("RK-210 Kasse 2 \u00e9", name_field))
    Write("fuzz_driver_protocol", "block-printer-name", 1, Bytes(name_field, name_field + sizeof name_field));
  talvoris::DriverAnswer answer;
  answer.value = 1;
  answer.data = talvoris::Utf8ToUtf16Le("2024/03/01 08:15:00 3");
  Write("fuzz_driver_protocol", "answer-time-data", 2, FromText(talvoris::EncodeDriverAnswer(answer)));
  answer = talvoris::DriverAnswer{};
  answer.status = talvoris::kErrorInvalidPrinterName;
  Write("fuzz_driver_protocol", "answer-refused", 2, FromText(talvoris::EncodeDriverAnswer(answer)));

  // TimeData values as the driver keeps them (UTF-16LE, no terminator).
  Write("fuzz_time_data", "default", 0, FromText(talvoris::Utf8ToUtf16Le(talvoris::kDefaultTimeData)), false);
  Write("fuzz_time_data", "cleaned", 0, FromText(talvoris::Utf8ToUtf16Le("2026/12/16 15:30:07 4")), false);
  Write("fuzz_time_data", "short", 0, FromText(talvoris::Utf8ToUtf16Le("2026/12/16")), false);

  std::cout << "seeds written to " << g_corpus << "\n";
  return 0;
}
