// talvoris-make-ink-pictures: draws the pictures of the ink maintenance items and of every
// step of the head and ink box change wizards (346 x 194 PNG) into a folder.
//   talvoris-make-ink-pictures OUT_DIR [--sheet SHEET.png]
// Run through scripts/make-ink-pictures; the pictures are committed in resources/pictures/ so
// the build does not depend on this program.
//
// Every picture shows the ink-jet printer from the front in the same place, so a user who steps
// through a wizard sees only what changes: the part to handle is drawn in the accent colour and
// a thick arrow shows the movement. Pictures carry no words (the dialog's text below them is in
// the user's language); a wizard step shows its number in a badge.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/pictures/picture_generator.h"

namespace {

constexpr int kWidth = 346;
constexpr int kHeight = 194;

const QColor kBackground(0xF3, 0xF5, 0xF8);
const QColor kBody(0x55, 0x5E, 0x6B);
const QColor kBodyLight(0x7A, 0x84, 0x92);
const QColor kInside(0x2F, 0x35, 0x3D);
const QColor kHead(0x2D, 0x6C, 0xC0);
const QColor kInk(0xC2, 0x56, 0x2F);
const QColor kAccent(0xF2, 0xB1, 0x1B);
const QColor kGood(0x2E, 0x8B, 0x3E);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kShadow(0xD5, 0xDA, 0xE1);

// Where the printer stands in every picture.
const QRectF kBodyRect(70, 78, 206, 84);
const QRectF kCoverClosed(70, 62, 206, 20);
const qreal kRailY = 96;

struct Scene {
  bool coverOpen = false;
  bool headCoverOpen = false;  // the latch over the print head (A4 models)
  bool headInPlace = true;
  bool inkBoxInPlace = true;
  bool drawHead = true;
  qreal headX = 150;  // left of the carriage
};

class Canvas {
 public:
  explicit Canvas(QPainter& p) : p(p) {}
  QPainter& p;

  void Stroke(const QColor& c, qreal width) {
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
  }
  void Fill(const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
  }
  void Outline(const QColor& fill, const QColor& line, qreal width = 1.5) {
    p.setPen(QPen(line, width));
    p.setBrush(fill);
  }

  // A thick arrow from (x1, y1) to (x2, y2).
  void Arrow(qreal x1, qreal y1, qreal x2, qreal y2, const QColor& c = kAccent, qreal width = 7) {
    const qreal a = std::atan2(y2 - y1, x2 - x1);
    const qreal head = width * 2.2;
    const QPointF base(x2 - std::cos(a) * head, y2 - std::sin(a) * head);
    Stroke(c.darker(115), width + 2);
    p.drawLine(QPointF(x1, y1), base);
    Stroke(c, width);
    p.drawLine(QPointF(x1, y1), base);
    QPolygonF tri;
    tri << QPointF(x2, y2) << QPointF(base.x() + std::cos(a + M_PI / 2) * head * 0.7, base.y() + std::sin(a + M_PI / 2) * head * 0.7)
        << QPointF(base.x() + std::cos(a - M_PI / 2) * head * 0.7, base.y() + std::sin(a - M_PI / 2) * head * 0.7);
    Outline(c, c.darker(115), 1.5);
    p.drawPolygon(tri);
  }

  // A circular arrow around (cx, cy): turning parts and cleaning cycles.
  void TurnArrow(qreal cx, qreal cy, qreal r, const QColor& c, qreal width = 4, qreal startDeg = 30) {
    Stroke(c, width);
    const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
    p.drawArc(box, static_cast<int>(startDeg * 16), static_cast<int>(280 * 16));
    const qreal end = qDegreesToRadians(startDeg + 280);
    const QPointF tip(cx + r * std::cos(end), cy - r * std::sin(end));
    const qreal tangent = end + M_PI / 2;
    QPolygonF tri;
    const qreal h = width * 2.2;
    tri << QPointF(tip.x() - std::cos(tangent) * h * 0.2, tip.y() + std::sin(tangent) * h * 0.2)
        << QPointF(tip.x() + std::cos(end) * h * 0.8, tip.y() - std::sin(end) * h * 0.8)
        << QPointF(tip.x() - std::cos(end) * h * 0.8, tip.y() + std::sin(end) * h * 0.8);
    QPointF ahead(tip.x() + std::cos(tangent) * h, tip.y() - std::sin(tangent) * h);
    tri[0] = ahead;
    Fill(c);
    p.drawPolygon(tri);
  }

