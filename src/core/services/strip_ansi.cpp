/*
 * Measures and removes terminal escape sequences in text. sequenceLength sizes one sequence that
 * starts at an ESC: CSI (ESC [), OSC (ESC ] ending in BEL or ESC \), DCS (ESC P ending in ESC \),
 * and short two- or three-character escapes. escapeSequenceLength exposes that measurement, and
 * stripAnsi copies the text between the sequences it finds.
 */
#include "core/services/strip_ansi.h"

namespace {

constexpr char16_t kEsc = 0x1B;
constexpr char16_t kBel = 0x07;

bool within(char16_t c, char16_t low, char16_t high) { return c >= low && c <= high; }

// Length of the escape sequence that starts at `at` (text[at] is ESC), or 0
// when none does.
qsizetype sequenceLength(QStringView text, qsizetype at) {
    const qsizetype size = text.size();
    const qsizetype next = at + 1;
    if (next >= size) {
        return 0;
    }
    const char16_t kind = text[next].unicode();
    // CSI takes parameter bytes 0x30–0x3F, then intermediates 0x20–0x2F, then a final byte
    // 0x40–0x7E. For example, ESC [ 3 1 m gives 5.
    if (kind == u'[') {
        qsizetype i = next + 1;
        while (i < size && within(text[i].unicode(), 0x30, 0x3F)) {
            ++i;
        }
        while (i < size && within(text[i].unicode(), 0x20, 0x2F)) {
            ++i;
        }
        if (i < size && within(text[i].unicode(), 0x40, 0x7E)) {
            return i + 1 - at;
        }
    } else if (kind == u']') {
        qsizetype i = next + 1;
        // A BEL ends the OSC, and an ESC ends it only when a backslash follows. ESC ] 0 ; t BEL
        // gives 6.
        while (i < size && text[i].unicode() != kBel && text[i].unicode() != kEsc) {
            ++i;
        }
        if (i < size) {
            if (text[i].unicode() == kBel) {
                return i + 1 - at;
            }
            if (i + 1 < size && text[i + 1].unicode() == u'\\') {
                return i + 2 - at;
            }
        }
    } else if (kind == u'P') {
        // Only the first ESC after ESC P is considered; if no backslash follows it, the DCS is not
        // complete.
        const qsizetype end = text.indexOf(QChar(kEsc), next + 1);
        if (end >= 0 && end + 1 < size && text[end + 1].unicode() == u'\\') {
            return end + 2 - at;
        }
    }
    // An intermediate byte followed by a final byte makes three characters, e.g. ESC ( B gives 3.
    if (within(kind, 0x20, 0x2F)) {
        if (next + 1 < size && within(text[next + 1].unicode(), 0x30, 0x7E)) {
            return 3;
        }
        return 0;
    }
    // An unfinished CSI, OSC or DCS also ends up here: '[', ']' and 'P' fall in 0x30–0x7E, so only
    // ESC and the next character are measured.
    if (within(kind, 0x30, 0x7E)) {
        return 2;
    }
    return 0;
}

} // namespace

qsizetype escapeSequenceLength(QStringView text, qsizetype at) { return sequenceLength(text, at); }

QString stripAnsi(QStringView text) {
    // Text without any ESC is returned as a plain copy.
    qsizetype escape = text.indexOf(QChar(kEsc));
    if (escape < 0) {
        return text.toString();
    }
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    while (escape >= 0) {
        const qsizetype length = sequenceLength(text, escape);
        // An ESC that starts no sequence is kept as text, and the search moves on to the next ESC.
        if (length == 0) {
            escape = text.indexOf(QChar(kEsc), escape + 1);
            continue;
        }
        result.append(text.mid(from, escape - from));
        from = escape + length;
        escape = text.indexOf(QChar(kEsc), from);
    }
    result.append(text.mid(from));
    return result;
}
