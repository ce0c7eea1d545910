// Per-printer TimeData files. Each file holds the printer's full name before the value, so a
// cut-and-hashed file name can never hand one printer another's value.
#include "driver/time_data_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "comm/driver_protocol.h"
#include "platform/last_error.h"
#include "platform/temp_dir.h"
#include "platform/trace.h"
#include "portlib/port_errors.h"

namespace talvoris {
namespace {

// Plain names reach at most 200 + 9 = 209 bytes with the suffix, and cut ones 150 + 17 + 9 = 176,
// both under the 255 bytes common Linux file systems allow.
constexpr size_t kMaxPlainFileName = 200;
constexpr size_t kCutFileName = 150;
constexpr const char* kFileSuffix = ".TimeData";
// Name length, name, value: never larger than this.
constexpr size_t kMaxFileBytes = 4 + kDriverMaxPrinterNameBytes + kDriverMaxTimeDataBytes;

// 64-bit FNV-1a. Its results are part of stored file names, so a change here would lose the values
// of printers with long names.
uint64_t Fnv1a64(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// mkdir -p with mode 0700 for every folder it makes.
bool MakeFolders(const std::string& path) {
  // Starts at 1 so a leading slash yields no empty path: "/a/b" makes "/a", then "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir gives for a plain file of that name, so the final path is checked to
  // be a folder.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TimeDataStore::TimeDataStore(std::string state_dir) : state_dir_(std::move(state_dir)) {}

std::string TimeDataStore::Folder() const { return state_dir_ + "/TimeData"; }

std::string TimeDataStore::FileNameFor(const std::string& printer) {
  std::string out;
  // Unsigned, so that a byte above 127 prints as two hex digits and fits the four-byte buffer.
  // "Lab 1" becomes "Lab%201".
  for (unsigned char c : printer) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  if (out.size() > kMaxPlainFileName) {
    size_t cut = kCutFileName;
    // Never cut inside a %XX.
    while (cut > 0 && (out[cut - 1] == '%' || (cut > 1 && out[cut - 2] == '%'))) --cut;
    char hash[20];
    // '~' is itself escaped in encoded names, so a cut name can never equal an uncut one.
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a64(printer)));
    out = out.substr(0, cut) + hash;
  }
  return out + kFileSuffix;
}

uint32_t TimeDataStore::Save(const std::string& printer, const std::string& value) {
  if (!MakeFolders(Folder())) {
    Trace("driverd: cannot create the state folder %s", Folder().c_str());
    return ErrorFromErrno(errno);
  }
  std::string bytes(4, '\0');
  // The name length is stored little-endian; printer "Lab1" with a 10-byte value makes a file of 4
  // + 4 + 10 = 18 bytes.
  StoreLe32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(printer.size()));
  bytes += printer;
  bytes += value;
  if (!WriteFileAtomically(Folder() + "/" + FileNameFor(printer), bytes)) {
    Trace("driverd: cannot write the TimeData of %s", printer.c_str());
    return kErrorGenFailure;
  }
  return kErrorSuccess;
}

uint32_t TimeDataStore::Load(const std::string& printer, uint32_t capacity, std::string& value) const {
  const std::string path = Folder() + "/" + FileNameFor(printer);
  std::string bytes;
  if (!ReadWholeFile(path, bytes, kMaxFileBytes)) {
    return FileExists(path) ? kErrorInvalidData : kErrorFileNotFound;
  }
  if (bytes.size() < 4) return kErrorInvalidData;
  const uint32_t name_length = LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data()));
  // The size check above keeps this subtraction from wrapping around, and this one keeps the name
  // inside the file.
  if (name_length > bytes.size() - 4) return kErrorInvalidData;
  // Another printer's name here means two long names share a cut and hash; this printer then has
  // no stored value.
  if (bytes.compare(4, name_length, printer) != 0 || name_length != printer.size()) return kErrorFileNotFound;
  const size_t size = bytes.size() - 4 - name_length;
  // Checked before the assignment, so a caller with too little room keeps its old value.
  if (size > capacity) return kErrorMoreData;
  value = bytes.substr(4 + name_length);
  return kErrorSuccess;
}

}  // namespace talvoris
