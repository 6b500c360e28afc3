#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The rules for reading small pieces of typed or pasted text that forward
// lines and pasted connection strings share, so both read a port or a blank
// the same way.

// True for the characters that trimming removes: the Unicode white space
// characters and the byte order mark U+FEFF. Every one of them lies in the
// Basic Multilingual Plane, so one UTF-16 unit decides.
bool isTrimSpace(char16_t c);

// The text without leading and trailing characters of isTrimSpace.
QString trimText(QStringView text);

// A port: the text, trimmed, made only of the ASCII digits 0 to 9 (no sign,
// no other numerals) with a value from 1 to 65535. Absent otherwise.
std::optional<int> parsePort(QStringView text);
