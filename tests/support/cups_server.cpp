/*
 * Runs a private cupsd in a temporary folder and drives it with IPP requests over its Unix socket.
 * The constructor calls MakeFolder, WriteConfiguration and Start in that order, because each uses
 * paths the one before it made, and points CUPS_SERVER at the socket once the server answers. The
 * queue and job methods build a request with PrinterRequest or JobRequest and pass it to Request,
 * which opens a connection per call and turns a failure into an exception. JobsOf turns job
 * responses into CupsJob values, while the log methods read the server's files directly. Stop ends
 * the process before it removes the folder, and serves both the destructor and a failed start.
 */
#include "tests/support/cups_server.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/temp_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace talvoris::test {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Frees a response on every return or throw. Requests stay raw pointers, because cupsDoRequest and
// cupsDoFileRequest free the request they are given.
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Variables of the port library that backends need to see the same printers as the test.
const char* const kForwardedEnv[] = {"TALVORIS_VIRTUAL_USB", "TALVORIS_SYSFS_ROOT", "TALVORIS_DEV_ROOT",
                                     "TALVORIS_TRACE"};

// The first path that exists wins, so the order of the list is the order of preference. The result
// is empty when none exists, which the constructor reports as a missing cupsd. F_OK asks only
// whether the path is there, not whether it can be run.
std::string FirstExisting(std::initializer_list<const char*> candidates) {
  for (const char* path : candidates)
    if (access(path, F_OK) == 0) return path;
  return {};
}

// The system's cupsd and the folder of its backends (its parent holds the filters and the rest).
std::string CupsdProgram() { return FirstExisting({"/usr/sbin/cupsd", "/usr/local/sbin/cupsd", "/sbin/cupsd"}); }
std::string SystemBackendDir() {
  return FirstExisting({"/usr/lib/cups/backend", "/usr/libexec/cups/backend", "/usr/local/lib/cups/backend"});
}

// True when every folder from `path` up to "/" may be passed through by other users.
bool TraversableByOthers(const fs::path& path) {
  // For "/tmp/run" this tests "/tmp/run", then "/tmp", then "/". The root check comes after the
  // stat so that "/" is tested too, and it ends the loop, since the parent of "/" is "/" again. A
  // folder that cannot be read by stat counts as closed.
  for (fs::path p = fs::absolute(path);; p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p == p.root_path()) return true;
  }
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open also ends up here: it sets the stream's fail state and the insertion then writes
  // nothing.
  if (!out) throw std::runtime_error("cups fixture: cannot write " + path);
}

// A queue's URI; the server's own for an empty name (requests about every queue).
std::string PrinterUri(const std::string& name) {
  return name.empty() ? "ipp://localhost/" : "ipp://localhost/printers/" + name;
}
std::string JobUri(int job_id) { return "ipp://localhost/jobs/" + std::to_string(job_id); }

// Keeps exception texts short: of a 10000-byte log with a limit of 4000, the text from offset 6000
// on remains, which may start in the middle of a line.
std::string TailOf(const std::string& text, size_t bytes) {
  return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

std::string JobLines(const std::string& log, int job_id) {
  // The closing bracket is part of the tag, so job 1 does not also match the lines of "[Job 12]".
  std::string tag = "[Job " + std::to_string(job_id) + "]";
  std::string lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // The server may still be writing, so the last line can lack its new line. It then runs to the
    // end of the log, and `start` moves past the size and ends the loop.
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + start, end - start);
    // The envp[ lines list the environment a job's programs were started with; they would crowd
    // out what the backend said.
    if (line.find(tag) != std::string_view::npos && line.find("envp[") == std::string_view::npos) {
      lines.append(line);
      lines += '\n';
    }
    start = end + 1;
  }
  return lines;
}

