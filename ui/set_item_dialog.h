#pragma once
// TfrmSetItem: the item settings dialog. It edits item CurrentItem of page CurrentPage: the
// item's rule titles as a radio group (2 or 3 titles) or a list (none, or 4 and more; several
// selections for a 24-bit multi-choice item), its explanation, and the maker's web link. At
// showing it reads the item's value through the driver channel and selects it; the set button
// sends the chosen value inside the menu's setting-mode frame and reads it back to confirm.
// Items that lead to a group of further settings then open the sub-group or card group dialog.
//
// Every exchange with the printer runs on a helper thread while this thread keeps processing
// window messages, so the windows keep painting; the controls are locked meanwhile and the
// dialog cannot be closed until the exchange has ended.
//
// Controls carry the object names the tests and the ink maintenance work look for: pnlTop,
// pnlType1, rg1, pnlType2, lbl1, lst2, pnlType3, tsb3, pnlInfo, grp1, lblInfo, lblWeb,
// pnlBottom, btnSet, btnCancel, btnDefault, btnInkset, btnBack, btnNext, btnClean.
#include <QDialog>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menu/scheme_records.h"
#include "maint/maint_device.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;

namespace talvoris {

class TUSBPrinterPort;

class TfrmSetItem : public QDialog {
  Q_OBJECT
 public:
  // The form's heights are outer heights of a window whose caption and borders take
  // kFrameHeight pixels; the client area is that much lower. Its width is fixed.
  static constexpr int kClientWidth = 358;
  static constexpr int kDesignedClientHeight = 235;
  static constexpr int kFrameHeight = 27;
  static constexpr int kInfoPanelHeight = 95;
  static constexpr int kBottomPanelHeight = 36;
  // Radio layout: n x 21 + 200, and at least 78 pixels of radio panel.
  static constexpr int kRadioRowHeight = 21;
  static constexpr int kRadioBaseHeight = 200;
  static constexpr int kMinRadioPanelHeight = 78;
  // List layout: 260 up to 10 titles, 330 above, 320 for a multi-choice list; at least 100
  // pixels of list panel.
  static constexpr int kListHeight = 260;
  static constexpr int kLongListHeight = 330;
  static constexpr int kLongListTitles = 10;
  static constexpr int kMultiListHeight = 320;
  static constexpr int kMinListPanelHeight = 100;
  static constexpr int kListTop = 22;      // the list's top in its panel, below its title
  static constexpr int kListFootGap = 4;   // room below the list
  static constexpr int kMinVisibleRows = 5;  // entries every list shows without scrolling
  // A multi-choice value has 24 bits; entry k of the list stands for bit 23 - k.
  static constexpr int kMaxMultiChoiceEntries = 24;
  // Pumping after a good read at showing: 51 passes of 10 ms.
  static constexpr int kSettlePasses = 51;
  static constexpr int kSettlePassMs = 10;
  // The status byte of a printer that is working.
  static constexpr uint8_t kPrinterWorking = 0x1F;
  // The picture layout's form height.
  static constexpr int kPictureFormHeight = 390;
  // Left of btnInkset when an alignment item shows it.
  static constexpr int kInkButtonLeft = 28;

  enum ShowMode { kShowRadio = 0, kShowList = 1, kShowPicture = 2 };

  explicit TfrmSetItem(QWidget* parent = nullptr);  // FormCreate
  ~TfrmSetItem() override;                          // FormDestroy

  // ---- the state of the ordinary setting path ----
  // The selection: the rule position for 1- and 2-byte items, the 24-bit value itself for
  // multi-choice items, 0 in the picture layout, kNoValue when nothing is chosen.
  int32_t m_iValueIndex = kNoValue;
  int m_iShowMode = kShowList;
  std::unique_ptr<TUSBPrinterPort> m_USBPort;  // only for the printer's status byte
  bool m_bHasSetPrinter = false;               // a set command was accepted during this showing
  int32_t m_iPrinterItemValue = 0;             // the value last read from the printer

