/*
 * Words the refusals noted by the port library for the user: a caller takes the count before an
 * operation and hands it back afterwards, so an earlier refusal is not reported again.
 */
#include "comm/printer_access.h"

#include <cstdint>
#include <optional>

#include "portlib/usb_access.h"
#include "process/program_texts.h"

namespace talvoris {

std::string NoPrinterAccessText(const std::string& device_path) {
  const NoAccessFacts f = DescribeNoAccess(device_path);
  // Values are matched by their place in the list: the user is fifth, hence %5, though the
  // sentence names it second.
  std::string text = FillText(ProgramText("NoPrinterAccess",
                                          "The printer %1 is attached, but you (user %5) may not open it: the device "
                                          "belongs to %2, group %3, mode %4."),
                              {f.device_path, f.owner, f.group, f.mode, f.user});
  // Joining a group that may not open the device, or root's, is no fix to offer.
  if (f.group_opens)
    text += "\r\n" + FillText(ProgramText("NoPrinterAccessGroup", "Or add your user to the group %1 (sudo adduser %2 %1) and log in again."),
                                {f.group, f.user});
  return text;
}

uint64_t NoPrinterAccessCount() { return NoAccessCount(); }

std::string NoPrinterAccessTextSince(uint64_t count) {
  const std::optional<std::string> refused = NoAccessSince(count);
  return refused ? NoPrinterAccessText(*refused) : std::string();
}

}  // namespace talvoris
