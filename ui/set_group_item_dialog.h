#pragma once
// TFormSetGroupItem: the sub-group dialog. Some values of a setting item stand for a group of
// further settings (the menu's SubGroup01, SubGroup02 and SubGroup64 pages). After the item
// dialog has set such a value it calls SetParameters and shows this dialog modally: one list of
// choices per item of the sub-group, side by side (up to eight, in two rows of four), the
// current values read from the printer over USB at showing, and the set button that writes
// every chosen value in one command string inside the setting-mode frame.
//
// One instance is made on first use and reused (RegisterGroupDialogs). Exchanges keep the
// window painting; the controls are locked meanwhile and the dialog cannot be closed.
//
// Object names: pnlClient, pnlItem1..8, lblName1..8, lst1..8, grp1, lblInfo, pnlBottom, btnSet,
// btnCancel.
#include <QDialog>
#include <cstdint>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace talvoris {

// SetParameters with a sub-group number that has no item page.
class SubGroupOutOfIndex : public std::out_of_range {
 public:
  explicit SubGroupOutOfIndex(int32_t subGroup);
};

class TFormSetGroupItem : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxItems = 8;
  static constexpr int kPanelsPerRow = 4;
  // Designed client size; outer heights count kFrameHeight for the caption.
  static constexpr int kDesignedClientWidth = 695;
  static constexpr int kDesignedClientHeight = 440;
  static constexpr int kFrameHeight = 27;
  static constexpr int kTallHeight = 468;  // outer height for more than four items
  static constexpr int kLowHeight = 300;   // for up to four
  static constexpr int kRightGap = 10;     // right of the last panel of the first row
  static constexpr int kPanelWidth = 170;
  static constexpr int kPanelHeight = 143;
  static constexpr int kBottomPanelHeight = 36;
  static constexpr int kInfoHeight = 77;
  // Sub-group N is item page 127 + N; the last is 64 (page 191).
  static constexpr int32_t kMaxSubGroup = 64;
  static constexpr int kPageOffset = 127;

  explicit TFormSetGroupItem(QWidget* parent = nullptr);  // FormCreate

  uint8_t m_pm = 0;      // the sub-group's item page
  int32_t m_iItems = 0;  // items of the sub-group, set at each showing

  // Caption and sub-group for the next showing. A sub-group outside 0 to 64 raises
  // SubGroupOutOfIndex ("SubGroup out of index: %d") and changes nothing.
  void SetParameters(const std::string& strCaption, int32_t iSubGroup);

  // ---- event handlers and steps (public so tests drive them as a click would) ----
  void FormShow();  // lays the dialog out, fills the lists, reads the values
  void btnSetClick();
  void btnCancelClick();
  // The set command text of item `itemIndex` of `page` for its rule value at `listIndex`,
  // ending with InstructionTail and a blank; empty for a negative listIndex. Raises
  // CommandTextError when the item's SetInstruction is not hex text.
  std::string ComposeItemCommand(uint8_t page, int32_t itemIndex, int32_t listIndex) const;
  // Reads the sub-group's values over USB and selects them; false (after a box, unless
  // AffirmReadDisable) when they could not be read: the lists are then left without selection.
  bool ReadGroupValues();
  void SelectRuleValue(QListWidget* list, int32_t itemIndex, int32_t value);

  // The whole command text the set button would send now.
  std::string ComposeGroupCommand() const;
  // The byte count and value of the first chosen value that does not fit its item's bytes.
  std::optional<std::pair<uint32_t, int32_t>> FirstValueThatDoesNotFit() const;

  bool FormShowDone() const { return m_bFormShowDone; }
  bool Exchanging() const { return m_bExchanging; }
  // The outer size the layout rules gave the form.
  int OuterWidth() const { return m_iOuterWidth; }
  int OuterHeight() const { return m_iOuterHeight; }

 signals:
  void formShowDone();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  void CreateControls();
  void FormCreate();
  void LayOut();
  void LayoutForm(int outerWidth, int outerHeight);
  void ClearSelections();
  QListWidget* List(int n) const;

  bool m_bFormShowDone = false;
  bool m_bExchanging = false;
  bool m_bReadPending = false;
  bool m_bOffUsb = false;  // the last read found the printer on a road other than USB
  int m_iOuterWidth = kDesignedClientWidth;
  int m_iOuterHeight = kDesignedClientHeight + kFrameHeight;

  QWidget* m_pnlClient = nullptr;
  QWidget* m_pnlItem[kMaxItems] = {};
  QLabel* m_lblName[kMaxItems] = {};
  QListWidget* m_lst[kMaxItems] = {};
  QGroupBox* m_grp1 = nullptr;
  QLabel* m_lblInfo = nullptr;
  QWidget* m_pnlBottom = nullptr;
  QPushButton* m_btnSet = nullptr;
  QPushButton* m_btnCancel = nullptr;
};

// ---- the group dialogs' entry points (ui/group_dialogs_registration.cpp) ----
// Opens the sub-group dialog for the value `ruleTitle` of an item of sub-group `subGroup` over
// `owner`; a sub-group without an item page gives the OutOfIndex box instead.
void OpenSubGroupDialog(const std::string& ruleTitle, int32_t subGroup, QWidget* owner);
// The dialog's one instance for windows above `owner`, made on first use (null owner: none).
TFormSetGroupItem* SubGroupDialogInstance(QWidget* owner);
// Installs both group dialogs as the openers of the item dialog. Later calls do nothing.
void RegisterGroupDialogs();

}  // namespace talvoris
