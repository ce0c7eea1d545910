// The port library over a fake usblp tree and the virtual USB bus.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portlib/device_id.h"
#include "portlib/portlib.h"
#include "portlib/usb_access.h"
#include "portlib/virtual_device.h"
#include "portlib/virtual_protocol.h"
#include "tests/support/temp_folder.h"

namespace talvoris {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// ---------------------------------------------------------------- device IDs and URIs

TEST(UsbUri, BuiltFromDeviceIdAndSerial) {
  struct Case {
    const char* device_id;
    const char* usb_serial;
    const char* uri;
  } cases[] = {
      {"MFG:ABC;MDL:P1;", "SN1", "usb://ABC/P1?serial=SN1"},
      {"MANUFACTURER:Acme Corp;MODEL:Receipt 80;MFG:X;MDL:Y;", "", "usb://Acme%20Corp/Receipt%2080"},
      // The device ID's own serial wins over the USB one; a model repeating the maker drops it.
      {"MFG:ABC;MDL:ABC P1;SN:X9;", "USBSER", "usb://ABC/P1?serial=X9"},
      {"MDL:Acme P2;", "7", "usb://Acme/P2?serial=7"},
      {"CMD:ESC;", "", "usb://Unknown/Unknown"},
      {" mfg : ABC ; mdl : P/1?&#;CLS:PRINTER", " a b ", "usb://ABC/P%2F1%3F%26%23?serial=a%20b"},
      {"MFG:ABC;MDL:P1", "S/N=1&2", "usb://ABC/P1?serial=S%2FN%3D1%262"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildUsbUri(c.device_id, c.usb_serial), c.uri) << c.device_id;
    // Parsing gives back exactly the fields the URI was built from.
    UsbUriFields built = UsbUriFieldsFor(c.device_id, c.usb_serial);
    auto parsed = ParseUsbUri(c.uri);
    ASSERT_TRUE(parsed) << c.uri;
    EXPECT_EQ(parsed->maker, built.maker) << c.uri;
    EXPECT_EQ(parsed->model, built.model) << c.uri;
    EXPECT_EQ(parsed->serial, built.serial) << c.uri;
  }
}

TEST(UsbUri, ParseRejectsOtherSchemesAndIgnoresOtherParameters) {
  EXPECT_FALSE(ParseUsbUri("socket://10.0.0.5:9100"));
  EXPECT_FALSE(ParseUsbUri("usb://ABC"));
  EXPECT_FALSE(ParseUsbUri("usb:///P1"));
  auto f = ParseUsbUri("USB://A%20B/P%31?interface=1&serial=Z%2");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->maker, "A B");
  EXPECT_EQ(f->model, "P1");
  EXPECT_EQ(f->serial, "Z%2");  // a broken escape stays as it is
}

TEST(UsbUri, FindsPortBySerialElseByMakerAndModel) {
  std::vector<UsbPortEntry> ports(3);
  ports[0].port_name = "USB001";
  ports[0].uri = "usb://ABC/P1?serial=111";
  ports[1].port_name = "USB002";
  ports[1].uri = "usb://ABC/P1?serial=222";
  ports[2].port_name = "USB003";
  ports[2].uri = "usb://Acme%20Corp/R%2080";
  struct Case {
    const char* uri;
    const char* port;  // nullptr: no match
  } cases[] = {
      {"usb://ABC/P1?serial=222", "USB002"},
      {"usb://abc/p1", "USB001"},                  // no serial: first with maker and model
      {"usb://ABC/P1?serial=333", nullptr},        // a serial that is not attached
      {"usb://ACME%20corp/r%2080", "USB003"},
      {"usb://Other/P1", nullptr},
      {"parallel:/dev/lp0", nullptr},
      // Queues of our own backend name printers the same way.
      {"talvoris://ABC/P1?serial=111", "USB001"},
      {"TALVORIS://acme%20corp/R%2080", "USB003"},
      {"talvorisx://ABC/P1?serial=111", nullptr},
  };
  for (const Case& c : cases) {
    auto found = FindUsbPortByUri(ports, c.uri);
    if (c.port) {
      ASSERT_TRUE(found) << c.uri;
      EXPECT_EQ(found->port_name, c.port) << c.uri;
    } else {
      EXPECT_FALSE(found) << c.uri;
    }
  }
}

// A device the user may not open: the explanation names the device, its owner, group and mode,
// the udev rule, and the group to join where joining it lets the user in.
TEST(UsbAccess, ExplanationNamesTheDeviceItsModeAndTheFixes) {
  TempFolder tmp;
  // A group other than root's that the test may give its file: its own, or lp's as root.
  const group* lp = ::getgrnam("lp");
  const gid_t other = ::getegid() != 0 ? ::getegid() : lp ? lp->gr_gid : 7;
  struct Case {
    mode_t mode;
    bool group_fix;
  } cases[] = {{0660, true}, {0600, false}, {0640, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string device = tmp.Write("lp0", "");
    ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), other), 0);
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
    const std::string text = NoAccessExplanation(device);
    char mode[32];
    std::snprintf(mode, sizeof mode, "mode %04o)", static_cast<unsigned>(c.mode));
    EXPECT_NE(text.find("printer " + device + " (owner "), std::string::npos) << text;
    EXPECT_NE(text.find(mode), std::string::npos) << text;
    EXPECT_NE(text.find("70-talvoris-printers.rules"), std::string::npos) << text;
    EXPECT_EQ(text.find("adduser ") != std::string::npos, c.group_fix) << text;
  }
  // A device that has gone still gets the fixes, with usblp's usual group.
  EXPECT_NE(NoAccessExplanation(tmp.File("gone")).find("to the group lp"), std::string::npos);
}

