/*
 * Builds the whole dialog in its constructor at fixed pixel positions without a layout object, so
 * a longer text or larger font needs the geometry changed by hand; the child widgets belong to the
 * dialog through their parent.
 */
#include "ui/about_box.h"

#include <QLabel>
#include <QPushButton>

#include "platform/program_info.h"
#include "ui/tile_icons.h"

namespace talvoris {

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint) {
  setObjectName("AboutBox");
  QFont font("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  setWindowTitle("About");

  auto* picture = new QLabel(this);
  picture->setObjectName("ProgramIcon");
  // Keeping the aspect ratio may leave the pixmap smaller than the 92 x 76 label in one direction.
  picture->setPixmap(ModeButtonIcon(kDefaultTileIcon).scaled(92, 76, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  picture->setGeometry(16, 16, 92, 76);

  auto* product = new QLabel("Talvoris Printer Settings", this);
  product->setObjectName("ProductName");
  QFont bold = font;
  bold.setBold(true);
  bold.setPixelSize(14);
  product->setFont(bold);
  product->setGeometry(124, 16, 236, 22);

  // The length is passed along with the pointer, so the version text needs no terminating zero.
  auto* version = new QLabel(QStringLiteral("Version ") + QString::fromUtf8(ProgramVersion().data(), int(ProgramVersion().size())), this);
  version->setObjectName("Version");
  version->setGeometry(124, 42, 236, 18);

  auto* comments = new QLabel(
      "Reads and changes the settings of Talvoris receipt, invoice and passbook printers, and runs "
      "the maintenance of the ink-jet models.",
      this);
  comments->setObjectName("Comments");
  comments->setWordWrap(true);
  comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  comments->setGeometry(124, 64, 236, 64);

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("OKButton");
  ok->setDefault(true);
  // Centred by numbers: 148 + 80 / 2 = 188, half of the dialog's 376.
  ok->setGeometry(148, 140, 80, 28);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  setFixedSize(376, 180);
}

}  // namespace talvoris
