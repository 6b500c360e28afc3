/*
 * Draws Material-style controls entirely with QPainter: a segmented selector, chips, a sliding
 * switch, list rows, a floating action button and a progress ring. Each control keeps its own
 * hover, press or selection flags, repaints through onThemeChange, and takes every colour from
 * currentTheme() at paint time, so a theme switch needs no stored colours. Disabled states replace
 * colours with onSurface at fixed opacities, and the focus ring is painted last so it sits on top.
 * Motion comes from a QVariantAnimation for the switch and from the shared FrameClock for the
 * spinning ring, so each paint reads a stored position or the clock's elapsed time.
 */
#include "shared/widgets/controls.h"

#include "shared/animations.h"
#include "shared/paint_cache.h"
#include "shared/theme_controller.h"
#include "shared/widgets/focus_ring.h"

#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Renders a MaterialIcon as text in the icon font, centred in rect; save/restore keeps the font
// and pen from leaking into the caller's later text drawing.
void drawGlyph(QPainter &p, MaterialIcon icon, const QRectF &rect, int size, const QColor &color) {
    p.save();
    p.setFont(materialIconFont(size));
    p.setPen(color);
    paint_cache::drawLine(p, rect, Qt::AlignCenter, materialIconText(icon));
    p.restore();
}

void drawShadow(QPainter &p, const QRectF &rect, double radius, int depth) {
    p.save();
    p.setPen(Qt::NoPen);
    // Each of the depth layers is a translucent black rounded rect, grown more downward (0.9 per
    // step) than upward (0.25), so the shadow falls below the body. Overlapping layers darken
    // towards the body: with depth 6 the innermost band gets six coats of alpha 10.
    for (int i = depth; i > 0; --i) {
        paint_cache::drawRoundedRect(p, rect.adjusted(-i * 0.5, -i * 0.25, i * 0.5, i * 0.9), radius + i * 0.5,
                                     QColor(0, 0, 0, 10));
    }
    p.restore();
}

} // namespace

// --- SegmentedButton -------------------------------------------------------

SegmentedButton::SegmentedButton(QList<Segment> segments, QWidget *parent)
    : QWidget(parent), _segments(std::move(segments)) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Colours are read from the theme in paintEvent, so a repaint is all a theme change needs.
    onThemeChange(this, [this] { update(); });
}

void SegmentedButton::setSelectedIndex(int index) {
    // Out-of-range or unchanged indices are ignored, and no signal is emitted here; only choose()
    // reports user picks.
    if (index < 0 || index >= count() || index == _selected) {
        return;
    }
    _selected = index;
    update();
}

void SegmentedButton::setDense(bool dense) {
    _dense = dense;
    updateGeometry();
    update();
}

QSize SegmentedButton::sizeHint() const {
    const QFontMetrics fm(currentTheme().segmentedText().font());
    int widest = 0;
    // Width is sized for the widest label so that segments are equal, matching segmentRect's even
    // split.
    for (const Segment &s : _segments) {
        // Room for the icon, or for the check a chosen segment without one
        // draws in its place, whichever segment is chosen.
        widest = std::max(widest, fm.horizontalAdvance(s.label) + 2 + 26);
    }
    // Each segment gets 32 of padding beyond its content. With three segments and a widest label
    // of 60: (60 + 2 + 26 + 32) * 3 = 360. With no segments, max(1, ...) still yields one empty
    // segment of 32.
    return {std::max(1, count()) * (widest + 32), _dense ? 32 : 40};
}

QSize SegmentedButton::minimumSizeHint() const { return {count() * 48, _dense ? 32 : 40}; }

QRect SegmentedButton::segmentRect(int index) const {
    if (count() == 0) {
        return {};
    }
    // Edges are rounded from a fractional width so segments tile with no gaps and always sum to
    // width(). For width 301 and 3 segments: 0–100, 100–201, 201–301.
    const double w = static_cast<double>(width()) / count();
    const int x0 = static_cast<int>(std::round(index * w));
    const int x1 = static_cast<int>(std::round((index + 1) * w));
    return QRect(x0, 0, x1 - x0, height());
}