  // Chooses and fills the layout for the current item.
  void SetupItemLayout();
  // Reads the item's value from the printer and selects it; false (after its box) when the
  // printer is offline or did not answer.
  bool ReadItemValue();
  // Selects `value` in the layout.
  void ShowItemValue(int32_t value);

  // ---- event handlers (public so tests can drive them as a click would) ----
  void FormShow();
  void btnSetClick();
  void btnCancelClick();
  void btnDefaultClick();
  void rg1Click(int index);
  void lst2Click();
  void lblWebClick();

  // ---- ink maintenance: the picture layout and the wizard (ui/set_item_ink.cpp) ----
  int m_count = 0;  // the wizard's current step, 0 before the first
  // Paths of the nozzle-check pages written when the dialog was created.
  std::string m_Holecheck1541, m_Holecheck1541_2, m_HolecheckJD, m_Holecheck1082, m_Holecheck1000,
      m_Holecheck1692;
  void btnInksetClick();
  void btnNextClick();
  void btnBackClick();
  void btnCleanClick();
  // Sends a form feed (0C) through the driver; a warning box when the driver refuses it.
  void SendFormFeed();
  // The name of the picture shown in the picture layout ("Img_Clean", "CHANGEHEAD3"), or the
  // fallback's name "Img_Fallback" when the item has none.
  const QString& PictureName() const { return m_strPicture; }

  // The item the dialog acts on, as SetupItemLayout took it.
  const TSettingItem& Item() const { return m_Item; }
  // The outer height the layout rules gave the form.
  int FormHeight() const { return m_iFormHeight; }
  // The reading at showing has ended (it runs just after the window appears).
  bool FormShowDone() const { return m_bFormShowDone; }
  // An exchange with the printer (or the export on closing) is running.
  bool Exchanging() const { return m_bExchanging; }

 signals:
  void formShowDone();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // FormClose runs here, for every way the dialog closes.
  void done(int result) override;

 private:
  class ExchangeLock;
  enum class SetOutcome { kStopped, kConfirmed };

  void CreateControls();
  void FormCreate();
  void FormClose();
  // Runs `body`; an exception ends it with an error box.
  void Guarded(const char* what, const std::function<void()>& body);

  // Runs `work` on a helper thread while this thread processes window messages.
  void RunBlocking(const std::function<void()>& work);
  // GetPrinterPortName of PrinterName, off this thread; false when the printer is offline or
  // unknown.
  bool PrinterOnline(std::string* portName = nullptr);
  // The write and read-back of btnSetClick; p is the chosen position.
  SetOutcome SendSelection(int p);
  // The position the controls show as chosen (the radio index, 0 for the picture, the list's
  // item index), or -1.
  int ChosenPosition() const;
  std::string RuleTitleAt(int p) const;
  void OpenGroupDialog(int p);

  void LayoutForm(int formHeight);
  // The list's height in `room`: whole entries when it has to scroll.
  int ListHeight(int room) const;
  // The explanation text and the web link inside grp1.
  void LayoutInfo();
  void ClearRadioButtons();
  void SetRadioSelection(int index);
  void UpdateWebLabel();
  std::optional<QUrl> WebLink() const;
  bool IsMultiChoice() const { return m_Item.nParameterByte == 3; }
  bool InkItem() const;

  // ---- ink maintenance (ui/set_item_ink.cpp) ----
  class InkLock;
  void ConnectInkButtons();
  // Writes the nozzle-check pages into the user's private folder.
  void ExtractHoleCheckPages();
  void SetupPictureLayout();
  void ShowPicture(const QString& name);
  void ShowWizardStep(int step);
  // The picture key: the item's Name without its "Ink_" prefix.
  std::string PictureKey() const;
  bool IsWizard() const;
  // The checks before an ink action; `checkQueue` adds the spooler's job queue check.
  bool InkGuard(bool checkQueue);
  // DriverWriteRead with no reply, off this thread.
  bool SendInkCommand(const std::vector<uint8_t>& bytes);
  // A command whose refusal shows the SetPrinterFail warning; true when sent.
  bool SendInkCommandOrWarn(const std::vector<uint8_t>& bytes);
  // Whether status waits may end on the printer's status byte (a USB port, SettingCommand 1).
  bool WaitsOnStatus() const;
  // The abort command of the head and ink box change items, sent on cancel.
  void SendWizardAbort();
  void CleanAction(bool deep);
  void ChangeFinishAction(bool headChange);
  void NozzleCheckAction();

