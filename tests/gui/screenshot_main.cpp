// talvoris-screenshot: pictures of the windows for review, with the sample printers running in
// the emulator behind a private cupsd, so the tiles show values read over the virtual USB bus.
//   talvoris-screenshot OUT_DIR
// The language follows the environment (LANG=zh_CN.UTF-8 ...). Writes main-<model>-<page>.png
// for the base, maintenance and advanced pages of the RK-210 and the IJ-560, and the waiting
// dialog, the warning dialog and the about box. scripts/screenshot runs it.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/global_strings.h"
#include "app/process_state.h"
#include "emulator/clock.h"
#include "emulator/server.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"
#include "portlib/portlib.h"
#include "tests/support/cups_server.h"
#include "tests/support/temp_folder.h"
#include "ui/about_box.h"
#include "ui/main_view.h"
#include "ui/qt_platform.h"
#include "ui/waiting_dialog.h"
#include "ui/warning_dialog.h"

namespace talvoris {
namespace {

const std::string kScheme = std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/";

struct Printer {
  const char* queue;
  const char* model;
  const char* serial;
  // Values other than the menu's defaults, so the tiles show a mix ("code value").
  std::vector<std::pair<const char*, int>> values;
};

const Printer kPrinters[] = {
    {"RK210", "RK-210", "RK0001", {{"20", 3}, {"22", 1}, {"24", 2}, {"2B", 0}, {"60", 1}, {"41", -6}}},
    {"IJ560", "IJ-560", "IJ0001", {{"20", 2}, {"21", 1}, {"26", 1}}},
};

void Pump(int ms) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  while (timer.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool Save(QWidget& widget, const QString& path) {
  widget.show();
  Pump(150);
  const bool ok = widget.grab().save(path, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

int Run(const QString& out) {
  test::TempFolder tmp;
  const std::string bus = tmp.File("bus");
  std::filesystem::create_directories(bus);
  std::filesystem::create_directories(tmp.File("sys"));
  std::filesystem::create_directories(tmp.File("dev"));
  std::filesystem::create_directories(tmp.File("prog/Scheme"));
  setenv("TALVORIS_VIRTUAL_USB", bus.c_str(), 1);
  setenv("TALVORIS_SYSFS_ROOT", tmp.File("sys").c_str(), 1);
  setenv("TALVORIS_DEV_ROOT", tmp.File("dev").c_str(), 1);
  // No driver service is started for the pictures.
  setenv("TALVORIS_DRIVER_SOCKET", tmp.File("driver.sock").c_str(), 1);
  setenv("TALVORIS_DRIVERD", tmp.File("no-driverd").c_str(), 1);

  emulator::ServerOptions options;
  options.bus_dir = bus;
  for (const Printer& p : kPrinters) {
    emulator::PrinterOptions printer;
    printer.model = p.model;
    printer.serial = p.serial;
    printer.menu_file = kScheme + p.model + "_Settings.Dat";
    options.printers.push_back(printer);
    std::filesystem::copy_file(printer.menu_file, tmp.File(std::string("prog/Scheme/") + p.model + "_Settings.Dat"));
  }
  emulator::SystemClock clock;
  std::string error;
  std::unique_ptr<emulator::Server> server = emulator::Server::Create(options, clock, error);
  if (!server) {
    std::fprintf(stderr, "talvoris-screenshot: %s\n", error.c_str());
    return 1;
  }
  std::thread serving([&] { server->Run(); });
  int failures = 0;
  {
    test::CupsServerOptions cupsOptions;
    cupsOptions.usb_backend = TALVORIS_USB_BACKEND;
    test::CupsServer cups(cupsOptions);
    const std::vector<UsbPortEntry> ports = RefreshUsbPorts();
    for (const Printer& p : kPrinters) {
      for (const UsbPortEntry& port : ports)
        if (port.serial == p.serial) cups.AddUsbQueue(p.queue, port.uri, p.model);
      for (const auto& [code, value] : p.values)
        server->Control(std::string("@") + p.serial + " set " + code + " " + std::to_string(value));
    }

    SetMessageBoxHandler([](const MessageBoxRequest& r) {
      std::printf("box: %s: %s\n", r.caption.c_str(), r.text.c_str());
      return MsgAnswer::Ok;
    });
    for (const Printer& p : kPrinters) {
      const uint8_t pages[] = {kPageBase, kPageMaintenance, kPageAdvance};
      for (uint8_t page : pages) {
        ResetProcessState();
        PrinterName = p.queue;
        RunMode = CurrentPage = page;
        TfrmMainView2::Options viewOptions;
        viewOptions.programPath = tmp.File("prog/talvoris-settings");
        viewOptions.parametersGiven = true;
        viewOptions.diagnosticsFolder = tmp.File("no-diagnostics");
        if (page == kPageBase) {
          // Run mode 100: the menu and the ports from the options file beside the program.
          tmp.Write("prog/talvoris-settings.ini", std::string("[Settings]\r\nLocalPorts=LPT1  COM1  _USB\r\n") +
                                                      "DefaultScheme=Scheme\\" + p.model + "_Settings.Dat\r\n");
        } else {
          SchemeOptions = std::make_unique<TSchemeOptions2>();
          SchemeOptions->LoadFromFile(kScheme + p.model + "_Settings.Dat");
          SchemeOptions->LoadPrinterMenu(kScheme + p.model + "_Settings.Dat");
        }
        TfrmMainView2 view(viewOptions);
        if (!view.ValuesRead() && page != kPageMaintenance) std::printf("note: %s page %d not read\n", p.queue, page);
        failures += !Save(view, QDir(out).filePath(QString("main-%1-%2.png").arg(p.model).arg(page)));
      }
    }
    ResetProcessState();
    PrinterName = "RK210";
    TfrmWaiting waiting;
    waiting.tmrWaitingTimer();
    waiting.tmrWaitingTimer();
    waiting.tmrWaitingTimer();
    failures += !Save(waiting, QDir(out).filePath("waiting.png"));
    TfrmWarning warning;
    failures += !Save(warning, QDir(out).filePath("warning.png"));
    TAboutBox about;
    failures += !Save(about, QDir(out).filePath("about.png"));
  }
  server->Stop();
  serving.join();
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace talvoris

int main(int argc, char** argv) {
  using namespace talvoris;
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: talvoris-screenshot OUT_DIR\n");
    return 2;
  }
  QDir().mkpath(args[1]);
  try {
    LoadGlobalStrings("RESSTRING");
    InstallQtPlatform();
    std::printf("language %s\n", LanguageCode(GlobalStrings.Language));
    return Run(args[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvoris-screenshot: %s\n", e.what());
    return 1;
  }
}
