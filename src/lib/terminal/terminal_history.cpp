/*
 * Stores scrolled-off rows in a ring of byte buffers. push() encodes a row of cells into the
 * layout below, and read() decodes one back into a TermLine of any width. Slots are addressed as
 * (_head + index) % _limit. _lines grows until it holds _limit slots; after that, a push into a
 * full ring overwrites the oldest slot and advances _head. popNewest() only lowers _count, so the
 * slot and its buffer are reused by the next push.
 */
#include "lib/terminal/terminal_history.h"

#include <algorithm>
#include <cstring>

namespace {

// Layout of a stored line:
//   header   u16 cells, u16 runs, u16 cells with marks, u8 flags, u8 0
//   runs     per run: u16 first column, u16 attributes, u32 fg, u32 bg
//   chars    per cell: u8 (flag kNarrow) or u32; u32 kTail is a wide
//            character's right half
//   marks    per cell with marks: u16 column, u16 count, count * u32
constexpr uint8_t kNarrow = 1;
// Written in place of the character of a cell with kAttrWideTail. read() turns it back into that
// flag, and sets kAttrWide on the cell before it.
constexpr uint32_t kTail = 0xFFFFFFFFu;
constexpr size_t kHeader = 8;
constexpr size_t kRun = 12;

// Reads a value of type T at p with memcpy and advances p past it, so fields can sit at any byte
// offset in the buffer.
template <typename T>
T get(const uint8_t *&p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    p += sizeof(T);
    return value;
}

// A cell counts as blank only if nothing at all is set on it. A space or an empty cell with a
// background colour is kept, so coloured backgrounds past the text are stored.
bool isBlank(const TermCell &c) {
    return c.ch == 0 && c.attrs == 0 && c.fg.isDefault() && c.bg.isDefault() && c.marks == 0;
}

} // namespace

TerminalHistory::TerminalHistory(int limit) : _limit(std::max(1, limit)) {}

void TerminalHistory::push(const TermCell *cells, int cols, const std::vector<std::u32string> &marks,
                           bool wrapped) {
    Line *line;
    // There are three cases. A slot freed by popNewest is reused; the vector grows while it is
    // below the limit; or the full ring overwrites its oldest line, advances _head and counts one
    // drop.
    if (_count < int(_lines.size())) {
        line = &_lines[size_t((_head + _count) % _limit)];
        ++_count;
    } else if (int(_lines.size()) < _limit) {
        _lines.emplace_back();
        line = &_lines.back();
        ++_count;
    } else {
        line = &_lines[size_t(_head)];
        _head = (_head + 1) % _limit;
        ++_dropped;
    }
    line->wrapped = wrapped;
    std::vector<uint8_t> &out = line->data;

    // Trailing blank cells are not stored. read() fills the columns past `used` with default
    // cells, which gives the same blanks back.
    int used = cols;
    while (used > 0 && isBlank(cells[used - 1])) {
        --used;
    }
    // First pass: the layout (runs, one byte or four per character, marks).
    bool narrow = true;
    int runs = 0;
    int markCells = 0;
    size_t markWords = 0;
    for (int i = 0; i < used; ++i) {
        const TermCell &c = cells[i];
        // A single character above 0xFF, or any wide half, switches the whole line to four bytes
        // per character.
        if (c.ch > 0xFF || (c.attrs & (kAttrWide | kAttrWideTail))) {
            narrow = false;
        }
        // Mark ids are 1-based indexes into `marks`; an id of 0 or one out of range stores
        // nothing. A cell with marks also forces the four-byte form, because the narrow form
        // returns before the mark section is written.
        if (c.marks && c.marks <= marks.size()) {
            ++markCells;
            markWords += 1 + marks[c.marks - 1u].size();
            narrow = false;
        }
        // A run starts at column 0 and wherever fg, bg or the style bits change. The writing loop
        // below uses the same test, so the run count in the header matches the runs written.
        if (i == 0 || c.fg != cells[i - 1].fg || c.bg != cells[i - 1].bg ||
            ((c.attrs ^ cells[i - 1].attrs) & kAttrStyleMask)) {
            ++runs;
        }
    }
    // Example: text in the first 20 of 80 cells, all ASCII, with one run, gives used = 20 and a
    // size of 8 + 12 + 20 = 40 bytes.
    const size_t size = kHeader + size_t(runs) * kRun + size_t(used) * (narrow ? 1 : 4) + markWords * 4;
    // Example: a slot with capacity 200 that receives a 40-byte line is reallocated, because 200 >
    // 2 * 40 + 64 = 144.
    if (size > out.capacity() || out.capacity() > 2 * size + 64) {
        // Exactly the room this line needs: a slot that held a longer line
        // gives its spare room back, and growing does not double.
        std::vector<uint8_t> fresh;
        fresh.reserve(size);
        out.swap(fresh);
    }
    out.resize(size);
    uint8_t *p = out.data();
    auto write16 = [&p](uint16_t v) {
        std::memcpy(p, &v, 2);
        p += 2;
    };
    auto write32 = [&p](uint32_t v) {
        std::memcpy(p, &v, 4);
        p += 4;
    };
    write16(uint16_t(used));
    write16(uint16_t(runs));
    write16(uint16_t(markCells));
    *p++ = narrow ? kNarrow : 0;
    *p++ = 0;
    for (int i = 0; i < used; ++i) {
        const TermCell &c = cells[i];
        if (i == 0 || c.fg != cells[i - 1].fg || c.bg != cells[i - 1].bg ||
            ((c.attrs ^ cells[i - 1].attrs) & kAttrStyleMask)) {
            write16(uint16_t(i));
            write16(uint16_t(c.attrs & kAttrStyleMask));
            write32(c.fg.bits);
            write32(c.bg.bits);
        }
    }
    // The narrow form writes the characters one byte each and stops there. The header flag tells
    // read() to take one byte per cell; markCells is 0 in this case.
    if (narrow) {
        for (int i = 0; i < used; ++i) {
            p[i] = uint8_t(cells[i].ch);
        }
        return;
    }
    for (int i = 0; i < used; ++i) {
        // Wide tails are written as kTail, whatever their ch holds.
        write32((cells[i].attrs & kAttrWideTail) ? kTail : uint32_t(cells[i].ch));
    }
    for (int i = 0; i < used; ++i) {
        if (cells[i].marks && cells[i].marks <= marks.size()) {
            const std::u32string &m = marks[cells[i].marks - 1u];
            write16(uint16_t(i));
            write16(uint16_t(m.size()));
            for (char32_t cp : m) {
                write32(uint32_t(cp));
            }
        }
    }
}