// Takes the override of file modes out of this thread's effective capabilities while it lives,
// so that root is held to the mode bits as any user is (a normal user has nothing to take).
class WithoutModeOverride {
 public:
  WithoutModeOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutModeOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  bool Active() const { return active_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

// An open refused for lack of permission is noted for the whole process, also when a worker
// thread met it, and told apart from a device the user may open or one that has gone.
TEST(UsbAccess, RefusalsAreNotedProcessWideAndToldFromOtherFailures) {
  TempFolder tmp;
  const std::string closed = tmp.File("lp0"), open = tmp.File("lp1");
  ASSERT_EQ(::mkfifo(closed.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
  ASSERT_EQ(::mkfifo(open.c_str(), 0600), 0);
  const uint64_t before = NoAccessCount();
  {
    WithoutModeOverride held;
    ASSERT_TRUE(::geteuid() != 0 || held.Active());
    EXPECT_TRUE(DeviceRefusesAccess(closed));
    EXPECT_FALSE(DeviceRefusesAccess(open));
    EXPECT_FALSE(DeviceRefusesAccess(tmp.File("gone")));
    // Reads and writes run on worker threads: what one meets, the window's thread sees.
    std::thread([&] {
      WithoutModeOverride worker;
      EXPECT_EQ(OpenUsbPortPath(closed), kInvalidPortHandle);
      EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    }).join();
  }
  EXPECT_EQ(NoAccessSince(before), closed);
  EXPECT_EQ(NoAccessCount(), before + 1);
  // Nothing after the count taken now: an open that works and a device that has gone are no
  // refusals.
  const uint64_t after = NoAccessCount();
  const PortHandle h = OpenUsbPortPath(open);
  EXPECT_NE(h, kInvalidPortHandle);
  CloseUSBPort(h);
  EXPECT_EQ(OpenUsbPortPath(tmp.File("gone")), kInvalidPortHandle);
  EXPECT_EQ(NoAccessSince(after), std::nullopt);
}

// ---------------------------------------------------------------- message stream

TEST(VirtualProtocol, MessagesSurviveAnySplitAndOversizeIsRejected) {
  std::string stream;
  virtual_usb::AppendMessage(stream, virtual_usb::MessageType::kBulkOut, "hello");
  virtual_usb::AppendMessage(stream, virtual_usb::MessageType::kGetPortStatus);
  virtual_usb::AppendMessage(stream, virtual_usb::MessageType::kBulkIn, std::string(70000 / 2, 'x'));
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
    virtual_usb::MessageReader reader;
    std::vector<virtual_usb::Message> got;
    for (size_t at = 0; at < stream.size(); at += piece) {
      reader.Append(stream.data() + at, std::min(piece, stream.size() - at));
      virtual_usb::Message m;
      while (reader.Next(m) == virtual_usb::MessageReader::Result::kMessage) got.push_back(m);
    }
    ASSERT_EQ(got.size(), 3u) << piece;
    EXPECT_EQ(got[0].type, 0x01);
    EXPECT_EQ(got[0].payload, "hello");
    EXPECT_EQ(got[1].type, 0x03);
    EXPECT_EQ(got[1].payload, "");
    EXPECT_EQ(got[2].payload.size(), 35000u);
    EXPECT_EQ(reader.Buffered(), 0u);
  }
  virtual_usb::MessageReader reader;
  const uint8_t oversize[] = {0x02, 0x01, 0x00, 0x01, 0x00};  // 65537 bytes announced
  reader.Append(oversize, sizeof oversize);
  virtual_usb::Message m;
  EXPECT_EQ(reader.Next(m), virtual_usb::MessageReader::Result::kBad);
}

// ---------------------------------------------------------------- fixture

// Points the three roots into a temporary folder and restores the environment afterwards.
class PortlibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loosest umask users get (Debian 13's default): whatever a test lays out must have
    // the modes it means, never those a stricter umask happens to give.
    saved_umask_ = ::umask(0002);
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    fs::create_directories(Sys());
    fs::create_directories(Dev() + "/usb");
    setenv("TALVORIS_SYSFS_ROOT", Sys().c_str(), 1);
    setenv("TALVORIS_DEV_ROOT", Dev().c_str(), 1);
    setenv("TALVORIS_VIRTUAL_USB", Bus().c_str(), 1);
  }
  void TearDown() override {
    devices_.clear();
    for (auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
    USBPrintRefresh();  // leave no listing that points into the removed folder
    ::umask(saved_umask_);
  }

  std::string Sys() const { return tmp_.File("sys"); }
  std::string Dev() const { return tmp_.File("dev"); }
  std::string Bus() const { return tmp_.File("bus"); }
  // A bus entry folder laid out by hand, in a bus folder closed to others as the port library
  // wants it.
  std::string MakeBusEntry(const std::string& name) const {
    if (!fs::exists(Bus())) {
      fs::create_directory(Bus());
      fs::permissions(Bus(), fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::create_directories(Bus() + "/" + name);
    return Bus() + "/" + name;
  }

  // One usblp printer as the kernel shows it: the class device links to the printer interface,
  // whose parent is the USB device (idVendor, serial). `hub_serial` puts a hub with a serial of
  // its own above the printer. The /dev node is a FIFO so reads and writes can be watched.
  struct FakeLp {
    std::string name;
    std::string device_id;
    std::optional<std::string> serial;
    bool dev_node;
    std::optional<std::string> hub_serial;
  };
  void AddLp(const std::string& name, const std::string& device_id, std::optional<std::string> serial,
             bool dev_node = true, std::optional<std::string> hub_serial = std::nullopt) {
    AddLpNode({name, device_id, std::move(serial), dev_node, std::move(hub_serial)});
  }
  void AddLpNode(const FakeLp& lp) {
    std::string usb = Sys() + "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    if (lp.hub_serial) {
      tmp_.Write("sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/idVendor", "05e3\n");
      tmp_.Write("sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/serial", *lp.hub_serial + "\n");
    }
    std::string port = "1-1." + lp.name.substr(2);
    std::string device = usb + "/" + port;
    std::string intf = device + "/" + port + ":1.0";
    fs::create_directories(intf + "/usbmisc/" + lp.name);
    WriteText(device + "/idVendor", "0483\n");
    if (lp.serial) WriteText(device + "/serial", *lp.serial + "\n");
    WriteText(intf + "/ieee1284_id", lp.device_id + "\n");
    fs::create_directory_symlink("../../../" + port + ":1.0", intf + "/usbmisc/" + lp.name + "/device");
    fs::create_directories(Sys() + "/class/usbmisc");
    fs::create_directory_symlink(fs::relative(intf + "/usbmisc/" + lp.name, Sys() + "/class/usbmisc"),
                                 Sys() + "/class/usbmisc/" + lp.name);
    if (lp.dev_node) {
      ASSERT_EQ(::mkfifo((Dev() + "/usb/" + lp.name).c_str(), 0600), 0);
    }
  }

  static void WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  // A test printer on the virtual bus that records what the host writes.
  struct TestDevice {
    std::mutex mutex;
    std::condition_variable changed;
    std::string received;
    std::atomic<uint8_t> status{0x18};
    bool number_answers = false;  // answer status requests 1, 2, 3, ... instead
    std::atomic<int> status_requests{0};
    std::function<void(std::string_view)> on_write;  // extra reaction to a host write

    // Waits until at least `n` bytes have arrived (at most 10 s, so a fault cannot hang).
    std::string WaitReceived(size_t n) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= n; });
      return received;
    }
    // Last, so it is unplugged (its thread stopped) before the fields its callbacks use go.
    std::unique_ptr<VirtualDevice> device;
  };

  TestDevice& AddDevice(const std::string& name, const std::string& device_id, const std::string& serial) {
    auto td = std::make_unique<TestDevice>();
    TestDevice* raw = td.get();
    VirtualDevice::Callbacks cb;
    cb.on_bulk_out = [raw](std::string_view bytes) {
      {
        std::lock_guard<std::mutex> lock(raw->mutex);
        raw->received.append(bytes);
      }
      raw->changed.notify_all();
      if (raw->on_write) raw->on_write(bytes);
    };
    cb.port_status = [raw] {
      int n = ++raw->status_requests;
      if (!raw->number_answers) return raw->status.load();
      // Later answers come slowly, so an earlier answer reaches the host on its own.
      if (n > 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return static_cast<uint8_t>(n);
    };
    std::string error;
    raw->device = VirtualDevice::Create(Bus(), name, {device_id, serial}, cb, &error);
    EXPECT_TRUE(raw->device) << error;
    devices_.push_back(std::move(td));
    return *raw;
  }

  static constexpr const char* kVars[] = {"TALVORIS_SYSFS_ROOT", "TALVORIS_DEV_ROOT", "TALVORIS_VIRTUAL_USB"};
  TempFolder tmp_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  mode_t saved_umask_ = 022;
  std::vector<std::unique_ptr<TestDevice>> devices_;
};

std::string HwidPort(int index, std::string* device_id = nullptr) {
  char port[1024] = "x", id[1024] = "x";
  GetUSBHWID(index, port, sizeof port, id, sizeof id);
  if (device_id) *device_id = id;
  return port;
}

std::string FileName(int index) {
  char path[1024] = "x";
  uint32_t size = sizeof path;
  GetUSBPrintFileName(index, path, &size);
  return path;
}

// ---------------------------------------------------------------- usblp listing and I/O

TEST_F(PortlibTest, UsblpDevicesAreListedFromSysfsInLpOrder) {
  AddLp("lp10", "MFG:ABC;MDL:P10;", "S10");
  AddLp("lp2", "MFG:Acme Corp;MDL:Passbook 2;CMD:ESC;", std::nullopt, true, "HUBSERIAL");
  AddLp("lp0", "MFG:ABC;MDL:P0;", "S0");
  AddLp("lp3", "MFG:ABC;MDL:P3;", "S3", /*dev_node=*/false);  // no /dev node: not usable
  fs::create_directories(Sys() + "/class/usbmisc/hiddev0");       // other usbmisc devices

  struct Expect {
    const char* port;
    const char* node;
    const char* device_id;
    const char* serial;
    const char* uri;
  } expected[] = {
      {"USB001", "lp0", "MFG:ABC;MDL:P0;", "S0", "usb://ABC/P0?serial=S0"},
      // The printer has no serial; the hub's above it must not be taken for it.
      {"USB002", "lp2", "MFG:Acme Corp;MDL:Passbook 2;CMD:ESC;", "", "usb://Acme%20Corp/Passbook%202"},
      {"USB003", "lp10", "MFG:ABC;MDL:P10;", "S10", "usb://ABC/P10?serial=S10"},
  };
  ASSERT_EQ(USBPrintRefresh(), 3);
  std::vector<UsbPortEntry> entries = CurrentUsbPorts();
  ASSERT_EQ(entries.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const Expect& e = expected[i];
    std::string device_id;
    EXPECT_EQ(HwidPort(i, &device_id), e.port);
    EXPECT_EQ(device_id, e.device_id);
    EXPECT_EQ(FileName(i), Dev() + "/usb/" + e.node);
    EXPECT_EQ(entries[i].port_name, e.port);
    EXPECT_EQ(entries[i].device_path, Dev() + "/usb/" + e.node);
    EXPECT_EQ(entries[i].device_id, e.device_id);
    EXPECT_EQ(entries[i].serial, e.serial);
    EXPECT_EQ(entries[i].uri, e.uri);
    EXPECT_EQ(entries[i].bus, "usblp");
  }
}

TEST_F(PortlibTest, ListingBuffersAndIndexesAreChecked) {
  AddLp("lp0", "MFG:ABC;MDL:P0;" + std::string(2000, 'Z') + ";", "S0");
  ASSERT_EQ(USBPrintRefresh(), 1);
  const std::string path = Dev() + "/usb/lp0";

  // The path needs its whole length; the size reports what it needs.
  char small[8] = "x";
  uint32_t size = sizeof small;
  EXPECT_EQ(GetUSBPrintFileName(0, small, &size), 0);
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(size, path.size() + 1);
  char exact[1024];
  EXPECT_EQ(GetUSBPrintFileName(0, exact, &size), 1);
  EXPECT_EQ(exact, path);

  // A long device ID is cut to the buffer, its leading fields intact.
  std::string device_id;
  EXPECT_EQ(HwidPort(0, &device_id), "USB001");
  EXPECT_EQ(device_id.size(), 1023u);
  EXPECT_EQ(device_id.substr(0, 15), "MFG:ABC;MDL:P0;");
  EXPECT_EQ(CurrentUsbPorts()[0].device_id.size(), 2016u);  // the C++ listing keeps it whole

  for (int bad : {-1, 1, INT32_MAX, INT32_MIN}) {
    SetLastError(0);
    EXPECT_EQ(FileName(bad), "") << bad;
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter) << bad;
    std::string id = "x";
    EXPECT_EQ(HwidPort(bad, &id), "") << bad;
    EXPECT_EQ(id, "") << bad;
  }
}

TEST_F(PortlibTest, UsblpNodeReadsWritesAndTimesOut) {
  AddLp("lp0", "MFG:ABC;MDL:P0;", "S0");
  ASSERT_EQ(USBPrintRefresh(), 1);
  // The test's end of the FIFO that stands in for the printer.
  int printer = ::open((Dev() + "/usb/lp0").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(printer, 0);

  PortHandle h = OpenPrinterUSBPort(1);
  ASSERT_NE(h, kInvalidPortHandle);
  const uint8_t cmd[] = {0x1B, 0x1D, 0x1E, 0x05, 0x1B, 0x1D, 0x1F};
  SetLastError(99);
  EXPECT_EQ(WritePort(h, cmd, sizeof cmd, kWritePortTimeoutMs), 7);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  char got[16] = {};
  ASSERT_EQ(::read(printer, got, sizeof got), 7);
  EXPECT_EQ(std::memcmp(got, cmd, 7), 0);

  ASSERT_EQ(::write(printer, "reply", 5), 5);
  uint8_t buf[64];
  SetLastError(99);
  EXPECT_EQ(ReadPort(h, buf, sizeof buf, 1000), 5);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "reply");

  SetLastError(0);
  EXPECT_EQ(ReadPort(h, buf, sizeof buf, 50), 0);
  EXPECT_EQ(GetLastError(), kErrorTimeout);

  // A FIFO has no printer status request; the failure is reported, not a made-up byte.
  uint8_t status = 0xAA;
  EXPECT_FALSE(GetUsbPortStatusByte(h, status));
  EXPECT_NE(GetLastError(), kErrorSuccess);
  EXPECT_EQ(status, 0xAA);
  // Without the device ID request the ID comes from sysfs.
  std::string id;
  EXPECT_TRUE(GetUsbPortDeviceId(h, id));
  EXPECT_EQ(id, "MFG:ABC;MDL:P0;");

  EXPECT_EQ(CloseUSBPort(h), 1);
  ::close(printer);
}

TEST_F(PortlibTest, RegularFilesAreNotPorts) {
  std::string file = tmp_.Write("plain.prn", "");
  EXPECT_EQ(OpenUsbPortPath(file), kInvalidPortHandle);
  EXPECT_EQ(OpenUsbPortPath(tmp_.File("missing")), kInvalidPortHandle);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

// ---------------------------------------------------------------- virtual bus

TEST_F(PortlibTest, VirtualDevicesFollowUsblpInEntryOrder) {
  AddLp("lp0", "MFG:ABC;MDL:P0;", "S0");
  AddDevice("10", "MFG:ABC;MDL:V10;", "V10");
  AddDevice("2", "MFG:ABC;MDL:V2;", "V2");
  AddDevice("printer", "MFG:ABC;MDL:VP;", "");
  MakeBusEntry("9");  // an entry without a socket is not a printer
  // A socket nobody listens on any more, as a crashed emulator leaves it.
  MakeBusEntry("3");
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = Bus() + "/3/socket";
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    tmp_.Write("bus/3/ieee1284_id", "MFG:ABC;MDL:DEAD;\n");
  }

  std::vector<UsbPortEntry> entries = RefreshUsbPorts();
  struct Expect {
    const char* port;
    const char* bus;
    const char* uri;
    std::string path;
  } expected[] = {
      {"USB001", "usblp", "usb://ABC/P0?serial=S0", Dev() + "/usb/lp0"},
      {"USB002", "virtual", "usb://ABC/V2?serial=V2", Bus() + "/2/socket"},
      {"USB003", "virtual", "usb://ABC/V10?serial=V10", Bus() + "/10/socket"},
      {"USB004", "virtual", "usb://ABC/VP", Bus() + "/printer/socket"},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].port_name, expected[i].port);
    EXPECT_EQ(entries[i].bus, expected[i].bus);
    EXPECT_EQ(entries[i].uri, expected[i].uri);
    EXPECT_EQ(entries[i].device_path, expected[i].path);
    EXPECT_EQ(FileName(static_cast<int>(i)), expected[i].path);
  }
  EXPECT_EQ(USBPrintRefresh(), 4);

  // Unplugging removes the entry; the next listing closes the gap.
  devices_[1]->device->Unplug();
  EXPECT_FALSE(fs::exists(Bus() + "/2"));
  entries = RefreshUsbPorts();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].uri, "usb://ABC/V10?serial=V10");
  EXPECT_EQ(entries[1].port_name, "USB002");
}

