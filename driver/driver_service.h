#pragma once
// The driver service (talvoris-driverd): answers the driver channel of comm/driver_channel.h on
// a Unix socket (the protocol is in comm/driver_protocol.h). For each connection it checks that
// the caller runs as the service's own user, takes the request block that came with the request
// (the caller's own private shared memory), bounds every length in it, finds the printer through
// its device URI, exchanges the bytes with the printer and leaves the reply in the block. It
// also keeps the printer data value "TimeData". Connections are served side by side, so a
// caller that says nothing holds nobody up; exchanges take turns per printer (per device URI),
// with a bounded wait for the turn, and a request whose caller has gone before its turn is
// dropped unsent. A malformed request is answered with an error and never ends the service.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "comm/driver_protocol.h"
#include "driver/printer_link.h"
#include "driver/queue_resolver.h"
#include "driver/time_data_store.h"

namespace talvoris {

struct DriverServiceOptions {
  std::string socket_path;  // where to listen; a lock file beside it keeps a second service off
  // A socket already listening at socket_path, handed over by systemd (socket activation); -1:
  // none. The service takes it over but neither binds nor removes the socket file.
  int activated_listen_fd = -1;
  std::string state_dir;    // the TimeData store
  // Printer name -> device URI; not owned, must outlive the service.
  PrinterUriResolver* resolver = nullptr;
  ExchangeTiming timing;
  int client_timeout_ms = 5000;  // a caller must send its request and take the answer within this
  // How long a request waits while other callers use its printer; then it is answered "busy".
  int printer_wait_ms = 8000;
  // Connections served at once. Beyond them (or beyond what the descriptors allow) the caller
  // silent longest makes room; when every one is at work, more are answered "busy" at once.
  int max_connections = 64;
  // Run() ends after this long without a caller (none connected, none served); 0: never. A
  // service that goes idle stops taking callers first (its socket file is removed, unless
  // systemd owns it), serves those already waiting, then ends; the next caller starts a new one.
  int idle_exit_ms = 0;
  // The caller's user id; SO_PEERCRED unless a test stands in for another user. False when the
  // caller cannot be identified.
  std::function<bool(int fd, uid_t& uid)> peer_uid;
};

class DriverService {
 public:
  // Takes the lock, replaces a stale socket left by a service that died, binds and listens
  // (socket mode 0600). Null with `error` when another service holds the lock, the path is
  // taken by something that is not a socket, or the socket cannot be made.
  static std::unique_ptr<DriverService> Create(DriverServiceOptions options, std::string& error);
  ~DriverService();  // removes the socket (when it is still ours)
  DriverService(const DriverService&) = delete;
  DriverService& operator=(const DriverService&) = delete;

  // Serves callers until Stop(), or until it has been idle for idle_exit_ms.
  void Run();
  // Ends Run(); safe from any thread and from a signal handler.
  void Stop();

  const std::string& SocketPath() const { return options_.socket_path; }

 private:
  DriverService(DriverServiceOptions options, int listen_fd, int lock_fd, int stop_read, int stop_write,
                ino_t socket_inode);
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> asked{false};  // its whole request has come
    bool dropped = false;            // shut down by the service to make room
    std::chrono::steady_clock::time_point since;
  };
  enum class Turn { kTaken, kCallerGone, kTimedOut };

  // Takes one waiting caller; false when none was waiting.
  bool Accept();
  // Removes the socket file when it is this service's own (not systemd's).
  void RemoveSocketFile();
  void ReapConnections(bool all);
  // Connections the service still serves (not dropped).
  size_t Held() const;
  // Shuts down the connection that has held its place longest without asking anything.
  // kTooNew: none could be dropped, but a silent one may be soon; kNone: every one is at work.
  enum class Drop { kDropped, kTooNew, kNone };
  Drop DropOldestSilent();
  // accept4 ran out of descriptors: serve fewer callers at once, make room, and leave the
  // socket alone for a moment instead of trying again at once.
  void OutOfDescriptors(int error);
  void ServeConnection(Connection& c);
  // Empty when the caller has gone and nothing should be answered.
  std::optional<DriverAnswer> WriteRead(const std::string& block_name, uid_t caller, int connection, int block);
  DriverAnswer TimeData(const DriverRequest& request);
  // Waits for the printer at `uri` to be free (or the caller to go, or the time to run out).
  Turn TakeTurn(const std::string& uri, int connection);
  void GiveTurn(const std::string& uri);

  DriverServiceOptions options_;
  std::mutex store_mutex_;
  TimeDataStore store_;
  std::list<std::unique_ptr<Connection>> connections_;  // only the thread of Run() touches the list
  // Callers served at once while descriptors are short (SIZE_MAX: max_connections only), since
  // when, and until when the socket is left alone after running out.
  size_t descriptor_limit_ = SIZE_MAX;
  std::chrono::steady_clock::time_point descriptor_limit_since_;
  std::chrono::steady_clock::time_point accept_again_;
  std::mutex turns_mutex_;
  std::condition_variable turns_changed_;
  std::set<std::string> busy_printers_;
  // Per printer (device URI): until when a reply late for an exchange that timed out may come.
  std::map<std::string, std::chrono::steady_clock::time_point> late_until_;
  int listen_fd_;
  int lock_fd_;
  int stop_read_;
  int stop_write_;
  ino_t socket_inode_;
  uid_t service_uid_;
};

}  // namespace talvoris
