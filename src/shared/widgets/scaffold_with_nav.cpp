/*
 * Wraps a tab page in one of three frames chosen from the window's size: a bottom bar, a rail with
 * a one-pixel divider, or nothing while the project sidebar shows. The bar and the rail are both
 * created up front. On every resize and show, sync hides the one not in use and lays the page out
 * around the visible one. Picking a destination on either calls the router with that tab's path
 * and, when the keyboard was on the navigation, hands focus to the new frame.
 */
#include "shared/widgets/scaffold_with_nav.h"

#include "lib/router/router.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/navigation.h"
#include "shared/widgets/project_sidebar_layout.h"
#include "shared/widgets/themed.h"

#include <QPointer>

// Order matters: selectedTabIndex's numbers and retranslate's labels both index into this array.
const NavTab *navTabs() {
    // The font has filled glyphs only: "work_outline" and "folder_open" stand
    // for the outlined work and folder icons.
    static const NavTab tabs[] = {
        {MaterialIcon::work_outline, "/"},
        {MaterialIcon::smart_toy, "/agents"},
        {MaterialIcon::folder_open, "/projects"},
        {MaterialIcon::settings, "/settings"},
    };
    return tabs;
}

// Prefix match, so "/agents/..." counts as tab 1, while "/" and any other path fall back to 0.
int selectedTabIndex(QStringView location) {
    if (location.startsWith(u"/agents")) {
        return 1;
    }
    if (location.startsWith(u"/projects")) {
        return 2;
    }
    if (location.startsWith(u"/settings")) {
        return 3;
    }
    return 0;
}

NavFrame navFrameFor(QSize windowSize) {
    if (ProjectSidebarLayout::shouldShow(windowSize)) {
        return NavFrame::none;
    }
    // Example: a window 899 wide gets a bottom bar, and one 900 wide gets a rail.
    return windowSize.width() < 900 ? NavFrame::bottomBar : NavFrame::rail;
}

ScaffoldWithNav::ScaffoldWithNav(QWidget *child, int selectedIndex, Router *router, QWidget *parent)
    : QWidget(parent), _child(child), _selected(selectedIndex), _router(router) {
    setObjectName(QStringLiteral("scaffoldWithNav"));
    if (child && child->parentWidget() != this) {
        child->setParent(this);
    }
    _bar = new NavigationBar(this);
    _rail = new NavigationRail(this);
    _rail->setGroupAlignment(-0.9);
    _divider = new Divider(Qt::Vertical, this);
    _bar->setSelectedIndex(selectedIndex);
    _rail->setSelectedIndex(selectedIndex);
    connect(_bar, &NavigationBar::destinationSelected, this, &ScaffoldWithNav::select);
    connect(_rail, &NavigationRail::destinationSelected, this, &ScaffoldWithNav::select);
    onLocaleChange(this, [this] { retranslate(); });
    sync();
}

void ScaffoldWithNav::setChild(QWidget *child) {
    _child = child;
    if (child && child->parentWidget() != this) {
        child->setParent(this);
    }
    if (child) {
        // Below the bar and the rail, as when it came first.
        child->lower();
    }
    sync();
}

void ScaffoldWithNav::retranslate() {
    const AppL10n &t = l10n();
    const QString labels[] = {t.navWorkShort(), t.navAgents(), t.navProjects(), t.settingsTitle()};
    QList<NavDestination> destinations;
    for (int i = 0; i < 4; ++i) {
        destinations.append({navTabs()[i].icon, labels[i]});
    }
    _bar->setDestinations(destinations);
    _rail->setDestinations(destinations);
    // The rail is sized to its labels before sync, which reads the rail's width to place the page.
    _rail->setFixedWidth(_rail->fittedWidth());
    sync();
}

void ScaffoldWithNav::select(int index) {
    // A missing router or an index outside the four tabs is ignored.
    if (!_router || index < 0 || index >= 4) {
        return;
    }
    // The arrows on the bar (or the rail) walk the tabs. Each tab comes in a
    // frame of its own, so the keys move on to the new frame's bar rather
    // than to the next control after this one's, which goes.
    const bool keysOnBar = _bar->hasFocus();
    const bool keysOnRail = _rail->hasFocus();
    // go() may replace the page and this frame. The router is therefore held by QPointer, and the
    // focus state is read beforehand.
    QPointer<Router> router = _router;
    router->go(QString::fromLatin1(navTabs()[index].path));
    if ((!keysOnBar && !keysOnRail) || !router || !router->currentPage()) {
        return;
    }
    if (auto *next = qobject_cast<ScaffoldWithNav *>(router->currentPage()->parentWidget()); next && next != this) {
        // Both kinds share NavigationDestinations as a base. The new frame may show the other
        // kind, so focus moves only to a visible one.
        NavigationDestinations *nav = keysOnBar ? static_cast<NavigationDestinations *>(next->_bar) : next->_rail;
        if (nav->isVisible()) {
            nav->setFocus(Qt::OtherFocusReason);
        }
    }
}

void ScaffoldWithNav::resizeEvent(QResizeEvent *) { sync(); }

void ScaffoldWithNav::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    sync();
}

void ScaffoldWithNav::sync() {
    // The window's size, not this widget's, picks the frame.
    _frame = navFrameFor(window()->size());
    _bar->setVisible(_frame == NavFrame::bottomBar);
    _rail->setVisible(_frame == NavFrame::rail);
    _divider->setVisible(_frame == NavFrame::rail);
    const QRect r = rect();
    if (!_child) {
        return;
    }
    switch (_frame) {
    case NavFrame::none:
        _child->setGeometry(r);
        break;
    case NavFrame::bottomBar:
        // The bar takes the bottom 80 pixels. Heights are clamped at zero for windows shorter than
        // that.
        _child->setGeometry(0, 0, r.width(), std::max(0, r.height() - 80));
        _bar->setGeometry(0, std::max(0, r.height() - 80), r.width(), 80);
        break;
    case NavFrame::rail: {
        const int rail = _rail->width();
        _rail->setGeometry(0, 0, rail, r.height());
        _divider->setGeometry(rail, 0, 1, r.height());
        // Example: a 100 wide rail in a 1000 wide frame puts the divider at x 100 and the page at
        // x 101, 899 wide.
        _child->setGeometry(rail + 1, 0, std::max(0, r.width() - rail - 1), r.height());
        break;
    }
    }
}
