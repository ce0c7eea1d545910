// talvoris-make-icons: draws the tile and mode-button pictures (46 x 38 PNG) into a folder.
//   talvoris-make-icons OUT_DIR [--sheet SHEET.png]
// Run through scripts/make-icons; the pictures are committed in resources/icons/ so the build
// does not depend on this program. --sheet also writes every picture enlarged with its name,
// for reviewing the set at a glance.
//
// Every picture is a rounded tile in the colour of its group with a white flat pictogram; a
// yellow accent marks the part that the setting changes.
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

// Renders a table of small settings pictures and hands them, together with a contact-sheet
// function, to the shared picture generator. For each entry of Icons(), Render paints the tile
// background, wraps the painter and tile colour in a Canvas and calls the entry's draw function.
// All drawing goes through one painter whose pen and brush persist between calls, so a pictogram
// has to choose Stroke or Fill before its shapes, and later shapes cover earlier ones. Coordinates
// are tile pixels with y growing downwards, written as literals for the 46 x 38 size.
constexpr int kWidth = 46;
// Changing the width or height resizes the tile and the sheet cells, but not the pictograms, whose
// coordinates are literal numbers.
constexpr int kHeight = 38;

// Group colours: one per kind of setting, so a page reads by colour before the pictures.
const QColor kPrint(0x2D, 0x6C, 0xC0);      // print look and characters
const QColor kPaper(0x16, 0x87, 0x7B);      // paper, positions and margins
const QColor kMechanism(0x6B, 0x52, 0xB5);  // mechanism, sensors and power
const QColor kData(0x4A, 0x67, 0x85);       // interface and data
const QColor kInk(0xC2, 0x56, 0x2F);        // ink-jet maintenance
const QColor kModeBase(0x2E, 0x8B, 0x3E);
const QColor kModeMaintenance(0xC9, 0x82, 0x0E);
const QColor kModeAdvanced(0xB2, 0x3A, 0x3A);
const QColor kDefault(0x6B, 0x72, 0x80);

// White and the accent are shared by the pictograms of every group, so a change here alters
// pictures across the whole set.
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kAccent(0xFF, 0xD5, 0x4A);

// What every pictogram draws with: the painter, the tile colour (for details cut into white
// shapes) and a few helpers.
struct Canvas {
  // A reference to the caller's painter, so a Canvas may only be used while that painter is alive
  // and active.
  QPainter& p;
  // The flat base colour, while Render paints the tile as a gradient around it. Details "cut" with
  // this colour are painted over the white and do not expose the background.
  QColor tile;

  // Clears the brush as well as setting the pen, so ellipses and open paths that follow come out
  // as outlines. Round caps add half the width at each end: a 2.2 wide line reaches 1.1 beyond its
  // end points.
  void Stroke(const QColor& c, qreal width = 2.2) {
    QPen pen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
  }
  // Drops the pen, so a shape covers exactly its own geometry with no rim. Line and Arrow depend
  // on a pen, so call Stroke again before using them.
  void Fill(const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
  }
  void Line(qreal x1, qreal y1, qreal x2, qreal y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }

  // A line with an arrow head at (x2, y2), in the current pen's colour.
  void Arrow(qreal x1, qreal y1, qreal x2, qreal y2, qreal head = 4.0) {
    Line(x1, y1, x2, y2);
    // atan2 copes with vertical lines and keeps the direction, so the head turns correctly in all
    // four quadrants.
    const qreal a = std::atan2(y2 - y1, x2 - x1);
    const QColor c = p.pen().color();
    // The tip sits 1.2 beyond the end point and the two back corners 0.55 radians to either side.
    // For Arrow(10, 10, 34, 10, 2.5) the tip is (35.2, 10) and the back corners are near (31.0,
    // 11.8) and (31.0, 8.2).
    const QPointF tip(x2 + std::cos(a) * 1.2, y2 + std::sin(a) * 1.2);
    QPolygonF tri;
    tri << tip << QPointF(x2 - std::cos(a - 0.55) * head * 1.4, y2 - std::sin(a - 0.55) * head * 1.4)
        << QPointF(x2 - std::cos(a + 0.55) * head * 1.4, y2 - std::sin(a + 0.55) * head * 1.4);
    // Fill below removes the pen, so it is saved and put back; DoubleArrow relies on this to draw
    // its second half in the same colour. The brush is not restored but cleared, the state Stroke
    // leaves.
    QPen old = p.pen();
    Fill(c);
    p.drawPolygon(tri);
    p.setPen(old);
    p.setBrush(Qt::NoBrush);
  }
  void DoubleArrow(qreal x1, qreal y1, qreal x2, qreal y2, qreal head = 3.5) {
    // Both halves start at the midpoint and run outwards, so each head points away from the
    // middle. From (10, 30) to (36, 30) they start at (23, 30).
    const qreal mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
    Arrow(mx, my, x1, y1, head);
    Arrow(mx, my, x2, y2, head);
  }

  // A sheet of paper with a folded corner, filled white; its lines drawn by the caller.
  void Page(const QRectF& r, qreal fold = 5.0) {
    // Walks clockwise from the top left and cuts the top right corner diagonally. With fold 0 the
    // two corner points coincide and the outline is a plain rectangle.
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    Fill(kWhite);
    p.drawPath(path);
    // The flap is the inner half of the cut corner; the outer half stays unpainted so the tile
    // shows there. Without a fold there is no flap to draw.
    if (fold > 0) {
      QPainterPath corner;
      corner.moveTo(r.right() - fold, r.top());
      corner.lineTo(r.right() - fold, r.top() + fold);
      corner.lineTo(r.right(), r.top() + fold);
      corner.closeSubpath();
      Fill(tile.lighter(160));
      p.drawPath(corner);
    }
  }
  // Text lines on a page, in the tile colour.
  void PageLines(const QRectF& r, int count, qreal gap = 3.5, qreal width = 1.6) {
    // Leaves the pen in the tile colour, so callers must call Stroke again before drawing accents.
    Stroke(tile, width);
    for (int i = 0; i < count; ++i) {
      // Only count and gap decide how far down the lines go; the height of r is not checked. In
      // DrawPageHeight, top 8 with gap 4.2 and 5 lines gives y from 12 to 28.8, inside the page
      // that ends at 34.
      const qreal y = r.top() + 4 + i * gap;
      // Every second line is 3 shorter, which gives the ragged right edge of running text.
      Line(r.left() + 3, y, r.right() - 3 - (i % 2 ? 3 : 0), y);
    }
  }