  void Droplet(qreal cx, qreal cy, qreal r, const QColor& c) {
    QPainterPath path;
    path.moveTo(cx, cy - r * 2.0);
    path.cubicTo(cx + r * 0.4, cy - r * 1.2, cx + r, cy - r * 0.5, cx + r, cy);
    path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), 0, -180);
    path.cubicTo(cx - r, cy - r * 0.5, cx - r * 0.4, cy - r * 1.2, cx, cy - r * 2.0);
    Fill(c);
    p.drawPath(path);
  }

  void Check(qreal cx, qreal cy, qreal r) {
    Outline(kGood, kGood.darker(120), 2);
    p.drawEllipse(QPointF(cx, cy), r, r);
    Stroke(kPaper, r * 0.28);
    QPolygonF tick;
    tick << QPointF(cx - r * 0.5, cy + r * 0.02) << QPointF(cx - r * 0.12, cy + r * 0.4) << QPointF(cx + r * 0.52, cy - r * 0.38);
    p.drawPolyline(tick);
  }

  void Star(qreal cx, qreal cy, qreal r, const QColor& c) {
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
      const qreal a = -M_PI / 2 + i * M_PI / 5;
      const qreal rr = i % 2 ? r * 0.45 : r;
      star << QPointF(cx + rr * std::cos(a), cy + rr * std::sin(a));
    }
    Outline(c, c.darker(130), 1);
    p.drawPolygon(star);
  }

  // The step badge in the top left corner: "n/count".
  void Badge(int step, int count) {
    Outline(kHead, kHead.darker(120), 1.5);
    p.drawRoundedRect(QRectF(10, 10, 54, 30), 15, 15);
    QFont f("DejaVu Sans");
    f.setPixelSize(17);
    f.setBold(true);
    p.setFont(f);
    p.setPen(kPaper);
    p.drawText(QRectF(10, 10, 54, 30), Qt::AlignCenter, QString("%1/%2").arg(step).arg(count));
  }

  // A print head: a blue block with a nozzle plate below; `ink` draws the ink cartridge in it.
  void PrintHead(qreal x, qreal y, bool highlighted, bool ink = true, bool taped = false) {
    const QRectF r(x, y, 46, 34);
    Outline(highlighted ? kAccent : kHead, (highlighted ? kAccent : kHead).darker(140), 1.5);
    p.drawRoundedRect(r, 3, 3);
    if (ink) {
      Outline(kInk, kInk.darker(140), 1);
      p.drawRoundedRect(QRectF(x + 8, y + 5, 30, 16), 2, 2);
    }
    Fill(kInside);
    p.drawRect(QRectF(x + 6, y + 34, 34, 4));
    Fill(kPaper);
    for (int i = 0; i < 8; ++i) p.drawRect(QRectF(x + 8 + i * 4, y + 35, 2, 2));
    if (taped) {
      // The protective tape over the nozzles, one end peeled off.
      Outline(QColor(0xFF, 0xF4, 0xC2), kAccent.darker(130), 1.2);
      QPolygonF tape;
      tape << QPointF(x + 2, y + 33) << QPointF(x + 30, y + 33) << QPointF(x + 56, y + 52) << QPointF(x + 50, y + 58)
           << QPointF(x + 26, y + 41) << QPointF(x + 2, y + 41);
      p.drawPolygon(tape);
    }
  }

  // A separate ink cartridge (the "ink heart" inside the head).
  void Cartridge(qreal x, qreal y, bool highlighted) {
    Outline(highlighted ? kAccent : kInk, (highlighted ? kAccent : kInk).darker(140), 1.5);
    p.drawRoundedRect(QRectF(x, y, 30, 18), 2, 2);
    Droplet(x + 15, y + 13, 3.5, kInk.darker(120));
  }

  // The ink box, seated in its bay on the right of the printer or anywhere else.
  void InkBox(qreal x, qreal y, bool highlighted, bool fresh = false) {
    Outline(highlighted ? kAccent : kInk, (highlighted ? kAccent : kInk).darker(140), 1.5);
    p.drawRoundedRect(QRectF(x, y, 40, 44), 3, 3);
    Fill(kPaper);
    p.drawRoundedRect(QRectF(x + 8, y + 8, 24, 14), 2, 2);
    Droplet(x + 20, y + 19, 3.5, kInk);
    if (fresh) Star(x + 40, y + 2, 8, kAccent);
  }

  void Printer(const Scene& s) {
    // Shadow and body.
    Fill(kShadow);
    p.drawEllipse(QRectF(60, 156, 226, 16));
    Outline(kBody, kBody.darker(130), 2);
    p.drawRoundedRect(kBodyRect, 8, 8);
    // Paper exit slot and the panel.
    Fill(kInside);
    p.drawRoundedRect(QRectF(100, 138, 146, 8), 3, 3);
    Fill(kGood.lighter(120));
    p.drawEllipse(QPointF(258, 146), 3.5, 3.5);
    Fill(kBodyLight);
    p.drawRoundedRect(QRectF(84, 146, 22, 6), 2, 2);

    if (s.coverOpen) {
      // The opening shows the rail, the carriage and the ink bay.
      Fill(kInside);
      p.drawRect(QRectF(82, 80, 182, 44));
      Stroke(kBodyLight, 3);
      p.drawLine(QPointF(86, kRailY + 20), QPointF(262, kRailY + 20));
      Fill(kBodyLight.darker(110));
      p.drawRect(QRectF(220, 82, 44, 40));  // ink bay
      if (s.inkBoxInPlace) InkBox(222, 80, false);
      if (s.drawHead) {
        Fill(kBodyLight);
        p.drawRect(QRectF(s.headX - 4, kRailY + 12, 54, 10));  // carriage
        if (s.headInPlace) PrintHead(s.headX, kRailY - 24, false);
      }
      if (s.headCoverOpen) {
        // The latch stands up from the carriage.
        Outline(kBodyLight, kBody.darker(130), 1.5);
        QPolygonF latch;
        latch << QPointF(s.headX + 50, kRailY + 12) << QPointF(s.headX + 56, kRailY + 12) << QPointF(s.headX + 66, kRailY - 40)
              << QPointF(s.headX + 60, kRailY - 42);
        p.drawPolygon(latch);
      }
      // The cover, lifted up and back.
      Outline(kBodyLight, kBody.darker(130), 2);
      QPolygonF lid;
      lid << QPointF(70, 78) << QPointF(276, 78) << QPointF(262, 30) << QPointF(84, 30);
      p.drawPolygon(lid);
      Fill(kBody);
      p.drawRect(QRectF(150, 36, 46, 4));
    } else {
      Outline(kBodyLight, kBody.darker(130), 2);
      p.drawRoundedRect(kCoverClosed, 6, 6);
      Fill(kBody);
      p.drawRect(QRectF(150, 66, 46, 4));
    }
  }

  // A sheet with the nozzle-check stairs: `blocks` bands of 12 steps.
  void CheckPage(qreal x, qreal y, qreal w, qreal h, int blocks, bool highlighted = false) {
    Outline(kPaper, highlighted ? kAccent : kBodyLight, highlighted ? 2.5 : 1.5);
    p.drawRect(QRectF(x, y, w, h));
    const qreal bandH = (h - 10) / blocks;
    const int steps = 12;
    const qreal stepW = (w - 12) / steps;
    const QColor colours[] = {kInside, kHead, kInk, QColor(0xB0, 0x2F, 0x8C)};
    for (int b = 0; b < blocks; ++b) {
      Stroke(colours[b % 4], std::max<qreal>(1.2, bandH / steps * 1.1));
      for (int s = 0; s < steps; ++s) {
        const qreal yy = y + 5 + b * bandH + (s + 0.5) * (bandH - 2) / steps;
        p.drawLine(QPointF(x + 6 + s * stepW, yy), QPointF(x + 6 + s * stepW + stepW * 0.75, yy));
      }
    }
  }
};

