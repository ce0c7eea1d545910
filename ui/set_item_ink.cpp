// The ink maintenance part of TfrmSetItem: the picture layout of items with one rule title, the
// actions of the main button by the item's icon (cleanings, nozzle-check pages, the final step
// of the head and ink box changes), the change wizard's steps, the Clean button of a
// nozzle-check item and the abort command of a cancelled change.
//
// Every printer exchange runs off this thread while the window keeps processing messages; while
// an action runs the dialog's buttons are locked and it cannot be closed, so a second click
// cannot start a second action.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>

#include <array>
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
#include "process/waiting_dialog.h"
#include "ui/wizard_pictures.h"
#include "ui/qt_platform.h"
#include "ui/set_item_dialog.h"
#include "ui/set_item_ink.h"
#include "ui/time_data.h"

namespace talvoris {
namespace {

using Command = std::vector<uint8_t>;

const Command kHeadCleaning = {0x1B, 0x1D, 0x1E, 0x10, 0x01, 0x1B, 0x1D, 0x1F};
const Command kDeepCleaning = {0x1B, 0x1D, 0x1E, 0x10, 0x02, 0x1B, 0x1D, 0x1F};
const Command kBearingCleaning = {0x1B, 0x1D, 0x1E, 0x10, 0x06, 0x1B, 0x1D, 0x1F};
const Command kHeadChangeStart = {0x1B, 0x1D, 0x1E, 0x11, 0x13, 0x00, 0x1B, 0x1D, 0x1F,
                                  0x1B, 0x1D, 0x1E, 0x10, 0x03, 0x1B, 0x1D, 0x1F};
const Command kInkBoxChange = {0x1B, 0x1D, 0x1E, 0x10, 0x05, 0x1B, 0x1D, 0x1F};
const Command kChangeFinish = {0x1B, 0x1D, 0x1E, 0x10, 0x07, 0x1B, 0x1D, 0x1F};
const Command kInkBoxCancel = {0x1B, 0x1D, 0x1E, 0x10, 0x08, 0x1B, 0x1D, 0x1F};
const Command kHeadChangeCancel = {0x1B, 0x1D, 0x1E, 0x10, 0x08, 0x1B, 0x1D, 0x1F,
                                   0x1B, 0x1D, 0x1E, 0x11, 0x13, 0x01, 0x1B, 0x1D, 0x1F};
const Command kNozzlePageEnd = {0x1B, 0x1D, 0x1E, 0x10, 0x09, 0x81, 0x1B, 0x1D, 0x1F};
const Command kFormFeed = {0x0C};

constexpr uint8_t kBusyCleaning = 0x2A;  // cleaning and head change
constexpr uint8_t kBusyInkBox = 0x2E;    // ink box change

// Positions of the picture layout's buttons.
constexpr int kInkButtonLeftPicture = 108;
constexpr int kWizardBackLeft = 20;
constexpr int kWizardNextLeft = 100;
constexpr int kWizardInksetLeft = 180;
constexpr int kWizardCancelLeft = 260;
constexpr int kButtonGap = 8;

constexpr size_t kTimeStampLength = 19;
constexpr size_t kMaxPageBytes = 16u * 1024u * 1024u;
constexpr int kPageDeliveryMs = 120000;
constexpr int kPageDeliveryPollMs = 200;

InkWaitTimings& Timings() {
  static InkWaitTimings timings;
  return timings;
}


// The text of step `step` (1-based) of the wizard with picture key `key`.
std::string StepText(const std::string& key, int step) {
  const TGlobalString& g = GlobalStrings;
  if (key == "Changehead") {
    const std::string* texts[] = {&g.Step1, &g.Step2, &g.Step3, &g.Step4, &g.Step5};
    return *texts[step - 1];
  }
  if (key == "Changebox") {
    const std::string* texts[] = {&g.bStep1, &g.bStep2, &g.bStep3, &g.bStep4, &g.bStep5};
    return *texts[step - 1];
  }
  if (key == "ChangeheadA") {
    const std::string* texts[] = {&g.A4Step1, &g.A4Step2, &g.A4Step3, &g.A4Step4};
    return *texts[step - 1];
  }
  return g.A4Step5;
}

int StepCount(const std::string& key) {
  if (key == "Changehead" || key == "Changebox") return 5;
  if (key == "ChangeheadA") return 4;
  if (key == "ChangeboxA") return 1;
  return 0;
}

void Box(const std::string& text, const std::string& caption, MsgIcon icon, const QWidget* owner) {
  ShowMessageBox(text, caption, icon, MsgButtons::Ok, owner);
}

bool Ask(const std::string& text, const QWidget* owner) {
  return ShowMessageBox(text, GlobalStrings.HintTitle, MsgIcon::Question, MsgButtons::OkCancel, owner) ==
         MsgAnswer::Ok;
}

void Warn(const QWidget* owner) { Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Warning, owner); }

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

// The folder of the pages: the user's temporary folder and the program's name.
std::string PageFolder() {
  QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  if (program.isEmpty() || program.startsWith('.')) program = "talvoris-settings";
  return UserTempDir() + "/" + program.toStdString();
}

bool IsValidStamp(const QString& text) {
  static const QRegularExpression stamp("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}$");
  return stamp.match(text.left(static_cast<int>(kTimeStampLength))).hasMatch();
}

}  // namespace

