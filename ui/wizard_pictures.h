#pragma once
// The pictures of the ink maintenance items and wizard steps (346 x 194 PNG in
// resources/pictures/, in the Qt resources as ":/pictures/<name>.png"), found by name without
// regard to case, and the picture an item without one of its own gets.
#include <QPixmap>
#include <QString>
#include <string>

namespace talvoris {

inline constexpr int kWizardPictureWidth = 346;
inline constexpr int kWizardPictureHeight = 194;
// The name PictureName() reports for the fallback.
inline constexpr const char* kFallbackPictureName = "Img_Fallback";

// The picture of that name ("Img_Clean", "CHANGEHEAD3"); a null pixmap when there is none.
QPixmap FindWizardPicture(const QString& name);

// A picture for an item that has none: its tile icon enlarged and its title, on the pictures'
// background, at the pictures' size.
QPixmap FallbackWizardPicture(const std::string& icon, const QString& title);

}  // namespace talvoris
