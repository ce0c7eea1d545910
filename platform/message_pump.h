#pragma once
// Waits that keep the windows alive. The window layer installs a function that processes
// pending window messages; without one (tools, tests of the core) the waits simply sleep.
#include <chrono>
#include <functional>

namespace talvoris {

// Installs the function that processes the pending window messages and returns at once.
// Returns the previous one.
using MessagePump = std::function<void()>;
MessagePump SetMessagePump(MessagePump pump);

// Processes pending messages once without waiting.
void ProcessMessages();

// Sleeps `ms` milliseconds while processing window messages; ends early once a stop was
// requested (platform/stop_request.h): a closing program waits for nothing.
void SleepWithMessages(int ms);

// Processes messages until `done()` is true, checking at least every `tick_ms` and at once
// after WakeMessageWait() is called from another thread.
void WaitWithMessages(const std::function<bool()>& done, int tick_ms = 50);

// Ends the current wait's sleep early (callable from any thread).
void WakeMessageWait();

}  // namespace talvoris
