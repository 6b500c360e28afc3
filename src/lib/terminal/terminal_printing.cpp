/*
 * Writes characters and carries out cursor, scroll and erase operations on the current screen;
 * _screen points at _main or _alt. Printed characters go to the cursor position with the pen's
 * colours and attributes. Reaching the right margin keeps the cursor on the last column and sets
 * _pendingWrap, and the next printed character first calls wrapLine. Wide characters occupy a head
 * cell and a tail cell. Each writer blanks the other half of a wide character it partly
 * overwrites. Rows scrolled off the top of the main screen go into _history.
 */
#include "lib/terminal/terminal.h"

#include <algorithm>
#include <iterator>

namespace {

// Clears the character, foreground, attributes and marks but keeps the background. Used for the
// other half of a wide character that is partly overwritten.
void blankCell(TermCell &c) {
    c = TermCell{0, TermColor{}, c.bg, 0, 0};
}

} // namespace

// ---------------------------------------------------------------------------
// Printing

void Terminal::printAscii(const uint8_t *s, size_t n) {
    // The template cell is built once; only ch changes for each character.
    const TermCell pen{0, _pen.fg, _pen.bg, _pen.attrs, 0};
    while (n > 0) {
        // A pending wrap is resolved only when another character actually arrives, so text that
        // ends exactly at the margin does not move the cursor to the next line.
        if (_pendingWrap) {
            wrapLine();
        }
        TermCell *row = _screen->row(_y);
        // k is how many characters fit on this row. For example, 100 bytes at column 70 of 80
        // columns write 10 here, and the loop handles the remaining 90 on the next rows.
        size_t k = std::min(n, size_t(_cols - _x));
        if (_modes.insert) {
            // In insert mode the row is first shifted right by k cells, and the cells pushed past
            // the edge are lost.
            insertChars(int(k));
        }
        // A wide character partly overwritten disappears whole.
        if (row[_x].isWideTail() && _x > 0) {
            blankCell(row[_x - 1]);
        }
        if (row[_x + int(k) - 1].isWide() && _x + int(k) < _cols) {
            blankCell(row[_x + int(k)]);
        }
        TermCell *dst = row + _x;
        TermCell cell = pen;
        for (size_t i = 0; i < k; ++i) {
            cell.ch = s[i];
            dst[i] = cell;
        }
        _screen->damage(_y);
        s += k;
        n -= k;
        _lastPrinted = s[-1];
        // Reaching the margin leaves the cursor on the last column rather than past it.
        if (_x + int(k) >= _cols) {
            _x = _cols - 1;
            if (_modes.autowrap) {
                _pendingWrap = true;
            } else if (n > 0) {
                // Without autowrap everything past the margin lands on the last cell.
                row[_cols - 1].ch = s[n - 1];
                _lastPrinted = s[n - 1];
                n = 0;
            }
        } else {
            _x += int(k);
        }
    }
}

void Terminal::print(char32_t cp) {
    // Width 0 attaches the code point as a mark to the previous character. Width 2 writes a head
    // with kAttrWide and an empty tail with kAttrWideTail.
    const int width = _widths.width(cp);
    if (width == 0) {
        addMark(cp);
        return;
    }
    if (_pendingWrap) {
        wrapLine();
    }
    // A wide character at the last column is wrapped to the next row first. Without autowrap, or
    // on a screen under two columns wide, it is dropped.
    if (width == 2 && _x >= _cols - 1) {
        // No room for both halves on this row.
        if (!_modes.autowrap || _cols < 2) {
            return;
        }
        wrapLine();
    }
    if (_modes.insert) {
        insertChars(width);
    }
    TermCell *row = _screen->row(_y);
    if (row[_x].isWideTail() && _x > 0) {
        blankCell(row[_x - 1]);
    }
    const int last = _x + width - 1;
    if (row[last].isWide() && last + 1 < _cols) {
        blankCell(row[last + 1]);
    }
    row[_x] = TermCell{cp, _pen.fg, _pen.bg, uint16_t(_pen.attrs | (width == 2 ? kAttrWide : 0)), 0};
    if (width == 2) {
        row[_x + 1] = TermCell{0, _pen.fg, _pen.bg, uint16_t(_pen.attrs | kAttrWideTail), 0};
    }
    _screen->damage(_y);
    _lastPrinted = cp;
    if (_x + width >= _cols) {
        _x = _cols - 1;
        _pendingWrap = _modes.autowrap;
    } else {
        _x += width;
    }
}