// The PPD of our test queues: no options worth the name, raw jobs pass through untouched, and
// the make-and-model the program reads as the driver name.
std::string PpdFor(const std::string& make_and_model) {
  // A quoted PPD value ends at the next double quote, so a quote in the name would cut the value
  // short and spoil the file.
  if (make_and_model.find('"') != std::string::npos)
    throw std::invalid_argument("cups fixture: quote in make-and-model");
  // The first word: "Talvoris RK-210" gives "Talvoris". Without a space, find returns npos and the
  // whole name is the maker.
  std::string maker = make_and_model.substr(0, make_and_model.find(' '));
  // The "-" in the cupsFilter line means that no filter program is run for raw data. The single
  // page size is given in points, 72 to the inch, so 216 by 792 is 3 by 11 inches.
  return "*PPD-Adobe: \"4.3\"\n"
         "*FormatVersion: \"4.3\"\n"
         "*FileVersion: \"1.0\"\n"
         "*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n"
         "*PCFileName: \"TALVTEST.PPD\"\n"
         "*Manufacturer: \"" + maker + "\"\n"
         "*Product: \"(" + make_and_model + ")\"\n"
         "*ModelName: \"" + make_and_model + "\"\n"
         "*ShortNickName: \"" + make_and_model + "\"\n"
         "*NickName: \"" + make_and_model + "\"\n"
         "*PSVersion: \"(3010.000) 0\"\n"
         "*LanguageLevel: \"3\"\n"
         "*ColorDevice: False\n"
         "*DefaultColorSpace: Gray\n"
         "*FileSystem: False\n"
         "*Throughput: \"1\"\n"
         "*cupsVersion: 2.4\n"
         "*cupsFilter: \"application/vnd.cups-raw 0 -\"\n"
         "*OpenUI *PageSize/Media Size: PickOne\n"
         "*DefaultPageSize: Roll\n"
         "*PageSize Roll/Roll: \"\"\n"
         "*CloseUI: *PageSize\n"
         "*DefaultPageRegion: Roll\n"
         "*PageRegion Roll/Roll: \"\"\n"
         "*DefaultImageableArea: Roll\n"
         "*ImageableArea Roll/Roll: \"0 0 216 792\"\n"
         "*DefaultPaperDimension: Roll\n"
         "*PaperDimension Roll/Roll: \"216 792\"\n";
}

// One request to the server at `socket`; the response, or a throw with the server's reason.
Ipp Request(const std::string& socket, ipp_t* request, const char* resource, const std::string& what,
            const char* file = nullptr) {
  // A host name that starts with "/" makes libcups connect to a Unix socket, for which the port
  // has no meaning. The connection attempt may take up to 5000 ms.
  std::unique_ptr<http_t, void (*)(http_t*)> http(
      httpConnect2(socket.c_str(), ippPort(), nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr),
      httpClose);
  if (!http) {
    // Nothing has taken the request over yet, so it is freed by hand here. Past this point the
    // libcups call frees it, so a caller gives up its request whether this function returns or
    // throws.
    ippDelete(request);
    throw std::runtime_error("cups fixture: " + what + ": cannot connect to " + socket);
  }
  Ipp response(file ? cupsDoFileRequest(http.get(), request, resource, file)
                    : cupsDoRequest(http.get(), request, resource));
  // A null response means there was no usable answer at all. Status codes up to
  // IPP_STATUS_OK_CONFLICTING are the successful ones, including those where the server ignored or
  // replaced an attribute. The last error belongs to the thread's latest libcups request, so it is
  // read before another one is made.
  if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
    throw std::runtime_error("cups fixture: " + what + ": " + cupsLastErrorString());
  return response;
}

// The caller owns the result until it hands it to Request. IPP wants the operation group first, so
// callers add their own operation attributes before any printer or job ones.
ipp_t* PrinterRequest(ipp_op_t op, const std::string& name) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(name).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// The job's URI alone identifies it, so the callers need no queue name. Ownership passes on as
// with PrinterRequest.
ipp_t* JobRequest(ipp_op_t op, int job_id) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, JobUri(job_id).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

std::string StringValue(ipp_attribute_t* attr) {
  // ippGetString returns null for an attribute without a string value, and a std::string must not
  // be built from null.
  const char* value = ippGetString(attr, 0, nullptr);
  return value ? value : "";
}