  // (cx, cy) is the centre of the round lower part, not of the whole drop. The tip lies 2r above
  // and the bottom r below, so Droplet(20, 23, 7) spans y 9 to 30.
  void Droplet(qreal cx, qreal cy, qreal r, const QColor& c) {
    QPainterPath path;
    path.moveTo(cx, cy - r * 2.0);
    path.cubicTo(cx + r * 0.4, cy - r * 1.2, cx + r, cy - r * 0.5, cx + r, cy);
    // Qt measures arc angles counter-clockwise from three o'clock, so -180 runs from the right
    // side through the bottom to the left. It starts where the first curve ended, so no joining
    // line appears.
    path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), 0, -180);
    path.cubicTo(cx - r, cy - r * 0.5, cx - r * 0.4, cy - r * 1.2, cx, cy - r * 2.0);
    Fill(c);
    p.drawPath(path);
  }

  // An ink-jet print head seen from the front: a block with a row of nozzles below.
  void InkHead(const QRectF& r) {
    // The nozzles hang 2.2 below r, so anything drawn underneath must start lower than r.bottom().
    Fill(kWhite);
    p.drawRoundedRect(r, 2, 2);
    Fill(tile);
    p.drawRect(QRectF(r.left() + 3, r.top() + 3, r.width() - 6, 2.5));
    Fill(kWhite);
    const qreal y = r.bottom();
    for (int i = 0; i < 4; ++i) {
      // Four nozzles have three gaps, hence the division by 3. A head at x 8 with width 30 gets
      // them at 11, 19, 27 and 35.
      const qreal x = r.left() + 3 + i * (r.width() - 6) / 3.0;
      p.drawRect(QRectF(x - 1, y, 2, 2.2));
    }
  }

  void Sparkle(qreal cx, qreal cy, qreal r, const QColor& c) {
    // Each quarter bends towards the centre, which is its control point, so the sides are hollow
    // and the four tips sharp. Halfway along, a side is only r/4 from the centre in x and in y.
    QPainterPath path;
    path.moveTo(cx, cy - r);
    path.quadTo(cx, cy, cx + r, cy);
    path.quadTo(cx, cy, cx, cy + r);
    path.quadTo(cx, cy, cx - r, cy);
    path.quadTo(cx, cy, cx, cy - r);
    Fill(c);
    p.drawPath(path);
  }

  void Gear(qreal cx, qreal cy, qreal r, int teeth, const QColor& c, const QColor& hole) {
    QPainterPath path;
    const qreal inner = r * 0.78;
    for (int i = 0; i < teeth * 2; ++i) {
      // Each tooth takes two equal sectors, one at the outer radius and one at the inner. With 8
      // teeth a sector is 22.5 degrees, and r = 12 gives an inner radius of 9.36.
      const qreal a0 = M_PI * 2 * i / (teeth * 2);
      const qreal a1 = M_PI * 2 * (i + 1) / (teeth * 2);
      const qreal rr = (i % 2 == 0) ? r : inner;
      // Pulling both ends of a sector in by 0.08 radians leaves a small angle between neighbours,
      // so the tooth sides slope. The teeth count must stay low enough for a sector to be wider
      // than 0.16 radians.
      QPointF p0(cx + rr * std::cos(a0 + 0.08), cy + rr * std::sin(a0 + 0.08));
      QPointF p1(cx + rr * std::cos(a1 - 0.08), cy + rr * std::sin(a1 - 0.08));
      if (i == 0) path.moveTo(p0);
      else path.lineTo(p0);
      path.lineTo(p1);
    }
    path.closeSubpath();
    Fill(c);
    p.drawPath(path);
    // The hole is painted on top rather than cut out, so the caller passes the colour that should
    // appear to lie behind the gear.
    Fill(hole);
    p.drawEllipse(QPointF(cx, cy), r * 0.36, r * 0.36);
  }

  void Text(const QRectF& r, const QString& text, int pixel, bool bold, const QColor& c,
            int flags = Qt::AlignCenter, const char* family = "DejaVu Sans") {
    QFont f(family);
    // Sizes are in pixels, not points, so the letters do not grow or shrink with the screen
    // resolution. If the named family is not installed, Qt substitutes another font and the shapes
    // change.
    f.setPixelSize(pixel);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    p.setFont(f);
    // This replaces whatever pen Stroke had set, including its width, so lines after a text need a
    // new Stroke.
    p.setPen(c);
    p.drawText(r, flags, text);
  }

  // A small clock face.
  void Clock(qreal cx, qreal cy, qreal r, const QColor& face, const QColor& hands) {
    // The face must come before the hands, which would otherwise be hidden. The pen is left in the
    // hands colour.
    Fill(face);
    p.drawEllipse(QPointF(cx, cy), r, r);
    Stroke(hands, 1.8);
    Line(cx, cy, cx, cy - r * 0.62);
    Line(cx, cy, cx + r * 0.5, cy + r * 0.1);
  }
};

using Draw = std::function<void(Canvas&)>;

// One row of the table: the name labels the picture on the contact sheet and goes to the
// generator, the colour paints the tile and becomes Canvas::tile, and draw adds the pictogram.
struct Icon {
  const char* name;
  QColor colour;
  Draw draw;
};

// ---- print look and characters ----

void DrawDensity(Canvas& c) {
  // Impact dots growing darker: the strength of the print wires.
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(8, 24, 30, 4), 1, 1);
  const qreal radii[] = {2.0, 3.0, 4.2};
  const qreal xs[] = {12, 21.5, 32.5};
  // The centre rises by 0.3 of the radius, so the dots grow mostly upwards but also a little down:
  // their lower edges are at 18.4, 19.1 and about 19.9, still clear of the bar at 24.
  for (int i = 0; i < 3; ++i) {
    c.Fill(i == 2 ? kAccent : kWhite);
    c.p.drawEllipse(QPointF(xs[i], 17 - radii[i] * 0.3), radii[i], radii[i]);
  }
  c.Stroke(kWhite, 1.6);
  c.Arrow(10, 10, 34, 10, 2.5);
}

void DrawSpeed(Canvas& c) {
  c.Stroke(kWhite, 2.6);
  // drawArc takes sixteenths of a degree, hence the factor 16. White covers 20 to 160 degrees and
  // the accent 0 to 20, so the two meet as one scale.
  c.p.drawArc(QRectF(9, 8, 28, 28), 20 * 16, 140 * 16);
  c.Stroke(kAccent, 2.6);
  c.p.drawArc(QRectF(9, 8, 28, 28), 0, 20 * 16);
  c.Stroke(kWhite, 2.4);
  // The needle starts at (23, 22), the centre of the arc's box, and goes 9 right and 9 up, which
  // is 45 degrees. The hub is filled afterwards to cover its start.
  c.Line(23, 22, 32, 13);
  c.Fill(kWhite);
  c.p.drawEllipse(QPointF(23, 22), 3, 3);
  c.Stroke(kWhite, 1.6);
  c.Line(10, 29, 36, 29);
}

void DrawCodePage(Canvas& c) {
  c.Page(QRectF(9, 5, 20, 27));
  c.Text(QRectF(9, 9, 20, 10), "A", 10, true, c.tile);
  // A const char* becomes a QString as UTF-8, so these two bytes form one letter whatever the
  // encoding of the source file.
  c.Text(QRectF(9, 19, 20, 10), "\xC3\x84", 10, true, c.tile);  // A with diaeresis
  c.Fill(kAccent);
  c.p.drawRoundedRect(QRectF(24, 19, 15, 12), 2, 2);
  c.Text(QRectF(24, 19, 15, 12), "437", 7, true, c.tile);
}

