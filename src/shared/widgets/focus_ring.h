#pragma once

// Keyboard focus made visible, as desktop toolkits show it: a ring in the
// theme's primary colour, 2 px wide, along the edge of the control that holds
// the focus, and only while the focus travels by keyboard (Tab, Shift+Tab, a
// dialog opening after a key press). A click hides it again.
//
// A painted control ends its paintEvent with
//
//     if (showsFocusRing(this)) {
//         paintFocusRing(p, QRectF(rect()), height() / 2.0, currentTheme());
//     }
//
// and a list delegate asks showsFocusRing(view) for the view's current row.

#include <QList>
#include <QPainterPath>
#include <QRectF>

class QPainter;
class QWidget;
struct Theme;

// True while the focus in the window of `widget` was last moved by keyboard.
bool keyboardFocusVisible(const QWidget *widget);

// True when `widget` (or the widget it forwards its focus to) holds the focus
// and the focus came by keyboard.
bool showsFocusRing(const QWidget *widget);

// Paints the ring just inside `shape`: 2 px of the primary colour on the
// outside, then a hairline of the surface colour that keeps it apart from a
// fill of the same colour (a filled button).
void paintFocusRing(QPainter &p, const QPainterPath &shape, const Theme &theme);
// The same for a rounded rectangle (a radius of half the height for a pill).
void paintFocusRing(QPainter &p, const QRectF &rect, double radius, const Theme &theme);

// Tab reaches `widget` after everything else inside its parent, however the
// parent's content was built (a button that floats over the end of a page,
// whose page fills in later). Kept by the input rules below.
void setReadLastInParent(QWidget *widget);

// Puts the Tab stops inside `container` into the window's Tab chain in the
// order its layouts show them, right after the last stop before it. Widgets
// that join a window later (rows added to a list that is already shown, or
// filled in once their data loads) otherwise come after everything else.
// Called again after each such change; stops outside `container` stay put.
// Returns the stops in their new order.
QList<QWidget *> followLayoutInTabChain(QWidget *container);

// Makes the kit's keyboard and wheel rules hold for the whole application:
// the ring's keyboard state follows Tab and clicks, a control that Tab or
// Shift+Tab reaches inside a scroll area is scrolled wholly into view, Enter
// activates the focused button, and the wheel over a slider, combo box or spin box that
// does not hold the focus scrolls the page around it instead. Called by the
// kit when its first widget is made; calling it again does nothing.
void installKitInputRules();