int SegmentedButton::segmentAt(const QPoint &pos) const {
    // Returns the first segment containing pos, or -1 for a point outside all of them, which
    // choose() then ignores.
    for (int i = 0; i < count(); ++i) {
        if (segmentRect(i).contains(pos)) {
            return i;
        }
    }
    return -1;
}

void SegmentedButton::choose(int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    // The widget repaints even when the index is unchanged, but emits selected only on a real
    // change. Arrow keys at either end therefore emit nothing.
    const bool changed = index != _selected;
    _selected = index;
    update();
    if (changed) {
        emit selected(index);
    }
}

void SegmentedButton::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = outer.height() / 2;
    // Segment fills are clipped to the pill outline so the end segments take its rounded corners.
    // The rectangle is inset by 0.5 so the 1-pixel border lands on whole pixels.
    QPainterPath clip;
    clip.addRoundedRect(outer, radius, radius);
    p.save();
    p.setClipPath(clip);
    for (int i = 0; i < count(); ++i) {
        const QRect r = segmentRect(i);
        if (i == _selected) {
            p.fillRect(r, t.segmentedSelectedBackground());
        } else if (i == _hovered && isEnabled()) {
            p.fillRect(r, withOpacity(t.colors.onSurface, 0.08));
        }
    }
    p.restore();
    p.setPen(QPen(t.segmentedBorder(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
    // Dividers are drawn at each inner segment boundary, half a pixel in, to stay crisp.
    for (int i = 1; i < count(); ++i) {
        const double x = segmentRect(i).left() + 0.5;
        p.drawLine(QPointF(x, outer.top()), QPointF(x, outer.bottom()));
    }
    const QFont font = t.segmentedText().font();
    const QFontMetrics fm(font);
    for (int i = 0; i < count(); ++i) {
        const Segment &s = _segments[i];
        const QRect r = segmentRect(i);
        QColor fg = i == _selected ? t.segmentedSelectedForeground() : t.segmentedForeground();
        if (!isEnabled()) {
            fg = withOpacity(t.colors.onSurface, 0.38);
        }
        // A segment's own icon says what it is, selected or not; one without
        // an icon shows a check while selected.
        std::optional<MaterialIcon> icon = s.icon ? s.icon
                                           : i == _selected ? std::optional(MaterialIcon::check)
                                                            : std::nullopt;
        const int iconSize = 18;
        const int gap = icon ? 8 : 0;
        // The label is capped to the segment width less 16 of padding and any icon space, so it
        // elides instead of spilling over. Width 100 with an icon and a 90-wide label gives
        // min(92, 58) = 58, total 84, and x = left + 8.
        const int textWidth = std::min(fm.horizontalAdvance(s.label) + 2, r.width() - 16 - (icon ? iconSize + gap : 0));
        const int total = (icon ? iconSize + gap : 0) + std::max(0, textWidth);
        // The icon and text are centred as one block within the segment.
        int x = r.left() + (r.width() - total) / 2;
        if (icon) {
            drawGlyph(p, *icon, QRectF(x, r.top() + (r.height() - iconSize) / 2.0, iconSize, iconSize), iconSize, fg);
            x += iconSize + gap;
        }
        p.setFont(font);
        p.setPen(fg);
        p.drawText(QRect(x, r.top(), std::max(0, textWidth), r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(s.label, Qt::ElideRight, std::max(0, textWidth)));
    }
    if (showsFocusRing(this)) {
        paintFocusRing(p, QRectF(rect()), height() / 2.0, t);
    }
}

void SegmentedButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        // A press outside every segment gives -1, which choose() rejects.
        choose(segmentAt(event->position().toPoint()));
    }
}

void SegmentedButton::mouseMoveEvent(QMouseEvent *event) {
    // Mouse tracking is on, so this also runs with no button held and keeps the hover highlight
    // current.
    const int hovered = segmentAt(event->position().toPoint());
    if (hovered != _hovered) {
        _hovered = hovered;
        update();
    }
}

void SegmentedButton::leaveEvent(QEvent *) {
    _hovered = -1;
    update();
}

void SegmentedButton::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Left) {
        // The index is clamped at the ends; with no segments the right-arrow target is -1, which
        // choose() rejects.
        choose(std::max(0, _selected - 1));
    } else if (event->key() == Qt::Key_Right) {
        choose(std::min(count() - 1, _selected + 1));
    } else {
        QWidget::keyPressEvent(event);
    }
}

