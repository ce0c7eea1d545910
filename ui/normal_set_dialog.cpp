/*
 * Shows one printer setting with its note and, on the Set button, sends the setting's instruction
 * and reports the outcome in a message box. On page 100 the bytes go to the port in CurrentPort
 * and nothing is read back. Otherwise they go to the queue's printer: directly over USB when the
 * queue resolves to a USB index, else as a raw spooler job. Only the USB path can show an answer,
 * and the item's rule titles say which bytes of the reply to print as hex. Port and printer calls
 * run inside RunBlocking, whose lambdas fill locals that are read right after it returns.
 */
#include "ui/normal_set_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <charconv>
#include <cstdint>
#include <regex>

#include "comm/printer_info.h"
#include "comm/reply_frame.h"
#include "comm/spooler_jobs.h"
#include "comm/usb_port.h"
#include "menu/scheme_options.h"
#include "platform/strings.h"
#include "platform/trace.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "ui/qt_platform.h"

namespace talvoris {
namespace {

// Splits the client area into two panels; the lowest label in the top one ends at 168 + 28 = 196,
// so taller labels need a larger value here.
constexpr int kTopPanelHeight = 200;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

// Accepts text only if all of it, after trimming, is an unsigned decimal number. "12" gives 12;
// "12a" stops before the end, "-1" has no valid digits for an unsigned type, and a value too large
// for size_t sets the error, so these give nothing.
std::optional<size_t> WholeNumber(std::string_view text) {
  text = TrimControl(text);
  size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A port name of the USB listing ("USB001"), as the dialogs store CurrentPort.
bool IsUsbPortName(const std::string& port) {
  static const std::regex pattern("USB[0-9]+", std::regex::icase);
  return std::regex_match(port, pattern);
}

// The parent widget owns the label and deletes it.
QLabel* NewLabel(QWidget* parent, const char* name, bool bold) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

}  // namespace

// The first title is the offset of the first byte to show and the second is the number of bytes;
// further titles are ignored. Titles "4" and "2" give {4, 2}. Each number is limited to
// kReplyCapacity on its own, so the range may still run past a real reply, which ReplyBytesText
// checks.
std::optional<ReplyRange> ReplyRangeOf(const std::vector<std::string>& ruleTitles) {
  if (ruleTitles.size() < 2) return std::nullopt;
  const std::optional<size_t> start = WholeNumber(ruleTitles[0]);
  const std::optional<size_t> count = WholeNumber(ruleTitles[1]);
  if (!start || !count || *start > TNormalSet::kReplyCapacity || *count > TNormalSet::kReplyCapacity) {
    return std::nullopt;
  }
  return ReplyRange{*start, *count};
}

std::optional<std::string> ReplyBytesText(const Bytes& reply, const ReplyRange& range) {
  // Comparing the count with what is left after start avoids a sum that could overflow. With 10
  // bytes and start 8, a count of 2 passes and 3 is refused; start 10 with count 0 passes and
  // gives an empty text.
  if (range.start > reply.size() || range.count > reply.size() - range.start) return std::nullopt;
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Each byte becomes two uppercase digits and a space, so 0xAB 0x0C reads "AB 0C " with the
  // trailing space kept.
  for (size_t i = range.start; i < range.start + range.count; ++i) {
    text += kDigits[reply[i] >> 4];
    text += kDigits[reply[i] & 0xF];
    text += ' ';
  }
  return text;
}

// ---- the form ------------------------------------------------------------------------------

TNormalSet::TNormalSet(QWidget* parent) : TSingleDialog("NormalSet", parent) {
  // The controls must exist first, because FormCreate writes texts into them.
  CreateControls();
  Guarded("FormCreate", [this] { FormCreate(); });
}

TNormalSet::~TNormalSet() = default;

void TNormalSet::CreateControls() {
  setFixedSize(kClientWidth, kClientHeight);
  m_pnlTop = new QWidget(this);
  m_pnlTop->setObjectName("pnlTop");
  m_pnlTop->setGeometry(0, 0, kClientWidth, kTopPanelHeight);
  m_grpInfo = new QGroupBox(m_pnlTop);
  m_grpInfo->setObjectName("grpInfo");
  m_grpInfo->setGeometry(8, 4, kClientWidth - 16, 118);
  QFont bold = m_grpInfo->font();
  bold.setBold(true);
  m_grpInfo->setFont(bold);
  m_lblInfo = NewLabel(m_grpInfo, "lblInfo", false);
  // A child label inherits the bold font set on its group box, so it needs an explicit plain one.
  QFont plain = m_grpInfo->font();
  plain.setBold(false);  // only the group's title is bold
  m_lblInfo->setFont(plain);
  m_lblInfo->setWordWrap(true);
  m_lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_lblInfo->setGeometry(8, 20, m_grpInfo->width() - 16, 92);
  m_lblReturnInfo = NewLabel(m_pnlTop, "lblReturnInfo", false);
  m_lblReturnInfo->setWordWrap(true);
  m_lblReturnInfo->setGeometry(8, 128, kClientWidth - 16, 36);
  m_lblReturnInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_lblReturn = NewLabel(m_pnlTop, "lblReturn", true);
  m_lblReturn->setGeometry(32, 168, kClientWidth - 40, 28);
  m_lblReturn->setWordWrap(true);
  m_lblReturn->setTextInteractionFlags(Qt::TextSelectableByMouse);

  m_pnlBottom = new QWidget(this);
  m_pnlBottom->setObjectName("pnlBottom");
  m_pnlBottom->setGeometry(0, kTopPanelHeight, kClientWidth, kClientHeight - kTopPanelHeight);
  m_btnSet = new QPushButton(m_pnlBottom);
  m_btnSet->setObjectName("btnSet");
  m_btnSet->setGeometry(8, 8, kButtonWidth, kButtonHeight);
  m_btnCancel = new QPushButton(m_pnlBottom);
  m_btnCancel->setObjectName("btnCancel");
  m_btnCancel->setGeometry(kClientWidth - 8 - kButtonWidth, 8, kButtonWidth, kButtonHeight);
  // Buttons in a Qt dialog are auto-default and can be pressed by Enter; with this off, Enter does
  // not send the setting that way.
  for (QPushButton* b : {m_btnSet, m_btnCancel}) b->setAutoDefault(false);
  connect(m_btnSet, &QPushButton::clicked, this, [this] { btnSetClick(); });
  connect(m_btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TNormalSet::FormCreate() {
  SharedFormCreate();
  m_lblReturnInfo->setText(UiText(m_Item.Explain));
  m_grpInfo->setTitle(UiText(GlobalStrings.ParametersNoteTitle));
  m_lblInfo->setText(UiText(m_Item.Note));
  m_btnCancel->setText(UiText(GlobalStrings.ParametersBtnCancel));
  m_btnSet->setText(UiText(GlobalStrings.ParametersBtnSet));
}

void TNormalSet::btnSetClick() {
  Guarded("btnSetClick", [this] {
    const Bytes bytes = HexStrToAnsiStr(TrimControl(m_Item.SetInstruction), false);
    if (CurrentPage == 100) {
      SendToChosenPort(bytes);
    } else {
      SendToPrinter(bytes);
    }
  });
}

void TNormalSet::SendToChosenPort(const Bytes& bytes) {
  // One copy serves the empty test, the name test and the write, so all three act on the same
  // port.
  const std::string port = CurrentPort;
  if (port.empty()) {
    Box(GlobalStrings.PrinterNotFoundOnPort, GlobalStrings.HintTitle, MsgIcon::Error);
    return;
  }
  bool written = false;
  // Starts true because a port that is not USB has no listing lookup; its result depends on the
  // write alone.
  bool found = true;
  RunBlocking([&] {
    if (IsUsbPortName(port)) {
      // A USB port name is no file: the bytes go to the printer listed under it, never into a
      // file of that name.
      const int32_t index = GetUSBPrinterIndex(port);
      found = index >= 0;
      if (found) written = WriteSettingToUSB(bytes, index);
    } else {
      written = WriteToPortFile(bytes.data(), bytes.size(), port);
    }
  });
  if (!found) {
    Box(GlobalStrings.PrinterNotFoundOnPort, GlobalStrings.HintTitle, MsgIcon::Error);
  } else if (written) {
    Box(GlobalStrings.SetPrinterSuccessI, GlobalStrings.HintTitle, MsgIcon::Information);
  } else {
    Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Error);
  }
}

// Checks only that the titles parse to a range. Whether the reply is long enough is known later,
// in ReadSettingReply.
bool TNormalSet::CheckReplyRange() {
  if (ReplyRangeOf(m_Item.RuleValues.RuleTitle)) return true;
  Trace("item %s: rule titles give no answer range", m_Item.Name.c_str());
  Box(GlobalStrings.ReplyRangeInvalid, GlobalStrings.HintTitle, MsgIcon::Error);
  return false;
}

void TNormalSet::SendToPrinter(const Bytes& bytes) {
  std::string port;
  if (!PrinterOnline(&port)) {
    Box(GlobalStrings.PrinterNotFound, GlobalStrings.HintTitle, MsgIcon::Error);
    return;
  }
  // Stays -1 when the queue gives no qualifying USB printer, which selects the spooler job at the
  // end.
  int32_t index = -1;
  // The printer from the queue's URI in one listing: port names shift when printers leave.
  RunBlocking([&] {
    PrinterPort queuePort;
    if (GetPrinterPort(PrinterName, queuePort) && queuePort.QualifiesForUsb()) index = queuePort.usbIndex;
  });

  if (index >= 0) {
    // Ink_Adjust items are written without reading an answer, so they need no valid range and
    // finish right after the write.
    const bool readBack = m_Item.Icon != "Ink_Adjust";
    // A menu whose rule cannot say what to show is reported before the printer is touched.
    if (readBack && !CheckReplyRange()) return;
    Trace("參數設置: 準備設置選項（%s）指令：%s", m_Item.Title.c_str(), m_Item.SetInstruction.c_str());
    bool written = false;
    RunBlocking([&] { written = WriteSettingToUSB(bytes, index); });
    if (!written) {
      Box(GlobalStrings.SetPrinterFail, GlobalStrings.HintTitle, MsgIcon::Error);
      return;
    }
    if (!readBack) {
      Box(GlobalStrings.SetPrinterSuccessI, GlobalStrings.HintTitle, MsgIcon::Information);
      return;
    }
    Pause(static_cast<int>(SleepBeforeRead()));
    const bool ok = ReadSettingReply(index, m_iPrinterItemValue);
    // ReadSettingReply returns false both for a missing answer and for a range outside the answer.
    // The flag separates them and is tested first, so a bad range is not reported as a timeout.
    if (m_bRangeInvalid) {
      Box(GlobalStrings.ReplyRangeInvalid, GlobalStrings.HintTitle, MsgIcon::Error);
      return;
    }
    if (ok || AffirmReadDisable()) {
      m_btnCancel->setText(UiText(GlobalStrings.ParametersBtnReturn));
      m_lblReturn->setText(QString::fromStdString(m_iPrinterItemValue));
    } else {
      Box(GlobalStrings.SetPrinterTimeout, GlobalStrings.HintTitle, MsgIcon::Error);
    }
    return;
  }

  // A spooler job brings no answer back, so success here means only that the job was handed over,
  // and the message says the setting cannot be confirmed.
  bool sent = false;
  RunBlocking([&] {
    sent = SendRawToPrinter(PrinterName, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                            kSettingJobName);
  });
  if (sent) {
    Box(GlobalStrings.SetPrinterCantAffirm, GlobalStrings.HintTitle, MsgIcon::Information);
  } else {
    Box(GlobalStrings.SetPrinterFailRetry, GlobalStrings.HintTitle, MsgIcon::Error);
  }
}

bool TNormalSet::WriteSettingToUSB(const Bytes& data, int32_t usbIndex) {
  // The view carries an explicit size, so zero bytes inside the instruction do not end it.
  return WriteUSBPrinter(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), usbIndex);
}

// Exchanges the instruction for a framed reply and appends the chosen bytes to text as hex. On
// failure text is left unchanged; m_bRangeInvalid is set only when a whole reply arrived but the
// rule gave no bytes in it.
bool TNormalSet::ReadSettingReply(int32_t usbIndex, std::string& text) {
  m_bRangeInvalid = false;
  if (!SchemeOptions) return false;
  Bytes reply(kReplyCapacity + 1, 0);
  int32_t length = kReplyCapacity + 1;
  const std::string hex(TrimControl(m_Item.SetInstruction));
  // The exchange runs on the read/write worker while this thread keeps the windows painting.
  // The reply is framed; one longer than a USB transfer is read to its frame end.
  if (!SchemeOptions->DoWriteAndReadPrinter(usbIndex, hex, reply.data(), kReplyCapacity, length, true, false,
                                            SchemeOptions->GlobalInfos().WriteReadDelay, true, FramedReplyNeed())) {
    Trace("從打印機的返回數據頭部找不到正確的指令，返回不正確！");
    return false;
  }
  // A negative length would turn into a huge size in the cast, so it counts as an empty reply.
  reply.resize(static_cast<size_t>(std::max(length, 0)));
  // Only one whole reply is read from: a cut one (no frame end) answers nothing, and bytes past
  // its frame end belong to another reply.
  const std::optional<size_t> frame = WholeFrameLength(reply.data(), reply.size());
  if (!frame) {
    Trace("reply of %d bytes ends before its frame end: no answer", length);
    return false;
  }
  // The frame end is cut off before the range is applied, so a rule reaching into it is refused
  // instead of showing framing bytes.
  reply.resize(*frame - sizeof kFrameEnd);
  const std::optional<ReplyRange> range = ReplyRangeOf(m_Item.RuleValues.RuleTitle);
  const std::optional<std::string> shown = range ? ReplyBytesText(reply, *range) : std::nullopt;
  if (!shown) {
    Trace("reply of %d bytes has no bytes where the rule of %s points", length, m_Item.Name.c_str());
    m_bRangeInvalid = true;
    return false;
  }
  text += *shown;
  return true;
}

// Closes the dialog without sending anything, also after a reply has changed the button's text.
void TNormalSet::btnCancelClick() { reject(); }

}  // namespace talvoris
