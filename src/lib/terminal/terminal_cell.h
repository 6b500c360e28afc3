#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One colour as the host set it: the default colour, an entry of the
// 256-colour palette, or a 24-bit RGB value. Packed into 32 bits so a cell
// stays small: bits 24..25 hold the kind, the low 24 bits the value.
struct TermColor {
    uint32_t bits = 0;

    static constexpr uint32_t kKindShift = 24;
    static constexpr uint32_t kIndexed = 1u << kKindShift;
    static constexpr uint32_t kRgb = 2u << kKindShift;
    static constexpr uint32_t kKindMask = 3u << kKindShift;

    static constexpr TermColor defaultColor() { return {}; }
    static constexpr TermColor indexed(int index) { return {kIndexed | (uint32_t(index) & 0xFF)}; }
    static constexpr TermColor rgb(int r, int g, int b) {
        return {kRgb | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) | uint32_t(b & 0xFF)};
    }

    constexpr bool isDefault() const { return (bits & kKindMask) == 0; }
    constexpr bool isIndexed() const { return (bits & kKindMask) == kIndexed; }
    constexpr bool isRgb() const { return (bits & kKindMask) == kRgb; }
    // The palette index (only for isIndexed()).
    constexpr int index() const { return int(bits & 0xFF); }
    // 0xRRGGBB (only for isRgb()).
    constexpr uint32_t rgbValue() const { return bits & 0xFFFFFF; }

    friend constexpr bool operator==(TermColor a, TermColor b) { return a.bits == b.bits; }
    friend constexpr bool operator!=(TermColor a, TermColor b) { return a.bits != b.bits; }
};

// Attribute bits of a cell.
enum TermAttr : uint16_t {
    kAttrBold = 1 << 0,
    kAttrFaint = 1 << 1,
    kAttrItalic = 1 << 2,
    kAttrUnderline = 1 << 3,
    kAttrDoubleUnderline = 1 << 4,
    kAttrBlink = 1 << 5,
    kAttrInverse = 1 << 6,
    kAttrInvisible = 1 << 7,
    kAttrStrike = 1 << 8,
    kAttrOverline = 1 << 9,
    // Layout bits, set by the screen, never by SGR: the left half of a
    // character two cells wide, and the right half (whose `ch` is 0).
    kAttrWide = 1 << 14,
    kAttrWideTail = 1 << 15,
};
constexpr uint16_t kAttrStyleMask = 0x03FF;  // every SGR attribute bit

// One character cell: 16 bytes.
//   ch     the code point shown, 0 for an empty cell (never written, erased, or
//          the right half of a wide character);
//   marks  0, or 1 + the index of this cell's combining marks in its row's
//          mark list (TermLine::marks).
struct TermCell {
    char32_t ch = 0;
    TermColor fg;
    TermColor bg;
    uint16_t attrs = 0;
    uint16_t marks = 0;

    bool isEmpty() const { return ch == 0 && !(attrs & kAttrWideTail); }
    bool isWide() const { return attrs & kAttrWide; }
    bool isWideTail() const { return attrs & kAttrWideTail; }

    friend bool operator==(const TermCell &a, const TermCell &b) {
        return a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.attrs == b.attrs && a.marks == b.marks;
    }
};
static_assert(sizeof(TermCell) == 16, "cells must stay compact");

// A row copied out of the screen or the history: its cells, the combining
// marks its cells point to, and its wrap marks: `wrapped` when its text ran
// past its right margin into the next row, `continuation` when it is such a
// next row (the row above it is wrapped).
struct TermLine {
    std::vector<TermCell> cells;
    std::vector<std::u32string> marks;
    bool wrapped = false;
    bool continuation = false;

    // The code points of one cell: its character followed by its combining
    // marks; empty for an empty cell or the right half of a wide character.
    std::u32string cellChars(int col) const;
};

// A cell position: `row` counts every row of the model, history included
// (0 is the oldest line kept in the history; the screen's first row is
// Terminal::historySize()); `col` counts from 0.
struct TermPos {
    int row = 0;
    int col = 0;

    friend bool operator==(TermPos a, TermPos b) { return a.row == b.row && a.col == b.col; }
    friend bool operator!=(TermPos a, TermPos b) { return !(a == b); }
    friend bool operator<(TermPos a, TermPos b) { return a.row < b.row || (a.row == b.row && a.col < b.col); }
    friend bool operator<=(TermPos a, TermPos b) { return !(b < a); }
};