TEST_F(PortlibTest, VirtualWriteReadStatusAndDeviceId) {
  TestDevice& dev = AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  VirtualDevice* device = dev.device.get();
  dev.on_write = [device](std::string_view bytes) {
    if (bytes.find("ping") != std::string_view::npos) device->SendBulkIn("pong");
  };
  ASSERT_EQ(USBPrintRefresh(), 1);
  PortHandle h = OpenPrinterUSBPort(1);
  ASSERT_NE(h, kInvalidPortHandle);

  // A large write arrives whole and in order, cut into any number of bulk messages.
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  EXPECT_EQ(WritePort(h, reinterpret_cast<const uint8_t*>(big.data()), static_cast<int32_t>(big.size()), 2000), 100000);
  EXPECT_EQ(dev.WaitReceived(big.size()), big);

  EXPECT_EQ(WritePort(h, reinterpret_cast<const uint8_t*>("ping"), 4, 2000), 4);
  uint8_t buf[64];
  SetLastError(99);
  EXPECT_EQ(ReadPort(h, buf, sizeof buf, 5000), 4);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "pong");

  // Nothing more to read: time-out with 1460.
  SetLastError(0);
  EXPECT_EQ(ReadPort(h, buf, sizeof buf, 100), 0);
  EXPECT_EQ(GetLastError(), kErrorTimeout);

  // A read smaller than what is waiting leaves the rest for the next read.
  device->SendBulkIn("0123456789");
  std::string joined;
  for (int i = 0; i < 10 && joined.size() < 10; ++i) {
    int n = ReadPort(h, buf, 4, 2000);
    ASSERT_EQ(GetLastError(), kErrorSuccess);
    ASSERT_LE(n, 4);
    joined.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  EXPECT_EQ(joined, "0123456789");

  // Class requests are answered beside the bulk data, which stays readable.
  device->SendBulkIn("late");
  for (uint8_t want : {uint8_t{0x18}, uint8_t{0x1F}, uint8_t{0x00}}) {
    dev.status = want;
    uint8_t status = 0xAA;
    EXPECT_TRUE(GetUsbPortStatusByte(h, status));
    EXPECT_EQ(status, want);
  }
  std::string id;
  EXPECT_TRUE(GetUsbPortDeviceId(h, id));
  EXPECT_EQ(id, "MFG:ABC;MDL:P1;");
  EXPECT_EQ(ReadPort(h, buf, sizeof buf, 2000), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "late");

  EXPECT_EQ(CloseUSBPort(h), 1);

  // By path, as the status queries of the dialogs do it.
  dev.status = 0x5A;
  uint8_t status = 0;
  EXPECT_TRUE(ReadUsbStatusByteAt(Bus() + "/1/socket", status));
  EXPECT_EQ(status, 0x5A);
}

