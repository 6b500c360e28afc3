#pragma once

#include <QString>
#include <QStringView>

// Removes terminal escape sequences from a text. An escape character (0x1B)
// starts a sequence, tried in this order:
//   "[" parameters 0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E
//       (control sequence);
//   "]" anything but BEL and ESC, ended by BEL or ESC "\" (operating-system
//       command);
//   "P" anything but ESC, ended by ESC "\" (device-control string);
//   one character 0x20-0x2F and one 0x30-0x7E (three-character escape);
//   one character 0x30-0x7E (two-character escape).
// A sequence without its terminator falls back to the shorter forms, so an
// unterminated "ESC ] title" loses only "ESC ]". An escape that starts none
// of these stays in the text. Used for the session summary and job rows.
QString stripAnsi(QStringView text);

// The length of the escape sequence that starts at `at` (where text[at] is
// ESC) as stripAnsi() finds it, or 0 when none starts there (the escape
// stays in the text).
qsizetype escapeSequenceLength(QStringView text, qsizetype at);
