#pragma once

// Input as a user gives it: every event enters through the top-level window,
// the way the window system hands it to Qt, so Qt itself decides who gets it.
// A click lands on whatever widget is under the point (an overlay, a
// transparent icon's parent, a disabled button's parent), keys go to whatever
// holds the keyboard focus, and the wheel to what is under the pointer.
//
// Points are given relative to a widget for convenience (its centre when left
// out); they are turned into window coordinates before anything is sent, and
// the widget itself is never addressed.
//
//     user::click(saveButton);                 // whoever is at its centre
//     user::key(window, Qt::Key_Tab);          // the focused widget
//     user::wheel(page, -120, QPoint(20, 300)); // what is under (20, 300)
//     user::drag(handle, target);              // press, moves, release

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QPointer>
#include <QString>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "support/event_loop.h"

// Qt's own entry points for synthetic window-system input (exported by QtGui;
// QtTest declares them the same way). They deliver synchronously through
// QGuiApplication, exactly as events read from the X server are.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow *window, const QPointF &local, const QPointF &global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow *w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString &text, bool autorep, ushort count);

// Sends an event marked as coming from the window system (QCoreApplication
// lets this one function do so). Only spontaneous wheel events travel up to a
// parent when the widget under the pointer ignores them.
inline bool qt_sendSpontaneousEvent(QObject *receiver, QEvent *event) {
    return QCoreApplication::sendSpontaneousEvent(receiver, event);
}

namespace user {

namespace detail {
// A clock for the events: far enough apart that two clicks never read as a
// double click unless asked for.
inline int &clock() {
    static int stamp = 1000000;
    return stamp;
}
inline int tick(int ms) { return clock() += ms; }

inline Qt::MouseButtons &held() {
    static Qt::MouseButtons buttons = Qt::NoButton;
    return buttons;
}

inline QWindow *windowOf(const QWidget *widget) {
    if (!widget) {
        ADD_FAILURE() << "user input: no widget";
        return nullptr;
    }
    QWidget *top = widget->window();
    QWindow *handle = top->windowHandle();
    if (!handle || !top->isVisible()) {
        ADD_FAILURE() << "user input: the window of " << widget->metaObject()->className() << " '"
                      << widget->objectName().toStdString() << "' is not shown";
        return nullptr;
    }
    return handle;
}

inline QPoint localOrCentre(const QWidget *widget, QPoint local) {
    return local.x() < 0 || local.y() < 0 ? widget->rect().center() : local;
}

inline void mouse(QWindow *window, QPointF at, QEvent::Type type, Qt::MouseButton button,
                  Qt::KeyboardModifiers mods, int ms) {
    if (type == QEvent::MouseButtonPress) {
        held() |= button;
    } else if (type == QEvent::MouseButtonRelease) {
        held() &= ~Qt::MouseButtons(button);
    }
    const QPointF global = window->mapToGlobal(at);
    QCursor::setPos(global.toPoint());
    qt_handleMouseEvent(window, at, global, held(), type == QEvent::MouseMove ? Qt::NoButton : button, type, mods,
                        tick(ms));
    QCoreApplication::processEvents();
}

inline QString keyText(int key, Qt::KeyboardModifiers mods) {
    if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return {};
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    case Qt::Key_Backspace:
        return QStringLiteral("\b");
    case Qt::Key_Escape:
        return QStringLiteral("\x1b");
    case Qt::Key_Space:
        return QStringLiteral(" ");
    default:
        break;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar c(key - Qt::Key_A + (mods & Qt::ShiftModifier ? 'A' : 'a'));
        return QString(c);
    }
    if (key >= 0x20 && key < 0x7f) {
        return QString(QChar(key));
    }
    return {};
}
} // namespace detail

// The window point of a point inside `widget` (its centre by default).
inline QPoint windowPoint(const QWidget *widget, QPoint local = QPoint(-1, -1)) {
    return widget->mapTo(widget->window(), detail::localOrCentre(widget, local));
}

// The widget a click at that point would reach (before any event filter).
inline QWidget *widgetUnder(const QWidget *widget, QPoint local = QPoint(-1, -1)) {
    QWidget *top = widget->window();
    QWidget *hit = top->childAt(windowPoint(widget, local));
    return hit ? hit : top;
}

// Shows a top-level window, gives it the keyboard and waits until the
// platform has exposed and activated it.
inline bool showWindow(QWidget *window) {
    window->show();
    window->activateWindow();
    window->raise();
    return runUntil([window] {
        return window->windowHandle() && window->windowHandle()->isExposed() &&
               QGuiApplication::focusWindow() == window->windowHandle();
    });
}

inline void press(const QWidget *widget, QPoint local = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier) {
    if (QWindow *window = detail::windowOf(widget)) {
        detail::mouse(window, windowPoint(widget, local), QEvent::MouseButtonPress, button, mods, 1000);
    }
}

inline void release(const QWidget *widget, QPoint local = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
    if (QWindow *window = detail::windowOf(widget)) {
        detail::mouse(window, windowPoint(widget, local), QEvent::MouseButtonRelease, button, mods, 20);
    }
}

// Moves the pointer (with whatever buttons are held) to a point of `widget`.
inline void moveTo(const QWidget *widget, QPoint local = QPoint(-1, -1)) {
    if (QWindow *window = detail::windowOf(widget)) {
        detail::mouse(window, windowPoint(widget, local), QEvent::MouseMove, Qt::NoButton, Qt::NoModifier, 16);
    }
}

