#pragma once

#include "lib/terminal/terminal_cell.h"

#include <QPointF>
#include <QSize>
#include <QSizeF>

// Where the cells of a terminal lie in a view's pixels: every cell is
// cellWidth x cellHeight, the cell at (firstRow, 0) has its top left corner at
// `origin`, and the view shows `rows` rows of `cols` cells from absolute row
// `firstRow` on (the history rows above the screen when the view is scrolled
// back).
struct TermCellGeometry {
    double cellWidth = 8;
    double cellHeight = 16;
    QPointF origin;
    int firstRow = 0;
    int cols = 80;
    int rows = 24;

    // The cell under a point, clamped to the cells shown.
    TermPos cellAt(QPointF point) const;
    // The top left corner of a cell.
    QPointF pixelOf(TermPos pos) const;
    // The cell edge nearest to a point on its row: col runs 0..cols (cols is
    // the right edge of the last cell).
    TermPos edgeAt(QPointF point) const;
};

// How many whole cells fit into `size` less `padding` on every side; each
// count is at least 1.
QSize cellsThatFit(QSizeF size, double padding, double cellWidth, double cellHeight);
