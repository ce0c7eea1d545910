// talvoris-screenshot: pictures of the windows for review, with the sample printers running in
// the emulator behind a private cupsd and the driver service in this process, so the tiles show
// values read over the virtual USB bus and the item dialogs values read through the driver.
//   talvoris-screenshot OUT_DIR
// The language follows the environment (LANG=zh_CN.UTF-8 ...). Writes main-<model>-<page>.png
// for the base, maintenance and advanced pages of the RK-210 and the IJ-560,
// setitem-<model>-<layout>.png for the item dialog in each of its layouts (a radio group, a long
// list, a multi-choice list), subgroup-RK-210-<group>.png and cardgroup-RK-210-<layout>.png for
// the group dialogs, the RK-330's media type list and cut-sheet group (setitem-RK-330-media.png,
// subgroup-RK-330-cutsheet.png), the single-purpose dialogs of the IJ-560 (inquiry.png,
// inquiry-low.png, inkdry.png, time.png, normalset.png, horizontal.png, horizontal2.png, each also
// as screen-*.png with the window manager's frame), message boxes (box-*.png, screen-box-*.png),
// and the waiting dialog, the warning dialog and the about box.
// scripts/screenshot runs it.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"
#include "tests/gui/printer_stack.h"
#include "tests/support/temp_folder.h"
#include "ui/about_box.h"
#include "ui/card_group_dialog.h"
#include "ui/main_view.h"
#include "ui/qt_platform.h"
#include "ui/ink_set_dialog.h"
#include "ui/set_group_item_dialog.h"
#include "ui/set_item_dialog.h"
#include "ui/waiting_dialog.h"
#include "ui/warning_dialog.h"