  QString m_strPicture;
  QLabel* m_imgPicture = nullptr;
  std::string m_strPort;  // the port name the last guard found
  // The printer's USB device the last guard found: status reads during a wait go to it, never
  // to whatever printer holds its port name by then.
  std::optional<MaintDevice> m_device;

  TSettingItem m_Item;
  int m_iFormHeight = 0;
  bool m_bFormShowDone = false;
  bool m_bExchanging = false;
  bool m_bFillingControls = false;  // selections made by the program are not user clicks

  QWidget* m_pnlTop = nullptr;
  QWidget* m_pnlType1 = nullptr;
  QGroupBox* m_rg1 = nullptr;
  QButtonGroup* m_rg1Buttons = nullptr;
  QWidget* m_pnlType2 = nullptr;
  QLabel* m_lbl1 = nullptr;
  QListWidget* m_lst2 = nullptr;
  QWidget* m_pnlType3 = nullptr;
  QScrollArea* m_tsb3 = nullptr;
  QWidget* m_pnlInfo = nullptr;
  QGroupBox* m_grp1 = nullptr;
  QLabel* m_lblInfo = nullptr;
  QLabel* m_lblWeb = nullptr;
  QWidget* m_pnlBottom = nullptr;
  QPushButton* m_btnSet = nullptr;
  QPushButton* m_btnCancel = nullptr;
  QPushButton* m_btnDefault = nullptr;
  QPushButton* m_btnInkset = nullptr;
  QPushButton* m_btnBack = nullptr;
  QPushButton* m_btnNext = nullptr;
  QPushButton* m_btnClean = nullptr;
};

// ---- the dialogs this one opens, which live in their own modules ----
// The sub-group dialog (TFormSetGroupItem): `ruleTitle` is the title of the chosen value,
// `subGroup` the item's iSubGroup; shown modally.
using SubGroupDialogOpener = std::function<void(const std::string& ruleTitle, int32_t subGroup, QWidget* owner)>;
// The card group dialog (TfrmInvoiceType_SetGruop): `caption` is the title of the chosen value
// and `position` its rule position (3 and 4 change the dialog's layout); shown modally.
using CardGroupDialogOpener = std::function<void(const std::string& caption, int32_t position, QWidget* owner)>;
// Install an opener and return the previous one; without one, an information box says that
// the dialog is not part of this build yet.
SubGroupDialogOpener SetSubGroupDialogOpener(SubGroupDialogOpener opener);
CardGroupDialogOpener SetCardGroupDialogOpener(CardGroupDialogOpener opener);

// Opens the maker's web address (an http or https URL); the default asks the desktop to open
// it. Returns the previous opener; an empty one restores the default.
using WebAddressOpener = std::function<bool(const QUrl& url)>;
WebAddressOpener SetWebAddressOpener(WebAddressOpener opener);

// ---- entry points (ui/set_item_registration.cpp) ----
// Opens TfrmSetItem for CurrentPage and CurrentItem modally over `owner` and frees it.
void OpenSetItemDialog(QWidget* owner);
// Run mode 1: TfrmSetItem as the main form on item CurrentItem of the base page (page 1);
// runs the message loop until it closes and returns the exit code (process/exit_codes.h).
int RunSetItemDialogMode();
// Installs the item dialog as the opener of the main window's ordinary items (other kinds go
// to the opener installed before) and as the run mode 1 runner. Call once at start-up, after
// the window layer has started; later calls do nothing.
void RegisterSetItemDialog();

}  // namespace talvoris
