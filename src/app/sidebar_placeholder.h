#pragma once

#include <QList>
#include <QWidget>

class Router;
class QAbstractButton;

// Stands in the sidebar's place on wide windows until the project sidebar
// itself is part of the application: the four destinations, the selected
// one following the router's location, a tap going to the destination.
class SidebarPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit SidebarPlaceholder(Router *router, QWidget *parent = nullptr);
    int selectedIndex() const { return _selected; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void select(int index);
    Router *_router;
    QList<QAbstractButton *> _rows;
    int _selected = 0;
};