void DrawCharset(Canvas& c) {
  c.Stroke(kWhite, 1.8);
  c.p.drawEllipse(QPointF(18, 19), 11, 11);
  // The inner ellipse has the same top and bottom as the globe, 8 and 30, so it reads as a pair of
  // meridians.
  c.p.drawEllipse(QRectF(13, 8, 10, 22));
  c.Line(7, 19, 29, 19);
  c.Line(18, 8, 18, 30);
  // The badge overlaps the globe's right side and has to be painted after it.
  c.Fill(kAccent);
  c.p.drawRoundedRect(QRectF(26, 14, 14, 15), 2, 2);
  c.Text(QRectF(26, 14, 14, 15), "#", 11, true, c.tile);
}

void DrawFont(Canvas& c) {
  c.Text(QRectF(4, 1, 38, 34), "A", 30, true, kWhite, Qt::AlignCenter, "DejaVu Serif");
  c.Stroke(kAccent, 2.0);
  c.Line(9, 33, 37, 33);
}

void DrawFontSet(Canvas& c) {
  c.Text(QRectF(3, 3, 24, 30), "A", 24, true, kWhite, Qt::AlignCenter, "DejaVu Serif");
  c.Text(QRectF(20, 9, 22, 24), "a", 19, false, kAccent, Qt::AlignCenter, "DejaVu Sans");
  c.Stroke(kWhite, 1.4);
  for (int i = 0; i < 3; ++i) c.Line(36, 8 + i * 3, 41, 8 + i * 3);
}

void DrawPitch(Canvas& c) {
  c.Text(QRectF(4, 3, 18, 24), "A", 18, true, kWhite);
  c.Text(QRectF(24, 3, 18, 24), "B", 18, true, kWhite);
  // Text has changed the pen, so the accent must be set here for the arrow to take its colour.
  c.Stroke(kAccent, 1.8);
  c.DoubleArrow(10, 30, 36, 30, 2.6);
}

void DrawZeroStyle(Canvas& c) {
  c.Stroke(kWhite, 2.8);
  c.p.drawEllipse(QRectF(15, 6, 16, 26));
  c.Stroke(kAccent, 2.6);
  c.Line(27, 9, 19, 29);
}

void DrawProportional(Canvas& c) {
  c.Text(QRectF(3, 4, 26, 26), "W", 21, true, kWhite);
  c.Text(QRectF(27, 4, 12, 26), "i", 21, true, kWhite);
  c.Stroke(kAccent, 1.6);
  c.DoubleArrow(6, 32, 27, 32, 2.2);
  c.DoubleArrow(30, 32, 37, 32, 2.0);
}

void DrawQuality(Canvas& c) {
  QPolygonF star;
  for (int i = 0; i < 10; ++i) {
    // Ten points 36 degrees apart alternate between the long and short radius. Starting at -90
    // degrees puts the first tip straight up, at (23, 7), because y grows downwards.
    const qreal a = -M_PI / 2 + i * M_PI / 5;
    const qreal r = (i % 2 == 0) ? 13.0 : 5.6;
    star << QPointF(23 + r * std::cos(a), 20 + r * std::sin(a));
  }
  c.Fill(kWhite);
  c.p.drawPolygon(star);
  c.Fill(kAccent);
  c.p.drawEllipse(QPointF(23, 20.5), 3.2, 3.2);
}

// ---- paper, positions and margins ----

void DrawLineSpacing(Canvas& c) {
  c.Stroke(kWhite, 2.4);
  for (int i = 0; i < 3; ++i) c.Line(18, 10 + i * 9, 38, 10 + i * 9);
  c.Stroke(kAccent, 1.8);
  c.DoubleArrow(10, 8, 10, 30, 3.0);
}

void DrawTopOfForm(Canvas& c) {
  c.Page(QRectF(12, 11, 22, 24), 0);
  // The rectangle starts 6 below the page top, so the text lines fall at 21, 24.5 and 28, all
  // below the accent line at 15.
  c.PageLines(QRectF(12, 17, 22, 16), 3);
  c.Stroke(kAccent, 2.0);
  c.Line(8, 15, 38, 15);
  c.Stroke(kWhite, 2.0);
  c.Arrow(23, 3, 23, 12, 2.6);
}

void DrawLeftMargin(Canvas& c) {
  c.Page(QRectF(10, 5, 26, 28));
  // This is the text area, not the page. Its left edge of 18 plus the inset of 3 starts the lines
  // at 21, to the right of the margin line at 19.5.
  c.PageLines(QRectF(18, 10, 18, 20), 5);
  c.Stroke(kAccent, 1.8);
  c.DoubleArrow(12, 30, 19, 30, 2.2);
  c.Stroke(kAccent, 1.2);
  c.Line(19.5, 8, 19.5, 32);
}

void DrawPrintPosition(Canvas& c) {
  c.Page(QRectF(9, 5, 24, 28));
  c.Stroke(c.tile, 1.4);
  c.p.drawEllipse(QPointF(21, 19), 6, 6);
  c.Line(21, 10, 21, 28);
  c.Line(12, 19, 30, 19);
  c.Stroke(kAccent, 2.0);
  c.DoubleArrow(30, 33, 40, 33, 2.2);
  // The centre dot comes last so that it covers the crossing of the two hairlines.
  c.Fill(kAccent);
  c.p.drawEllipse(QPointF(21, 19), 2, 2);
}

void DrawPageHeight(Canvas& c) {
  c.Page(QRectF(16, 4, 20, 30));
  c.PageLines(QRectF(16, 8, 20, 24), 5, 4.2);
  c.Stroke(kAccent, 1.8);
  c.DoubleArrow(10, 5, 10, 33, 2.8);
}

void DrawPaperType(Canvas& c) {
  c.Page(QRectF(9, 6, 22, 27));
  c.Stroke(c.tile, 1.2);
  // The added and subtracted 9 cancel, so both ends share y = 30 - 5i and the lines are
  // horizontal. They lengthen upwards, from 5 wide at y 30 to 21 wide at y 10.
  for (int i = 0; i < 5; ++i) c.Line(11, 30 - i * 5, 16 + i * 4, 9 + 30 - i * 5 - 9);
  c.Fill(kAccent);
  c.p.drawEllipse(QPointF(33, 26), 6.5, 6.5);
  c.Stroke(c.tile, 1.6);
  c.Line(30, 26, 32.5, 28.5);
  c.Line(32.5, 28.5, 36.5, 23.5);
}

void DrawPaperSize(Canvas& c) {
  c.Page(QRectF(12, 4, 22, 30));
  c.Text(QRectF(12, 10, 22, 16), "A4", 10, true, c.tile);
  c.Stroke(kAccent, 1.6);
  c.DoubleArrow(13, 36, 33, 36, 2.2);
  c.DoubleArrow(38, 5, 38, 33, 2.2);
}

