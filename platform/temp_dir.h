#pragma once
// The user's temporary folder and files written whole or not at all.
#include <string>
#include <string_view>

namespace talvoris {

// $TMPDIR when set and not empty, else "/tmp"; never ends in "/".
std::string UserTempDir();

// Whether a file written whole must also survive a power cut (forced to the disk before it
// replaces the old one), or only lives as long as the process that writes it.
enum class FileLife { kLasting, kRunTime };

// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so readers see
// the old file or the new one, never a part. Returns false (and leaves `path` alone) on failure.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, FileLife life = FileLife::kLasting);

// Reads a whole file; false when it cannot be opened or is larger than max_bytes.
bool ReadWholeFile(const std::string& path, std::string& out, size_t max_bytes);

bool FileExists(const std::string& path);

}  // namespace talvoris
