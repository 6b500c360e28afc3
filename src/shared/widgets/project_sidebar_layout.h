#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

class Divider;

// Around every page on a wide window: the sidebar at a fixed width of 280, a
// vertical divider and the page beside it; on any other window the page
// alone. Each resize decides again, so crossing the threshold adds or
// removes the sidebar at once; a sidebar shown again is made afresh.
class ProjectSidebarLayout : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 280;
    using SidebarFactory = std::function<QWidget *()>;

    explicit ProjectSidebarLayout(QWidget *child, QWidget *parent = nullptr);

    // True when the shorter side of the window is at least 600 and its width
    // is greater than its height (a square window shows no sidebar).
    static bool shouldShow(QSize windowSize);
    // The same for the window that holds `widget`.
    static bool shouldShow(const QWidget *widget);

    // What makes the sidebar each time it appears.
    void setSidebarFactory(SidebarFactory factory);
    QWidget *child() const { return _child; }
    // The sidebar on screen, or none.
    QWidget *sidebar() const { return _sidebar; }

signals:
    // The sidebar appeared or went away.
    void sidebarShownChanged(bool shown);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void sync();
    void place();

    QWidget *_child;
    QPointer<QWidget> _sidebar;
    Divider *_divider;
    SidebarFactory _factory;
    QPointer<QWidget> _watchedWindow;
};
