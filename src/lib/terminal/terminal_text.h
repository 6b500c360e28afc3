#pragma once

#include <QString>
#include <QStringView>

// Outside text (a name, a summary, an error message) made fit for one line:
// tab, line feed, vertical tab, form feed, carriage return and the Unicode
// line and paragraph separators (U+2028, U+2029) become blanks; every other
// control character (C0, DEL and C1) is removed, so the text can neither
// break a label's line nor start an escape sequence or move the cursor in
// the terminal. Nothing else changes: markup stays literal text.
//
// The one implementation for the terminal and the labels of the screens;
// inline, so that libraries above use it without linking the terminal.
inline QString stripControlChars(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if ((c >= 0x09 && c <= 0x0D) || c == 0x2028 || c == 0x2029) {
            out += QLatin1Char(' ');
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            continue;
        } else {
            out += ch;
        }
    }
    return out;
}
