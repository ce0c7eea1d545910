#pragma once
// The frames the ink maintenance actions send, as the emulator's log spells them: the dialogs'
// tests and talvoris-ctl's tests expect the same bytes.
#include <string>

namespace talvoris::test {

inline const std::string kCleanFrame = "1B 1D 1E 10 01 1B 1D 1F";
inline const std::string kDeepCleanFrame = "1B 1D 1E 10 02 1B 1D 1F";
inline const std::string kBearingFrame = "1B 1D 1E 10 06 1B 1D 1F";
inline const std::string kHeadModeOn = "1B 1D 1E 11 13 00 1B 1D 1F";
inline const std::string kHeadModeOff = "1B 1D 1E 11 13 01 1B 1D 1F";
inline const std::string kHeadStart = "1B 1D 1E 10 03 1B 1D 1F";
inline const std::string kInkBoxFrame = "1B 1D 1E 10 05 1B 1D 1F";
inline const std::string kFinishFrame = "1B 1D 1E 10 07 1B 1D 1F";
inline const std::string kCancelFrame = "1B 1D 1E 10 08 1B 1D 1F";
inline const std::string kPageEndFrame = "1B 1D 1E 10 09 81 1B 1D 1F";
inline const std::string kEnterFrame = "1B 1D 1E 05 01 1B 1D 1F";
inline const std::string kSaveFrame = "1B 1D 1E 05 02 1B 1D 1F";

}  // namespace talvoris::test
