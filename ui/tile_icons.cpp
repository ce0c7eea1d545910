/*
 * Finds pictures through a lower-case index of the resource folder, built on first use and kept
 * for the life of the program. The tile and mode-button lookups share FindTileIcon and fall back
 * to the default picture when it returns a null pixmap.
 */
#include "ui/tile_icons.h"

#include <QDir>
#include <QString>
#include <map>

#include "platform/strings.h"
#include "platform/trace.h"

namespace talvoris {
namespace {

// Lower-case name -> resource path, built once from the resource folder.
const std::map<std::string, QString>& IconIndex() {
  static const std::map<std::string, QString> index = [] {
    std::map<std::string, QString> m;
    const QDir dir(":/icons");
    for (const QString& file : dir.entryList({"*.png"}, QDir::Files)) {
      const QString name = file.left(file.size() - 4);
      // emplace keeps the first entry, so of two files whose names differ only in case just one
      // can be found.
      m.emplace(AsciiLower(name.toStdString()), dir.filePath(file));
    }
    return m;
  }();
  return index;
}

QPixmap DefaultIcon() {
  QPixmap pixmap = FindTileIcon(kDefaultTileIcon);
  // The default is part of the program; a build without it still gets a visible tile.
  if (pixmap.isNull()) {
    // A grey picture in the usual icon size, so callers never get a null pixmap from here.
    pixmap = QPixmap(46, 38);
    pixmap.fill(Qt::gray);
  }
  return pixmap;
}

}  // namespace

QPixmap FindTileIcon(const std::string& name) {
  const auto& index = IconIndex();
  auto it = index.find(AsciiLower(name));
  if (it == index.end()) return QPixmap();
  return QPixmap(it->second);
}

QPixmap TileIcon(const std::string& name) {
  QPixmap pixmap = FindTileIcon(name);
  if (!pixmap.isNull()) return pixmap;
  Trace("沒有找到圖標資源：%s，將使用默認圖標【100_Settings】代替！", name.c_str());
  return DefaultIcon();
}

QPixmap ModeButtonIcon(const std::string& name) {
  QPixmap pixmap = FindTileIcon(name);
  return pixmap.isNull() ? DefaultIcon() : pixmap;
}

std::vector<std::string> TileIconNames() {
  std::vector<std::string> names;
  for (const auto& [key, path] : IconIndex()) {
    // Taken from the path because the key has lost its upper-case letters.
    const QString file = path.mid(path.lastIndexOf('/') + 1);
    names.push_back(file.left(file.size() - 4).toStdString());
  }
  return names;
}

}  // namespace talvoris