void Terminal::repeatLastPrinted(int count) {
    const char32_t cp = _lastPrinted;
    if (cp == 0 || count <= 0) {
        return;
    }
    // Only the last screenful of a long repeat can show. Once the rows the
    // repeat runs through are all its own (every row of the scroll region,
    // or the last row when the cursor is below the region, written whole
    // after the cursor got there), each further row of characters leaves
    // the screen as it was, with the cursor in the same column. So whole
    // rows beyond that are left out: the screen and the cursor end exactly
    // as after every repetition (the history keeps fewer of the repeated
    // rows).
    const int perRow = _widths.width(cp) == 2 ? std::max(1, _cols / 2) : _cols;
    const int regionRows = _bottom - _top + 1;
    int rows;
    if (_y > _bottom) {
        rows = (_rows - 1 - _y) + 2;
    } else if (_y < _top) {
        rows = (_bottom - _y) + regionRows + 2;
    } else {
        rows = regionRows + 2;
    }
    // Example: with 80 columns, a narrow character, a region of rows 0..23 and the cursor inside
    // it, rows = 26 and enough = 2080. A count of 10005 becomes 2080 + 7925 % 80 = 2085.
    const qint64 enough = qint64(perRow) * rows;
    qint64 n = count;
    if (n > enough) {
        n = enough + (n - enough) % perRow;
    }
    // Printable ASCII is written as its byte value through printAscii, in chunks of up to 256 from
    // a filled buffer.
    if (cp >= 0x20 && cp < 0x7F) {
        uint8_t run[256];
        std::fill(std::begin(run), std::end(run), uint8_t(cp));
        while (n > 0) {
            const size_t k = size_t(std::min<qint64>(n, qint64(sizeof run)));
            printAscii(run, k);
            n -= qint64(k);
        }
        return;
    }
    for (; n > 0; --n) {
        print(cp);
    }
}

void Terminal::addMark(char32_t cp) {
    // The mark belongs to the character just printed. During a pending wrap the cursor still sits
    // on that character; otherwise it is one column to the left. At column 0 without a pending
    // wrap, or on an empty cell, the mark is dropped. A wide tail sends the mark to its head.
    int col;
    if (_pendingWrap) {
        col = _x;
    } else if (_x > 0) {
        col = _x - 1;
    } else {
        return;
    }
    const TermCell *row = _screen->row(_y);
    if (row[col].isWideTail() && col > 0) {
        --col;
    }
    if (row[col].ch == 0) {
        return;
    }
    _screen->addMark(_y, col, cp);
}

void Terminal::wrapLine() {
    // Flags the current row as continuing into the next one. At the bottom margin the region
    // scrolls; elsewhere the cursor moves down, but not past the last row.
    _pendingWrap = false;
    _x = 0;
    _screen->setWrapped(_y, true);
    if (_y == _bottom) {
        scrollUp(1);
    } else if (_y < _rows - 1) {
        ++_y;
    }
}

void Terminal::lineFeed() {
    index();
    // In newline mode, LF also returns the cursor to column 0.
    if (_modes.newline) {
        _x = 0;
    }
}

void Terminal::index() {
    _pendingWrap = false;
    if (_y == _bottom) {
        scrollUp(1);
    } else if (_y < _rows - 1) {
        ++_y;
    }
}

void Terminal::reverseIndex() {
    _pendingWrap = false;
    // Mirrors index(): at the top margin the region scrolls down, otherwise the cursor moves up,
    // but not past row 0.
    if (_y == _top) {
        scrollDown(1);
    } else if (_y > 0) {
        --_y;
    }
}

void Terminal::scrollUp(int n) {
    // Only the main screen with its top margin at row 0 feeds the history. Lines scrolled out of a
    // region lower down, or on the alternate screen, are discarded.
    const bool keep = _screen == &_main && _top == 0;
    int before = _history.size();
    uint64_t droppedBefore = _history.dropped();
    _screen->scrollUp(_top, _bottom, n, eraseColor(), keep ? &_history : nullptr);
    if (keep) {
        // Counts the lines that entered the history: the growth of size() while the ring fills,
        // plus lines the full ring dropped (size() stays the same and dropped() rises by one per
        // line).
        _scrolledOff += (_history.size() - before) + int(_history.dropped() - droppedBefore);
    }
}

void Terminal::scrollDown(int n) {
    _screen->scrollDown(_top, _bottom, n, eraseColor());
}

