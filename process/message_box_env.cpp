/*
 * Formats a message box as a single line and, when the environment asks for it, installs a handler
 * that prints that line to stderr. The installed handler gets its text from MessageBoxLine, so
 * callers of that function see exactly what it prints.
 */
#include "process/message_box_env.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace talvoris {
namespace {

const char* IconName(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::None: return "none";
    case MsgIcon::Information: return "information";
    case MsgIcon::Warning: return "warning";
    case MsgIcon::Error: return "error";
    case MsgIcon::Question: return "question";
  }
  return "none";
}

// One box per line, whatever the text holds.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

std::string MessageBoxLine(const MessageBoxRequest& request) {
  return OneLine(request.caption) + "|" + IconName(request.icon) + "|" + OneLine(request.text);
}

bool InstallMessageBoxHandlerFromEnvironment() {
  const char* choice = std::getenv("TALVORIS_MESSAGE_BOX");
  // The null test comes first because a string_view must not be built from a null pointer. The
  // comparison is exact, so "STDERR" installs nothing.
  if (!choice || std::string_view(choice) != "stderr") return false;
  SetMessageBoxHandler([](const MessageBoxRequest& request) {
    std::fprintf(stderr, "%s\n", MessageBoxLine(request).c_str());
    std::fflush(stderr);
    return FirstButtonAnswer(request.buttons);
  });
  return true;
}

}  // namespace talvoris
