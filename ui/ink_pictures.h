#pragma once
// The five ink-level pictures of the inquiry dialog ("Ink_full", "Ink_ample", "Ink_half",
// "Ink_few", "Ink_no"), drawn at run time: an ink box filled to its level. Names are matched
// without regard to case.
#include <QPixmap>
#include <string>

namespace talvoris {

// Size of every ink picture.
inline constexpr int kInkPictureWidth = 60;
inline constexpr int kInkPictureHeight = 64;

// The picture of that name; a null pixmap for a name that is not one of the five.
QPixmap InkPicture(const std::string& name);

// The fill of a picture in percent (100, 75, 50, 20, 0); -1 for an unknown name.
int InkPictureFill(const std::string& name);

}  // namespace talvoris