using Draw = std::function<void(Canvas&)>;

struct Picture {
  const char* name;
  Draw draw;
};

// ---- the action pictures ----

void Cleaning(Canvas& c, int cycles) {
  Scene s;
  s.coverOpen = true;
  s.headX = 96;  // parked over the cap station on the left
  c.Printer(s);
  c.PrintHead(96, kRailY - 24, true);
  // Ink drawn out through the nozzles into the cap.
  for (int i = 0; i < 3 + cycles; ++i) c.Droplet(106 + i * 7.5, kRailY + 32 + (i % 2) * 4, 2.6, kInk);
  for (int i = 0; i < cycles; ++i) c.TurnArrow(310 - i * 2, 52 + i * 46, 18, kAccent, 4.5, 40 + i * 60);
}

void DrawClean(Canvas& c) { Cleaning(c, 1); }

void DrawDeepClean(Canvas& c) {
  Cleaning(c, 2);
  // A clock: the deep cleaning takes a while.
  c.Outline(kPaper, kBody, 2.5);
  c.p.drawEllipse(QPointF(36, 150), 18, 18);
  c.Stroke(kBody, 2.5);
  c.p.drawLine(QPointF(36, 150), QPointF(36, 138));
  c.p.drawLine(QPointF(36, 150), QPointF(45, 154));
}