// A click at the centre of `widget`, or at `local` inside it: it reaches the
// widget under that point, which may be another one.
inline void click(const QWidget *widget, QPoint local = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QPointer<const QWidget> guard(widget);
    moveTo(widget, local);
    if (!guard) {
        return;
    }
    press(widget, local, button, mods);
    if (!guard) {
        return;
    }
    release(widget, local, button, mods);
}

inline void doubleClick(const QWidget *widget, QPoint local = QPoint(-1, -1)) {
    QWindow *window = detail::windowOf(widget);
    if (!window) {
        return;
    }
    const QPoint at = windowPoint(widget, local);
    detail::mouse(window, at, QEvent::MouseMove, Qt::NoButton, Qt::NoModifier, 1000);
    detail::mouse(window, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::NoModifier, 20);
    detail::mouse(window, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoModifier, 20);
    detail::mouse(window, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::NoModifier, 60);
    detail::mouse(window, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoModifier, 20);
}

// Presses at `from` (inside `fromWidget`), moves in `steps` steps to `to`
// (inside `toWidget`, which may be the same) letting the loop run between
// moves, and releases there. Both points are resolved before the press, so a
// list that moves its rows during the drag does not move the target.
inline void drag(const QWidget *fromWidget, QPoint from, const QWidget *toWidget, QPoint to, int steps = 8) {
    QWindow *window = detail::windowOf(fromWidget);
    if (!window || !detail::windowOf(toWidget)) {
        return;
    }
    const QPointF start = windowPoint(fromWidget, from);
    const QPointF end = windowPoint(toWidget, to);
    detail::mouse(window, start, QEvent::MouseMove, Qt::NoButton, Qt::NoModifier, 1000);
    detail::mouse(window, start, QEvent::MouseButtonPress, Qt::LeftButton, Qt::NoModifier, 20);
    for (int i = 1; i <= steps; ++i) {
        const QPointF at = start + (end - start) * (double(i) / steps);
        detail::mouse(window, at, QEvent::MouseMove, Qt::NoButton, Qt::NoModifier, 16);
        QCoreApplication::processEvents();
    }
    detail::mouse(window, end, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoModifier, 16);
}

inline void drag(const QWidget *from, const QWidget *to, int steps = 8) {
    drag(from, QPoint(-1, -1), to, QPoint(-1, -1), steps);
}

// A key pressed and released in the window of `inWindow`: the widget that
// holds the focus there receives it (or the window's shortcuts take it).
inline void key(const QWidget *inWindow, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                QString text = QString()) {
    QWindow *window = detail::windowOf(inWindow);
    if (!window) {
        return;
    }
    if (text.isNull()) {
        text = detail::keyText(key, mods);
    }
    qt_handleKeyEvent(window, QEvent::KeyPress, key, mods, text, false, 1);
    qt_handleKeyEvent(window, QEvent::KeyRelease, key, mods, text, false, 1);
    QCoreApplication::processEvents();
}

// Types a text, one key press per character, into whatever holds the focus.
inline void type(const QWidget *inWindow, const QString &text) {
    for (const QChar c : text) {
        int code = c.toUpper().unicode();
        Qt::KeyboardModifiers mods = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        if (c == QLatin1Char('\n')) {
            code = Qt::Key_Return;
        } else if (c.unicode() >= 0x7f) {
            code = Qt::Key_unknown;
        }
        key(inWindow, code, mods, c == QLatin1Char('\n') ? QStringLiteral("\r") : QString(c));
    }
}

// The wheel turned by `deltaY` (120 a notch; negative scrolls down) with the
// pointer at a point of `widget`: the widget under the pointer receives it,
// and it travels up from there as a real wheel's event does.
inline void wheel(const QWidget *widget, int deltaY, QPoint local = QPoint(-1, -1)) {
    QWindow *window = detail::windowOf(widget);
    if (!window) {
        return;
    }
    const QPointF at = windowPoint(widget, local);
    const QPointF global = window->mapToGlobal(at);
    QCursor::setPos(global.toPoint());
    QWheelEvent event(at, global, QPoint(0, 0), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false, Qt::MouseEventNotSynthesized);
    event.setTimestamp(detail::tick(16));
    qt_sendSpontaneousEvent(window, &event);
    QCoreApplication::processEvents();
}

// Turns the wheel over `over` (a scroll area or a widget inside one), one
// notch at a time towards `widget`, until `widget` is wholly inside `over`
// (its centre, when it is the taller) and so within reach of a click, as a
// user scrolls to a row below the fold. The pointer rests over `over` first,
// as a user's does before turning the wheel (hovering may show a scroll bar
// that moves the rows). False when it never comes into sight.
inline bool scrollTo(const QWidget *widget, const QWidget *over, int maxNotches = 80) {
    moveTo(over);
    for (int i = 0; i <= maxNotches; ++i) {
        const QRect area(over->mapTo(over->window(), QPoint(0, 0)), over->size());
        const QRect target(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
        const bool inside = target.height() <= area.height() ? area.contains(target) : area.contains(target.center());
        if (inside) {
            return true;
        }
        if (i == maxNotches) {
            break;
        }
        wheel(over, target.center().y() > area.center().y() ? -120 : 120);
    }
    return false;
}

} // namespace user