void DrawFeedAdjust(Canvas& c) {
  c.Page(QRectF(13, 6, 20, 26), 0);
  c.PageLines(QRectF(13, 8, 20, 22), 5, 4);
  c.Stroke(kAccent, 2.2);
  // One arrow points up and the other down, showing that the adjustment works in both directions.
  c.Arrow(7, 19, 7, 8, 2.6);
  c.Arrow(39, 19, 39, 30, 2.6);
}

void DrawCutter(Canvas& c) {
  // Scissors cutting along a dashed line.
  c.Stroke(kWhite, 2.2);
  c.p.drawEllipse(QPointF(11, 12), 4.2, 4.2);
  c.p.drawEllipse(QPointF(11, 26), 4.2, 4.2);
  c.Stroke(kWhite, 2.6);
  c.Line(14.5, 14.5, 31, 24);
  c.Line(14.5, 23.5, 31, 14);
  c.Stroke(kAccent, 1.8);
  // Gives dashes at x 25, 30, 35 and 40, each 2.5 long with equal gaps. They begin to the right of
  // x 22.3, where the blades cross.
  for (int x = 25; x < 42; x += 5) c.Line(x, 19, x + 2.5, 19);
}

void DrawMedia(Canvas& c) {
  // A roll with its paper running out, and a passbook: the kinds of media.
  c.Fill(kWhite);
  c.p.drawRect(QRectF(12, 17, 26, 5));
  c.p.drawEllipse(QPointF(12, 13), 8, 8);
  // The core is painted over the roll in the tile colour, so it must follow the white shapes.
  c.Fill(c.tile);
  c.p.drawEllipse(QPointF(12, 13), 2.6, 2.6);
  c.Fill(kAccent);
  c.p.drawRoundedRect(QRectF(18, 24, 22, 11), 2, 2);
  c.Stroke(c.tile, 1.2);
  c.Line(29, 25, 29, 34);
}

void DrawPassbookFold(Canvas& c) {
  // The halves mirror each other about x = 23: control points 18 and 28, 11 and 35, edges 6 and 40
  // each add up to 46. A change to one side needs the matching change on the other.
  QPainterPath left, right;
  left.moveTo(23, 11);
  left.cubicTo(18, 8, 11, 8, 6, 10);
  left.lineTo(6, 31);
  left.cubicTo(11, 29, 18, 29, 23, 32);
  left.closeSubpath();
  right.moveTo(23, 11);
  right.cubicTo(28, 8, 35, 8, 40, 10);
  right.lineTo(40, 31);
  right.cubicTo(35, 29, 28, 29, 23, 32);
  right.closeSubpath();
  c.Fill(kWhite);
  c.p.drawPath(left);
  c.p.drawPath(right);
  c.Stroke(kAccent, 2.0);
  // Covers the edge the two halves share, so no seam shows between them.
  c.Line(23, 9, 23, 34);
  c.Stroke(c.tile, 1.2);
  for (int i = 0; i < 3; ++i) {
    c.Line(10, 15 + i * 4, 19, 15 + i * 4);
    c.Line(27, 15 + i * 4, 36, 15 + i * 4);
  }
}

void DrawSkipLines(Canvas& c) {
  c.Page(QRectF(8, 5, 22, 28), 0);
  c.Stroke(c.tile, 1.8);
  c.Line(11, 10, 27, 10);
  c.Line(11, 14, 27, 14);
  c.Line(11, 28, 27, 28);
  // Thin dashes mark the lines at 19 and 23 that the hop on the right jumps over, between the
  // solid lines at 14 and 28.
  c.Stroke(c.tile, 1.0);
  c.Line(11, 19, 13, 19);
  c.Line(16, 19, 18, 19);
  c.Line(21, 19, 23, 19);
  c.Line(11, 23, 13, 23);
  c.Line(16, 23, 18, 23);
  c.Line(21, 23, 23, 23);
  c.Stroke(kAccent, 2.0);
  QPainterPath hop;
  hop.moveTo(33, 13);
  hop.cubicTo(41, 15, 41, 25, 35, 27);
  // This path is open, so it relies on the empty brush from Stroke; with a brush set, Qt would
  // fill the area between the curve and its chord.
  c.p.drawPath(hop);
  c.Stroke(kAccent, 2.0);
  c.Arrow(36.5, 26.5, 33, 28, 2.4);
}

void DrawEject(Canvas& c) {
  QPolygonF tri;
  tri << QPointF(23, 6) << QPointF(36, 21) << QPointF(10, 21);
  c.Fill(kWhite);
  c.p.drawPolygon(tri);
  c.Fill(kAccent);
  c.p.drawRoundedRect(QRectF(10, 25, 26, 5), 1.5, 1.5);
}

void DrawCopyMode(Canvas& c) {
  c.Page(QRectF(7, 4, 20, 24));
  c.PageLines(QRectF(7, 6, 20, 20), 4, 4);
  // Clears an area slightly larger than the front sheet, 2 wider on the left and 1 higher at the
  // top. Without this band the two white sheets would run together.
  c.Fill(c.tile);
  c.p.drawRect(QRectF(16, 11, 24, 26));
  c.Page(QRectF(18, 12, 20, 24));
  c.Stroke(kAccent, 1.6);
  // PageLines always draws in the tile colour, so the accent lines are drawn by hand, with the
  // same ragged right edge.
  for (int i = 0; i < 4; ++i) c.Line(21, 18 + i * 4, 33 - (i % 2) * 3, 18 + i * 4);
}

// ---- mechanism, sensors and power ----

void DrawPaperSensor(Canvas& c) {
  c.Page(QRectF(7, 10, 18, 24), 0);
  c.PageLines(QRectF(7, 12, 18, 20), 4, 4);
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(29, 4, 12, 9), 2, 2);
  c.Fill(c.tile);
  c.p.drawEllipse(QPointF(35, 8.5), 2, 2);
  c.Stroke(kAccent, 1.6);
  c.Line(33, 15, 29, 21);
  c.Line(35, 15, 35, 22);
  c.Line(37, 15, 41, 21);
}

void DrawEdgeSensor(Canvas& c) {
  c.Page(QRectF(6, 14, 24, 20), 0);
  c.PageLines(QRectF(6, 16, 24, 16), 3, 4);
  c.Stroke(kAccent, 2.0);
  c.Line(30, 10, 30, 35);
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(25, 3, 11, 7), 2, 2);
  c.Stroke(kAccent, 1.4);
  // From -60 for 120 degrees gives an arc centred on three o'clock, so the waves open away from
  // the sensor to the right.
  c.p.drawArc(QRectF(33, 5, 9, 9), -60 * 16, 120 * 16);
  c.p.drawArc(QRectF(32, 2, 13, 15), -60 * 16, 120 * 16);
}

