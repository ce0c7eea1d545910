#include "ctl/ctl_profile_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "comm/hex_text.h"
#include "ctl/ctl_access.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_fleet_commands.h"
#include "ctl/ctl_items.h"
#include "ctl/ctl_json.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_printers.h"
#include "ctl/ctl_profile.h"
#include "ctl/ctl_write_sequence.h"
#include "menu/set_command.h"
#include "platform/message_pump.h"
#include "platform/strings.h"
#include "platform/temp_dir.h"
#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/program_texts.h"

namespace talvoris::ctl {
namespace {

// A new profile is the user's alone, as before: it tells how the printers are set up.
constexpr mode_t kNewProfileMode = 0600;

std::string JsonText(const std::string& text, int32_t value) { return value == kNoValue ? "null" : JsonString(text); }

// "changed" in the documents: written, or with --check, would be written.
bool Changed(const RestoreOutcome& r) { return r.changed || (r.check && !r.items.empty()); }

std::string ValueText(int32_t value) { return value == kNoValue ? "-" : std::to_string(value); }

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// Reads every value page of the opened printer and takes its profile.
Profile ProfileOfPrinter(const CtlPrinter& printer, const std::string& argument) {
  for (const uint8_t page : ProfilePages(*SchemeOptions)) ReadPageOrFail(printer, argument, page);
  return ProfileOfModel(*SchemeOptions, printer.model);
}

// Brings the printer `argument` names to `profile`, filling `r` as it goes, so that a failure
// after the write still tells what was written. Failures raise CtlError.
void RestorePrinter(const Profile& profile, const std::string& source, const std::string& argument, const Options& o,
                    RestoreOutcome& r) {
  const CtlPrinter printer = OpenPrinter(argument);
  r.model = printer.model;
  // Model names compare as --model compares them: without regard to case.
  if (!EqualsNoCase(profile.model, printer.model) && !o.force)
    throw CtlError(kCtlBadProfile,
                   FillText(ProgramText("CtlProfileOtherModel", "The profile \"%1\" is of model %2 and the printer \"%3\" is "
                                                                "of model %4; give --force to load it all the same. Nothing was sent "
                                                                "to the printer."),
                            {source, profile.model, argument, printer.model}));
  // A profile of another menu version may be taken, but not without a word: its items are
  // matched by page and name and checked against this menu all the same.
  const int32_t menuVersion = SchemeOptions->GlobalInfos().MenuVersion;
  if (profile.menuVersionGiven && profile.menuVersion != menuVersion)
    std::cerr << "talvoris-ctl: "
              << FillText(ProgramText("CtlProfileOtherMenuVersion",
                                      "warning: the profile \"%1\" was taken with menu version %2 and the printer \"%3\" "
                                      "has menu version %4; its items are matched by page and name and checked against "
                                      "the printer's menu."),
                          {source, std::to_string(profile.menuVersion), argument, std::to_string(menuVersion)})
              << "\n";
  // Every item is matched and checked before the printer is even read.
  const std::vector<MatchedItem> matched = MatchProfile(profile, *SchemeOptions, source);
  std::set<uint8_t> pages;
  for (const MatchedItem& m : matched) pages.insert(m.page);
  for (const uint8_t page : ProfilePages(*SchemeOptions))
    if (pages.count(page)) ReadPageOrFail(printer, argument, page);

  // Only values that differ are written: every write wears the printer's memory.
  std::vector<TSettingItem> items;
  items.reserve(matched.size());
  for (const MatchedItem& m : matched) {
    TSettingItem item;
    SchemeOptions->GetItem(m.page, m.index, item);
    if (item.ValueCurrent == m.value) continue;
    RestoreChange c;
    c.page = m.page;
    c.index = m.index;
    c.name = item.Name;
    c.title = item.Title;
    c.old = item.ValueCurrent;
    c.oldTitle = c.old == kNoValue ? std::string() : SchemeOptions->GetTitleFromValue(m.page, m.index, c.old);
    c.now = m.value;
    c.newTitle = SchemeOptions->GetTitleFromValue(m.page, m.index, m.value);
    r.items.push_back(c);
    items.push_back(std::move(item));
  }
  if (o.check || r.items.empty()) return;

  // One run of the setting mode for all of them: Enter, each item's set command, one Save.
  const TTagSections& g = SchemeOptions->GlobalInfos();
  std::vector<ItemSetting> settings;
  for (size_t i = 0; i < items.size(); ++i) settings.push_back({&items[i], r.items[i].now});
  std::vector<Bytes> writes;
  try {
    for (const std::string& text : ComposeSetCommandTexts(g, settings)) writes.push_back(HexTextToBytesFixedStride(text));
  } catch (const CommandTextError& e) {
    throw CtlError(kCtlBadMenu, std::string("the set commands of the printer menu are not valid: ") + e.what() +
                                    ". Nothing was sent to the printer.");
  }
  // From the first write to the last read-back a stop waits (bounded by the exchanges' time-outs),
  // and each write is told to a parent run as it happens.
  const WriteSequence sequence;
  ReportToParent(RestoreJson(r));
  for (Bytes& w : writes) {
    if (!WriteCommand(printer, std::move(w)))
      throw CtlError(kCtlNoAnswer, NoAnswerText(argument) + " (" + GlobalStrings.SetPrinterFail + ")");
    r.changed = true;
    ReportToParent(RestoreJson(r));
  }

  // Read back every written item: a value the printer does not hold is no success.
  SleepWithMessages(static_cast<int>(g.SleepBeforeRead));
  std::string differing;
  for (const RestoreChange& c : r.items) {
    int32_t readBack = kNoValue;
    if (!ReadItem(printer, ItemRef{c.page, c.index}, readBack)) {
      if (g.AffirmReadDisable) continue;  // the menu says the printer's read-back cannot be relied on
      throw CtlError(kCtlNoAnswer, NoAnswerText(argument) + " (" + GlobalStrings.SetPrinterTimeout + ")");
    }
    if (readBack != c.now)
      differing += (differing.empty() ? "" : "; ") +
                   FillText(ProgramText("CtlReadBackDiffers", "%1: the printer holds %2 after being set to %3"),
                            {c.name, ValueText(readBack), std::to_string(c.now)});
  }
  if (!differing.empty()) throw CtlError(kCtlNoAnswer, differing);
}

std::string RestoreLines(const RestoreOutcome& r, const std::string& prefix) {
  std::string out;
  for (const RestoreChange& c : r.items) out += prefix + c.name + "\t" + ValueText(c.old) + " -> " + std::to_string(c.now) + "\n";
  if (r.items.empty()) out += prefix + "unchanged\n";
  return out;
}

// The one line a failure leaves on stderr, as RunCtl prints it.
std::string ErrorLine(const std::string& text) { return ReplaceAll(text, "\r\n", " "); }

// ---- diff ----

struct Side {
  std::string argument;
  bool printer = false;
  Profile profile;
};

// Whether an argument that names nothing on the disk was meant as a file all the same: a path
// (not a usb:// URI) or a name ending in ".profile". Such a name is never looked for among the
// printers, so a mistyped file is told as one, not as a printer the spooler lacks.
bool LooksLikeProfileFile(const std::string& argument) {
  const bool path = argument.find('/') != std::string::npos && argument.find("://") == std::string::npos;
  constexpr std::string_view kSuffix = ".profile";
  return path || (argument.size() > kSuffix.size() && argument.ends_with(kSuffix));
}

Side LoadSide(const std::string& argument) {
  Side side;
  side.argument = argument;
  std::error_code ec;
  if (std::filesystem::exists(argument, ec) || LooksLikeProfileFile(argument)) {
    side.profile = ReadProfileFile(argument);
  } else {
    const CtlPrinter printer = OpenPrinter(argument);
    side.printer = true;
    side.profile = ProfileOfPrinter(printer, argument);
  }
  return side;
}

struct DiffLine {
  const ProfileItem* a = nullptr;
  const ProfileItem* b = nullptr;
};

std::string SideJson(const Side& s) {
  return "{\"source\": " + JsonString(s.argument) + ", \"kind\": " + JsonString(s.printer ? "printer" : "profile") +
         ", \"model\": " + JsonString(s.profile.model) + ", \"menu_version\": " + std::to_string(s.profile.menuVersion) + "}";
}

std::string DiffValueText(const ProfileItem* p) { return p ? ValueText(p->value) : "absent"; }

}  // namespace

// ---- documents ----

std::string RestoreItemsJson(const RestoreOutcome& r) {
  std::string out = "[";
  for (size_t i = 0; i < r.items.size(); ++i) {
    const RestoreChange& c = r.items[i];
    out += (i ? ",\n  " : "\n  ") + std::string("{\"page\": ") + JsonString(NameOfPage(c.page)) +
           ", \"index\": " + std::to_string(c.index) + ", \"name\": " + JsonString(c.name) + ", \"title\": " +
           JsonString(c.title) + ", \"old\": " + JsonValue(c.old) + ", \"old_title\": " + JsonText(c.oldTitle, c.old) +
           ", \"new\": " + std::to_string(c.now) + ", \"new_title\": " + JsonString(c.newTitle) + "}";
  }
  return out + (r.items.empty() ? "]" : "\n]");
}

std::string RestoreJson(const RestoreOutcome& r) {
  return std::string("{\"changed\": ") + (Changed(r) ? "true" : "false") + ", \"check\": " + (r.check ? "true" : "false") +
         ", \"printer\": " + JsonString(r.printer) + ", \"model\": " + JsonString(r.model) +
         ", \"items\": " + RestoreItemsJson(r) + "}\n";
}

std::string ApplyJson(bool check, const std::vector<RestoreOutcome>& outcomes) {
  size_t changed = 0, unchanged = 0, failed = 0;
  std::string printers;
  for (const RestoreOutcome& r : outcomes) {
    (r.exit != kCtlDone ? failed : Changed(r) ? changed : unchanged) += 1;
    printers += (printers.empty() ? "\n  " : ",\n  ") + std::string("{\"printer\": ") + JsonString(r.printer) +
                ", \"changed\": " + (Changed(r) ? "true" : "false") + ", \"exit\": " + std::to_string(r.exit) +
                ", \"error\": " + (r.exit == kCtlDone ? std::string("null") : JsonString(r.error)) +
                ", \"items\": " + RestoreItemsJson(r) + NamesJson(r.printer, r.otherNames) + "}";
  }
  const bool any = std::any_of(outcomes.begin(), outcomes.end(), [](const RestoreOutcome& r) { return Changed(r); });
  return std::string("{\"changed\": ") + (any ? "true" : "false") + ", \"check\": " + (check ? "true" : "false") +
         ", \"printers\": [" + printers + (printers.empty() ? "]" : "\n]") + ", \"summary\": {\"changed\": " +
         std::to_string(changed) + ", \"unchanged\": " + std::to_string(unchanged) + ", \"failed\": " +
         std::to_string(failed) + "}}\n";
}

std::string ApplyText(const std::vector<RestoreOutcome>& outcomes) {
  std::string out;
  size_t width = 7;  // "PRINTER"
  for (const RestoreOutcome& r : outcomes) {
    width = std::max(width, r.printer.size());
    if (r.exit == kCtlDone) out += RestoreLines(r, r.printer + "\t");
    else out += r.printer + "\tfailed\n";
  }
  const auto pad = [width](const std::string& s) { return s + std::string(width + 2 - std::min(width, s.size()), ' '); };
  out += "\n" + pad("PRINTER") + "RESULT     ITEMS\n";
  for (const RestoreOutcome& r : outcomes) {
    std::string names;
    for (const RestoreChange& c : r.items) names += (names.empty() ? "" : ", ") + c.name;
    const char* result = r.exit != kCtlDone ? "failed" : Changed(r) ? "changed" : "unchanged";
    std::string detail = r.exit != kCtlDone ? ErrorLine(r.error) : names.empty() ? "-" : names;
    if (r.exit == kCtlDone && r.check && !r.items.empty()) detail += " (--check: nothing written)";
    detail += AlsoNamed(r.otherNames);
    out += pad(r.printer) + result + std::string(11 - std::string(result).size(), ' ') + detail + "\n";
  }
  return out;
}

// ---- backup ----

int Backup(const Options& o) {
  if (IsFleetRun(o, 1)) return BackupFleet(o);
  Need(o, 2, 2, "backup PRINTER [-o FILE] [--json]");
  if (o.json && o.output.empty()) throw UsageError("backup --json needs -o FILE (the profile itself is text)");
  // An output that cannot be written is told before the printer is asked.
  if (!o.output.empty()) CheckOutputFile(o.output);
  const std::string& name = o.words[1];
  const CtlPrinter printer = OpenPrinter(name);
  const Profile profile = ProfileOfPrinter(printer, name);
  const std::string origin = "Taken from \"" + name + "\" (" + printer.uri + ") on " + UtcNow() + ".";
  const std::string text = ProfileText(profile, origin);
  if (o.output.empty()) {
    PrintOut(text);
    return kCtlDone;
  }
  WriteOutputOrFail(o.output, text, kNewProfileMode);
  if (o.json) {
    std::ostringstream out;
    out << "{\"printer\": " << JsonString(name) << ", \"model\": " << JsonString(profile.model)
        << ", \"file\": " << JsonString(o.output) << ", \"items\": [";
    for (size_t i = 0; i < profile.items.size(); ++i) {
      const ProfileItem& p = profile.items[i];
      out << (i ? ",\n  " : "\n  ") << "{\"page\": " << JsonString(NameOfPage(p.page)) << ", \"name\": " << JsonString(p.key)
          << ", \"title\": " << JsonString(p.title) << ", \"value\": " << JsonValue(p.value)
          << ", \"value_title\": " << JsonText(p.valueTitle, p.value) << "}";
    }
    out << (profile.items.empty() ? "]}\n" : "\n]}\n");
    PrintOut(out.str());
  }
  return kCtlDone;
}

// ---- restore and apply ----

int Restore(const Options& o) {
  Need(o, 3, 3, "restore PRINTER FILE [--check] [--force] [--json]");
  const Profile profile = ReadProfileFile(o.words[2]);
  RestoreOutcome r;
  r.printer = o.words[1];
  r.check = o.check;
  try {
    RestorePrinter(profile, o.words[2], o.words[1], o, r);
  } catch (const CtlError&) {
    // What was written before the failure is told all the same.
    if (r.changed) PrintOut(o.json ? RestoreJson(r) : RestoreLines(r, ""));
    throw;
  }
  std::string text = o.json ? RestoreJson(r) : RestoreLines(r, "");
  // The same lines as a write would print: say that none was made.
  if (o.check && !o.json) text += ProgramText("CtlCheckNothingWritten", "--check: nothing was written to the printer.") + "\n";
  PrintOut(text);
  return kCtlDone;
}

int Apply(const Options& o) {
  if (IsFleetRun(o, 2)) return ApplyFleet(o);
  if (o.words.size() != 3 || !o.model.empty())
    throw UsageError("usage: talvoris-ctl apply FILE PRINTER [--check] [--force] [--json]");
  RestoreOutcome r;
  r.printer = o.words[2];
  r.check = o.check;
  try {
    // A bad profile fails the printer like any other failure, so the document is always printed.
    RestorePrinter(ReadProfileFile(o.words[1]), o.words[1], o.words[2], o, r);
  } catch (const CtlError& e) {
    r.exit = e.code;
    r.error = e.what();
    if (!r.changed) r.items.clear();  // planned, but nothing reached the printer
  }
  PrintOut(o.json ? ApplyJson(o.check, {r}) : ApplyText({r}));
  if (r.exit != kCtlDone) std::cerr << "talvoris-ctl: " << ErrorLine(r.error) << "\n";
  return r.exit;
}

// ---- diff ----

int Diff(const Options& o) {
  Need(o, 3, 3, "diff A B [--json] (each a printer or a profile file)");
  const Side a = LoadSide(o.words[1]);
  const Side b = LoadSide(o.words[2]);
  std::map<std::pair<uint8_t, std::string>, const ProfileItem*> inB;
  for (const ProfileItem& p : b.profile.items) inB[{p.page, p.key}] = &p;
  std::vector<DiffLine> lines;
  std::set<std::pair<uint8_t, std::string>> inA;
  for (const ProfileItem& p : a.profile.items) {
    inA.insert({p.page, p.key});
    const auto found = inB.find({p.page, p.key});
    const ProfileItem* other = found == inB.end() ? nullptr : found->second;
    if (!other || other->value != p.value) lines.push_back({&p, other});
  }
  for (const ProfileItem& p : b.profile.items)
    if (!inA.count({p.page, p.key})) lines.push_back({nullptr, &p});

  std::ostringstream out;
  const bool sameModel = EqualsNoCase(a.profile.model, b.profile.model);
  if (o.json) {
    out << "{\"a\": " << SideJson(a) << ", \"b\": " << SideJson(b) << ", \"same_model\": " << (sameModel ? "true" : "false")
        << ", \"differ\": " << (lines.empty() && sameModel ? "false" : "true") << ", \"items\": [";
    for (size_t i = 0; i < lines.size(); ++i) {
      const ProfileItem& any = lines[i].a ? *lines[i].a : *lines[i].b;
      const auto value = [](const ProfileItem* p) { return p ? JsonValue(p->value) : std::string("null"); };
      const auto title = [](const ProfileItem* p) { return p ? JsonText(p->valueTitle, p->value) : std::string("null"); };
      out << (i ? ",\n  " : "\n  ") << "{\"page\": " << JsonString(NameOfPage(any.page)) << ", \"name\": " << JsonString(any.key)
          << ", \"title\": " << JsonString(any.title) << ", \"a\": " << value(lines[i].a) << ", \"a_title\": " << title(lines[i].a)
          << ", \"b\": " << value(lines[i].b) << ", \"b_title\": " << title(lines[i].b) << "}";
    }
    out << (lines.empty() ? "]}\n" : "\n]}\n");
  } else {
    if (!sameModel) out << "model\t" << a.profile.model << " -> " << b.profile.model << "\n";
    if (a.profile.menuVersion != b.profile.menuVersion)
      out << "menu-version\t" << a.profile.menuVersion << " -> " << b.profile.menuVersion << "\n";
    for (const DiffLine& l : lines) {
      const ProfileItem& any = l.a ? *l.a : *l.b;
      out << NameOfPage(any.page) << "\t" << any.key << "\t" << DiffValueText(l.a) << " -> " << DiffValueText(l.b) << "\t"
          << (l.a ? l.a->valueTitle : std::string()) << " -> " << (l.b ? l.b->valueTitle : std::string()) << "\n";
    }
  }
  PrintOut(out.str());
  return kCtlDone;
}

}  // namespace talvoris::ctl
