#pragma once
// Pieces the two group dialogs (the sub-group dialog and the card group dialog) share: the
// printer's USB road found off the window thread, the boxes that say why it cannot be used, a
// lock that keeps the controls off while an exchange runs, and the creation of each dialog's one
// instance on first use.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace talvoris {

// Runs `work` on a helper thread while this thread processes window messages, so the windows
// keep painting; exceptions of `work` are raised again here.
void RunWithMessages(const std::function<void()>& work);

// Where printer PrinterName is on the USB road.
struct UsbRoad {
  bool known = false;    // the queue exists
  bool online = false;   // not set to work offline
  std::string port;      // its port name
  int32_t index = -1;    // its USB printer index (GetUSBPrinterIndex), -1 when not listed
  bool Usable() const { return online && index >= 0; }
  // Online on a road that is not USB (a network queue): these settings cannot be reached there.
  bool OffUsb() const { return online && port.find("USB") == std::string::npos; }
};

// GetPrinterPortName of PrinterName and, when its port name holds "USB", its USB index; off this
// thread.
UsbRoad FindUsbRoad();

// False after a box when the road cannot be used: PrinterNotFound (error) for a printer that is
// unknown or offline, a note that these settings need the printer on USB (information) for one
// online on another road, PrinterNotFoundOnPort (error) for one whose USB port is not a listed
// printer. All under HintTitle. A dialog that read at showing from a printer OffUsb() closes
// after its one box: nothing in it can reach the printer.
bool UsbRoadUsableOrTell(const UsbRoad& road, const QWidget* owner);

// Disables `controls` for its lifetime and raises `busy`; both are put back when it ends.
class ControlLock {
 public:
  ControlLock(bool& busy, std::initializer_list<QWidget*> controls);
  ~ControlLock();
  ControlLock(const ControlLock&) = delete;
  ControlLock& operator=(const ControlLock&) = delete;

 private:
  bool& busy_;
  bool previous_;
  std::vector<std::pair<QPointer<QWidget>, bool>> controls_;
};

// The top-level window above `owner` (itself when it has no parent); null for null.
QWidget* OwnerRoot(QWidget* owner);

// The form font of the dialogs: Tahoma 11 px.
QFont DialogFont();

// `text` with its first "%s" replaced by `argument` and every "%%" by "%"; anything else stays
// as written (menu notes are data, never format strings).
std::string FormatNote(const std::string& text, const std::string& argument);

}  // namespace talvoris