void DrawBeeper(Canvas& c) {
  QPolygonF speaker;
  speaker << QPointF(8, 15) << QPointF(14, 15) << QPointF(22, 8) << QPointF(22, 30) << QPointF(14, 23)
          << QPointF(8, 23);
  c.Fill(kWhite);
  c.p.drawPolygon(speaker);
  c.Stroke(kAccent, 2.0);
  // The three boxes share their left edge at 20 and their vertical middle at 19, the speaker's own
  // middle, so the waves stay level while they grow to the right.
  c.p.drawArc(QRectF(20, 12, 10, 14), -50 * 16, 100 * 16);
  c.p.drawArc(QRectF(20, 7, 17, 24), -50 * 16, 100 * 16);
  c.p.drawArc(QRectF(20, 2, 24, 34), -50 * 16, 100 * 16);
}

void DrawHeadGap(Canvas& c) {
  // Print head over the platen with the gap between them.
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(12, 4, 22, 12), 2, 2);
  QPolygonF nose;
  nose << QPointF(18, 16) << QPointF(28, 16) << QPointF(25, 20) << QPointF(21, 20);
  c.p.drawPolygon(nose);
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(6, 30, 34, 4), 2, 2);
  c.Stroke(kAccent, 1.6);
  // Spans 20.5 to 29, just inside the gap between the nose tip at 20 and the platen top at 30.
  // Moving either part means moving this arrow too.
  c.DoubleArrow(37, 20.5, 37, 29, 2.0);
  c.Stroke(kAccent, 1.0);
  c.Line(23, 21.5, 23, 28.5);
}

void DrawBiAlign(Canvas& c) {
  // Dots of both passes meeting in one column.
  c.Stroke(kWhite, 1.8);
  c.Arrow(6, 9, 26, 9, 2.4);
  c.Arrow(40, 29, 20, 29, 2.4);
  c.Stroke(kAccent, 2.4);
  c.Line(23, 13, 23, 25);
  c.Fill(kWhite);
  for (int i = 0; i < 3; ++i) {
    // Both dot columns lie 7 from the accent line at 23, so the picture stays symmetrical.
    c.p.drawEllipse(QPointF(16, 14 + i * 5), 1.6, 1.6);
    c.p.drawEllipse(QPointF(30, 14 + i * 5), 1.6, 1.6);
  }
}

void DrawDirection(Canvas& c) {
  c.Stroke(kWhite, 2.4);
  c.Arrow(8, 13, 36, 13, 3.2);
  c.Stroke(kAccent, 2.4);
  c.Arrow(38, 26, 10, 26, 3.2);
}

void DrawPowerSave(Canvas& c) {
  c.Stroke(kWhite, 2.6);
  c.p.drawArc(QRectF(7, 9, 22, 22), 125 * 16, -250 * 16);
  c.Line(18, 6, 18, 19);
  c.Text(QRectF(27, 2, 14, 14), "z", 12, true, kAccent);
  c.Text(QRectF(32, 11, 10, 10), "z", 9, true, kAccent);
}

void DrawHeadHeat(Canvas& c) {
  c.InkHead(QRectF(6, 8, 22, 14));
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(32, 5, 6, 20), 3, 3);
  c.p.drawEllipse(QPointF(35, 28), 5, 5);
  // The accent filling is smaller than the white thermometer and leaves a rim of 2 around it. The
  // column ends at 26 and the bulb begins at 25, so they join without a gap.
  c.Fill(kAccent);
  c.p.drawRect(QRectF(34, 14, 2, 12));
  c.p.drawEllipse(QPointF(35, 28), 3, 3);
  c.Stroke(kAccent, 1.4);
  for (int i = 0; i < 3; ++i) {
    QPainterPath wave;
    const qreal x = 10 + i * 7;
    wave.moveTo(x, 34);
    wave.cubicTo(x - 2, 31, x + 2, 29, x, 26);
    c.p.drawPath(wave);
  }
}

void DrawNozzle(Canvas& c) {
  c.InkHead(QRectF(8, 5, 30, 12));
  c.Droplet(12, 28, 2.2, kWhite);
  c.Droplet(20, 31, 2.2, kWhite);
  c.Droplet(28, 28, 2.2, kAccent);
  c.Droplet(36, 31, 2.2, kWhite);
}

void DrawAutoClean(Canvas& c) {
  c.Droplet(20, 23, 7, kWhite);
  c.Stroke(kAccent, 2.2);
  // A negative span runs clockwise, here from the top at (33.5, 9) through the right and bottom to
  // the left, which leaves the upper left quarter open.
  c.p.drawArc(QRectF(27, 9, 13, 13), 90 * 16, -270 * 16);
  c.Arrow(33.5, 9, 36.5, 9.8, 2.2);
  c.Sparkle(11, 9, 4, kAccent);
}

void DrawEcoInk(Canvas& c) {
  c.Droplet(17, 23, 8, kWhite);
  // A leaf: ink used sparingly.
  QPainterPath leaf;
  // The second curve ends at the starting point, so the leaf is closed without closeSubpath.
  leaf.moveTo(27, 31);
  leaf.cubicTo(27, 20, 33, 14, 41, 12);
  leaf.cubicTo(42, 22, 37, 30, 27, 31);
  c.Fill(kAccent);
  c.p.drawPath(leaf);
  c.Stroke(c.tile, 1.0);
  c.Line(28, 30, 37, 18);
}

// ---- interface and data ----

void DrawInterface(Canvas& c) {
  // A cable plug.
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(10, 11, 18, 16), 3, 3);
  c.p.drawRect(QRectF(28, 14, 7, 10));
  c.Fill(c.tile);
  c.p.drawRect(QRectF(30, 16, 3, 2));
  c.p.drawRect(QRectF(30, 20, 3, 2));
  c.Stroke(kAccent, 2.6);
  c.Line(3, 19, 10, 19);
  c.Fill(kAccent);
  c.p.drawRect(QRectF(35, 15, 6, 2));
  c.p.drawRect(QRectF(35, 21, 6, 2));
}

void DrawBaudRate(Canvas& c) {
  c.Stroke(kWhite, 2.0);
  QPainterPath wave;
  wave.moveTo(5, 19);
  for (int i = 0; i < 4; ++i) {
    // Each pass adds one 9 wide period, a crest and then a trough, starting and ending on y 19 so
    // the periods join. The control points at 9 and 29 are not reached: the curve peaks at 11.5
    // and dips to 26.5.
    const qreal x = 5 + i * 9;
    wave.cubicTo(x + 2.2, 9, x + 2.3, 9, x + 4.5, 19);
    wave.cubicTo(x + 6.7, 29, x + 6.8, 29, x + 9, 19);
  }
  c.p.drawPath(wave);
  c.Stroke(kAccent, 1.8);
  c.Arrow(10, 33, 38, 33, 2.4);
}

void DrawDataFormat(Canvas& c) {
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(4, 9, 38, 20), 3, 3);
  c.Text(QRectF(4, 9, 38, 20), "8N1", 13, true, c.tile);
  c.Fill(kAccent);
  c.p.drawRect(QRectF(4, 31, 38, 2.5));
}

