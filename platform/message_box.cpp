/*
 * Passes box requests to one process-wide handler, which starts as a function printing to stderr.
 * A mutex guards that handler, so one thread may replace it while another asks for a box. Once a
 * stop is requested, the handler is bypassed and the Escape answer is returned after a trace.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

#include "platform/stop_request.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

MsgAnswer StderrHandler(const MessageBoxRequest& r) {
  std::fprintf(stderr, "%s: %s\n", r.caption.c_str(), r.text.c_str());
  return FirstButtonAnswer(r.buttons);
}

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}

// Callers hold HandlerMutex() for as long as they use the returned reference.
MessageBoxHandler& Handler() {
  static MessageBoxHandler handler = StderrHandler;
  return handler;
}

}  // namespace

MsgAnswer FirstButtonAnswer(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::Ok:
    case MsgButtons::OkCancel: return MsgAnswer::Ok;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel: return MsgAnswer::Yes;
    case MsgButtons::RetryCancel: return MsgAnswer::Retry;
  }
  return MsgAnswer::Ok;
}

MsgAnswer EscapeAnswer(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::Ok: return MsgAnswer::Ok;
    case MsgButtons::YesNo: return MsgAnswer::No;
    case MsgButtons::OkCancel:
    case MsgButtons::YesNoCancel:
    case MsgButtons::RetryCancel: return MsgAnswer::Cancel;
  }
  return MsgAnswer::Cancel;
}

MsgAnswer ShowMessageBox(const MessageBoxRequest& request) {
  if (StopRequested()) {
    Trace("box not shown, the program is ending: %s", request.text.c_str());
    return EscapeAnswer(request.buttons);
  }
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    // The copy lets the handler run with the mutex free: it may show another box or install a
    // handler, which would otherwise lock the same non-recursive mutex twice.
    handler = Handler();
  }
  return handler(request);
}

MsgAnswer ShowMessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons, const void* owner) {
  return ShowMessageBox(MessageBoxRequest{text, caption, icon, buttons, owner});
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  // Copied before the assignment below overwrites it, so the caller can put it back later.
  MessageBoxHandler previous = Handler();
  Handler() = handler ? std::move(handler) : MessageBoxHandler(StderrHandler);
  return previous;
}

}  // namespace talvoris
