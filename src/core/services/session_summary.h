#pragma once

#include "core/services/utf8_stream_decoder.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

class Terminal;

// The one-line summary of a session's latest output: the visible text of the
// output gathered since the buffer was last cleared, escape sequences
// removed, every run of line breaks turned into one blank and trimmed; when
// longer than 32 UTF-16 units, "…" followed by its last 31. Output without
// visible text leaves the summary as it was. The buffer is cleared once it
// holds more than 4096 units.
//
// The summary is what it would be if it were made again after every chunk,
// but it is made only when it is read (or when the buffer is cleared), so a
// chunk costs its decoding and nothing more, however many chunks come
// between two reads.
//
// The output of a terminal multiplexer (screen, tmux) is its own drawing of
// the screen, and the last thing it draws is often its status line (tmux's
// clock). For such a session the summary follows the screen instead: the
// output is fed to a screen model of the terminal's size, and the summary is
// the same line made of the screen's text from its top to the cursor, which
// the multiplexer puts back where the tool writes; the status line below it
// stays out.
class SessionSummary {
public:
    static constexpr qsizetype maxLength = 32;
    static constexpr qsizetype bufferLimit = 4096;

    SessionSummary();
    ~SessionSummary();
    SessionSummary(const SessionSummary &) = delete;
    SessionSummary &operator=(const SessionSummary &) = delete;

    void add(QByteArrayView chunk);
    const std::optional<QString> &summary() const;

    // From now on the summary follows the screen of a terminal of that size
    // (see above); before any output.
    void followScreen(int columns, int rows);
    // The terminal's new size, when the summary follows the screen.
    void resizeScreen(int columns, int rows);
    bool followsScreen() const { return _screen != nullptr; }

    // The summary line of a text already free of escape sequences; empty
    // when it holds nothing visible. Never starts with the second half of a
    // surrogate pair.
    static QString summarize(QStringView text);

private:
    // Makes the summary of the chunks added since it was last made.
    void _settle() const;

    Utf8StreamDecoder _decoder;
    QString _buffer;
    // The buffer's length after each chunk added since the summary was last
    // made, oldest first; the last one is the buffer's length.
    mutable std::vector<qsizetype> _unsettled;
    mutable std::optional<QString> _summary;
    std::unique_ptr<Terminal> _screen;
    mutable bool _screenChanged = false;
};
