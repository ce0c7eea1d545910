/*
 * Fills the shared GlobalStrings record with the texts of one language and answers questions about
 * that language. A load finds the resource, parses it as an INI table, looks up a key made of
 * field name and language code for each field, and falls back to the compiled English text. Three
 * parallel arrays, for names, members and built-in texts, are tied together by index and checked
 * at compile time. LanguageSuffix reads the loaded language, so it depends on a load having run,
 * while BuiltInText works from constants alone.
 */
#include "process/global_strings.h"

#include <iterator>
#include <optional>
#include <stdexcept>

#include "platform/ini_file.h"
#include "platform/language.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "platform/trace.h"

namespace talvoris {

// Filled by LoadGlobalStrings, which the entry point calls before anything else.
TGlobalString GlobalStrings;

namespace {

// LoadGlobalStrings looks up its keys in this section of the table.
constexpr std::string_view kSection = "Infos";
// The doubled backslashes make this four literal characters, not a real line break. The built-in
// texts use the same escape as the table, so one replacement step serves both sources.
constexpr std::string_view kLineBreakEscape = "\\r\\n";

// One fallback text and the field it belongs to. The key carries no language code;
// LoadGlobalStrings adds that when it searches the table.
struct BuiltInEntry {
  std::string_view key;
  std::string_view english;  // as written in the table: line breaks escaped
};

// Shown whenever the table lacks a key, in every language. Same order as the fields.
constexpr BuiltInEntry kBuiltIn[] = {
    {"CurrentValue", "Current :"},
    {"OutOfIndex", "The selected value is out of range!"},
    {"ValueDoesNotFit",
     "The value %1 of this item does not fit its %2 byte(s) (%3 to %4), so it was not sent to the "
     "printer.\\r\\nPlease ask for a corrected printer menu."},
    {"NO", "No"},
    {"ReadingPrinter", "Reading printer"},
    {"WaitingForPrinterRW", "Reading printer, please wait a minute."},
    {"PrinterNotOnline", "The printer not online !"},
    {"HintTitle", "Information"},
    {"ErrorTitle", "Error"},
    {"ReadPrinterFailRetry",
     "Printer communication error, please make sure the printer supports this function and restart "
     "the printer again before the operation!"},
    {"ReadTimeout",
     "The printer value reading is overtime! \\r\\n Please confirm that the printer supports this "
     "function and the cables are connected correctly."},
    {"PrinterNotFound",
     "No printer is found!\\r\\nPlease make sure the interface cable is connected correctly and the "
     "printer should be ONLINE."},
    {"SetPrinterSuccess",
     "Setup is successful.\\r\\n(Some items are likely to take effect after restarting the printer!)"},
    {"SetPrinterTimeout",
     "Setting confirming is overtime! \\r\\n Please confirm that the printer supports this function "
     "and the cables are connected correctly."},
    {"SetPrinterFail", "Printer setup failure! \\r\\n Please confirm the cables are connected correctly."},
    {"SetPrinterCantAffirm",
     "Reading the current settings overtime, it is unable to confirm if the printer is set "
     "successfully. \\r\\n Please confirm that the printer supports this function and the cables are "
     "connected correctly. \\r\\n (Some items are likely to take effect after restarting the printer!)"},
    {"SetPrinterFailRetry", "Printer setup failure, please try again later!"},
    {"HaveToSelectAnItem", "Must choose one value can the setup goes on!"},
    {"PrinterStatusError",
     "Parameter reading failure! Printer may be paper out or offline. \\r\\n The parameter can not be "
     "confirmed."},
    {"PrinterNotFoundOnPort",
     "No printer is found on the selected port!\\r\\nPlease check the port and the interface cable."},
    {"CanSelectAnItem", "Please select an item"},
    {"CanSelectMultiItem", "Can select or cancel several values, use a mouse to click an item."},
    {"StarorCancel",
     "Please confirm your job has finished.\\r\\nPress yes to continue your printing,press no to do it "
     "again."},
    {"LoadPaper", "Please load paper into the printer."},
    {"WaitingForPrinterWork", "Printer is working, please wait."},
    {"Clean", "Click OK to clean printhead."},
    {"DeepClean", "Click OK to Deepclean printhead."},
    {"DeepCleanInterval", "Can not deep clean in 24 hours!"},
    {"Holecheck", "Click OK to check printhead hole."},
    {"Adjust", "Click OK to print the checkpage."},
    {"BearingClean", "Click OK to BearingClean."},
    {"InkFinish", "Finish."},
    {"CleanFinish", "Clean Finish."},
    {"DeepCleanFinish", "Deep Clean Finish."},
    {"SetPrinterSuccessI", "Setup is successful."},
    {"GuideTitle", "Ink maintenance guide"},
    {"CleanNewprinter",
     "A new printer must fill its printhead with ink before the first print.\\r\\nClick OK to start."},
    {"btnNewPrinter", "New printer"},
    {"btnInkset", "Start"},
    {"btnInkCancel", "Cancel"},
    {"InkInfoTitle", "Ink information"},
    {"CleanInfo", "The printhead is being cleaned, please wait."},
    {"Step1", "Dismount the printhead."},
    {"Step2", "Dismount the Ink heart."},
    {"Step3", "Setup the Ink heart."},
    {"Step4", "Setup the printhead."},
    {"Step5", "Finish."},
    {"bStep1", "Open the cover."},
    {"bStep2", "Take the inkbox out."},
    {"bStep3", "Setup the new ink box."},
    {"bStep4", "Confirm the inkbox is OK."},
    {"bStep5", "cover it!"},
    {"A4Step1", "Open the cover."},
    {"A4Step2", "Open the cover of Print Head."},
    {"A4Step3", "Take away the paster."},
    {"A4Step4", "Setup the print head and cover it."},
    {"A4Step5", "Setup the inkbox.Press ok to install ink."},
    {"btnInkPrn", "Print"},
    {"IfNewPrint", "Is this a new printer that has never printed?"},
    {"Back", "Back"},
    {"Next", "Next"},
    {"BtnClean", "Clean"},
    {"Page", "Print Page"},
    {"PageInfo", "Printed\\r\\n \\r\\n \\r\\n pages"},
    {"InkInfo", "Remainder Ink"},
    {"DraftPrint", "Draft Print"},
    {"NormalPrint", "Normal Print"},
    {"NormalPrint2", "Normal Print"},
    {"QualityPrint", "Quality Print"},
    {"InstallInk", "Installing ink, please wait."},
    {"HolecheakTitle", "Nozzle check"},
    {"HolecheakInfo",
     "Look at the printed nozzle check page: when lines are missing or broken, clean the printhead."},
    {"InkWarning", "The ink is running low, please prepare a new ink box."},
    {"Testpage", "Test page"},
    {"InkWaitStr", "The printer is working on the ink system, please wait."},
    {"mPrintQueue", "There are some print task in driver,please delete and tray again."},
    {"mSetTime",
     "The clock of the printer has been set to your computer‘ETC,\\r\\nin order for the settings "
     "to take effect,please wait for the printer restart."},
    {"btnInkSetTimer", "Set Printer Clock"},
    {"btnInkGetTimer", "Get Printer Clock"},
    {"btnInkTimerInfo", "Printer current time"},
    {"SpecialNoteTitle", "Specially hint"},
    {"SpecialNote",
     "The advanced settings change how the printer works inside. A wrong value can make the printer "
     "print in the wrong place, feed paper wrongly or stop working.\\r\\nChange a setting only when "
     "you know what it does. The Default button restores the factory setting."},
    {"OnlyForTechnical", "Be only provided for technical personnel to use !"},
    {"ParametersCaption", "Parameter picking"},
    {"ParametersTitle", "The Parameter of picking :"},
    {"ParametersNoteTitle", "Explanation :"},
    {"ParametersBtnSet", "Set"},
    {"ParametersBtnCancel", "Cancel"},
    {"ParametersBtnReturn", "Return"},
    {"ParametersBtnDefault", "Default"},
    {"ParametersBtnOK", "OK"},
    {"MainCaption", "Setup of parameter"},
    {"Group64_Name1", "Tof Cut Sheets:"},
    {"Group64_Name2", "Length of the card:"},
    {"Group64_Name3", "Left Space:"},
    {"Group64_Name4", "Copy Mode:"},
    {"Group64_Name21", ""},
    {"Group64_btnDetect", "Detect:"},
    {"Group64_Info",
     "Set card top boundary, the left boundary and starting print position distance, and page copy "
     "ability, etc.."},
    {"PutTheCard", "Place the credentials into printer for gage length !"},
    {"PaperLengthInvalid", "The length of the paper value is invalid, please re-detect!"},
    {"Inch", "Inch"},
    {"Layer", "Layer"},
    {"Auto", "Auto"},
    {"ON_", "ON"},
    {"OFF", "OFF"},
    {"ParametersBtnRead", "Read"},
    {"ClockOutOfRange",
     "The computer's clock is outside the range the printer clock can hold (1970 to 2106). The printer "
     "clock was not set."},
    {"ReplyRangeInvalid",
     "The printer menu does not say which bytes of the answer to show for this item (its rule needs a "
     "start offset and a byte count that fit the answer)."},
};

// The field list expanded into strings. Only the compile-time checks below use them, to prove that
// the hand-written kBuiltIn matches the generated fields.
constexpr std::string_view kFieldNames[] = {
#define TALVORIS_FIELD_NAME(name) #name,
    TALVORIS_GLOBAL_STRING_FIELDS(TALVORIS_FIELD_NAME)
#undef TALVORIS_FIELD_NAME
};

using FieldMember = std::string TGlobalString::*;
// The same list expanded into pointers to members, which lets a loop assign fields by index. Since
// both arrays come from one macro, index 3 is NO in each of them, and the order check extends that
// to kBuiltIn.
constexpr FieldMember kFieldMembers[] = {
#define TALVORIS_FIELD_MEMBER(name) &TGlobalString::name,
    TALVORIS_GLOBAL_STRING_FIELDS(TALVORIS_FIELD_MEMBER)
#undef TALVORIS_FIELD_MEMBER
};

// Compares names position by position. Without it, two swapped entries in kBuiltIn would still
// compile, and each text would land in the other's field. The comparison is case-sensitive, unlike
// the lookup in BuiltInText.
constexpr bool BuiltInFollowsFieldOrder() {
  for (size_t i = 0; i < std::size(kFieldNames); ++i)
    if (kBuiltIn[i].key != kFieldNames[i]) return false;
  return true;
}

// Adding a field means changing the macro list, kBuiltIn and kGlobalStringFieldCount together;
// leaving one out stops the build here. Equal sizes also keep the index loop in LoadGlobalStrings
// inside both arrays it uses.
static_assert(std::size(kFieldNames) == kGlobalStringFieldCount);
static_assert(std::size(kBuiltIn) == kGlobalStringFieldCount);
static_assert(BuiltInFollowsFieldOrder(), "built-in texts must list the fields in field order");

}  // namespace

// Matches complete language ids, not just the primary language, so a Chinese or Japanese variant
// that is not listed gets English.
TProgramLanguage LanguageFromLangId(unsigned lang_id) {
  switch (lang_id) {
    case kLangChinesePrc:
    case kLangChineseSingapore:
      return plCN;
    case kLangChineseTaiwan:
    case kLangChineseHongKong:
    case kLangChineseMacao:
      return plCHT;
    case kLangJapanese:
      return plJP;
    default:
      return plEN;
  }
}

// The codes are part of the table's key format, so changing one makes the lookups for that
// language miss and fall back to English. The results are string literals and stay valid for the
// whole run.
const char* LanguageCode(TProgramLanguage language) {
  switch (language) {
    case plCN:
      return "CN";
    case plCHT:
      return "CHT";
    case plJP:
      return "JP";
    // Leaves the switch so that English shares the final return with values outside the enum. With
    // no default label, a compiler can still warn about an enumerator that has no case.
    case plEN:
      break;
  }
  return "EN";
}

// Uses the language at the moment of the call. Before the first load that is the record's initial
// plEN, so a suffix built too early names English whatever the system language is.
std::string LanguageSuffix(std::string_view prefix) {
  std::string out(prefix);
  out += LanguageCode(GlobalStrings.Language);
  return out;
}

// Only the complete four-character sequence is replaced; an escaped \r or \n standing alone stays
// visible in the text.
std::string UnescapeLineBreaks(std::string_view text) {
  return ReplaceAll(text, kLineBreakEscape, "\r\n");
}

// Searches the compiled entries and ignores both the loaded table and the current language, so it
// works before any load and still gives English after a Chinese one. For example, "hinttitle"
// finds HintTitle and returns "Information".
std::string BuiltInText(std::string_view key) {
  for (const BuiltInEntry& entry : kBuiltIn)
    if (EqualsNoCase(entry.key, key)) return UnescapeLineBreaks(entry.english);
  return {};
}

// Replaces the whole record without a lock, so no other thread may be reading GlobalStrings during
// the call. Character pointers taken from its fields earlier may dangle after a second load.
void LoadGlobalStrings(const std::string& resource_name, TProgramLanguage language) {
  std::optional<std::string_view> bytes = FindResource(resource_name);
  // Thrown before GlobalStrings is touched. A missing resource is an error, whereas a missing key
  // is only a fallback.
  if (!bytes) throw std::runtime_error("The text table resource \"" + resource_name + "\" is missing");

  // Parsed straight from memory: the table never needs to exist as a file on disk.
  const IniFile table = IniFile::FromBytes(*bytes);

  // Filled aside and assigned whole, so a failure leaves the previous texts in place.
  TGlobalString loaded;
  // Stored beside the texts so that the language and the strings change together in the final
  // assignment.
  loaded.Language = language;
  // Built from the parameter and not with LanguageSuffix, because GlobalStrings still holds the
  // previous language at this point.
  std::string suffix = ".";
  suffix += LanguageCode(language);
  for (size_t i = 0; i < std::size(kBuiltIn); ++i) {
    std::string key(kBuiltIn[i].key);
    key += suffix;
    // For HintTitle and plCN the key is "HintTitle.CN". If it is absent, the compiled English text
    // is used, not the table's own "HintTitle.EN". Unescaping comes after the lookup because both
    // the table's value and the fallback carry escaped line breaks.
    loaded.*kFieldMembers[i] = UnescapeLineBreaks(table.ReadString(kSection, key, kBuiltIn[i].english));
  }
  // The only write to the shared record, made once all fields are filled.
  GlobalStrings = std::move(loaded);
}

// Picks the language and leaves the loading to the other overload. A system set to
// kLangChineseMacao, for instance, selects plCHT and therefore the keys ending in ".CHT".
void LoadGlobalStrings(const std::string& resource_name) {
  const unsigned lang_id = GetSystemDefaultLangID();
  // Logs the raw id before it is mapped, so the trace shows which id led to an unexpected English
  // interface.
  Trace("程序檢測到系統默認語言ID：0x%x", lang_id);
  LoadGlobalStrings(resource_name, LanguageFromLangId(lang_id));
}

}  // namespace talvoris
