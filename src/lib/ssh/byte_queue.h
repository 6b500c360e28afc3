#pragma once

#include <QByteArray>

#include <cstring>
#include <deque>

// A FIFO of bytes kept as the chunks they arrived in, so appending and
// consuming never copy the whole content.
class ByteQueue {
public:
    qint64 size() const { return _size; }
    bool isEmpty() const { return _size == 0; }

    void append(QByteArray chunk) {
        if (chunk.isEmpty()) {
            return;
        }
        _size += chunk.size();
        _chunks.push_back(std::move(chunk));
    }
    void append(const char *data, qsizetype length) {
        if (length > 0) {
            append(QByteArray(data, length));
        }
    }

    // The first contiguous piece; empty when the queue is.
    const char *frontData() const { return _chunks.empty() ? nullptr : _chunks.front().constData() + _head; }
    qsizetype frontSize() const { return _chunks.empty() ? 0 : _chunks.front().size() - _head; }

    void consume(qint64 count) {
        while (count > 0 && !_chunks.empty()) {
            const qsizetype available = _chunks.front().size() - _head;
            if (count < available) {
                _head += count;
                _size -= count;
                return;
            }
            count -= available;
            _size -= available;
            _chunks.pop_front();
            _head = 0;
        }
    }

    // Everything, as one array; the queue is empty afterwards.
    QByteArray takeAll() {
        QByteArray all;
        if (_chunks.size() == 1 && _head == 0) {
            all = std::move(_chunks.front());
        } else {
            all.reserve(_size);
            qsizetype skip = _head;
            for (const QByteArray &chunk : _chunks) {
                all.append(chunk.constData() + skip, chunk.size() - skip);
                skip = 0;
            }
        }
        clear();
        return all;
    }

    // Up to `count` bytes from the front, consumed.
    QByteArray take(qint64 count) {
        QByteArray part;
        part.reserve(qMin(count, _size));
        while (count > 0 && !_chunks.empty()) {
            const qsizetype piece = qMin<qint64>(count, frontSize());
            part.append(frontData(), piece);
            consume(piece);
            count -= piece;
        }
        return part;
    }

    // Copies `count` bytes starting `offset` bytes from the front, without consuming.
    bool peek(qint64 offset, char *out, qint64 count) const {
        if (offset + count > _size) {
            return false;
        }
        qint64 skip = offset + _head;
        for (const QByteArray &chunk : _chunks) {
            if (skip >= chunk.size()) {
                skip -= chunk.size();
                continue;
            }
            const qint64 piece = qMin<qint64>(count, chunk.size() - skip);
            memcpy(out, chunk.constData() + skip, size_t(piece));
            out += piece;
            count -= piece;
            skip = 0;
            if (count == 0) {
                break;
            }
        }
        return true;
    }

    void clear() {
        _chunks.clear();
        _head = 0;
        _size = 0;
    }

private:
    std::deque<QByteArray> _chunks;
    qsizetype _head = 0;
    qint64 _size = 0;
};
