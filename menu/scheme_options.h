#pragma once
// TSchemeOptions2: the settings-menu model. It holds the menu's global settings and its item
// pages, loads them from a menu file, and hands items out by page number and index.
//
// Item page numbers: 0 advanced; 1, 100 and 101 base; 99 maintenance; 128, 129 and 191 the
// sub-groups 1, 2 and 64 (sub-group N is page 127 + N). Any other number is an empty page.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/hex_text.h"
#include "comm/rw_printer.h"
#include "menu/menu_load_error.h"
#include "menu/scheme_records.h"

namespace talvoris {

class IniFile;

// Page numbers of the item pages.
constexpr uint8_t kPageAdvance = 0;
constexpr uint8_t kPageBase = 100;  // 1 and 101 name the same page
constexpr uint8_t kPageMaintenance = 99;
constexpr uint8_t kPageSubGroup1 = 128;
constexpr uint8_t kPageSubGroup2 = 129;
constexpr uint8_t kPageSubGroup64 = 191;

// Entries of the descriptor table that the loaders fill (the look of the mode button).
constexpr uint8_t kIndexItemAdvance = 0;     // section BaseItem00
constexpr uint8_t kIndexItemMaintenance = 99;  // section BaseItem99
constexpr uint8_t kIndexItemBase = 100;      // section BaseItemME
constexpr int kIndexItemCount = 192;

// A page holds at most this many items: a page read sends the count as one byte.
constexpr int32_t kMaxPageItems = 255;

class TSchemeOptions2 {
 public:
  TSchemeOptions2();

  // The menu's global settings.
  const TTagSections& GlobalInfos() const { return m_Sections; }

  // ---- loading ----
  // Reads GlobalSettings and BaseItemME of the file, when it exists (a missing file changes
  // nothing). A file that exists but cannot be read raises MenuLoadError.
  void LoadFromFile(const std::string& FileName);
  // Reads GlobalSettings (every key with its default) and BaseItemME; null does nothing.
  void LoadDriverSettings(const IniFile* Ini);
  // Reads the descriptors and the six item pages of the file, when it exists.
  void LoadPrinterMenu(const std::string& FileName);
  // Reads BaseItem00, BaseItem99 and the six item pages; null does nothing. Raises
  // MenuLoadError for a file that is not a menu (LooksLikeMenu), for an integer written wider
  // than 32 bits or a negative one where the model keeps it unsigned, for an ItemCount below 0
  // or above kMaxPageItems, for a rule that ends the loading (see ParseItemRule) and for rules
  // that would take more than kMaxMenuRuleBytes together; the model is then left as it was
  // before the call. LoadDriverSettings raises it for the same integers of GlobalSettings.
  void LoadSettings(const IniFile* Ini);

  // ---- rules ----
  // The title that the item at `index` of `page` shows for `value`; empty when none.
  void GetTitleFromValue(uint8_t page, int32_t index, std::string& title, int32_t value) const;
  std::string GetTitleFromValue(uint8_t page, int32_t index, int32_t value) const;

  // ---- item access ----
  // Copy of descriptor `index`; 192 to 255 give an empty item.
  void GetIndexItem(uint8_t index, TSettingItem& item) const;
  // Copy of the item at `index` of `page`; an index outside the page leaves `item` untouched.
  void GetItem(uint8_t page, int32_t index, TSettingItem& item) const;
  // Number of items on the page; 0 for an empty page.
  int32_t GetItemLength(uint8_t page) const;
  // Stores ValueCurrent of one item; an index outside the page changes nothing.
  void SetItem_ValueCurrent(uint8_t page, int32_t index, int32_t value);
  // Decodes a page reply (`length` bytes from the reply prefix on) into ValueCurrent of every
  // item of the page; items the reply does not mention get kNoValue. Never reads past
  // `length`: an entry cut short or with an unknown type byte ends the decoding, and the
  // entries before it keep their values.
  void SetAllCurrentValues_ForPage(const uint8_t* reply, uint8_t page, int32_t length);
  void SetAffirmReadDisableStatus(bool flag);

  // ---- command text (see comm/hex_text.h) ----
  Bytes HexString2AnsiString(std::string_view strHexString, bool bVisibleConv) const;
  int32_t FindMem(const uint8_t* pSub, const uint8_t* pMem, int32_t size1, int32_t size2) const;

  // ---- value exchange over USB by printer index (menu/value_exchange.cpp) ----
  // One exchange through the read/write worker (comm/rw_printer.h) while the windows keep
  // painting. The read time-out is 1500 ms once AffirmReadDisable is on, else TimeOutPage +
  // dwAddTimeOut; nBuf is the capacity to read on entry and the reply length on return. With
  // bFindHeader the reply counts from its first 1B 1D 1E. False when the exchange failed, when
  // another exchange is running, or when a reply was asked for and could not be delivered (more
  // than nBufMax + 1 bytes, or no 1B 1D 1E with bFindHeader). pBuf holds nBufMax + 1 bytes.
  // `need` says when the reply is whole, so one longer than a USB transfer is read to its end.
  bool DoWriteAndReadPrinter(int32_t iUSBPrinter, const std::string& strWriteHex, uint8_t* pBuf, int32_t nBufMax,
                             int32_t& nBuf, bool bReadData, bool bResetFirst, uint32_t dwAddTimeOut,
                             bool bFindHeader, const ReplyNeed& need = {});
  // Reads item CurrentItem of page CurrentPage. True with the value decoded into
  // iPrinterItemValue; a reply with an unknown type byte gives true and leaves it unchanged.
  bool GetItemValueFromUSBPrinter(int32_t iUSBPrinter, int32_t& iPrinterItemValue);
  // Reads every item of `page` and stores the values (SetAllCurrentValues_ForPage).
  bool GetPrinterValues_ForPage(int32_t iUSBPrinter, uint8_t page);
  // The same, decoding at most the first 64 bytes of the reply.
  bool GetValues_ForPage(int32_t iUSBPrinter, uint8_t page);

