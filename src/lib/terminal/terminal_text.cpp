/*
 * Makes text one line: tab through carriage return become spaces, and the other C0 controls, DEL
 * and C1 controls are dropped.
 */
#include "lib/terminal/terminal_text.h"

QString stripControlChars(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        char16_t c = ch.unicode();
        if (c >= 0x09 && c <= 0x0D) {
            out += QLatin1Char(' ');
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            continue;
        } else {
            out += ch;
        }
    }
    return out;
}
