#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Decodes a byte stream that arrives in chunks as UTF-8, with malformed
// sequences replaced by U+FFFD. A character split between two chunks is held
// back until its rest arrives, so the texts of all chunks, followed by
// finish(), equal the decoding of the whole stream at once.
class Utf8StreamDecoder {
public:
    QString decode(QByteArrayView chunk);
    // The text of an incomplete sequence still held (replacement
    // characters), or nothing; the decoder starts afresh afterwards.
    QString finish();

private:
    QByteArray _held;
};