// The jobs of a Get-Jobs or Get-Job-Attributes response, in order.
std::vector<CupsJob> JobsOf(ipp_t* response) {
  std::vector<CupsJob> jobs;
  CupsJob job;
  // An id of 0 means that no job has been read since the last flush, so separators before the
  // first job add nothing. With a separator, job 7, a separator and job 8, the first flush adds
  // nothing, the second adds 7 and the one after the loop adds 8.
  auto flush = [&] {
    if (job.id) jobs.push_back(job);
    job = CupsJob{};
  };
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
    if (!ippGetName(attr)) {  // separator between two jobs
      flush();
      continue;
    }
    if (ippGetGroupTag(attr) != IPP_TAG_JOB) continue;
    std::string_view name = ippGetName(attr);
    // The supplied format wins whichever of the two format attributes comes first: it overwrites,
    // while document-format only fills an empty field.
    if (name == "job-id") job.id = ippGetInteger(attr, 0);
    else if (name == "job-name") job.title = StringValue(attr);
    else if (name == "job-state") job.state = ippGetInteger(attr, 0);
    else if (name == "job-originating-user-name") job.user = StringValue(attr);
    else if (name == "job-k-octets") job.k_octets = ippGetInteger(attr, 0);
    else if (name == "document-format-supplied" || (name == "document-format" && job.format.empty()))
      job.format = StringValue(attr);
    else if (name == "job-printer-uri") {
      std::string uri = StringValue(attr);
      job.printer = uri.substr(uri.rfind('/') + 1);
    }
  }
  flush();
  return jobs;
}

// The server is asked for just these attributes, so a new field in JobsOf needs its name here as
// well.
const char* const kJobAttributes[] = {"job-id",   "job-name",          "job-state",
                                      "job-printer-uri", "job-originating-user-name", "job-k-octets",
                                      "document-format-supplied", "document-format"};

}  // namespace

CupsServer::CupsServer(CupsServerOptions options) : options_(std::move(options)) {
  if (CupsdProgram().empty() || SystemBackendDir().empty())
    throw std::runtime_error("cups fixture: cupsd is not installed (package cups)");
  MakeFolder();
  try {
    WriteConfiguration();
    Start();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the child process and
    // the folder are cleared away here.
    Stop();
    throw;
  }
  // An unset variable and an empty one are kept apart, so the destructor can put back exactly what
  // was there.
  const char* old = std::getenv("CUPS_SERVER");
  had_cups_server_ = old != nullptr;
  if (old) old_cups_server_ = old;
  setenv("CUPS_SERVER", socket_.c_str(), 1);
  // libcups keeps the server name per thread once it has read it.
  cupsSetServer(socket_.c_str());
}

CupsServer::~CupsServer() {
  Stop();
  if (had_cups_server_)
    setenv("CUPS_SERVER", old_cups_server_.c_str(), 1);
  else
    unsetenv("CUPS_SERVER");
  // Drops the name set for this thread, so libcups works out the server afresh from the restored
  // environment.
  cupsSetServer(nullptr);
}

void CupsServer::MakeFolder() {
  // As root the folder must let "lp" through (the system's backends run as lp), so it may not
  // sit below a private temporary folder.
  std::string base = UserTempDir();
  if (geteuid() == 0 && !TraversableByOthers(base)) base = "/tmp";
  std::string templ = base + "/talvoris-cups-XXXXXX";
  // mkdtemp replaces the X's inside `templ` and creates the folder with mode 0700. An ordinary
  // user's folder keeps that mode. folder_ is set only after success, so Stop has no path to
  // remove before a folder exists.
  if (!mkdtemp(templ.data())) throw std::runtime_error("cups fixture: cannot create a folder in " + base);
  folder_ = templ;
  // With the group set to lp, 0710 lets that group pass through and shuts others out. If there is
  // no such group or chown fails, 0711 lets everyone pass through without being able to list the
  // folder.
  if (geteuid() == 0) {
    struct group* lp = getgrnam("lp");
    if (lp && chown(folder_.c_str(), 0, lp->gr_gid) == 0)
      chmod(folder_.c_str(), 0710);
    else
      chmod(folder_.c_str(), 0711);
  }
  socket_ = folder_ + "/cups.sock";
  // Modes of their own, not the umask's.
  for (const char* sub : {"root", "state", "cache", "spool", "spool/tmp", "log", "bin", "bin/backend"}) {
    fs::create_directories(folder_ + "/" + sub);
    fs::permissions(folder_ + "/" + sub, fs::perms(0755), fs::perm_options::replace);
  }
}