// Like usblp, a read hands over at most one transfer, however much is waiting and however
// large the read; a read smaller than the transfer leaves the rest of it for the next read.
TEST_F(PortlibTest, AReadHandsOverAtMostOneTransfer) {
  TestDevice& dev = AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  VirtualDevice& device = *dev.device;
  ASSERT_EQ(USBPrintRefresh(), 1);
  PortHandle h = OpenPrinterUSBPort(1);
  ASSERT_NE(h, kInvalidPortHandle);
  std::string reply(3000, '\0');
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>(i * 13);

  struct Case {
    size_t transfer;
    int32_t capacity;
    std::vector<int32_t> counts;
  } cases[] = {
      {VirtualDevice::kDefaultTransferSize, 32767, {1024, 1024, 952}},
      {64, 32767, std::vector<int32_t>(46, 64)},
      {1024, 1000, {1000, 24, 1000, 24, 952}},
  };
  cases[1].counts.push_back(3000 - 46 * 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.transfer) + "-byte transfers, reads of " + std::to_string(c.capacity));
    device.SetTransferSize(c.transfer);
    device.SendBulkIn(reply);
    // Everything has arrived at the host before the first read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<uint8_t> buf(static_cast<size_t>(c.capacity));
    std::string got;
    std::vector<int32_t> counts;
    while (got.size() < reply.size()) {
      const int32_t n = ReadPort(h, buf.data(), c.capacity, 2000);
      ASSERT_EQ(GetLastError(), kErrorSuccess);
      counts.push_back(n);
      got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(got, reply);
  }
  EXPECT_EQ(CloseUSBPort(h), 1);
}

