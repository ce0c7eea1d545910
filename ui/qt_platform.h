#pragma once
// The window layer's side of the platform hooks that the core calls: message boxes become
// QMessageBox dialogs, the message pump processes Qt's events, the debug channel goes to the
// Qt logging category "talvoris.trace" (off unless QT_LOGGING_RULES or TALVORIS_TRACE turns it
// on), and the core's waiting dialog is TfrmWaiting. Needs a QApplication.
#include <QLoggingCategory>
#include <QString>

class QWidget;
#include <string>

#include "platform/message_box.h"

namespace talvoris {

Q_DECLARE_LOGGING_CATEGORY(lcTrace)

// Installs all four hooks.
void InstallQtPlatform();
// Puts the core's defaults back (message boxes on stderr, plain sleeps, stderr traces, no
// waiting dialog).
void UninstallQtPlatform();

// The Qt message box handler: a modal QMessageBox with the request's text, caption, icon and
// buttons, owned by the request's window (a QWidget*), else the active window. Stays on top,
// since the main window does.
MsgAnswer ShowQtMessageBox(const MessageBoxRequest& request);

// The owner of a new waiting dialog: the active modal dialog, else the active window, else none.
QWidget* WaitingDialogOwner();

// How wide a window must be for a title bar to show `caption` whole.
int TitleBarWidth(const QString& caption);

// A text of the program for a Qt control: UTF-8 to QString, CR LF and lone CR as line breaks.
QString UiText(const std::string& text);

}  // namespace talvoris
