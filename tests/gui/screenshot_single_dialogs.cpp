// Pictures of the single-purpose dialogs for talvoris-screenshot: each on the sample IJ-560
// (queue IJ560, serial IJ0001 of the screenshot program), after its work at showing; the plain
// settings dialog after one answer, the inquiry once more with little ink left.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>

#include "menu/scheme_options.h"
#include "process/process_state.h"
#include "tests/gui/printer_stack.h"
#include "ui/horizontal_dialog.h"
#include "ui/ink_dry_dialog.h"
#include "ui/inquiry_dialog.h"
#include "ui/normal_set_dialog.h"
#include "maint/time_data.h"
#include "ui/time_dialog.h"

namespace talvoris {

// tests/gui/screenshot_main.cpp
bool GrabScreen(QWidget& widget, const QString& path);

namespace {

// Keeps the event loop turning for `ms` milliseconds, so the timers and repaints of an open dialog
// run before its picture is taken.
void PumpFor(int ms) {
  QElapsedTimer since;
  since.start();
  while (since.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Searches the page in CurrentPage, so the page and SchemeOptions must be set first. If two items
// share the name, the later one wins; a name not on the page leaves CurrentItem as it was.
void SelectItem(const std::string& name) {
  for (int i = 0; i < SchemeOptions->GetItemLength(CurrentPage); ++i) {
    TSettingItem item;
    SchemeOptions->GetItem(CurrentPage, i, item);
    if (item.Name == name) CurrentItem = i;
  }
}

// Chooses the item before the dialog is built, then waits up to 20 seconds for its work at
// showing; when that time runs out the picture is taken all the same.
template <typename D>
bool Shoot(const std::string& item, const QString& path, const char* click = nullptr) {
  SelectItem(item);
  D dialog;
  dialog.show();
  QElapsedTimer since;
  since.start();
  while (!dialog.FormShowDone() && since.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (click) {
    // The template keyword is needed because the type of `dialog` depends on D. A button name that
    // is not found is passed over.
    if (auto* b = dialog.template findChild<QPushButton*>(click)) b->click();
  }
  PumpFor(150);
  const bool ok = dialog.grab().save(path, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  // With the window manager's frame, so a cut caption shows.
  const QFileInfo file(path);
  // GrabScreen stands before `ok`, so the framed picture is tried even when the plain one could
  // not be saved.
  return GrabScreen(dialog, file.dir().filePath("screen-" + file.fileName())) && ok;
}

}  // namespace

// Returns the number of dialogs whose pictures failed, which the caller adds to its own count.
int SaveSingleDialogShots(test::PrinterStack& stack, const QString& out) {
  const char* queue = "IJ560";
  const char* serial = "IJ0001";
  ResetProcessState();
  PrinterName = queue;
  RunMode = CurrentPage = kPageMaintenance;
  SchemeOptions = std::make_unique<TSchemeOptions2>();
  SchemeOptions->LoadFromFile(test::PrinterStack::MenuFile("IJ-560"));
  SchemeOptions->LoadPrinterMenu(test::PrinterStack::MenuFile("IJ-560"));
  stack.Control(serial, "state PageCount 10000");
  stack.Control(serial, "state InkLevel 72");
  stack.Control(serial, "state DryingTime 150");
  stack.Control(serial, "state VerticalTwoByte 60");
  stack.Control(serial, "state VerticalOneByte 254");
  stack.Control(serial, "state Firmware 1.4.0.2");
  WriteTimeDataText(queue, "2024/05/01 08:00:00 2");

  int failures = 0;
  const QDir dir(out);
  failures += !Shoot<TInquiry>("Ink_Inquiry", dir.filePath("inquiry.png"));
  // Shoot builds a new dialog for each picture, so the second inquiry opens on a printer whose ink
  // level has gone from 72 to 15.
  stack.Control(serial, "state InkLevel 15");
  failures += !Shoot<TInquiry>("Ink_Inquiry", dir.filePath("inquiry-low.png"));
  failures += !Shoot<TInkDry>("Ink_Dry", dir.filePath("inkdry.png"));
  failures += !Shoot<TTime>("Ink_Timer", dir.filePath("time.png"));
  failures += !Shoot<TNormalSet>("NormalSet", dir.filePath("normalset.png"), "btnSet");
  failures += !Shoot<THorizontal>("Ink_Horizontal", dir.filePath("horizontal.png"));
  failures += !Shoot<THorizontal>("Ink_Horizontal2", dir.filePath("horizontal2.png"));
  return failures;
}

}  // namespace talvoris
