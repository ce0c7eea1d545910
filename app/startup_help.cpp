/*
 * Builds the help text of talvoris-settings and hands it to a shared helper that answers the help
 * and version arguments. main asks here before the window layer and the start-up run, so an
 * answered call ends without either.
 */
#include "app/startup_help.h"

#include "platform/program_info.h"
#include "process/work_folder.h"

namespace talvoris {

// The run modes and exit codes are literal text, so a change to either in the code has to be
// repeated here by hand. Only the work folder is worked out at run time: a folder of /tmp/W prints
// as /tmp/W/PRINTER.
std::string SettingsUsage() {
  const std::string folder = WorkFolderPath();
  return "usage: talvoris-settings [PRINTER [RUNMODE [ITEM [NUMBER]]]]\n"
         "       talvoris-settings --help | --version\n"
         "\n"
         "Reads and changes the settings of a Talvoris printer. PRINTER is the name of its print\n"
         "queue; without parameters the main window works on the ports of talvoris-settings.ini.\n"
         "\n"
         "Run modes:\n"
         "  100 (default)  main window, stand-alone\n"
         "  1              the item settings dialog of item ITEM of the base page\n"
         "  99             main window on the maintenance page; exports the values when it closes\n"
         "  101            exports the base page's current values, no window\n"
         "  102            downloads the printer's menu again, no window\n"
         "  other          main window on that page (0 = advanced)\n"
         "\n"
         "Work files of a printer, for this user in this environment:\n"
         "  " + folder + "/PRINTER\n"
         "is the export of run modes 101 and 99; PRINTER.ini and PRINTER.DAT (the downloaded menu)\n"
         "lie beside it. The folder \"Talvoris Printer\" lies in $TMPDIR when TMPDIR is set, else\n"
         "in $XDG_RUNTIME_DIR when that is a folder of this user's alone, else in /tmp; when other\n"
         "users may write there, in its folder talvoris-<uid> (uid: the user's number), made for\n"
         "this user alone. The driver service's socket and the nozzle-check pages lie there too.\n"
         "\n"
         "Exit codes: 0 done; 1 unexpected error; 2 a main window of this user is open; 3 unusable\n"
         "printer name; 4 unusable work folder; 5 unsupported menu version; 6 no menu after the\n"
         "download; 7 the menu cannot be loaded; 8 no such print queue; 9 jobs wait in the queue;\n"
         "10 the export was not written; 11 no display for a windowed run mode; 12 the menu\n"
         "refresh failed (the working menu is kept).\n";
}

// The four-argument overload does the matching. Its usage argument is built before the call, so
// SettingsUsage runs on every start, even when no help was asked for, and must stay cheap and free
// of side effects.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv) {
  return AnswerHelpOrVersion(argc, argv, "talvoris-settings", SettingsUsage());
}

}  // namespace talvoris
