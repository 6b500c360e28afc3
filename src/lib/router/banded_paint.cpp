/*
 * Draws the transformed image one horizontal band of `area` at a time, each band clipped and drawn
 * with the full transform.
 */
#include "lib/router/banded_paint.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// Device rows per band: one span per row, well below the engine's split.
constexpr int kBandRows = 64;
} // namespace

void drawImageInBands(QPainter &painter, const QRect &area, const QTransform &transform, const QImage &image) {
    // Bands are counted in logical rows. At a device pixel ratio of 2, the 64 device rows become
    // 32 logical rows per band; a ratio below 1 counts as 1.
    const qreal ratio = painter.device() ? std::max<qreal>(1, painter.device()->devicePixelRatioF()) : 1;
    const int rows = std::max(1, int(std::floor(kBandRows / ratio)));
    for (int top = area.top(); top <= area.bottom(); top += rows) {
        painter.save();
        painter.setClipRect(QRect(area.left(), top, area.width(), std::min(rows, area.bottom() + 1 - top)),
                            Qt::IntersectClip);
        painter.setTransform(transform, true);
        painter.drawImage(0, 0, image);
        painter.restore();
    }
}
