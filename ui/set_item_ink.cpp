// The ink maintenance part of TfrmSetItem: the picture layout of items with one rule title, the
// actions of the main button by the item's icon (cleanings, nozzle-check pages, the final step
// of the head and ink box changes), the change wizard's steps, the Clean button of a
// nozzle-check item and the abort command of a cancelled change.
//
// Every printer exchange runs off this thread while the window keeps processing messages; while
// an action runs the dialog's buttons are locked and it cannot be closed, so a second click
// cannot start a second action.
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "comm/driver_channel.h"
#include "comm/printer_info.h"
#include "comm/spooler_jobs.h"
#include "comm/usb_port.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "platform/private_folder.h"
#include "platform/resources.h"
#include "platform/spooler.h"
#include "platform/temp_dir.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/program_texts.h"
#include "process/user_folder.h"
#include "process/waiting_dialog.h"
#include "ui/wizard_pictures.h"
#include "ui/qt_platform.h"
#include "ui/set_item_dialog.h"
#include "ui/set_item_ink.h"
#include "ui/off_thread.h"

namespace talvoris {
namespace {

// Positions of the picture layout's buttons.
constexpr int kInkButtonLeftPicture = 108;
constexpr int kWizardBackLeft = 20;
constexpr int kWizardNextLeft = 100;
constexpr int kWizardInksetLeft = 180;
constexpr int kWizardCancelLeft = 260;
constexpr int kButtonGap = 8;

constexpr size_t kMaxPageBytes = 16u * 1024u * 1024u;


void Box(const std::string& text, const std::string& caption, MsgIcon icon, const QWidget* owner) {
  ShowMessageBox(text, caption, icon, MsgButtons::Ok, owner);
}

bool Ask(const std::string& text, const QWidget* owner) {
  return ShowMessageBox(text, GlobalStrings.HintTitle, MsgIcon::Question, MsgButtons::OkCancel, owner) ==
         MsgAnswer::Ok;
}

void Warn(const QWidget* owner) { Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Warning, owner); }

// The printer left the bus while the action waited for it: it cannot have finished.
void Gone(const QWidget* owner) { Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, owner); }

// The wait was left (Cancel): the printer was not seen to finish, so no "finished" box.
void WaitLeft(const QWidget* owner) {
  Box(ProgramText("WaitStopped", "Stopped waiting. The printer may still be at work."), GlobalStrings.HintTitle,
      MsgIcon::Information, owner);
}

// How a waiting action ended, told the user: false when it did not end as it should.
bool Reported(const InkOutcome& outcome, const QWidget* owner) {
  if (!outcome.sent) {
    Warn(owner);
    return false;
  }
  if (outcome.gone) {
    Gone(owner);
    return false;
  }
  if (outcome.stopped) {
    WaitLeft(owner);
    return false;
  }
  return true;
}

// The six pages and the fields their paths go to.
struct PageFile {
  const char* resource;
  std::string TfrmSetItem::*field;
};
const PageFile kPageFiles[] = {
    {"HoleCheck1541", &TfrmSetItem::m_Holecheck1541},     {"HoleCheck1541_2", &TfrmSetItem::m_Holecheck1541_2},
    {"HoleCheckJD", &TfrmSetItem::m_HolecheckJD},         {"HoleCheck1082", &TfrmSetItem::m_Holecheck1082},
    {"HoleCheck1000", &TfrmSetItem::m_Holecheck1000},     {"HoleCheck1692", &TfrmSetItem::m_Holecheck1692},
};

// The folder of the pages: the program's name in the user's folder (process/user_folder.h),
// so no other user can take the name first or change a page. Empty, with the reason for the
// user in `error`, when it cannot be used.
std::string PageFolder(std::string& error) {
  std::string base;
  if (!PrepareUserFolder(base, error)) return {};
  QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  if (program.isEmpty() || program.startsWith('.')) program = "talvoris-settings";
  const std::string folder = base + "/" + program.toStdString();
  if (!EnsurePrivateFolder(folder, error)) return {};
  return folder;
}

}  // namespace

// ---- locking ------------------------------------------------------------------------------

// Locks every button and the top panel for the length of an ink action and keeps the dialog
// from closing; each control gets its state back afterwards.
class TfrmSetItem::InkLock {
 public:
  explicit InkLock(TfrmSetItem& form) : form_(form), previous_(form.m_bExchanging) {
    form_.m_bExchanging = true;
    for (QWidget* w : Controls()) {
      states_.push_back(w->isEnabled());
      w->setEnabled(false);
    }
  }
  ~InkLock() {
    size_t i = 0;
    for (QWidget* w : Controls()) w->setEnabled(states_[i++]);
    form_.m_bExchanging = previous_;
  }
  InkLock(const InkLock&) = delete;
  InkLock& operator=(const InkLock&) = delete;

