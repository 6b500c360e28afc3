#include "shared/widgets/navigation.h"

#include "shared/theme_controller.h"
#include "shared/widgets/themed.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

void drawIcon(QPainter &p, MaterialIcon icon, const QRectF &rect, const QColor &color) {
    p.setFont(materialIconFont(24));
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter, materialIconText(icon));
}

} // namespace

NavigationBar::NavigationBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bottomNavigationBar"));
    setFixedHeight(80);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    onThemeChange(this, [this] { update(); });
}

void NavigationBar::setDestinations(QList<NavDestination> destinations) {
    _destinations = std::move(destinations);
    update();
}

void NavigationBar::setSelectedIndex(int index) {
    _selected = index;
    update();
}

QRect NavigationBar::destinationRect(int index) const {
    const int n = std::max(1, static_cast<int>(_destinations.size()));
    const double w = static_cast<double>(width()) / n;
    return QRect(static_cast<int>(index * w), 0, static_cast<int>((index + 1) * w) - static_cast<int>(index * w), height());
}

int NavigationBar::indexAt(const QPoint &pos) const {
    for (int i = 0; i < _destinations.size(); ++i) {
        if (destinationRect(i).contains(pos)) {
            return i;
        }
    }
    return -1;
}

void NavigationBar::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), t.navigationBarBackground());
    for (int i = 0; i < _destinations.size(); ++i) {
        const QRect r = destinationRect(i);
        const bool selected = i == _selected;
        const QRectF pill(r.center().x() - 32, 12, 64, 32);
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.navigationBarIndicator());
            p.drawRoundedRect(pill, 16, 16);
        } else if (i == _hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(t.colors.onSurface, 0.08));
            p.drawRoundedRect(pill, 16, 16);
        }
        drawIcon(p, _destinations[i].icon, pill,
                 selected ? t.colors.onSecondaryContainer : t.colors.onSurfaceVariant);
        const TextStyle label = t.navigationBarLabel(selected);
        p.setFont(label.font());
        p.setPen(*label.color);
        const QRect textRect(r.left() + 4, 48, r.width() - 8, 20);
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop,
                   p.fontMetrics().elidedText(_destinations[i].label, Qt::ElideRight, textRect.width()));
    }
}

void NavigationBar::mousePressEvent(QMouseEvent *event) {
    const int index = indexAt(event->position().toPoint());
    if (index >= 0 && event->button() == Qt::LeftButton) {
        emit destinationSelected(index);
    }
}

void NavigationBar::mouseMoveEvent(QMouseEvent *event) {
    const int index = indexAt(event->position().toPoint());
    if (index != _hovered) {
        _hovered = index;
        update();
    }
}

void NavigationBar::leaveEvent(QEvent *) {
    _hovered = -1;
    update();
}

void NavigationBar::keyPressEvent(QKeyEvent *event) {
    const int n = static_cast<int>(_destinations.size());
    if (event->key() == Qt::Key_Left && _selected > 0) {
        emit destinationSelected(_selected - 1);
    } else if (event->key() == Qt::Key_Right && _selected < n - 1) {
        emit destinationSelected(_selected + 1);
    } else {
        QWidget::keyPressEvent(event);
    }
}

NavigationRail::NavigationRail(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navigationRail"));
    setFixedWidth(80);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    onThemeChange(this, [this] { update(); });
}

void NavigationRail::setDestinations(QList<NavDestination> destinations) {
    _destinations = std::move(destinations);
    update();
}

void NavigationRail::setSelectedIndex(int index) {
    _selected = index;
    update();
}

void NavigationRail::setGroupAlignment(double alignment) {
    _alignment = std::clamp(alignment, -1.0, 1.0);
    update();
}

QRect NavigationRail::destinationRect(int index) const {
    constexpr int itemHeight = 56;
    constexpr int spacing = 12;
    const int n = static_cast<int>(_destinations.size());
    const int group = n * itemHeight + std::max(0, n - 1) * spacing;
    const int free = std::max(0, height() - 16 - group);
    const int top = 8 + static_cast<int>((1.0 + _alignment) / 2.0 * free);
    return QRect(0, top + index * (itemHeight + spacing), width(), itemHeight);
}

int NavigationRail::indexAt(const QPoint &pos) const {
    for (int i = 0; i < _destinations.size(); ++i) {
        if (destinationRect(i).contains(pos)) {
            return i;
        }
    }
    return -1;
}

void NavigationRail::paintEvent(QPaintEvent *) {
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), t.navigationRailBackground());
    for (int i = 0; i < _destinations.size(); ++i) {
        const QRect r = destinationRect(i);
        const bool selected = i == _selected;
        const QRectF pill(r.center().x() - 28, r.top(), 56, 32);
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.navigationRailIndicator());
            p.drawRoundedRect(pill, 16, 16);
        } else if (i == _hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(t.colors.onSurface, 0.08));
            p.drawRoundedRect(pill, 16, 16);
        }
        drawIcon(p, _destinations[i].icon, pill, t.navigationRailIcon(selected));
        const TextStyle label = t.navigationRailLabel(selected);
        p.setFont(label.font());
        p.setPen(*label.color);
        const QRect textRect(r.left() + 2, r.top() + 36, r.width() - 4, 20);
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop,
                   p.fontMetrics().elidedText(_destinations[i].label, Qt::ElideRight, textRect.width()));
    }
}

void NavigationRail::mousePressEvent(QMouseEvent *event) {
    const int index = indexAt(event->position().toPoint());
    if (index >= 0 && event->button() == Qt::LeftButton) {
        emit destinationSelected(index);
    }
}

void NavigationRail::mouseMoveEvent(QMouseEvent *event) {
    const int index = indexAt(event->position().toPoint());
    if (index != _hovered) {
        _hovered = index;
        update();
    }
}

void NavigationRail::leaveEvent(QEvent *) {
    _hovered = -1;
    update();
}

void NavigationRail::keyPressEvent(QKeyEvent *event) {
    const int n = static_cast<int>(_destinations.size());
    if (event->key() == Qt::Key_Up && _selected > 0) {
        emit destinationSelected(_selected - 1);
    } else if (event->key() == Qt::Key_Down && _selected < n - 1) {
        emit destinationSelected(_selected + 1);
    } else {
        QWidget::keyPressEvent(event);
    }
}
