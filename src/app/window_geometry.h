#pragma once

#include "core/services/window_geometry_service.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// The window manager's side of restoring and saving the geometry, over a
// top-level widget and the primary screen. Positions are those of the frame
// (what move() takes), so a saved position restores to the same place.
class QtWindowControl : public WindowControl {
public:
    explicit QtWindowControl(QWidget *window) : _window(window) {}

    QSizeF size() const override;
    QPointF position() const override;
    void setSize(const QSizeF &size) override;
    void setPosition(const QPointF &position) override;
    void center() override;
    bool isMaximized() const override;
    void setMaximized() override;
    std::optional<DisplayInfo> primaryDisplay() const override;
    std::optional<ViewMetrics> view() const override;

private:
    QPointer<QWidget> _window;
};

// Saves the window's geometry 500 ms after the last move or resize, and once
// more when the window closes. Destroying the watcher drops a pending save.
class WindowGeometryWatcher : public QObject {
    Q_OBJECT
public:
    WindowGeometryWatcher(QWidget *window, std::function<void()> save, int delayMs = 500);
    ~WindowGeometryWatcher() override;

    bool isSavePending() const { return _timer.isActive(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleSave();

    QPointer<QWidget> _window;
    std::function<void()> _save;
    QTimer _timer;
};
