#pragma once

#include "lib/terminal/terminal_cell.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The lines that scrolled off the top of the main screen, oldest first, in a
// ring of at most `limit` lines: when it is full the oldest line is dropped
// for each new one.
//
// Lines are stored compactly, not as cells: the run of cells up to the last
// one that differs from an untouched blank cell, its attributes as runs of
// equal colours and attributes, its characters one byte each when they all
// fit (otherwise four), and its combining marks by column. A typical 80-column
// line of text takes about a tenth of its cell form. A slot's buffer is reused
// when the ring wraps around, so a steady stream allocates nothing.
class TerminalHistory {
public:
    explicit TerminalHistory(int limit);

    int size() const { return _count; }
    int limit() const { return _limit; }
    // Lines dropped from the front (or cleared) since this history was
    // created: a line's index plus this number never changes.
    uint64_t dropped() const { return _dropped; }

    // Appends a row; `marks` is the row's mark list that its cells point to.
    void push(const TermCell *cells, int cols, const std::vector<std::u32string> &marks, bool wrapped);
    // Removes the newest line and writes it out at `cols` columns (used when
    // the screen grows and takes lines back). Requires size() > 0.
    // Note: clear() and the ring's dropping move dropped() on, this does not.
    void popNewest(int cols, TermLine &out);
    // Line `index` (0 = oldest) at `cols` columns: cells past its stored end
    // are blank; a stored line wider than `cols` is cut, and a wide character
    // cut in half becomes blank. Sets `wrapped`, not `continuation`.
    void read(int index, int cols, TermLine &out) const;
    // Whether line `index` ran on into the next line.
    bool isWrapped(int index) const;
    void setNewestWrapped(bool on);
    void clear();
    // Bytes held by the stored lines (for measurements).
    size_t memoryBytes() const;

private:
    struct Line {
        std::vector<uint8_t> data;
        bool wrapped = false;
    };
    const Line &at(int index) const { return _lines[size_t((_head + index) % _limit)]; }

    int _limit;
    std::vector<Line> _lines;  // grows up to _limit, then used as a ring
    int _head = 0;             // slot of the oldest line
    int _count = 0;
    uint64_t _dropped = 0;
};