void CupsServer::WriteConfiguration() {
  // ServerBin: the system's folders, except that backend/ is ours, holding the system's
  // backends but our usb backend.
  fs::path system_backends = SystemBackendDir();
  fs::path system_bin = system_backends.parent_path();
  for (const auto& entry : fs::directory_iterator(system_bin)) {
    std::string sub = entry.path().filename();
    // The backend folder is not linked, because files are added to it below, and through a link
    // they would land in the system's own folder.
    if (sub != "backend" && entry.is_directory()) fs::create_directory_symlink(entry.path(), folder_ + "/bin/" + sub);
  }
  // Debian installs the enabled backends from backend-available; take any it left out too.
  for (const fs::path& dir : {system_backends, system_bin / "backend-available"}) {
    // With the error code, a backend-available folder that does not exist gives an empty loop
    // instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename();
      fs::path link = folder_ + "/bin/backend/" + name;
      // symlink_status looks at the link itself, so even a link with a missing target counts as
      // taken. The enabled backends come first and win over one of the same name in
      // backend-available.
      if (name != "usb" && !fs::exists(fs::symlink_status(link))) fs::create_symlink(entry.path(), link);
    }
  }
  if (!options_.usb_backend.empty()) {
    std::string usb = folder_ + "/bin/backend/usb";
    // A copy, not a link: chmod follows links and would change the mode of the original program.
    fs::copy_file(options_.usb_backend, usb, fs::copy_options::overwrite_existing);
    // Without world permissions cupsd runs it as root (as the user, when not root itself).
    chmod(usb.c_str(), 0700);
  }

  std::string f = folder_;
  std::string files = "ServerRoot " + f + "/root\n"
                      "StateDir " + f + "/state\n"
                      "CacheDir " + f + "/cache\n"
                      "RequestRoot " + f + "/spool\n"
                      "TempDir " + f + "/spool/tmp\n"
                      "ServerBin " + f + "/bin\n"
                      "ErrorLog " + f + "/log/error_log\n"
                      "AccessLog " + f + "/log/access_log\n"
                      "PageLog " + f + "/log/page_log\n"
                      "Printcap " + f + "/printcap\n"
                      "FileDevice No\n"
                      "FatalErrors config\n";
  // Root cupsd wants a system group other than the one it runs programs as ("lp").
  if (geteuid() == 0) files += "SystemGroup root\n";
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name : kForwardedEnv)
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  for (const auto& pair : options_.backend_env) env.push_back(pair);
  for (const auto& [name, value] : env) {
    // A new line would end the SetEnv directive, and cupsd would read the rest of the value as a
    // directive of its own.
    if (value.find('\n') != std::string::npos) throw std::invalid_argument("cups fixture: new line in " + name);
    files += "SetEnv " + name + " " + value + "\n";
  }
  WriteText(f + "/cups-files.conf", files);

  // Other methods depend on these settings. abort-job ends a job whose backend fails instead of
  // leaving it to be retried, so WaitForJobEnd can return. PreserveJobHistory keeps ended jobs
  // available to queries. MaxLogSize 0 turns log rotation off, so ErrorLog sees everything since
  // the start, and the debug level supplies the lines JobLog picks out. The private values set to
  // none leave job names and users readable.
  WriteText(f + "/cupsd.conf",
            "Listen " + socket_ + "\n"
            "Browsing No\n"
            "BrowseLocalProtocols none\n"
            "DefaultShared No\n"
            "WebInterface No\n"
            "LogLevel debug\n"
            "MaxLogSize 0\n"
            "ErrorPolicy abort-job\n"
            "PreserveJobHistory Yes\n"
            "DefaultPolicy test\n"
            "<Location />\n"
            "  Order allow,deny\n"
            "  Allow all\n"
            "</Location>\n"
            "<Policy test>\n"
            "  JobPrivateAccess all\n"
            "  JobPrivateValues none\n"
            "  SubscriptionPrivateAccess all\n"
            "  SubscriptionPrivateValues none\n"
            "  <Limit All>\n"
            "    Order deny,allow\n"
            "  </Limit>\n"
            "</Policy>\n");
}

