/*
 * Ends a child process, by force if it outlasts its grace period, and extracts frame lines from
 * log text.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace talvoris::test {

void StopChildProcess(pid_t pid, int grace_ms) {
  // To kill(), 0 means the caller's own process group and -1 every process it may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends and reaps the child.
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> FramesInLog(const std::string& log) {
  std::vector<std::string> frames;
  for (size_t pos = 0; (pos = log.find("frame ", pos)) != std::string::npos; pos += 6) {
    if (pos > 0 && log[pos - 1] != '\n') continue;  // only lines that begin with "frame"
    // Without a final newline the count is huge and substr stops at the log's end.
    frames.push_back(log.substr(pos + 6, log.find('\n', pos) - pos - 6));
  }
  return frames;
}

}  // namespace talvoris::test
