/*
 * Implements the window-control interface over a top-level widget held by a QPointer, so each call
 * does nothing or returns an empty value once the widget is gone. Alongside it is a watcher that
 * saves the geometry. The watcher turns the window's move and resize events into a single-shot
 * timer that restarts on each event. On close it stops the timer and saves at once instead.
 */
#include "app/window_geometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

QSizeF QtWindowControl::size() const { return _window ? QSizeF(_window->size()) : QSizeF(); }

QPointF QtWindowControl::position() const { return _window ? QPointF(_window->pos()) : QPointF(); }

void QtWindowControl::setSize(const QSizeF &size) {
    if (_window) {
        // Sizes are rounded to the nearest pixel, halves away from zero, so a width of 799.5
        // becomes 800.
        _window->resize(static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height())));
    }
}

void QtWindowControl::setPosition(const QPointF &position) {
    if (_window) {
        _window->move(static_cast<int>(std::lround(position.x())), static_cast<int>(std::lround(position.y())));
    }
}

void QtWindowControl::center() {
    if (!_window) {
        return;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize frame = _window->frameGeometry().size();
    // The frame size is used so that the window and its decorations are centred together. With an
    // available area 1920 wide starting at 0 and a frame 1280 wide, x is (1920 - 1280) / 2 = 320.
    _window->move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
}

bool QtWindowControl::isMaximized() const { return _window && _window->isMaximized(); }

void QtWindowControl::setMaximized() {
    if (_window) {
        // Before the window shows, this takes effect when it does.
        _window->setWindowState(_window->windowState() | Qt::WindowMaximized);
    }
}

std::optional<DisplayInfo> QtWindowControl::primaryDisplay() const {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return std::nullopt;
    }
    DisplayInfo info;
    info.size = screen->size();
    const QRect available = screen->availableGeometry();
    // If the available geometry is invalid, visibleSize and visiblePosition keep DisplayInfo's
    // defaults.
    if (available.isValid()) {
        info.visibleSize = QSizeF(available.size());
        info.visiblePosition = QPointF(available.topLeft());
    }
    return info;
}

std::optional<ViewMetrics> QtWindowControl::view() const {
    if (!_window) {
        return std::nullopt;
    }
    const double ratio = _window->devicePixelRatioF();
    // The view size is in device pixels: a 1280×720 window at ratio 2 gives 2560×1440.
    return ViewMetrics{QSizeF(_window->size()) * ratio, ratio};
}

WindowGeometryWatcher::WindowGeometryWatcher(QWidget *window, std::function<void()> save, int delayMs)
    : QObject(window), _window(window), _save(std::move(save)) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(delayMs);
    // An empty save function is allowed; the timer checks for it before calling.
    connect(&_timer, &QTimer::timeout, this, [this] {
        if (_save) {
            _save();
        }
    });
    window->installEventFilter(this);
}

WindowGeometryWatcher::~WindowGeometryWatcher() {
    _timer.stop();
    if (_window) {
        _window->removeEventFilter(this);
    }
}

void WindowGeometryWatcher::scheduleSave() { _timer.start(); }

bool WindowGeometryWatcher::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // Events that arrive while the window is hidden, including any setSize or setPosition
            // made before it is first shown, schedule nothing.
            if (_window->isVisible()) {
                scheduleSave();
            }
            break;
        case QEvent::Close:
            // Closing drops the pending delayed save and saves right away, and only if the window
            // is still visible.
            _timer.stop();
            if (_save && _window->isVisible()) {
                _save();
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
