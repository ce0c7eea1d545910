#include "portlib/virtual_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "platform/private_folder.h"
#include "platform/temp_dir.h"
#include "platform/trace.h"

namespace talvoris {

namespace fs = std::filesystem;
using virtual_usb::MessageType;

namespace {

bool ValidEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool MakeDirectory(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st;
  if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (error) *error = "cannot create the folder " + path + ": " + std::strerror(errno);
  return false;
}

// Makes room for the socket: a stale socket (nobody listening) is removed, a live one refuses.
bool ClearSocketPath(const sockaddr_un& addr, std::string* error) {
  struct stat st;
  if (::lstat(addr.sun_path, &st) != 0) return true;
  if (!S_ISSOCK(st.st_mode)) {
    if (error) *error = std::string(addr.sun_path) + " exists and is not a socket";
    return false;
  }
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool alive = probe >= 0 && (::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
                              errno == EAGAIN);
  if (probe >= 0) ::close(probe);
  if (alive) {
    if (error) *error = std::string("another device serves ") + addr.sun_path;
    return false;
  }
  ::unlink(addr.sun_path);
  return true;
}

}  // namespace

std::unique_ptr<VirtualDevice> VirtualDevice::Create(const std::string& bus_dir, const std::string& name,
                                                     Identity identity, Callbacks callbacks, std::string* error) {
  if (!ValidEntryName(name)) {
    if (error) *error = "invalid virtual device name \"" + name + "\"";
    return nullptr;
  }
  // Hosts list only a bus folder of the user's own that others cannot write to: make it so.
  std::string folder_error;
  if (!EnsurePrivateFolder(bus_dir, folder_error)) {
    if (error) *error = "the virtual USB bus folder cannot be used: " + folder_error;
    return nullptr;
  }
  std::error_code ec;
  std::string entry = (fs::absolute(bus_dir, ec) / name).lexically_normal().string();
  if (!MakeDirectory(entry, error)) return nullptr;

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string socket_path = entry + "/socket";
  if (socket_path.size() >= sizeof addr.sun_path) {
    if (error) *error = "socket path too long (at most " + std::to_string(sizeof addr.sun_path - 1) + " bytes): " + socket_path;
    return nullptr;
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  if (!ClearSocketPath(addr, error)) return nullptr;

  // Identity first: a host lists the entry as soon as the socket appears. The files go with the
  // device, so nothing is forced to the disk (that took 10 ms a printer, a second for 100).
  if (!WriteFileAtomically(entry + "/ieee1284_id", identity.device_id + "\n", FileLife::kRunTime) ||
      !WriteFileAtomically(entry + "/serial", identity.serial + "\n", FileLife::kRunTime)) {
    if (error) *error = "cannot write the identity files in " + entry;
    return nullptr;
  }

  std::unique_ptr<VirtualDevice> device(new VirtualDevice(entry, std::move(identity), std::move(callbacks)));
  device->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  device->wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool listening = device->listen_fd_ >= 0 && device->wake_fd_ >= 0 &&
                   ::bind(device->listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  device->socket_bound_ = listening;
  // While one host is served, every other program's listing probe waits in the listen queue
  // (a run over many printers lists the bus once per printer): a short queue would turn a
  // host's open into "busy".
  if (!listening || ::listen(device->listen_fd_, SOMAXCONN) != 0) {
    if (error) *error = "cannot listen on " + socket_path + ": " + std::strerror(errno);
    return nullptr;
  }
  device->thread_ = std::thread(&VirtualDevice::Serve, device.get());
  return device;
}

VirtualDevice::VirtualDevice(std::string entry_path, Identity identity, Callbacks callbacks)
    : entry_path_(std::move(entry_path)), identity_(std::move(identity)), callbacks_(std::move(callbacks)) {}

VirtualDevice::~VirtualDevice() {
  Unplug();
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  for (Peer& peer : peers_) ::close(peer.fd);
}

void VirtualDevice::SendBulkIn(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    pending_bulk_in_.append(bytes);
    if (pending_bulk_in_.size() > kMaxPendingBulkIn)
      pending_bulk_in_.erase(0, pending_bulk_in_.size() - kMaxPendingBulkIn);
  }
  Wake();
}

void VirtualDevice::ClearBulkIn() {
  std::lock_guard<std::mutex> lock(out_mutex_);
  pending_bulk_in_.clear();
}

void VirtualDevice::SetTransferSize(size_t bytes) {
  transfer_size_ = std::clamp<size_t>(bytes, 1, virtual_usb::kMaxPayload);
}

void VirtualDevice::SetFlood(bool on) {
  if (flood_.exchange(on) != on) Wake();
}

void VirtualDevice::DropConnection() {
  drop_ = true;
  Wake();
}

void VirtualDevice::Unplug() {
  std::lock_guard<std::mutex> lock(unplug_mutex_);
  if (unplugged_) return;
  unplugged_ = true;
  // Gone from the directory first, so no host lists or opens it any more.
  if (socket_bound_) ::unlink((entry_path_ + "/socket").c_str());  // never another device's
  ::unlink((entry_path_ + "/ieee1284_id").c_str());
  ::unlink((entry_path_ + "/serial").c_str());
  // The printer lock of hosts (platform/printer_lock.h): nobody talks to a device that has gone.
  if (socket_bound_) ::unlink((entry_path_ + "/lock").c_str());
  ::rmdir(entry_path_.c_str());
  stop_ = true;
  Wake();
  // From a callback the serving thread ends when the callback returns; otherwise wait for it,
  // so the host connection is closed when Unplug returns.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void VirtualDevice::Wake() {
  if (wake_fd_ < 0) return;
  uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;  // a full counter already wakes the thread
}

void VirtualDevice::Serve() {
  std::vector<struct pollfd> fds;
  while (!stop_) {
    if (drop_.exchange(false)) CloseSession();
    bool has_output;
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      has_output = !outgoing_.empty() || (host_fd_ >= 0 && (!pending_bulk_in_.empty() || flood_));
    }
    // Every connection is watched, also while a host has the port: one that asks to open it
    // then is refused at once instead of waiting unseen behind the session. Bulk IN goes out
    // only in a session, never to a listing's probe.
    fds.assign({{wake_fd_, POLLIN, 0}, {peers_.size() < kMaxPeers ? listen_fd_ : -1, POLLIN, 0}});
    for (const Peer& peer : peers_) {
      const bool out = peer.fd == host_fd_ && has_output;
      fds.push_back({peer.fd, static_cast<short>(POLLIN | (out ? POLLOUT : 0)), 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      Trace("virtual device %s: poll failed: %s", entry_path_.c_str(), std::strerror(errno));
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      ssize_t n = ::read(wake_fd_, &count, sizeof count);
      (void)n;
    }
    if (stop_) break;
    // Connections in the order they came; the list changes below, so go by descriptor.
    std::vector<std::pair<int, short>> ready;
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents) ready.emplace_back(fds[i].fd, fds[i].revents);
    for (const auto& [fd, revents] : ready) {
      if (stop_) break;
      auto it = std::find_if(peers_.begin(), peers_.end(), [fd = fd](const Peer& p) { return p.fd == fd; });
      if (it == peers_.end()) continue;  // closed meanwhile
      const size_t index = static_cast<size_t>(it - peers_.begin());
      // Host input first: a host that sent a request and closed still gets its bytes handled.
      if ((revents & (POLLIN | POLLHUP | POLLERR)) && !ReadFromHost(peers_[index])) {
        const auto again = std::find_if(peers_.begin(), peers_.end(), [fd = fd](const Peer& p) { return p.fd == fd; });
        if (again != peers_.end()) ClosePeer(static_cast<size_t>(again - peers_.begin()));
        continue;
      }
      if (drop_ || stop_) continue;  // nothing more for a connection about to be cut
      if (fd == host_fd_ && (revents & POLLOUT) && !FlushToHost()) CloseSession();
    }
    if (fds[1].revents & POLLIN) AcceptHosts();
  }
  while (!peers_.empty()) ClosePeer(peers_.size() - 1);
}

void VirtualDevice::AcceptHosts() {
  while (peers_.size() < kMaxPeers) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    peers_.push_back(Peer{fd, {}});
  }
}

void VirtualDevice::StartSession(int fd) {
  host_fd_ = fd;
  connected_ = true;
  {
    // The answer first, then what the printer held from before: the host finds those bytes
    // waiting as soon as its open returns, as a real printer's unread data is.
    std::lock_guard<std::mutex> lock(out_mutex_);
    outgoing_.clear();
    virtual_usb::AppendMessage(outgoing_, MessageType::kOpened);
    const size_t transfer = transfer_size_.load();
    while (!pending_bulk_in_.empty() && outgoing_.size() < virtual_usb::kMaxPayload) {
      const size_t n = std::min(transfer, pending_bulk_in_.size());
      virtual_usb::AppendMessage(outgoing_, MessageType::kBulkIn, std::string_view(pending_bulk_in_).substr(0, n));
      pending_bulk_in_.erase(0, n);
    }
  }
  if (callbacks_.on_connect) callbacks_.on_connect();
  if (!FlushToHost()) drop_ = true;
}

void VirtualDevice::Refuse(int fd) {
  // Another host has the port: this one is told so at once and let go, as usblp answers a
  // second open with EBUSY. Nothing it sent is handed to the printer.
  std::string message;
  virtual_usb::AppendMessage(message, MessageType::kBusy);
  ssize_t n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;  // a host that left needs no answer
}

void VirtualDevice::CloseSession() {
  auto it = std::find_if(peers_.begin(), peers_.end(), [this](const Peer& p) { return p.fd == host_fd_; });
  if (it != peers_.end()) ClosePeer(static_cast<size_t>(it - peers_.begin()));
}

void VirtualDevice::ClosePeer(size_t index) {
  const int fd = peers_[index].fd;
  ::close(fd);
  peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(index));
  if (fd != host_fd_) return;
  host_fd_ = -1;
  {
    // Framed bytes of this connection are lost with it; raw pending bytes wait for the next.
    std::lock_guard<std::mutex> lock(out_mutex_);
    outgoing_.clear();
  }
  connected_ = false;
  if (callbacks_.on_disconnect) callbacks_.on_disconnect();
}