// --- Chip ------------------------------------------------------------------

Chip::Chip(const QString &label, std::optional<MaterialIcon> icon, QWidget *parent)
    : QAbstractButton(parent), _icon(icon) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The size hint depends on the theme's chip font, so a theme change also updates geometry.
    onThemeChange(this, [this] {
        updateGeometry();
        update();
    });
}

void Chip::setMaterialIcon(std::optional<MaterialIcon> icon) {
    _icon = icon;
    updateGeometry();
    update();
}

void Chip::setColors(std::optional<ThemeColor> background, std::optional<ThemeColor> foreground) {
    _background = std::move(background);
    _foreground = std::move(foreground);
    update();
}

QSize Chip::sizeHint() const {
    const QFontMetrics fm(currentTheme().chipLabel().font());
    // Width is 12 + optional 16-pixel icon + 6 gap + text + 12, for example 96 for a 50-wide label
    // with an icon. Height is always 28.
    const int w = 12 + (_icon ? 16 + 6 : 0) + fm.horizontalAdvance(text()) + 12;
    return {w, 28};
}

void Chip::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Colour precedence runs from custom colours, to theme defaults, to the checked colours, with
    // disabled overriding all.
    QColor bg = _background ? _background->resolve(t) : t.chipBackground();
    QColor fg = _foreground ? _foreground->resolve(t) : t.colors.onSurfaceVariant;
    if (isCheckable() && isChecked()) {
        bg = t.colors.secondaryContainer;
        fg = t.colors.onSecondaryContainer;
    }
    if (!isEnabled()) {
        bg = withOpacity(t.colors.onSurface, 0.12);
        fg = withOpacity(t.colors.onSurface, 0.38);
    }
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // The hover or press overlay is the foreground at 8% or 12%, laid over the base fill in the
    // same pill shape.
    if ((_hovered || isDown()) && isEnabled()) {
        p.setBrush(withOpacity(fg, isDown() ? 0.12 : 0.08));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    int x = 12;
    if (_icon) {
        drawGlyph(p, *_icon, QRectF(x, (height() - 16) / 2.0, 16, 16), 16, fg);
        x += 16 + 6;
    }
    p.setFont(t.chipLabel().font());
    p.setPen(fg);
    // The text box starts after the icon and keeps 12 on the right, matching sizeHint's layout.
    p.drawText(QRect(x, 0, width() - x - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (showsFocusRing(this)) {
        paintFocusRing(p, QRectF(rect()), height() / 2.0, t);
    }
}

void Chip::enterEvent(QEnterEvent *) {
    _hovered = true;
    update();
}

void Chip::leaveEvent(QEvent *) {
    _hovered = false;
    update();
}

// --- Switch ----------------------------------------------------------------

Switch::Switch(QWidget *parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(52, 32);
    // The animation only feeds _position; every colour and the thumb place in paintEvent follow
    // it, so the whole switch blends while it slides.
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _position = v.toDouble();
        update();
    });
    onThemeChange(this, [this] { update(); });
}

void Switch::checkStateSet() {
    // Programmatic setChecked lands here and snaps the thumb with no animation, stopping any slide
    // in progress.
    _animation.stop();
    _position = isChecked() ? 1.0 : 0.0;
    update();
}

void Switch::nextCheckState() {
    // A user toggle arrives here after the base flips the state, so the slide targets the new
    // state.
    QAbstractButton::nextCheckState();
    animateTo(isChecked());
}

void Switch::animateTo(bool on) {
    const int ms = animations::duration(150);
    _animation.stop();
    // A zero duration from animations::duration means the thumb jumps straight to its end.
    if (ms == 0) {
        _position = on ? 1.0 : 0.0;
        update();
        return;
    }
    _animation.setDuration(ms);
    // The slide starts from the current position, so reversing mid-slide continues from where the
    // thumb is.
    _animation.setStartValue(_position);
    _animation.setEndValue(on ? 1.0 : 0.0);
    _animation.setEasingCurve(QEasingCurve::OutCubic);
    _animation.start();
}

