#pragma once

#include <QString>
#include <Qt>

// The modes that change what keys send.
struct TermKeyModes {
    bool cursorKeysApp = false;  // DECCKM: arrows, Home and End send ESC O x
    bool keypadApp = false;      // DECKPAM: keypad keys send ESC O x
    bool newline = false;        // LNM: Return sends CR LF
};

// What a key press sends to the host, as xterm sends it: `qtKey` is a
// Qt::Key, `mods` the modifiers held (Qt::KeypadModifier marks keypad keys),
// `text` the text the key produced (may be empty). Cursor and editing keys
// and F1-F12 send their escape sequences, with the xterm modifier parameter
// (1 + Shift 1 + Alt 2 + Ctrl 4) when a modifier is held; Ctrl with a letter
// or one of @ [ \ ] ^ _ ? sends the control character; Alt sends ESC before
// what the key sends without it. Empty for keys that send nothing.
QString encodeKey(int qtKey, Qt::KeyboardModifiers mods, const QString &text, const TermKeyModes &modes);
