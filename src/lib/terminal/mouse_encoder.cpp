/*
 * Turns one mouse event into an xterm mouse report for the host's tracking mode and encoding.
 * encodeMouse first drops the events the tracking mode does not ask for, then builds the button
 * code from buttonCode plus the motion and modifier bits, then formats the 1-based cell position
 * in one of four encodings. An empty TermMouseReport means nothing is sent.
 */
#include "lib/terminal/mouse_encoder.h"

namespace {

// Wheel buttons are 64 and up; None gives 3, the same value that non-SGR releases use.
int buttonCode(TermMouseButton b) {
    switch (b) {
    case TermMouseButton::Left:
        return 0;
    case TermMouseButton::Middle:
        return 1;
    case TermMouseButton::Right:
        return 2;
    case TermMouseButton::WheelUp:
        return 64;
    case TermMouseButton::WheelDown:
        return 65;
    case TermMouseButton::WheelLeft:
        return 66;
    case TermMouseButton::WheelRight:
        return 67;
    case TermMouseButton::None:
        return 3;
    }
    // Reached only for a value outside the enum.
    return 3;
}

bool isWheel(TermMouseButton b) {
    return b == TermMouseButton::WheelUp || b == TermMouseButton::WheelDown || b == TermMouseButton::WheelLeft ||
           b == TermMouseButton::WheelRight;
}

} // namespace

TermMouseReport encodeMouse(const TermMouseEvent &event, TermMouseTracking tracking, TermMouseEncoding encoding) {
    TermMouseReport report;
    // Events at a negative cell are not reported.
    if (tracking == TermMouseTracking::Off || event.col < 0 || event.row < 0) {
        return report;
    }
    const bool wheel = isWheel(event.button);
    // Press tracking reports no motion, Drag reports motion only with a button held, and Motion
    // reports all motion; wheel events are never reported as motion.
    if (event.action == TermMouseAction::Move) {
        if (tracking == TermMouseTracking::Press) {
            return report;
        }
        if (tracking == TermMouseTracking::Drag && event.button == TermMouseButton::None) {
            return report;
        }
        if (wheel) {
            return report;
        }
    }
    // The wheel has no release, and a release without a button is not reported.
    if (event.action == TermMouseAction::Release && (wheel || event.button == TermMouseButton::None)) {
        return report;
    }

    int code = buttonCode(event.button);
    // Outside SGR a release cannot name its button, so it is sent as code 3. SGR keeps the button
    // and marks the release with 'm'.
    if (event.action == TermMouseAction::Release && encoding != TermMouseEncoding::Sgr) {
        code = 3;
    }
    if (event.action == TermMouseAction::Move) {
        // Motion adds 32, so moving with no button gives 3 + 32 = 35.
        code += 32;
    }
    // The modifiers add 4, 8 and 16, so a left press with Ctrl gives 0 + 16 = 16.
    if (event.mods & Qt::ShiftModifier) {
        code += 4;
    }
    if (event.mods & Qt::AltModifier) {
        code += 8;
    }
    if (event.mods & Qt::ControlModifier) {
        code += 16;
    }
    const int x = event.col + 1;
    const int y = event.row + 1;

    switch (encoding) {
    case TermMouseEncoding::Sgr:
        report.text = QStringLiteral("\x1b[<%1;%2;%3%4")
                          .arg(code)
                          .arg(x)
                          .arg(y)
                          .arg(event.action == TermMouseAction::Release ? QLatin1Char('m') : QLatin1Char('M'));
        return report;
    case TermMouseEncoding::Urxvt:
        // Urxvt adds 32 to the button code only; the position is sent as plain decimal.
        report.text = QStringLiteral("\x1b[%1;%2;%3M").arg(code + 32).arg(x).arg(y);
        return report;
    case TermMouseEncoding::Utf8: {
        // 0x7FF is the largest value a two-byte UTF-8 character holds, so x may be at most 2015
        // (2015 + 32 = 2047).
        if (x + 32 > 0x7FF || y + 32 > 0x7FF) {
            return report;
        }
        report.text = QStringLiteral("\x1b[M");
        report.text += QChar(char16_t(code + 32));
        report.text += QChar(char16_t(x + 32));
        report.text += QChar(char16_t(y + 32));
        return report;
    }
    case TermMouseEncoding::Default: {
        // One byte holds at most 255, so x may be at most 223 (223 + 32 = 255).
        if (x + 32 > 0xFF || y + 32 > 0xFF) {
            return report;
        }
        QByteArray bytes("\x1b[M");
        bytes.append(char(code + 32));
        bytes.append(char(x + 32));
        bytes.append(char(y + 32));
        // A byte above 0x7F would become two bytes if it went through a QString and UTF-8, so such
        // a report goes out raw. For example, column 100 gives x = 101 and a byte of 133, which
        // goes raw.
        if (x + 32 > 0x7F || y + 32 > 0x7F || code + 32 > 0x7F) {
            report.raw = bytes;
        } else {
            report.text = QString::fromLatin1(bytes);
        }
        return report;
    }
    }
    return report;
}