void Switch::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    const ColorScheme &c = t.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    // _position runs from 0 (off) to 1 (on); track, border and thumb colours are interpolated by
    // it.
    const double pos = _position;
    QColor trackColor = lerpColor(c.surfaceContainerHighest, c.primary, pos);
    QColor borderColor = withOpacity(c.outline, 1.0 - pos);
    QColor thumbColor = lerpColor(c.outline, c.onPrimary, pos);
    if (!isEnabled()) {
        trackColor = withOpacity(isChecked() ? c.onSurface : c.surfaceContainerHighest, isChecked() ? 0.12 : 0.12);
        borderColor = withOpacity(c.onSurface, isChecked() ? 0.0 : 0.12);
        thumbColor = isChecked() ? c.surface : withOpacity(c.onSurface, 0.38);
    }
    // The border fades out as the switch turns on and is skipped entirely once fully transparent.
    p.setPen(borderColor.alpha() > 0 ? QPen(borderColor, 2) : Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track.adjusted(1, 1, -1, -1), track.height() / 2 - 1, track.height() / 2 - 1);
    // Thumb diameter grows from 16 off to 24 on (20 halfway), and is 28 while pressed.
    const double thumb = (isDown() ? 28 : 16 + 8 * pos);
    // The thumb centre travels between points half the track height in from each end. For the
    // 52×32 widget the track is 50×30, so x goes from 16 to 36.
    const double left = track.left() + track.height() / 2;
    const double right = track.right() - track.height() / 2;
    const QPointF center(left + (right - left) * pos, track.center().y());
    if ((_hovered || isDown()) && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(isChecked() ? c.primary : c.onSurface, isDown() ? 0.12 : 0.08));
        p.drawEllipse(center, 20, 20);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(thumbColor);
    p.drawEllipse(center, thumb / 2, thumb / 2);
    // The check fades in over the second half of the slide: at 0.75 its opacity is 0.5.
    if (pos > 0.5 && isEnabled()) {
        drawGlyph(p, MaterialIcon::check, QRectF(center.x() - 8, center.y() - 8, 16, 16), 16,
                  withOpacity(c.onPrimaryContainer, (pos - 0.5) * 2));
    }
    if (showsFocusRing(this)) {
        paintFocusRing(p, QRectF(rect()), height() / 2.0, t);
    }
}

void Switch::enterEvent(QEnterEvent *) {
    _hovered = true;
    update();
}

void Switch::leaveEvent(QEvent *) {
    _hovered = false;
    update();
}

// --- ListTile --------------------------------------------------------------

ListTile::ListTile(const QString &title, const QString &subtitle, QWidget *parent) : QWidget(parent) {
    _row = new QHBoxLayout(this);
    _row->setSpacing(16);
    // Title and subtitle stack in their own column, which takes the row's stretch so leading and
    // trailing widgets keep their natural width.
    _texts = new QVBoxLayout();
    _texts->setSpacing(2);
    _title = new TextLabel(title, TextRole::bodyLarge, ColorRole::onSurface, this);
    _title->setElided(true);
    _subtitle = new TextLabel(subtitle, TextRole::bodyMedium, ColorRole::onSurfaceVariant, this);
    _subtitle->setWordWrap(true);
    _subtitle->setVisible(!subtitle.isEmpty());
    _texts->addWidget(_title);
    _texts->addWidget(_subtitle);
    _row->addLayout(_texts, 1);
    // Fixed to its height for the width it gets, so a wrapped subtitle grows
    // the row rather than being cut off at the one-line height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Applies the padding, spacing and minimum height for the current dense and subtitle state.
    relayout();
    onThemeChange(this, [this] { update(); });
}

void ListTile::setTitle(const QString &title) { _title->setText(title); }

void ListTile::setSubtitle(const QString &subtitle) {
    _subtitle->setText(subtitle);
    _subtitle->setVisible(!subtitle.isEmpty());
    // Showing or hiding the subtitle switches between one-line and two-line minimum heights.
    relayout();
}

