#pragma once
// The localised texts of the program: one record, filled once at start-up from the text
// table carried in the binary ("RESSTRING"), in the language of the system.
#include <string>
#include <string_view>

namespace talvoris {

enum TProgramLanguage { plCN = 0, plCHT = 1, plEN = 2, plJP = 3 };

// Every text field, in table order. The key of a field in the table is its name.
#define TALVORIS_GLOBAL_STRING_FIELDS(X) \
  X(CurrentValue) \
  X(OutOfIndex) \
  X(ValueDoesNotFit) \
  X(NO) \
  X(ReadingPrinter) \
  X(WaitingForPrinterRW) \
  X(PrinterNotOnline) \
  X(HintTitle) \
  X(ErrorTitle) \
  X(ReadPrinterFailRetry) \
  X(ReadTimeout) \
  X(PrinterNotFound) \
  X(SetPrinterSuccess) \
  X(SetPrinterTimeout) \
  X(SetPrinterFail) \
  X(SetPrinterCantAffirm) \
  X(SetPrinterFailRetry) \
  X(HaveToSelectAnItem) \
  X(PrinterStatusError) \
  X(PrinterNotFoundOnPort) \
  X(CanSelectAnItem) \
  X(CanSelectMultiItem) \
  X(StarorCancel) \
  X(LoadPaper) \
  X(WaitingForPrinterWork) \
  X(Clean) \
  X(DeepClean) \
  X(DeepCleanInterval) \
  X(Holecheck) \
  X(Adjust) \
  X(BearingClean) \
  X(InkFinish) \
  X(CleanFinish) \
  X(DeepCleanFinish) \
  X(SetPrinterSuccessI) \
  X(GuideTitle) \
  X(CleanNewprinter) \
  X(btnNewPrinter) \
  X(btnInkset) \
  X(btnInkCancel) \
  X(InkInfoTitle) \
  X(CleanInfo) \
  X(Step1) \
  X(Step2) \
  X(Step3) \
  X(Step4) \
  X(Step5) \
  X(bStep1) \
  X(bStep2) \
  X(bStep3) \
  X(bStep4) \
  X(bStep5) \
  X(A4Step1) \
  X(A4Step2) \
  X(A4Step3) \
  X(A4Step4) \
  X(A4Step5) \
  X(btnInkPrn) \
  X(IfNewPrint) \
  X(Back) \
  X(Next) \
  X(BtnClean) \
  X(Page) \
  X(PageInfo) \
  X(InkInfo) \
  X(DraftPrint) \
  X(NormalPrint) \
  X(NormalPrint2) \
  X(QualityPrint) \
  X(InstallInk) \
  X(HolecheakTitle) \
  X(HolecheakInfo) \
  X(InkWarning) \
  X(Testpage) \
  X(InkWaitStr) \
  X(mPrintQueue) \
  X(mSetTime) \
  X(btnInkSetTimer) \
  X(btnInkGetTimer) \
  X(btnInkTimerInfo) \
  X(SpecialNoteTitle) \
  X(SpecialNote) \
  X(OnlyForTechnical) \
  X(ParametersCaption) \
  X(ParametersTitle) \
  X(ParametersNoteTitle) \
  X(ParametersBtnSet) \
  X(ParametersBtnCancel) \
  X(ParametersBtnReturn) \
  X(ParametersBtnDefault) \
  X(ParametersBtnOK) \
  X(MainCaption) \
  X(Group64_Name1) \
  X(Group64_Name2) \
  X(Group64_Name3) \
  X(Group64_Name4) \
  X(Group64_Name21) \
  X(Group64_btnDetect) \
  X(Group64_Info) \
  X(PutTheCard) \
  X(PaperLengthInvalid) \
  X(Inch) \
  X(Layer) \
  X(Auto) \
  X(ON_) \
  X(OFF) \
  X(ParametersBtnRead) \
  X(ClockOutOfRange) \
  X(ReplyRangeInvalid) \

struct TGlobalString {
  TProgramLanguage Language = plEN;
#define TALVORIS_DECLARE_FIELD(name) std::string name;
  TALVORIS_GLOBAL_STRING_FIELDS(TALVORIS_DECLARE_FIELD)
#undef TALVORIS_DECLARE_FIELD
};

constexpr int kGlobalStringFieldCount = 109;

// The texts of this process; written only by LoadGlobalStrings.
extern TGlobalString GlobalStrings;

// Fills GlobalStrings from the embedded table `resource_name` in the language chosen from the
// system's default language. A key missing from the table gives the field's built-in English
// text. Throws std::runtime_error when the resource does not exist.
void LoadGlobalStrings(const std::string& resource_name);

// The same in a given language (a command-line switch and tests choose it).
void LoadGlobalStrings(const std::string& resource_name, TProgramLanguage language);

// The language that a Windows language id selects (Chinese PRC/Singapore, Chinese Taiwan/Hong
// Kong/Macao, Japanese, anything else English).
TProgramLanguage LanguageFromLangId(unsigned lang_id);

// "CN", "CHT", "EN" or "JP".
const char* LanguageCode(TProgramLanguage language);

// `prefix` followed by the code of GlobalStrings.Language, e.g. LanguageSuffix(".") == ".EN".
std::string LanguageSuffix(std::string_view prefix);

// Replaces every backslash-r-backslash-n (four characters) by CR LF.
std::string UnescapeLineBreaks(std::string_view text);

// The built-in English text of a field, by key (case-insensitive), line breaks already
// unescaped; empty when unknown.
std::string BuiltInText(std::string_view key);

}  // namespace talvoris