namespace talvoris {

// tests/gui/screenshot_single_dialogs.cpp
int SaveSingleDialogShots(test::PrinterStack& stack, const QString& out);

namespace {
void Pump(int ms);
bool Grab(QWidget& widget, const QString& path);
}  // namespace

// The window as the screen shows it, frame and title bar of the window manager included (only
// on a real X server; the offscreen platform has no frames).
bool GrabScreen(QWidget& widget, const QString& path) {
  if (QGuiApplication::platformName() != "xcb") return true;
  Pump(300);
  const QRect frame = widget.frameGeometry();
  QScreen* screen = widget.screen();
  const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  const bool ok = shot.save(path, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

namespace {

struct Printer {
  const char* queue;
  const char* model;
  const char* serial;
  // Values other than the menu's defaults, so the tiles show a mix ("code value").
  std::vector<std::pair<const char*, int>> values;
};

constexpr char kRk330Queue[] = "RK330";
std::string Rk330Menu() { return std::string(TALVORIS_SOURCE_ROOT) + "/resources/Scheme/printer/RK-330_Printer.Dat"; }

const Printer kPrinters[] = {
    {"RK210", "RK-210", "RK0001",
     {{"20", 3}, {"21", 2}, {"22", 1}, {"23", 5}, {"24", 2}, {"25", 0xE80000}, {"2B", 0}, {"60", 1}, {"41", -6},
      // the groups: 9600 bps, 8 bits even parity, RTS/CTS; 12 cpi; the card and passbook settings
      {"30", 3}, {"31", 1}, {"33", 2}, {"34", 1}, {"4B", -6}, {"0A", 2}, {"0F", 1}, {"4D", 300}}},
    {"IJ560", "IJ-560", "IJ0001", {{"20", 2}, {"21", 1}, {"26", 1}}},
};

// The item dialog in each of its layouts, on items of the RK-210's base page.
struct DialogShot {
  const char* layout;  // the picture's name
  int item;            // index on the base page
};
const DialogShot kDialogShots[] = {
    {"radio", 1},  // print speed: three titles
    {"list", 3},   // character set: fifteen titles
    {"multi", 5},  // enabled fonts: a three-byte multi-choice value
};

void Pump(int ms) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  while (timer.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool Grab(QWidget& widget, const QString& path) {
  const bool ok = widget.grab().save(path, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

bool Save(QWidget& widget, const QString& path) {
  widget.show();
  Pump(150);
  return Grab(widget, path);
}

// The item dialog of `item` on the base page, once it has read the printer's value.
bool SaveItemDialog(int item, const QString& path) {
  CurrentPage = kPageBase;
  CurrentItem = item;
  TfrmSetItem dialog;
  dialog.show();
  QElapsedTimer since;
  since.start();
  while (!dialog.FormShowDone() && since.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (!dialog.FormShowDone()) std::printf("note: %s did not finish reading\n", qPrintable(path));
  Pump(150);
  return Grab(dialog, path);
}

// The maintenance page item of the IJ-560 called `name`.
int MaintenanceIndex(const std::string& name) {
  for (int i = 0; i < SchemeOptions->GetItemLength(kPageMaintenance); ++i) {
    TSettingItem item;
    SchemeOptions->GetItem(kPageMaintenance, i, item);
    if (item.Name == name) return i;
  }
  return 0;
}

// The ink maintenance of the IJ-560: the picture layout of its tiles, every step of the change
// wizards (the first press really sends its command to the emulated printer) and the alignment
// dialog. ink-<item>[-<step>].png, and screen-ink-*.png with the window manager's frame.
int SaveInkShots(const QString& out) {
  int failures = 0;
  ResetProcessState();
  PrinterName = kPrinters[1].queue;
  RunMode = CurrentPage = kPageMaintenance;
  SchemeOptions = std::make_unique<TSchemeOptions2>();
  SchemeOptions->LoadFromFile(test::PrinterStack::MenuFile(kPrinters[1].model));
  SchemeOptions->LoadPrinterMenu(test::PrinterStack::MenuFile(kPrinters[1].model));
  for (const char* name : {"Ink_Clean", "Ink_Deepclean", "Ink_Bearing_Clean", "Ink_Holecheck1541", "Ink_Holecheck1000"}) {
    CurrentItem = MaintenanceIndex(name);
    TfrmSetItem dialog;
    failures += !Save(dialog, QDir(out).filePath(QString("ink-%1.png").arg(name)));
    if (std::string(name) == "Ink_Holecheck1541") failures += !GrabScreen(dialog, QDir(out).filePath(QString("screen-ink-%1.png").arg(name)));
  }
  struct Wizard {
    const char* name;
    int steps;
  };
  for (const Wizard& w : {Wizard{"Ink_Changehead", 5}, Wizard{"Ink_ChangeheadA", 4}, Wizard{"Ink_Changebox", 5},
                          Wizard{"Ink_ChangeboxA", 1}}) {
    CurrentItem = MaintenanceIndex(w.name);
    TfrmSetItem dialog;
    failures += !Save(dialog, QDir(out).filePath(QString("ink-%1-0.png").arg(w.name)));
    for (int step = 1; step <= w.steps; ++step) {
      dialog.btnNextClick();
      Pump(100);
      failures += !Grab(dialog, QDir(out).filePath(QString("ink-%1-%2.png").arg(w.name).arg(step)));
      if (step == 2 && std::string(w.name) == "Ink_Changehead")
        failures += !GrabScreen(dialog, QDir(out).filePath(QString("screen-ink-%1-%2.png").arg(w.name).arg(step)));
    }
  }
  CurrentItem = MaintenanceIndex("Ink_Adjust");
  TfrmInkSet inkSet;
  inkSet.show();
  QElapsedTimer since;
  since.start();
  while (!inkSet.FormShowDone() && since.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  Pump(150);
  failures += !Grab(inkSet, QDir(out).filePath("ink-Ink_Adjust.png"));
  failures += !GrabScreen(inkSet, QDir(out).filePath("screen-ink-Ink_Adjust.png"));
  return failures;
}

// A group dialog once it has read the printer's values.
template <typename Dialog>
bool SaveGroupDialog(Dialog& dialog, const QString& path) {
  dialog.show();
  QElapsedTimer since;
  since.start();
  while (!dialog.FormShowDone() && since.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (!dialog.FormShowDone()) std::printf("note: %s did not finish reading\n", qPrintable(path));
  Pump(150);
  const bool ok = Grab(dialog, path);
  dialog.close();
  return ok;
}

// The sub-group dialog of the RK-210's interface (four items) and font (three items), and the
// card group dialog in both layouts, as the item dialog opens them.
int SaveGroupDialogs(const QString& out) {
  int failures = 0;
  TfrmSetItem owner;
  struct SubGroupShot {
    const char* name;
    const char* item;  // the item whose value opens the group
    int position;      // that value's rule position
  } subGroups[] = {{"interface", "Interface", 2}, {"font", "Font", 1}};
  for (const SubGroupShot& shot : subGroups) {
    for (int i = 0; i < SchemeOptions->GetItemLength(kPageBase); ++i) {
      TSettingItem item;
      SchemeOptions->GetItem(kPageBase, i, item);
      if (item.Name != shot.item) continue;
      TFormSetGroupItem* dialog = SubGroupDialogInstance(&owner);
      dialog->SetParameters(item.RuleValues.RuleTitle.at(static_cast<size_t>(shot.position)), item.iSubGroup);
      failures += !SaveGroupDialog(*dialog, QDir(out).filePath(QString("subgroup-RK-210-%1.png").arg(shot.name)));
    }
  }
  const char* layouts[] = {"card", "passbook"};
  for (int position : {3, 4}) {
    TfrmInvoiceType_SetGruop* dialog = CardGroupDialogInstance(&owner);
    dialog->ApplyLayout(position);
    TSettingItem media;
    for (int i = 0; i < SchemeOptions->GetItemLength(kPageBase); ++i) {
      SchemeOptions->GetItem(kPageBase, i, media);
      if (media.Name == "MediaType") break;
    }
    const std::vector<std::string>& titles = media.RuleValues.RuleTitle;
    if (static_cast<size_t>(position) < titles.size()) dialog->setWindowTitle(UiText(titles[static_cast<size_t>(position)]));
    failures +=
        !SaveGroupDialog(*dialog, QDir(out).filePath(QString("cardgroup-RK-210-%1.png").arg(layouts[position - 3])));
  }
  return failures;
}

// The RK-330's media type list (five entries, the item dialog's list layout) and the
// sub-group its cut sheet opens.
int SaveRk330Shots(const QString& out) {
  int failures = 0;
  ResetProcessState();
  PrinterName = kRk330Queue;
  RunMode = CurrentPage = kPageBase;
  SchemeOptions = std::make_unique<TSchemeOptions2>();
  SchemeOptions->LoadFromFile(test::PrinterStack::MenuFile("RK-330"));
  SchemeOptions->LoadPrinterMenu(Rk330Menu());
  for (int i = 0; i < SchemeOptions->GetItemLength(kPageBase); ++i) {
    TSettingItem item;
    SchemeOptions->GetItem(kPageBase, i, item);
    if (item.Name != "MediaType") continue;
    failures += !SaveItemDialog(i, QDir(out).filePath("setitem-RK-330-media.png"));
    TfrmSetItem owner;
    TFormSetGroupItem* dialog = SubGroupDialogInstance(&owner);
    dialog->SetParameters(item.RuleValues.RuleTitle.at(2), item.iSubGroup);
    failures += !SaveGroupDialog(*dialog, QDir(out).filePath("subgroup-RK-330-cutsheet.png"));
  }
  return failures;
}

// Message boxes as the window manager frames them (screen-box-*.png): a short text under a
// caption longer than it, and a longer text.
int SaveMessageBoxes(const QString& out) {
  int failures = 0;
  const MessageBoxHandler recording = SetMessageBoxHandler(ShowQtMessageBox);
  struct Shot {
    const char* name;
    std::string text, caption;
    MsgIcon icon;
  } shots[] = {
      {"finish", GlobalStrings.InkFinish, GlobalStrings.HintTitle, MsgIcon::Information},
      {"notfound", GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error},
      {"readerror", GlobalStrings.PrinterStatusError, GlobalStrings.ErrorTitle, MsgIcon::Warning},
  };
  for (const Shot& shot : shots) {
    const QString path = QDir(out).filePath(QString("screen-box-%1.png").arg(shot.name));
    QTimer::singleShot(400, [&] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        failures += !GrabScreen(*box, path);
        failures += !Grab(*box, QDir(out).filePath(QString("box-%1.png").arg(shot.name)));
        box->close();
      }
    });
    ShowMessageBox(shot.text, shot.caption, shot.icon, MsgButtons::Ok, nullptr);
  }
  SetMessageBoxHandler(recording);
  return failures;
}

int Run(const QString& out) {
  test::TempFolder tmp;
  std::filesystem::create_directories(tmp.File("prog/Scheme"));
  test::PrinterStackOptions stackOptions;
  for (const Printer& p : kPrinters) {
    stackOptions.printers.push_back({p.queue, p.model, p.serial});
    std::filesystem::copy_file(test::PrinterStack::MenuFile(p.model),
                               tmp.File(std::string("prog/Scheme/") + p.model + "_Settings.Dat"));
  }
  // The RK-330 keeps its menu in its memory: its media list and its cut-sheet group.
  stackOptions.printers.push_back({kRk330Queue, "RK-330", "RK0330", Rk330Menu(), Rk330Menu()});
  // Replies end after 150 ms of silence, so the item dialogs read quickly.
  stackOptions.timing.silence_ms = 150;
  test::PrinterStack stack(stackOptions);
  for (const Printer& p : kPrinters) {
    for (const auto& [code, value] : p.values) stack.Control(p.serial, std::string("set ") + code + " " + std::to_string(value));
  }

  int failures = 0;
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
        SchemeOptions->LoadFromFile(test::PrinterStack::MenuFile(p.model));
        SchemeOptions->LoadPrinterMenu(test::PrinterStack::MenuFile(p.model));
      }
      TfrmMainView2 view(viewOptions);
      if (!view.ValuesRead() && page != kPageMaintenance) std::printf("note: %s page %d not read\n", p.queue, page);
      failures += !Save(view, QDir(out).filePath(QString("main-%1-%2.png").arg(p.model).arg(page)));
    }
  }

  // The item dialog of the RK-210, reading through the driver service.
  ResetProcessState();
  PrinterName = kPrinters[0].queue;
  RunMode = kPageBase;
  SchemeOptions = std::make_unique<TSchemeOptions2>();
  SchemeOptions->LoadFromFile(test::PrinterStack::MenuFile(kPrinters[0].model));
  SchemeOptions->LoadPrinterMenu(test::PrinterStack::MenuFile(kPrinters[0].model));
  for (const DialogShot& shot : kDialogShots) {
    failures += !SaveItemDialog(shot.item, QDir(out).filePath(QString("setitem-%1-%2.png").arg(kPrinters[0].model, shot.layout)));
  }
  failures += SaveGroupDialogs(out);
  failures += SaveRk330Shots(out);
  failures += SaveMessageBoxes(out);

  failures += SaveInkShots(out);
  failures += SaveSingleDialogShots(stack, out);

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
