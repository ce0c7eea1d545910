#include "ctl/ctl_fleet_commands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "ctl/ctl_commands.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_fleet.h"
#include "ctl/ctl_json.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_json_reader.h"
#include "ctl/ctl_items.h"
#include "ctl/ctl_printers.h"
#include "ctl/ctl_profile.h"
#include "ctl/ctl_profile_commands.h"
#include "platform/strings.h"
#include "menu/scheme_options.h"
#include "process/global_strings.h"
#include "process/program_texts.h"

namespace talvoris::ctl {
namespace {

// What became of one printer of a run.
struct Outcome {
  std::string printer;
  bool ok = false;
  int exit = kCtlDone;
  std::string error;            // why it failed; empty when it did not
  std::optional<Json> doc;  // the child's document, when it printed a readable one
};

struct FleetRun {
  std::vector<std::string> printers;
  std::vector<std::string> files;  // the file each printer's child writes, when it writes one
  // For each printer, the other names on the command line that lead to it (run once, by its
  // first name).
  std::vector<std::vector<std::string>> otherNames;
  bool spoolerAnswered = true;
  std::vector<ChildResult> results;  // what each child printed and how it ended
  std::vector<Outcome> outcomes;
  int interruptedBy = 0;
};

// The printers a command names from word `first` on (each once), or those of --model.
void SelectPrinters(const Options& o, size_t first, const char* usage, FleetRun& run) {
  if (!o.model.empty()) {
    if (o.words.size() > first) throw UsageError("give printers or --model, not both");
    run.printers = PrintersOfModel(o.model, run.spoolerAnswered);
    run.otherNames.resize(run.printers.size());
    if (!run.spoolerAnswered)
      std::cerr << "talvoris-ctl: " << ReplaceAll(GlobalStrings.SpoolerNotAnswering, "\r\n", " ") << "\n";
    if (run.printers.empty())
      throw CtlError(run.spoolerAnswered ? kCtlNotFound : kCtlNoAnswer,
                     FillText(ProgramText("CtlNoPrinterOfModel", "No printer of model \"%1\" was found."), {o.model}));
    return;
  }
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (size_t i = first; i < o.words.size(); ++i)
    if (seen.insert(o.words[i]).second) names.push_back(o.words[i]);
  if (names.empty()) throw UsageError(std::string("usage: talvoris-ctl ") + usage);
  // One printer named several ways (two queues, usb:NNN, its usb:// URI) is served once: two
  // children at once on one printer would each write it. A name that leads nowhere now stands
  // for itself, and its child says why.
  const std::vector<std::string> keys = PrinterDeviceKeys(names);
  std::map<std::string, size_t> printerOfKey;
  for (size_t i = 0; i < names.size(); ++i) {
    const auto [at, fresh] = printerOfKey.emplace(keys[i].empty() ? "name " + names[i] : keys[i], run.printers.size());
    if (fresh) {
      run.printers.push_back(names[i]);
      run.otherNames.emplace_back();
    } else {
      run.otherNames[at->second].push_back(names[i]);
    }
  }
}

std::string SignalName(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev ? std::string("SIG") + abbrev : std::to_string(signal);
}

// Why a child gives no result, and the exit code that stands for it.
void Judge(const ChildResult& r, const Options& o, Outcome& outcome) {
  const int timeout = o.timeout ? o.timeout : kDefaultFleetTimeoutSeconds;
  switch (r.end) {
    case ChildEnd::kExited:
      outcome.exit = r.exitCode;
      if (r.exitCode != kCtlDone)
        outcome.error = !r.lastError.empty() ? r.lastError
                                             : FillText(ProgramText("CtlFleetExitCode", "ended with exit code %1"),
                                                        {std::to_string(r.exitCode)});
      return;
    case ChildEnd::kSignalled:
      outcome.exit = kCtlFailed;
      outcome.error = FillText(ProgramText("CtlFleetSignalled", "ended by signal %1"), {SignalName(r.signal)});
      return;
    case ChildEnd::kTimedOut:
      outcome.exit = kCtlNoAnswer;
      outcome.error = FillText(ProgramText("CtlFleetTimedOut", "no result within %1 s: stopped"), {std::to_string(timeout)});
      return;
    case ChildEnd::kOutputTooLarge:
      outcome.exit = kCtlFailed;
      outcome.error = ProgramText("CtlFleetOutputTooLarge", "printed far more than any result: stopped");
      return;
    case ChildEnd::kNotStarted:
      outcome.exit = kCtlFailed;
      outcome.error = FillText(ProgramText("CtlFleetNotStarted", "could not be started: %1"), {r.lastError});
      return;
    case ChildEnd::kInterrupted:
      outcome.exit = kCtlFailed;
      outcome.error = ProgramText("CtlFleetInterrupted", "stopped: the run was interrupted");
      return;
  }
}

// Runs one child per printer with `childArgs`, and judges each by its exit code and by whether
// its output is a document `goodDoc` takes (with no document expected, `goodDoc` is empty).
void RunFleet(const Options& o, const char* label, const std::function<std::vector<std::string>(size_t)>& childArgs,
              const std::function<bool(const Json&)>& goodDoc, FleetRun& run) {
  std::vector<ChildTask> tasks;
  for (size_t i = 0; i < run.printers.size(); ++i)
    tasks.push_back({run.printers[i], childArgs(i), i < run.files.size() ? run.files[i] : std::string()});
  FleetRunOptions options;
  options.jobs = o.jobs ? o.jobs : kDefaultFleetJobs;
  options.timeoutMs = (o.timeout ? o.timeout : kDefaultFleetTimeoutSeconds) * 1000;
  options.progress = ::isatty(2) == 1;
  options.label = label;
  // Printers named on the command line: this process has read its options and at most the
  // profile, and has opened no printer or menu and holds no spooler connection (each request
  // of the name resolution had its own), so a child may go on from here without starting the
  // program anew. After --model's listing it is started anew.
  if (o.model.empty()) options.inProcess = CtlMain;
  run.results = RunChildren(tasks, options, run.interruptedBy);
  for (size_t i = 0; i < tasks.size(); ++i) {
    const ChildResult& r = run.results[i];
    Outcome outcome;
    outcome.printer = run.printers[i];
    Judge(r, o, outcome);
    if (goodDoc && r.end == ChildEnd::kExited) {
      outcome.doc = ReadJsonDocument(r.out);
      if (outcome.doc && !goodDoc(*outcome.doc)) outcome.doc.reset();
      if (!outcome.doc && outcome.error.empty()) {
        outcome.exit = kCtlFailed;
        outcome.error = ProgramText("CtlFleetGarbled", "printed no result that can be read");
      }
    }
    // A child that ended before its result (stopped, killed, crashed) told its writes as they
    // happened: what it last told stands for what it did.
    if (goodDoc && !outcome.doc && !r.report.empty()) {
      outcome.doc = ReadJsonDocument(r.report);
      if (outcome.doc && !goodDoc(*outcome.doc)) outcome.doc.reset();
    }
    outcome.ok = outcome.error.empty();
    run.outcomes.push_back(std::move(outcome));
  }
}

// The exit code of a run: 0 when every printer succeeded, the printer's own code with one
// printer, else 7. A run that was interrupted ends by its signal once its results are out.
int FleetExit(const FleetRun& run) {
  if (run.interruptedBy) {
    ::signal(run.interruptedBy, SIG_DFL);
    ::raise(run.interruptedBy);
    return 128 + run.interruptedBy;
  }
  size_t failed = 0;
  for (const Outcome& outcome : run.outcomes) failed += outcome.ok ? 0 : 1;
  if (failed == 0) return run.spoolerAnswered ? kCtlDone : kCtlNoAnswer;
  return run.outcomes.size() == 1 ? run.outcomes[0].exit : kCtlSomeFailed;
}

// What every child is given of the run's options: the language, and how long to wait for a
// printer another run holds.
std::vector<std::string> ChildOptions(const Options& o) {
  std::vector<std::string> args = {"--lang", LanguageCode(GlobalStrings.Language)};
  if (o.lockWait >= 0) args.insert(args.end(), {"--lock-wait", std::to_string(o.lockWait)});
  return args;
}

bool IsObjectWithItems(const Json& doc) {
  const Json* items = JsonMember(doc, "items");
  return items && items->is_array();
}

std::string StringMember(const Json& node, std::string_view key) {
  const Json* m = JsonMember(node, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// A member as JSON text in our layout, or "null".
std::string TextMember(const Json& node, std::string_view key) {
  const Json* m = JsonMember(node, key);
  return m ? JsonText(*m) : std::string("null");
}

// ---- the summary table ----

struct Row {
  std::string printer;
  std::string result;
  std::string detail;
};

std::string Pad(const std::string& text, size_t width) {
  const size_t length = Utf8Length(text);
  return text + std::string(width > length ? width - length : 0, ' ');
}

void PrintSummary(std::ostream& out, const std::vector<Row>& rows, const std::string& counts) {
  const Row header{ProgramText("CtlFleetColumnPrinter", "PRINTER"), ProgramText("CtlFleetColumnResult", "RESULT"),
                   ProgramText("CtlFleetColumnDetail", "DETAIL")};
  size_t printerWidth = Utf8Length(header.printer), resultWidth = Utf8Length(header.result);
  for (const Row& row : rows) {
    printerWidth = std::max(printerWidth, Utf8Length(row.printer));
    resultWidth = std::max(resultWidth, Utf8Length(row.result));
  }
  for (const Row* row : {&header}) out << Pad(row->printer, printerWidth) << "  " << Pad(row->result, resultWidth) << "  " << row->detail << "\n";
  for (const Row& row : rows) out << Pad(row.printer, printerWidth) << "  " << Pad(row.result, resultWidth) << "  " << row.detail << "\n";
  out << counts << "\n";
}

std::string FailureDetail(const Outcome& outcome) {
  return outcome.error + " (" + FillText(ProgramText("CtlFleetExitShort", "exit %1"), {std::to_string(outcome.exit)}) + ")";
}

// ---- show ----

// One item of a child's show document as `show` prints it: page, index, name, title, value and
// the value's title.
std::string ShowLine(const Json& item) {
  std::string line = StringMember(item, "page") + "\t" + TextMember(item, "index") + "\t" +
                     StringMember(item, "name") + "\t" + OneLineText(StringMember(item, "title")) + "\t";
  const Json* value = JsonMember(item, "value");
  if (!value || !value->is_number()) return line + "-";
  const std::string title = OneLineText(StringMember(item, "value_title"));
  return line + JsonText(*value) + (title.empty() ? "" : "\t" + title);
}

// ---- backup ----

bool SafeFileChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

std::string UriSerial(const std::string& uri) {
  const size_t at = uri.find("serial=");
  if (at == std::string::npos) return {};
  return uri.substr(at + 7, uri.find('&', at) == std::string::npos ? std::string::npos : uri.find('&', at) - at - 7);
}

// One item of a child's restore document.
RestoreChange ChangeOf(const Json& item) {
  const auto number = [&](std::string_view key) {
    const Json* m = JsonMember(item, key);
    const std::optional<int32_t> v = m ? JsonInt32(*m) : std::nullopt;
    return v ? *v : kNoValue;
  };
  RestoreChange c;
  c.page = PageByName(StringMember(item, "page")).value_or(0);
  c.index = number("index");
  c.name = StringMember(item, "name");
  c.title = StringMember(item, "title");
  c.old = number("old");
  c.oldTitle = StringMember(item, "old_title");
  c.now = number("new");
  c.newTitle = StringMember(item, "new_title");
  return c;
}

}  // namespace

// " (also NAME, NAME)" for a printer named more than one way; empty otherwise.
std::string AlsoNamed(const std::vector<std::string>& others) {
  if (others.empty()) return {};
  std::string text;
  for (const std::string& name : others) text += (text.empty() ? "" : ", ") + name;
  return " (" + FillText(ProgramText("CtlFleetAlsoNamed", "also named %1"), {text}) + ")";
}

// `, "names": [...]` (every name that led to the printer) for a printer named more than one way.
std::string NamesJson(const std::string& printer, const std::vector<std::string>& others) {
  if (others.empty()) return {};
  std::string text = ", \"names\": [" + JsonString(printer);
  for (const std::string& name : others) text += ", " + JsonString(name);
  return text + "]";
}

bool IsFleetRun(const Options& o, size_t first) { return !o.model.empty() || o.words.size() > first + 1; }

std::vector<std::string> PrintersOfModel(const std::string& model, bool& spoolerAnswered) {
  std::vector<CtlPrinter> printers;
  spoolerAnswered = ListPrinters(printers);
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const CtlPrinter& p : printers) {
    if (!EqualsNoCase(p.model, model)) continue;
    // Two queues may lead to one printer: the device it is on, else the URI, tells.
    const std::string device = !p.devicePath.empty() ? "device " + p.devicePath : "uri " + p.uri;
    if (!seen.insert(device).second) continue;
    if (!p.queue.empty()) names.push_back(p.queue);
    else if (!p.serial.empty() && !UriSerial(p.uri).empty()) names.push_back(p.uri);
    else names.push_back("usb:" + (p.port.rfind("USB", 0) == 0 ? p.port.substr(3) : p.port));
  }
  return names;
}

std::string ProfileFileName(const std::string& printer) {
  std::string name = printer;
  if (printer.rfind("usb://", 0) == 0 && !UriSerial(printer).empty()) name = "usb-" + UriSerial(printer);
  else if (printer.rfind("usb:", 0) == 0) name = "usb-" + printer.substr(4);
  for (char& c : name)
    if (!SafeFileChar(c)) c = '_';
  if (name.empty() || name[0] == '.') name.insert(0, "_");
  if (name.size() > 120) name.resize(120);
  return name + ".profile";
}

int ShowFleet(const Options& o) {
  constexpr const char* kUsage = "show PRINTER PRINTER ... | show --model MODEL [--page PAGE] [--json] [-o FILE]";
  if (!o.output.empty()) CheckOutputFile(o.output);
  FleetRun run;
  SelectPrinters(o, 1, kUsage, run);
  RunFleet(
      o, "show",
      [&](size_t i) {
        std::vector<std::string> args = ChildOptions(o);
        for (const char* a : {"--json", "show"}) args.push_back(a);
        if (!o.page.empty()) args.insert(args.end(), {"--page", o.page});
        // Names after "--": a queue named "-Counter-1" is never read as an option.
        args.insert(args.end(), {"--", run.printers[i]});
        return args;
      },
      IsObjectWithItems, run);

  std::ostringstream out;
  std::vector<Row> rows;
  size_t read = 0, failed = 0;
  if (o.json) out << "{\"printers\": [";
  for (size_t i = 0; i < run.outcomes.size(); ++i) {
    const Outcome& outcome = run.outcomes[i];
    const Json* items = outcome.doc ? JsonMember(*outcome.doc, "items") : nullptr;
    if (o.json) {
      out << (i ? ",\n  " : "\n  ") << "{\"printer\": " << JsonString(outcome.printer) << ", \"exit\": " << outcome.exit
          << ", \"error\": " << (outcome.ok ? "null" : JsonString(outcome.error));
      if (outcome.doc) out << ", \"model\": " << TextMember(*outcome.doc, "model");
      out << ", \"items\": " << (items ? JsonText(*items) : "[]") << NamesJson(outcome.printer, run.otherNames[i]) << "}";
    } else if (items) {
      for (const Json& item : *items) out << outcome.printer << "\t" << ShowLine(item) << "\n";
    }
    if (outcome.ok) {
      ++read;
      rows.push_back({outcome.printer, "read", FillText(ProgramText("CtlFleetItemCount", "%1 item(s)"),
                                                          {std::to_string(items ? items->size() : 0)}) +
                                                     AlsoNamed(run.otherNames[i])});
    } else {
      ++failed;
      rows.push_back({outcome.printer, "failed", FailureDetail(outcome) + AlsoNamed(run.otherNames[i])});
    }
  }
  if (o.json) {
    out << (run.outcomes.empty() ? "]" : "\n]") << ", \"summary\": {\"read\": " << read << ", \"failed\": " << failed
        << "}}\n";
  } else {
    out << "\n";
    PrintSummary(out, rows,
                 FillText(ProgramText("CtlFleetShowCounts", "%1 printer(s): %2 read, %3 failed"),
                          {std::to_string(run.outcomes.size()), std::to_string(read), std::to_string(failed)}));
  }
  PrintOrWrite(o, out.str());
  return FleetExit(run);
}

int BackupFleet(const Options& o) {
  constexpr const char* kUsage = "backup PRINTER PRINTER ... -o FOLDER | backup --model MODEL -o FOLDER";
  if (o.output.empty()) throw UsageError(std::string("usage: talvoris-ctl ") + kUsage);
  FleetRun run;
  SelectPrinters(o, 1, kUsage, run);
  std::error_code ec;
  const std::filesystem::path folder(o.output);
  if (!std::filesystem::is_directory(folder, ec)) {
    if (std::filesystem::exists(folder, ec)) throw UsageError("-o " + o.output + ": a run over several printers writes into a folder");
    if (!std::filesystem::create_directories(folder, ec))
      throw CtlError(kCtlFailed, "cannot create the folder \"" + o.output + "\": " + ec.message());
  }
  // One file per printer; two printers whose names come out alike get "-2", "-3", ...
  std::vector<std::string>& files = run.files;
  std::set<std::string> taken;
  for (const std::string& printer : run.printers) {
    std::string name = ProfileFileName(printer);
    const std::string stem = name.substr(0, name.size() - std::strlen(".profile"));
    for (int n = 2; !taken.insert(name).second; ++n) name = stem + "-" + std::to_string(n) + ".profile";
    files.push_back((folder / name).string());
  }
  RunFleet(
      o, "backup",
      [&](size_t i) {
        std::vector<std::string> args = ChildOptions(o);
        args.insert(args.end(), {"backup", "-o", files[i], "--", run.printers[i]});
        return args;
      },
      {}, run);

  std::ostringstream out;
  std::vector<Row> rows;
  size_t saved = 0, failed = 0;
  if (o.json) out << "{\"printers\": [";
  for (size_t i = 0; i < run.outcomes.size(); ++i) {
    Outcome& outcome = run.outcomes[i];
    // A backup is done when its file is there.
    if (outcome.ok && !std::filesystem::is_regular_file(files[i], ec)) {
      outcome.ok = false;
      outcome.exit = kCtlFailed;
      outcome.error = ProgramText("CtlFleetNoFile", "wrote no file");
    }
    if (o.json)
      out << (i ? ",\n  " : "\n  ") << "{\"printer\": " << JsonString(outcome.printer) << ", \"exit\": " << outcome.exit
          << ", \"error\": " << (outcome.ok ? "null" : JsonString(outcome.error))
          << ", \"file\": " << (outcome.ok ? JsonString(files[i]) : "null") << NamesJson(outcome.printer, run.otherNames[i]) << "}";
    if (outcome.ok) {
      ++saved;
      rows.push_back({outcome.printer, "saved", files[i] + AlsoNamed(run.otherNames[i])});
    } else {
      ++failed;
      rows.push_back({outcome.printer, "failed", FailureDetail(outcome) + AlsoNamed(run.otherNames[i])});
    }
  }
  if (o.json) {
    out << (run.outcomes.empty() ? "]" : "\n]") << ", \"summary\": {\"saved\": " << saved << ", \"failed\": " << failed
        << "}}\n";
  } else {
    PrintSummary(out, rows,
                 FillText(ProgramText("CtlFleetBackupCounts", "%1 printer(s): %2 saved, %3 failed"),
                          {std::to_string(run.outcomes.size()), std::to_string(saved), std::to_string(failed)}));
  }
  PrintOut(out.str());
  return FleetExit(run);
}

int ApplyFleet(const Options& o) {
  constexpr const char* kUsage = "apply FILE PRINTER PRINTER ... | apply FILE --model MODEL [--check] [--force]";
  if (o.words.size() < 2) throw UsageError(std::string("usage: talvoris-ctl ") + kUsage);
  const std::string& file = o.words[1];
  FleetRun run;
  SelectPrinters(o, 2, kUsage, run);
  // A profile that cannot be used fails every printer at once, before any is touched; the
  // document is printed all the same, as for one printer.
  try {
    ReadProfileFile(file);
  } catch (const CtlError& e) {
    std::vector<RestoreOutcome> outcomes;
    for (const std::string& printer : run.printers) {
      RestoreOutcome r;
      r.printer = printer;
      r.check = o.check;
      r.exit = e.code;
      r.error = e.what();
      r.otherNames = run.otherNames[outcomes.size()];
      outcomes.push_back(std::move(r));
      run.outcomes.push_back({printer, false, e.code, e.what(), std::nullopt});
    }
    PrintOut(o.json ? ApplyJson(o.check, outcomes) : ApplyText(outcomes));
    std::cerr << "talvoris-ctl: " << ReplaceAll(e.what(), "\r\n", " ") << "\n";
    return FleetExit(run);
  }
  RunFleet(
      o, o.check ? "apply --check" : "apply",
      [&](size_t i) {
        std::vector<std::string> args = ChildOptions(o);
        args.insert(args.end(), {"--json", "restore"});
        if (o.check) args.push_back("--check");
        if (o.force) args.push_back("--force");
        args.insert(args.end(), {"--", run.printers[i], file});
        return args;
      },
      [](const Json& doc) {
        const Json* changed = JsonMember(doc, "changed");
        return IsObjectWithItems(doc) && changed && changed->is_boolean();
      },
      run);

  // The same documents as an apply to one printer, from what each child's restore printed.
  std::vector<RestoreOutcome> outcomes;
  for (const Outcome& outcome : run.outcomes) {
    RestoreOutcome r;
    r.printer = outcome.printer;
    r.otherNames = run.otherNames[outcomes.size()];
    r.check = o.check;
    r.exit = outcome.exit;
    r.error = outcome.error;
    // A printer that failed part way may still have been changed: its document says so.
    if (outcome.doc) {
      r.model = StringMember(*outcome.doc, "model");
      r.changed = JsonMember(*outcome.doc, "changed")->get<bool>() && !o.check;
      for (const Json& item : *JsonMember(*outcome.doc, "items")) r.items.push_back(ChangeOf(item));
      // Told before its first write was done: planned, but nothing is known to have reached it.
      if (!r.changed && !o.check) r.items.clear();
    }
    outcomes.push_back(std::move(r));
  }
  PrintOut(o.json ? ApplyJson(o.check, outcomes) : ApplyText(outcomes));
  return FleetExit(run);
}

int RunPrinterFleet(const Options& o, size_t first, const char* usage, const char* label,
                    const std::function<std::vector<std::string>(const std::string& printer)>& command,
                    const std::function<void(const std::vector<FleetPrinterResult>&)>& report) {
  FleetRun run;
  SelectPrinters(o, first, usage, run);
  RunFleet(
      o, label,
      [&](size_t i) {
        std::vector<std::string> args = ChildOptions(o);
        const std::vector<std::string> more = command(run.printers[i]);
        args.insert(args.end(), more.begin(), more.end());
        return args;
      },
      [](const Json& doc) { return doc.is_object(); }, run);
  std::vector<FleetPrinterResult> results;
  for (const Outcome& outcome : run.outcomes)
    results.push_back({outcome.printer, outcome.ok, outcome.exit, outcome.error,
                       outcome.doc ? JsonText(*outcome.doc) : std::string()});
  report(results);
  return FleetExit(run);
}

}  // namespace talvoris::ctl
