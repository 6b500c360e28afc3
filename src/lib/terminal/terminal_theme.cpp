/*
 * Turns cell colours into ARGB through a TerminalTheme. paletteColor maps the 256 indices, color
 * chooses a palette entry, a direct RGB value or the theme default, and cellColors applies reverse
 * video, inverse, invisible and faint on top of that.
 */
#include "lib/terminal/terminal_theme.h"

#include <utility>

uint32_t TerminalTheme::paletteColor(int index) const {
    if (index < 0 || index > 255) {
        return foreground;
    }
    if (index < 16) {
        return ansi[size_t(index)];
    }
    if (index < 232) {
        static constexpr uint32_t kLevels[6] = {0, 95, 135, 175, 215, 255};
        int i = index - 16;
        // For example, index 196 gives i = 180, which picks levels 5, 0 and 0, so 0xFFFF0000.
        return 0xFF000000u | (kLevels[i / 36] << 16) | (kLevels[(i / 6) % 6] << 8) | kLevels[i % 6];
    }
    // The steps are 10 apart: index 232 gives 8, and index 255 gives 8 + 23 × 10 = 238.
    uint32_t grey = uint32_t(8 + (index - 232) * 10);
    return 0xFF000000u | (grey << 16) | (grey << 8) | grey;
}

uint32_t TerminalTheme::color(TermColor c, bool isForeground) const {
    if (c.isIndexed()) {
        return paletteColor(c.index());
    }
    if (c.isRgb()) {
        return 0xFF000000u | c.rgbValue();
    }
    return isForeground ? foreground : background;
}

TermCellColors cellColors(const TerminalTheme &theme, const TermCell &cell, bool reverseVideo) {
    uint32_t fg = theme.color(cell.fg, true);
    uint32_t bg = theme.color(cell.bg, false);
    // Reverse video replaces only colours left at the default; explicit colours stay, and inverse
    // swaps after it.
    if (reverseVideo) {
        if (cell.fg.isDefault()) {
            fg = theme.background;
        }
        if (cell.bg.isDefault()) {
            bg = theme.foreground;
        }
    }
    if (cell.attrs & kAttrInverse) {
        std::swap(fg, bg);
    }
    if (cell.attrs & kAttrInvisible) {
        fg = bg;
    } else if (cell.attrs & kAttrFaint) {
        // Each channel is averaged with the background. For example, 0xE0 over 0x00 gives 0x70.
        auto mix = [](uint32_t a, uint32_t b, int shift) { return (((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2; };
        fg = 0xFF000000u | (mix(fg, bg, 16) << 16) | (mix(fg, bg, 8) << 8) | mix(fg, bg, 0);
    }
    return {fg, bg};
}
