#pragma once

#include "shared/icons.h"

#include <QString>
#include <QWidget>

class NavigationBar;
class NavigationRail;
class Divider;
class Router;

// The four main tabs, in order: current work "/", agents "/agents",
// projects "/projects", settings "/settings".
struct NavTab {
    MaterialIcon icon;
    const char *path;
};
const NavTab *navTabs(); // 4 entries

// The tab a location belongs to: "/agents…" 1, "/projects…" 2,
// "/settings…" 3, anything else 0 (jobs, forwards, logs and the viewer
// belong to current work).
int selectedTabIndex(QStringView location);

enum class NavFrame { none, bottomBar, rail };
// The frame for a window size: nothing while the sidebar shows, a bottom bar
// below 900 wide, otherwise a rail.
NavFrame navFrameFor(QSize windowSize);

// Frames a tab page with a bottom navigation bar, a navigation rail with a
// divider, or nothing (when the project sidebar shows), chosen again on every
// resize of the window. Choosing tab i goes to its path.
class ScaffoldWithNav : public QWidget {
    Q_OBJECT
public:
    // `child` may be null, and given later with setChild (a page made inside
    // the frame from the start).
    ScaffoldWithNav(QWidget *child, int selectedIndex, Router *router, QWidget *parent = nullptr);
    void setChild(QWidget *child);

    NavFrame frame() const { return _frame; }
    int selectedIndex() const { return _selected; }
    QWidget *child() const { return _child; }
    NavigationBar *bar() const { return _bar; }
    NavigationRail *rail() const { return _rail; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void sync();
    void select(int index);

    QWidget *_child;
    int _selected;
    Router *_router;
    NavigationBar *_bar;
    NavigationRail *_rail;
    Divider *_divider;
    NavFrame _frame = NavFrame::none;
};