// ---- the "TimeData" rules -----------------------------------------------------------------

InkWaitTimings SetInkWaitTimings(const InkWaitTimings& timings) { return std::exchange(Timings(), timings); }

const InkWaitTimings& CurrentInkWaitTimings() { return Timings(); }

int TimeDataCounter(const std::string& text) {
  const QString t = QString::fromStdString(text);
  if (t.size() < 21 || !IsValidStamp(t) || t[19] != ' ' || !t[20].isDigit() || t[20].unicode() > '9') return 0;
  return t[20].unicode() - '0';
}

std::string TimeDataKeepingStamp(const std::string& text, int counter) {
  const QString t = QString::fromStdString(text);
  const std::string stamp = t.size() >= static_cast<int>(kTimeStampLength) && IsValidStamp(t)
                                ? t.left(static_cast<int>(kTimeStampLength)).toStdString()
                                : std::string(kDefaultTimeData).substr(0, kTimeStampLength);
  return TimeDataWithStamp(stamp, counter);
}

std::string TimeDataWithStamp(const std::string& stamp, int counter) { return stamp + " " + std::to_string(counter); }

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
  const std::string folder = PageFolder();
  std::string error;
  if (!EnsurePrivateFolder(folder, error)) {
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

std::string TfrmSetItem::PictureKey() const { return m_Item.Name.size() > 4 ? m_Item.Name.substr(4) : std::string(); }

bool TfrmSetItem::IsWizard() const {
  return (m_Item.Icon == "Ink_Changehead" || m_Item.Icon == "Ink_Changebox") && StepCount(PictureKey()) > 0;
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
  m_lblInfo->setText(UiText(StepText(key, step)));
  LayoutInfo();
  m_count = step;
}

// ---- exchanges ----------------------------------------------------------------------------

bool TfrmSetItem::SendInkCommand(const std::vector<uint8_t>& bytes) {
  bool sent = false;
  RunBlocking([&] {
    std::vector<uint8_t> buffer = bytes;
    uint32_t replyLength = 0;
    sent = DriverWriteRead(PrinterName, buffer.data(), static_cast<uint32_t>(buffer.size()), buffer.data(), replyLength);
  });
  if (!sent) Trace("ink command of %zu bytes refused by the driver", bytes.size());
  return sent;
}

bool TfrmSetItem::SendInkCommandOrWarn(const std::vector<uint8_t>& bytes) {
  if (SendInkCommand(bytes)) return true;
  Warn(this);
  return false;
}

bool TfrmSetItem::InkGuard(bool checkQueue) {
  if (checkQueue) {
    bool exists = false;
    int jobs = 0;
    RunBlocking([&] {
      exists = SpoolerQueueExists(PrinterName);
      if (exists) jobs = SpoolerCountActiveJobs(PrinterName, 10);
    });
    if (!exists) {
      // The printer is gone from the spooler: say so and keep the window, the program goes on.
      Trace("打开打印机失败 %s", PrinterName.c_str());
      Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return false;
    }
    if (jobs > 0) {
      Box(GlobalStrings.mPrintQueue, GlobalStrings.HintTitle, MsgIcon::Error, this);
      return false;
    }
  }
  if (!PrinterOnline(&m_strPort)) {
    Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error, this);
    return false;
  }
  uint8_t status = 0;
  bool known = false;
  RunBlocking([&] { known = m_USBPort && m_USBPort->GetPrinterStatusByte(m_strPort, status); });
  if (known && status == kPrinterWorking) {
    Box(GlobalStrings.WaitingForPrinterWork, GlobalStrings.HintTitle, MsgIcon::Error, this);
    return false;
  }
  return true;
}