void DrawBearingClean(Canvas& c) {
  Scene s;
  s.coverOpen = true;
  c.Printer(s);
  // The paper feed rollers below the rail, turning.
  for (int i = 0; i < 3; ++i) {
    const qreal cx = 120 + i * 52;
    c.Outline(kAccent, kAccent.darker(140), 2);
    c.p.drawEllipse(QPointF(cx, 132), 11, 11);
    c.Fill(kInside);
    c.p.drawEllipse(QPointF(cx, 132), 3, 3);
  }
  c.TurnArrow(304, 110, 22, kAccent, 5, 60);
  // A sheet of cleaning paper passing through.
  c.Outline(kPaper, kBodyLight, 1.5);
  c.p.drawRect(QRectF(124, 150, 98, 34));
  c.Arrow(173, 152, 173, 188, kAccent, 5);
}

void DrawBottomClean(Canvas& c) {
  Scene s;
  s.coverOpen = true;
  s.headX = 150;
  c.Printer(s);
  // A wiper sweeping the nozzle plate.
  c.Outline(kAccent, kAccent.darker(140), 1.5);
  c.p.drawRoundedRect(QRectF(138, kRailY + 26, 8, 20), 2, 2);
  c.Arrow(140, kRailY + 56, 210, kRailY + 56, kAccent, 5);
}

void DrawSelfTest(Canvas& c) {
  Scene s;
  c.Printer(s);
  // A page coming out with lines of text.
  c.Outline(kPaper, kBodyLight, 1.5);
  c.p.drawRect(QRectF(128, 100, 90, 84));
  c.Stroke(kBody, 2);
  for (int i = 0; i < 6; ++i) c.p.drawLine(QPointF(136, 112 + i * 11), QPointF(208 - (i % 3) * 14, 112 + i * 11));
  c.Star(232, 112, 12, kAccent);
}

void NozzleCheck(Canvas& c, int blocks) {
  Scene s;
  c.Printer(s);
  c.CheckPage(118, 104, 110, 82, blocks, true);
  // A magnifier over the stairs.
  c.Stroke(kBody, 5);
  c.p.drawLine(QPointF(288, 150), QPointF(318, 180));
  c.Outline(QColor(255, 255, 255, 150), kBody, 5);
  c.p.drawEllipse(QPointF(272, 130), 24, 24);
  c.Stroke(kHead, 3);
  for (int i = 0; i < 4; ++i) c.p.drawLine(QPointF(258 + i * 7, 124 + i * 4), QPointF(264 + i * 7, 124 + i * 4));
}

void DrawChangeHead(Canvas& c) {
  Scene s;
  s.coverOpen = true;
  s.headInPlace = false;
  c.Printer(s);
  c.PrintHead(150, kRailY - 24, false);
  c.PrintHead(20, 120, true);
  c.Arrow(70, 138, 138, 100, kAccent, 6);
}

