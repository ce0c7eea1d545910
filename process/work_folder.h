#pragma once
// The per-user work folder "Talvoris Printer" and the per-printer files in it (WorkBase,
// WorkBase + ".ini", WorkBase + ".DAT"). It lies in the user's folder (process/user_folder.h).
// The folder must be ours alone: created with mode
// 0700, and refused when it is a symbolic link or belongs to someone else. What another user
// may have planted in it while it was open to others (a link, a file or folder of theirs, a
// second name of some file) is removed before any file in it is opened; after that only we
// can add names to it.
#include <string>
#include <string_view>

#include "platform/private_folder.h"

namespace talvoris {

inline constexpr const char* kWorkFolderName = "Talvoris Printer";

// Longest printer name in bytes: the longest file name built from it (the temporary file of an
// atomic write of WorkBase + ".DAT", which adds ".XXXXXX") must stay within 255 bytes.
constexpr size_t kMaxPrinterNameBytes = 244;

// UserFolderPath() + "/Talvoris Printer".
std::string WorkFolderPath();

// Why `name` cannot be the base of per-printer file names, or empty when it can. Refused: the
// empty name (WorkBase would be the folder itself), a name containing "/" (it would lead into
// other folders), "." and "..", and names longer than kMaxPrinterNameBytes.
std::string PrinterNameProblem(std::string_view name);

enum class WorkFilesResult { kReady, kBadPrinterName, kBadFolder };

// Builds the work folder, clears it of what another user planted and sets WorkBase and
// PrinterIniFile for PrinterName. For a printer name or folder that cannot be used, a message
// for the user goes to `error` (for a folder of another user: its owner and mode, and what to
// do); nothing is created for a refused name (it is checked before any path is built).
WorkFilesResult PrepareWorkFiles(std::string& error);

}  // namespace talvoris
