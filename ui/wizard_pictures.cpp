/*
 * Supplies wizard pictures by name from the Qt resources, or paints a substitute from a tile icon
 * and a title.
 */
#include "ui/wizard_pictures.h"

#include <QDir>
#include <QFont>
#include <QHash>
#include <QPainter>

#include "ui/tile_icons.h"

namespace talvoris {
namespace {

// The map is built on the first call and kept, so later lookups don't list the directory again.
// Keys are lower-case names without the four characters of ".png": "Img_Clean.png" is stored as
// "img_clean".
const QHash<QString, QString>& PictureFiles() {
  static const QHash<QString, QString> files = [] {
    QHash<QString, QString> map;
    const QDir dir(":/pictures");
    for (const QString& file : dir.entryList({"*.png"}, QDir::Files)) {
      map.insert(file.chopped(4).toLower(), dir.filePath(file));
    }
    return map;
  }();
  return files;
}

}  // namespace

QPixmap FindWizardPicture(const QString& name) {
  const auto it = PictureFiles().find(name.toLower());
  if (it == PictureFiles().end()) return {};
  return QPixmap(it.value());
}

QPixmap FallbackWizardPicture(const std::string& icon, const QString& title) {
  QPixmap picture(kWizardPictureWidth, kWizardPictureHeight);
  picture.fill(QColor(0xF3, 0xF5, 0xF8));
  QPainter p(&picture);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPixmap tile = TileIcon(icon);
  const QSize size = tile.size() * 2;
  // Centres the doubled icon: a 32-pixel tile becomes 64 wide at x = (346 - 64) / 2 = 141, and its
  // title starts at y = 103 + 14 = 117.
  const QRect iconRect((kWizardPictureWidth - size.width()) / 2, 40, size.width(), size.height());
  p.drawPixmap(iconRect, tile);
  QFont font("Tahoma");
  font.setPixelSize(14);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(0x44, 0x4C, 0x58));
  p.drawText(QRect(10, iconRect.bottom() + 14, kWizardPictureWidth - 20, 40), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             title);
  return picture;
}

}  // namespace talvoris
