#pragma once
// Shared fixture of the USB exchange tests: a private virtual USB bus (and empty usblp roots, so
// printers attached to the test machine stay out of the listing) with small scripted printers
// that record what the host wrote and answer command frames as a test tells them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process/process_state.h"
#include "portlib/portlib.h"
#include "portlib/virtual_device.h"
#include "tests/support/temp_folder.h"

namespace talvoris::test {

// Bytes from hex text ("1B 1D 1E"), for replies written in tests.
inline std::string HexBytes(std::string_view hex) {
  std::string out;
  std::string digits;
  for (char c : hex) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      out += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return out;
}

// A test printer on the virtual bus. Every complete command frame (1B 1D 1E ... 1B 1D 1F) the
// host writes is recorded and handed to `on_frame`, which answers with Send / SendLater.
class ScriptedPrinter {
 public:
  using FrameHandler = std::function<void(ScriptedPrinter&, const std::string& frame)>;

  ScriptedPrinter(const std::string& bus_dir, const std::string& name, const std::string& device_id,
                  const std::string& serial, FrameHandler on_frame)
      : on_frame_(std::move(on_frame)) {
    VirtualDevice::Callbacks cb;
    cb.on_bulk_out = [this](std::string_view bytes) { OnBulkOut(bytes); };
    cb.port_status = [this] { return status.load(); };
    std::string error;
    device_ = VirtualDevice::Create(bus_dir, name, {device_id, serial}, cb, &error);
    EXPECT_TRUE(device_) << error;
  }

  ~ScriptedPrinter() {
    // No callback runs (and so no sender starts) once the device is unplugged; late senders
    // then send into nothing.
    if (device_) device_->Unplug();
    std::vector<std::thread> senders;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      senders.swap(senders_);
    }
    for (std::thread& t : senders) t.join();
    device_.reset();
  }

  // Bytes for the host to read, now or after `delay_ms` (not blocking the device's thread).
  void Send(std::string_view bytes) { device_->SendBulkIn(bytes); }
  void SendLater(std::string bytes, int delay_ms) { SendSeries({{delay_ms, std::move(bytes)}}); }
  // Pieces sent in order, each at its time in ms from now, by one sender.
  void SendSeries(std::vector<std::pair<int, std::string>> pieces) {
    std::lock_guard<std::mutex> lock(mutex_);
    senders_.emplace_back([this, pieces = std::move(pieces)] {
      const auto start = std::chrono::steady_clock::now();
      for (const auto& [at_ms, bytes] : pieces) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(at_ms));
        device_->SendBulkIn(bytes);
      }
    });
  }
  // Cuts the host's connection after `delay_ms`.
  void DropLater(int delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    senders_.emplace_back([this, delay_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      device_->DropConnection();
    });
  }

  VirtualDevice& Device() { return *device_; }
  std::string Path() const { return device_->SocketPath(); }

  // Everything the host wrote, and the size of each bulk message, in order.
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<size_t> Pieces() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pieces_;
  }
  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  // Waits (at most 10 s) until `n` bytes have arrived.
  std::string WaitReceived(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= n; });
    return received_;
  }

  std::atomic<uint8_t> status{VirtualDevice::kDefaultPortStatus};

 private:
  void OnBulkOut(std::string_view bytes) {
    std::vector<std::string> complete;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(bytes);
      pieces_.push_back(bytes.size());
      pending_.append(bytes);
      static const std::string kStart = "\x1B\x1D\x1E", kEnd = "\x1B\x1D\x1F";
      while (true) {
        size_t start = pending_.find(kStart);
        if (start == std::string::npos) break;
        size_t end = pending_.find(kEnd, start + kStart.size());
        if (end == std::string::npos) break;
        complete.push_back(pending_.substr(start, end + kEnd.size() - start));
        pending_.erase(0, end + kEnd.size());
      }
      for (const std::string& f : complete) frames_.push_back(f);
    }
    changed_.notify_all();
    if (on_frame_) {
      for (const std::string& f : complete) on_frame_(*this, f);
    }
  }

  FrameHandler on_frame_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::string pending_;
  std::vector<size_t> pieces_;
  std::vector<std::string> frames_;
  std::vector<std::thread> senders_;
  // Last, so it goes first: its thread calls back into the fields above.
  std::unique_ptr<VirtualDevice> device_;
};

// A private bus and clean process state for every test; the environment is put back after.
class VirtualBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::filesystem::create_directories(tmp_.File("sys"));
    std::filesystem::create_directories(tmp_.File("dev"));
    setenv("TALVORIS_SYSFS_ROOT", tmp_.File("sys").c_str(), 1);
    setenv("TALVORIS_DEV_ROOT", tmp_.File("dev").c_str(), 1);
    setenv("TALVORIS_VIRTUAL_USB", BusDir().c_str(), 1);
    ResetProcessState();
    USBPrintRefresh();
  }
  void TearDown() override {
    printers_.clear();
    for (auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
    USBPrintRefresh();  // no listing left that points into the removed folder
    ResetProcessState();
  }

  std::string BusDir() const { return tmp_.File("bus"); }

  // Adds a printer; entries named by numbers are listed in numeric order. Refreshes the
  // port library's listing so the printer has its number at once.
  ScriptedPrinter& AddPrinter(const std::string& name, const std::string& device_id, const std::string& serial,
                              ScriptedPrinter::FrameHandler on_frame = {}) {
    printers_.push_back(std::make_unique<ScriptedPrinter>(BusDir(), name, device_id, serial, std::move(on_frame)));
    USBPrintRefresh();
    return *printers_.back();
  }

  static constexpr const char* kVars[] = {"TALVORIS_SYSFS_ROOT", "TALVORIS_DEV_ROOT", "TALVORIS_VIRTUAL_USB"};
  TempFolder tmp_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  std::vector<std::unique_ptr<ScriptedPrinter>> printers_;
};

}  // namespace talvoris::test
