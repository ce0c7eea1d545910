#pragma once
// talvoris-ctl status: the health of one printer or many, read and never written. Per printer
// the status byte and what it means, and for an ink-jet printer (one whose menu offers the page
// and ink inquiry) its page count, ink level and the driver's cleaning counter; as text, JSON
// or the Prometheus textfile format of node_exporter.
#include <cstdint>
#include <string>

#include "ctl/ctl_command_line.h"

namespace talvoris::ctl {

// What a status byte says: a stable word ("ready", "working", "cleaning", "ink-box-change",
// "paper-out", "fault", "offline") for scripts and metrics.
std::string StatusStateOf(uint8_t status);

// status PRINTER | status PRINTER PRINTER ... | status --model MODEL
//   [--json | --format text|json|prometheus] [-o FILE]
int PrinterStatus(const Options& o);

// Its lines of --help.
std::string StatusUsage();

}  // namespace talvoris::ctl
