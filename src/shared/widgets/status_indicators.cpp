/*
 * Draws a status as a coloured dot, and as a pill-shaped chip of label text with an optional dot.
 * A running dot glows and pulses. While visible it subscribes to FrameClock, whose ticks repaint
 * only when the rounded opacity changes, and each paint copies a cached sprite. A chip eases
 * between looks: a QVariantAnimation drives _t from 0 to 1, and every paint blends _from and _to
 * by it.
 */
#include "shared/widgets/status_indicators.h"

#include "shared/animations.h"
#include "shared/format.h"
#include "shared/l10n_scope.h"
#include "shared/paint_cache.h"
#include "shared/theme_controller.h"
#include "shared/widgets/themed.h"

#include <QEasingCurve>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

double statusPulseOpacity(qint64 elapsedMs) {
    // Uses a 3000 ms cycle. Progress rises from 0 to 1 over the first half and falls back over the
    // second, eased, so opacity swings between 1 and 0.35. Example: 750 ms gives progress 0.5,
    // eased 0.5, and opacity 0.675.
    const qint64 phase = elapsedMs % 3000;
    const double half = phase < 1500 ? phase / 1500.0 : (3000 - phase) / 1500.0;
    static const QEasingCurve curve(QEasingCurve::InOutCubic);
    return 1.0 - 0.65 * curve.valueForProgress(half);
}

StatusDot::StatusDot(const QString &status, double size, QWidget *parent) : QWidget(parent), _status(status), _size(size) {
    setDotSize(size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    onThemeChange(this, [this] { update(); });
}

void StatusDot::setStatus(const QString &status) {
    if (status == _status) {
        return;
    }
    _status = status;
    syncAnimation();
    update();
}

void StatusDot::setDotSize(double size) {
    _size = size;
    // Room for the glow of a running dot.
    const int side = static_cast<int>(std::ceil(size + 12));
    // Example: a 7 pixel dot gets a 19 pixel square.
    setFixedSize(side, side);
    update();
}

double StatusDot::currentOpacity() const {
    return _pulsing ? statusPulseOpacity(FrameClock::instance().elapsedMs()) : 1.0;
}

void StatusDot::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    syncAnimation();
}

void StatusDot::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Hidden dots leave the clock, so they cost nothing per frame; showEvent subscribes them
    // again.
    FrameClock::instance().unsubscribe(this);
    _pulsing = false;
}

void StatusDot::syncAnimation() {
    const bool running = _status == u"running";
    if (running && isVisible()) {
        if (!_pulsing) {
            // Repainted only when the pulse changed what it shows.
            FrameClock::instance().subscribe(this, [this] {
                if (qRound(currentOpacity() * 255) != _paintedAlpha) {
                    update();
                }
            });
        }
        _pulsing = true;
    } else {
        FrameClock::instance().unsubscribe(this);
        _pulsing = false;
    }
}

void StatusDot::paintEvent(QPaintEvent *) {
    const QColor color = currentTheme().status.forStatus(_status);
    const bool glows = _status == u"running";
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // The dot is drawn once per colour and size; the pulse only changes the
    // opacity it is copied with, so a frame of the pulse fills no gradient.
    if (_sprite.size() != pixels || _spriteColor != color.rgba() || _spriteGlows != glows) {
        _sprite = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        _sprite.setDevicePixelRatio(dpr);
        _sprite.fill(Qt::transparent);
        _spriteColor = color.rgba();
        _spriteGlows = glows;
        QPainter sp(&_sprite);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.setPen(Qt::NoPen);
        const QPointF c(width() / 2.0, height() / 2.0);
        const double r = _size / 2;
        if (glows) {
            // The glow fades from half opacity at the dot's edge to none 6 pixels out. For a 7
            // pixel dot the inner stop sits at 3.5 / 9.5, about 0.37.
            QRadialGradient glow(c, r + 6);
            QColor inner = color;
            inner.setAlphaF(0.5f);
            QColor outer = color;
            outer.setAlphaF(0.0f);
            glow.setColorAt(r / (r + 6), inner);
            glow.setColorAt(1.0, outer);
            sp.setBrush(glow);
            sp.drawEllipse(c, r + 6, r + 6);
        }
        sp.setBrush(color);
        sp.drawEllipse(c, r, r);
    }
    const double opacity = currentOpacity();
    // Recorded so the frame callback can tell whether a repaint would change anything.
    _paintedAlpha = qRound(opacity * 255);
    QPainter p(this);
    p.setOpacity(opacity);
    p.drawImage(QPointF(0, 0), _sprite);
}

