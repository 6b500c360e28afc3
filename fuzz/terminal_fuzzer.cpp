// The terminal parser takes whatever a remote host writes. No input may crash
// it or leave the screen inconsistent: the cursor stays on the screen, every
// wide character keeps both halves, every mark index points into its row's
// list. The input is also cut into pieces at arbitrary points, with resizes,
// selections and text extraction in between, the way a session's output and
// a user's actions interleave.
#include "lib/terminal/terminal.h"
#include "lib/terminal/terminal_dump.h"

#include "fuzz_input.h"

#include <algorithm>

namespace {

// Small deterministic generator fed from the input's first bytes.
struct Steps {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

void checkScreen(const Terminal &t) {
    const TermCursor cur = t.cursor();
    fuzzCheck(cur.row >= 0 && cur.row < t.rows() && cur.col >= 0 && cur.col < t.cols(), "cursor on the screen");
    TermLine line;
    for (int r = 0; r < t.totalRows(); ++r) {
        t.readLine(r, line);
        fuzzCheck(int(line.cells.size()) == t.cols(), "row width");
        for (int c = 0; c < t.cols(); ++c) {
            const TermCell &cell = line.cells[size_t(c)];
            if (cell.isWide()) {
                fuzzCheck(c + 1 < t.cols() && line.cells[size_t(c + 1)].isWideTail(), "wide character has its right half");
            }
            if (cell.isWideTail()) {
                fuzzCheck(c > 0 && line.cells[size_t(c - 1)].isWide(), "right half has its left half");
                fuzzCheck(cell.ch == 0, "right half holds no character");
            }
            fuzzCheck(cell.marks <= line.marks.size(), "mark index in range");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) {
        return 0;
    }
    Steps steps{uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24};
    data += 4;
    size -= 4;
    Terminal t(1 + int(steps.next() % 40), 1 + int(steps.next() % 12), 64);
    size_t replies = 0;
    t.setOutputHandler([&](const QString &text) { replies += size_t(text.size()); });
    t.setRawOutputHandler([&](const QByteArray &bytes) { replies += size_t(bytes.size()); });

    size_t at = 0;
    while (at < size) {
        const size_t piece = std::min(size - at, size_t(1 + steps.next() % 64));
        t.feed(reinterpret_cast<const char *>(data + at), piece);
        at += piece;
        switch (steps.next() % 16) {
        case 0:
            t.resize(1 + int(steps.next() % 40), 1 + int(steps.next() % 12));
            break;
        case 1: {
            TermPos p{int(steps.next() % uint32_t(t.totalRows())), int(steps.next() % uint32_t(t.cols()))};
            t.selectWord(p);
            t.extendWordSelection({int(steps.next() % uint32_t(t.totalRows())), int(steps.next() % uint32_t(t.cols()))});
            (void)t.selectedText();
            break;
        }
        case 2:
            (void)t.textRange({int(steps.next() % uint32_t(t.totalRows())), int(steps.next() % 50) - 5},
                              {int(steps.next() % uint32_t(t.totalRows())), int(steps.next() % 50) - 5});
            break;
        case 3:
            t.sendKey(Qt::Key_Up + int(steps.next() % 8), Qt::KeyboardModifiers(int(steps.next() % 4) << 25), QString());
            t.sendMouse(TermMouseEvent{TermMouseAction(steps.next() % 3), TermMouseButton(steps.next() % 8),
                                       int(steps.next() % 300), int(steps.next() % 300), Qt::NoModifier});
            t.paste(QStringLiteral("p\x1b[201~"));
            break;
        case 4:
            (void)t.takeDamage();
            break;
        default:
            break;
        }
        checkScreen(t);
    }
    t.flushIncompleteUtf8();
    checkScreen(t);
    (void)dumpScreen(t, TermDumpOptions{true, true, true});
    return 0;
}
