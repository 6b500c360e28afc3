// Painting from kept work draws what the painter draws itself: a line of
// text laid out once lands on the same pixels as QPainter::drawText in the
// same rectangle, and a round shape copied from an image made once matches
// the shape drawn directly (to the rounding of one blend).
#include "shared/paint_cache.h"

#include "shared/icons.h"
#include "shared/widgets/themed.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <cstdlib>
#include <functional>

namespace {

// Every picture starts from the same dark fill with both antialiasing hints on, so the direct and
// kept paths differ only in the drawing call that the paint function makes.
QImage painted(const std::function<void(QPainter &)> &paint, QSize size = QSize(220, 60)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x20, 0x24, 0x2a));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint(p);
    return image;
}

// The largest difference of one channel between two pictures.
int largestDifference(const QImage &a, const QImage &b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb pa = a.pixel(x, y);
            const QRgb pb = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(pa) - qRed(pb)), std::abs(qGreen(pa) - qGreen(pb)),
                                std::abs(qBlue(pa) - qBlue(pb))});
        }
    }
    return largest;
}

// One line to draw: its text, the rectangle to draw it in, the Qt alignment and text flags, and
// the font's height in pixels.
struct LineCase {
    const char *text;
    QRectF rect;
    int flags;
    int pixelSize;
};

// Each case is drawn directly once, then through drawLine twice. The first drawLine lays the line
// out and the second draws from that kept layout, and both must match the direct picture pixel for
// pixel.
TEST(PaintCache, aLineLandsWhereThePainterPutsIt) {
    const LineCase cases[] = {
        {"agent 17", QRectF(10, 10, 200, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, 14},
        {"claude> working on step 4", QRectF(4, 3, 150, 25), Qt::AlignLeft | Qt::AlignVCenter, 13},
        {"idle", QRectF(20, 5, 90, 28), Qt::AlignCenter | Qt::TextSingleLine, 12},
        {"Right", QRectF(0, 0, 200, 40), Qt::AlignRight | Qt::AlignBottom, 15},
        {"Top left", QRectF(0.5, 0.5, 120, 30), Qt::AlignLeft | Qt::AlignTop, 16},
        // Taller than its rectangle: clipped to it, as the painter does.
        {"Clipped", QRectF(10, 20, 100, 8), Qt::AlignLeft | Qt::AlignVCenter, 18},
        {"Größe – 日本語 · ünïcode", QRectF(2, 10, 210, 30), Qt::AlignLeft | Qt::AlignVCenter, 14},
    };
    for (const LineCase &c : cases) {
        // A pixel size, not a point size, fixes the glyph height apart from the device's
        // resolution, so both paths lay out the same glyphs.
        QFont font(QStringLiteral("Inter"));
        font.setPixelSize(c.pixelSize);
        const QString text = QString::fromUtf8(c.text);
        // The same font and pen are set before either path runs, so only the kept flag decides
        // which drawing call is made.
        auto draw = [&](bool kept) {
            return painted([&](QPainter &p) {
                p.setFont(font);
                p.setPen(QColor(0xe6, 0xe1, 0xe5));
                if (kept) {
                    paint_cache::drawLine(p, c.rect, c.flags, text);
                } else {
                    p.drawText(c.rect, c.flags, text);
                }
            });
        };
        // The direct picture is made once and serves as the reference for both the first kept draw
        // and the repeated one.
        const QImage direct = draw(false);
        EXPECT_EQ(largestDifference(direct, draw(true)), 0) << c.text;
        // Drawn again from what was kept.
        EXPECT_EQ(largestDifference(direct, draw(true)), 0) << c.text;
    }
}

// The icon rectangle starts at x = 13.5, so the kept glyph has to land on the same fractional
// position as the painter's own centring, not on a rounded pixel.
TEST(PaintCache, anIconGlyphLandsWhereThePainterPutsIt) {
    const QFont font = materialIconFont(24);
    const QString glyph = materialIconText(MaterialIcon::more_vert);
    const QRectF rect(13.5, 7, 24, 24);
    auto draw = [&](bool kept) {
        return painted([&](QPainter &p) {
            p.setFont(font);
            p.setPen(QColor(0xca, 0xc4, 0xd0));
            if (kept) {
                paint_cache::drawLine(p, rect, Qt::AlignCenter, glyph);
            } else {
                p.drawText(rect, Qt::AlignCenter, glyph);
            }
        });
    };
    EXPECT_EQ(largestDifference(draw(false), draw(true)), 0);
}

// Elision must agree exactly with QFontMetrics::elidedText at ElideRight. The widths include 0 and
// 2000, which is wider than the whole text, so the result there is expected to be the text
// unchanged.
TEST(PaintCache, anElidedLineIsTheFontsElision) {
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(14);
    const QString text = QStringLiteral("a summary far too long for the room it is given in the row");
    for (const int width : {0, 20, 80, 200, 2000}) {
        EXPECT_EQ(paint_cache::elided(font, text, width), QFontMetrics(font).elidedText(text, Qt::ElideRight, width))
            << width;
    }
}

// Kept shapes are allowed a difference of 2 per channel, because compositing a stored image adds
// one more blend and its rounding. A null QRect for clip means the shape is not clipped.
TEST(PaintCache, roundShapesMatchTheShapesDrawnDirectly) {
    struct ShapeCase {
        QRectF shape;
        double radius;
        QColor fill;
        QPen pen;
        QRect clip;
    };
    const ShapeCase cases[] = {
        {QRectF(10.5, 6.5, 180, 44), 12, QColor(0x2b, 0x29, 0x30), QPen(Qt::NoPen), QRect()},
        {QRectF(4, 4, 60, 28), 14, QColor(0x3f, 0xb9, 0x50, 40), QPen(QColor(0x3f, 0xb9, 0x50), 1), QRect()},
        // One row of a grouped card: the shape runs past the row and is cut.
        {QRectF(10.5, -13, 180, 100), 12, QColor(0x2b, 0x29, 0x30), QPen(Qt::NoPen), QRect(10, 10, 181, 30)},
        {QRectF(20.25, 8.75, 90.5, 40), 16, QColor(0, 0, 0, 10), QPen(Qt::NoPen), QRect()},
    };
    for (const ShapeCase &c : cases) {
        // save and restore keep the clip and brush inside this one drawing, the same state the
        // kept call starts from.
        const QImage direct = painted([&](QPainter &p) {
            p.save();
            if (!c.clip.isEmpty()) {
                p.setClipRect(c.clip, Qt::IntersectClip);
            }
            p.setPen(c.pen);
            p.setBrush(c.fill);
            p.drawRoundedRect(c.shape, c.radius, c.radius);
            p.restore();
        });
        // Drawn directly, then kept, then from what was kept.
        for (int round = 0; round < 4; ++round) {
            const QImage kept =
                painted([&](QPainter &p) { paint_cache::drawRoundedRect(p, c.shape, c.radius, c.fill, c.pen, c.clip); });
            EXPECT_LE(largestDifference(direct, kept), 2) << c.shape.x() << "," << c.shape.y();
        }
    }
    // A centre at y = 30.5 puts the circle half a pixel off the grid, which a kept image has to
    // reproduce.
    const QImage circle = painted([](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd9, 0x77, 0x57, 41));
        p.drawEllipse(QPointF(40, 30.5), 18, 18);
    });
    const QImage keptCircle =
        painted([](QPainter &p) { paint_cache::drawCircle(p, QPointF(40, 30.5), 18, QColor(0xd9, 0x77, 0x57, 41)); });
    EXPECT_LE(largestDifference(circle, keptCircle), 2);
}

