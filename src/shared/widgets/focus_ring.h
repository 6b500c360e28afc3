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

// Makes the kit's keyboard and wheel rules hold for the whole application:
// the ring's keyboard state follows Tab and clicks, Enter activates the
// focused button, and the wheel over a slider, combo box or spin box that
// does not hold the focus scrolls the page around it instead. Called by the
// kit when its first widget is made; calling it again does nothing.
void installKitInputRules();