StatusChip::StatusChip(const QString &status, std::optional<QString> detail, bool showDot, QWidget *parent)
    : QWidget(parent), _status(status), _detail(std::move(detail)), _showDot(showDot) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (showDot) {
        _dot = new StatusDot(status, 7, this);
    }
    _from = _to = targetLook();
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _t = v.toDouble();
        update();
    });
    onThemeChange(this, [this] {
        // A theme change snaps to the new colours instead of animating from the old theme's.
        _from = _to = targetLook();
        _t = 1.0;
        update();
    });
    onLocaleChange(this, [this] {
        updateGeometry();
        update();
    });
}

void StatusChip::setStatus(const QString &status) {
    if (status == _status) {
        return;
    }
    _status = status;
    if (_dot) {
        _dot->setStatus(status);
    }
    retarget();
    updateGeometry();
}

void StatusChip::setDetail(std::optional<QString> detail) {
    _detail = std::move(detail);
    updateGeometry();
    update();
}

QString StatusChip::text() const {
    QString label = statusLabel(l10n(), _status);
    if (_detail) {
        label += QStringLiteral(" · ") + *_detail;
    }
    return label;
}

StatusChip::Look StatusChip::targetLook() const {
    const Theme &t = currentTheme();
    // Running, error and done get their status colour on a 14% tint with no border. Every other
    // status is outlined in neutral colours.
    if (_status == u"running" || _status == u"error" || _status == u"done") {
        const QColor c = t.status.forStatus(_status);
        return Look{c, withOpacity(c, 0.14), QColor(0, 0, 0, 0)};
    }
    return Look{t.colors.onSurfaceVariant, QColor(0, 0, 0, 0), t.colors.outlineVariant};
}

void StatusChip::retarget() {
    // Starting from the colours now shown lets a change during a running transition carry on
    // without a jump.
    const Look current{lerpColor(_from.foreground, _to.foreground, _t), lerpColor(_from.background, _to.background, _t),
                       lerpColor(_from.border, _to.border, _t)};
    _from = current;
    _to = targetLook();
    const int ms = animations::duration(250);
    _animation.stop();
    // When the duration is zero, the new look is applied at once.
    if (ms == 0) {
        _t = 1.0;
        update();
        return;
    }
    _t = 0.0;
    _animation.setDuration(ms);
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    _animation.start();
}

QSize StatusChip::sizeHint() const {
    const QFontMetrics fm(currentTheme().text.labelSmall.withWeight(600).font());
    const int dot = _showDot ? 7 + 6 : 0;
    // Allows 10 pixels of padding on each side and, when shown, a 7 pixel dot plus a 6 pixel gap.
    // The height is the taller of the text and the dot, plus 5 above and 5 below.
    return {10 + dot + fm.horizontalAdvance(text()) + 10, std::max(fm.height(), 7) + 10};
}

void StatusChip::paintEvent(QPaintEvent *event) {
    const Theme &t = currentTheme();
    const Look look{lerpColor(_from.foreground, _to.foreground, _t), lerpColor(_from.background, _to.background, _t),
                    lerpColor(_from.border, _to.border, _t)};
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on pixel centres, and a radius of half the
    // height makes a pill.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paint_cache::drawRoundedRect(p, r, r.height() / 2, look.background,
                                 look.border.alpha() > 0 ? QPen(look.border, 1) : QPen(Qt::NoPen));
    int x = 10;
    if (_dot) {
        // The dot's widget is larger than the dot (room for the glow).
        const int side = _dot->width();
        // Centres the dot's square on the 7 pixel slot: a 19 pixel square at x 10 moves to x 4.
        _dot->move(x + 7 / 2 - side / 2, height() / 2 - side / 2);
        x += 7 + 6;
    }
    const QFont font = t.text.labelSmall.withWeight(600).font();
    const QString label = text();
    // A pulsing dot repaints its own square, left of the text: when what is
    // repainted holds no ink of the text, the text stays as it is rather
    // than being laid out again on every frame.
    if (label != _inkText || font != _inkFont) {
        _inkText = label;
        _inkFont = font;
        _inkLeft = QFontMetricsF(font).tightBoundingRect(label).left();
    }
    // Skips the text when the repainted area ends left of the text's first ink, as it does for a
    // dot's pulse.
    if (event->rect().right() < int(std::floor(x + _inkLeft))) {
        return;
    }
    p.setFont(font);
    p.setPen(look.foreground);
    paint_cache::drawLine(p, QRect(x, 0, width() - x - 10 + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
}
