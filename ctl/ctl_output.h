#pragma once
// What talvoris-ctl writes for the user: standard output and the files of -o. Every write is
// checked, and so are the final flush and close of standard output: a write that fails ends the
// command with kCtlOutputFailed and says why on stderr, so a script never takes an empty or cut
// document for a success. -o files go through platform/output_file.h.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "ctl/ctl_command_line.h"

namespace talvoris::ctl {

// Writes `text` to standard output at once; a failure raises CtlError(kCtlOutputFailed).
void PrintOut(std::string_view text);

// Ends the command (CtlError kCtlOutputFailed) when the -o name `path` would not be written (a
// link, a folder, ...), before any printer is asked.
void CheckOutputFile(const std::string& path);

// Writes the -o file `path` whole (or into the device or FIFO it names); a failure raises
// CtlError(kCtlOutputFailed). A new file gets `newFileMode` less the umask.
void WriteOutputOrFail(const std::string& path, std::string_view bytes, mode_t newFileMode = 0666);

// What a command that takes -o FILE prints: into FILE when given, else on standard output.
void PrintOrWrite(const Options& o, std::string_view text);

// Flushes and closes standard output at the end of a run, checking both: `code` when all went
// well, else kCtlOutputFailed with the reason on stderr (once, however many writes failed).
int FinishStdout(int code);

}  // namespace talvoris::ctl