  // ---- value exchange by printer name and through the driver (menu/value_exchange_byname.cpp) ----
  // DoWriteAndReadPrinter by index when the printer qualifies for USB (GetPrinterPortName says
  // online and its port name contains "USB"), with the index GetUSBPrinterIndex gives that port;
  // otherwise false without any exchange.
  bool DoWriteAndReadPrinter(const std::string& printerName, const std::string& strWriteHex, uint8_t* pBuf,
                             int32_t nBufMax, int32_t& nBuf, bool bReadData, bool bResetFirst,
                             uint32_t dwAddTimeOut, bool bFindHeader, const ReplyNeed& need = {});
  // Reads item CurrentItem of page CurrentPage of printer PrinterName through the driver
  // channel (a 64-byte reply, lined up on ReturnPrefix as on the USB road, comm/item_reply.h:
  // type byte 7 after the prefix's start, then the value). A reply with an unknown type byte gives true and leaves
  // iPrinterItemValue unchanged; one without the prefix or too short for its value gives false.
  // Raises CommandTextError when the item's get command is not canonical hex text. Without a
  // printer name the stand-alone printer (comm/printer_info.h) is read over USB instead, as
  // GetItemValueFromUSBPrinter reads it; false when none is chosen or it has left.
  bool GetItemValueFromPrinter(int32_t& iPrinterItemValue);
  // Writes raw bytes to printer PrinterName over USB. An offline or unknown printer gets the
  // PrinterNotFound box (caption HintTitle, error icon) and false.
  bool WritePrinter(const uint8_t* pBufWrite, int32_t nBufWrite);
  // The same, then reads the reply as DoWriteAndReadPrinter does (nBuf: capacity in, length out).
  bool WriteAndReadPrinter(const uint8_t* pBufWrite, int32_t nBufWrite, uint8_t* pBuf, int32_t nBufMax,
                           int32_t& nBuf, bool bFindHeader);
  // ---- end of the by-name exchange ----

  // ---- menu download and current-values export (menu/menu_download.cpp, menu/values_export.cpp) ----
  // Downloads the menu from printer PrinterName over USB (identify challenge, menu command,
  // zlib stream) and writes the unpacked menu text as WorkBase + ".DAT", whole or not at all,
  // once it loads as a menu with its global section and items (CheckDownloadedMenu). The old
  // .DAT is replaced only then: every failure keeps it. Also records the model name
  // the printer reports as [PrinterInfo] PrinterName of PrinterIniFile. Shows the waiting
  // dialog (app/waiting_dialog.h) meanwhile and no message. True only when the .DAT was written.
  bool GetPrinterMenuResources();
  // Deletes the export file WorkBase, then, when printer PrinterName is an online USB printer
  // and its values of `page` can be read, writes them there: "[CurrentValues]", "Time = " and
  // the local date and time, one "i = " line per item (CurrentValue text and the value's title,
  // cut before " ("; nothing for an item the printer did not report), CR LF line ends, in the
  // system's legacy code page; control characters of a title but the tab are written as blanks, so every
  // item keeps one line. True only when this call wrote the file: another run for the same
  // printer may write one meanwhile, so its presence proves nothing.
  bool CreatePrinterValuesIni_ForPage(uint8_t page);
  // ---- end of the menu download and export ----

 private:
  // The page read of the two methods above; at most maxReplyBytes go to the decoder.
  bool ReadPageValues(int32_t iUSBPrinter, uint8_t page, int32_t maxReplyBytes);
  // Read time-out of an exchange with dwAddTimeOut added.
  int32_t ExchangeTimeOut(uint32_t dwAddTimeOut) const;

 private:
  ArrSettingItems* PageItems(uint8_t page);
  const ArrSettingItems* PageItems(uint8_t page) const;

  TTagSections m_Sections;
  std::string m_strLangStrTail;
  std::vector<TSettingItem> m_IndexItems;  // kIndexItemCount entries
  ArrSettingItems m_BaseItems;
  ArrSettingItems m_AdvanceItems;
  ArrSettingItems m_Maintenance;
  ArrSettingItems m_CustomItems;
  ArrSettingItems m_CustomItems2;
  ArrSettingItems m_CustomItems64;
};

// Whether the file has at least one section of a printer menu (GlobalSettings, a page header or
// a descriptor of the mode button).
bool LooksLikeMenu(const IniFile& ini);

// ---- the process's menu model ----
// The single menu model of the process: created at start-up (app/startup.h) and, in the
// stand-alone mode, by the main window; null before that.
extern std::unique_ptr<TSchemeOptions2> SchemeOptions;
// ---- end of the process's menu model ----

}  // namespace talvoris
