/*
 * Writes a command's text to standard output or to its -o file and reports each failure as
 * kCtlOutputFailed. PrintOut writes to the descriptor directly, past the stream buffers, so
 * FinishStdout flushes those separately; it closes the descriptor and therefore has to come last
 * in a run. The two share g_stdoutFailed, which keeps a failure of standard output from being told
 * twice.
 */
#include "ctl/ctl_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "ctl/ctl_command_line.h"
#include "ctl/ctl_exit_codes.h"
#include "platform/output_file.h"
#include "process/program_texts.h"

namespace talvoris::ctl {
namespace {

// A failure of standard output already told on stderr: told once.
bool g_stdoutFailed = false;

std::string StdoutFailure(int error) {
  return FillText(ProgramText("CtlStdoutFailed", "The output could not be written to standard output: %1."),
                  {std::strerror(error)});
}

[[noreturn]] void FailOutput(const std::string& path, const OutputFileResult& r) {
  switch (r.problem) {
    case OutputFileProblem::kLink:
      throw CtlError(kCtlOutputFailed, FillText(ProgramText("CtlOutputLink", "\"%1\" is a symbolic link: it is neither "
                                                                              "followed nor replaced. Nothing was written."),
                                                {path}));
    case OutputFileProblem::kFolder:
      throw CtlError(kCtlOutputFailed,
                     FillText(ProgramText("CtlOutputFolder", "\"%1\" is a folder. Nothing was written."), {path}));
    case OutputFileProblem::kNotAFile:
      throw CtlError(kCtlOutputFailed, FillText(ProgramText("CtlOutputNotAFile", "\"%1\" is neither a file, a character "
                                                                                  "device nor a FIFO. Nothing was written."),
                                                {path}));
    default:
      throw CtlError(kCtlOutputFailed, FillText(ProgramText("CtlOutputFailed", "\"%1\" could not be written: %2."),
                                                {path, std::strerror(r.error)}));
  }
}

}  // namespace

void PrintOut(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  // A write may take only part of the text, so each pass goes on from the first byte not yet
  // taken. An empty text writes nothing.
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a non-blocking descriptor handed over
        // Waits without a time limit until the descriptor takes data again, instead of spinning on
        // write.
        pollfd pfd{STDOUT_FILENO, POLLOUT, 0};
        ::poll(&pfd, 1, -1);
        continue;
      }
      // Set before the throw, so that FinishStdout stays silent about a failure the exception
      // already carries.
      g_stdoutFailed = true;
      throw CtlError(kCtlOutputFailed, StdoutFailure(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void CheckOutputFile(const std::string& path) {
  const OutputFileResult r = ProbeOutputFile(path);
  if (!r.ok()) FailOutput(path, r);
}

void WriteOutputOrFail(const std::string& path, std::string_view bytes, mode_t newFileMode) {
  OutputFileOptions options;
  options.newFileMode = newFileMode;
  const OutputFileResult r = WriteOutputFile(path, bytes, options);
  if (!r.ok()) FailOutput(path, r);
}

void PrintOrWrite(const Options& o, std::string_view text) {
  if (o.output.empty()) PrintOut(text);
  else WriteOutputOrFail(o.output, text);
}

int FinishStdout(int code) {
  // Whatever the lower layers left in the streams' buffers goes out, and the last error of an
  // output file on a network file system comes with the close.
  std::cout.flush();
  int error = 0;
  // The stream keeps no error number, so the general EIO stands in for it.
  if (!std::cout.good()) error = EIO;
  // The first error found is kept. A stream marked as failed earlier may leave errno at 0, and EIO
  // is used then.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) error = error ? error : errno ? errno : EIO;
  // EBADF means that there was no open descriptor to close, and an interrupted close tells of no
  // failed write, so neither counts.
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) error = error ? error : errno;
  // A failure in PrintOut alone does not change `code`; its exit code travels in the CtlError.
  if (error == 0) return code;
  if (!g_stdoutFailed) std::fprintf(stderr, "talvoris-ctl: %s\n", StdoutFailure(error).c_str());
  g_stdoutFailed = true;
  return kCtlOutputFailed;
}

}  // namespace talvoris::ctl
