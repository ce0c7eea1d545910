// USB printer listing, port-name mapping, raw writes, port files and TUSBPrinterPort over the
// virtual USB bus.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/usb_port.h"
#include "platform/last_error.h"
#include "tests/unit/exchange_test_support.h"

namespace talvoris {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::ScriptedPrinter;

// ---------------------------------------------------------------- device ID and path fields

TEST(DeviceIdField, TakesTheFieldUpToItsSemicolon) {
  // XMDL is the trap here: a plain search for "MDL:" would stop inside it and return Q9. An absent
  // field and one with an empty value both give "", so the result does not tell them apart.
  struct Case {
    const char* id;
    const char* key;
    const char* value;
  } cases[] = {
      {"MFG:ABC;MDL:P1;", "MFG", "ABC"},
      {"MFG:ABC;MDL:P1;", "MDL", "P1"},
      {"MFG:ABC;MDL:P1 Receipt", "MDL", "P1 Receipt"},  // no ";": to the end
      {"MFG:ABC;CMD:ESC;", "MDL", ""},                   // absent
      {"MFG:ABC;XMDL:Q9;MDL:P1;", "MDL", "P1"},          // only a field's own name counts
      {"MFG:ABC; MDL:P1;", "MDL", "P1"},                 // a blank after the ";"
      {"MFG:;MDL:P1;", "MFG", ""},
      {"mfg:abc;", "MFG", ""},                           // names keep their case
  };
  for (const Case& c : cases) EXPECT_EQ(GetDeviceIdField(c.id, c.key), c.value) << c.id << " / " << c.key;
}

TEST(DevicePathField, WindowsPathsKeepTheirSegmentRules) {
  // The path splits at its "#" signs: the second segment holds vid_ and pid_, the third is the
  // serial number and the last the interface class. The serial has to be closed by a third "#",
  // and the keys match in either case.
  const char* path = "\\\\?\\usb#vid_0483&pid_5720#sn0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  struct Case {
    const char* path;
    const char* key;
    const char* value;
  } cases[] = {
      {path, "SN", "sn0001"},
      {path, "sn", "sn0001"},
      {path, "VID", "0483"},
      {path, "PID", "5720"},
      {path, "pid", "5720"},
      {path, "REV", ""},
      {"\\\\?\\usb#vid_0483&pid_5720", "SN", ""},  // no third "#"
      {"no separators here", "VID", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetDevicePathField(c.path, c.key), c.value) << c.path << " / " << c.key;
}

// Adds nothing to the base; it groups these tests under a name of their own and gives them its
// virtual bus.
class UsbPortTest : public test::VirtualBusTest {};

TEST_F(UsbPortTest, LinuxDevicePathsTakeTheirSerialFromTheListing) {
  ScriptedPrinter& p = AddPrinter("1", "MFG:ABC;MDL:P1;", "SER-42");
  // A Linux device path carries no serial, unlike the Windows form above, so the value comes from
  // the entry listed for that path. A path that is not listed gives an empty text instead of an
  // error.
  EXPECT_EQ(GetDevicePathField(p.Path(), "SN"), "SER-42");
  EXPECT_EQ(GetDevicePathField(p.Path(), "VID"), "");
  EXPECT_EQ(GetDevicePathField("/dev/usb/lp99", "SN"), "");
}

// ---------------------------------------------------------------- listing and index

TEST(EnumUSBPrinters, TakesMakerAndModelWithinFiftyCharacters) {
  // Sixty letters push the closing ";" beyond the fifty characters searched. The model then comes
  // out empty rather than cut off.
  const std::string long_model(60, 'M');
  std::vector<UsbListingEntry> listing = {
      {"/p/1", "USB001", "MFG:ABC;MDL:P1;"},
      {"/p/2", "USB002", "MFG:ABC;CMD:ESC;"},                  // no model: left out
      {"/p/3", "USB003", "MFG:ABC;MDL:" + long_model + ";"},   // no ";" within 50: empty model
      {"/p/4", "USB004", "MDL:Q2;"},                           // no maker
      {"/p/5", "USB005", "MFG:ABC;MDL:R3"},                    // no ";" at all: empty model
  };
  StringList names = {"kept"}, ports = {"kept"};
  // The result is the length of the list after the call, not the number of printers: one entry was
  // there before and four were added, which makes 5. The entries already present are kept.
  EXPECT_EQ(EnumUSBPrinters(listing, names, ports, " - "), 5);
  // A line is maker, model, separator and port name. USB002 has no MDL field and is left out of
  // both lists, which keeps names and ports in step. R3 has no closing ";" and is dropped from its
  // line, whereas GetDeviceIdField would take such a field to the end.
  EXPECT_EQ(names, (StringList{"kept", "ABCP1 - USB001", "ABC - USB003", "Q2 - USB004", "ABC - USB005"}));
  EXPECT_EQ(ports, (StringList{"kept", "/p/1", "/p/3", "/p/4", "/p/5"}));
}

// The index counts listing positions, including printers without a model: USB002 is at 1 although
// it is the first one usable. USB001 itself gives -1 because it has no model. USB003 stands at 2
// and 3, and the later one is returned. The port name must match in case.
TEST(GetUSBPrinterIndex, GivesTheLibraryIndexOfTheLastMatch) {
  std::vector<UsbListingEntry> listing = {
      {"/p/1", "USB001", "MFG:ABC;CMD:ESC;"},  // no model, listed ahead
      {"/p/2", "USB002", "MFG:ABC;MDL:P1;"},
      {"/p/3", "USB003", "MFG:ABC;MDL:P1;"},
      {"/p/4", "USB003", "MFG:ABC;MDL:P2;"},  // same port name twice: the later wins
  };
  struct Case {
    const char* port;
    int32_t index;
  } cases[] = {{"USB002", 1}, {"USB003", 3}, {"USB001", -1}, {"usb002", -1}, {"LPT1", -1}, {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(GetUSBPrinterIndex(listing, c.port), c.index) << c.port;
}

TEST_F(UsbPortTest, LiveListingMapsPortNamesToPrintersAndWritesReachThem) {
  AddPrinter("1", "MFG:ABC;CMD:ESC;", "S1");  // no model
  ScriptedPrinter& second = AddPrinter("2", "MFG:ABC;MDL:P1;", "S2");
  ScriptedPrinter& third = AddPrinter("3", "MFG:XYZ;MDL:Q7;", "S3");

  StringList names, ports;
  // Three printers are attached but one has no model, so with empty lists to start from the result
  // is 2.
  EXPECT_EQ(EnumUSBPrinters(names, ports, "="), 2);
  EXPECT_EQ(names, (StringList{"ABCP1=USB002", "XYZQ7=USB003"}));
  EXPECT_EQ(ports, (StringList{second.Path(), third.Path()}));

  // The index is what the library numbers the printer by, so the write reaches USB003 even
  // with a printer without a model listed ahead of it.
  const int32_t index = GetUSBPrinterIndex("USB003");
  // USB003 is number 2 for the library but sits at position 1 in the ports list, so a position in
  // that list must not be passed to WriteUSBPrinter.
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(WriteUSBPrinter("hello", index));
  EXPECT_EQ(third.WaitReceived(5), "hello");
  // The second printer is the one an index taken from the shortened list would have hit.
  EXPECT_EQ(second.Received(), "");
  // Three printers are attached, so 7 is past the end. Both wrong indices are reported by the
  // return value, without an exception.
  EXPECT_FALSE(WriteUSBPrinter("x", 7));
  EXPECT_FALSE(WriteUSBPrinter("x", -1));
  EXPECT_EQ(GetUSBPrinterIndex("USB009"), -1);
}

TEST_F(UsbPortTest, LocalPortListExpandsUsbPrinters) {
  ScriptedPrinter& a = AddPrinter("1", "MFG:ABC;MDL:P1;", "S1");
  ScriptedPrinter& b = AddPrinter("2", "MFG:ABC;MDL:P2;", "S2");
  struct Case {
    const char* text;
    StringList names;
    StringList ports;
  } cases[] = {
      {"LPT1: _USB COM1:", {"LPT1:", "ABCP1 - USB001", "ABCP2 - USB002", "COM1:"}, {"LPT1:", a.Path(), b.Path(), "COM1:"}},
      {"LPT1: _NET COM1:", {"LPT1:", "COM1:"}, {"LPT1:", "COM1:"}},
      {"\"My Port\",_usb", {"My Port", "ABCP1 - USB001", "ABCP2 - USB002"}, {"My Port", a.Path(), b.Path()}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    // The old entries must be gone afterwards: this call replaces the lists, while EnumUSBPrinters
    // appends to them.
    StringList names = {"old"}, ports = {"old"};
    EXPECT_EQ(BuildLocalPortList(c.text, &names, &ports), static_cast<int32_t>(c.ports.size())) << c.text;
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(ports, c.ports) << c.text;
  }
  StringList list;
  // Both lists are required; leaving out either one gives -1.
  EXPECT_EQ(BuildLocalPortList("LPT1", &list, nullptr), -1);
  EXPECT_EQ(BuildLocalPortList("LPT1", nullptr, &list), -1);
}

// ---------------------------------------------------------------- port files

class PortFileTest : public test::VirtualBusTest {
 protected:
  static bool Write(const std::string& bytes, const std::string& path) {
    return WriteToPortFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path);
  }
  // Opens a FIFO for reading first so writes to it do not wait for a reader.
  int OpenFifoReader(const std::string& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer and the test would hang, since the same
    // thread does the writing later.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    return fd;
  }
  // Reads what is waiting and stops at 0, when no writer has the FIFO open, or at -1, when it is
  // merely empty. Nothing is waited for, so call it after the write has returned.
  static std::string Drain(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST_F(PortFileTest, FilesAreCreatedAnewAndLinksNeverFollowed) {
  // Longer than the five bytes written below, so a file that was overwritten but not shortened
  // would keep a tail and fail the comparison.
  const std::string existing = tmp_.Write("out.prn", "an older and much longer content");
  const std::string victim = tmp_.Write("victim.txt", "untouched");
  fs::create_symlink(victim, tmp_.File("link.prn"));
  // Opening a dangling link for creation would normally create its target, so nowhere.txt must
  // still be absent at the end.
  fs::create_symlink(tmp_.File("nowhere.txt"), tmp_.File("dangling.prn"));
  fs::create_directory(tmp_.File("folder"));

  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {tmp_.File("new.prn"), true},
      {existing, true},
      {tmp_.File("link.prn"), false},
      {tmp_.File("dangling.prn"), false},
      {tmp_.File("folder"), false},
      {tmp_.File("missing/out.prn"), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Write("1B 1D", c.path), c.ok) << c.path;
    // The bytes land unchanged: "1B 1D" is plain text here and is not decoded as hex. The last
    // error is checked for failures only.
    if (c.ok) EXPECT_EQ(ReadFileText(c.path), "1B 1D") << c.path;
    else EXPECT_NE(GetLastError(), kErrorSuccess) << c.path;
  }
  // The link's target and the link itself must both survive: a refused write neither goes through
  // the link nor replaces it with a file.
  EXPECT_EQ(ReadFileText(victim), "untouched");
  EXPECT_FALSE(fs::exists(tmp_.File("nowhere.txt")));
  EXPECT_TRUE(fs::is_symlink(tmp_.File("link.prn")));
}

// A port name is no file name: nothing is created for a port whose device is not there, in
// the current folder or below the device root, and a plain file there is not written.
TEST_F(PortFileTest, PortNamesNeverBecomeFiles) {
  fs::create_directories(tmp_.File("cwd"));
  const fs::path saved = fs::current_path();
  // Relative names resolve against the current folder, so the test moves into one of its own where
  // a stray file would be noticed.
  fs::current_path(tmp_.File("cwd"));
  tmp_.Write("cwd/LPT1.prn", "kept");
  for (const char* name : {"FILE:", "USB001", "USB001:", "out.prn", "LPT1.prn", "nul"}) {
    EXPECT_FALSE(Write("1B 1D", name)) << name;
    EXPECT_NE(GetLastError(), kErrorSuccess) << name;
  }
  for (const std::string& path : {tmp_.File("dev/usb/lp0"), tmp_.File("dev/lp5")}) {
    EXPECT_FALSE(Write("1B 1D", path)) << path;
  }
  // The current folder belongs to the whole process and is put back before the checks, which use
  // full paths.
  fs::current_path(saved);
  std::vector<std::string> left;
  // Walks the whole folder, so a file created under an altered name would be found too.
  for (const auto& entry : fs::recursive_directory_iterator(tmp_.File("cwd"))) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"LPT1.prn"});
  EXPECT_EQ(ReadFileText(tmp_.File("cwd/LPT1.prn")), "kept");
  EXPECT_FALSE(fs::exists(tmp_.File("dev/usb/lp0")));
  EXPECT_FALSE(fs::exists(tmp_.File("dev/lp5")));
}

TEST_F(PortFileTest, DevicesAreWrittenAsTheyAre) {
  // A FIFO stands for a port device; LPT1 is the device lp0 below the device root.
  int lp0 = OpenFifoReader(tmp_.File("dev/lp0"));
  int tty = OpenFifoReader(tmp_.File("dev/ttyS1"));
  int by_id = OpenFifoReader(tmp_.File("fifo"));
  // A link to a device is followed, in contrast to the link to a plain file refused in
  // FilesAreCreatedAnewAndLinksNeverFollowed.
  fs::create_symlink(tmp_.File("fifo"), tmp_.File("by-id-link"));
  ScriptedPrinter& usb = AddPrinter("1", "MFG:ABC;MDL:P1;", "S1");

  EXPECT_TRUE(Write("to lpt1", "LPT1:"));
  // Neither the closing colon nor capital letters are needed in a port name.
  EXPECT_TRUE(Write("to com2", "com2"));
  EXPECT_TRUE(Write("through a link", tmp_.File("by-id-link")));
  EXPECT_TRUE(Write("to usb", usb.Path()));
  EXPECT_EQ(Drain(lp0), "to lpt1");
  EXPECT_EQ(Drain(tty), "to com2");
  EXPECT_EQ(Drain(by_id), "through a link");
  EXPECT_EQ(usb.WaitReceived(6), "to usb");
  // A port whose device does not exist is not made a file.
  EXPECT_FALSE(Write("x", "LPT3"));
  EXPECT_FALSE(fs::exists(tmp_.File("dev/lp2")));
  ::close(lp0);
  ::close(tty);
  ::close(by_id);
}

// ---------------------------------------------------------------- TUSBPrinterPort

TEST_F(UsbPortTest, ListsEveryPrinterWithItsDisplayLine) {
  ScriptedPrinter& a = AddPrinter("1", "MFG:ABC;MDL:P1;", "SN0001");
  // Has no maker, model or serial. EnumUSBPrinters would skip it, but this class lists it all the
  // same.
  ScriptedPrinter& b = AddPrinter("2", "CMD:ESC;", "");
  TUSBPrinterPort port(true);
  EXPECT_EQ(port.FileNames(), (StringList{a.Path(), b.Path()}));
  EXPECT_EQ(port.PortFileNames(), (StringList{"USB001=" + a.Path(), "USB002=" + b.Path()}));
  StringList infos;
  port.GetActiveUSBPrinters(infos, false);
  // A line is the port name, a colon, two blanks, maker and model, three blanks and the serial in
  // angle brackets. With nothing to fill in, the blanks add up to five.
  EXPECT_EQ(infos, (StringList{"USB001:  ABCP1   <SN0001>", "USB002:     <>"}));
  EXPECT_EQ(port.Timeout(), 5000);

  // Built with false, the object starts with an empty listing even though two printers are
  // attached.
  TUSBPrinterPort empty(false);
  EXPECT_TRUE(empty.FileNames().empty());
  empty.GetActiveUSBPrinters(infos, true);
  // The list still held the two lines of the first port when it was passed in, so a size of two
  // shows that the call does not append.
  EXPECT_EQ(infos.size(), 2u);
}

TEST_F(UsbPortTest, WritesInChunksAndReadsWithTheTimeOut) {
  ScriptedPrinter& p = AddPrinter("1", "MFG:ABC;MDL:P1;", "S1");
  TUSBPrinterPort port(true);
  ASSERT_TRUE(port.OpenUSBPort(0));

  std::string data(10000, '\0');
  // The factor 7 is odd, so the pattern runs through all 256 byte values, zero included, before it
  // repeats. A write that stopped at a zero byte would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  EXPECT_EQ(port.Write(reinterpret_cast<const uint8_t*>(data.data()), 10000), 10000);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_EQ(p.WaitReceived(10000), data);
  // 10000 bytes go out as 4096 + 4096 + 1808.
  EXPECT_EQ(p.Pieces(), (std::vector<size_t>{4096, 4096, 1808}));

  p.Send("reply");
  uint8_t buf[16] = {};
  // On entry n is the room in the buffer, on return the number of bytes read. It has to be set
  // again before each read.
  int32_t n = sizeof buf;
  // Read returns nothing; the outcome is in n and in the last error, which is what tells a
  // time-out from a lost printer.
  port.Read(buf, n);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "reply");

  port.SetTimeout(150);
  n = sizeof buf;
  auto start = std::chrono::steady_clock::now();
  port.Read(buf, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  // The printer going away mid-read is no time-out.
  p.DropLater(50);
  // Far longer than the 50 ms until the printer drops off, so the read ends because of the loss
  // and not because the time is up.
  port.SetTimeout(3000);
  n = sizeof buf;
  port.Read(buf, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(GetLastError(), kErrorInvalidAccess);
  port.CloseUSBPort();
}

TEST_F(UsbPortTest, IoWithoutAnOpenPortIsACallersMistake) {
  // No port is opened, so both calls must throw instead of reporting through the last error as
  // failed reads on an open port do.
  TUSBPrinterPort port(false);
  uint8_t buf[4] = {};
  int32_t n = 4;
  EXPECT_THROW(port.Read(buf, n), UsbPortAssertion);
  EXPECT_THROW(port.Write(buf, 4), UsbPortAssertion);
}

TEST_F(UsbPortTest, ByIndexIoRaisesWhenThePrinterCannotBeOpened) {
  ScriptedPrinter& p = AddPrinter("1", "MFG:ABC;MDL:P1;", "S1", [](ScriptedPrinter& self, const std::string& frame) {
    self.Send("\x1B\x1D\x1E" "ok");
  });
  TUSBPrinterPort port(true);

  // The same buffer holds the eight command bytes and then receives the reply.
  uint8_t buf[32] = {0x1B, 0x1D, 0x1E, 0x05, 0x03, 0x1B, 0x1D, 0x1F};
  // On entry n is the number of bytes to send, on return the length of the reply; the last
  // argument of WriteAndRead limits how much may be read.
  int32_t n = 8;
  port.WriteAndRead(0, buf, n, sizeof buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "\x1B\x1D\x1E" "ok");
  // The by-index calls open and close the port themselves, so none is left open.
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.WriteData(0, buf, 3), 3);
  // The received bytes add up over both calls: 8 from the command, then 3. The reply overwrote
  // buf, but it starts with the same three bytes.
  EXPECT_EQ(p.WaitReceived(11).substr(8), "\x1B\x1D\x1E");

  // Negative indices do nothing; one past the listing and a printer gone both raise.
  n = 5;
  port.ReadData(-1, buf, n);
  // Still 5: a read that is skipped for a negative index leaves the count alone, so the caller
  // cannot take it for bytes read.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(port.WriteData(-1, buf, 3), 0);
  try {
    port.ReadData(1, buf, n);
    ADD_FAILURE() << "no error raised";
  } catch (const UsbPrinterNotFoundError& e) {
    EXPECT_STREQ(e.what(), kUsbPrinterNotFoundMessage);
  }
  // Index 0 worked above, so the errors that follow come from the printer being gone and not from
  // a wrong index.
  printers_.clear();
  EXPECT_THROW(port.WriteData(0, buf, 3), UsbPrinterNotFoundError);
  EXPECT_THROW(port.WriteAndRead(0, buf, n, 4), UsbPrinterNotFoundError);
}

TEST_F(UsbPortTest, OpensByPortNameAndReadsTheStatusByte) {
  ScriptedPrinter& a = AddPrinter("1", "MFG:ABC;MDL:P1;", "S1");
  ScriptedPrinter& b = AddPrinter("2", "MFG:ABC;MDL:P2;", "S2");
  // Two different status bytes, so the value read tells which printer answered.
  a.status = 0x18;
  b.status = 0x1F;
  TUSBPrinterPort port(true);

  uint8_t status = 0;
  EXPECT_TRUE(port.GetPrinterStatusByte("USB002", status));
  EXPECT_EQ(status, 0x1F);
  EXPECT_TRUE(port.GetPrinterStatusByte(0, status));
  EXPECT_EQ(status, 0x18);
  // Unknown names and indices out of range give false here, where ReadData and WriteData raise for
  // an index past the listing.
  EXPECT_FALSE(port.GetPrinterStatusByte("LPT1", status));
  EXPECT_FALSE(port.GetPrinterStatusByte("USB009", status));
  EXPECT_FALSE(port.GetPrinterStatusByte(-1, status));
  EXPECT_FALSE(port.GetPrinterStatusByte(2, status));

  EXPECT_FALSE(port.OpenUSBPort("LPT1"));
  EXPECT_FALSE(port.OpenUSBPort("USB009"));
  ASSERT_TRUE(port.OpenUSBPort("USB001"));
  // A second open closes the first port instead of leaking it.
  ASSERT_TRUE(port.OpenUSBPort("USB002"));
  const uint8_t byte = 0x42;
  EXPECT_EQ(port.Write(&byte, 1), 1);
  EXPECT_EQ(b.WaitReceived(1), "\x42");
  // The device side notices the close with some delay, so it is polled for at most 200 * 10 ms,
  // about two seconds.
  for (int i = 0; i < 200 && a.Device().HostConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(a.Device().HostConnected());
  // The byte written after the second open must have gone to USB002 alone.
  EXPECT_EQ(a.Received(), "");
}

}  // namespace
}  // namespace talvoris
