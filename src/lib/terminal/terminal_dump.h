#pragma once

#include <QString>

class Terminal;

struct TermDumpOptions {
    bool attrs = false;    // colours and attributes of the cells, as runs
    bool wrapped = false;  // continuation marks
    bool cursor = false;   // the cursor's position
};

// The screen as plain text, one line per row, trailing blanks dropped (empty
// cells inside a row are spaces, a wide character counts once).
//
// With `wrapped` every line starts with "+ " when the row continues the row
// above it and with "  " otherwise. With `attrs`, every row is followed by a
// line for each run of cells whose colours or attributes are not the
// defaults:
//     @<first>-<last> fg=<colour> bg=<colour> [bold] [faint] ...
// where a colour is "default", a palette index or "#rrggbb", and the
// attributes are bold, faint, italic, underline, double-underline, blink,
// inverse, invisible, strike and overline. With `cursor` a last line
// "cursor <row>,<col>" follows (", pending" when the next character wraps).
QString dumpScreen(const Terminal &terminal, const TermDumpOptions &options);
