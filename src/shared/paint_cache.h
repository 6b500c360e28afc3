#pragma once

// Painting that repeats the same work on every frame, done once and kept:
// lines of text laid out with their glyphs (shaping a line costs more than
// drawing it), and antialiased round shapes as images per size and colour
// (a large antialiased fill also wakes the toolkit's painting threads; a
// finished image is copied on the painting thread alone). What these draw
// is what the painter's own calls of the same name draw.
#include <QColor>
#include <QPen>
#include <QRect>
#include <QString>

class QFont;
class QPainter;

namespace paint_cache {

// As QPainter::drawText(rect, flags, text) for one line in the painter's
// font and pen (no mnemonics, tabs or wrapping; line breaks are the
// caller's), from a layout made once per font and text.
void drawLine(QPainter &painter, const QRectF &rect, int flags, const QString &text);

// As QFontMetrics(font).elidedText(text, Qt::ElideRight, width), worked out
// once per font, width and text.
QString elided(const QFont &font, const QString &text, int width);

// As painter.drawRoundedRect(shape, radius, radius) with `fill` as the brush
// and `pen`, clipped to `clip` when it is not empty, with the painter's
// antialiasing, opacity and clip.
void drawRoundedRect(QPainter &painter, const QRectF &shape, double radius, const QColor &fill,
                     const QPen &pen = QPen(Qt::NoPen), const QRect &clip = QRect());

// As painter.drawEllipse(centre, radius, radius) with `fill` as the brush
// and no pen.
void drawCircle(QPainter &painter, const QPointF &centre, double radius, const QColor &fill);

// Forgets everything kept (the fonts changed); also done on its own when
// the fonts of the application change.
void clear();

} // namespace paint_cache