// Under a 1.5 scale the kept and direct pictures must be identical, so drawRoundedRect is expected
// to draw straight through the painter rather than composite a picture made at the unscaled size.
TEST(PaintCache, aPainterThatScalesGetsTheShapeDrawnDirectly) {
    auto draw = [](bool kept) {
        return painted([&](QPainter &p) {
            p.scale(1.5, 1.5);
            if (kept) {
                paint_cache::drawRoundedRect(p, QRectF(5.5, 5.5, 100, 25), 10, QColor(0x60, 0x5d, 0x66));
            } else {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0x60, 0x5d, 0x66));
                p.drawRoundedRect(QRectF(5.5, 5.5, 100, 25), 10, 10);
            }
        });
    };
    EXPECT_EQ(largestDifference(draw(false), draw(true)), 0);
}

// A TextLabel grabbed as a widget must equal a plain-text QLabel under the same font, palette,
// alignment, contents margins, margin and size.
TEST(PaintCache, aLabelOfOneLineLooksAsTheToolkitsLabel) {
    struct LabelCase {
        const char *text;
        Qt::Alignment alignment;
        QMargins contents;
        int margin;
        QSize size;
    };
    const LabelCase cases[] = {
        {"Current Work", Qt::AlignLeft | Qt::AlignVCenter, {}, 0, {200, 30}},
        {"PROJECTS", Qt::AlignLeft | Qt::AlignVCenter, {24, 16, 24, 8}, 0, {280, 44}},
        {"Centred", Qt::AlignCenter, {}, 3, {150, 40}},
        {"right", Qt::AlignRight | Qt::AlignTop, {2, 2, 2, 2}, 0, {120, 24}},
        {"Größe · 日本語", Qt::AlignLeft | Qt::AlignVCenter, {}, 0, {220, 26}},
    };
    for (const LabelCase &c : cases) {
        QFont font(QStringLiteral("Inter"));
        font.setPixelSize(14);
        QPalette palette;
        palette.setColor(QPalette::WindowText, QColor(0xe6, 0xe1, 0xe5));
        palette.setColor(QPalette::Window, QColor(0x20, 0x24, 0x2a));
        auto prepare = [&](QLabel &label) {
            label.setFont(font);
            label.setPalette(palette);
            label.setAutoFillBackground(true);
            label.setAlignment(c.alignment);
            label.setContentsMargins(c.contents);
            label.setMargin(c.margin);
            label.resize(c.size);
            return label.grab().toImage();
        };
        // PlainText keeps QLabel from treating its text as rich text, so both labels show the same
        // characters.
        QLabel plain;
        plain.setTextFormat(Qt::PlainText);
        plain.setText(QString::fromUtf8(c.text));
        TextLabel ours(QString::fromUtf8(c.text));
        // prepare applies identical settings to both labels before grabbing them, so any
        // difference comes from how each one paints.
        const QImage expected = prepare(plain);
        EXPECT_EQ(largestDifference(expected, prepare(ours)), 0) << c.text;
    }
}

} // namespace