TEST_F(PortlibTest, DeviceThatDisappearsMidReadFailsWithoutWaiting) {
  TestDevice& dev = AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  ASSERT_EQ(USBPrintRefresh(), 1);
  PortHandle h = OpenPrinterUSBPort(1);
  ASSERT_NE(h, kInvalidPortHandle);
  // The printer takes the command, then goes away while the host waits for the reply.
  std::thread unplugger([&dev] {
    dev.WaitReceived(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dev.device->Unplug();
  });
  EXPECT_EQ(WritePort(h, reinterpret_cast<const uint8_t*>("cmd"), 3, 2000), 3);
  uint8_t buf[64];
  SetLastError(0);
  // A generous time-out: a read that waited it out would report 1460, not a lost device.
  EXPECT_EQ(ReadPort(h, buf, sizeof buf, 30000), 0);
  EXPECT_EQ(GetLastError(), kErrorDeviceNotConnected);
  unplugger.join();

  // Everything after that fails at once as well.
  EXPECT_EQ(WritePort(h, reinterpret_cast<const uint8_t*>("cmd"), 3, 2000), kWritePortFailed);
  EXPECT_EQ(GetLastError(), kErrorDeviceNotConnected);
  uint8_t status;
  EXPECT_FALSE(GetUsbPortStatusByte(h, status));
  EXPECT_EQ(CloseUSBPort(h), 1);
  EXPECT_EQ(USBPrintRefresh(), 0);
  EXPECT_EQ(OpenPrinterUSBPort(1), kInvalidPortHandle);
}

TEST_F(PortlibTest, DroppedConnectionEndsTheReadAndTheDeviceServesTheNextHost) {
  TestDevice& dev = AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  VirtualDevice* device = dev.device.get();
  dev.on_write = [device](std::string_view bytes) {
    if (bytes == "drop") device->DropConnection();
    else device->SendBulkIn("ok");
  };
  ASSERT_EQ(USBPrintRefresh(), 1);
  PortHandle h = OpenPrinterUSBPort(1);
  ASSERT_NE(h, kInvalidPortHandle);
  EXPECT_EQ(WritePort(h, reinterpret_cast<const uint8_t*>("drop"), 4, 2000), 4);
  uint8_t buf[16];
  EXPECT_EQ(ReadPort(h, buf, sizeof buf, 30000), 0);
  EXPECT_EQ(GetLastError(), kErrorDeviceNotConnected);
  CloseUSBPort(h);

  h = OpenPrinterUSBPort(1);
  ASSERT_NE(h, kInvalidPortHandle);
  EXPECT_EQ(WritePort(h, reinterpret_cast<const uint8_t*>("again"), 5, 2000), 5);
  EXPECT_EQ(ReadPort(h, buf, sizeof buf, 5000), 2);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  CloseUSBPort(h);
}

TEST_F(PortlibTest, BytesSentWithoutAHostWaitForTheNextSessionNotForListings) {
  TestDevice& dev = AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  dev.device->SendBulkIn("stale reply");
  // Listings connect to see whether the device is alive; they must not swallow its data.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(USBPrintRefresh(), 1);
  PortHandle h = OpenPrinterUSBPort(1);
  ASSERT_NE(h, kInvalidPortHandle);
  std::string got;
  uint8_t buf[64];
  while (got.size() < 11) {
    int n = ReadPort(h, buf, sizeof buf, 2000);
    if (GetLastError() != kErrorSuccess) break;
    got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "stale reply");
  CloseUSBPort(h);
}

// Many programs at once (a run over 100 printers) list the bus while a printer is busy with one
// of them: their liveness probes must not keep the printer from the next host once it is free.
// While one host has it open, another's open is refused as busy at once (as usblp answers
// EBUSY) rather than queued: bytes written through a queued open would reach the printer only
// after the program had been told they were written.
TEST_F(PortlibTest, ASecondOpenIsRefusedAsBusyAndListingsDoNotLockTheNextHostOut) {
  TestDevice& dev = AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  dev.on_write = [device = dev.device.get()](std::string_view) { device->SendBulkIn("ok"); };
  ASSERT_EQ(USBPrintRefresh(), 1);
  PortHandle first = OpenPrinterUSBPort(1);
  ASSERT_NE(first, kInvalidPortHandle);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(USBPrintRefresh(), 1);
  SetLastError(0);
  EXPECT_EQ(OpenPrinterUSBPort(1), kInvalidPortHandle);
  EXPECT_EQ(GetLastError(), kErrorBusy);
  EXPECT_EQ(OpenUsbPortPathWhenFree(FileName(0), 100), kInvalidPortHandle);
  EXPECT_EQ(GetLastError(), kErrorBusy);
  EXPECT_EQ(dev.received, "") << "a refused open handed bytes to the printer";
  // Waiting for the printer: it is free once the first host lets go.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CloseUSBPort(first);
  });
  PortHandle next = OpenPrinterUSBPortWhenFree(1, 10000);
  release.join();
  ASSERT_NE(next, kInvalidPortHandle) << "last error " << GetLastError();
  EXPECT_EQ(WritePort(next, reinterpret_cast<const uint8_t*>("hello"), 5, 5000), 5);
  uint8_t buf[16];
  EXPECT_EQ(ReadPort(next, buf, sizeof buf, 10000), 2);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  CloseUSBPort(next);
}