bool VirtualDevice::ReadFromHost(Peer& peer) {
  const int fd = peer.fd;
  char buf[65536];
  bool open = true;
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      // One buffer per round, then hand the messages over: a device busy in its callback must
      // stop taking data, as a printer with a full buffer does, so the host's writes time out.
      peer.reader.Append(buf, static_cast<size_t>(n));
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    open = false;  // end of stream or error
    break;
  }
  virtual_usb::Message message;
  while (true) {
    // `peer` may move when a callback's work changes the list: look the reader up each time.
    auto it = std::find_if(peers_.begin(), peers_.end(), [fd](const Peer& p) { return p.fd == fd; });
    if (it == peers_.end()) return false;
    auto result = it->reader.Next(message);
    if (result == virtual_usb::MessageReader::Result::kNeedMore) break;
    if (result == virtual_usb::MessageReader::Result::kBad) {
      Trace("virtual device %s: corrupt message stream, dropping the host", entry_path_.c_str());
      return false;
    }
    if (fd != host_fd_) {
      // The first message of a connection asks for the port.
      if (host_fd_ >= 0) {
        Refuse(fd);
        return false;
      }
      StartSession(fd);
      if (static_cast<MessageType>(message.type) == MessageType::kOpen) continue;
    }
    if (!HandleMessage(message.type, message.payload)) return false;
    if (stop_ || drop_) break;  // a callback unplugged the device or dropped the host
  }
  return open;
}

