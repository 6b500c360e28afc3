#pragma once

#include "core/services/utf8_stream_decoder.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The one-line summary of a session's latest output: the visible text of the
// output gathered since the buffer was last cleared, escape sequences
// removed, every run of line breaks turned into one blank and trimmed; when
// longer than 32 UTF-16 units, "…" followed by its last 31. Output without
// visible text leaves the summary as it was. The buffer is cleared once it
// holds more than 4096 units, so the work per chunk stays bounded.
class SessionSummary {
public:
    static constexpr qsizetype maxLength = 32;
    static constexpr qsizetype bufferLimit = 4096;

    void add(QByteArrayView chunk);
    const std::optional<QString> &summary() const { return _summary; }

    // The summary line of a text already free of escape sequences; empty
    // when it holds nothing visible. Never starts with the second half of a
    // surrogate pair.
    static QString summarize(QStringView text);

private:
    Utf8StreamDecoder _decoder;
    QString _buffer;
    std::optional<QString> _summary;
};
