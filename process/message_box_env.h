#pragma once
// Message boxes of a windowless process, chosen by the environment variable
// TALVORIS_MESSAGE_BOX:
//   "stderr": one line per box on stderr, "caption|icon|text" (icon: none, information,
//             warning, error, question; CR and LF in the text written as \r and \n), answered
//             with the first button. Tests that run the program read these lines.
//   unset or anything else: the platform's default handler.
#include <string>

#include "platform/message_box.h"

namespace talvoris {

// "caption|icon|text" as the stderr handler writes it (without the line end).
std::string MessageBoxLine(const MessageBoxRequest& request);

// Installs the handler the environment selects; true when one was installed.
bool InstallMessageBoxHandlerFromEnvironment();

}  // namespace talvoris
