#pragma once
// Blocking printer work (driver channel, spooler, status byte) run on a helper thread while
// this thread keeps processing window messages, so the windows keep painting.
#include <functional>
#include <string>

#include "maint/maintenance_host.h"

namespace talvoris {

// Runs `work` on a helper thread and returns when it has ended; an exception it raised is
// raised again here. The caller keeps its window from starting other work meanwhile.
void RunOffThread(const std::function<void()>& work);

// The maintenance sequences as the windows run them: every exchange off the window's thread,
// every pause processing window messages; nobody stops a wait.
class WindowMaintenanceHost : public MaintenanceHost {
 public:
  using MaintenanceHost::MaintenanceHost;
  void Blocking(const std::function<void()>& work) override { RunOffThread(work); }
};

}  // namespace talvoris
