#pragma once
// What every subcommand of talvoris-ctl does with a printer: open it with its menu, read its
// pages and items, write a command, and print items as text or JSON. Failures end the command
// with a CtlError (ctl/ctl_command_line.h).
#include <cstdint>
#include <string>

#include "comm/hex_text.h"
#include "ctl/ctl_command_line.h"
#include "ctl/ctl_items.h"
#include "ctl/ctl_printers.h"

namespace talvoris::ctl {

// A value as JSON: null when unknown.
std::string JsonValue(int32_t value);

// How long a command waits for a printer that another run holds (--lock-wait) by default.
constexpr int kDefaultLockWaitSeconds = 30;

// The printer a PRINTER argument names, its menu loaded into SchemeOptions; ends the command
// (not found, spooler not answering, bad menu) when either cannot be had. The printer's lock
// (platform/printer_lock.h) is taken first and held until the process ends; a printer that
// another run holds for longer than the lock wait ends the command with kCtlPrinterBusy,
// naming the holder.
CtlPrinter OpenPrinter(const std::string& argument);

// Lets go of every printer lock this process holds: for a command that only reads, once its
// reads are done.
void ReleasePrinterLocks();

// The lock wait in seconds (0: fail at once), and the name this process gives as the holder.
void SetPrinterLockWait(int seconds);
void SetPrinterLockHolderName(const std::string& name);

// "The printer "X" does not answer." in the chosen language.
std::string NoAnswerText(const std::string& argument);

// Ends the command (kCtlNoAccess, with why and how to fix it) when this user may not open the
// printer's device: the port library was refused it in this process, or the device refuses it
// to this user when another process (the driver service, run as this user) failed on it.
void FailIfNoAccess(const CtlPrinter& printer);

// Reads `page` over USB into the model; the ink page's values are left unknown (the windows do
// not read it). Ends the command when the printer does not answer.
void ReadPageOrFail(const CtlPrinter& printer, const std::string& argument, uint8_t page);

// One item of the model with its current value: a JSON object, or a tab-separated line.
std::string ItemJson(uint8_t page, int32_t index);
std::string ItemLine(uint8_t page, int32_t index);

// The item ITEM names (index on --page, default base, or Name); ends the command when none.
ItemRef ItemOrFail(const Options& o, const std::string& printer, const std::string& token);

// Reads one item over the road the item dialog reads it: the driver service for a queue, USB
// for a printer without one.
bool ReadItem(const CtlPrinter& printer, const ItemRef& ref, int32_t& value);

// Writes `command` to the printer over the same road, asking no reply.
bool WriteCommand(const CtlPrinter& printer, Bytes command);

// Sends `query` to a printer without a queue over USB, asking `capacity` reply bytes: true with
// whatever came back, unchecked (MaintenanceHost::Ask checks it).
bool QueryOverUsb(const CtlPrinter& printer, const Bytes& query, uint32_t capacity, Bytes& reply);

// "1B 1D 1E" for the bytes.
std::string SpacedHex(const Bytes& bytes);

}  // namespace talvoris::ctl
