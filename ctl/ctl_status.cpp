// talvoris-ctl status. Nothing here sends a command: the host below refuses every command, the
// TimeData write and the spooler page, so the only frames that reach a printer are the two
// queries of the page and ink inquiry. The printer's lock is held only while it is read.
#include "ctl/ctl_status.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "ctl/ctl_access.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_fleet_commands.h"
#include "ctl/ctl_json.h"
#include "ctl/ctl_json_reader.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_prometheus.h"
#include "maint/ink_actions.h"
#include "maint/item_kind.h"
#include "maint/maintenance_host.h"
#include "maint/printer_queries.h"
#include "menu/scheme_options.h"
#include "platform/strings.h"
#include "process/program_texts.h"

namespace talvoris::ctl {
namespace {

// Bits of the printer class's port status byte.
constexpr uint8_t kNotError = 0x08;
// Here a set bit is good news, as with kNotError, while a set kPaperEmpty is bad news. A ready
// byte therefore has 0x08 and 0x10 set and 0x20 clear, as 0x18 does.
constexpr uint8_t kSelected = 0x10;
constexpr uint8_t kPaperEmpty = 0x20;

// The words compared here must match those StatusStateOf returns. One added there without a line
// here is shown as the bare word.
std::string StateText(const std::string& state) {
  if (state == "ready") return ProgramText("CtlStatusReady", "ready");
  if (state == "working") return ProgramText("CtlStatusWorking", "working (printing or measuring)");
  if (state == "cleaning") return ProgramText("CtlStatusCleaning", "busy: head cleaning or head change");
  if (state == "ink-box-change") return ProgramText("CtlStatusInkBox", "busy: ink box change");
  if (state == "paper-out") return ProgramText("CtlStatusPaperOut", "paper out");
  if (state == "fault") return ProgramText("CtlStatusFault", "fault (cover open, paper jam or another error)");
  if (state == "offline") return ProgramText("CtlStatusOffline", "not selected (offline)");
  return state;
}

// ReadHealth skips the ink inquiry for these three states. They are the ones StatusStateOf takes
// from a whole byte value, not from single bits.
bool IsBusy(const std::string& state) { return state == "working" || state == "cleaning" || state == "ink-box-change"; }

// What one printer is found in.
struct Health {
  std::string printer, model, serial;
  bool up = false;
  // Empty means not read, which is different from 0. The JSON then has null, the table "-", and
  // the Prometheus form leaves the sample out.
  std::optional<int64_t> status;
  bool inkJet = false;
  // inkPrinter is the percentage as the printer gave it, inkLevel the one worked out from it and
  // the cleaning counter. inkLevel can be empty while inkPrinter is set.
  std::optional<int64_t> pages, inkPrinter, inkLevel, cleanings;
  std::string inkText;
  // Set together with error by Fail, or copied from the child's result by HealthOf. It is
  // independent of up: a printer that gave its status but not its ink is up with a failing exit
  // code.
  int exit = kCtlDone;
  std::string error;
};

// ---- reading one printer ----

// The maintenance road with every write closed: status only asks.
class ReadOnlyHost : public MaintenanceHost {
 public:
  explicit ReadOnlyHost(const CtlPrinter& printer)
      : MaintenanceHost(printer.queue, printer.port, printer.device), printer_(printer) {}
  bool Send(const Bytes&) override { return false; }
  bool WriteTimeData(const std::string&) override { return false; }
  bool PrintPage(std::string_view, int& jobId) override {
    jobId = 0;
    return false;
  }
  // A printer without a queue has no driver, so no TimeData.
  bool ReadTimeData(std::string& text) override { return !printer_.queue.empty() && MaintenanceHost::ReadTimeData(text); }
  // Zero or a negative time does not sleep. The result is true in each case, so a wait here never
  // reports that it was cut short.
  bool Pause(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }

 protected:
  // A queue's printer is asked through the driver, one without a queue over USB, as `run` asks.
  bool Query(const Bytes& query, uint32_t capacity, Bytes& reply) override {
    // Both roads fill the same reply under the same capacity, so QueryPageCount and
    // QueryInkPercent need not know which one was taken.
    if (!printer_.queue.empty()) return MaintenanceHost::Query(query, capacity, reply);
    return QueryOverUsb(printer_, query, capacity, reply);
  }

