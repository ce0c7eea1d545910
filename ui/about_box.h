#pragma once
// TAboutBox: the program's about box (caption "About", a picture, three lines of text and an
// OK button; fixed size, on top). It is created on every start that opens a window and is not
// shown by the program itself.
#include <QDialog>

namespace talvoris {

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);
};

}  // namespace talvoris
