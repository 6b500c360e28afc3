#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Cuts a stream of output chunks at whole UTF-8 characters.
//
// Each chunk is appended to the bytes held back from the one before; what
// forms whole characters (or malformed sequences, which the terminal shows as
// U+FFFD) is handed on, and only the lead byte and continuation bytes of a
// character that the chunk cut off wait for the next chunk. Between chunks at
// most three bytes are held.
class Utf8ChunkSplitter {
public:
    // The bytes ready to be written: everything up to the start of an
    // incomplete last character.
    QByteArray push(QByteArrayView chunk);
    // The same; a chunk that ends on a whole character with nothing held
    // before it is handed on without a copy.
    QByteArray push(const QByteArray &chunk);

    // The same bytes as push() makes ready, without copying the chunk: first
    // `head` (the held bytes with those of the chunk that finish their
    // character), then the chunk's bytes [from, to). A chunk of a few bytes
    // comes wholly in `head`.
    struct Split {
        QByteArray head;
        qsizetype from = 0;
        qsizetype to = 0;
    };
    Split split(const QByteArray &chunk);
    // End of the stream: the held bytes as text with every malformed or
    // incomplete sequence replaced by U+FFFD (as UTF-8); empty when none.
    QByteArray flush();
    // The stream was replaced: the held bytes are forgotten.
    void discard() { _pending.clear(); }
    qsizetype pendingSize() const { return _pending.size(); }

    // Where the bytes of `data` stop forming whole characters: the index of
    // the lead byte of a last character cut off by the end, else the size.
    static qsizetype completePrefix(QByteArrayView data);

private:
    QByteArray _pending;
};