void DrawStopBits(Canvas& c) {
  c.Stroke(kWhite, 2.0);
  QPolygonF bits;
  bits << QPointF(4, 12) << QPointF(9, 12) << QPointF(9, 26) << QPointF(15, 26) << QPointF(15, 12)
       << QPointF(21, 12) << QPointF(21, 26) << QPointF(27, 26) << QPointF(27, 12);
  // A polyline stays open, where drawPolygon would join the last point back to the first. It ends
  // at (27, 12), exactly where the accent line takes over.
  c.p.drawPolyline(bits);
  c.Stroke(kAccent, 2.4);
  c.Line(27, 12, 40, 12);
  c.Fill(kAccent);
  c.p.drawRect(QRectF(31, 20, 8, 8));
}

void DrawHandshake(Canvas& c) {
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(4, 11, 9, 16), 2, 2);
  c.p.drawRoundedRect(QRectF(33, 11, 9, 16), 2, 2);
  c.Stroke(kWhite, 2.0);
  c.Arrow(16, 15, 30, 15, 2.4);
  c.Stroke(kAccent, 2.0);
  c.Arrow(30, 23, 16, 23, 2.4);
}

void DrawBuffer(Canvas& c) {
  // Incoming data filling a memory stack.
  for (int i = 0; i < 4; ++i) {
    c.Fill(i == 0 ? kAccent : kWhite);
    // i = 0 is the bottom cell, at y 27, and the stack grows upwards. A step of 6.5 with a height
    // of 5 leaves gaps of 1.5.
    c.p.drawRoundedRect(QRectF(18, 27 - i * 6.5, 20, 5), 1.2, 1.2);
  }
  c.Stroke(kWhite, 2.2);
  c.Arrow(4, 19, 13, 19, 2.6);
}

void DrawLineFeed(Canvas& c) {
  c.Text(QRectF(4, 4, 24, 14), "CR", 11, true, kWhite);
  c.Stroke(kAccent, 2.4);
  QPainterPath path;
  path.moveTo(38, 6);
  path.lineTo(38, 26);
  path.lineTo(16, 26);
  c.p.drawPath(path);
  // The arrow starts 4 before the end of the path, so its shaft overlaps it and the bend runs into
  // the head without a break.
  c.Arrow(20, 26, 12, 26, 3.0);
}

void DrawHexDump(Canvas& c) {
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(4, 6, 38, 26), 3, 3);
  // The fixed-width font keeps the byte columns of both rows one above the other.
  c.Text(QRectF(5, 7, 36, 12), "1B 0A", 9, true, c.tile, Qt::AlignCenter, "DejaVu Sans Mono");
  c.Text(QRectF(5, 18, 36, 12), "4F 3E", 9, true, c.tile, Qt::AlignCenter, "DejaVu Sans Mono");
  c.Fill(kAccent);
  c.p.drawRect(QRectF(4, 34, 38, 2));
}

// ---- ink-jet maintenance ----

void DrawInkClean(Canvas& c) {
  c.InkHead(QRectF(9, 6, 24, 14));
  // The drop's tip is at 30 - 2 x 3 = 24, below the nozzles that end at 22.2.
  c.Droplet(15, 30, 3.0, kWhite);
  c.Droplet(26, 30, 3.0, kWhite);
  c.Sparkle(37, 10, 5, kAccent);
}

void DrawInkDeepclean(Canvas& c) {
  c.InkHead(QRectF(6, 6, 22, 14));
  c.Droplet(11, 30, 2.6, kWhite);
  c.Droplet(19, 32, 2.6, kWhite);
  c.Droplet(27, 30, 2.6, kWhite);
  c.Sparkle(36, 9, 5, kAccent);
  c.Sparkle(38, 22, 3.5, kAccent);
  c.Sparkle(32, 16, 2.5, kAccent);
}

void DrawInkBearingClean(Canvas& c) {
  // A feed roller being wiped.
  c.Fill(kWhite);
  // The corner radius of 6 is half the height of 12, which makes the roller ends full half
  // circles.
  c.p.drawRoundedRect(QRectF(5, 15, 30, 12), 6, 6);
  c.Fill(c.tile);
  c.p.drawEllipse(QPointF(11, 21), 3.2, 3.2);
  c.Fill(kWhite);
  c.p.drawRect(QRectF(2, 20, 4, 2));
  c.p.drawRect(QRectF(34, 20, 5, 2));
  c.Sparkle(37, 9, 5, kAccent);
  c.Stroke(kAccent, 1.4);
  c.Line(15, 31, 31, 31);
}

void DrawInkHolecheck(Canvas& c) {
  // The nozzle check pattern: staircases of short lines.
  c.Page(QRectF(8, 4, 30, 30), 0);
  c.Stroke(c.tile, 1.4);
  for (int col = 0; col < 3; ++col) {
    for (int i = 0; i < 5; ++i) {
      // Each step moves 1.6 right and 5 down, so the first staircase starts at (11, 7) and its
      // last line at (17.4, 27). The columns are 9 apart.
      const qreal x = 11 + col * 9 + i * 1.6;
      const qreal y = 7 + i * 5;
      c.Line(x, y, x + 3, y);
    }
  }
  c.Stroke(kAccent, 1.6);
  // Lies at 7 + 3 x 5 = 22, the height of the fourth step, so the accent marks that row of the
  // pattern.
  c.Line(30, 22, 36, 22);
}

void DrawInkChangehead(Canvas& c) {
  c.InkHead(QRectF(6, 12, 20, 16));
  c.Stroke(kAccent, 2.2);
  QPainterPath arc;
  arc.moveTo(30, 10);
  arc.cubicTo(38, 10, 40, 18, 37, 24);
  c.p.drawPath(arc);
  // Arrow draws only straight lines, so a short one is set at the lower end of the curve to give
  // it a head.
  c.Arrow(37.5, 23, 35, 28, 2.4);
  c.Stroke(kWhite, 1.8);
  c.Arrow(16, 9, 16, 3, 2.4);
}

void DrawInkChangebox(Canvas& c) {
  // An ink box with its level window and the arrow of the exchange.
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(8, 8, 18, 26), 2, 2);
  c.Fill(c.tile);
  c.p.drawRect(QRectF(11, 18, 12, 13));
  c.Fill(kAccent);
  // The level shares the window's bottom edge at 31 and fills 7 of its 13 units; the window must
  // be painted first.
  c.p.drawRect(QRectF(11, 24, 12, 7));
  c.Fill(kWhite);
  c.p.drawRect(QRectF(14, 4, 6, 4));
  c.Stroke(kAccent, 2.2);
  c.Arrow(30, 26, 30, 10, 2.6);
  c.Stroke(kWhite, 2.2);
  c.Arrow(37, 10, 37, 26, 2.6);
}

