#include "ui/qt_platform.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "process/global_strings.h"
#include "process/waiting_dialog.h"
#include "platform/message_pump.h"
#include "platform/trace.h"
#include "ui/waiting_dialog.h"

namespace talvoris {

Q_LOGGING_CATEGORY(lcTrace, "talvoris.trace", QtWarningMsg)

namespace {

QMessageBox::Icon QtIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::None: return QMessageBox::NoIcon;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

struct ButtonSet {
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton;
  QMessageBox::StandardButton escapeButton;
};

ButtonSet QtButtons(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::Ok: return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
    case MsgButtons::OkCancel: return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel};
    case MsgButtons::YesNo: return {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::No};
    case MsgButtons::YesNoCancel:
      return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::Cancel};
    case MsgButtons::RetryCancel:
      return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, QMessageBox::Cancel};
  }
  return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
}

MsgAnswer Answer(int button) {
  switch (button) {
    case QMessageBox::Ok: return MsgAnswer::Ok;
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    case QMessageBox::Retry: return MsgAnswer::Retry;
    default: return MsgAnswer::Cancel;
  }
}

// The core's waiting dialog hook, served by TfrmWaiting. It belongs to the window the user is
// looking at (the modal item dialog, else the active window), so a window manager keeps it
// above that window instead of leaving it behind a modal dialog.
class QtWaitingDialog : public WaitingDialog {
 public:
  QtWaitingDialog() : form_(new TfrmWaiting(WaitingDialogOwner())) {}
  ~QtWaitingDialog() override { delete form_.data(); }  // unless its owner went first
  void Show() override {
    if (!form_) return;
    form_->show();
    ProcessMessages();
  }
  void Hide() override {
    if (form_) form_->hide();
  }
  void Describe(const WaitDescription& wait) override {
    if (form_) form_->SetWait(UiText(wait.what));
  }
  void Progress(int64_t elapsedMs, int64_t leftMs) override {
    if (form_) form_->SetProgress(elapsedMs, leftMs);
  }
  bool CancelAsked() const override { return form_ && form_->CancelAsked(); }

 private:
  QPointer<TfrmWaiting> form_;
};

}  // namespace

QWidget* WaitingDialogOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

int TitleBarWidth(const QString& caption) {
  // Window managers draw captions in a bold face, often larger than the forms' text, beside
  // the window's icon and its buttons.
  QFont font = QApplication::font();
  font.setBold(true);
  font.setPointSizeF(std::max(font.pointSizeF(), 10.0));
  constexpr int kTitleBarDecorations = 140;
  return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarDecorations;
}

QString UiText(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

MsgAnswer ShowQtMessageBox(const MessageBoxRequest& request) {
  QWidget* owner = static_cast<QWidget*>(const_cast<void*>(request.owner));
  if (!owner) owner = QApplication::activeModalWidget();
  if (!owner) owner = QApplication::activeWindow();
  const ButtonSet set = QtButtons(request.buttons);
  QMessageBox box(QtIcon(request.icon), UiText(request.caption), UiText(request.text), set.buttons, owner);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // However short the text, the box is wide enough for its caption in the title bar.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(TitleBarWidth(UiText(request.caption)), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.setDefaultButton(set.defaultButton);
  box.setEscapeButton(set.escapeButton);
  // The program's own words for the buttons it has words for.
  if (QAbstractButton* ok = box.button(QMessageBox::Ok); ok && !GlobalStrings.ParametersBtnOK.empty())
    ok->setText(UiText(GlobalStrings.ParametersBtnOK));
  if (QAbstractButton* cancel = box.button(QMessageBox::Cancel); cancel && !GlobalStrings.ParametersBtnCancel.empty())
    cancel->setText(UiText(GlobalStrings.ParametersBtnCancel));
  return Answer(box.exec());
}

void InstallQtPlatform() {
  SetMessageBoxHandler(ShowQtMessageBox);
  // Window messages belong to the window thread; a wait on a helper thread (printer work run off
  // the windows' thread) just sleeps.
  SetMessagePump([] {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  });
  if (std::getenv("TALVORIS_TRACE")) const_cast<QLoggingCategory&>(lcTrace()).setEnabled(QtDebugMsg, true);
  // Without a listener the traces are not even formatted.
  if (lcTrace().isDebugEnabled()) {
    SetTraceSink([](const std::string& line) { qCDebug(lcTrace).noquote() << QString::fromStdString(line); });
  }
  SetWaitingDialogFactory([] { return std::make_unique<QtWaitingDialog>(); });
}

void UninstallQtPlatform() {
  SetMessageBoxHandler({});
  SetMessagePump({});
  SetTraceSink({});
  SetWaitingDialogFactory({});
}

}  // namespace talvoris
