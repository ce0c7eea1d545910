#pragma once
// The tile and mode-button pictures the program carries (46 x 38 PNG in resources/icons/, in
// the Qt resources as ":/icons/<name>.png"), found by name without regard to case.
#include <QPixmap>
#include <string>
#include <vector>

namespace talvoris {

// The picture every missing one is replaced by.
inline constexpr const char* kDefaultTileIcon = "100_Settings";

// The picture of that name; a null pixmap when there is none.
QPixmap FindTileIcon(const std::string& name);

// The picture of a tile: the named one, else the default after the trace
// "沒有找到圖標資源：<name>，將使用默認圖標【100_Settings】代替！".
QPixmap TileIcon(const std::string& name);

// The picture of the mode button: the named one, else the default (no trace).
QPixmap ModeButtonIcon(const std::string& name);

// The names of every picture carried, as their files spell them.
std::vector<std::string> TileIconNames();

}  // namespace talvoris
