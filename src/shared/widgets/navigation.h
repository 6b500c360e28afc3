#pragma once

#include "shared/icons.h"

#include <QList>
#include <QWidget>

struct NavDestination {
    MaterialIcon icon;
    QString label;
};

// The bottom navigation bar: destinations with icon and label side by side,
// the selected one marked by a pill behind its icon.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    explicit NavigationBar(QWidget *parent = nullptr);

    void setDestinations(QList<NavDestination> destinations);
    void setSelectedIndex(int index);
    int selectedIndex() const { return _selected; }
    QRect destinationRect(int index) const;
    QSize sizeHint() const override { return {400, 80}; }

signals:
    void destinationSelected(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int indexAt(const QPoint &pos) const;
    QList<NavDestination> _destinations;
    int _selected = 0;
    int _hovered = -1;
};

// The navigation rail: an 80-wide column of destinations, labels always
// shown, grouped near the top.
class NavigationRail : public QWidget {
    Q_OBJECT
public:
    explicit NavigationRail(QWidget *parent = nullptr);

    void setDestinations(QList<NavDestination> destinations);
    void setSelectedIndex(int index);
    int selectedIndex() const { return _selected; }
    // Where the group stands, from -1 (top) to 1 (bottom).
    void setGroupAlignment(double alignment);
    QRect destinationRect(int index) const;
    QSize sizeHint() const override { return {80, 400}; }

signals:
    void destinationSelected(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int indexAt(const QPoint &pos) const;
    QList<NavDestination> _destinations;
    int _selected = 0;
    int _hovered = -1;
    double _alignment = -1.0;
};
