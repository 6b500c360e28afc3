/*
 * Paints and drives two navigation strips built on one base: a horizontal bar of equal-width slots
 * and a vertical rail of fixed-height items stacked as a group. The base keeps the destination
 * list and the selected and hovered indices, and maps points to destinations through the
 * subclass's destinationRect. Clicks and arrow keys only emit destinationSelected; the selection
 * changes when a receiver calls setSelectedIndex. Each subclass supplies destination rectangles,
 * label rectangles and label styles, and its paintEvent calls paintDestination once per
 * destination. A theme change repaints the strip.
 */
#include "shared/widgets/navigation.h"

#include "shared/theme_controller.h"
#include "shared/widgets/focus_ring.h"
#include "shared/widgets/themed.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

void drawIcon(QPainter &p, MaterialIcon icon, const QRectF &rect, const QColor &color) {
    p.setFont(materialIconFont(24));
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter, materialIconText(icon));
}

} // namespace

NavigationDestinations::NavigationDestinations(Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent), _orientation(orientation) {
    // Tracking delivers moves with no button held, which is what feeds the hover tint.
    setMouseTracking(true);
    // Focus comes only by Tab, so a click on a destination does not take keyboard focus from
    // elsewhere.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    onThemeChange(this, [this] { update(); });
}

void NavigationDestinations::setDestinations(QList<NavDestination> destinations) {
    _destinations = std::move(destinations);
    update();
}

void NavigationDestinations::setSelectedIndex(int index) {
    _selected = index;
    update();
}

QString NavigationDestinations::shownLabel(int index) const {
    if (index < 0 || index >= destinationCount()) {
        return {};
    }
    // Elides with the same style and room that paintDestination uses, so callers get the text as
    // it appears on screen.
    const QFontMetrics metrics(labelStyle(index == _selected).font());
    return metrics.elidedText(_destinations[index].label, Qt::ElideRight, labelRect(index).width());
}

double NavigationDestinations::widestLabel() const {
    double widest = 0;
    // Both styles are measured because the selected label may use another font; fittedWidth relies
    // on the larger of the two.
    for (const bool selected : {false, true}) {
        const QFontMetricsF metrics(labelStyle(selected).font());
        for (const NavDestination &destination : _destinations) {
            widest = std::max(widest, metrics.horizontalAdvance(destination.label));
        }
    }
    return widest;
}

// Returns -1 for points outside every destination, such as the gaps between rail items.
int NavigationDestinations::indexAt(const QPoint &pos) const {
    for (int i = 0; i < _destinations.size(); ++i) {
        if (destinationRect(i).contains(pos)) {
            return i;
        }
    }
    return -1;
}

void NavigationDestinations::paintDestination(QPainter &p, int index, const QRectF &pill,
                                              const QColor &indicator, const QColor &iconColor,
                                              const TextStyle &label, const QRect &labelRect) const {
    const Theme &t = currentTheme();
    // Selection wins over hover, so a hovered selected item keeps the indicator colour.
    if (index == _selected || index == _hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(index == _selected ? indicator : withOpacity(t.colors.onSurface, 0.08));
        p.drawRoundedRect(pill, 16, 16);
    }
    drawIcon(p, _destinations[index].icon, pill, iconColor);
    if (index == _selected && showsFocusRing(this)) {
        paintFocusRing(p, pill, 16, t);
    }
    p.setFont(label.font());
    p.setPen(*label.color);
    p.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop,
               p.fontMetrics().elidedText(_destinations[index].label, Qt::ElideRight, labelRect.width()));
}

void NavigationDestinations::mousePressEvent(QMouseEvent *event) {
    const int index = indexAt(event->position().toPoint());
    // Other buttons, and clicks that hit no destination, do nothing.
    if (index >= 0 && event->button() == Qt::LeftButton) {
        emit destinationSelected(index);
    }
}

void NavigationDestinations::mouseMoveEvent(QMouseEvent *event) {
    const int index = indexAt(event->position().toPoint());
    // Repaints only when the pointer crosses into another destination or out of all of them.
    if (index != _hovered) {
        _hovered = index;
        update();
    }
}

// Clears the hover so that no pill stays tinted after the pointer leaves.
void NavigationDestinations::leaveEvent(QEvent *) {
    _hovered = -1;
    update();
}

