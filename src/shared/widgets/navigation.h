#pragma once

#include "shared/icons.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QWidget>

struct NavDestination {
    MaterialIcon icon;
    QString label;
};

class QPainter;
struct Theme;
struct TextStyle;

// What the bar and the rail share: the destinations, the selected and hovered
// one, choosing by click and by the two arrow keys of the strip's direction,
// and painting each destination as an icon on a pill with its label below.
class NavigationDestinations : public QWidget {
    Q_OBJECT
public:
    void setDestinations(QList<NavDestination> destinations);
    void setSelectedIndex(int index);
    int selectedIndex() const { return _selected; }
    virtual QRect destinationRect(int index) const = 0;
    // The label of destination `index` as it is painted, cut with an
    // ellipsis where its room ends.
    QString shownLabel(int index) const;

signals:
    void destinationSelected(int index);

protected:
    NavigationDestinations(Qt::Orientation orientation, QWidget *parent);

    int destinationCount() const { return static_cast<int>(_destinations.size()); }
    // Where the label of destination `index` goes, and its style.
    virtual QRect labelRect(int index) const = 0;
    virtual TextStyle labelStyle(bool selected) const = 0;
    // The widest label in either of its styles.
    double widestLabel() const;
    // Paints destination `index`: the pill (indicator when selected, hover
    // tint when hovered), the icon centred in it, the elided label in `labelRect`.
    void paintDestination(QPainter &p, int index, const QRectF &pill, const QColor &indicator,
                          const QColor &iconColor, const TextStyle &label, const QRect &labelRect) const;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int indexAt(const QPoint &pos) const;
    Qt::Orientation _orientation;
    QList<NavDestination> _destinations;
    int _selected = 0;
    int _hovered = -1;
};

// The bottom navigation bar: destinations with icon and label side by side,
// the selected one marked by a pill behind its icon.
class NavigationBar : public NavigationDestinations {
    Q_OBJECT
public:
    explicit NavigationBar(QWidget *parent = nullptr);

    QRect destinationRect(int index) const override;
    QSize sizeHint() const override { return {400, 80}; }

protected:
    QRect labelRect(int index) const override;
    TextStyle labelStyle(bool selected) const override;
    void paintEvent(QPaintEvent *event) override;
};

// The navigation rail: an 80-wide column of destinations, labels always
// shown, grouped near the top.
class NavigationRail : public NavigationDestinations {
    Q_OBJECT
public:
    explicit NavigationRail(QWidget *parent = nullptr);

    // Where the group stands, from -1 (top) to 1 (bottom).
    void setGroupAlignment(double alignment);
    QRect destinationRect(int index) const override;
    QSize sizeHint() const override { return {width(), 400}; }
    // The rail's width: 80, or wider when a label needs the room (a long
    // word such as "Einstellungen" is shown whole).
    int fittedWidth() const;

protected:
    QRect labelRect(int index) const override;
    TextStyle labelStyle(bool selected) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    double _alignment = -1.0;
};
