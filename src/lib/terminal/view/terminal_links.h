#pragma once

#include "lib/terminal/terminal_cell.h"

#include <QString>

#include <optional>

class Terminal;

// The http or https link in `text` that covers `offset` (a UTF-16 index):
// the first match of "https?://\S+" that starts at or before the offset and
// ends after it, without the closing punctuation at its end (any run of
// . , ; : ! ? ) ] >), and only when what is left parses as a URL of the http
// or https scheme.
std::optional<QString> urlAt(const QString &text, qsizetype offset);

// Whether the first two cells of an absolute row hold a block element
// (U+2580 to U+259F), as the side borders that some programs draw do.
bool hasBorderGlyph(const Terminal &terminal, int absRow);

// Whether the last cell of an absolute row holds a character.
bool isRowFull(const Terminal &terminal, int absRow);

// The link under a tapped cell (absolute row), looked for the way a reader
// follows it across rows:
//  - on rows that start with a block element (a border), the text after each
//    row's first block element, joined over the run of such rows;
//  - otherwise the logical line: the tapped row joined with the rows above
//    and below that it wraps into or that wrap into it;
//  - failing that, the run of full rows around it, when there is more than
//    one (programs that break long lines themselves fill each row to the
//    last column).
// Nothing for a row outside the terminal.
std::optional<QString> linkAtCell(const Terminal &terminal, TermPos cell);
