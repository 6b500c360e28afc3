#include "core/services/utf8_stream_decoder.h"

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes a sequence with this first byte needs; 1 for anything that does not
// start a multi-byte sequence.
qsizetype sequenceLength(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

// Where the chunk's incomplete last sequence begins, or its size when it
// ends on a whole character. The cut always falls just before a byte that is
// no continuation byte: a decoder starts afresh at such a byte whatever came
// before it, so cutting there never changes the decoded text.
qsizetype completeLength(QByteArrayView data) {
    const qsizetype size = data.size();
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(data[size - back]);
        if (!isContinuation(byte)) {
            return sequenceLength(byte) > back ? size - back : size;
        }
    }
    return size;
}

} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView chunk) {
    if (_held.isEmpty()) {
        const qsizetype whole = completeLength(chunk);
        if (whole < chunk.size()) {
            _held = chunk.sliced(whole).toByteArray();
        }
        return QString::fromUtf8(chunk.first(whole));
    }
    QByteArray joined = std::exchange(_held, QByteArray());
    joined.append(chunk);
    const qsizetype whole = completeLength(joined);
    if (whole < joined.size()) {
        _held = joined.sliced(whole);
        joined.truncate(whole);
    }
    return QString::fromUtf8(joined);
}

QString Utf8StreamDecoder::finish() {
    if (_held.isEmpty()) {
        return {};
    }
    return QString::fromUtf8(std::exchange(_held, QByteArray()));
}
