#pragma once
// Where the program's own files lie. A build folder keeps them beside the programs (bin/Scheme,
// bin/talvoris-settings.ini); an installed program finds them in the installed data folder,
// <prefix>/share/talvoris, reached from the program's own path (bin/../share/talvoris), so an
// installed tree works wherever its prefix is.
#include <string>
#include <string_view>

namespace talvoris {

// The running program's path (/proc/self/exe, links resolved); empty when it cannot be read.
std::string ExecutablePath();

// The installed data folder that belongs to the program at `program_path`; never ends in "/".
std::string InstalledDataFolder(const std::string& program_path);

// The user's own copy of a settings file: $XDG_CONFIG_HOME/talvoris/<name>, else
// ~/.config/talvoris/<name>; empty when neither is known.
std::string UserConfigFile(std::string_view name);

}  // namespace talvoris
