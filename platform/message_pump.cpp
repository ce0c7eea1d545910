#include "platform/message_pump.h"

#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/stop_request.h"

namespace talvoris {
namespace {

std::mutex g_mutex;
std::condition_variable g_wake;
bool g_woken = false;
MessagePump g_pump;

// Sleeps until woken or `ms` have passed.
void SleepOrWake(int ms) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_woken; });
  g_woken = false;
}

MessagePump CurrentPump() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_pump;
}

}  // namespace

MessagePump SetMessagePump(MessagePump pump) {
  std::lock_guard<std::mutex> lock(g_mutex);
  MessagePump previous = std::move(g_pump);
  g_pump = std::move(pump);
  return previous;
}

void ProcessMessages() {
  if (MessagePump pump = CurrentPump()) pump();
}

void SleepWithMessages(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MessagePump pump = CurrentPump();
  while (!StopRequested()) {
    if (pump) pump();
    // Rounded up: a wait never ends before its time (1 ms would otherwise end at once).
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // Short slices keep the windows painting while the wait lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left, pump ? 10 : 50)));
  }
}

void WaitWithMessages(const std::function<bool()>& done, int tick_ms) {
  MessagePump pump = CurrentPump();
  while (!done()) {
    if (pump) pump();
    if (done()) break;
    SleepOrWake(tick_ms);
  }
}

void WakeMessageWait() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_woken = true;
  }
  g_wake.notify_all();
}

}  // namespace talvoris
