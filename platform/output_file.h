#pragma once
// Files a user names for output (talvoris-ctl's -o, the current-values export): a plain file is
// replaced whole or not at all, and nothing that is not a plain file is ever replaced.
//
// - A regular file, or a name not there yet: written to a temporary file beside it (created
//   exclusively, the old file's mode or the asked one less the umask), forced to the disk,
//   renamed over the name, and the folder forced to the disk, so readers see the old file or
//   the new one, never a part.
// - An existing character device or FIFO (/dev/null, a named pipe a reader waits on): written in
//   place, where the caller allows it; never unlinked or replaced.
// - /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N: written to that open descriptor of
//   this process, as the shell handed it over.
// - A symbolic link (neither followed nor replaced), a folder, a socket or a block device:
//   refused, nothing written.
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGALRM wait while the temporary file exists, so a stop
// never leaves one behind; a process killed outright may, and RemoveLeftoverOutputTemps sweeps.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace talvoris {

enum class OutputFileProblem {
  kNone,
  kLink,      // a symbolic link
  kFolder,    // a folder
  kNotAFile,  // a socket or block device, or a device or FIFO where only files are taken
  kSystem,    // the system refused a step: `error` holds its errno
};

struct OutputFileResult {
  OutputFileProblem problem = OutputFileProblem::kNone;
  int error = 0;         // errno, for kSystem
  bool inPlace = false;  // an existing device, FIFO or open descriptor was written into
  bool ok() const { return problem == OutputFileProblem::kNone; }
};

struct OutputFileOptions {
  mode_t newFileMode = 0666;   // for a name not there yet; the umask is taken off
  bool devicesInPlace = true;  // false: an existing device or FIFO is refused as well
};

// What a write of `path` would meet, without writing: kNone when it would be written.
OutputFileResult ProbeOutputFile(const std::string& path, const OutputFileOptions& options = {});

// Writes `bytes` as the output file `path` (see above).
OutputFileResult WriteOutputFile(const std::string& path, std::string_view bytes, const OutputFileOptions& options = {});

// Why a write failed, in English, for traces: "is a symbolic link", "No space left on device".
std::string OutputProblemText(const OutputFileResult& result);

// Removes what a write of `path` left behind when its process was killed outright: the
// temporary files beside it ("." + its name + "." + six letters or digits) that belong to this
// user and are regular files. Returns how many were removed.
int RemoveLeftoverOutputTemps(const std::string& path);

}  // namespace talvoris
