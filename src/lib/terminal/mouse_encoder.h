#pragma once

#include <QByteArray>
#include <QString>
#include <Qt>

#include <cstdint>

// Which mouse events the host asked for.
enum class TermMouseTracking : uint8_t {
    Off,
    Press,   // ?1000: presses and releases (and the wheel)
    Drag,    // ?1002: also motion while a button is held
    Motion,  // ?1003: also motion without a button
};

// How reports are encoded.
enum class TermMouseEncoding : uint8_t {
    Default,  // ESC [ M and three bytes of value + 32
    Utf8,     // ?1005: the same values as UTF-8 characters
    Sgr,      // ?1006: ESC [ < b ; x ; y M or m
    Urxvt,    // ?1015: ESC [ b ; x ; y M in decimal
};

enum class TermMouseButton : uint8_t { None, Left, Middle, Right, WheelUp, WheelDown, WheelLeft, WheelRight };
enum class TermMouseAction : uint8_t { Press, Release, Move };

struct TermMouseEvent {
    TermMouseAction action = TermMouseAction::Press;
    // The button pressed or released; for Move the button held (None: none).
    TermMouseButton button = TermMouseButton::Left;
    int col = 0;  // screen cell, from 0
    int row = 0;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
};

// A report: `text` goes out with the keyboard text; `raw`, when not empty,
// holds a report in the default encoding with a byte above 127 that must
// reach the host byte for byte. Both empty: nothing is reported.
struct TermMouseReport {
    QString text;
    QByteArray raw;
    bool isEmpty() const { return text.isEmpty() && raw.isEmpty(); }
};

// Encodes one event for the host's tracking mode and encoding. Events the
// mode does not ask for give an empty report, and so do positions the
// encoding cannot express (past column or row 223 in the default encoding,
// past 2015 in the UTF-8 one). Wheel events are presses without releases.
TermMouseReport encodeMouse(const TermMouseEvent &event, TermMouseTracking tracking, TermMouseEncoding encoding);
