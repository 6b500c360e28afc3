#pragma once

// Synthetic input for widget tests: mouse and key events delivered straight
// to a widget, as the window system would after hit-testing.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "support/event_loop.h"

namespace ui {

inline void mouse(QWidget *widget, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::MouseButtons held = Qt::LeftButton) {
    if (pos.x() < 0) {
        pos = widget->rect().center();
    }
    const QPointF local(pos);
    const QPointF window = widget->mapTo(widget->window(), local);
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent event(type, local, window, global, button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void press(QWidget *widget, QPoint pos = QPoint(-1, -1)) {
    mouse(widget, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
}

inline void move(QWidget *widget, QPoint pos) { mouse(widget, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton); }

inline void release(QWidget *widget, QPoint pos = QPoint(-1, -1)) {
    mouse(widget, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

inline void click(QWidget *widget, QPoint pos = QPoint(-1, -1)) {
    press(widget, pos);
    release(widget, pos);
}

inline void key(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                const QString &text = QString()) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &up);
}

// Shows a top-level widget and waits until the platform has exposed it.
inline bool showAndWait(QWidget *window) {
    window->show();
    return runUntil([window] { return window->windowHandle() && window->windowHandle()->isExposed(); });
}

} // namespace ui
