#include "ui/ink_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/strings.h"

namespace talvoris {
namespace {

struct InkPictureInfo {
  const char* name;
  int fill;  // percent of the box
};

constexpr InkPictureInfo kPictures[] = {
    {"ink_full", 100}, {"ink_ample", 75}, {"ink_half", 50}, {"ink_few", 20}, {"ink_no", 0},
};

}  // namespace

int InkPictureFill(const std::string& name) {
  const std::string key = AsciiLower(name);
  for (const InkPictureInfo& p : kPictures) {
    if (key == p.name) return p.fill;
  }
  return -1;
}

QPixmap InkPicture(const std::string& name) {
  const int fill = InkPictureFill(name);
  if (fill < 0) return QPixmap();
  QPixmap pixmap(kInkPictureWidth, kInkPictureHeight);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);

  // The ink box: a rounded body with a spout on top.
  const QRectF body(10.5, 14.5, 39, 46);
  const QRectF spout(24.5, 5.5, 11, 9);
  p.setPen(QPen(QColor(60, 60, 70), 1.5));
  p.setBrush(QColor(236, 238, 242));
  p.drawRoundedRect(spout, 2, 2);
  p.drawRoundedRect(body, 5, 5);

  // The ink, up to its level; a low level is drawn in orange, an empty box in red.
  const QRectF inner = body.adjusted(3, 3, -3, -3);
  if (fill > 0) {
    const qreal h = inner.height() * fill / 100.0;
    QRectF ink(inner.left(), inner.bottom() - h, inner.width(), h);
    QLinearGradient g(ink.topLeft(), ink.topRight());
    const QColor base = fill <= 20 ? QColor(230, 130, 20) : QColor(30, 70, 180);
    g.setColorAt(0, base.lighter(130));
    g.setColorAt(0.5, base);
    g.setColorAt(1, base.darker(120));
    QPainterPath clip;
    clip.addRoundedRect(inner, 3, 3);
    p.save();
    p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(ink);
    p.restore();
  } else {
    p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
    const QRectF mark = inner.adjusted(8, 10, -8, -10);
    p.drawLine(mark.topLeft(), mark.bottomRight());
    p.drawLine(mark.topRight(), mark.bottomLeft());
  }
  // Level marks at a quarter, half and three quarters.
  p.setPen(QPen(QColor(60, 60, 70, 150), 1));
  for (int q = 1; q <= 3; ++q) {
    const qreal y = inner.bottom() - inner.height() * q / 4.0;
    p.drawLine(QPointF(inner.right() - 7, y), QPointF(inner.right(), y));
  }
  return pixmap;
}

}  // namespace talvoris
