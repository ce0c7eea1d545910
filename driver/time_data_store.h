#pragma once
// The printer data value "TimeData", kept per printer in the service's state folder so it
// survives restarts. One file per printer, written whole or not at all.
#include <cstdint>
#include <string>

namespace talvoris {

class TimeDataStore {
 public:
  explicit TimeDataStore(std::string state_dir);

  // Stores the value; a last-error code (0 on success).
  uint32_t Save(const std::string& printer, const std::string& value);
  // The stored value into `value` when it has at most `capacity` bytes. kErrorFileNotFound when
  // none was stored, kErrorMoreData (value untouched) when it is larger than `capacity`.
  uint32_t Load(const std::string& printer, uint32_t capacity, std::string& value) const;

  // The file name a printer's value is kept under: printer names are never file names as they
  // stand. Letters, digits, '-' and '_' stay; every other byte is written %XX; a long result is
  // cut and given a hash of the whole name.
  static std::string FileNameFor(const std::string& printer);

 private:
  std::string Folder() const;

  std::string state_dir_;
};

}  // namespace talvoris