void DrawInkAdjust(Canvas& c) {
  // Two passes' bars brought in line.
  c.Fill(kWhite);
  for (int i = 0; i < 4; ++i) c.p.drawRect(QRectF(7 + i * 8, 5, 3, 13));
  c.Fill(kAccent);
  // Same spacing of 8 as the upper bars but starting 1.5 further right, at 8.5 instead of 7, so
  // the offset between the passes can be seen.
  for (int i = 0; i < 4; ++i) c.p.drawRect(QRectF(8.5 + i * 8, 20, 3, 13));
  c.Stroke(kWhite, 1.4);
  c.DoubleArrow(36, 27, 43, 27, 2.0);
}

void DrawInkHorizontal(Canvas& c) {
  // The vertical adjustment: a scale and the print line moved along it.
  c.Stroke(kWhite, 1.6);
  c.Line(9, 4, 9, 34);
  // Seven ticks 4.8 apart, from 5 to 33.8. Even ones reach x 14 and odd ones only 12, like the
  // long and short marks of a ruler.
  for (int i = 0; i < 7; ++i) c.Line(9, 5 + i * 4.8, i % 2 ? 12 : 14, 5 + i * 4.8);
  c.Stroke(kAccent, 2.6);
  c.Line(18, 19, 38, 19);
  c.Stroke(kWhite, 1.8);
  c.Arrow(30, 15, 30, 5, 2.4);
  c.Arrow(30, 23, 30, 33, 2.4);
}

void DrawInkDry(Canvas& c) {
  c.Droplet(14, 24, 7.5, kWhite);
  c.Clock(32, 21, 8.5, kAccent, c.tile);
  c.Stroke(kAccent, 1.6);
}

void DrawInkInquiry(Canvas& c) {
  // Ink level gauge beside a page counter.
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(7, 5, 12, 28), 2, 2);
  c.Fill(c.tile);
  c.p.drawRect(QRectF(9.5, 7.5, 7, 23));
  c.Fill(kAccent);
  // Shares the bottom of the window at 30.5 and is 13.5 high out of 23, so the gauge reads a
  // little over half full.
  c.p.drawRect(QRectF(9.5, 17, 7, 13.5));
  c.Page(QRectF(24, 8, 16, 22), 4);
  c.Text(QRectF(24, 12, 16, 16), "123", 7, true, c.tile);
}

void DrawInkTimer(Canvas& c) {
  c.Fill(kWhite);
  c.p.drawEllipse(QPointF(23, 20), 13.5, 13.5);
  // Painting a smaller disc over the white one leaves a ring 2.5 wide.
  c.Fill(c.tile);
  c.p.drawEllipse(QPointF(23, 20), 11, 11);
  c.Stroke(kWhite, 1.2);
  for (int i = 0; i < 12; ++i) {
    const qreal a = i * M_PI / 6;
    // The ticks lie between radius 9 and 10.5, inside the ring, one every 30 degrees.
    c.Line(23 + 9 * std::cos(a), 20 + 9 * std::sin(a), 23 + 10.5 * std::cos(a), 20 + 10.5 * std::sin(a));
  }
  c.Stroke(kWhite, 2.2);
  c.Line(23, 20, 23, 12);
  c.Stroke(kAccent, 2.2);
  c.Line(23, 20, 29, 23);
}

void DrawInkFirmware(Canvas& c) {
  c.Fill(kWhite);
  c.p.drawRoundedRect(QRectF(11, 8, 24, 22), 2, 2);
  c.Stroke(kWhite, 1.6);
  for (int i = 0; i < 4; ++i) {
    const qreal y = 11 + i * 5.3;
    // The pins end at x 11 and start again at x 35, the edges of the chip body, so they look
    // attached to it.
    c.Line(6, y, 11, y);
    c.Line(35, y, 40, y);
  }
  c.Text(QRectF(11, 8, 24, 22), "FW", 10, true, c.tile);
  c.Fill(kAccent);
  c.p.drawEllipse(QPointF(15, 12), 1.6, 1.6);
}

// ---- mode buttons and the default ----

void DrawModeBase(Canvas& c) {
  // Sliders: the basic settings.
  const qreal knobs[] = {15, 30, 21};
  for (int i = 0; i < 3; ++i) {
    const qreal y = 10 + i * 9;
    // Must be set again on each pass, because the Fill for the previous knob has removed the pen.
    c.Stroke(kWhite, 2.2);
    c.Line(8, y, 38, y);
    c.Fill(i == 1 ? kAccent : kWhite);
    c.p.drawEllipse(QPointF(knobs[i], y), 3.6, 3.6);
  }
}

void DrawModeMaintenance(Canvas& c) {
  // A wrench.
  QPainterPath wrench;
  wrench.addEllipse(QPointF(30, 12), 8, 8);
  QPainterPath handle;
  QPolygonF bar;
  bar << QPointF(26, 13) << QPointF(31, 18) << QPointF(15, 34) << QPointF(10, 29);
  handle.addPolygon(bar);
  handle.closeSubpath();
  // Head and handle are joined before the jaw is cut, so they fill as one shape and the cut
  // applies to both.
  QPainterPath shape = wrench.united(handle);
  QPainterPath jaw;
  jaw.addRect(QRectF(29, 2, 7, 10));
  // The transform applies to points from right to left: move the head's centre to the origin,
  // rotate, move back. With y growing downwards, 45 degrees turns clockwise, so the jaw opens to
  // the upper right, opposite the handle.
  QPainterPath jawRotated = QTransform().translate(30, 12).rotate(45).translate(-30, -12).map(jaw);
  // Unlike the details painted in the tile colour, this is a true cut, so the tile's gradient
  // shows through.
  shape = shape.subtracted(jawRotated);
  c.Fill(kWhite);
  c.p.drawPath(shape);
  c.Fill(kAccent);
  c.p.drawEllipse(QPointF(13, 30.5), 1.8, 1.8);
}

void DrawModeAdvanced(Canvas& c) {
  c.Gear(18, 20, 12, 8, kWhite, c.tile);
  // A warning mark: meant for technicians.
  QPolygonF tri;
  tri << QPointF(35, 13) << QPointF(43, 31) << QPointF(27, 31);
  // The triangle starts at x 27 and the gear reaches 30, so it is drawn second to lie in front.
  c.Fill(kAccent);
  c.p.drawPolygon(tri);
  c.Stroke(c.tile, 2.0);
  c.Line(35, 19, 35, 25);
  c.Fill(c.tile);
  c.p.drawEllipse(QPointF(35, 28.2), 1.1, 1.1);
}

void DrawDefaultSettings(Canvas& c) {
  c.Gear(20, 19, 12.5, 8, kWhite, c.tile);
  // The small gear overlaps the large one and is painted over it, so the order of these two calls
  // decides which is in front.
  c.Gear(35, 27, 6.5, 6, kAccent, c.tile);
}

