/*
 * Finds how the printer is reached, tells the user when that road cannot carry the settings, and
 * guards a dialog during an exchange. FindUsbRoad fills a UsbRoad on a helper thread while
 * messages keep running, and UsbRoadUsableOrTell then judges that result without asking the
 * printer again. Because messages still arrive during such work, ControlLock keeps chosen controls
 * disabled and a busy flag raised meanwhile.
 */
#include "ui/group_dialog_support.h"

#include <atomic>
#include <exception>
#include <thread>

#include "comm/printer_info.h"
#include "comm/usb_port.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/program_texts.h"
#include "ui/off_thread.h"

namespace talvoris {

void RunWithMessages(const std::function<void()>& work) {
  RunOffThread(work);
}

UsbRoad FindUsbRoad() {
  UsbRoad road;
  // Copied on the calling thread, so the helper does not read the global while message handlers
  // run here.
  const std::string printer = PrinterName;
  RunWithMessages([&] {
    // The port and its printer from the queue's URI, in one listing: port names shift.
    PrinterPort port;
    road.known = GetPrinterPort(printer, port);
    road.port = port.portName;
    road.online = road.known && port.online;
    // For any other port the index stays -1, which keeps Usable() false.
    if (road.online && road.port.find("USB") != std::string::npos) road.index = port.usbIndex;
  });
  return road;
}

bool UsbRoadUsableOrTell(const UsbRoad& road, const QWidget* owner) {
  // Must come first: an offline road has OffUsb() false and index -1, so it would otherwise get
  // the box for an unlisted port.
  if (!road.known || !road.online) {
    ShowMessageBox(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, MsgButtons::Ok, owner);
    return false;
  }
  if (road.OffUsb()) {
    Trace("printer %s: port \"%s\" is not USB; group settings go over USB only", PrinterName.c_str(), road.port.c_str());
    ShowMessageBox(FillText(ProgramText("GroupNeedsUsb",
                                        "These settings are read and written over USB only, and the printer \"%1\" "
                                        "is connected through %2.\\r\\nConnect it by USB to change them."),
                            {PrinterName, road.port}),
                   GlobalStrings.HintTitle, MsgIcon::Information, MsgButtons::Ok, owner);
    return false;
  }
  if (road.index < 0) {
    Trace("printer %s: port \"%s\" is not a listed USB printer", PrinterName.c_str(), road.port.c_str());
    ShowMessageBox(GlobalStrings.PrinterNotFoundOnPort, GlobalStrings.HintTitle, MsgIcon::Error, MsgButtons::Ok,
                   owner);
    return false;
  }
  return true;
}

// Locks nest: an inner one records the controls as disabled and busy as true, and puts back just
// that. The flag must outlive the lock.
ControlLock::ControlLock(bool& busy, std::initializer_list<QWidget*> controls) : busy_(busy), previous_(busy) {
  busy_ = true;
  for (QWidget* w : controls) {
    if (!w) continue;
    controls_.emplace_back(w, w->isEnabled());
    w->setEnabled(false);
  }
}

ControlLock::~ControlLock() {
  for (auto& [w, enabled] : controls_) {
    // The QPointer is null if the control was destroyed while the lock was held.
    if (w) w->setEnabled(enabled);
  }
  busy_ = previous_;
}

QWidget* OwnerRoot(QWidget* owner) {
  QWidget* root = owner;
  while (root && root->parentWidget()) root = root->parentWidget();
  return root;
}

QFont DialogFont() {
  QFont font("Tahoma");
  font.setPixelSize(11);
  return font;
}

std::string FormatNote(const std::string& text, const std::string& argument) {
  std::string out;
  out.reserve(text.size() + argument.size());
  bool replaced = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Testing "%%" before "%s" makes "%%s" come out as a literal "%s". With argument "A", "%s: 5%%
    // of %s" gives "A: 5% of %s". The argument is not scanned, so its own percent signs survive.
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (text[i + 1] == 's' && !replaced) {
        out += argument;
        replaced = true;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace talvoris
