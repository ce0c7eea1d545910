#pragma once
// Folders of our own in places other users can write to (the temporary folder): made 0700,
// and refused when another user could have planted them.
#include <sys/types.h>

#include <string>

namespace talvoris {

// Creates `path` (with any missing parents) as a folder with mode 0700, or checks the one that
// is there. Refused, with the reason in `error`: a symbolic link, something that is not a
// folder, a folder whose owner is not `owner`, a folder that cannot be created or opened. A
// folder of ours that others may enter is closed to them (mode 0700), or refused when
// `refuse_open` is set (where a file planted meanwhile would be trusted, such as a socket).
bool EnsurePrivateFolder(const std::string& path, uid_t owner, std::string& error, bool refuse_open = false);
// The same for the real user of the process.
bool EnsurePrivateFolder(const std::string& path, std::string& error);

// Checks, changing nothing, that `path` is a folder (not a symbolic link) owned by `owner`
// that no other user may write to (no group or other write bit), so nobody else can have put
// anything in it. False with the reason in `error`.
bool CheckOwnFolder(const std::string& path, uid_t owner, std::string& error);

}  // namespace talvoris
