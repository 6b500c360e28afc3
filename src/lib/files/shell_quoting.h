#pragma once

#include <QString>
#include <QStringView>

// The two ways a value that the user typed is written into shell text sent to
// a host (or shown for the user to run). Every such value goes through one of
// these.

// The value for use between single quotes: every "'" becomes '\'' (close the
// quote, an escaped apostrophe, reopen the quote). Nothing else is special
// between single quotes.
QString shellEscape(QStringView value);

// The value between single quotes, ready to stand as one shell word.
QString shellQuote(QStringView value);

// The value as one shell word in the form OpenSSH prints its commands in:
// between double quotes, or between single quotes (shellQuote) when it holds a
// character that stays special between double quotes (dollar sign, backquote,
// backslash, double quote, exclamation mark).
QString shellQuoteReadable(QStringView value);

// A path the user typed, as one shell word. "~" alone or at the start of
// "~/..." means the login's home directory: it becomes "$HOME" (in double
// quotes, so a home with blanks stays one word) followed by the rest between
// single quotes. Every other path, "~user/..." included, is quoted whole and
// so taken literally.
QString shellQuotePath(QStringView path);

// The value for use between double quotes (also inside "${NAME:-...}"): a
// backslash goes before every backslash, double quote, dollar sign, backquote
// and closing brace.
QString shellEscapeDoubleQuoted(QStringView value);

// The value inside the double-quoted default of a parameter expansion,
// "${NAME:-...value...}": double-quote escaping, and each "'" given its own
// nested double quotes ("'"), since the shell still pairs single quotes inside
// ${...} (bash rejects an unpaired one).
QString shellEscapeInDefault(QStringView value);
