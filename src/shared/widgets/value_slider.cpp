/*
 * Draws and drives a horizontal slider whose every whole value between minimum and maximum is a
 * stop. A press, drag or release maps the pointer's x to the nearest stop through valueAt and
 * moves the slider position, holding the slider down from press to release. paintEvent draws the
 * track, its filled part up to the thumb, a dot per stop, the thumb with its halo and focus ring,
 * and the formatted value in a bubble while the slider is down. stopPosition and valueAt share the
 * track ends from trackLeft and trackRight, so each maps the other's result back to the same stop.
 */
#include "shared/widgets/value_slider.h"

#include "shared/theme_controller.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/themed.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The track is inset by this radius plus 4 at both ends, so the thumb at either end stays inside
// the widget.
constexpr double kThumbRadius = 10;
constexpr double kTrackHeight = 4;
constexpr int kLabelHeight = 28;   // the value label's bubble above the track
// The thumb's centre sits halfway down this band, at y = 28 + 20 = 48.
constexpr int kTrackAreaHeight = 40;

} // namespace

ValueSlider::ValueSlider(QWidget *parent) : QAbstractSlider(parent) {
    setOrientation(Qt::Horizontal);
    setSingleStep(1);
    setPageStep(1);
    setTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Labels show the plain number until setLabelFormatter replaces this.
    _formatter = [](int value) { return QString::number(value); };
    // Theme colours are read at paint time, so a theme change needs only a repaint.
    onThemeChange(this, [this] { update(); });
}

void ValueSlider::setLabelFormatter(std::function<QString(int)> formatter) {
    _formatter = std::move(formatter);
    update();
}

// An empty formatter passed to setLabelFormatter falls back to the plain number rather than
// calling an empty function.
QString ValueSlider::labelText() const { return _formatter ? _formatter(value()) : QString::number(value()); }

// The height is the label band plus the track band, 28 + 40 = 68; only the width differs between
// the two hints.
QSize ValueSlider::sizeHint() const { return {240, kLabelHeight + kTrackAreaHeight}; }
QSize ValueSlider::minimumSizeHint() const { return {80, kLabelHeight + kTrackAreaHeight}; }

double ValueSlider::trackLeft() const { return kThumbRadius + 4; }
// Keeps the track at least 1 pixel wide so valueAt never divides by zero on a narrow widget; at
// width 240 the track runs from 14 to 226.
double ValueSlider::trackRight() const { return std::max(trackLeft() + 1, width() - kThumbRadius - 4.0); }

QPointF ValueSlider::stopPosition(int value) const {
    // A span of at least 1 puts every stop at the left end when minimum equals maximum, instead of
    // dividing by zero.
    const int span = std::max(1, maximum() - minimum());
    const double t = double(std::clamp(value, minimum(), maximum()) - minimum()) / span;
    // For 0..4 at width 240, value 2 gives t = 0.5 and x = 14 + 212 × 0.5 = 120, at y = 48.
    return {trackLeft() + (trackRight() - trackLeft()) * t, kLabelHeight + kTrackAreaHeight / 2.0};
}

int ValueSlider::valueAt(double x) const {
    // Points beyond either end clamp to the nearest end stop; for 0..4 at width 240, x = 70 gives
    // t = 56 / 212 ≈ 0.264, and 0.264 × 4 ≈ 1.06 rounds to 1.
    const double t = std::clamp((x - trackLeft()) / (trackRight() - trackLeft()), 0.0, 1.0);
    // Halves away from zero, as the nearest whole stop.
    return minimum() + int(std::lround(t * (maximum() - minimum())));
}

void ValueSlider::mousePressEvent(QMouseEvent *event) {
    // Only the left button starts a drag, and a range with a single value has nothing to drag, so
    // the event goes on to the parent.
    if (event->button() != Qt::LeftButton || maximum() <= minimum()) {
        event->ignore();
        return;
    }
    // The slider goes down before the position moves, so the label bubble shows from the first
    // step and each step is reported as a drag.
    setSliderDown(true);
    setSliderPosition(valueAt(event->position().x()));
    event->accept();
    // The label bubble depends on the down state, so the widget is repainted even if the value did
    // not change.
    update();
}

