/*
 * Turns one Qt key press into the text an xterm-style host expects. encodeKey first matches named
 * keys. Cursor keys go through cursorKey, editing keys and F5-F12 go through tildeKey with their
 * xterm numbers, and both use the shared modifierParam. Keys it does not match fall through, in
 * order, to the application keypad codes, then the Ctrl control character, then the key's own
 * text. Alt is expressed as a leading ESC wherever a key has no modifier parameter.
 */
#include "lib/terminal/key_encoder.h"

namespace {

const QString kEsc = QStringLiteral("\x1b");

// Builds the xterm modifier parameter. Ctrl+Shift gives 1 + 1 + 4 = 6, so Ctrl+Shift+Up sends ESC
// [1;6A. Meta is not counted.
int modifierParam(Qt::KeyboardModifiers mods) {
    int m = 1;
    if (mods & Qt::ShiftModifier) {
        m += 1;
    }
    if (mods & Qt::AltModifier) {
        m += 2;
    }
    if (mods & Qt::ControlModifier) {
        m += 4;
    }
    return m;
}

// ESC [ 1 ; m x with modifiers, else ESC O x (application) or ESC [ x.
QString cursorKey(char final, Qt::KeyboardModifiers mods, bool application) {
    int m = modifierParam(mods);
    // With any modifier the CSI form is used, whatever the cursor key mode is.
    if (m > 1) {
        return kEsc + QStringLiteral("[1;%1%2").arg(m).arg(QLatin1Char(final));
    }
    return kEsc + (application ? QLatin1Char('O') : QLatin1Char('[')) + QLatin1Char(final);
}

// ESC [ n ~ or ESC [ n ; m ~.
QString tildeKey(int n, Qt::KeyboardModifiers mods) {
    int m = modifierParam(mods);
    if (m > 1) {
        return kEsc + QStringLiteral("[%1;%2~").arg(n).arg(m);
    }
    return kEsc + QStringLiteral("[%1~").arg(n);
}

// The control character Ctrl gives with this key, or -1.
int controlCode(int key) {
    // Qt::Key_A to Qt::Key_Z are consecutive, so Ctrl+C gives 3 - 1 + 1 = 3.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return key - Qt::Key_A + 1;
    }
    // The digit keys 2 to 8 give the same control characters as the punctuation beside them, with
    // 2 giving NUL and 8 giving DEL.
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_Space:
    case Qt::Key_2:
        return 0;
    case Qt::Key_BracketLeft:
    case Qt::Key_3:
        return 0x1B;
    case Qt::Key_Backslash:
    case Qt::Key_4:
        return 0x1C;
    case Qt::Key_BracketRight:
    case Qt::Key_5:
        return 0x1D;
    case Qt::Key_AsciiCircum:
    case Qt::Key_6:
        return 0x1E;
    case Qt::Key_Underscore:
    case Qt::Key_Minus:
    case Qt::Key_Slash:
    case Qt::Key_7:
        return 0x1F;
    case Qt::Key_Question:
    case Qt::Key_8:
        return 0x7F;
    default:
        return -1;
    }
}

// The keypad key's final byte in application keypad mode, or 0.
char keypadFinal(int key) {
    // Keypad digits map to consecutive final bytes, so keypad 5 gives 'p' + 5 = 'u'.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return char('p' + (key - Qt::Key_0));
    }
    switch (key) {
    case Qt::Key_Period:
        return 'n';
    case Qt::Key_Plus:
        return 'k';
    case Qt::Key_Minus:
        return 'm';
    case Qt::Key_Asterisk:
        return 'j';
    case Qt::Key_Slash:
        return 'o';
    case Qt::Key_Comma:
        return 'l';
    case Qt::Key_Equal:
        return 'X';
    case Qt::Key_Enter:
        return 'M';
    default:
        return 0;
    }
}

} // namespace

