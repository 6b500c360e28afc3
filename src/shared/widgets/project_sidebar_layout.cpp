/*
 * Places a page widget and, on a large landscape window, a sidebar at its left built by a factory,
 * with a 1 px vertical divider between them. sync() checks the window size, creates or deletes the
 * sidebar and emits sidebarShownChanged on each change; it runs on show, on this widget's resize
 * and, through an event filter, on the window's resize. place() then splits the width:
 * sidebarWidth for the sidebar, one pixel for the divider and the rest for the child.
 */
#include "shared/widgets/project_sidebar_layout.h"

#include "shared/widgets/themed.h"

#include <QEvent>

ProjectSidebarLayout::ProjectSidebarLayout(QWidget *child, QWidget *parent) : QWidget(parent), _child(child) {
    setObjectName(QStringLiteral("projectSidebarLayout"));
    child->setParent(this);
    _divider = new Divider(Qt::Vertical, this);
    _divider->hide();
}

bool ProjectSidebarLayout::shouldShow(QSize windowSize) {
    // Both sides must be at least 600 and the window wider than tall: 1024×768 shows the sidebar,
    // 900×500 and 800×1000 do not.
    return std::min(windowSize.width(), windowSize.height()) >= 600 && windowSize.width() > windowSize.height();
}

bool ProjectSidebarLayout::shouldShow(const QWidget *widget) { return shouldShow(widget->window()->size()); }

void ProjectSidebarLayout::setSidebarFactory(SidebarFactory factory) {
    _factory = std::move(factory);
    // Deleting nulls the QPointer, so sync() builds a new sidebar from the new factory when the
    // window is large enough.
    delete _sidebar;
    sync();
}

void ProjectSidebarLayout::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The top-level window can change when the widget is reparented, so the filter moves to the
    // new window.
    if (window() != _watchedWindow) {
        if (_watchedWindow) {
            _watchedWindow->removeEventFilter(this);
        }
        _watchedWindow = window();
        // When this widget is its own window, resizeEvent already calls sync(), so no filter is
        // installed.
        if (_watchedWindow != this) {
            _watchedWindow->installEventFilter(this);
        }
    }
    sync();
}

bool ProjectSidebarLayout::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _watchedWindow && event->type() == QEvent::Resize) {
        sync();
    }
    // The resize is only observed; the event still reaches the window.
    return QWidget::eventFilter(watched, event);
}

void ProjectSidebarLayout::resizeEvent(QResizeEvent *) { sync(); }

void ProjectSidebarLayout::sync() {
    // Without a factory the sidebar is never shown, and an existing one is removed.
    const bool show = shouldShow(this) && _factory;
    const bool shown = !_sidebar.isNull();
    if (show && !shown) {
        _sidebar = _factory();
        _sidebar->setParent(this);
        _sidebar->show();
        _divider->show();
        place();
        emit sidebarShownChanged(true);
        return;
    }
    if (!show && shown) {
        delete _sidebar;
        _divider->hide();
        place();
        emit sidebarShownChanged(false);
        return;
    }
    place();
}

void ProjectSidebarLayout::place() {
    if (_sidebar) {
        _sidebar->setGeometry(0, 0, sidebarWidth, height());
        _divider->setGeometry(sidebarWidth, 0, 1, height());
        // std::max keeps the child's width at 0 when this widget is narrower than the sidebar and
        // divider.
        _child->setGeometry(sidebarWidth + 1, 0, std::max(0, width() - sidebarWidth - 1), height());
    } else {
        _child->setGeometry(rect());
    }
}
