/*
 * Builds a fixed-size modal question and records the answer in m_bAffirm. The constructor lays
 * everything out once from top to bottom: the notice measures its own height, a running y places
 * the optional second line and the buttons, and the final y sets the window height. OK sets the
 * flag before accepting, while the other ways out clear it before rejecting. The caller reads the
 * flag after the dialog has ended.
 */
#include "ui/warning_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "process/global_strings.h"
#include "ui/qt_platform.h"

namespace talvoris {
namespace {

constexpr int kClientWidth = 420;
constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kGroupPadding = 12;
constexpr int kLine2Height = 34;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 30;

}  // namespace

TfrmWarning::TfrmWarning(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint) {
  setObjectName("frmWarning");
  QFont font("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  setModal(true);

  m_bAffirm = false;
  setWindowTitle(UiText(GlobalStrings.SpecialNoteTitle));

  const int groupWidth = kClientWidth - 2 * kMargin;
  m_grp1 = new QGroupBox(this);
  m_grp1->setObjectName("grp1");
  m_lblTitle = new QLabel(m_grp1);
  m_lblTitle->setObjectName("lblTitle");
  m_lblTitle->setWordWrap(true);
  m_lblTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_lblTitle->setText(QString(8, QLatin1Char(' ')) + UiText(GlobalStrings.SpecialNote));
  // 420 - 2 * 8 gives a group of 404 pixels, and 404 - 2 * 12 leaves 380 for the text. The font
  // and text must already be set here, since the height is measured from them.
  const int textWidth = groupWidth - 2 * kGroupPadding;
  // The notice is as long as its language makes it: the group grows to show all of it.
  const int textHeight = m_lblTitle->heightForWidth(textWidth);
  m_lblTitle->setGeometry(kGroupPadding, kGroupPadding, textWidth, textHeight);
  m_grp1->setGeometry(kMargin, kMargin, groupWidth, textHeight + 2 * kGroupPadding);

  // QRect::bottom() is top + height - 1, so the 1 added back makes the gap exactly kGap.
  int y = m_grp1->geometry().bottom() + 1 + kGap;
  m_grp2 = new QGroupBox(this);
  m_grp2->setObjectName("grp2");
  m_lblTitle2 = new QLabel(m_grp2);
  m_lblTitle2->setObjectName("lblTitle2");
  m_lblTitle2->setAlignment(Qt::AlignCenter);
  m_lblTitle2->setStyleSheet("color: #0000FF;");
  m_grp2->setGeometry(kMargin, y, groupWidth, kLine2Height);
  m_lblTitle2->setGeometry(kGroupPadding, 2, groupWidth - 2 * kGroupPadding, kLine2Height - 4);
  // With text, y moves down by 34 + 6 = 40; without it, y stays and the buttons take the hidden
  // group's place.
  if (!GlobalStrings.OnlyForTechnical.empty()) {
    m_lblTitle2->setText(UiText(GlobalStrings.OnlyForTechnical));
    y += OptionalLineHeight();
  } else {
    m_lblTitle2->hide();
    m_grp2->hide();
  }

  m_btnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), UiText(GlobalStrings.ParametersBtnOK),
                            this);
  m_btnOK->setObjectName("btnOK");
  m_btnOK->setDefault(true);
  m_btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                UiText(GlobalStrings.ParametersBtnCancel), this);
  m_btnCancel->setObjectName("btnCancel");
  m_btnCancel->setGeometry(kClientWidth - kMargin - kButtonWidth, y, kButtonWidth, kButtonHeight);
  m_btnOK->setGeometry(kClientWidth - kMargin - 2 * kButtonWidth - kGap, y, kButtonWidth, kButtonHeight);
  connect(m_btnOK, &QPushButton::clicked, this, &TfrmWarning::btnOKClick);
  connect(m_btnCancel, &QPushButton::clicked, this, &TfrmWarning::btnCancelClick);

  setFixedSize(kClientWidth, y + kButtonHeight + kMargin);
}

int TfrmWarning::OptionalLineHeight() const { return kLine2Height + kGap; }

void TfrmWarning::btnOKClick() {
  m_bAffirm = true;
  accept();
}

void TfrmWarning::btnCancelClick() {
  m_bAffirm = false;
  QDialog::reject();
}

// Clears the flag because the dialog can be shown again, and an earlier OK would otherwise still
// read as consent.
void TfrmWarning::reject() {
  m_bAffirm = false;
  QDialog::reject();
}

}  // namespace talvoris
