#pragma once

#include <QRect>
#include <QTransform>

class QImage;
class QPainter;

// As painter.setTransform(transform, true) and painter.drawImage(0, 0,
// image) over `area` (in the painter's coordinates), pixel for pixel, drawn
// in bands of a few dozen device rows. The raster engine fills a transformed
// image span by span, and it hands a fill of more than about a hundred spans
// to its thread pool in pieces and waits for them; on a loaded machine that
// wait, paid on every frame of a zoom, costs the UI thread more than the
// fill. A band's spans stay below that, so the fill runs where it is asked
// for.
void drawImageInBands(QPainter &painter, const QRect &area, const QTransform &transform, const QImage &image);
