#pragma once

#include <cstddef>
#include <cstdint>

// How many cells a code point takes on the terminal screen:
//   2  East Asian Wide and Fullwidth characters, and characters whose default
//      presentation is emoji;
//   0  non-spacing and enclosing marks, format characters (other than the soft
//      hyphen) and the Hangul medial vowels and final consonants, which join
//      the character before them;
//   1  everything else (controls never reach this function).
// The table is built once from ICU's character properties on first use.
int charWidthLookup(char32_t cp);

// The table itself, for loops that look up many characters.
struct CharWidthTable {
    const uint16_t *blockOf;  // per 256 code points: its block
    const uint8_t *blocks;    // the distinct blocks, 256 widths each

    int width(char32_t cp) const {
        if (cp < 0x300 || cp >= 0x110000) {
            return 1;
        }
        return blocks[(size_t(blockOf[cp >> 8]) << 8) | (cp & 0xFF)];
    }
};
const CharWidthTable &charWidthTable();

inline int charWidth(char32_t cp) {
    // Nothing below U+0300 (after the controls) is wide or joining.
    return cp < 0x300 ? 1 : charWidthLookup(cp);
}
