#pragma once
// Small helpers for the test services that run as child processes or log what they received.
#include <sys/types.h>

#include <string>
#include <vector>

namespace talvoris::test {

// Asks the child to end (SIGTERM), kills it after `grace_ms`, and reaps it. Does nothing for
// pid <= 0.
void StopChildProcess(pid_t pid, int grace_ms = 5000);

// The frames of an emulator log ("frame <hex>" lines), in order.
std::vector<std::string> FramesInLog(const std::string& log);

}  // namespace talvoris::test
