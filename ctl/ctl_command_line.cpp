/*
 * Splits the command line into option fields and plain words in one pass from left to right, and
 * throws UsageError at the first argument it cannot take. The command itself ends up as words[0]
 * with its arguments after it, which is the list Need counts. Besides filling Options, the pass
 * has one outside effect: --lang may replace the global texts while later arguments are still
 * unread.
 */
#include "ctl/ctl_command_line.h"

#include <cstddef>
#include <cstdlib>
#include <optional>

#include "ctl/ctl_items.h"
#include "platform/language.h"
#include "platform/strings.h"
#include "process/global_strings.h"

namespace talvoris::ctl {

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // The rest are arguments, whatever they look like: a queue may be named "-Counter-1".
      o.words.insert(o.words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      // A second "--" after the first is therefore an ordinary word.
      break;
    }
    if (a == "--json") {
      o.json = true;
    } else if (a == "--dry-run") {
      o.dryRun = true;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--jobs" || a == "-j") {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a number");
      const std::string value = args[++i];
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      // strtol stops at the first character it cannot use, so "4x" leaves end on the x and is
      // refused. An empty value is tested separately because end then points at the terminator. A
      // number too large for long comes back as LONG_MAX and fails the range.
      if (value.empty() || *end != '\0' || n < 1 || n > 256) throw UsageError(a + " takes a number from 1 to 256");
      o.jobs = static_cast<int>(n);
    } else if (a == "--timeout") {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a number of seconds");
      const std::string value = args[++i];
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 1 || n > 86400) throw UsageError(a + " takes a number of seconds from 1 to 86400");
      o.timeout = static_cast<int>(n);
    } else if (a == "--lock-wait") {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a number of seconds");
      const std::string value = args[++i];
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      // 0 is a real value here, so an unset field is -1 and not 0 as it is for jobs and timeout.
      if (value.empty() || *end != '\0' || n < 0 || n > 3600) throw UsageError(a + " takes a number of seconds from 0 to 3600");
      o.lockWait = static_cast<int>(n);
    } else if (a == "--model") {
      if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError(a + " needs a model name");
      o.model = args[++i];
    } else if (a == "--format") {
      if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError(a + " needs a format name");
      o.format = args[++i];
    } else if (a == "-o" || a == "--output") {
      if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError(a + " needs a file name");
      // The value is taken whatever it looks like: after "-o --json" the file name is "--json" and
      // o.json stays false.
      o.output = args[++i];
    } else if (a == "--page" || a == "--lang") {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      const std::string value = args[++i];
      if (a == "--page") {
        // Checked here because later code dereferences the result of PageByName without testing
        // it.
        if (value != "all" && !PageByName(value)) throw UsageError("--page takes base, maintenance, advanced, group1, group2, group64 or all");
        o.page = value;
      } else {
        const std::string code = AsciiUpper(value);
        std::optional<TProgramLanguage> language;
        if (code == "CN") language = plCN;
        else if (code == "CHT") language = plCHT;
        else if (code == "EN") language = plEN;
        else if (code == "JP") language = plJP;
        else throw UsageError("--lang takes CN, CHT, EN or JP");
        // The texts are loaded before the options are read; those of the language in place are
        // not loaded again (a child of a run over many printers is given the parent's language).
        if (*language != GlobalStrings.Language) LoadGlobalStrings("RESSTRING", *language);
      }
    } else if (a.size() > 1 && a[0] == '-' && a.find_first_not_of("0123456789", 1) != std::string::npos) {
      // A negative number ("-3") is an argument, not an option.
      throw UsageError("unknown option \"" + a + "\" (a printer or file whose name starts with \"-\" goes after \"--\")");
    } else {
      // A lone "-" and digits after a dash, such as "-3", arrive here as words, while "-3x" is
      // refused above.
      o.words.push_back(a);
    }
  }
  return o;
}

void Need(const Options& o, size_t least, size_t most, const char* usage) {
  if (o.words.size() < least || o.words.size() > most) throw UsageError(std::string("usage: talvoris-ctl ") + usage);
}

}  // namespace talvoris::ctl
