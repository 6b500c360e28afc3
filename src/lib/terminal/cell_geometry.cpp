/*
 * Converts between view pixels and terminal cells for a TermCellGeometry, and sizes a grid to a
 * view; cellAt and edgeAt clamp to the shown cells, so points outside land on the nearest edge
 * cell.
 */
#include "lib/terminal/cell_geometry.h"

#include <algorithm>
#include <cmath>

TermPos TermCellGeometry::cellAt(QPointF point) const {
    int col = int(std::floor((point.x() - origin.x()) / cellWidth));
    int row = int(std::floor((point.y() - origin.y()) / cellHeight));
    return TermPos{firstRow + std::clamp(row, 0, rows - 1), std::clamp(col, 0, cols - 1)};
}

QPointF TermCellGeometry::pixelOf(TermPos pos) const {
    return QPointF(origin.x() + pos.col * cellWidth, origin.y() + (pos.row - firstRow) * cellHeight);
}

TermPos TermCellGeometry::edgeAt(QPointF point) const {
    // Rounding picks the nearest edge: with cellWidth 8, a point 13 pixels right of origin gives
    // 1.625, so edge 2, while cellAt's floor gives cell 1.
    int col = int(std::lround((point.x() - origin.x()) / cellWidth));
    int row = int(std::floor((point.y() - origin.y()) / cellHeight));
    return TermPos{firstRow + std::clamp(row, 0, rows - 1), std::clamp(col, 0, cols)};
}

QSize cellsThatFit(QSizeF size, double padding, double cellWidth, double cellHeight) {
    if (cellWidth <= 0 || cellHeight <= 0) {
        return QSize(1, 1);
    }
    // Width 100, padding 2, cellWidth 8: (100 - 4) / 8 = 12 columns.
    int cols = int(std::floor((size.width() - 2 * padding) / cellWidth));
    int rows = int(std::floor((size.height() - 2 * padding) / cellHeight));
    return QSize(std::max(1, cols), std::max(1, rows));
}