void DrawChangeBox(Canvas& c) {
  Scene s;
  s.coverOpen = true;
  s.inkBoxInPlace = false;
  c.Printer(s);
  c.InkBox(292, 116, true, true);
  c.Arrow(290, 130, 256, 104, kAccent, 6);
}

// ---- the head change (ink heart models) ----

Scene OpenScene() {
  Scene s;
  s.coverOpen = true;
  return s;
}

void HeadStep1(Canvas& c) {  // dismount the print head
  Scene s = OpenScene();
  s.headInPlace = false;
  c.Printer(s);
  c.PrintHead(150, 12, true);
  c.Arrow(173, 92, 173, 58);
  c.Badge(1, 5);
}

void HeadStep2(Canvas& c) {  // dismount the ink heart
  Scene s = OpenScene();
  s.headInPlace = false;
  c.Printer(s);
  c.PrintHead(30, 110, false, false);
  c.Cartridge(38, 70, true);
  c.Arrow(53, 104, 53, 94);
  c.Badge(2, 5);
}

void HeadStep3(Canvas& c) {  // set up the new ink heart
  Scene s = OpenScene();
  s.headInPlace = false;
  c.Printer(s);
  c.PrintHead(30, 120, false, false);
  c.Cartridge(38, 62, true);
  c.Star(72, 60, 9, kAccent);
  c.Arrow(53, 84, 53, 122);
  c.Badge(3, 5);
}

void HeadStep4(Canvas& c) {  // set up the print head
  Scene s = OpenScene();
  s.headInPlace = false;
  c.Printer(s);
  c.PrintHead(150, 14, true);
  c.Arrow(173, 52, 173, 90);
  c.Badge(4, 5);
}

void HeadStep5(Canvas& c) {  // finished
  Scene s;
  c.Printer(s);
  c.Check(300, 60, 26);
  c.Badge(5, 5);
}

// ---- the ink box change ----

void BoxStep1(Canvas& c) {  // open the cover
  Scene s = OpenScene();
  c.Printer(s);
  c.Arrow(290, 76, 290, 26);
  c.Badge(1, 5);
}

void BoxStep2(Canvas& c) {  // take the ink box out
  Scene s = OpenScene();
  s.inkBoxInPlace = false;
  c.Printer(s);
  c.InkBox(288, 40, true);
  c.Arrow(244, 98, 284, 66);
  c.Badge(2, 5);
}

void BoxStep3(Canvas& c) {  // set up the new ink box
  Scene s = OpenScene();
  s.inkBoxInPlace = false;
  c.Printer(s);
  c.InkBox(288, 40, true, true);
  c.Arrow(288, 76, 248, 100);
  c.Badge(3, 5);
}

void BoxStep4(Canvas& c) {  // confirm that the ink box sits well
  Scene s = OpenScene();
  s.inkBoxInPlace = false;
  c.Printer(s);
  c.InkBox(222, 80, true);
  c.Check(304, 100, 22);
  c.Badge(4, 5);
}

void BoxStep5(Canvas& c) {  // close the cover
  Scene s;
  c.Printer(s);
  c.Arrow(290, 20, 290, 60);
  c.Check(36, 150, 16);
  c.Badge(5, 5);
}

// ---- the head change of the A4 models (head with its own latch and tape) ----

void HeadAStep1(Canvas& c) {  // open the cover
  Scene s = OpenScene();
  c.Printer(s);
  c.Arrow(290, 76, 290, 26);
  c.Badge(1, 4);
}

void HeadAStep2(Canvas& c) {  // open the print head latch
  Scene s = OpenScene();
  s.headInPlace = false;
  s.headCoverOpen = true;
  c.Printer(s);
  c.TurnArrow(226, 66, 16, kAccent, 4, 200);
  c.Badge(2, 4);
}

void HeadAStep3(Canvas& c) {  // take the tape off the new head
  Scene s = OpenScene();
  s.headInPlace = false;
  s.headCoverOpen = true;
  c.Printer(s);
  c.PrintHead(20, 104, true, true, true);
  c.Arrow(82, 160, 118, 184, kAccent, 5);
  c.Badge(3, 4);
}

