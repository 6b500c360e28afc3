/*
 * Trims the shared set of blank characters and reads ports, for forward lines and pasted
 * connection strings.
 */
#include "core/models/text_rules.h"

bool isTrimSpace(char16_t c) {
    switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString trimText(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text[begin].unicode())) {
        ++begin;
    }
    while (end > begin && isTrimSpace(text[end - 1].unicode())) {
        --end;
    }
    return text.mid(begin, end - begin).toString();
}

std::optional<int> parsePort(QStringView text) {
    const QString digits = trimText(text);
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    int value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
        // Checking after each digit keeps long inputs from overflowing: "99999" is refused at its
        // fifth digit, while "0080" still gives 80.
        if (value > 65535) {
            return std::nullopt;
        }
    }
    // A text of zeros such as "0" or "000" gives 0 and is refused here.
    if (value < 1) {
        return std::nullopt;
    }
    return value;
}
