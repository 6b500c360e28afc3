#include "shared/paint_cache.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <cstring>
#include <memory>

namespace paint_cache {

namespace {

// Limits of what is kept; past them everything is dropped and made anew.
constexpr qsizetype kMaxLines = 4096;
constexpr qsizetype kMaxElided = 8192;
constexpr qsizetype kMaxShapeBytes = 12 * 1024 * 1024;
// Shapes up to this many pixels are kept from their first paint on, larger
// ones after this many paints.
constexpr int kSmallShapePixels = 64 * 64;
constexpr int kLargeShapePaintsBeforeKept = 2;

struct Shape {
    // Zeroed as a whole, so that two keys of the same shape are equal bytes.
    int kind;
    int width;
    int height;
    int antialiased;
    double x;
    double y;
    double w;
    double h;
    double radius;
    double penWidth;
    quint64 fill;
    quint64 penColor;
    int penStyle;
    int padding;
};

struct Cache {
    QHash<QString, std::shared_ptr<QTextLayout>> lines;
    QHash<QString, QString> elided;
    QHash<QByteArray, QImage> shapes;
    // Large shapes painted, not yet kept, and how often.
    QHash<QByteArray, int> seen;
    qsizetype shapeBytes = 0;

    Cache() {
        QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp, [] { paint_cache::clear(); });
    }
};

Cache &cache() {
    static Cache made;
    return made;
}

QString fontKey(const QFont &font, const QPaintDevice *device) {
    return font.key() + u'@' + QString::number(device ? device->logicalDpiY() : 0) + u'\x1f';
}

const QTextLayout &laidOut(const QFont &font, const QPaintDevice *device, const QString &text) {
    Cache &c = cache();
    const QString key = fontKey(font, device) + text;
    if (const auto known = c.lines.constFind(key); known != c.lines.cend()) {
        return **known;
    }
    if (c.lines.size() >= kMaxLines) {
        c.lines.clear();
    }
    auto layout = std::make_shared<QTextLayout>(text, font, device);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    layout->setTextOption(option);
    // The glyphs stay with the layout for every later paint.
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    return **c.lines.insert(key, std::move(layout));
}

// Whether the painter puts an image made once where a shape drawn now
// would go: device pixels one to one, moved by whole pixels, the usual
// composition.
bool copiesImages(const QPainter &painter) {
    const QTransform &t = painter.deviceTransform();
    return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy()) &&
           painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

// Draws a shape (painted by `paint` in coordinates of `area`'s top left)
// through an image of `area` made once per key. A large shape is drawn
// directly the first two times it is asked for and kept from the third on:
// a page's first frame, with cards of their own sizes, does not pay for
// images; the frames after it (a crossfade repaints the page beneath it)
// and rows of one size do.
template <typename Paint>
void drawThroughImage(QPainter &painter, const QRect &area, Shape key, Paint paint) {
    Cache &c = cache();
    key.width = area.width();
    key.height = area.height();
    key.antialiased = painter.testRenderHint(QPainter::Antialiasing) ? 1 : 0;
    const QByteArray bytes(reinterpret_cast<const char *>(&key), sizeof key);
    auto known = c.shapes.constFind(bytes);
    if (known == c.shapes.cend() && area.width() * area.height() > kSmallShapePixels &&
        c.seen.value(bytes) < kLargeShapePaintsBeforeKept) {
        if (c.seen.size() >= kMaxLines) {
            c.seen.clear();
        }
        ++c.seen[bytes];
        painter.save();
        painter.translate(area.topLeft());
        painter.setClipRect(QRect(QPoint(0, 0), area.size()), Qt::IntersectClip);
        paint(painter);
        painter.restore();
        return;
    }
    if (known == c.shapes.cend()) {
        QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, key.antialiased != 0);
            paint(p);
        }
        if (c.shapeBytes + image.sizeInBytes() > kMaxShapeBytes) {
            c.shapes.clear();
            c.shapeBytes = 0;
        }
        c.shapeBytes += image.sizeInBytes();
        known = c.shapes.insert(bytes, std::move(image));
    }
    painter.drawImage(area.topLeft(), *known);
}

Shape blankShape() {
    Shape key;
    std::memset(&key, 0, sizeof key);
    return key;
}

} // namespace

