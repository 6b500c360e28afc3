#pragma once

// What a keyboard user sees of the focus: where Tab takes it, in which order,
// and whether the focused control shows its ring in the window's pixels.
//
//     const QList<QWidget *> order = focus::tabWalk(window, 12);
//     EXPECT_TRUE(focus::inReadingOrder(order, page)) << focus::describe(order);
//     EXPECT_TRUE(focus::ringShown(order[0]));

#include "shared/theme_controller.h"

#include "support/user_input.h"

#include <QApplication>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace focus {

// The widget that holds the focus, or null.
inline QWidget *current() { return QApplication::focusWidget(); }

// True when the focus is on `widget` or inside it (a text field's editor).
inline bool isOrInside(const QWidget *focused, const QWidget *widget) {
    return focused && widget && (focused == widget || widget->isAncestorOf(focused));
}

// Presses Tab (or Shift+Tab) `steps` times in the window of `inWindow` and
// records the focused widget after each key.
inline QList<QWidget *> tabWalk(const QWidget *inWindow, int steps, bool backwards = false) {
    QList<QWidget *> order;
    for (int i = 0; i < steps; ++i) {
        if (backwards) {
            user::key(inWindow, Qt::Key_Backtab, Qt::ShiftModifier);
        } else {
            user::key(inWindow, Qt::Key_Tab);
        }
        order.append(current());
    }
    return order;
}

// A widget's rectangle in the coordinates of `frame` (a scrolled page's
// content, so scrolling along with the focus moves nothing), or of its window.
inline QRect frameRect(const QWidget *w, const QWidget *frame = nullptr) {
    const QWidget *reference = frame && frame->isAncestorOf(w) ? frame : w->window();
    return QRect(w->mapTo(reference, QPoint(0, 0)), w->size());
}

// True when `b` stands after `a` as a page is read: lower down, or on the
// same line further right. Widgets whose vertical spans overlap by half the
// smaller height are on one line.
inline bool follows(const QWidget *a, const QWidget *b, const QWidget *frame = nullptr) {
    const QRect ra = frameRect(a, frame);
    const QRect rb = frameRect(b, frame);
    const int overlap = std::min(ra.bottom(), rb.bottom()) - std::max(ra.top(), rb.top());
    const bool sameLine = overlap * 2 >= std::min(ra.height(), rb.height());
    if (sameLine) {
        return rb.left() >= ra.left();
    }
    return rb.top() >= ra.top();
}

inline bool inReadingOrder(const QList<QWidget *> &order, const QWidget *frame = nullptr) {
    for (int i = 1; i < order.size(); ++i) {
        if (!order[i - 1] || !order[i] || !follows(order[i - 1], order[i], frame)) {
            return false;
        }
    }
    return true;
}

// The widgets of `order` inside `within`, each once, in the order first met.
inline QList<QWidget *> distinctInside(const QList<QWidget *> &order, const QWidget *within) {
    QList<QWidget *> out;
    for (QWidget *w : order) {
        if (w && within->isAncestorOf(w) && !out.contains(w)) {
            out.append(w);
        }
    }
    return out;
}

inline std::string describe(const QList<QWidget *> &order) {
    std::string out;
    for (const QWidget *w : order) {
        if (!w) {
            out += "\n  (none)";
            continue;
        }
        const QRect r = frameRect(w);
        out += "\n  " + std::string(w->metaObject()->className()) + " '" + w->objectName().toStdString() + "' at " +
               std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
        if (const QWidget *p = w->parentWidget()) {
            out += " in " + std::string(p->metaObject()->className()) + " '" + p->objectName().toStdString() + "'";
        }
    }
    return out;
}

inline bool nearColour(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// The ring's mark in the window's pixels at the left middle and the top
// centre of `box` (in the control's coordinates; its whole rectangle by
// default): the primary colour one pixel in from the edge, the surface colour
// of its inner hairline one pixel further.
inline bool ringShown(const QWidget *control, QRect box = QRect()) {
    if (!control) {
        return false;
    }
    if (box.isNull()) {
        box = control->rect();
    }
    const QImage image = control->window()->grab().toImage();
    const Theme &t = currentTheme();
    const QPoint origin = control->mapTo(control->window(), QPoint(0, 0));
    auto pixel = [&](int x, int y) { return image.pixelColor(origin + QPoint(x, y)); };
    const int midY = box.top() + box.height() / 2;
    const int midX = box.left() + box.width() / 2;
    return nearColour(pixel(box.left() + 1, midY), t.colors.primary) &&
           nearColour(pixel(box.left() + 2, midY), t.colors.surface) &&
           nearColour(pixel(midX, box.top() + 1), t.colors.primary) &&
           nearColour(pixel(midX, box.top() + 2), t.colors.surface);
}

} // namespace focus