void TfrmSetItem::StatusWait(uint8_t busy) {
  const InkWaitTimings t = Timings();
  const bool byStatus = m_strPort.find("USB") != std::string::npos && SchemeOptions &&
                        SchemeOptions->GlobalInfos().SettingCommand == 1;
  WaitingDialogScope waiting;
  for (int pass = 0; pass < t.statusPasses; ++pass) {
    ProcessMessages();
    SleepWithMessages(t.statusPassMs);
    if (!byStatus) continue;
    uint8_t status = 0;
    bool known = false;
    RunBlocking([&] { known = m_USBPort && m_USBPort->GetPrinterStatusByte(m_strPort, status); });
    if (known && status != busy) {
      Trace("status wait ended after %d passes: status %02X", pass + 1, status);
      return;
    }
  }
  Trace("status wait ran its %d passes", t.statusPasses);
}

void TfrmSetItem::SendFormFeed() { SendInkCommandOrWarn(kFormFeed); }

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
      SendInkCommandOrWarn(kBearingCleaning);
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
  std::string timeData;
  bool haveTimeData = false;
  RunBlocking([&] { haveTimeData = ReadTimeDataText(PrinterName, timeData); });
  const int counter = haveTimeData ? TimeDataCounter(timeData) : 0;
  if (!SendInkCommandOrWarn(deep ? kDeepCleaning : kHeadCleaning)) return;
  std::string next;
  if (deep) {
    // The printer does not report the deep cleaning's end: the menu says how long it takes.
    const int32_t passes =
        SchemeOptions ? static_cast<int32_t>(SchemeOptions->GlobalInfos().DeepcleanSleeptime) : 0;
    {
      WaitingDialogScope waiting;
      for (int32_t i = 0; i <= passes && passes >= 0; ++i) {
        ProcessMessages();
        SleepWithMessages(Timings().deepCleanPassMs);
      }
    }
    Box(GlobalStrings.DeepCleanFinish, GlobalStrings.HintTitle, MsgIcon::Information, this);
    next = TimeDataWithStamp(QDateTime::currentDateTime().toString("yyyy/MM/dd HH:mm:ss").toStdString(), counter + 2);
  } else {
    StatusWait(kBusyCleaning);
    Box(GlobalStrings.CleanFinish, GlobalStrings.HintTitle, MsgIcon::Information, this);
    next = TimeDataKeepingStamp(timeData, counter + 1);
  }
  bool written = false;
  RunBlocking([&] { written = WriteTimeDataText(PrinterName, next); });
  if (!written) Trace("TimeData of %s not written", PrinterName.c_str());
}