// A new picture needs a draw function and a row here. The table is built on the first call and
// then kept, so the returned reference stays valid; its order is the order of the contact sheet.
// Duplicate names are not checked here.
const std::vector<Icon>& Icons() {
  static const std::vector<Icon> icons = {
      {"100_Settings", kDefault, DrawDefaultSettings},
      {"Mode_Base", kModeBase, DrawModeBase},
      {"Mode_Maintenance", kModeMaintenance, DrawModeMaintenance},
      {"Mode_Advanced", kModeAdvanced, DrawModeAdvanced},
      // print look and characters
      {"Density", kPrint, DrawDensity},
      {"Speed", kPrint, DrawSpeed},
      {"CodePage", kPrint, DrawCodePage},
      {"Charset", kPrint, DrawCharset},
      {"Font", kPrint, DrawFont},
      {"FontSet", kPrint, DrawFontSet},
      {"Pitch", kPrint, DrawPitch},
      {"ZeroStyle", kPrint, DrawZeroStyle},
      {"Proportional", kPrint, DrawProportional},
      {"Quality", kPrint, DrawQuality},
      // paper, positions and margins
      {"LineSpacing", kPaper, DrawLineSpacing},
      {"TopOfForm", kPaper, DrawTopOfForm},
      {"LeftMargin", kPaper, DrawLeftMargin},
      {"PrintPosition", kPaper, DrawPrintPosition},
      {"PageHeight", kPaper, DrawPageHeight},
      {"PaperType", kPaper, DrawPaperType},
      {"PaperSize", kPaper, DrawPaperSize},
      {"FeedAdjust", kPaper, DrawFeedAdjust},
      {"Cutter", kPaper, DrawCutter},
      {"Media", kPaper, DrawMedia},
      {"PassbookFold", kPaper, DrawPassbookFold},
      {"SkipLines", kPaper, DrawSkipLines},
      {"Eject", kPaper, DrawEject},
      {"CopyMode", kPaper, DrawCopyMode},
      // mechanism, sensors and power
      {"PaperSensor", kMechanism, DrawPaperSensor},
      {"EdgeSensor", kMechanism, DrawEdgeSensor},
      {"Beeper", kMechanism, DrawBeeper},
      {"HeadGap", kMechanism, DrawHeadGap},
      {"BiAlign", kMechanism, DrawBiAlign},
      {"Direction", kMechanism, DrawDirection},
      {"PowerSave", kMechanism, DrawPowerSave},
      {"HeadHeat", kMechanism, DrawHeadHeat},
      {"Nozzle", kMechanism, DrawNozzle},
      {"AutoClean", kMechanism, DrawAutoClean},
      {"EcoInk", kMechanism, DrawEcoInk},
      // interface and data
      {"Interface", kData, DrawInterface},
      {"BaudRate", kData, DrawBaudRate},
      {"DataFormat", kData, DrawDataFormat},
      {"StopBits", kData, DrawStopBits},
      {"Handshake", kData, DrawHandshake},
      {"Buffer", kData, DrawBuffer},
      {"LineFeed", kData, DrawLineFeed},
      {"HexDump", kData, DrawHexDump},
      // ink-jet maintenance
      {"Ink_Clean", kInk, DrawInkClean},
      {"Ink_Deepclean", kInk, DrawInkDeepclean},
      {"Ink_Bearing_Clean", kInk, DrawInkBearingClean},
      {"Ink_Holecheck", kInk, DrawInkHolecheck},
      {"Ink_Changehead", kInk, DrawInkChangehead},
      {"Ink_Changebox", kInk, DrawInkChangebox},
      {"Ink_Adjust", kInk, DrawInkAdjust},
      {"Ink_Horizontal", kInk, DrawInkHorizontal},
      {"Ink_Dry", kInk, DrawInkDry},
      {"Ink_Inquiry", kInk, DrawInkInquiry},
      {"Ink_Timer", kInk, DrawInkTimer},
      {"Ink_Firmware", kInk, DrawInkFirmware},
  };
  return icons;
}

QImage Render(const Icon& icon) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32);
  // A new QImage has undefined contents. Clearing it also keeps the area outside the rounded
  // corners transparent.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // The tile: a rounded square with a slight light fall from the top and a darker rim.
  const QRectF tile(0.5, 0.5, kWidth - 1.0, kHeight - 1.0);
  QLinearGradient fall(0, 0, 0, kHeight);
  fall.setColorAt(0, icon.colour.lighter(118));
  fall.setColorAt(1, icon.colour.darker(108));
  // The tile rectangle is inset by half a pixel, so this 1 wide rim covers the outermost pixel row
  // and column exactly instead of blurring over two.
  p.setPen(QPen(icon.colour.darker(135), 1.0));
  p.setBrush(fall);
  p.drawRoundedRect(tile, 6, 6);
  // The tile's rim pen and gradient brush are still set at this point, so a pictogram must choose
  // its own before the first shape.
  Canvas canvas{p, icon.colour};
  icon.draw(canvas);
  // Ends painting before the image is returned, so no painter is still active on it.
  p.end();
  return image;
}

// Every picture at four times its size with its name, eight to a row.
QImage ContactSheet(const std::vector<std::pair<std::string, QImage>>& images) {
  // The extra 20 and 30 leave room for margins and for the row with the name: a cell is 204 x 182.
  constexpr int kScale = 4, kColumns = 8, kCellW = kWidth * kScale + 20, kCellH = kHeight * kScale + 30;
  // Rounds up so that a partly filled last row still gets space: 17 pictures give (17 + 7) / 8 = 3
  // rows.
  const int rows = (static_cast<int>(images.size()) + kColumns - 1) / kColumns;
  QImage sheet(kColumns * kCellW, rows * kCellH, QImage::Format_ARGB32);
  sheet.fill(QColor(0xF0, 0xF0, 0xF0));
  QPainter p(&sheet);
  QFont f("DejaVu Sans");
  f.setPixelSize(12);
  p.setFont(f);
  for (size_t i = 0; i < images.size(); ++i) {
    // The column is the remainder and the row the quotient. Picture 9 is in column 1, row 1, and
    // so starts at (214, 188).
    const int x = static_cast<int>(i % kColumns) * kCellW + 10;
    const int y = static_cast<int>(i / kColumns) * kCellH + 6;
    // Without the smooth transform hint the painter does not interpolate, so the enlarged pixels
    // stay sharp and can be judged one by one.
    p.drawImage(QRect(x, y, kWidth * kScale, kHeight * kScale), images[i].second);
    // The picture again at its real size, below the enlarged one, with the name beginning 6 to its
    // right.
    p.drawImage(QPoint(x, y + kHeight * kScale + 4), images[i].second);
    p.setPen(Qt::black);
    p.drawText(QRect(x + kWidth + 6, y + kHeight * kScale + 4, kCellW - kWidth - 16, 20), Qt::AlignLeft,
               QString::fromStdString(images[i].first));
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before any picture is rendered, since Qt needs the application object for drawing
  // text with fonts.
  QGuiApplication app(argc, argv);
  return talvoris::RunPictureGenerator(
      "talvoris-make-icons",
      [] {
        talvoris::NamedImages images;
        // Keeps the table's order, pairing each name with its finished image; ContactSheet takes
        // these same pairs.
        for (const Icon& icon : Icons()) images.emplace_back(icon.name, Render(icon));
        return images;
      },
      ContactSheet);
}
