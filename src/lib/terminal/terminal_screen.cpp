/*
 * Keeps one terminal grid as a flat cell buffer of rows × cols slots, plus a row-to-slot table, so
 * scrolls, drops and inserts rotate _slot and then blank or refill only the slots that changed.
 * Each slot's SlotInfo holds its wrap flag and the combining-mark strings that its cells reference
 * by a 1-based index. _dirty records, per screen row, what the painter must redraw. clearRow and
 * both scrolls end the wrap of the row above through unwrapAbove, which reaches into the attached
 * history when that row is row 0.
 */
#include "lib/terminal/terminal_screen.h"

#include "lib/terminal/terminal_history.h"

#include <cstring>

namespace {
// Most combining marks one cell keeps; addMark drops any further mark silently.
constexpr size_t kMaxMarksPerCell = 16;
} // namespace

// A cell's marks field is a 1-based index into the line's marks list, so 0 means none and an index
// past the list is ignored. An out-of-range column or an empty cell (ch 0) gives an empty string.
std::u32string TermLine::cellChars(int col) const {
    std::u32string out;
    if (col < 0 || col >= int(cells.size())) {
        return out;
    }
    const TermCell &c = cells[size_t(col)];
    if (c.ch == 0) {
        return out;
    }
    out.push_back(c.ch);
    if (c.marks && c.marks <= marks.size()) {
        out += marks[c.marks - 1u];
    }
    return out;
}

// Sizes below 1 become 1, so row() always finds at least one cell. The slot table starts as the
// identity, and every row starts damaged so the first paint draws everything.
TerminalScreen::TerminalScreen(int cols, int rows)
    : _cols(std::max(1, cols)), _rows(std::max(1, rows)),
      _cells(size_t(_cols) * size_t(_rows)), _slot(size_t(_rows)), _info(size_t(_rows)),
      _dirty(size_t(_rows), 1) {
    for (int r = 0; r < _rows; ++r) {
        _slot[size_t(r)] = r;
    }
}

// Takes a slot index, not a screen row; callers map rows through _slot first. Clearing the wrap
// flag and the mark strings here is needed because no cell of the slot references them any more.
void TerminalScreen::blankSlot(int slot, TermColor bg) {
    TermCell *p = _cells.data() + size_t(slot) * size_t(_cols);
    if (bg.isDefault()) {
        std::memset(static_cast<void *>(p), 0, sizeof(TermCell) * size_t(_cols));  // a blank cell is all zero
    } else {
        TermCell blank;
        blank.bg = bg;
        std::fill(p, p + _cols, blank);
    }
    _info[size_t(slot)].wrapped = false;
    _info[size_t(slot)].marks.clear();
}

// Once row r is blanked or replaced, the row above can no longer continue into it. For row 0 that
// row is the newest history line, when a history is attached.
void TerminalScreen::unwrapAbove(int r) {
    if (r > 0) {
        setWrapped(r - 1, false);
    } else if (_historyAbove) {
        _historyAbove->setNewestWrapped(false);
    }
}

void TerminalScreen::clearRow(int r, TermColor bg) {
    blankSlot(_slot[size_t(r)], bg);
    unwrapAbove(r);
    _dirty[size_t(r)] = 1;
}

// The range is clamped to [0, _cols). A full-width range goes through clearRow, so the marks and
// the wrap flags go too; a partial range keeps both.
void TerminalScreen::erase(int r, int from, int to, TermColor bg) {
    from = std::max(0, from);
    to = std::min(_cols, to);
    if (from >= to) {
        return;
    }
    if (from == 0 && to == _cols) {
        clearRow(r, bg);
        return;
    }
    TermCell *cells = row(r);
    // Widens the range over a wide character that it splits. For example, with from = 5 on the
    // tail of a wide character in cells 4–5, from becomes 4; with to = 8 and cell 7 a wide head,
    // to becomes 9.
    if (cells[from].isWideTail() && from > 0) {
        --from;
    }
    if (cells[to - 1].isWide() && to < _cols) {
        ++to;
    }
    // The blank cell has no mark index. Strings of erased cells stay in the row's list until
    // compactMarks drops them.
    TermCell blank;
    blank.bg = bg;
    std::fill(cells + from, cells + to, blank);
    _dirty[size_t(r)] = 1;
}

void TerminalScreen::addMark(int r, int col, char32_t cp) {
    TermCell &cell = row(r)[col];
    std::vector<std::u32string> &list = marks(r);
    if (cell.marks == 0 || cell.marks > list.size()) {
        // The list only grows, because cells that are overwritten or erased leave their strings
        // behind, so it is compacted once it reaches 2 × cols entries. With 80 columns that is 160
        // entries.
        if (list.size() >= size_t(2 * _cols)) {
            compactMarks(r);
        }
        // Indices are stored as uint16_t and 0 means none, so the list stops at 0xFFFE entries;
        // the mark is then dropped and the row is not damaged.
        if (list.size() >= 0xFFFE) {
            return;
        }
        list.emplace_back(1, cp);
        cell.marks = uint16_t(list.size());
    } else if (list[cell.marks - 1u].size() < kMaxMarksPerCell) {
        list[cell.marks - 1u].push_back(cp);
    }
    _dirty[size_t(r)] = 1;
}

// Rebuilds the list in column order with only the strings that cells still reference, renumbering
// each index to match. Cells with an invalid index get 0.
void TerminalScreen::compactMarks(int r) {
    TermCell *cells = row(r);
    std::vector<std::u32string> &list = marks(r);
    std::vector<std::u32string> kept;
    for (int c = 0; c < _cols; ++c) {
        if (cells[c].marks && cells[c].marks <= list.size()) {
            kept.push_back(std::move(list[cells[c].marks - 1u]));
            cells[c].marks = uint16_t(kept.size());
        } else {
            cells[c].marks = 0;
        }
    }
    list = std::move(kept);
}

