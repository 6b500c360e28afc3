#pragma once

// How many cells a code point takes on the terminal screen:
//   2  East Asian Wide and Fullwidth characters, and characters whose default
//      presentation is emoji;
//   0  non-spacing and enclosing marks, format characters (other than the soft
//      hyphen) and the Hangul medial vowels and final consonants, which join
//      the character before them;
//   1  everything else (controls never reach this function).
// The table is built once from ICU's character properties on first use.
int charWidthLookup(char32_t cp);

inline int charWidth(char32_t cp) {
    // Nothing below U+0300 (after the controls) is wide or joining.
    return cp < 0x300 ? 1 : charWidthLookup(cp);
}
