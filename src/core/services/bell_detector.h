#pragma once

#include <QByteArrayView>

#include <cstdint>

// Finds the terminal bell in a session's output as a terminal would ring it.
// A BEL byte (7) rings, except where it ends a string sequence: an
// operating-system command (ESC "]" ... BEL, the window title that shell
// prompts set) and the device-control, start-of-string, privacy and
// application strings (ESC "P", "X", "^", "_"), which the terminal view ends
// the same way. The state carries over from one chunk to the next, so a
// sequence split between chunks is still recognised.
class BellDetector {
public:
    // True when the chunk rings the bell at least once.
    bool feed(QByteArrayView chunk);

private:
    enum class State : uint8_t { Ground, Escape, String, StringEscape };
    State _state = State::Ground;
};
