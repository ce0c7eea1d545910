// Exporting the printer's current values of one item page to the file WorkBase, for the driver
// and other outside tools.
#include "menu/values_export.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "comm/printer_info.h"
#include "comm/usb_port.h"
#include "menu/scheme_options.h"
#include "platform/language.h"
#include "platform/output_file.h"
#include "platform/text_encoding.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

constexpr char kLineEnd[] = "\r\n";

}  // namespace

std::string CurrentValuesText(const TSchemeOptions2& model, uint8_t page, std::string_view timeText) {
  std::string out = "[CurrentValues]";
  out += kLineEnd;
  out += "Time = ";
  out += timeText;
  out += kLineEnd;
  const int32_t count = model.GetItemLength(page);
  for (int32_t i = 0; i < count; ++i) {
    TSettingItem item;
    model.GetItem(page, i, item);
    out += std::to_string(i) + " = ";
    if (item.ValueCurrent != kNoValue) {
      std::string title = model.GetTitleFromValue(page, i, item.ValueCurrent);
      // "Auto (default)" is written "Auto ": the remark in brackets is for the dialogs only.
      if (size_t cut = title.find(" ("); cut != std::string::npos) title.resize(cut + 1);
      out += GlobalStrings.CurrentValue;
      out += title;
      // A CR or LF in a title (or in the text before it) would split the line and make a line
      // of its own for the reader; control characters go out as blanks. The tab stays: series
      // titles carry one before their millimetres, and it splits no line.
      for (size_t k = out.size() - title.size() - GlobalStrings.CurrentValue.size(); k < out.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(out[k]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) out[k] = ' ';
      }
    }
    out += kLineEnd;
  }
  return out;
}

std::string LocalDateTimeText(std::time_t when) {
  // Only the time category matters; another category naming a locale that is not installed
  // must not cost the date its format.
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (!loc) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  struct tm local {};
  localtime_r(&when, &local);
  char buf[256];
  size_t n = loc ? strftime_l(buf, sizeof buf, "%x %X", &local, loc) : strftime(buf, sizeof buf, "%x %X", &local);
  std::string text(buf, n);
  // A locale in a legacy encoding gives its own bytes; the export text is built in UTF-8.
  if (loc && !IsValidUtf8(text)) text = LegacyToUtf8(text, nl_langinfo_l(CODESET, loc));
  if (loc) freelocale(loc);
  return text;
}

bool TSchemeOptions2::CreatePrinterValuesIni_ForPage(uint8_t page) {
  if (WorkBase.empty()) {
    Trace("CreatePrinterValuesIni_ForPage: no per-printer work files");
    return false;
  }
  // The old export goes first: a file left behind would tell old values as current. Only a file
  // (or a link) is deleted: a device, FIFO or folder in its place is never removed.
  if (struct stat st {}; ::lstat(WorkBase.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    if (::unlink(WorkBase.c_str()) != 0 && errno != ENOENT)
      Trace("CreatePrinterValuesIni_ForPage: cannot delete %s: %s", WorkBase.c_str(), std::strerror(errno));
  }

  PrinterPort port;
  if (!GetPrinterPort(PrinterName, port) || !port.QualifiesForUsb()) {
    Trace("CreatePrinterValuesIni_ForPage: %s is not an online USB printer", PrinterName.c_str());
    return false;
  }
  if (!GetPrinterValues_ForPage(port.usbIndex, page)) {
    Trace("CreatePrinterValuesIni_ForPage: page %u cannot be read from %s", page, port.portName.c_str());
    return false;
  }
  const std::string text = CurrentValuesText(*this, page, LocalDateTimeText(std::time(nullptr)));
  // A file of the work folder, read by other programs: always a plain file, written whole. What
  // is not one (a FIFO no one may be reading, a device) is left alone and the export not written.
  OutputFileOptions options;
  options.newFileMode = 0600;
  options.devicesInPlace = false;
  const OutputFileResult written = WriteOutputFile(WorkBase, Utf8ToLegacy(text, SystemLegacyCodePage()), options);
  if (!written.ok()) {
    Trace("CreatePrinterValuesIni_ForPage: cannot write %s: %s", WorkBase.c_str(), OutputProblemText(written).c_str());
    return false;
  }
  Trace("CreatePrinterValuesIni_ForPage: %s", WorkBase.c_str());
  return true;
}

}  // namespace talvoris