void ValueSlider::mouseMoveEvent(QMouseEvent *event) {
    // Moves without a left press first are not drags and are passed on.
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    setSliderPosition(valueAt(event->position().x()));
    event->accept();
}

void ValueSlider::mouseReleaseEvent(QMouseEvent *event) {
    if (!isSliderDown() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The release point is taken as a last step before the slider comes up, so a release away from
    // the last move still lands on its own stop.
    setSliderPosition(valueAt(event->position().x()));
    setSliderDown(false);
    event->accept();
    update();
}

void ValueSlider::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    const ColorScheme &c = t.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QColor active = enabled ? c.primary : withOpacity(c.onSurface, 0.38);
    const QColor inactive = enabled ? c.secondaryContainer : withOpacity(c.onSurface, 0.12);
    // The thumb follows sliderPosition, so it moves with the pointer during a drag.
    const QPointF thumb = stopPosition(sliderPosition());
    const double y = thumb.y();

    p.setPen(Qt::NoPen);
    p.setBrush(inactive);
    // The whole track is drawn in the inactive colour first; the active part drawn next covers it
    // up to the thumb's centre.
    p.drawRoundedRect(QRectF(trackLeft(), y - kTrackHeight / 2, trackRight() - trackLeft(), kTrackHeight), 2, 2);
    p.setBrush(active);
    p.drawRoundedRect(QRectF(trackLeft(), y - kTrackHeight / 2, thumb.x() - trackLeft(), kTrackHeight), 2, 2);

    // Tick marks at every stop, in the colour that stands out on their part.
    for (int v = minimum(); v <= maximum(); ++v) {
        const QPointF stop = stopPosition(v);
        // Stops at or below the thumb lie on the active fill and take its contrasting colour; the
        // rest take the inactive track's.
        p.setBrush(v <= sliderPosition() ? withOpacity(c.onPrimary, enabled ? 0.54 : 0.38)
                                         : withOpacity(c.onSurfaceVariant, enabled ? 0.54 : 0.38));
        p.drawEllipse(stop, 1, 1);
    }

    // The halo, twice the thumb's radius, shows on press, keyboard focus or hover, and is stronger
    // while pressed.
    if (enabled && (isSliderDown() || hasFocus() || underMouse())) {
        p.setBrush(withOpacity(c.primary, isSliderDown() ? 0.12 : 0.08));
        p.drawEllipse(thumb, kThumbRadius * 2, kThumbRadius * 2);
    }
    p.setBrush(active);
    p.drawEllipse(thumb, kThumbRadius, kThumbRadius);
    if (showsFocusRing(this)) {
        // Around the thumb, with a little room.
        const double ring = kThumbRadius + 4;
        paintFocusRing(p, QRectF(thumb.x() - ring, thumb.y() - ring, 2 * ring, 2 * ring), ring, t);
    }

    if (isSliderDown()) {
        const QString text = labelText();
        const QFont font = t.text.labelMedium.font();
        const QFontMetricsF metrics(font);
        // The bubble is at least as wide as the label band is high, otherwise the text width plus
        // 8 pixels each side.
        const double w = std::max<double>(kLabelHeight, metrics.horizontalAdvance(text) + 16);
        // Keeps the bubble inside the widget near either end; a bubble wider than the widget
        // starts at 0.
        const double left = std::clamp(thumb.x() - w / 2, 0.0, std::max(0.0, width() - w));
        // The bubble leaves 4 pixels of the label band free above the track area.
        const QRectF bubble(left, 0, w, kLabelHeight - 4);
        p.setBrush(c.inverseSurface);
        p.drawRoundedRect(bubble, bubble.height() / 2, bubble.height() / 2);
        p.setFont(font);
        p.setPen(c.onInverseSurface);
        p.drawText(bubble, Qt::AlignCenter, text);
    }
}
