/*
 * Runs one function on its own thread while the caller keeps handling messages.
 */
#include "ui/off_thread.h"

#include <atomic>
#include <exception>
#include <thread>

#include "platform/message_pump.h"

namespace talvoris {

void RunOffThread(const std::function<void()>& work) {
  constexpr int kWaitTickMs = 10;
  std::atomic<bool> finished{false};
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
    WakeMessageWait();
  });
  WaitWithMessages([&] { return finished.load(); }, kWaitTickMs);
  worker.join();
  // Read after join, so the helper's write to error has ended by then.
  if (error) std::rethrow_exception(error);
}

}  // namespace talvoris
