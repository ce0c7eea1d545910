#pragma once
// Blocking printer work (driver channel, spooler, status byte) run on a helper thread while
// this thread keeps processing window messages, so the windows keep painting.
#include <functional>

namespace talvoris {

// Runs `work` on a helper thread and returns when it has ended; an exception it raised is
// raised again here. The caller keeps its window from starting other work meanwhile.
void RunOffThread(const std::function<void()>& work);

}  // namespace talvoris
