#include "portlib/device_id.h"

#include "platform/strings.h"

namespace talvoris {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string DeviceIdValue(std::string_view device_id, std::initializer_list<std::string_view> keys) {
  // The order of `keys` decides, not the order in the ID: with {"MODEL", "MDL"}, a MODEL field
  // wins even when MDL stands before it. The first match ends the search even if its value is
  // empty.
  for (std::string_view key : keys) {
    std::string_view rest = device_id;
    while (!rest.empty()) {
      size_t end = rest.find(';');
      std::string_view field = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      size_t colon = field.find(':');
      if (colon != std::string_view::npos && EqualsNoCase(TrimBlanks(field.substr(0, colon)), key))
        return std::string(TrimBlanks(field.substr(colon + 1)));
    }
  }
  return {};
}

UsbUriFields UsbUriFieldsFor(std::string_view device_id, std::string_view usb_serial) {
  UsbUriFields f;
  f.maker = DeviceIdValue(device_id, {"MANUFACTURER", "MFG"});
  f.model = DeviceIdValue(device_id, {"MODEL", "MDL"});
  if (f.maker.empty()) {
    // The model comes trimmed, so a blank in it has text on both sides: "Acme Laser 5" gives maker
    // "Acme" and model "Laser 5". A single word stays the model.
    size_t blank = f.model.find(' ');
    if (blank != std::string::npos) {
      f.maker = f.model.substr(0, blank);
      f.model = std::string(TrimBlanks(std::string_view(f.model).substr(blank + 1)));
    }
  } else if (f.model.size() > f.maker.size() && StartsWithNoCase(f.model, f.maker) && f.model[f.maker.size()] == ' ') {
    // The blank after the prefix is required, so that maker "Acme" shortens "Acme Laser" to
    // "Laser" but leaves "Acmeline 5" whole.
    f.model = std::string(TrimBlanks(std::string_view(f.model).substr(f.maker.size())));
  }
  if (f.maker.empty()) f.maker = "Unknown";
  if (f.model.empty()) f.model = "Unknown";
  f.serial = DeviceIdValue(device_id, {"SERIALNUMBER", "SERN", "SN"});
  if (f.serial.empty()) f.serial = std::string(TrimBlanks(usb_serial));
  return f;
}

std::string BuildUsbUri(std::string_view device_id, std::string_view usb_serial) {
  UsbUriFields f = UsbUriFieldsFor(device_id, usb_serial);
  std::string uri = "usb://" + PercentEncode(f.maker) + "/" + PercentEncode(f.model);
  if (!f.serial.empty()) uri += "?serial=" + PercentEncode(f.serial);
  return uri;
}

bool IsUsbStyleUri(std::string_view uri) {
  const size_t colon = uri.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = uri.substr(0, colon);
  return EqualsNoCase(scheme, "usb") || EqualsNoCase(scheme, kOwnBackendScheme);
}

std::optional<UsbUriFields> ParseUsbUri(std::string_view uri) {
  if (!IsUsbStyleUri(uri)) return std::nullopt;
  uri.remove_prefix(uri.find("://") + 3);
  size_t query_at = uri.find('?');
  std::string_view query = query_at == std::string_view::npos ? std::string_view() : uri.substr(query_at + 1);
  std::string_view location = uri.substr(0, query_at);
  size_t slash = location.find('/');
  // The first slash divides maker from model, and neither may be empty; any later slash belongs to
  // the model.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == location.size()) return std::nullopt;
  UsbUriFields f;
  f.maker = PercentDecode(location.substr(0, slash));
  f.model = PercentDecode(location.substr(slash + 1));
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Seven is the length of "serial=". If the parameter is repeated, the last one counts.
    if (StartsWithNoCase(param, "serial=")) f.serial = PercentDecode(param.substr(7));
  }
  return f;
}

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Unsigned, so that a byte such as 0xE9 gives the table indexes 14 and 9 ("%E9") and not a
    // negative one.
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hex; otherwise the '%' is copied as it is and the next
    // characters are looked at on their own.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace talvoris