// A write is done when the printer has taken the bytes, not when they sit in a buffer on the
// way. A printer that takes each transfer slowly (it handles one before it takes the next) has
// handled all but the last when WritePort returns, and that one follows without another write.
TEST_F(PortlibTest, AWriteIsDoneOnlyWhenThePrinterTookTheBytes) {
  TestDevice& dev = AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  dev.on_write = [](std::string_view) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
  ASSERT_EQ(USBPrintRefresh(), 1);
  const std::string data(100000, 'd');
  PortHandle h = OpenPrinterUSBPort(1);
  ASSERT_NE(h, kInvalidPortHandle);
  ASSERT_EQ(WritePort(h, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()), 10000),
            static_cast<int32_t>(data.size()));
  size_t handled = 0;
  {
    std::lock_guard<std::mutex> lock(dev.mutex);
    handled = dev.received.size();
  }
  EXPECT_GE(handled, data.size() - virtual_usb::kBulkChunk);
  CloseUSBPort(h);
  EXPECT_EQ(dev.WaitReceived(data.size()).size(), data.size());
}

// A listing tells a live device from a dead one without connecting to it: with 100 printers
// and a program per printer listing them all, the connections were most of the work, and each
// woke the printer for nothing.
TEST_F(PortlibTest, AListingDoesNotConnectToTheDevices) {
  MakeBusEntry("1");
  tmp_.Write("bus/1/ieee1284_id", "MFG:ABC;MDL:P1;\n");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = Bus() + "/1/socket";
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 64), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(USBPrintRefresh(), 1);
  EXPECT_EQ(::accept(fd, nullptr, nullptr), -1) << "a listing connected to the device";
  EXPECT_EQ(errno, EAGAIN);
  ::close(fd);
  EXPECT_EQ(USBPrintRefresh(), 0);
}