void ListTile::setSubtitleWidget(QWidget *widget) {
    // The previous subtitle widget is destroyed; the tile owns whatever is passed in.
    delete _subtitleWidget;
    _subtitleWidget = widget;
    if (widget) {
        widget->setParent(this);
        _texts->addWidget(widget);
    }
    relayout();
}

void ListTile::setLeading(QWidget *widget) {
    if (_leading) {
        // The old leading widget is deleted later rather than at once; the new one is inserted at
        // index 0 so it precedes the text column.
        _leading->deleteLater();
    }
    _leading = widget;
    if (widget) {
        widget->setParent(this);
        _row->insertWidget(0, widget, 0, Qt::AlignVCenter);
    }
}

void ListTile::setLeadingIcon(MaterialIcon icon, ThemeColor color, int size) {
    setLeading(new IconView(icon, size, std::move(color)));
}

void ListTile::setTrailing(QWidget *widget) {
    if (_trailing) {
        _trailing->deleteLater();
    }
    _trailing = widget;
    if (widget) {
        widget->setParent(this);
        // Trailing widgets are appended after the text column.
        _row->addWidget(widget, 0, Qt::AlignVCenter);
    }
}

void ListTile::setClickable(bool clickable) {
    _clickable = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Focus follows clickability, so only clickable rows take keyboard input for keyPressEvent.
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
}

void ListTile::setDense(bool dense) {
    _dense = dense;
    _title->setRole(dense ? TextRole::bodyMedium : TextRole::bodyLarge);
    _subtitle->setRole(dense ? TextRole::bodySmall : TextRole::bodyMedium);
    relayout();
}

void ListTile::setSelected(bool selected) {
    _selected = selected;
    update();
}

void ListTile::setTitleColor(ThemeColor color) { _title->setColor(std::move(color)); }
void ListTile::setSubtitleColor(ThemeColor color) { _subtitle->setColor(std::move(color)); }

void ListTile::setContentPadding(int horizontal) {
    QMargins m = _row->contentsMargins();
    // Only the horizontal margins change here; relayout later keeps a positive left margin as the
    // horizontal padding.
    _row->setContentsMargins(horizontal, m.top(), horizontal, m.bottom());
}

void ListTile::setRadius(int radius) {
    _radius = radius;
    update();
}

void ListTile::relayout() {
    const QMargins m = _row->contentsMargins();
    // A positive left margin is kept as the horizontal padding, so a value from setContentPadding
    // survives dense changes; 16 applies only when it is 0.
    const int h = m.left() > 0 ? m.left() : 16;
    const int v = _dense ? 4 : 8;
    _row->setContentsMargins(h, v, h, v);
    _row->setSpacing(_dense ? 12 : 16);
    // isVisibleTo is used instead of isVisible so the answer is right before the tile is shown.
    const bool twoLine = _subtitle->isVisibleTo(this) || _subtitleWidget;
    // Minimum heights: 64 or 56 normally, 48 or 40 when dense, for two lines or one.
    setMinimumHeight(_dense ? (twoLine ? 48 : 40) : (twoLine ? 64 : 56));
}

void ListTile::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor layer;
    if (_selected) {
        layer = t.colors.secondaryContainer;
    }
    if (_clickable && isEnabled() && (_hovered || _pressed)) {
        const QColor overlay = withOpacity(t.colors.onSurface, _pressed ? 0.12 : 0.08);
        // Over a selected row, the overlay's colour is blended into the selection colour by the
        // overlay's alpha, giving one opaque colour. Without a selection, the translucent overlay
        // is painted as is.
        layer = layer.isValid() ? lerpColor(layer, QColor(overlay.red(), overlay.green(), overlay.blue()), overlay.alphaF())
                                : overlay;
    }
    // Nothing is painted when there is neither a layer nor a focus ring.
    if (!layer.isValid() && !showsFocusRing(this)) {
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), _radius, _radius);
    // The path returned by Card::withinCard is what gets filled and ringed.
    shape = Card::withinCard(this, shape);
    if (layer.isValid()) {
        p.fillPath(shape, layer);
    }
    if (showsFocusRing(this)) {
        paintFocusRing(p, shape, t);
    }
}

