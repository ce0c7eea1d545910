/*
 * Packs a menu text into a fixed header followed by one zlib stream, and wraps zlib's CRC-32.
 */
#include "emulator/menu_package.h"

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace talvoris::emulator {

Bytes BuildMenuPackage(std::string_view menu_text) {
  if (menu_text.empty()) return {};
  // The header has only four bytes for the unpacked size.
  if (menu_text.size() > std::numeric_limits<uint32_t>::max())
    throw std::runtime_error("menu text too large to pack");
  // This is the worst case, so one buffer is enough; compress2 then replaces packed_size with the
  // real length, to which the buffer is cut.
  uLongf packed_size = compressBound(static_cast<uLong>(menu_text.size()));
  Bytes out(kMenuPackageHeaderSize + packed_size, 0);
  int rc = compress2(out.data() + kMenuPackageHeaderSize, &packed_size,
                     reinterpret_cast<const Bytef*>(menu_text.data()), static_cast<uLong>(menu_text.size()),
                     Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error("zlib could not pack the menu text (error " + std::to_string(rc) + ")");
  out.resize(kMenuPackageHeaderSize + packed_size);
  for (size_t i = 0; i < sizeof kMenuPackageTag; ++i) out[i] = kMenuPackageTag[i];
  uint32_t size = static_cast<uint32_t>(menu_text.size());
  // Low byte first: a size of 0x1234 is stored as 34 12 00 00. Bytes 8 to 15 keep the zeros the
  // buffer was created with.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  return out;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

}  // namespace talvoris::emulator