void HeadAStep4(Canvas& c) {  // set the head in and close
  Scene s = OpenScene();
  s.headInPlace = false;
  s.headCoverOpen = true;
  c.Printer(s);
  c.PrintHead(150, 14, true);
  c.Arrow(173, 52, 173, 90);
  c.Arrow(312, 30, 300, 76, kBodyLight, 5);
  c.Badge(4, 4);
}

void BoxAStep1(Canvas& c) {  // set the ink box in; OK fills the ink
  Scene s = OpenScene();
  s.inkBoxInPlace = false;
  c.Printer(s);
  c.InkBox(222, 80, true, true);
  for (int i = 0; i < 3; ++i) c.Droplet(300, 70 + i * 30, 6, kInk);
  c.Arrow(286, 150, 200, 150, kInk, 5);
  c.Badge(1, 1);
}

std::vector<Picture> Pictures() {
  return {
      {"Img_Clean", DrawClean},
      {"Img_Deepclean", DrawDeepClean},
      {"Img_Bearing_Clean", DrawBearingClean},
      {"Img_Bottom_Clean", DrawBottomClean},
      {"Img_Selftest", DrawSelfTest},
      {"Img_Changehead", DrawChangeHead},
      {"Img_ChangeheadA", [](Canvas& c) {
         DrawChangeHead(c);
         c.PrintHead(20, 120, true, true, true);
       }},
      {"Img_Changebox", DrawChangeBox},
      {"Img_ChangeboxA", [](Canvas& c) {
         DrawChangeBox(c);
         for (int i = 0; i < 2; ++i) c.Droplet(30 + i * 16, 160, 5, kInk);
       }},
      {"Img_Holecheck1082", [](Canvas& c) { NozzleCheck(c, 2); }},
      {"Img_Holecheck1541", [](Canvas& c) { NozzleCheck(c, 6); }},
      {"Img_Holecheck1692", [](Canvas& c) { NozzleCheck(c, 8); }},
      {"Changehead1", HeadStep1},
      {"Changehead2", HeadStep2},
      {"Changehead3", HeadStep3},
      {"Changehead4", HeadStep4},
      {"Changehead5", HeadStep5},
      {"ChangeheadA1", HeadAStep1},
      {"ChangeheadA2", HeadAStep2},
      {"ChangeheadA3", HeadAStep3},
      {"ChangeheadA4", HeadAStep4},
      {"Changebox1", BoxStep1},
      {"Changebox2", BoxStep2},
      {"Changebox3", BoxStep3},
      {"Changebox4", BoxStep4},
      {"Changebox5", BoxStep5},
      {"ChangeboxA1", BoxAStep1},
  };
}

QImage Render(const Picture& picture) {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(kBackground);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  Canvas canvas(p);
  picture.draw(canvas);
  return image;
}

QImage ContactSheet(const std::vector<std::pair<std::string, QImage>>& images) {
  const int columns = 4;
  const int cellW = kWidth + 16;
  const int cellH = kHeight + 30;
  const int rows = (static_cast<int>(images.size()) + columns - 1) / columns;
  QImage sheet(columns * cellW, rows * cellH, QImage::Format_RGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  QFont f("DejaVu Sans");
  f.setPixelSize(13);
  p.setFont(f);
  for (size_t i = 0; i < images.size(); ++i) {
    const int x = static_cast<int>(i % columns) * cellW + 8;
    const int y = static_cast<int>(i / columns) * cellH + 4;
    p.drawImage(x, y, images[i].second);
    p.setPen(Qt::black);
    p.drawText(QRect(x, y + kHeight + 2, kWidth, 22), Qt::AlignCenter, QString::fromStdString(images[i].first));
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  return talvoris::RunPictureGenerator(
      "talvoris-make-ink-pictures",
      [] {
        talvoris::NamedImages images;
        for (const Picture& picture : Pictures()) images.emplace_back(picture.name, Render(picture));
        return images;
      },
      ContactSheet);
}