// A hundred printers on the bus: USB001 ... USB100 in the entries' numeric order, each reachable.
TEST_F(PortlibTest, AHundredPrintersAreListedInOrderAndEachOpens) {
  for (int n = 100; n >= 1; --n) {
    TestDevice& dev = AddDevice(std::to_string(n), "MFG:ABC;MDL:P;", "SN" + std::to_string(n));
    dev.on_write = [device = dev.device.get(), n](std::string_view) { device->SendBulkIn(std::to_string(n)); };
  }
  const std::vector<UsbPortEntry> entries = RefreshUsbPorts();
  ASSERT_EQ(entries.size(), 100u);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    EXPECT_EQ(entries[i].port_name, "USB" + std::string(3 - std::min<size_t>(3, number.size()), '0') + number);
    EXPECT_EQ(entries[i].serial, "SN" + std::to_string(i + 1));
  }
  for (const int n : {1, 10, 99, 100}) {
    PortHandle h = OpenPrinterUSBPort(n);
    ASSERT_NE(h, kInvalidPortHandle) << n;
    EXPECT_EQ(WritePort(h, reinterpret_cast<const uint8_t*>("?"), 1, 5000), 1);
    uint8_t buf[8];
    const int got = ReadPort(h, buf, sizeof buf, 10000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(std::max(got, 0))), std::to_string(n));
    CloseUSBPort(h);
  }
}

TEST_F(PortlibTest, WriteToADeviceThatStopsTakingDataTimesOutWithThePartialCount) {
  TestDevice& dev = AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  dev.on_write = [released](std::string_view) { released.wait(); };  // a printer busy forever
  ASSERT_EQ(USBPrintRefresh(), 1);
  PortHandle h = OpenPrinterUSBPort(1);
  ASSERT_NE(h, kInvalidPortHandle);
  std::string big(8 << 20, 'x');  // far more than the socket buffers hold
  SetLastError(0);
  int32_t n = WritePort(h, reinterpret_cast<const uint8_t*>(big.data()), static_cast<int32_t>(big.size()), 200);
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, static_cast<int32_t>(big.size()));
  release.set_value();
  CloseUSBPort(h);
}

TEST_F(PortlibTest, StatusRequestToASilentDeviceTimesOut) {
  TestDevice& dev = AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  dev.number_answers = true;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  dev.on_write = [released](std::string_view) { released.wait(); };  // stuck, answers nothing
  ASSERT_EQ(USBPrintRefresh(), 1);
  PortHandle h = OpenPrinterUSBPort(1);
  ASSERT_NE(h, kInvalidPortHandle);
  ASSERT_EQ(WritePort(h, reinterpret_cast<const uint8_t*>("x"), 1, 2000), 1);
  uint8_t status = 0xAA;
  EXPECT_FALSE(GetUsbPortStatusByte(h, status, 100));
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  EXPECT_EQ(status, 0xAA);
  release.set_value();
  // The late answer (1) to the timed-out request does not stand in for the next one (2).
  EXPECT_TRUE(GetUsbPortStatusByte(h, status));
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(GetUsbPortStatusByte(h, status));
  EXPECT_EQ(status, 3);
  CloseUSBPort(h);
}