void NavigationDestinations::keyPressEvent(QKeyEvent *event) {
    const bool horizontal = _orientation == Qt::Horizontal;
    const int previous = horizontal ? Qt::Key_Left : Qt::Key_Up;
    const int next = horizontal ? Qt::Key_Right : Qt::Key_Down;
    // Stops at both ends instead of wrapping. Every other key, including the arrows of the other
    // direction, goes on to QWidget.
    if (event->key() == previous && _selected > 0) {
        emit destinationSelected(_selected - 1);
    } else if (event->key() == next && _selected < destinationCount() - 1) {
        emit destinationSelected(_selected + 1);
    } else {
        QWidget::keyPressEvent(event);
    }
}

NavigationBar::NavigationBar(QWidget *parent) : NavigationDestinations(Qt::Horizontal, parent) {
    setObjectName(QStringLiteral("bottomNavigationBar"));
    setFixedHeight(80);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QRect NavigationBar::destinationRect(int index) const {
    // Clamped to 1 so an empty bar does not divide by zero.
    const int n = std::max(1, destinationCount());
    const double w = static_cast<double>(width()) / n;
    // Each edge comes from the truncated cumulative position, so the slots tile without gaps:
    // width 401 with 3 destinations gives w ≈ 133.67 and slots of 133, 134 and 134 at 0, 133 and
    // 267.
    return QRect(static_cast<int>(index * w), 0, static_cast<int>((index + 1) * w) - static_cast<int>(index * w), height());
}

void NavigationBar::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), t.navigationBarBackground());
    for (int i = 0; i < destinationCount(); ++i) {
        const QRect r = destinationRect(i);
        const bool selected = i == selectedIndex();
        // A 64×32 pill, 12 from the top, centred on the slot; the label sits below it at y 48
        // (labelRect).
        paintDestination(p, i, QRectF(r.center().x() - 32, 12, 64, 32), t.navigationBarIndicator(),
                         selected ? t.colors.onSecondaryContainer : t.colors.onSurfaceVariant, labelStyle(selected),
                         labelRect(i));
    }
}

QRect NavigationBar::labelRect(int index) const {
    const QRect r = destinationRect(index);
    // Inset 4 on each side, in a fixed 20-high row at y 48.
    return QRect(r.left() + 4, 48, r.width() - 8, 20);
}

TextStyle NavigationBar::labelStyle(bool selected) const { return currentTheme().navigationBarLabel(selected); }

NavigationRail::NavigationRail(QWidget *parent) : NavigationDestinations(Qt::Vertical, parent) {
    setObjectName(QStringLiteral("navigationRail"));
    setFixedWidth(80);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void NavigationRail::setGroupAlignment(double alignment) {
    // The clamp keeps the group inside the free space whatever the caller passes.
    _alignment = std::clamp(alignment, -1.0, 1.0);
    update();
}

QRect NavigationRail::destinationRect(int index) const {
    constexpr int itemHeight = 56;
    constexpr int spacing = 12;
    const int n = destinationCount();
    const int group = n * itemHeight + std::max(0, n - 1) * spacing;
    // Example: height 600 with 4 destinations gives group = 4·56 + 3·12 = 260 and free = 600 − 16
    // − 260 = 324. The top is then 8 at alignment −1, 170 at 0 and 332 at 1, leaving 8 below the
    // group.
    const int free = std::max(0, height() - 16 - group);
    const int top = 8 + static_cast<int>((1.0 + _alignment) / 2.0 * free);
    return QRect(0, top + index * (itemHeight + spacing), width(), itemHeight);
}

void NavigationRail::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), t.navigationRailBackground());
    for (int i = 0; i < destinationCount(); ++i) {
        const QRect r = destinationRect(i);
        const bool selected = i == selectedIndex();
        // The 56×32 pill sits at the top of the 56-high item, and the label 36 below that top.
        paintDestination(p, i, QRectF(r.center().x() - 28, r.top(), 56, 32), t.navigationRailIndicator(),
                         t.navigationRailIcon(selected), labelStyle(selected), labelRect(i));
    }
}

QRect NavigationRail::labelRect(int index) const {
    const QRect r = destinationRect(index);
    return QRect(r.left() + 2, r.top() + 36, r.width() - 4, 20);
}

TextStyle NavigationRail::labelStyle(bool selected) const { return currentTheme().navigationRailLabel(selected); }

int NavigationRail::fittedWidth() const {
    // The label's room is the width less 2 on either side; 4 more keep it
    // off the edges.
    return std::max(80, static_cast<int>(std::ceil(widestLabel())) + 8);
}