void ListTile::mousePressEvent(QMouseEvent *event) {
    if (_clickable && event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
        // Accepting the press keeps the release coming to this tile.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ListTile::mouseReleaseEvent(QMouseEvent *event) {
    if (_clickable && _pressed && event->button() == Qt::LeftButton) {
        _pressed = false;
        update();
        // A click is emitted only when the button is released inside the tile.
        if (rect().contains(event->position().toPoint())) {
            emit clicked();
        }
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ListTile::enterEvent(QEnterEvent *) {
    _hovered = true;
    update();
}

void ListTile::leaveEvent(QEvent *) {
    _hovered = false;
    // Clearing _pressed here means a release after the pointer has left no longer counts as a
    // click.
    _pressed = false;
    update();
}

void ListTile::keyPressEvent(QKeyEvent *event) {
    if (_clickable && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        // The keyboard activates on key press, not release.
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ListTile::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // The hover and press overlays depend on isEnabled, so an enable change needs a repaint.
        update();
    }
}

// --- SectionHeader ---------------------------------------------------------

SectionHeader::SectionHeader(const QString &text, QWidget *parent)
    : TextLabel(text, TextRole::labelMedium, ColorRole::onSurfaceVariant, parent) {
    // The lambda reads _small every time it runs, so the style follows the flag.
    setStyleFunction([this](const Theme &t) {
        TextStyle style = sectionHeaderStyle(t);
        return _small ? style.withSize(11) : style;
    });
    setContentsMargins(4, 16, 4, 8);
}

void SectionHeader::setSmall(bool small) {
    _small = small;
    // The same lambda is handed to TextLabel again after the flag changes.
    setStyleFunction([this](const Theme &t) {
        TextStyle style = sectionHeaderStyle(t);
        return _small ? style.withSize(11) : style;
    });
}

// --- FloatingActionButton --------------------------------------------------

FloatingActionButton::FloatingActionButton(MaterialIcon icon, const QString &tooltip, QWidget *parent)
    : QAbstractButton(parent), _icon(icon) {
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    onThemeChange(this, [this] { update(); });
    // The button is sized at once, since it is usually positioned by hand rather than by a layout.
    resize(sizeHint());
}

void FloatingActionButton::setLabel(const QString &label) {
    _label = label;
    setText(label);
    // A label changes the width, so the button is resized and re-placed to keep its right edge in
    // the corner.
    resize(sizeHint());
    updateGeometry();
    place();
}

QSize FloatingActionButton::sizeHint() const {
    if (_label.isEmpty()) {
        // The 56 body plus 8 of shadow margin. An extended button adds text to 80 of padding and
        // icon, for example 140 for a 60-wide label.
        return {56 + 8, 56 + 8};
    }
    const QFontMetrics fm(currentTheme().text.labelLarge.font());
    return {16 + 24 + 12 + fm.horizontalAdvance(_label) + 20 + 8, 56 + 8};
}

void FloatingActionButton::attachTo(QWidget *page) {
    // setParent comes first because place() reads parentWidget(). Reparenting hides the widget,
    // hence the show() that follows.
    setParent(page);
    // It floats over the end of the page and is read after it.
    setReadLastInParent(this);
    page->installEventFilter(this);
    place();
    show();
    raise();
}

bool FloatingActionButton::eventFilter(QObject *watched, QEvent *event) {
    // The page's resizes and shows re-place the button and raise it above siblings added since.
    // The event is still passed on, not consumed.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        place();
        raise();
    }
    return QAbstractButton::eventFilter(watched, event);
}

void FloatingActionButton::place() {
    if (QWidget *page = parentWidget()) {
        const QSize s = sizeHint();
        // The button sits 12 from the page's right and bottom edges; its body is further inset
        // within its own rectangle.
        setGeometry(page->width() - s.width() - 12, page->height() - s.height() - 12, s.width(), s.height());
    }
}

void FloatingActionButton::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The margin of 4 around the button leaves room for its shadow.
    const QRectF body = QRectF(rect()).adjusted(4, 3, -4, -5);
    drawShadow(p, body, 16, 6);
    p.setPen(Qt::NoPen);
    paint_cache::drawRoundedRect(p, body, 16, isEnabled() ? t.fabBackground() : withOpacity(t.colors.onSurface, 0.12));
    const QColor fg = isEnabled() ? t.fabForeground() : withOpacity(t.colors.onSurface, 0.38);
    if ((_hovered || isDown()) && isEnabled()) {
        paint_cache::drawRoundedRect(p, body, 16, withOpacity(fg, isDown() ? 0.12 : 0.08));
    }
    if (_label.isEmpty()) {
        drawGlyph(p, _icon, QRectF(body.center().x() - 12, body.center().y() - 12, 24, 24), 24, fg);
    } else {
        drawGlyph(p, _icon, QRectF(body.left() + 16, body.center().y() - 12, 24, 24), 24, fg);
        p.setFont(t.text.labelLarge.font());
        p.setPen(fg);
        // The label starts after the 16 padding, 24 icon and 12 gap, and keeps 16 on the right.
        paint_cache::drawLine(p, body.adjusted(16 + 24 + 12, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, _label);
    }
    if (showsFocusRing(this)) {
        paintFocusRing(p, body, 16, t);
    }
}

void FloatingActionButton::enterEvent(QEnterEvent *) {
    _hovered = true;
    update();
}

void FloatingActionButton::leaveEvent(QEvent *) {
    _hovered = false;
    update();
}

// --- ProgressRing ----------------------------------------------------------

ProgressRing::ProgressRing(int size, double strokeWidth, QWidget *parent)
    : QWidget(parent), _size(size), _stroke(strokeWidth) {
    setFixedSize(size, size);
    // The ring ignores the mouse, so clicks reach whatever is underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    onThemeChange(this, [this] { update(); });
}

void ProgressRing::setValue(std::optional<double> value) {
    _value = value;
    // The ring subscribes to the frame clock only while visible and indeterminate. _ticking
    // records the subscription so it is never added or removed twice. While hidden, showEvent
    // decides instead.
    if (isVisible()) {
        if (_value && _ticking) {
            FrameClock::instance().unsubscribe(this);
            _ticking = false;
        } else if (!_value && !_ticking) {
            FrameClock::instance().subscribe(this, [this] { update(); });
            _ticking = true;
        }
    }
    update();
}

void ProgressRing::setColor(ThemeColor color) {
    _color = std::move(color);
    update();
}

void ProgressRing::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // An indeterminate ring made visible starts taking frames; hideEvent stops them.
    if (!_value && !_ticking) {
        FrameClock::instance().subscribe(this, [this] { update(); });
        _ticking = true;
    }
}

void ProgressRing::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (_ticking) {
        FrameClock::instance().unsubscribe(this);
        _ticking = false;
    }
}