TEST_F(PortlibTest, NumberingAndHandlesAreChecked) {
  AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  AddDevice("2", "MFG:ABC;MDL:P2;", "SN2");
  ASSERT_EQ(USBPrintRefresh(), 2);

  // Opening counts from 1: 0 is not a printer, n is the last one.
  for (int32_t bad : {0, -1, 3, INT32_MAX, INT32_MIN}) {
    SetLastError(0);
    EXPECT_EQ(OpenPrinterUSBPort(bad), kInvalidPortHandle) << bad;
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter) << bad;
  }
  PortHandle second = OpenPrinterUSBPort(2);
  ASSERT_NE(second, kInvalidPortHandle);
  std::string id;
  ASSERT_TRUE(GetUsbPortDeviceId(second, id));
  EXPECT_EQ(id, "MFG:ABC;MDL:P2;");

  PortHandle closed = OpenPrinterUSBPort(1);
  ASSERT_NE(closed, kInvalidPortHandle);
  EXPECT_NE(closed, second);
  EXPECT_EQ(CloseUSBPort(closed), 1);
  const uint8_t byte = 0;
  uint8_t buf[4];
  for (PortHandle bad : {kInvalidPortHandle, PortHandle{0}, closed, PortHandle{123456}}) {
    SetLastError(0);
    EXPECT_EQ(WritePort(bad, &byte, 1, 100), kWritePortFailed) << bad;
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle) << bad;
    SetLastError(0);
    EXPECT_EQ(ReadPort(bad, buf, sizeof buf, 100), 0) << bad;
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle) << bad;
    EXPECT_EQ(CloseUSBPort(bad), 0) << bad;
  }
  // Bad arguments on a good handle.
  EXPECT_EQ(WritePort(second, nullptr, 1, 100), kWritePortFailed);
  EXPECT_EQ(WritePort(second, &byte, -1, 100), kWritePortFailed);
  EXPECT_EQ(WritePort(second, &byte, 0, 100), 0);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_EQ(ReadPort(second, nullptr, 4, 100), 0);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(CloseUSBPort(second), 1);
}

// Whoever can write to the bus folder can put a printer in it that the program would list
// (first, by its name) and talk to: only a folder of the user's own, closed to writes by
// others, is listed, and only its entries are opened by path.
TEST_F(PortlibTest, OnlyABusFolderOfTheUsersOwnClosedToOthersIsUsed) {
  TestDevice& dev = AddDevice("1", "MFG:ABC;MDL:P1;", "SN1");
  const std::string socket = dev.device->SocketPath();
  EXPECT_EQ(fs::status(Bus()).permissions() & fs::perms::all, fs::perms::owner_all);  // made private
  ASSERT_EQ(USBPrintRefresh(), 1);

  fs::create_directory_symlink(Bus(), tmp_.File("bus-link"));
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string bus;  // TALVORIS_VIRTUAL_USB
    int listed;
  } cases[] = {
      {"private", [] {}, Bus(), 1},
      {"readable by others", [this] { fs::permissions(Bus(), fs::perms::owner_all | fs::perms::group_read |
                                                                  fs::perms::group_exec | fs::perms::others_read |
                                                                  fs::perms::others_exec); },
       Bus(), 1},
      {"written by the group", [this] { fs::permissions(Bus(), fs::perms::owner_all | fs::perms::group_all); }, Bus(), 0},
      {"shared like /tmp", [this] { fs::permissions(Bus(), fs::perms::all | fs::perms::sticky_bit); }, Bus(), 0},
      {"a link to it", [this] { fs::permissions(Bus(), fs::perms::owner_all); }, tmp_.File("bus-link"), 0},
      {"given with a slash at the end", [] {}, Bus() + "/", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    setenv("TALVORIS_VIRTUAL_USB", c.bus.c_str(), 1);
    EXPECT_EQ(USBPrintRefresh(), c.listed);
    PortHandle h = OpenUsbPortPath(socket);
    EXPECT_EQ(h != kInvalidPortHandle, c.listed == 1);
    if (h != kInvalidPortHandle) CloseUSBPort(h);
  }
  setenv("TALVORIS_VIRTUAL_USB", Bus().c_str(), 1);

  // Another user's folder, even closed to everyone else.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(Bus().c_str(), 65534, 65534), 0);
    EXPECT_EQ(USBPrintRefresh(), 0);
    std::string error;
    EXPECT_FALSE(VirtualDevice::Create(Bus(), "2", {"MFG:X;MDL:Y;", "S2"}, {}, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    ASSERT_EQ(::chown(Bus().c_str(), 0, 0), 0);
  }
  EXPECT_EQ(USBPrintRefresh(), 1);

  // A socket of the right shape outside the bus folder is no printer.
  const std::string other = tmp_.File("elsewhere");
  auto stray = VirtualDevice::Create(other, "1", {"MFG:X;MDL:Y;", "S3"}, {}, nullptr);
  ASSERT_TRUE(stray);
  EXPECT_EQ(OpenUsbPortPath(stray->SocketPath()), kInvalidPortHandle);
}

TEST(VirtualDeviceSetup, RefusesBadNamesAndAnOccupiedEntry) {
  TempFolder tmp;
  std::string error;
  for (const char* bad : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE(VirtualDevice::Create(tmp.File("bus"), bad, {}, {}, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  auto first = VirtualDevice::Create(tmp.File("bus"), "1", {"MFG:A;MDL:B;", "S"}, {}, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(test::ReadFileText(tmp.File("bus/1/ieee1284_id")), "MFG:A;MDL:B;\n");
  EXPECT_EQ(test::ReadFileText(tmp.File("bus/1/serial")), "S\n");
  EXPECT_FALSE(VirtualDevice::Create(tmp.File("bus"), "1", {}, {}, &error));
  first.reset();
  EXPECT_FALSE(fs::exists(tmp.File("bus/1")));
  EXPECT_TRUE(VirtualDevice::Create(tmp.File("bus"), "1", {}, {}, &error)) << error;
}

}  // namespace
}  // namespace talvoris
