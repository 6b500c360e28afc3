#pragma once

#include "lib/terminal/terminal_cell.h"

#include <array>
#include <cstdint>

// The colours a view paints with, as ARGB values: the cursor, the selection
// (drawn over the cells), the default foreground and background, and the 16
// ANSI colours (palette entries 0 to 15). Entries 16 to 255 are the usual
// extension: a 6 x 6 x 6 cube with the levels 0, 95, 135, 175, 215 and 255,
// then 24 greys from 8 to 238.
struct TerminalTheme {
    uint32_t cursor = 0xFFE0E0E0;
    uint32_t selection = 0x663B8EEA;
    uint32_t foreground = 0xFFE0E0E0;
    uint32_t background = 0xFF000000;
    std::array<uint32_t, 16> ansi = {
        0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5,
        0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543, 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF,
    };

    // Palette entry 0..255 (outside: the foreground).
    uint32_t paletteColor(int index) const;
    // A cell colour; the default colour is the foreground or the background.
    uint32_t color(TermColor c, bool isForeground) const;
};

struct TermCellColors {
    uint32_t foreground;
    uint32_t background;
};

// The colours a cell is painted with: inverse swaps them, the screen's reverse
// video (DECSCNM) swaps them once more, invisible text takes the background
// colour, faint text is drawn halfway between its colour and the background.
TermCellColors cellColors(const TerminalTheme &theme, const TermCell &cell, bool reverseVideo);
