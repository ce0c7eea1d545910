#pragma once
// The one function through which every message box of the program is shown. The window layer
// installs a handler that shows a real dialog; tools print to stderr; tests record and answer.
#include <functional>
#include <string>

namespace talvoris {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No, Retry };

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  MsgIcon icon = MsgIcon::None;
  MsgButtons buttons = MsgButtons::Ok;
  const void* owner = nullptr;  // owning window, or null for a box without owner
};

using MessageBoxHandler = std::function<MsgAnswer(const MessageBoxRequest&)>;

// Shows a box through the installed handler and returns the button chosen. Once a stop was
// requested (platform/stop_request.h) no box is shown: the program is closing its windows and a
// box would hold it open; the answer is that of the box's Escape (EscapeAnswer).
MsgAnswer ShowMessageBox(const MessageBoxRequest& request);
MsgAnswer ShowMessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons = MsgButtons::Ok, const void* owner = nullptr);

// The answer of a box's first button (what a box without a person to answer it returns).
MsgAnswer FirstButtonAnswer(MsgButtons buttons);
// The answer of a box left by Escape: Ok for a box with OK only, No for Yes/No, else Cancel.
MsgAnswer EscapeAnswer(MsgButtons buttons);

// Installs a handler and returns the previous one. An empty handler restores the default,
// which writes "caption: text" to stderr and answers with the first button.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace talvoris