 private:
  std::vector<QWidget*> Controls() const {
    return {form_.m_pnlTop,     form_.m_btnSet,  form_.m_btnCancel, form_.m_btnDefault,
            form_.m_btnInkset,  form_.m_btnBack, form_.m_btnNext,   form_.m_btnClean};
  }
  TfrmSetItem& form_;
  bool previous_;
  std::vector<bool> states_;
};

void TfrmSetItem::ConnectInkButtons() {
  connect(m_btnInkset, &QPushButton::clicked, this, [this] { btnInksetClick(); });
  connect(m_btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(m_btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
  connect(m_btnClean, &QPushButton::clicked, this, [this] { btnCleanClick(); });
  m_imgPicture = new QLabel;
  m_imgPicture->setObjectName("imgPicture");
  m_imgPicture->setAlignment(Qt::AlignCenter);
  m_tsb3->setWidget(m_imgPicture);
  m_tsb3->setWidgetResizable(true);
  m_tsb3->setFrameShape(QFrame::NoFrame);
  m_tsb3->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// ---- the nozzle-check pages ---------------------------------------------------------------

void TfrmSetItem::ExtractHoleCheckPages() {
  // Written afresh at every creation, into a folder only this user can reach: the pages are
  // sent to the printer as they are, so nobody else may plant or change one.
  std::string error;
  const std::string folder = PageFolder(error);
  if (folder.empty()) {
    Trace("nozzle-check pages not written: %s", error.c_str());
    return;
  }
  for (const PageFile& page : kPageFiles) {
    const std::optional<std::string_view> bytes = FindResource(page.resource);
    const std::string path = folder + "/" + page.resource + ".prn";
    if (!bytes || !WriteFileAtomically(path, *bytes)) {
      Trace("nozzle-check page %s not written", path.c_str());
      continue;
    }
    this->*page.field = path;
  }
}

// ---- the picture layout -------------------------------------------------------------------

std::string TfrmSetItem::PictureKey() const { return InkPictureKey(m_Item.Name); }

bool TfrmSetItem::IsWizard() const {
  return (m_Item.Icon == "Ink_Changehead" || m_Item.Icon == "Ink_Changebox") && ChangeStepCount(PictureKey()) > 0;
}

void TfrmSetItem::ShowPicture(const QString& name) {
  QPixmap picture = FindWizardPicture(name);
  if (picture.isNull()) {
    Trace("no picture %s: the item's icon stands in", name.toUtf8().constData());
    picture = FallbackWizardPicture(m_Item.Icon, UiText(m_Item.Title));
    m_strPicture = kFallbackPictureName;
  } else {
    m_strPicture = name;
  }
  m_imgPicture->setPixmap(picture);
  m_tsb3->setGeometry(0, 0, m_tsb3->width(), picture.height());
}

void TfrmSetItem::SetupPictureLayout() {
  m_count = 0;
  ShowPicture("Img_" + QString::fromStdString(PictureKey()));
  if (!InkItem()) {
    // An ordinary item with a single value: its picture stands in, and it is set as any other.
    for (QPushButton* b : {m_btnInkset, m_btnBack, m_btnNext, m_btnClean}) b->hide();
    return;
  }
  m_btnDefault->hide();
  m_btnSet->hide();

  const int y = m_btnCancel->y();
  m_btnInkset->move(kInkButtonLeftPicture, y);
  m_btnInkset->setText(UiText(GlobalStrings.ParametersBtnOK));
  m_btnInkset->setEnabled(true);
  m_btnInkset->show();
  for (QPushButton* b : {m_btnBack, m_btnNext, m_btnClean}) b->hide();
  if (m_Item.Icon == "Ink_Holecheck") {
    m_btnClean->move(kInkButtonLeftPicture + m_btnInkset->width() + kButtonGap, y);
    m_btnClean->show();
  }
  if (IsWizard()) {
    m_btnBack->move(kWizardBackLeft, y);
    m_btnBack->setEnabled(false);
    m_btnBack->show();
    m_btnNext->move(kWizardNextLeft, y);
    m_btnNext->setText(UiText(GlobalStrings.btnInkset));
    m_btnNext->setEnabled(true);
    m_btnNext->show();
    m_btnInkset->move(kWizardInksetLeft, y);
    m_btnInkset->setEnabled(false);
    m_btnCancel->move(kWizardCancelLeft, y);
  }
}

void TfrmSetItem::ShowWizardStep(int step) {
  const std::string key = PictureKey();
  ShowPicture(QString::fromStdString(key).toUpper() + QString::number(step));
  m_lblInfo->setText(UiText(ChangeStepText(key, step)));
  LayoutInfo();
  m_count = step;
}

// ---- exchanges ----------------------------------------------------------------------------

bool TfrmSetItem::SendInkCommand(const std::vector<uint8_t>& bytes) {
  WindowMaintenanceHost host(PrinterName, m_strPort, m_device);
  return host.Send(bytes);
}

bool TfrmSetItem::SendInkCommandOrWarn(const std::vector<uint8_t>& bytes) {
  if (SendInkCommand(bytes)) return true;
  Warn(this);
  return false;
}

bool TfrmSetItem::InkGuard(bool checkQueue) {
  WindowMaintenanceHost host(PrinterName);
  const PrinterReadiness readiness = CheckPrinterReady(host, checkQueue, true);
  m_strPort = host.Port();
  m_device = host.Device();
  switch (readiness) {
    case PrinterReadiness::kReady:
      return true;
    case PrinterReadiness::kQueued:
      Box(GlobalStrings.mPrintQueue, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return false;
    case PrinterReadiness::kWorking:
      Box(GlobalStrings.WaitingForPrinterWork, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return false;
    case PrinterReadiness::kGone:  // gone from the spooler: say so and keep the window
    case PrinterReadiness::kOffline:
      Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return false;
  }
  return false;
}

bool TfrmSetItem::WaitsOnStatus() const {
  return SchemeOptions && WaitsOnStatusByte(m_strPort, SchemeOptions->GlobalInfos().SettingCommand);
}

void TfrmSetItem::SendFormFeed() { SendInkCommandOrWarn(ink::kFormFeed); }

// ---- the main button ----------------------------------------------------------------------

void TfrmSetItem::btnInksetClick() {
  if (m_bExchanging) return;
  const std::string& icon = m_Item.Icon;
  if (icon != "Ink_Clean" && icon != "Ink_Deepclean" && icon != "Ink_Bearing_Clean" && icon != "Ink_Changehead" &&
      icon != "Ink_Changebox" && icon != "Ink_Holecheck") {
    // Items such as the alignment print their pages from their own dialog.
    return;
  }
  bool close = false;
  Guarded("btnInksetClick", [&] {
    InkLock lock(*this);
    if (!InkGuard(true)) return;
    close = true;
    if (icon == "Ink_Clean" || icon == "Ink_Deepclean") {
      const bool deep = icon == "Ink_Deepclean";
      if (deep && !Ask(GlobalStrings.DeepClean, this)) {
        close = false;
        return;
      }
      CleanAction(deep);
    } else if (icon == "Ink_Bearing_Clean") {
      if (!Ask(GlobalStrings.BearingClean, this)) {
        close = false;
        return;
      }
      WindowMaintenanceHost host(PrinterName, m_strPort, m_device);
      if (!RunBearingCleaning(host).sent) Warn(this);
    } else if (icon == "Ink_Changehead" || icon == "Ink_Changebox") {
      ChangeFinishAction(icon == "Ink_Changehead");
    } else {
      if (!Ask(GlobalStrings.Holecheck, this)) {
        close = false;
        return;
      }
      NozzleCheckAction();
    }
  });
  if (close) accept();
}

void TfrmSetItem::CleanAction(bool deep) {
  WindowMaintenanceHost host(PrinterName, m_strPort, m_device);
  if (deep) {
    const int32_t passes =
        SchemeOptions ? static_cast<int32_t>(SchemeOptions->GlobalInfos().DeepcleanSleeptime) : 0;
    if (!Reported(RunDeepCleaning(host, passes, LocalTimeStampNow()), this)) return;
    Box(GlobalStrings.DeepCleanFinish, GlobalStrings.HintTitle, MsgIcon::Information, this);
  } else {
    if (!Reported(RunHeadCleaning(host, WaitsOnStatus(), true), this)) return;
    Box(GlobalStrings.CleanFinish, GlobalStrings.HintTitle, MsgIcon::Information, this);
  }
}

void TfrmSetItem::ChangeFinishAction(bool headChange) {
  WindowMaintenanceHost host(PrinterName, m_strPort, m_device);
  if (!Ask(GlobalStrings.StarorCancel, this)) {
    if (!RunChangeDeclined(host, headChange, PictureKey()).sent) Warn(this);
    return;
  }
  if (!Reported(RunChangeFinish(host, headChange, PictureKey(), WaitsOnStatus()), this)) return;
  Box(GlobalStrings.InkFinish, GlobalStrings.HintTitle, MsgIcon::Information, this);
}

void TfrmSetItem::NozzleCheckAction() {
  const std::string& name = m_Item.Name;
  const std::optional<NozzlePage> which = NozzlePageOf(name);
  if (!which) {
    // An empty job would look like a printed page that never comes.
    Box("The printer menu names no nozzle-check page for the item \"" + m_Item.Title + "\" (" + name +
            "). Nothing was sent to the printer.",
        GlobalStrings.HintTitle, MsgIcon::Error, this);
    return;
  }
  std::string path;
  for (const PageFile& file : kPageFiles)
    if (std::string_view(file.resource) == which->resource) path = this->*file.field;
  const bool closingCommands = which->closingCommands;
  std::string page;
  if (path.empty() || !ReadWholeFile(path, page, kMaxPageBytes) || page.empty()) {
    std::string error;
    const std::string folder = PageFolder(error);
    Box("The nozzle-check page for \"" + m_Item.Title + "\" could not be written" +
            (folder.empty() ? ": " + error + "\r\n" : " to the folder " + folder + ". ") +
            "Nothing was sent to the printer.",
        GlobalStrings.HintTitle, MsgIcon::Error, this);
    return;
  }
  WindowMaintenanceHost host(PrinterName, m_strPort, m_device);
  const InkOutcome outcome = RunNozzleCheck(host, page, closingCommands);
  if (outcome.pageCancelled) {
    // The page never reached the printer, and its job is gone from the queue: say both.
    const std::string cancelled = ProgramText(
        "NozzleJobCancelled",
        "The nozzle-check page did not reach the printer. The print job this program queued for it was cancelled.");
    Box(outcome.gone ? GlobalStrings.PrinterNotFound + "\r\n" + cancelled : cancelled, GlobalStrings.HintTitle,
        outcome.gone ? MsgIcon::Error : MsgIcon::Warning, this);
    return;
  }
  if (outcome.stopped) {
    WaitLeft(this);
    return;
  }
  if (!outcome.sent || !outcome.complete) Warn(this);
}

// ---- the wizard ---------------------------------------------------------------------------

void TfrmSetItem::btnNextClick() {
  if (m_bExchanging || !IsWizard()) return;
  Guarded("btnNextClick", [&] {
    const std::string key = PictureKey();
    {
      InkLock lock(*this);
      if (!InkGuard(false)) return;
      if (m_btnNext->text() == UiText(GlobalStrings.btnInkset)) {
        // The first press brings the head or the ink box to where the user can reach it; a
        // refused command is reported and the steps go on, the user may still do them by hand.
        WindowMaintenanceHost host(PrinterName, m_strPort, m_device);
        if (!RunChangeStart(host, key).sent) Warn(this);
        m_btnNext->setText(UiText(GlobalStrings.Next));
      }
    }
    const int count = ChangeStepCount(key);
    int step = m_count + 1;
    if (step > count) step = 1;
    // At the first step there is nothing to go back to.
    m_btnBack->setEnabled(step > 1);
    if (step == count) {
      m_btnInkset->setEnabled(true);
      m_btnNext->setEnabled(false);
    }
    ShowWizardStep(step);
  });
}

void TfrmSetItem::btnBackClick() {
  if (m_bExchanging || !IsWizard()) return;
  const int step = std::max(m_count - 1, 1);
  if (step == 1) m_btnBack->setEnabled(false);
  m_btnInkset->setEnabled(false);
  m_btnNext->setEnabled(true);
  ShowWizardStep(step);
}

// ---- the Clean button of a nozzle-check item ------------------------------------------------

void TfrmSetItem::btnCleanClick() {
  if (m_bExchanging || m_Item.Icon != "Ink_Holecheck") return;
  bool close = false;
  Guarded("btnCleanClick", [&] {
    InkLock lock(*this);
    if (!InkGuard(false)) return;
    if (!Ask(GlobalStrings.Clean, this)) return;
    close = true;
    WindowMaintenanceHost host(PrinterName, m_strPort, m_device);
    if (!Reported(RunHeadCleaning(host, WaitsOnStatus(), false), this)) return;
    Box(GlobalStrings.CleanFinish, GlobalStrings.HintTitle, MsgIcon::Information, this);
  });
  if (close) accept();
}

// ---- cancelling a change -------------------------------------------------------------------

void TfrmSetItem::SendWizardAbort() {
  // Sent whether the wizard was started or not: the printer may have been left in the change
  // position by an earlier run.
  const InkAction action = InkActionOf(m_Item.Icon);
  if (action != InkAction::kChangeHead && action != InkAction::kChangeBox) return;
  WindowMaintenanceHost host(PrinterName, m_strPort, m_device);
  if (!RunChangeAbort(host, action == InkAction::kChangeHead).sent) Warn(this);
}

}  // namespace talvoris