void TfrmSetItem::ChangeFinishAction(bool headChange) {
  const bool boxA = PictureKey() == "ChangeboxA";
  if (!Ask(GlobalStrings.StarorCancel, this)) {
    if (headChange) {
      SendInkCommandOrWarn(kHeadChangeCancel);
    } else if (boxA) {
      SendInkCommandOrWarn(kInkBoxCancel);
    }
    return;
  }
  const Command& finish = headChange || boxA ? kChangeFinish : kInkBoxChange;
  if (!SendInkCommandOrWarn(finish)) return;
  StatusWait(headChange ? kBusyCleaning : kBusyInkBox);
  Box(GlobalStrings.InkFinish, GlobalStrings.HintTitle, MsgIcon::Information, this);
}

void TfrmSetItem::NozzleCheckAction() {
  const std::string& name = m_Item.Name;
  std::string path;
  bool closingCommands = false;
  if (name == "Ink_Holecheck1541") {
    path = m_Holecheck1541_2;
    closingCommands = true;
  } else if (name == "Ink_Holecheck1692") {
    path = m_Holecheck1692;
    closingCommands = true;
  } else if (name == "Ink_Holecheck1000") {
    path = m_Holecheck1000;
  } else if (name == "Ink_Holecheck1082") {
    path = m_Holecheck1082;
  } else {
    // An empty job would look like a printed page that never comes.
    Box("The printer menu names no nozzle-check page for the item \"" + m_Item.Title + "\" (" + name +
            "). Nothing was sent to the printer.",
        GlobalStrings.HintTitle, MsgIcon::Error, this);
    return;
  }
  std::string page;
  if (path.empty() || !ReadWholeFile(path, page, kMaxPageBytes) || page.empty()) {
    Box("The nozzle-check page for \"" + m_Item.Title + "\" could not be written to the folder " + PageFolder() +
            ". Nothing was sent to the printer.",
        GlobalStrings.HintTitle, MsgIcon::Error, this);
    return;
  }
  bool printed = false;
  RunBlocking([&] { printed = PrintRawTest(PrinterName, page.data(), page.size()); });
  if (!printed) {
    Warn(this);
    return;
  }
  if (!closingCommands) return;
  // The page's end command must reach the printer after the page: wait until the spooler has
  // handed the job over (a long page or a busy spooler takes longer than any fixed pause).
  QElapsedTimer delivery;
  delivery.start();
  int jobs = 1;
  while (jobs > 0 && delivery.elapsed() < kPageDeliveryMs) {
    RunBlocking([&] { jobs = SpoolerCountActiveJobs(PrinterName, 10); });
    if (jobs > 0) SleepWithMessages(kPageDeliveryPollMs);
  }
  if (jobs > 0) Trace("nozzle-check page still queued after %d ms", kPageDeliveryMs);
  SleepWithMessages(Timings().nozzlePauseMs);
  if (!SendInkCommandOrWarn(kNozzlePageEnd)) return;
  SleepWithMessages(Timings().nozzlePauseMs);
  SendFormFeed();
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
        if (key == "Changehead" || key == "ChangeheadA") {
          SendInkCommandOrWarn(kHeadChangeStart);
        } else if (key == "ChangeboxA") {
          SendInkCommandOrWarn(kInkBoxChange);
        }
        m_btnNext->setText(UiText(GlobalStrings.Next));
      }
    }
    const int count = StepCount(key);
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
    if (!SendInkCommandOrWarn(kHeadCleaning)) return;
    StatusWait(kBusyCleaning);
    Box(GlobalStrings.CleanFinish, GlobalStrings.HintTitle, MsgIcon::Information, this);
  });
  if (close) accept();
}

// ---- cancelling a change -------------------------------------------------------------------

void TfrmSetItem::SendWizardAbort() {
  // Sent whether the wizard was started or not: the printer may have been left in the change
  // position by an earlier run.
  if (m_Item.Icon == "Ink_Changehead") {
    SendInkCommandOrWarn(kHeadChangeCancel);
  } else if (m_Item.Icon == "Ink_Changebox") {
    SendInkCommandOrWarn(kInkBoxCancel);
  }
}

}  // namespace talvoris
