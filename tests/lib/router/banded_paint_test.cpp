#include "lib/router/banded_paint.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

// A picture with edges, gradients and transparency, so that any difference
// in filtering shows.
QImage sourcePicture(QImage::Format format) {
    QImage image(400, 300, format);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 400, 300);
    gradient.setColorAt(0, QColor(20, 140, 220));
    gradient.setColorAt(1, QColor(240, 90, 30, 180));
    p.fillRect(QRect(0, 0, 400, 300), gradient);
    p.setPen(QPen(Qt::white, 1.5));
    for (int i = 0; i < 40; ++i) {
        p.drawLine(QPointF(i * 10.3, 0), QPointF(400 - i * 7.1, 300));
    }
    p.setBrush(QColor(10, 200, 120, 140));
    p.drawEllipse(QRectF(60.5, 40.25, 210, 170));
    return image;
}

QTransform zoomAbout(QSizeF size, double scale) {
    QTransform t;
    t.translate(size.width() / 2, size.height() / 2);
    t.scale(scale, scale);
    t.translate(-size.width() / 2, -size.height() / 2);
    return t;
}

struct Case {
    QImage::Format target;
    double scale;
    double opacity;
    bool smooth;
};

} // namespace

// The zoom of a change of page, drawn band by band, is the same picture, to
// the bit, as one draw of the whole: on both kinds of window surface, zooming
// in and out, opaque and fading, filtered or not.
TEST(BandedPaint, BandsGiveThePictureOfOneDraw) {
    const Case cases[] = {
        {QImage::Format_RGB32, 1.0, 1.0, true},
        {QImage::Format_RGB32, 1.0137, 0.83, true},
        {QImage::Format_ARGB32_Premultiplied, 1.05, 0.2, true},
        {QImage::Format_ARGB32_Premultiplied, 0.9613, 0.55, true},
        {QImage::Format_RGB32, 1.031, 1.0, false},
        {QImage::Format_ARGB32_Premultiplied, 0.95, 0.7, false},
    };
    const QImage picture = sourcePicture(QImage::Format_ARGB32_Premultiplied);
    const QImage opaque = sourcePicture(QImage::Format_RGB32);
    for (const Case &c : cases) {
        for (const QImage *source : {&picture, &opaque}) {
            SCOPED_TRACE(testing::Message() << "target " << c.target << " scale " << c.scale << " opacity "
                                            << c.opacity << " smooth " << c.smooth << " source "
                                            << source->format());
            QImage whole(430, 331, c.target);
            whole.fill(QColor(30, 33, 40));
            QImage banded = whole;
            const QTransform zoom = zoomAbout(whole.size(), c.scale);
            {
                QPainter p(&whole);
                p.setRenderHint(QPainter::SmoothPixmapTransform, c.smooth);
                p.setOpacity(c.opacity);
                p.setTransform(zoom);
                p.drawImage(0, 0, *source);
            }
            {
                QPainter p(&banded);
                p.setRenderHint(QPainter::SmoothPixmapTransform, c.smooth);
                p.setOpacity(c.opacity);
                drawImageInBands(p, banded.rect(), zoom, *source);
            }
            EXPECT_TRUE(whole == banded);
        }
    }
}

// A part of the surface (the region a paint event asks for) gets exactly
// the pixels one draw clipped to it puts there, and nothing outside it
// changes.
TEST(BandedPaint, APartOfTheSurfaceGetsThePixelsOfTheWhole) {
    const QImage picture = sourcePicture(QImage::Format_ARGB32_Premultiplied);
    QImage whole(400, 300, QImage::Format_RGB32);
    whole.fill(QColor(0, 0, 0));
    QImage part = whole;
    const QTransform zoom = zoomAbout(whole.size(), 1.02);
    const QRect area(37, 61, 250, 177);
    {
        QPainter p(&whole);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(0.6);
        p.setClipRect(area);
        p.setTransform(zoom);
        p.drawImage(0, 0, picture);
    }
    {
        QPainter p(&part);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(0.6);
        drawImageInBands(p, area, zoom, picture);
    }
    for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x) {
            ASSERT_EQ(part.pixel(x, y), whole.pixel(x, y)) << "at " << x << "," << y;
            if (!area.contains(x, y)) {
                ASSERT_EQ(part.pixel(x, y), qRgb(0, 0, 0)) << "at " << x << "," << y;
            }
        }
    }
}