QString encodeKey(int key, Qt::KeyboardModifiers mods, const QString &text, const TermKeyModes &modes) {
    const bool alt = mods & Qt::AltModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    // The prefix is only added on paths that carry no modifier parameter; the cursor, tilde and
    // F1-F4 sequences encode Alt in m instead.
    const QString altPrefix = alt ? kEsc : QString();

    switch (key) {
    case Qt::Key_Up:
        return cursorKey('A', mods, modes.cursorKeysApp);
    case Qt::Key_Down:
        return cursorKey('B', mods, modes.cursorKeysApp);
    case Qt::Key_Right:
        return cursorKey('C', mods, modes.cursorKeysApp);
    case Qt::Key_Left:
        return cursorKey('D', mods, modes.cursorKeysApp);
    case Qt::Key_Home:
        return cursorKey('H', mods, modes.cursorKeysApp);
    case Qt::Key_End:
        return cursorKey('F', mods, modes.cursorKeysApp);
    case Qt::Key_Insert:
        return tildeKey(2, mods);
    case Qt::Key_Delete:
        return tildeKey(3, mods);
    case Qt::Key_PageUp:
        return tildeKey(5, mods);
    case Qt::Key_PageDown:
        return tildeKey(6, mods);
    case Qt::Key_F1:
    case Qt::Key_F2:
    case Qt::Key_F3:
    case Qt::Key_F4: {
        // F1 to F4 give P, Q, R and S, for example F3 gives 'P' + 2 = 'R'. Without modifiers they
        // send ESC O x even when cursor keys are not in application mode.
        char final = char('P' + (key - Qt::Key_F1));
        int m = modifierParam(mods);
        return m > 1 ? kEsc + QStringLiteral("[1;%1%2").arg(m).arg(QLatin1Char(final))
                     : kEsc + QLatin1Char('O') + QLatin1Char(final);
    }
    case Qt::Key_F5:
        return tildeKey(15, mods);
    case Qt::Key_F6:
        return tildeKey(17, mods);
    case Qt::Key_F7:
        return tildeKey(18, mods);
    case Qt::Key_F8:
        return tildeKey(19, mods);
    case Qt::Key_F9:
        return tildeKey(20, mods);
    case Qt::Key_F10:
        return tildeKey(21, mods);
    case Qt::Key_F11:
        return tildeKey(23, mods);
    case Qt::Key_F12:
        return tildeKey(24, mods);
    case Qt::Key_Backspace:
        // An unmodified Backspace sends DEL, and Ctrl+Backspace sends BS.
        return altPrefix + (ctrl ? QStringLiteral("\x08") : QStringLiteral("\x7f"));
    case Qt::Key_Backtab:
        return kEsc + QStringLiteral("[Z");
    case Qt::Key_Tab:
        // Shift+Tab sends the same back-tab sequence as Qt::Key_Backtab, and Alt is then not
        // added.
        if (mods & Qt::ShiftModifier) {
            return kEsc + QStringLiteral("[Z");
        }
        return altPrefix + QStringLiteral("\t");
    case Qt::Key_Escape:
        return altPrefix + kEsc;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Only the keypad Enter in application keypad mode gets ESC O M; Return and a non-keypad
        // Enter follow the newline mode.
        if (key == Qt::Key_Enter && modes.keypadApp && (mods & Qt::KeypadModifier)) {
            return kEsc + QStringLiteral("OM");
        }
        return altPrefix + (modes.newline ? QStringLiteral("\r\n") : QStringLiteral("\r"));
    // Lone modifier and lock keys give an empty string, which sendKey reports as false.
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Menu:
        return QString();
    default:
        break;
    }

    // Named keys already returned above, so this check only sees digits, operators and the other
    // keypad keys that keypadFinal knows.
    if (modes.keypadApp && (mods & Qt::KeypadModifier)) {
        if (char final = keypadFinal(key)) {
            return kEsc + QLatin1Char('O') + QLatin1Char(final);
        }
    }
    if (ctrl) {
        int code = controlCode(key);
        // When the key has no Ctrl mapping but its text is a single character below 0x20, that
        // character is sent as the control code.
        if (code < 0 && text.size() == 1 && text[0].unicode() < 0x20) {
            code = text[0].unicode();
        }
        if (code >= 0) {
            return altPrefix + QChar(char16_t(code));
        }
    }
    // Ctrl with a key that gives no control code falls through to here and sends its plain text.
    if (text.isEmpty()) {
        return QString();
    }
    return altPrefix + text;
}