void ProgressRing::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The arc rectangle is inset by half the stroke plus 1 so the round-capped stroke stays inside
    // the widget. Size 40 with stroke 4 gives a 34×34 arc.
    const double inset = _stroke / 2 + 1;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPen pen(_color.resolve(), _stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    if (_value) {
        const double v = std::clamp(*_value, 0.0, 1.0);
        // Angles are in sixteenths of a degree, starting at 12 o'clock; a negative span runs
        // clockwise, so 0.25 sweeps a quarter turn to 3 o'clock.
        p.drawArc(r, 90 * 16, static_cast<int>(-v * 360 * 16));
        return;
    }
    // Indeterminate: an arc that grows and shrinks while it turns.
    const double ms = static_cast<double>(FrameClock::instance().elapsedMs());
    // One full turn takes 1333 ms of clock time.
    const double rotation = std::fmod(ms / 1333.0 * 360.0, 360.0);
    // At rest (animations off) the arc stands at three quarters of the ring.
    const double phase = std::fmod(ms + 666.5, 1333.0) / 1333.0;
    // The sweep swings between 30 and 270 degrees on a cosine over each 1333 ms. The 666.5 offset
    // puts phase 0.5 at time 0, where cos(pi) = -1 gives 30 + 240 = 270.
    const double sweep = 30 + 240 * (0.5 - 0.5 * std::cos(phase * 2 * kPi));
    p.drawArc(r, static_cast<int>((90 - rotation) * 16), static_cast<int>(-sweep * 16));
}
