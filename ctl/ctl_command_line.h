#pragma once
// The command line of talvoris-ctl: its options, and the errors that end a command with an exit
// code (ctl/ctl_exit_codes.h). Every subcommand takes the same options; each uses what it needs.
#include <stdexcept>
#include <string>
#include <vector>

namespace talvoris::ctl {

// A bad command line: exit code 2 with the text on stderr.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Ends a command with an exit code and a message for stderr.
struct CtlError : std::runtime_error {
  CtlError(int c, const std::string& text) : std::runtime_error(text), code(c) {}
  int code;
};

struct Options {
  bool json = false;
  bool dryRun = false;
  bool check = false;  // --check: report what would change, change nothing
  bool force = false;  // --force: take a profile of another model
  int jobs = 0;        // --jobs N: printers run side by side (0: the command's default)
  int timeout = 0;     // --timeout SECONDS: the longest one printer of a run may take (0: default)
  int lockWait = -1;   // --lock-wait SECONDS: how long to wait for a printer another run holds (-1: default)
  std::string model;   // --model MODEL: every printer of that model
  std::string page;    // empty: the command's default
  std::string output;  // -o FILE
  std::string format;  // --format FORMAT: empty, or what the command takes (status: text, json, prometheus)
  std::vector<std::string> words;  // the command and its arguments
};

// Parses the options anywhere on the line up to "--", after which every argument is a word
// (a printer or file whose name starts with "-"); --lang loads the texts in that language at once, unless
// they are the ones loaded already (the program loads the texts before it reads its options).
Options ParseOptions(const std::vector<std::string>& args);

// Ends with a usage error unless the command has `least`..`most` words (the command included).
void Need(const Options& o, size_t least, size_t most, const char* usage);

}  // namespace talvoris::ctl
