#pragma once
// Why a printer's device cannot be opened for lack of access, and how to fix it. The port calls
// themselves only give "access denied"; the port library notes every such refusal here (for the
// whole process: the exchanges run on worker threads) so that the program can tell the user in
// their language, and says it once per device on standard error unless the program does that.
#include <cstdint>
#include <optional>
#include <string>

namespace talvoris {

// What the system says of a device the user may not open. Owner, group and mode are "?" when
// the node cannot be looked at; `user` is the user the process runs as.
struct NoAccessFacts {
  std::string device_path;
  std::string owner = "?";
  std::string group = "lp";
  std::string mode = "?";  // "0660"
  std::string user;
  // Joining the device's group would let the user in: the group may read and write it and is
  // not root's. Assumed of a node that cannot be looked at (usblp's nodes are group lp, 0660).
  bool group_opens = true;
};
NoAccessFacts DescribeNoAccess(const std::string& device_path);

// The explanation for `device_path` in English (its owner, group and mode, the udev rule that
// gives the logged-in user access, and the group alternative where joining the group helps),
// one paragraph without a final
// new line.
std::string NoAccessExplanation(const std::string& device_path);

// Notes that opening `device_path` was refused for lack of permission, and writes
// NoAccessExplanation to standard error the first time for a device in this process (unless
// switched off with SetNoAccessOnStderr).
void ReportNoAccess(const std::string& device_path);

// Programs that tell the user themselves, in their language, switch the standard error line off.
void SetNoAccessOnStderr(bool on);

// How many refusals were noted so far in this process; with NoAccessSince, whether an operation
// met one: take the count before it, ask after it.
uint64_t NoAccessCount();
// The device of the last refusal noted after the first `count` ones; nullopt when none was.
std::optional<std::string> NoAccessSince(uint64_t count);

// Whether this process would be refused opening `device_path` for reading and writing for lack
// of permission (a check without opening it, for a device another process opened for us).
bool DeviceRefusesAccess(const std::string& device_path);

}  // namespace talvoris