void CupsServer::Start() {
  // A copy of cupsd in the private folder: the system's AppArmor profile for /usr/sbin/cupsd
  // (enforcing on a stock Debian desktop) attaches by that path and would keep our cupsd from
  // running the backends and files of the private folder. Where the folder may not hold
  // programs (a noexec /tmp), the child falls back to the system's cupsd.
  std::string system_program = CupsdProgram();
  if (system_program.empty()) throw std::runtime_error("cups fixture: no cupsd installed");
  std::string program = folder_ + "/sbin/cupsd";
  fs::create_directories(folder_ + "/sbin");
  std::error_code copy_error;
  fs::copy_file(system_program, program, fs::copy_options::overwrite_existing, copy_error);
  if (copy_error) program = system_program;
  std::string conf = folder_ + "/cupsd.conf";
  std::string files = folder_ + "/cups-files.conf";
  std::string out = folder_ + "/log/cupsd.out";
  // Built before the fork, because allocating memory in the child is not async-signal-safe. With
  // -f cupsd stays in the foreground, so the forked pid remains the server's own and can be waited
  // for and signalled.
  std::vector<char*> argv = {program.data(), const_cast<char*>("-f"), const_cast<char*>("-c"), conf.data(),
                             const_cast<char*>("-s"), files.data(), nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cups fixture: fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls here: the test process may have threads.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would not come any more. A
    // changed parent pid shows that case.
    if (getppid() != parent) _exit(127);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null_fd = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (null_fd >= 0) dup2(null_fd, 0);
    execv(program.c_str(), argv.data());
    // execv returns only when it failed, so reaching this line means the copy could not be run. If
    // the system's program fails too, the child exits with 127 and the parent's wait loop reports
    // it.
    argv[0] = system_program.data();
    execv(system_program.c_str(), argv.data());
    _exit(127);
  }
  pid_ = pid;

  auto deadline = Clock::now() + std::chrono::milliseconds(options_.start_timeout_ms);
  for (;;) {
    int status = 0;
    // Checked before the socket, so a server that ends over a bad configuration is reported at
    // once and not after the whole timeout. The child is reaped by then, and its pid may be given
    // to another process, so pid_ is reset to keep Stop from signalling it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("cups fixture: cupsd ended at start:\n" + ReadFileText(out) + TailOf(ErrorLog(), 4000));
    }
    // The socket file can exist before the server handles requests, so a real request has to
    // succeed as well. On a timeout pid_ stays set, and the constructor's Stop ends the child.
    if (access(socket_.c_str(), F_OK) == 0 && Answers()) return;
    if (Clock::now() > deadline)
      throw std::runtime_error("cups fixture: cupsd does not answer:\n" + TailOf(ErrorLog(), 4000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool CupsServer::Answers() const {
  // Does not go through Request, since a failure is normal while the server starts and must not
  // throw. The connection timeout is 500 ms instead of 5000, so one attempt to connect takes
  // little of the start time.
  http_t* http = httpConnect2(socket_.c_str(), ippPort(), nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 500, nullptr);
  if (!http) return false;
  Ipp response(cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_PRINTERS), "/"));
  httpClose(http);
  // "No destinations" is an answer too.
  return response && (cupsLastError() <= IPP_STATUS_OK_CONFLICTING || cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND);
}

// Works on a partly built server and when called again: pid_ is reset after the child is reaped,
// and removing a folder that is already gone is no error.
void CupsServer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGCONT);  // a frozen server could not end
    StopChildProcess(pid_);
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ec;
    // remove_all deletes symbolic links without following them, so the system folders and backends
    // linked under bin stay as they are. The error code keeps a failed removal from throwing out
    // of the destructor.
    fs::remove_all(folder_, ec);
  }
}

std::string CupsServer::ErrorLog() const { return ReadFileText(folder_ + "/log/error_log"); }

// Reads the whole log anew on each call, so the result holds what the server had written up to
// then.
std::string CupsServer::JobLog(int job_id) const { return JobLines(ErrorLog(), job_id); }

void CupsServer::AddQueue(const std::string& name, const std::string& device_uri,
                          const std::string& make_and_model) {
  // The PPD is sent along with the request as its document, so the file is needed only until
  // Request returns.
  std::string ppd = folder_ + "/" + name + ".ppd";
  WriteText(ppd, PpdFor(make_and_model));
  ipp_t* request = PrinterRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, device_uri.c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, name.c_str());
  // CUPS creates a new queue stopped and rejecting jobs, so both states are set here. For an
  // existing queue the same request changes it, which also starts it again if it was stopped.
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  Request(socket_, request, "/admin/", "add queue " + name, ppd.c_str());
  fs::remove(ppd);
}

void CupsServer::AddUsbQueue(const std::string& name, const std::string& usb_uri, const std::string& model) {
  if (!usb_uri.starts_with("usb://")) throw std::invalid_argument("cups fixture: not a usb:// URI: " + usb_uri);
  AddQueue(name, usb_uri, "Talvoris " + model);
}

void CupsServer::AddSocketQueue(const std::string& name, int port, const std::string& model) {
  AddQueue(name, "socket://127.0.0.1:" + std::to_string(port) + "/?snmp=false&waiteof=false", "Talvoris " + model);
}

