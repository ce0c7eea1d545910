// IEEE 1284 device IDs and usb:// / talvoris:// URIs. The first byte picks the reader: a device
// ID (with a USB serial after a NUL) turned into a URI that must read back as the fields it was
// built from, or a URI as a spooler queue or a command line gives it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "portlib/device_id.h"

namespace {

void FromDeviceId(std::string_view input) {
  const size_t nul = input.find('\0');
  const std::string_view device_id = input.substr(0, nul);
  const std::string_view serial = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  (void)talvoris::DeviceIdValue(device_id, {"CMD", "COMMAND SET"});
  const talvoris::UsbUriFields fields = talvoris::UsbUriFieldsFor(device_id, serial);
  if (fields.maker.empty() || fields.model.empty()) __builtin_trap();
  const std::string uri = talvoris::BuildUsbUri(device_id, serial);
  if (!talvoris::IsUsbStyleUri(uri)) __builtin_trap();
  std::optional<talvoris::UsbUriFields> back = talvoris::ParseUsbUri(uri);
  if (!back || back->maker != fields.maker || back->model != fields.model || back->serial != fields.serial)
    __builtin_trap();
}

void FromUri(std::string_view uri) {
  std::optional<talvoris::UsbUriFields> fields = talvoris::ParseUsbUri(uri);
  if (fields && (!talvoris::IsUsbStyleUri(uri) || fields->maker.empty() || fields->model.empty())) __builtin_trap();
  const std::string decoded = talvoris::PercentDecode(uri);
  if (decoded.size() > uri.size()) __builtin_trap();
  if (talvoris::PercentDecode(talvoris::PercentEncode(uri)) != uri) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) FromUri(rest);
  else FromDeviceId(rest);
  return 0;
}