void Terminal::moveTo(int x, int y) {
    _pendingWrap = false;
    _x = std::clamp(x, 0, _cols - 1);
    _y = std::clamp(y, 0, _rows - 1);
}

void Terminal::moveToOrigin(int col, int row) {
    // In origin mode the row is relative to the top margin and clamped into the scroll region; the
    // column is absolute in both modes.
    if (_modes.origin) {
        _pendingWrap = false;
        _x = std::clamp(col, 0, _cols - 1);
        _y = std::clamp(_top + row, _top, _bottom);
    } else {
        moveTo(col, row);
    }
}

void Terminal::eraseInDisplay(int mode) {
    const TermColor bg = eraseColor();
    switch (mode) {
    case 0:
        // During a pending wrap the cursor's row is left as it is, and only the rows below are
        // cleared.
        if (!_pendingWrap) {
            _screen->erase(_y, _x, _cols, bg);
        }
        for (int r = _y + 1; r < _rows; ++r) {
            _screen->clearRow(r, bg);
        }
        break;
    case 1:
        for (int r = 0; r < _y; ++r) {
            _screen->clearRow(r, bg);
        }
        // Mode 1 erases up to and including the cursor column.
        _screen->erase(_y, 0, _x + 1, bg);
        break;
    case 2:
        for (int r = 0; r < _rows; ++r) {
            _screen->clearRow(r, bg);
        }
        break;
    case 3:
        // Mode 3 clears the scrollback, not the screen.
        clearHistory();
        break;
    default:
        break;
    }
}

void Terminal::eraseInLine(int mode) {
    const TermColor bg = eraseColor();
    switch (mode) {
    case 0:
        if (!_pendingWrap) {
            _screen->erase(_y, _x, _cols, bg);
        }
        break;
    case 1:
        _screen->erase(_y, 0, _x + 1, bg);
        break;
    case 2:
        _screen->erase(_y, 0, _cols, bg);
        break;
    default:
        break;
    }
}

void Terminal::insertChars(int n) {
    // A pending wrap makes character insert, delete and erase do nothing.
    if (_pendingWrap) {
        return;
    }
    TermCell *row = _screen->row(_y);
    n = std::min(n, _cols - _x);
    // When the cursor splits a wide character, both halves are blanked.
    if (row[_x].isWideTail() && _x > 0) {
        blankCell(row[_x - 1]);
        blankCell(row[_x]);
    }
    // Example: at x = 5 with n = 3 and 80 columns, cells 5..76 move to 8..79, and cells 5..7
    // become blanks with the erase colour.
    std::copy_backward(row + _x, row + _cols - n, row + _cols);
    TermCell blank;
    blank.bg = eraseColor();
    std::fill(row + _x, row + _x + n, blank);
    // A wide head left in the last column has lost its tail past the edge.
    if (row[_cols - 1].isWide()) {
        blankCell(row[_cols - 1]);
    }
    _screen->damage(_y);
}

void Terminal::deleteChars(int n) {
    if (_pendingWrap) {
        return;
    }
    TermCell *row = _screen->row(_y);
    n = std::min(n, _cols - _x);
    if (row[_x].isWideTail() && _x > 0) {
        blankCell(row[_x - 1]);
        blankCell(row[_x]);
    }
    // If the first surviving cell is a wide tail, its head is among the deleted cells, so the tail
    // is blanked before the cells move left.
    if (_x + n < _cols && row[_x + n].isWideTail()) {
        blankCell(row[_x + n]);
    }
    std::copy(row + _x + n, row + _cols, row + _x);
    TermCell blank;
    blank.bg = eraseColor();
    std::fill(row + _cols - n, row + _cols, blank);
    _screen->damage(_y);
}

void Terminal::eraseChars(int n) {
    if (_pendingWrap) {
        return;
    }
    // Erases n cells from the cursor, limited to the end of the row.
    _screen->erase(_y, _x, _x + std::min(n, _cols - _x), eraseColor());
}

void Terminal::insertLines(int n) {
    // Only acts with the cursor inside the scroll region. It moves rows between the cursor row and
    // the bottom margin and never feeds the history.
    if (_y < _top || _y > _bottom) {
        return;
    }
    _screen->scrollDown(_y, _bottom, n, eraseColor());
    _x = 0;
    _pendingWrap = false;
}

void Terminal::deleteLines(int n) {
    if (_y < _top || _y > _bottom) {
        return;
    }
    _screen->scrollUp(_y, _bottom, n, eraseColor(), nullptr);
    _x = 0;
    _pendingWrap = false;
}