void CupsServer::DeleteQueue(const std::string& name) {
  Request(socket_, PrinterRequest(IPP_OP_CUPS_DELETE_PRINTER, name), "/admin/", "delete queue " + name);
}

void CupsServer::Freeze() {
  // A frozen server keeps its socket, so clients can still connect but get no answer until Thaw,
  // and that includes the requests of this object. The pid check matters, because kill with -1
  // would signal every process the user may signal. A test may end while frozen, since Stop
  // continues the process first.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void CupsServer::Thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void CupsServer::StopQueue(const std::string& name) {
  // Pausing stops printing only: the queue still takes jobs, which wait until StartQueue. Refusing
  // new jobs is the separate switch in SetAcceptingJobs.
  Request(socket_, PrinterRequest(IPP_OP_PAUSE_PRINTER, name), "/admin/", "stop queue " + name);
}

void CupsServer::StartQueue(const std::string& name) {
  Request(socket_, PrinterRequest(IPP_OP_RESUME_PRINTER, name), "/admin/", "start queue " + name);
}

void CupsServer::SetAcceptingJobs(const std::string& name, bool accepting) {
  Request(socket_, PrinterRequest(accepting ? IPP_OP_CUPS_ACCEPT_JOBS : IPP_OP_CUPS_REJECT_JOBS, name), "/admin/",
          (accepting ? "accept jobs on " : "reject jobs on ") + name);
}

int CupsServer::SubmitHeldJob(const std::string& queue, const std::string& title, const std::string& bytes) {
  std::string file = folder_ + "/held-job.bin";
  WriteText(file, bytes);
  ipp_t* request = PrinterRequest(IPP_OP_PRINT_JOB, queue);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_RAW);
  // The hold is part of the print request itself, so the job has no moment in which it could
  // start, as it could if it were submitted first and held with HoldJob afterwards. The raw format
  // matches the cupsFilter line of the queue's PPD.
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
  Ipp response = Request(socket_, request, ("/printers/" + queue).c_str(), "held job on " + queue, file.c_str());
  fs::remove(file);
  ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  if (!id) throw std::runtime_error("cups fixture: held job on " + queue + ": no job id");
  return ippGetInteger(id, 0);
}

void CupsServer::HoldJob(int job_id) {
  Request(socket_, JobRequest(IPP_OP_HOLD_JOB, job_id), "/jobs/", "hold job " + std::to_string(job_id));
}

void CupsServer::ReleaseJob(int job_id) {
  // Also lets go of a job from SubmitHeldJob, whose "indefinite" hold does not run out by itself.
  Request(socket_, JobRequest(IPP_OP_RELEASE_JOB, job_id), "/jobs/", "release job " + std::to_string(job_id));
}

void CupsServer::CancelJob(int job_id) {
  Request(socket_, JobRequest(IPP_OP_CANCEL_JOB, job_id), "/jobs/", "cancel job " + std::to_string(job_id));
}

void CupsServer::PurgeJobs(const std::string& queue) {
  Request(socket_, PrinterRequest(IPP_OP_PURGE_JOBS, queue), "/admin/", "purge jobs of " + queue);
}

std::vector<CupsJob> CupsServer::Jobs(const std::string& queue) const {
  ipp_t* request = PrinterRequest(IPP_OP_GET_JOBS, queue);
  // Without this attribute the server lists only jobs that have not ended. my-jobs set to false
  // asks for the jobs of all users, not just the requesting one.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 0);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
  Ipp response = Request(socket_, request, "/", "jobs of " + (queue.empty() ? std::string("all queues") : queue));
  return JobsOf(response.get());
}

CupsJob CupsServer::WaitForJobEnd(int job_id, int timeout_ms) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    ipp_t* request = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job_id);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
    Ipp response = Request(socket_, request, "/", "job " + std::to_string(job_id));
    std::vector<CupsJob> jobs = JobsOf(response.get());
    // Ended() is true from state 7 on, so a job that stays held (4) or stopped (6) runs into the
    // timeout.
    if (!jobs.empty() && jobs.front().Ended()) return jobs.front();
    // Tested after the query, so even a timeout of 0 looks at the job once. A failed query throws
    // from Request right away, without waiting for the deadline.
    if (Clock::now() > deadline)
      throw std::runtime_error("cups fixture: job " + std::to_string(job_id) + " did not end in time; its log:\n" +
                               TailOf(JobLog(job_id), 4000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace talvoris::test
