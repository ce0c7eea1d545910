#pragma once
// Runs talvoris-ctl (or another program) as a user does, in a child process, and keeps what it
// printed; and checks that a text is one JSON document.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvoris::test {

struct CtlRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program started without waiting for it; its stdout and stderr go to files.
struct StartedCtl {
  pid_t pid = -1;
  std::string out, err;
};

// Starts `program` with `args`, its output into `folder`/`name`.out and .err.
inline StartedCtl StartCtlProgram(const std::string& folder, std::vector<std::string> args, const char* program,
                                  const std::string& name = "ctl") {
  StartedCtl s{-1, folder + "/" + name + ".out", folder + "/" + name + ".err"};
  args.insert(args.begin(), program);
  s.pid = fork();
  if (s.pid == 0) {
    const int o = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return s;
}

// Waits for a started program and takes what it printed.
inline CtlRun FinishCtlProgram(const StartedCtl& s) {
  int status = 0;
  waitpid(s.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadWholeFile(s.out), ReadWholeFile(s.err)};
}

// Runs `program` with `args`; its stdout and stderr go through files in `folder`.
inline CtlRun RunCtlProgram(const std::string& folder, std::vector<std::string> args, const char* program) {
  return FinishCtlProgram(StartCtlProgram(folder, std::move(args), program));
}

// Whether `text` is one JSON document, by Python's reader (`scratch` is a file it may write).
inline bool IsJsonDocument(const std::string& text, const std::string& scratch) {
  std::ofstream(scratch, std::ios::binary) << text;
  const std::string command = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + scratch + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace talvoris::test
