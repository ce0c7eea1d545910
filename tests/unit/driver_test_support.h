#pragma once
// Shared pieces of the driver-channel tests: environment variables put back after a test, a
// printer lookup from a table, and a stand-in driver service that records the request block
// that comes with the request and answers as a test scripts it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/driver_protocol.h"
#include "driver/queue_resolver.h"

namespace talvoris::test {

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }

 private:
  void Save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Printer name -> device URI from a table the test fills.
class MapResolver : public PrinterUriResolver {
 public:
  bool DeviceUri(const std::string& printer, std::string& uri) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = uris_.find(printer);
    if (it == uris_.end()) return false;
    uri = it->second;
    return true;
  }
  void Add(const std::string& printer, const std::string& uri) {
    std::lock_guard<std::mutex> lock(mutex_);
    uris_[printer] = uri;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> uris_;
};

// A Unix socket listener that plays the driver service for the client's write-read requests:
// it records the block that came with the request as it finds it, writes the scripted reply and
// length, and answers.
class FakeDriver {
 public:
  struct Script {
    std::string reply;              // bytes written at offset 128
    std::optional<uint32_t> length;  // written at offset 8; default the reply's size
    uint32_t value = 1;
    uint32_t status = 0;

    static Script Reply(std::string bytes) {
      Script s;
      s.reply = std::move(bytes);
      return s;
    }
  };
  struct Seen {
    std::string block_name;
    uint32_t size = 0, request_length = 0, capacity = 0;
    std::string printer;  // decoded name field ("" when it does not decode)
    std::string request;
    mode_t mode = 0;
    uid_t owner = 0;
    bool block_found = false;
    size_t blocks_passed = 0;
  };

  explicit FakeDriver(const std::string& socket_path) : path_(socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDriver() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  void SetScript(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  std::vector<Seen> TakeSeen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  void Serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      Answer(c);
      ::close(c);
    }
  }

  void Answer(int c) {
    std::vector<int> passed;
    struct ClosePassed {
      std::vector<int>& fds;
      ~ClosePassed() {
        for (int d : fds) ::close(d);
      }
    } close_passed{passed};
    uint8_t header[kDriverRequestHeaderSize];
    if (!ReceiveExactWithin(c, header, sizeof header, 2000, passed)) return;
    std::optional<uint32_t> length = ParseDriverRequestHeader(header);
    if (!length) return;
    std::string payload(*length, '\0');
    if (!ReceiveExactWithin(c, reinterpret_cast<uint8_t*>(payload.data()), payload.size(), 2000, passed)) return;
    std::optional<DriverRequest> request = ParseDriverRequestPayload(header, payload);
    if (!request) return;
    Script script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      script = script_;
    }
    Seen seen;
    seen.block_name = request->block_name;
    const int block = passed.size() == 1 ? passed[0] : -1;
    seen.blocks_passed = passed.size();
    struct stat st;
    if (block >= 0 && ::fstat(block, &st) == 0 && st.st_size >= static_cast<off_t>(kDriverBlockSize)) {
      auto* p = static_cast<uint8_t*>(::mmap(nullptr, kDriverBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block, 0));
      if (p != MAP_FAILED) {
        seen.block_found = true;
        seen.mode = st.st_mode & 07777;
        seen.owner = st.st_uid;
        seen.size = LoadLe32(p + kDriverBlockSizeOffset);
        seen.request_length = LoadLe32(p + kDriverRequestLengthOffset);
        seen.capacity = LoadLe32(p + kDriverReplyLengthOffset);
        DecodeDriverPrinterName(p + kDriverPrinterNameOffset, seen.printer);
        seen.request.assign(reinterpret_cast<const char*>(p + kDriverDataOffset),
                            std::min(seen.request_length, kDriverMaxDataLength));
        std::memcpy(p + kDriverDataOffset, script.reply.data(), std::min<size_t>(script.reply.size(), kDriverMaxDataLength));
        StoreLe32(p + kDriverReplyLengthOffset, script.length.value_or(static_cast<uint32_t>(script.reply.size())));
        ::munmap(p, kDriverBlockSize);
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(seen);
    }
    DriverAnswer answer;
    answer.value = script.value;
    answer.status = script.status;
    SendAllWithin(c, EncodeDriverAnswer(answer), 2000);
  }

  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Script script_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

}  // namespace talvoris::test