bool VirtualDevice::HandleMessage(uint8_t type, std::string& payload) {
  switch (static_cast<MessageType>(type)) {
    case MessageType::kOpen:
      return true;
    case MessageType::kBulkOut: {
      // The device has the bytes: the host's write of them is done now, as a USB transfer is
      // once the printer took it, whatever the printer then does with them.
      {
        std::lock_guard<std::mutex> lock(out_mutex_);
        virtual_usb::AppendMessage(outgoing_, MessageType::kBulkOutDone);
      }
      if (!FlushToHost()) return false;
      if (callbacks_.on_bulk_out) callbacks_.on_bulk_out(payload);
      return true;
    }
    case MessageType::kGetPortStatus: {
      uint8_t status = callbacks_.port_status ? callbacks_.port_status() : kDefaultPortStatus;
      std::lock_guard<std::mutex> lock(out_mutex_);
      virtual_usb::AppendMessage(outgoing_, MessageType::kPortStatus, std::string_view(reinterpret_cast<const char*>(&status), 1));
      return true;
    }
    case MessageType::kGetDeviceId: {
      std::string id = callbacks_.device_id ? callbacks_.device_id() : identity_.device_id;
      if (id.size() > virtual_usb::kMaxPayload) id.resize(virtual_usb::kMaxPayload);
      std::lock_guard<std::mutex> lock(out_mutex_);
      virtual_usb::AppendMessage(outgoing_, MessageType::kDeviceId, id);
      return true;
    }
    default:
      Trace("virtual device %s: skipped message type %u", entry_path_.c_str(), type);
      return true;
  }
}

bool VirtualDevice::FlushToHost() {
  std::lock_guard<std::mutex> lock(out_mutex_);
  if (host_fd_ < 0) return true;
  while (true) {
    if (outgoing_.empty()) {
      // Frame pending bulk IN one message at a time, so a dropped connection loses at most the
      // message in flight and the rest waits for the next host. A message is one transfer of at
      // most the transfer size: a longer reply reaches the host in several reads, as it does
      // through usblp.
      if (pending_bulk_in_.empty() && flood_) {
        static constexpr char kFloodByte = static_cast<char>(0xA5);
        while (outgoing_.size() < virtual_usb::kMaxPayload)
          virtual_usb::AppendMessage(outgoing_, MessageType::kBulkIn, std::string_view(&kFloodByte, 1));
        continue;
      }
      if (pending_bulk_in_.empty()) return true;
      size_t n = std::min<size_t>(transfer_size_.load(), pending_bulk_in_.size());
      virtual_usb::AppendMessage(outgoing_, MessageType::kBulkIn, std::string_view(pending_bulk_in_).substr(0, n));
      pending_bulk_in_.erase(0, n);
    }
    ssize_t sent = ::send(host_fd_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      outgoing_.erase(0, static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace talvoris
