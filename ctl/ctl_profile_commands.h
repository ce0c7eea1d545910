#pragma once
// The profile subcommands of talvoris-ctl: backup, restore, diff and apply (ctl/ctl_profile.h),
// and the documents restore and apply print, which a many-printer run assembles too.
#include <cstdint>
#include <string>
#include <vector>

#include "ctl/ctl_command_line.h"

namespace talvoris::ctl {

int Backup(const Options& o);
int Restore(const Options& o);
int Diff(const Options& o);
int Apply(const Options& o);

// One item a restore wrote (or, with --check, would write).
struct RestoreChange {
  uint8_t page = 0;
  int32_t index = 0;
  std::string name;
  std::string title;
  int32_t old = 0;  // kNoValue: the printer did not report it
  std::string oldTitle;
  int32_t now = 0;
  std::string newTitle;
};

// What bringing one printer to a profile did.
struct RestoreOutcome {
  std::string printer;  // as given on the command line
  std::string model;
  bool check = false;
  bool changed = false;  // something was written to the printer
  int exit = 0;          // ctl/ctl_exit_codes.h
  std::string error;     // why it failed; empty on success
  std::vector<RestoreChange> items;
  std::vector<std::string> otherNames;  // other names given for this printer in a run over many
};

// `[{"page": ..., "index": ..., "name": ..., "title": ..., "old": ..., "old_title": ..., "new": ...,
// "new_title": ...}, ...]` for the outcome's items.
std::string RestoreItemsJson(const RestoreOutcome& r);
// The document of `restore --json`.
std::string RestoreJson(const RestoreOutcome& r);
// The document of `apply --json` for the outcomes of its printers, in order.
std::string ApplyJson(bool check, const std::vector<RestoreOutcome>& outcomes);
// The text of `apply`: each printer's lines, then the summary table.
std::string ApplyText(const std::vector<RestoreOutcome>& outcomes);

}  // namespace talvoris::ctl
