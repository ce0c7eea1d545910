#pragma once
// TfrmWarning: asks the user to confirm before the main window shows the advanced settings,
// which are meant for technical staff. One instance lives beside the main window; the main
// window shows it modally and reads m_bAffirm afterwards.
#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

namespace talvoris {

class TfrmWarning : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmWarning(QWidget* parent = nullptr);  // FormCreate

  // True after OK, false after Cancel, Esc or the title bar's close button.
  bool m_bAffirm = false;

  void btnOKClick();
  void btnCancelClick();

  // Height the window loses when OnlyForTechnical is empty: grp2 and the gap above it.
  int OptionalLineHeight() const;

 protected:
  void reject() override;  // Esc and the title bar end as Cancel does

 private:
  QGroupBox* m_grp1;
  QGroupBox* m_grp2;
  QLabel* m_lblTitle;
  QLabel* m_lblTitle2;
  QPushButton* m_btnOK;
  QPushButton* m_btnCancel;
};

}  // namespace talvoris