void drawLine(QPainter &painter, const QRectF &r, int flags, const QString &text) {
    // Lines are laid out left to right, as the painter does with
    // Qt::TextForceLeftToRight and in a left-to-right painter.
    constexpr int handled =
        Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask | Qt::TextSingleLine | Qt::TextForceLeftToRight;
    const bool plain = (flags & ~handled) == 0 && painter.layoutDirection() == Qt::LeftToRight &&
                       !(flags & (Qt::AlignJustify | Qt::AlignBaseline)) &&
                       !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) &&
                       !text.contains(QLatin1Char('\t')) && !text.contains(QChar::LineSeparator);
    if (!plain) {
        painter.drawText(r, flags, text);
        return;
    }
    if (text.isEmpty()) {
        return;
    }
    const QTextLayout &layout = laidOut(painter.font(), painter.device(), text);
    if (layout.lineCount() != 1) {
        painter.drawText(r, flags, text);
        return;
    }
    // Placed as the painter places a line of text in a rectangle.
    const QTextLine line = layout.lineAt(0);
    const qreal height = line.ascent() + line.descent();
    const qreal width = line.naturalTextWidth();
    const qreal advance = line.horizontalAdvance();
    qreal yoff = 0;
    if (flags & Qt::AlignBottom) {
        yoff = r.height() - height;
    } else if (flags & Qt::AlignVCenter) {
        yoff = (r.height() - height) / 2;
    }
    qreal boundsX = 0;
    qreal xoff = 0;
    if (flags & Qt::AlignRight) {
        boundsX = r.width() - width;
        xoff = r.width() - advance;
    } else if (flags & Qt::AlignHCenter) {
        boundsX = (r.width() - width) / 2;
        xoff = (r.width() - advance) / 2;
    }
    const bool clip = !r.contains(QRectF(r.x() + boundsX, r.y() + yoff, width, height));
    if (clip) {
        painter.save();
        painter.setClipRect(r, Qt::IntersectClip);
    }
    line.draw(&painter, QPointF(r.x() + xoff, r.y() + yoff));
    if (clip) {
        painter.restore();
    }
}

QString elided(const QFont &font, const QString &text, int width) {
    Cache &c = cache();
    const QString key = font.key() + u'\x1f' + QString::number(width) + u'\x1f' + text;
    if (const auto known = c.elided.constFind(key); known != c.elided.cend()) {
        return *known;
    }
    if (c.elided.size() >= kMaxElided) {
        c.elided.clear();
    }
    return *c.elided.insert(key, QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
}

void drawRoundedRect(QPainter &painter, const QRectF &shape, double radius, const QColor &fill, const QPen &pen,
                     const QRect &clip) {
    if (!copiesImages(painter) || (pen.style() != Qt::NoPen && pen.style() != Qt::SolidLine) ||
        pen.brush().style() != Qt::SolidPattern) {
        painter.save();
        if (!clip.isEmpty()) {
            painter.setClipRect(clip, Qt::IntersectClip);
        }
        painter.setPen(pen);
        painter.setBrush(fill);
        painter.drawRoundedRect(shape, radius, radius);
        painter.restore();
        return;
    }
    const double reach = pen.style() == Qt::NoPen ? 0 : std::max(1.0, pen.widthF());
    QRect area = clip;
    if (area.isEmpty()) {
        const QRectF outer = shape.adjusted(-reach - 1, -reach - 1, reach + 1, reach + 1);
        area = QRect(QPoint(int(std::floor(outer.left())), int(std::floor(outer.top()))),
                     QPoint(int(std::ceil(outer.right())), int(std::ceil(outer.bottom()))));
    }
    const QRectF local = shape.translated(-area.topLeft());
    Shape key = blankShape();
    key.kind = 1;
    key.x = local.x();
    key.y = local.y();
    key.w = local.width();
    key.h = local.height();
    key.radius = radius;
    key.fill = fill.rgba64();
    if (pen.style() != Qt::NoPen) {
        key.penStyle = 1;
        key.penWidth = pen.widthF();
        key.penColor = pen.color().rgba64();
    }
    drawThroughImage(painter, area, key, [&](QPainter &p) {
        p.setPen(pen);
        p.setBrush(fill);
        p.drawRoundedRect(local, radius, radius);
    });
}

void drawCircle(QPainter &painter, const QPointF &centre, double radius, const QColor &fill) {
    if (!copiesImages(painter)) {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(centre, radius, radius);
        painter.restore();
        return;
    }
    const QRect area(QPoint(int(std::floor(centre.x() - radius - 1)), int(std::floor(centre.y() - radius - 1))),
                     QPoint(int(std::ceil(centre.x() + radius + 1)), int(std::ceil(centre.y() + radius + 1))));
    const QPointF local = centre - QPointF(area.topLeft());
    Shape key = blankShape();
    key.kind = 2;
    key.x = local.x();
    key.y = local.y();
    key.radius = radius;
    key.fill = fill.rgba64();
    drawThroughImage(painter, area, key, [&](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(local, radius, radius);
    });
}

void clear() {
    Cache &c = cache();
    c.lines.clear();
    c.elided.clear();
    c.shapes.clear();
    c.seen.clear();
    c.shapeBytes = 0;
}

} // namespace paint_cache