// Decodes the header, then the runs, then the characters, then the marks. `shown` limits every
// write to `cols`, while the stored `used` still decides how far the read pointer moves through
// the four-byte characters.
void TerminalHistory::read(int index, int cols, TermLine &out) const {
    const Line &line = at(index);
    out.wrapped = line.wrapped;
    out.continuation = false;
    out.marks.clear();
    // Starts from default cells at the requested width (a negative width gives none). Columns past
    // the stored length, or all columns of an empty line, therefore come out blank.
    out.cells.assign(size_t(std::max(0, cols)), TermCell{});
    const uint8_t *p = line.data.data();
    int used = get<uint16_t>(p);
    int runs = get<uint16_t>(p);
    int markCells = get<uint16_t>(p);
    bool narrow = get<uint8_t>(p) & kNarrow;
    get<uint8_t>(p);
    const uint8_t *runData = p;
    p += size_t(runs) * kRun;
    int shown = std::min(used, cols);

    // Attributes, run by run.
    for (int r = 0; r < runs; ++r) {
        const uint8_t *q = runData + size_t(r) * kRun;
        int from = get<uint16_t>(q);
        uint16_t attrs = get<uint16_t>(q);
        TermColor fg{get<uint32_t>(q)};
        TermColor bg{get<uint32_t>(q)};
        // A run ends where the next one starts; the last run ends at `used`.
        int to = used;
        if (r + 1 < runs) {
            const uint8_t *next = runData + size_t(r + 1) * kRun;
            to = get<uint16_t>(next);
        }
        for (int i = from; i < std::min(to, shown); ++i) {
            out.cells[size_t(i)].fg = fg;
            out.cells[size_t(i)].bg = bg;
            out.cells[size_t(i)].attrs = attrs;
        }
    }
    if (narrow) {
        for (int i = 0; i < shown; ++i) {
            out.cells[size_t(i)].ch = p[i];
        }
        return;
    }
    // Every stored character must be read to reach the mark section, even when fewer are shown.
    // Index `shown` is looked at only to tell whether the last shown cell is the left half of a
    // cut wide character.
    for (int i = 0; i < used; ++i) {
        uint32_t v = get<uint32_t>(p);
        if (i > shown) {
            continue;
        }
        if (i == shown) {
            if (v == kTail && shown > 0) {
                // A wide character whose right half was cut off is not shown.
                TermCell &head = out.cells[size_t(shown - 1)];
                head = TermCell{0, head.fg, head.bg, uint16_t(head.attrs & kAttrStyleMask), 0};
            }
            continue;
        }
        TermCell &c = out.cells[size_t(i)];
        // The wide flags are rebuilt from kTail: the tail gets kAttrWideTail and the cell before
        // it gets kAttrWide.
        if (v == kTail) {
            c.ch = 0;
            c.attrs |= kAttrWideTail;
            if (i > 0) {
                out.cells[size_t(i - 1)].attrs |= kAttrWide;
            }
        } else {
            c.ch = char32_t(v);
        }
    }
    for (int k = 0; k < markCells; ++k) {
        int col = get<uint16_t>(p);
        int count = get<uint16_t>(p);
        std::u32string m;
        m.reserve(size_t(count));
        for (int j = 0; j < count; ++j) {
            m.push_back(char32_t(get<uint32_t>(p)));
        }
        // Marks are kept only for a shown column that holds a character. The cell's marks field
        // becomes the 1-based index into out.marks.
        if (col < shown && out.cells[size_t(col)].ch != 0) {
            out.marks.push_back(std::move(m));
            out.cells[size_t(col)].marks = uint16_t(out.marks.size());
        }
    }
}

// Reads before decrementing, while index _count - 1 is still the newest line. The slot stays
// allocated for the next push.
void TerminalHistory::popNewest(int cols, TermLine &out) {
    read(_count - 1, cols, out);
    --_count;
}

bool TerminalHistory::isWrapped(int index) const {
    return at(index).wrapped;
}

void TerminalHistory::setNewestWrapped(bool on) {
    if (_count > 0) {
        // The newest line sits at slot (_head + _count - 1) % _limit; with an empty history
        // nothing changes.
        _lines[size_t((_head + _count - 1) % _limit)].wrapped = on;
    }
}

void TerminalHistory::clear() {
    // Unlike popNewest, this frees every slot buffer. The cleared lines are added to _dropped, so
    // lines pushed afterwards get absolute numbers after those of the cleared lines.
    _lines.clear();
    _lines.shrink_to_fit();
    _head = 0;
    _dropped += uint64_t(_count);
    _count = 0;
}

size_t TerminalHistory::memoryBytes() const {
    size_t total = 0;
    // Counts capacity rather than size, plus the Line struct, for every allocated slot, including
    // slots freed by popNewest.
    for (const Line &line : _lines) {
        total += line.data.capacity() + sizeof(Line);
    }
    return total;
}
