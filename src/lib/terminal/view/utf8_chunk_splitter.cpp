#include "lib/terminal/view/utf8_chunk_splitter.h"

#include <utility>

namespace {

// The length of the sequence a byte starts, or 0 for a byte that starts none
// (a continuation byte, 0xF8 to 0xFF).
int sequenceLength(uint8_t b) {
    if (b < 0x80) {
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        return 2;
    }
    if ((b & 0xF0) == 0xE0) {
        return 3;
    }
    if ((b & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

} // namespace

qsizetype Utf8ChunkSplitter::completePrefix(QByteArrayView data) {
    const auto *p = reinterpret_cast<const uint8_t *>(data.data());
    const qsizetype size = data.size();
    // Only the last three bytes can start a character that the end cuts off.
    qsizetype i = std::max<qsizetype>(0, size - 3);
    // Step back onto the start of whatever sequence covers i, so the scan
    // sees its lead byte.
    while (i > 0 && i > size - 4 && isContinuation(p[i])) {
        --i;
    }
    while (i < size) {
        const int length = sequenceLength(p[i]);
        if (length <= 1) {
            ++i;
            continue;
        }
        // A lead byte followed by a byte that is not a continuation byte is
        // malformed and holds nothing back.
        bool malformed = false;
        const qsizetype available = std::min<qsizetype>(size, i + length);
        for (qsizetype j = i + 1; j < available; ++j) {
            if (!isContinuation(p[j])) {
                malformed = true;
                break;
            }
        }
        if (malformed) {
            ++i;
            continue;
        }
        if (i + length > size) {
            return i;
        }
        i += length;
    }
    return size;
}

QByteArray Utf8ChunkSplitter::push(QByteArrayView chunk) {
    if (_pending.isEmpty()) {
        const qsizetype cut = completePrefix(chunk);
        QByteArray ready(chunk.data(), cut);
        _pending = QByteArray(chunk.data() + cut, chunk.size() - cut);
        return ready;
    }
    _pending.append(chunk.data(), chunk.size());
    const qsizetype cut = completePrefix(_pending);
    QByteArray ready = _pending.left(cut);
    _pending.remove(0, cut);
    return ready;
}

QByteArray Utf8ChunkSplitter::push(const QByteArray &chunk) {
    if (_pending.isEmpty() && completePrefix(chunk) == chunk.size()) {
        return chunk;
    }
    return push(QByteArrayView(chunk));
}

Utf8ChunkSplitter::Split Utf8ChunkSplitter::split(const QByteArray &chunk) {
    // completePrefix() looks at no more than the last four bytes, so for a
    // chunk of at least four the cut in (held + chunk) lies in the chunk.
    if (chunk.size() < 4) {
        return {push(QByteArrayView(chunk)), 0, 0};
    }
    const auto *p = reinterpret_cast<const uint8_t *>(chunk.constData());
    const qsizetype cut = completePrefix(chunk);
    qsizetype from = 0;
    QByteArray head;
    if (!_pending.isEmpty()) {
        // The continuation bytes that finish the held character (fewer when
        // another byte comes first: the held bytes are malformed then).
        const qsizetype need = sequenceLength(uint8_t(_pending.front())) - _pending.size();
        while (from < need && from < cut && isContinuation(p[from])) {
            ++from;
        }
        head = std::exchange(_pending, QByteArray());
        head.append(chunk.constData(), from);
    }
    if (cut < chunk.size()) {
        _pending = chunk.sliced(cut);
    }
    return {std::move(head), from, cut};
}

QByteArray Utf8ChunkSplitter::flush() {
    // Each maximal part of a sequence that cannot be completed becomes one
    // U+FFFD, as UTF-8 decoders replace them.
    static const QByteArray kReplacement("\xef\xbf\xbd");
    const auto *p = reinterpret_cast<const uint8_t *>(_pending.constData());
    const qsizetype n = _pending.size();
    QByteArray out;
    qsizetype i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        const int length = sequenceLength(b);
        if (length == 1) {
            out.append(char(b));
            ++i;
            continue;
        }
        if (length == 0 || b < 0xC2 || b > 0xF4) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        uint8_t low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        uint8_t high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        qsizetype j = i + 1;
        int have = 1;
        while (j < n && have < length && p[j] >= low && p[j] <= high) {
            low = 0x80;
            high = 0xBF;
            ++j;
            ++have;
        }
        if (have == length) {
            out.append(reinterpret_cast<const char *>(p + i), j - i);
        } else {
            out.append(kReplacement);
        }
        i = j;
    }
    _pending.clear();
    return out;
}
