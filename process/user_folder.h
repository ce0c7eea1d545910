#pragma once
// The one folder every per-user file of the program lies in: the work folder, the driver
// service's socket, the nozzle-check pages and the main-window lock. One rule for all of them,
// so a fix that helps one (setting TMPDIR) helps every one:
//   - the base is $TMPDIR when TMPDIR is set; else $XDG_RUNTIME_DIR when that is a folder of
//     the user's alone (owner, mode 0700; a runtime folder kept after `su` is another user's
//     and is passed over); else /tmp;
//   - the base itself when it is a folder of the user's that no other user may write to (a
//     TMPDIR that does not exist yet is made so, mode 0700); else the folder
//     "talvoris-<uid>" in it, made with mode 0700.
// Where another user could have been first (a shared base such as /tmp), the folder
// "talvoris-<uid>" is refused when it is another user's, a symbolic link, not a folder, or
// open to other users, with a message in the user's language that names the path, its owner
// and mode, and a fix that works.
#include <sys/types.h>

#include <string>

namespace talvoris {

// Where the folder is for this environment, without making or checking anything.
std::string UserFolderPath();

// Makes (or checks) the folder and gives its path. False with a message for the user in
// `error` when it cannot be used.
bool PrepareUserFolder(std::string& path, std::string& error);

// "uid N (name)" for messages about a folder's owner.
std::string FolderOwnerText(uid_t uid);

}  // namespace talvoris
