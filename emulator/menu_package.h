#pragma once
// The menu file as a printer sends it in the menu download: the header 4A 5A 01 00, the
// unpacked size (4 bytes, low byte first), 8 reserved bytes, then the menu text as a zlib
// stream.
#include <cstdint>
#include <string_view>

#include "comm/hex_text.h"

namespace talvoris::emulator {

constexpr uint8_t kMenuPackageTag[] = {0x4A, 0x5A, 0x01, 0x00};
constexpr size_t kMenuPackageHeaderSize = 16;

// Packs `menu_text`; an empty text gives an empty package (the printer holds no menu).
// Raises std::runtime_error when zlib fails.
Bytes BuildMenuPackage(std::string_view menu_text);

// Standard CRC-32 (zlib, ISO-HDLC) of `data`.
uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace talvoris::emulator
