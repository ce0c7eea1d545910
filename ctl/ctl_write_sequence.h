#pragma once
// A printer's write sequence (EnterInstruction, the sets, SaveInstruction and the read-back) is
// never cut by SIGINT, SIGTERM or SIGHUP: a printer left in its setting mode, or changed without
// anyone being told, is worse than a stop that comes a few seconds late. The sequence is bounded
// by its exchanges' time-outs. A child of a run over many printers also tells its parent each
// write as it happens, on a channel of its own, so that the parent's report counts the printer
// as changed whatever becomes of the child afterwards.
#include <signal.h>

#include <string>

namespace talvoris::ctl {

// The environment variable naming the descriptor of a child's channel to its parent run.
inline constexpr const char* kParentReportFdVariable = "TALVORIS_CTL_REPORT_FD";

// Takes the channel that the parent run gave this process (the variable above naming a socket):
// the variable is removed and the descriptor closed on exec, so programs this one starts do not
// hold it. Nothing happens without the variable.
void TakeParentReportChannel();
// The same for a child that goes on in the parent's program (a fork): `fd` is its channel.
void SetParentReportChannel(int fd);
bool HasParentReportChannel();

// Tells the parent run `document` (one JSON document; its line breaks become blanks): the last
// one told stands for what this child did. Nothing happens without a channel.
void ReportToParent(const std::string& document);

// While one lives, SIGINT, SIGTERM and SIGHUP wait (blocked). When it ends, one that came
// meanwhile is taken and kept (DeferredStopSignal) rather than delivered: the caller first
// prints what it did.
class WriteSequence {
 public:
  WriteSequence();
  ~WriteSequence();
  WriteSequence(const WriteSequence&) = delete;
  WriteSequence& operator=(const WriteSequence&) = delete;

 private:
  bool blocked_ = false;
  sigset_t before_{};
};

// The stop signal that came during a write sequence; 0 when none.
int DeferredStopSignal();

// Ends the process by the deferred stop signal, if one came, once standard output is flushed; a
// child of a run over many printers ends by itself instead (its parent is stopping anyway, and
// a finished printer is then a finished printer in its report).
void EndByDeferredStopSignal();

}  // namespace talvoris::ctl
