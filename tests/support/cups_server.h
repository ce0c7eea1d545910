#pragma once
// A private cupsd for tests: its own configuration, spool, logs and backends in a temporary
// folder, listening only on a Unix socket there (no network, no browsing, never the system's
// server). While it runs, CUPS_SERVER names its socket, so libcups in the test process and in
// its children talks to it.
//
// Works as root and as an ordinary user. As root, cupsd runs programs as "lp" except backends
// without world permissions, which it runs as root: the usb backend is installed with mode 0700
// so it reaches the virtual USB bus (a private 0700 folder of the test); the folder is
// group-"lp"-traversable so the system's other backends (socket, ...) run. As a user, cupsd and
// everything it starts run as that user.
#include <string>
#include <utility>
#include <vector>

namespace talvoris::test {

struct CupsServerOptions {
  // Program installed as the "usb" backend (talvoris-usb-backend); empty: no usb backend.
  std::string usb_backend;
  // Environment every backend gets, besides the TALVORIS_* port-library variables of the test
  // process (TALVORIS_VIRTUAL_USB, TALVORIS_SYSFS_ROOT, TALVORIS_DEV_ROOT, TALVORIS_TRACE),
  // which are passed on when set.
  std::vector<std::pair<std::string, std::string>> backend_env;
  // How long to wait for the server to answer after starting it.
  int start_timeout_ms = 10000;
};

// What Jobs() tells about a job.
struct CupsJob {
  int id = 0;
  std::string printer;  // queue name
  std::string title;    // "job-name"
  std::string format;   // the document format the job was submitted with
  std::string user;     // "job-originating-user-name"
  int state = 0;        // IPP job state: 3 pending, 4 held, 5 processing, 6 stopped, 7 canceled,
                        // 8 aborted, 9 completed
  int k_octets = 0;     // document size in KiB, rounded up
  bool Ended() const { return state >= 7; }
};

class CupsServer {
 public:
  // Builds the folder, starts cupsd and waits until it answers. Throws std::runtime_error (with
  // the end of the server's error log) when it cannot.
  explicit CupsServer(CupsServerOptions options = {});
  // Stops the server and removes the folder; CUPS_SERVER is restored.
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  const std::string& Folder() const { return folder_; }
  const std::string& SocketPath() const { return socket_; }
  // The running cupsd's process id.
  int Pid() const { return pid_; }
  // The server's error log (LogLevel debug: every job's backend messages are in it).
  std::string ErrorLog() const;
  // The lines of the error log about one job: what its backend said and why it ended.
  std::string JobLog(int job_id) const;

  // Adds (or changes) a queue that accepts jobs and is idle. Its driver is a small PPD of ours
  // that passes raw jobs through and gives the queue `make_and_model` ("Talvoris RK-210").
  // Throws on failure.
  void AddQueue(const std::string& name, const std::string& device_uri, const std::string& make_and_model);
  // A usb:// queue (the URI as the port library lists the printer) for "Talvoris <model>".
  void AddUsbQueue(const std::string& name, const std::string& usb_uri, const std::string& model);
  // A socket:// queue on 127.0.0.1:port for "Talvoris <model>" (no SNMP queries, no waiting for
  // the printer to close the connection: jobs finish as soon as the bytes are out).
  void AddSocketQueue(const std::string& name, int port, const std::string& model);
  void DeleteQueue(const std::string& name);

  // Stops a queue (the "work offline" printer) and starts it again.
  void StopQueue(const std::string& name);
  void StartQueue(const std::string& name);
  // Makes a queue refuse new jobs (or take them again).
  void SetAcceptingJobs(const std::string& name, bool accepting);

  // Submits a raw job that is held until released. Returns its id.
  int SubmitHeldJob(const std::string& queue, const std::string& title, const std::string& bytes);
  void HoldJob(int job_id);
  void ReleaseJob(int job_id);
  void CancelJob(int job_id);
  // Cancels every job of a queue and forgets the finished ones too.
  void PurgeJobs(const std::string& queue);

  // Every job of `queue`, finished ones included, or of all queues when `queue` is empty.
  std::vector<CupsJob> Jobs(const std::string& queue = "") const;
  // Waits until the job has ended (completed, canceled or aborted); throws after `timeout_ms`.
  CupsJob WaitForJobEnd(int job_id, int timeout_ms = 10000) const;

 private:
  void MakeFolder();
  void WriteConfiguration();
  void Start();
  void Stop();
  bool Answers() const;

  CupsServerOptions options_;
  std::string folder_;
  std::string socket_;
  int pid_ = -1;
  bool had_cups_server_ = false;
  std::string old_cups_server_;
};

}  // namespace talvoris::test
