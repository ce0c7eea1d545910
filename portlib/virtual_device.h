#pragma once
// The device side of the virtual USB bus: one emulated printer that a host reaches through the
// port library exactly like a USB printer. Creating a VirtualDevice adds its entry to the bus
// directory (socket, ieee1284_id, serial) and serves it on a thread of its own until it is
// unplugged or destroyed. The wire format and the directory layout are in portlib/README.md.
//
// Typical use (an emulator):
//   VirtualDevice::Callbacks cb;
//   cb.on_bulk_out = [&](std::string_view bytes) { engine.Feed(bytes); };   // host wrote
//   cb.port_status = [&] { return engine.StatusByte(); };
//   auto dev = VirtualDevice::Create(bus_dir, "1", {"MFG:ABC;MDL:P1;", "SN0001"}, cb, &error);
//   dev->SendBulkIn(reply);                                                   // host reads it
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "portlib/virtual_protocol.h"

namespace talvoris {

class VirtualDevice {
 public:
  struct Identity {
    std::string device_id;  // IEEE 1284 device ID, e.g. "MFG:ABC;MDL:P1;CMD:ESC;"
    std::string serial;     // USB serial number; may be empty
  };

  // Every callback runs on the device's serving thread, one at a time, never under a lock of
  // the device: a callback may call SendBulkIn, DropConnection or the getters. Each may be empty.
  struct Callbacks {
    // Bytes the host wrote, in order, in pieces of any size (one bulk message each).
    std::function<void(std::string_view bytes)> on_bulk_out;
    // Answer to a port status request. Empty: kDefaultPortStatus.
    std::function<uint8_t()> port_status;
    // Answer to a device ID request. Empty: the identity's device ID.
    std::function<std::string()> device_id;
    // A host session began (its first message arrived) or ended (the connection closed).
    // Connections that close without a message (listings probe the socket) are not reported.
    std::function<void()> on_connect;
    std::function<void()> on_disconnect;
  };

  // Selected, no error, paper present: what an idle printer answers.
  static constexpr uint8_t kDefaultPortStatus = 0x18;
  // Bytes SendBulkIn keeps while no host reads them; beyond this the oldest are dropped.
  static constexpr size_t kMaxPendingBulkIn = 1 << 20;
  // Connections held at once (a session, listings' probes, hosts being refused); more wait in
  // the listen backlog.
  static constexpr size_t kMaxPeers = 256;
  // The most bytes one transfer carries to the host, as the Linux usblp driver reads them; a
  // host read hands over at most one transfer.
  static constexpr size_t kDefaultTransferSize = 1024;

  // Creates `bus_dir`/`name` (mode 0700) with the files "ieee1284_id" and "serial", then the
  // listening socket "socket", and starts serving. `bus_dir` is created with mode 0700 when it
  // is missing, closed to others (0700) when it is the user's own, and refused when it is a
  // symbolic link or another user's.
  // `name` is one path segment (no "/", not "." or ".."); hosts list entries with numeric names
  // in numeric order. An existing stale socket of that name is replaced. nullptr with `error`
  // set on failure.
  static std::unique_ptr<VirtualDevice> Create(const std::string& bus_dir, const std::string& name,
                                               Identity identity, Callbacks callbacks, std::string* error);

  // Unplugs.
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  // Queues bytes for the host to read (bulk IN). Thread-safe and never blocks. Bytes queued
  // while no host session is open wait for the next session, as data waits in a real printer.
  void SendBulkIn(std::string_view bytes);
  // Forgets bulk IN bytes that no host has taken yet (those already sent are out of reach).
  void ClearBulkIn();

  // While on, the device sends one-byte transfers without end to its session (a faulty printer
  // that floods the host). Thread-safe.
  void SetFlood(bool on);

  // The most bytes of one transfer (1 to virtual_usb::kMaxPayload; other values are clamped).
  // Takes effect for the bytes not yet sent. Thread-safe.
  void SetTransferSize(size_t bytes);
  size_t TransferSize() const { return transfer_size_.load(); }

  // Closes the current host session, if any, like a cable pulled mid-transfer; the device
  // stays listed and accepts the next host. Pending bulk IN bytes are kept.
  void DropConnection();

  // Stops serving and removes the entry (socket, files, folder): the printer is gone.
  // Idempotent; after it the other calls do nothing.
  void Unplug();

  bool HostConnected() const { return connected_.load(); }
  const std::string& EntryPath() const { return entry_path_; }
  std::string SocketPath() const { return entry_path_ + "/socket"; }

 private:
  VirtualDevice(std::string entry_path, Identity identity, Callbacks callbacks);
  void Serve();
  void Wake();
  // A host connection: a listing's probe until it says something, then the session's or one
  // that is refused because another host has the port (as usblp refuses a second open).
  struct Peer {
    int fd = -1;
    virtual_usb::MessageReader reader;
  };
  // Serving-thread helpers.
  void AcceptHosts();
  // False when the connection is to be closed.
  bool ReadFromHost(Peer& peer);
  bool FlushToHost();
  void ClosePeer(size_t index);
  void CloseSession();
  bool HandleMessage(uint8_t type, std::string& payload);
  void StartSession(int fd);
  void Refuse(int fd);

  const std::string entry_path_;
  const Identity identity_;
  const Callbacks callbacks_;

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::vector<Peer> peers_;  // serving thread only
  int host_fd_ = -1;         // serving thread only: the session's connection, -1 when none
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<size_t> transfer_size_{kDefaultTransferSize};
  std::atomic<bool> flood_{false};
  std::mutex unplug_mutex_;
  bool unplugged_ = false;
  bool socket_bound_ = false;  // the socket file is ours to remove

  std::mutex out_mutex_;
  std::string pending_bulk_in_;  // raw bytes not yet framed for a connection
  std::string outgoing_;         // framed bytes for the current connection
};

}  // namespace talvoris
