#pragma once
// IEEE 1284 device IDs and the usb:// URIs that CUPS's usb backend gives printers.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace talvoris {

// The value of the first field of a device ID ("KEY:value;KEY:value;...") whose key is one of
// `keys`, keys compared without case and without surrounding blanks; the value without
// surrounding blanks. Empty when no such field exists.
std::string DeviceIdValue(std::string_view device_id, std::initializer_list<std::string_view> keys);

// The printer's maker, model and serial number as a usb:// URI names them.
struct UsbUriFields {
  std::string maker;
  std::string model;
  std::string serial;  // empty: the URI has no serial
};

// What the URI is built from, by CUPS's rules: maker from MANUFACTURER or MFG, model from MODEL
// or MDL; without a maker, the model's first word becomes the maker; a model that starts with
// the maker and a blank loses that prefix; a missing maker or model is "Unknown"; the serial
// from SERIALNUMBER, SERN or SN of the device ID, else `usb_serial`.
UsbUriFields UsbUriFieldsFor(std::string_view device_id, std::string_view usb_serial);

// "usb://MAKER/MODEL?serial=SN" (no "?serial=" part without a serial). Every byte except
// letters, digits and "-._~" is percent-encoded in upper-case hex (a blank is "%20").
std::string BuildUsbUri(std::string_view device_id, std::string_view usb_serial);

// The scheme our own CUPS backend is installed under (it never takes the place of the system's
// usb backend). Its URIs name a printer exactly as usb:// URIs do: "talvoris://MAKER/MODEL?serial=SN".
constexpr std::string_view kOwnBackendScheme = "talvoris";

// True for a usb:// URI and for one of our own backend's scheme.
bool IsUsbStyleUri(std::string_view uri);

// The decoded fields of a usb:// (or our own backend's) URI (other query parameters are
// ignored); nullopt for any other scheme or a URI without maker and model.
std::optional<UsbUriFields> ParseUsbUri(std::string_view uri);

// Percent-encoding as BuildUsbUri uses it, and its inverse (a bad escape stays as it is).
std::string PercentEncode(std::string_view text);
std::string PercentDecode(std::string_view text);

}  // namespace talvoris