void Terminal::tab(int n) {
    if (_pendingWrap) {
        return;
    }
    // Each step moves to the next tab stop, or to the last column if no stop follows.
    for (int i = 0; i < n && _x < _cols - 1; ++i) {
        do {
            ++_x;
        } while (_x < _cols - 1 && !_tabStops[size_t(_x)]);
    }
}

void Terminal::backTab(int n) {
    _pendingWrap = false;
    for (int i = 0; i < n && _x > 0; ++i) {
        do {
            --_x;
        } while (_x > 0 && !_tabStops[size_t(_x)]);
    }
}

void Terminal::saveCursor() {
    // The main and alternate screens keep separate saved cursors.
    SavedCursor &s = _screen == &_alt ? _savedAlt : _savedMain;
    s.x = _x;
    s.y = _y;
    s.pen = _pen;
    s.charsets = _charsets;
    s.gl = _gl;
    s.origin = _modes.origin;
    s.valid = true;
}

void Terminal::restoreCursor() {
    SavedCursor &s = _screen == &_alt ? _savedAlt : _savedMain;
    // Restoring with nothing saved resets the pen, charsets and origin mode and moves the cursor
    // home.
    if (!s.valid) {
        _pen = Pen{};
        _charsets = {};
        _gl = 0;
        _modes.origin = false;
        moveTo(0, 0);
    } else {
        _pen = s.pen;
        _charsets = s.charsets;
        _gl = s.gl;
        _modes.origin = s.origin;
        moveTo(s.x, s.y);
    }
    updateCharsetFlag();
}

void Terminal::switchScreen(bool alt, bool clearAlt) {
    // clearAlt blanks the alternate screen with default colours even when it is already showing.
    // An actual switch also damages every row and drops any selection.
    if (alt && clearAlt) {
        for (int r = 0; r < _rows; ++r) {
            _alt.clearRow(r, TermColor{});
        }
    }
    if (alt == _modes.altScreen) {
        return;
    }
    _modes.altScreen = alt;
    _screen = alt ? &_alt : &_main;
    _screen->damageAll();
    if (_selection) {
        setSelection(std::nullopt);
    }
}

void Terminal::alignmentTest() {
    // Resets the margins, fills every cell with 'E' in default colours, then moves the cursor
    // home.
    _top = 0;
    _bottom = _rows - 1;
    for (int r = 0; r < _rows; ++r) {
        _screen->clearRow(r, TermColor{});
        TermCell *row = _screen->row(r);
        for (int c = 0; c < _cols; ++c) {
            row[c].ch = 'E';
        }
    }
    moveTo(0, 0);
}

void Terminal::softReset() {
    // Resets modes, margins, the pen, the charsets and both saved cursors. Screen contents, tab
    // stops and the history are left as they are.
    _modes.insert = false;
    _modes.origin = false;
    _modes.autowrap = true;
    _modes.cursorVisible = true;
    _modes.keypadApp = false;
    _modes.cursorKeysApp = false;
    _top = 0;
    _bottom = _rows - 1;
    _pen = Pen{};
    _charsets = {};
    _gl = 0;
    updateCharsetFlag();
    _savedMain = SavedCursor{};
    _savedAlt = SavedCursor{};
    _pendingWrap = false;
}

void Terminal::reset() {
    // A full reset also returns the parser to Ground and drops any pending UTF-8 before clearing
    // both screens.
    _state = State::Ground;
    _utf8Need = 0;
    resetParams();
    for (int r = 0; r < _rows; ++r) {
        _main.clearRow(r, TermColor{});
        _alt.clearRow(r, TermColor{});
    }
    _screen = &_main;
    bool hadSelection = _selection.has_value();
    _modes = TermModes{};
    softReset();
    // Tab stops are set every eight columns starting at column 8; column 0 never gets one.
    _tabStops.assign(size_t(_cols), 0);
    for (int c = 8; c < _cols; c += 8) {
        _tabStops[size_t(c)] = 1;
    }
    _lastPrinted = 0;
    moveTo(0, 0);
    _screen->damageAll();
    if (hadSelection) {
        setSelection(std::nullopt);
    }
}

void Terminal::clearHistory() {
    // With an empty history the selection is kept; otherwise it is cleared along with the history.
    if (_history.size() == 0) {
        return;
    }
    _history.clear();
    if (_selection) {
        setSelection(std::nullopt);
    }
}