 private:
  CtlPrinter printer_;
};

// Whether the printer's menu offers the page and ink inquiry: an ink-jet printer.
bool OffersInquiry() {
  // Looks through the maintenance page of the global SchemeOptions, not through anything passed
  // in, so the answer is for whatever scheme is current. ReadHealth calls it only after
  // OpenPrinter.
  for (int32_t i = 0; i < SchemeOptions->GetItemLength(kPageMaintenance); ++i) {
    TSettingItem item;
    SchemeOptions->GetItem(kPageMaintenance, i, item);
    if (MaintItemKindOf(item) == MaintItemKind::kInquiry) return true;
  }
  return false;
}

void Fail(Health& h, int code, const std::string& text) {
  // The first failure wins, code and text together. When the page count and then the ink go
  // unanswered, the later call changes nothing.
  if (!h.error.empty()) return;
  h.exit = code;
  // The text ends up in one table cell or on one line of stderr, so its line breaks become spaces.
  h.error = ReplaceAll(text, "\r\n", " ");
}

// The inquiry's reads in the inquiry window's order and pauses: pages, TimeData, ink.
void ReadInk(ReadOnlyHost& host, const std::string& argument, Health& h) {
  const int sleepBeforeRead = static_cast<int>(SchemeOptions->GlobalInfos().SleepBeforeRead);
  host.Pause(sleepBeforeRead);
  uint32_t pages = 0;
  // A missing page count is recorded as a failure but does not end the inquiry: TimeData and ink
  // are still read, so the report holds whatever could be had.
  if (QueryPageCount(host, pages)) h.pages = pages;
  else Fail(h, kCtlNoAnswer, NoAnswerText(argument));
  host.Pause(kInquiryBetweenQueriesMs);
  std::string timeData;
  // No TimeData or no counter in it is not a failure: cleanings just stays empty. This is the
  // normal case for a printer without a queue, whose ReadTimeData returns false.
  const std::optional<int> counter = host.ReadTimeData(timeData) ? CleaningCounterOf(timeData) : std::nullopt;
  if (counter) h.cleanings = *counter;
  host.Pause(sleepBeforeRead);
  int32_t percent = 0;
  if (!QueryInkPercent(host, percent)) {
    Fail(h, kCtlNoAnswer, NoAnswerText(argument));
    return;
  }
  // Without a counter the level is worked out as for 0 cleanings, though h.cleanings stays empty
  // so that the report does not claim a count of 0.
  const InkLevelView view = ChooseInkLevelView(percent, counter.value_or(0));
  // Kept even when it is out of range. A reply of 130 gives ink_printer 130, ink_text "ERROR" and
  // ink_level null, and still counts as an answer when up is decided.
  h.inkPrinter = percent;
  h.inkText = view.text;
  // Outside 0 ... 100 the inquiry shows "ERROR": no level to report.
  if (view.text != "ERROR") h.inkLevel = view.level;
}

// Turns a CtlError into a Health with its code and text, so the caller has a document to print for
// a failed printer too. What was read before the error stays in the result.
Health ReadHealth(const std::string& argument) {
  Health h;
  h.printer = argument;
  try {
    const CtlPrinter printer = OpenPrinter(argument);
    h.model = printer.model;
    h.serial = printer.serial;
    h.inkJet = OffersInquiry();
    ReadOnlyHost host(printer);
    const DeviceStatus status = host.ReadStatus();
    if (status.status) h.status = *status.status;
    // A busy printer is not asked: its answer would wait for its work, or disturb it.
    const bool busy = status.status && IsBusy(StatusStateOf(*status.status));
    // A status that could not be read does not count as busy: unless the device is gone, an
    // ink-jet printer is still asked, and its reply alone can make it up.
    if (h.inkJet && !status.gone && !busy) ReadInk(host, argument, h);
    // The lock is given up here, before the result is judged and printed, and in the catch below
    // for a read that ended early.
    ReleasePrinterLocks();
    // Tests whether a value is there, not what it is: a status byte of 0 or a page count of 0
    // still means that the printer answered.
    h.up = h.status || h.pages || h.inkPrinter;
    if (!h.up) {
      // After a failed inquiry the text from ReadInk stands, since Fail keeps the first. The USB
      // wording is for a printer with neither a USB device nor an inquiry, where nothing could
      // have been asked.
      Fail(h, kCtlNoAnswer,
           printer.device || h.inkJet ? NoAnswerText(argument)
                                      : FillText(ProgramText("CtlNotOnUsb", "The printer \"%1\" is not on USB: its status is read over USB only."),
                                                 {argument}));
    }
  } catch (const CtlError& e) {
    ReleasePrinterLocks();
    h.up = false;
    Fail(h, e.code, e.what());
  }
  return h;
}

// ---- the document of one printer, and back ----

std::string Optional(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "null"; }

// Also the wire format between a fleet run's children and HealthOf, which looks the values up by
// these key names: rename one in both places. No line end is added, because ManyJson puts the text
// inside an array.
std::string HealthJson(const Health& h) {
  std::ostringstream out;
  out << "{\"printer\": " << JsonString(h.printer) << ", \"model\": " << JsonString(h.model)
      << ", \"serial\": " << JsonString(h.serial) << ", \"up\": " << (h.up ? "true" : "false")
      << ", \"exit\": " << h.exit << ", \"error\": " << (h.error.empty() ? "null" : JsonString(h.error))
      << ", \"status\": " << Optional(h.status);
  // The state is worked out from the byte each time and not stored in Health. HealthOf therefore
  // reads back only "status" and ignores "state" and "state_text".
  if (h.status) {
    const std::string state = StatusStateOf(static_cast<uint8_t>(*h.status));
    out << ", \"state\": " << JsonString(state) << ", \"state_text\": " << JsonString(StateText(state));
  } else {
    out << ", \"state\": null, \"state_text\": null";
  }
  out << ", \"ink_jet\": " << (h.inkJet ? "true" : "false") << ", \"pages\": " << Optional(h.pages)
      << ", \"ink_printer\": " << Optional(h.inkPrinter) << ", \"ink_level\": " << Optional(h.inkLevel)
      << ", \"ink_text\": " << (h.inkText.empty() ? "null" : JsonString(h.inkText))
      << ", \"cleanings\": " << Optional(h.cleanings) << "}";
  return out.str();
}

// Reads back what Optional wrote: null, a missing key, a fraction or a quoted number all come out
// as empty.
std::optional<int64_t> NumberMember(const Json& doc, std::string_view key) {
  const Json* m = JsonMember(doc, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  return m->get<int64_t>();
}

// Null and a missing key both give an empty string, which is how Health marks an absent ink text.
std::string TextMember(const Json& doc, std::string_view key) {
  const Json* m = JsonMember(doc, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

bool BoolMember(const Json& doc, std::string_view key) {
  const Json* m = JsonMember(doc, key);
  return m && m->is_boolean() && m->get<bool>();
}

// One printer of a run over many, from what its child printed and how it ended.
Health HealthOf(const FleetPrinterResult& r) {
  Health h;
  h.printer = r.printer;
  // If the child's output cannot be read as JSON, the printer still gets its row, with the name,
  // the exit code and the error only.
  if (const std::optional<Json> doc = ReadJsonDocument(r.document)) {
    h.model = TextMember(*doc, "model");
    h.serial = TextMember(*doc, "serial");
    h.up = BoolMember(*doc, "up");
    h.inkJet = BoolMember(*doc, "ink_jet");
    h.status = NumberMember(*doc, "status");
    // The later casts to uint8_t would cut a larger number down, 256 to 0 for instance, and name a
    // state the printer never reported.
    if (h.status && (*h.status < 0 || *h.status > 0xFF)) h.status.reset();
    h.pages = NumberMember(*doc, "pages");
    h.inkPrinter = NumberMember(*doc, "ink_printer");
    h.inkLevel = NumberMember(*doc, "ink_level");
    h.inkText = TextMember(*doc, "ink_text");
    h.cleanings = NumberMember(*doc, "cleanings");
  }
  // How the child ended has the last word: one that failed is reported failed.
  h.exit = r.exit;
  h.error = r.error;
  // A failed child that did print a document keeps its own "up", so a printer whose status was
  // read but whose ink was not stays up and counts as failed.
  if (!r.ok && r.document.empty()) h.up = false;
  return h;
}

// ---- the three forms ----

std::string StatusCell(const Health& h) {
  if (!h.status) return "-";
  char hex[8];
  // Health keeps the status within 0 ... 255, so the text has four characters, as in "0x18 ready",
  // and fits the buffer.
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(*h.status));
  return std::string(hex) + " " + StatusStateOf(static_cast<uint8_t>(*h.status));
}

std::string Cell(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "-"; }

std::string InkCell(const Health& h) { return h.inkText.empty() ? "-" : h.inkText; }

// One tab-separated line per value, for cut or awk. The three ink lines are left out altogether
// for other printers, and the error is not here: PrinterStatus sends it to stderr.
std::string OneText(const Health& h) {
  std::string out = "printer\t" + h.printer + "\nmodel\t" + h.model + "\nserial\t" + (h.serial.empty() ? "-" : h.serial) +
                    "\nup\t" + (h.up ? "1" : "0") + "\n";
  if (h.status) out += "status\t" + StatusCell(h) + "\t" + StateText(StatusStateOf(static_cast<uint8_t>(*h.status))) + "\n";
  if (h.inkJet) out += "pages\t" + Cell(h.pages) + "\nink\t" + InkCell(h) + "\ncleanings\t" + Cell(h.cleanings) + "\n";
  return out;
}

std::string Table(const std::vector<Health>& all) {
  std::vector<std::vector<std::string>> rows = {{ProgramText("CtlFleetColumnPrinter", "PRINTER"), "MODEL", "UP", "STATUS",
                                                 "PAGES", "INK", "CLEANINGS", ProgramText("CtlFleetColumnDetail", "DETAIL")}};
  size_t up = 0;
  for (const Health& h : all) {
    up += h.up ? 1 : 0;
    // Each row needs as many cells as the header, because the widths below are sized by the header
    // and indexed by column.
    rows.push_back({h.printer, h.model.empty() ? "-" : h.model, h.up ? "yes" : "no", StatusCell(h), Cell(h.pages),
                    InkCell(h), Cell(h.cleanings),
                    h.error.empty() ? "" : h.error + " (" + FillText(ProgramText("CtlFleetExitShort", "exit %1"), {std::to_string(h.exit)}) + ")"});
  }
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], Utf8Length(row[c]));
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Pads by characters, not bytes, so names with accents stay aligned. In a column 5 wide, "-"
      // gets 5 - 1 + 2 = 6 spaces, the last 2 being the gap.
      if (c + 1 < row.size()) line += std::string(width[c] - Utf8Length(row[c]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  // Up and down add up to the total, but failed is counted separately by exit code and may include
  // printers that are up.
  return out + FillText(ProgramText("CtlStatusCounts", "%1 printer(s): %2 up, %3 down, %4 failed"),
                        {std::to_string(all.size()), std::to_string(up), std::to_string(all.size() - up),
                         std::to_string(std::count_if(all.begin(), all.end(), [](const Health& h) { return h.exit != kCtlDone; }))}) +
         "\n";
}

std::string ManyJson(const std::vector<Health>& all) {
  std::string out = "{\"printers\": [";
  size_t up = 0, failed = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    out += (i ? ",\n  " : "\n  ") + HealthJson(all[i]);
    up += all[i].up ? 1 : 0;
    failed += all[i].exit != kCtlDone ? 1 : 0;
  }
  return out + (all.empty() ? "]" : "\n]") + ", \"summary\": {\"up\": " + std::to_string(up) + ", \"down\": " +
         std::to_string(all.size() - up) + ", \"failed\": " + std::to_string(failed) + "}}\n";
}

std::string Prometheus(const std::vector<Health>& all) {
  PromMetric up{"talvoris_printer_up", "Whether the printer answered talvoris-ctl status (1) or not (0).", "gauge", {}};
  PromMetric status{"talvoris_status_byte", "The printer's one-byte USB port status.", "gauge", {}};
  PromMetric state{"talvoris_printer_state", "1 for the state the status byte names (ready, working, cleaning, ink-box-change, paper-out, fault, offline).", "gauge", {}};
  PromMetric pages{"talvoris_pages_total", "Pages the ink-jet printer has printed, by its own counter.", "counter", {}};
  PromMetric ink{"talvoris_ink_level_percent", "Ink left as the inquiry shows it: the printer's value less what counted cleanings used.", "gauge", {}};
  PromMetric inkPrinter{"talvoris_ink_printer_percent", "Ink left as the printer reports it.", "gauge", {}};
  PromMetric cleanings{"talvoris_cleanings_total", "Head cleanings counted in the driver's TimeData since its last reset.", "counter", {}};
  for (const Health& h : all) {
    const std::vector<std::pair<std::string, std::string>> labels = {{"printer", h.printer}, {"model", h.model}, {"serial", h.serial}};
    up.samples.push_back({labels, h.up ? 1 : 0});
    // A value that was not read gives no sample instead of a 0, which a graph would take for a
    // real reading. Only talvoris_printer_up has a sample for each printer.
    if (h.status) {
      status.samples.push_back({labels, *h.status});
      auto withState = labels;
      // Only the current state gets a series. The other states are absent, not 0, so a query must
      // not wait for a 0.
      withState.push_back({"state", StatusStateOf(static_cast<uint8_t>(*h.status))});
      state.samples.push_back({withState, 1});
    }
    if (h.pages) pages.samples.push_back({labels, *h.pages});
    if (h.inkLevel) ink.samples.push_back({labels, *h.inkLevel});
    if (h.inkPrinter) inkPrinter.samples.push_back({labels, *h.inkPrinter});
    if (h.cleanings) cleanings.samples.push_back({labels, *h.cleanings});
  }
  return PromText({up, status, state, pages, ink, inkPrinter, cleanings});
}

enum class Form { kText, kJson, kPrometheus };

Form FormOf(const Options& o) {
  if (o.format.empty()) return o.json ? Form::kJson : Form::kText;
  // --json with --format json says the same thing twice and is accepted. This test precedes the
  // check of the name, so --json with an unknown format gets the "not both" message.
  if (o.json && o.format != "json") throw UsageError("give --json or --format " + o.format + ", not both");
  if (o.format == "text") return Form::kText;
  if (o.format == "json") return Form::kJson;
  if (o.format == "prometheus") return Form::kPrometheus;
  throw UsageError("--format takes text, json or prometheus");
}

}  // namespace

std::string StatusStateOf(uint8_t status) {
  // The busy values of the maintenance actions first: their bits would read as paper out.
  if (status == kStatusPrinterWorking) return "working";
  if (status == kBusyCleaning) return "cleaning";
  if (status == kBusyInkBox) return "ink-box-change";
  // Paper comes before the error and select bits: with the busy values ruled out, a byte with 0x20
  // set is paper-out whatever the others say. Without it, 0x10 is a fault, 0x08 is offline and
  // 0x18 is ready.
  if (status & kPaperEmpty) return "paper-out";
  if (!(status & kNotError)) return "fault";
  if (!(status & kSelected)) return "offline";
  return "ready";
}

int PrinterStatus(const Options& o) {
  constexpr const char* kUsage =
      "status PRINTER ... | status --model MODEL [--json | --format text|json|prometheus] [-o FILE]";
  if (o.dryRun || o.check) throw UsageError("status takes neither --dry-run nor --check: it only reads");
  // The form and the output file are checked before a printer is opened, so a mistyped option
  // costs no reading.
  const Form form = FormOf(o);
  if (!o.output.empty()) CheckOutputFile(o.output);
  if (!IsFleetRun(o, 1)) {
    Need(o, 2, 2, kUsage);
    const Health h = ReadHealth(o.words[1]);
    const std::vector<Health> one = {h};
    // Printed even when the reading failed: a fleet run's parent takes the values from this
    // document and the failure from the exit code.
    PrintOrWrite(o, form == Form::kJson ? HealthJson(h) + "\n" : form == Form::kPrometheus ? Prometheus(one) : OneText(h));
    if (!h.error.empty()) std::cerr << "talvoris-ctl: " << h.error << "\n";
    return h.exit;
  }
  // The children are asked for JSON whatever form the user chose, and the callback turns their
  // results into that form. The "--" keeps a printer name that starts with a dash from being read
  // as an option.
  return RunPrinterFleet(
      o, 1, kUsage, "status", [](const std::string& printer) { return std::vector<std::string>{"--json", "status", "--", printer}; },
      [&](const std::vector<FleetPrinterResult>& results) {
        std::vector<Health> all;
        for (const FleetPrinterResult& r : results) all.push_back(HealthOf(r));
        PrintOrWrite(o, form == Form::kJson ? ManyJson(all) : form == Form::kPrometheus ? Prometheus(all) : Table(all));
      });
}

std::string StatusUsage() {
  return "  status PRINTER ...              health, read only: the status byte and its meaning, and for\n"
         "                                  ink-jet printers pages, ink level and cleanings; several\n"
         "                                  printers or --model give a table; --format prometheus\n"
         "                                  writes node_exporter's textfile format (-o FILE, whole)\n";
}

}  // namespace talvoris::ctl
