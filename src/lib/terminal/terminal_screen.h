#pragma once

#include "lib/terminal/terminal_cell.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class TerminalHistory;

// One grid of cells (the main or the alternate screen). Rows live in slots of
// one cell buffer; a row table maps each screen row to its slot, so scrolling
// and inserting or deleting lines rotate that table instead of moving cells.
// Each slot also holds its row's wrap mark and combining marks.
class TerminalScreen {
public:
    TerminalScreen(int cols, int rows);

    // The history whose newest line lies above row 0 (the main screen's), so
    // that row 0 can end that line's wrap.
    void setHistoryAbove(TerminalHistory *history) { _historyAbove = history; }

    int cols() const { return _cols; }
    int rows() const { return _rows; }

    TermCell *row(int r) { return _cells.data() + size_t(_slot[size_t(r)]) * size_t(_cols); }
    const TermCell *row(int r) const { return _cells.data() + size_t(_slot[size_t(r)]) * size_t(_cols); }
    // Whether the text of row r ran past its right margin into row r + 1.
    bool wrapped(int r) const { return _info[size_t(_slot[size_t(r)])].wrapped; }
    void setWrapped(int r, bool on) {
        if (r >= 0 && r < _rows) {
            _info[size_t(_slot[size_t(r)])].wrapped = on;
        }
    }
    std::vector<std::u32string> &marks(int r) { return _info[size_t(_slot[size_t(r)])].marks; }
    const std::vector<std::u32string> &marks(int r) const { return _info[size_t(_slot[size_t(r)])].marks; }

    // Appends combining mark `cp` to cell (r, col); a cell keeps at most a few.
    void addMark(int r, int col, char32_t cp);

    // Blank cells [from, to) of row r with background `bg`; a wide character
    // cut in half by the range is blanked whole. Blanking the whole width is
    // clearRow().
    void erase(int r, int from, int to, TermColor bg);
    // Blank the whole row and drop its combining marks and wrap mark; the row
    // above no longer wraps into it either.
    void clearRow(int r, TermColor bg);

    // Rows [top, bottom] move up by n; the n rows that leave at the top are
    // appended to `history` when it is given, and come back blank at the
    // bottom. Without a history the row above `top` no longer wraps.
    void scrollUp(int top, int bottom, int n, TermColor bg, TerminalHistory *history);
    // Rows [top, bottom] move down by n; n blank rows appear at the top, and
    // the row above `top` no longer wraps.
    void scrollDown(int top, int bottom, int n, TermColor bg);

    // Copies row r out (cells, marks, wrap mark).
    void copyRow(int r, TermLine &out) const;
    // Overwrites row r with `line`, cut or padded to the width.
    void setRow(int r, const TermLine &line);

    // New size: rows are cut or padded on the right; rows are removed from
    // or added at the bottom (the caller moves rows to or from the history
    // first when it wants to keep them).
    void resize(int cols, int rows);
    // Removes the first n rows (the caller has saved them); blank rows take
    // their place at the bottom.
    void dropTop(int n);
    // Inserts the given rows at the top, pushing rows off the bottom.
    void insertTop(const std::vector<TermLine> &lines);

    // Damage: rows whose cells changed since the last takeDamage().
    void damage(int r) { _dirty[size_t(r)] = 1; }
    void damageRange(int top, int bottom) {
        std::fill(_dirty.begin() + top, _dirty.begin() + bottom + 1, uint8_t(1));
    }
    void damageAll() { std::fill(_dirty.begin(), _dirty.end(), uint8_t(1)); }
    bool damaged(int r) const { return _dirty[size_t(r)]; }
    void clearDamage() { std::fill(_dirty.begin(), _dirty.end(), uint8_t(0)); }

private:
    struct SlotInfo {
        bool wrapped = false;
        std::vector<std::u32string> marks;
    };
    void blankSlot(int slot, TermColor bg);
    void unwrapAbove(int r);
    void compactMarks(int r);

    int _cols;
    int _rows;
    std::vector<TermCell> _cells;
    std::vector<int> _slot;
    std::vector<SlotInfo> _info;  // per slot
    std::vector<uint8_t> _dirty;  // per row
    TerminalHistory *_historyAbove = nullptr;
};