void TerminalScreen::scrollUp(int top, int bottom, int n, TermColor bg, TerminalHistory *history) {
    int height = bottom - top + 1;
    if (height <= 0 || n <= 0) {
        return;
    }
    // The leaving rows are pushed oldest first, while their slots still hold them.
    n = std::min(n, height);
    if (history) {
        for (int i = 0; i < n; ++i) {
            int slot = _slot[size_t(top + i)];
            history->push(_cells.data() + size_t(slot) * size_t(_cols), _cols, _info[size_t(slot)].marks,
                          _info[size_t(slot)].wrapped);
        }
    }
    // For example, top = 0, bottom = 4, n = 2: slots [a b c d e] become [c d e a b], and a and b
    // are then blanked for reuse at the bottom.
    std::rotate(_slot.begin() + top, _slot.begin() + top + n, _slot.begin() + bottom + 1);
    for (int r = bottom - n + 1; r <= bottom; ++r) {
        blankSlot(_slot[size_t(r)], bg);
    }
    // Pushed rows keep their wrap flag in the history, so only without a history does the row
    // above top lose its continuation.
    if (!history) {
        unwrapAbove(top);
    }
    damageRange(top, bottom);
}

void TerminalScreen::scrollDown(int top, int bottom, int n, TermColor bg) {
    int height = bottom - top + 1;
    if (height <= 0 || n <= 0) {
        return;
    }
    n = std::min(n, height);
    // For example, top = 0, bottom = 4, n = 1: [a b c d e] becomes [e a b c d], and e is blanked.
    // Rows that fall off the bottom are discarded.
    std::rotate(_slot.begin() + top, _slot.begin() + bottom + 1 - n, _slot.begin() + bottom + 1);
    for (int r = top; r < top + n; ++r) {
        blankSlot(_slot[size_t(r)], bg);
    }
    unwrapAbove(top);
    damageRange(top, bottom);
}

void TerminalScreen::copyRow(int r, TermLine &out) const {
    const TermCell *cells = row(r);
    out.cells.assign(cells, cells + _cols);
    out.marks = marks(r);
    out.wrapped = wrapped(r);
    out.continuation = false;  // the caller knows the row above
}

// The slot is blanked first, so columns past the line's length become default blanks and the old
// marks and wrap flag are gone.
void TerminalScreen::setRow(int r, const TermLine &line) {
    int slot = _slot[size_t(r)];
    blankSlot(slot, TermColor{});
    TermCell *cells = row(r);
    int n = std::min(_cols, int(line.cells.size()));
    std::copy(line.cells.begin(), line.cells.begin() + n, cells);
    // When a wide head is copied without its tail, for example an 81-cell line into 80 columns
    // with a head in cell 79, the head becomes an empty cell. It keeps its colours and only the
    // attribute bits in kAttrStyleMask.
    if (n > 0 && cells[n - 1].isWide() && n < int(line.cells.size())) {
        cells[n - 1] = TermCell{0, cells[n - 1].fg, cells[n - 1].bg, uint16_t(cells[n - 1].attrs & kAttrStyleMask), 0};
    }
    _info[size_t(slot)].marks = line.marks;
    _info[size_t(slot)].wrapped = line.wrapped;
    // Cells whose index points past the copied list are cleared, so no cell refers beyond its
    // row's marks.
    for (int c = 0; c < n; ++c) {
        if (cells[c].marks > line.marks.size()) {
            cells[c].marks = 0;
        }
    }
    _dirty[size_t(r)] = 1;
}

// Saves the top min(old, new) rows as TermLines and rebuilds every buffer at the new size with
// identity slots. It then writes the rows back through setRow, which cuts or pads each one to the
// new width. Rows beyond the new height are lost here.
void TerminalScreen::resize(int cols, int rows) {
    cols = std::max(1, cols);
    rows = std::max(1, rows);
    // The copy must happen before _cols changes, because row() uses _cols to find a slot's cells.
    std::vector<TermLine> lines(size_t(std::min(rows, _rows)));
    for (int r = 0; r < int(lines.size()); ++r) {
        copyRow(r, lines[size_t(r)]);
    }
    _cols = cols;
    _rows = rows;
    _cells.assign(size_t(cols) * size_t(rows), TermCell{});
    _slot.resize(size_t(rows));
    _info.assign(size_t(rows), SlotInfo{});
    _dirty.assign(size_t(rows), 1);
    for (int r = 0; r < rows; ++r) {
        _slot[size_t(r)] = r;
    }
    for (int r = 0; r < int(lines.size()); ++r) {
        setRow(r, lines[size_t(r)]);
    }
}

// Negative n returns early. Every row is damaged because every row now shows other content.
void TerminalScreen::dropTop(int n) {
    n = std::min(n, _rows);
    if (n <= 0) {
        return;
    }
    std::rotate(_slot.begin(), _slot.begin() + n, _slot.end());
    for (int r = _rows - n; r < _rows; ++r) {
        blankSlot(_slot[size_t(r)], TermColor{});
    }
    damageAll();
}

void TerminalScreen::insertTop(const std::vector<TermLine> &lines) {
    // Only the last _rows lines are used when more are given. For example, 30 lines into 24 rows
    // writes lines[6..29] to rows 0..23.
    int n = std::min(int(lines.size()), _rows);
    if (n <= 0) {
        return;
    }
    // The last n slots move to the front and are overwritten, so the rows they held are dropped.
    std::rotate(_slot.begin(), _slot.end() - n, _slot.end());
    for (int r = 0; r < n; ++r) {
        setRow(r, lines[size_t(int(lines.size()) - n + r)]);
    }
    damageAll();
}
