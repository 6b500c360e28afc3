#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Turns fuzzer bytes into text two ways: the first byte picks UTF-8 (invalid
// sequences become replacement characters, as for a file or a paste) or raw
// UTF-16 units (lone surrogates included).
inline QString fuzzText(const uint8_t *data, size_t size) {
    if (size == 0) {
        return QString();
    }
    const bool utf16 = data[0] & 1;
    ++data;
    --size;
    if (utf16) {
        QString text;
        for (size_t i = 0; i + 1 < size; i += 2) {
            text += QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        }
        return text;
    }
    return QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// A broken promise of the reader: report it and stop, so the fuzzer keeps the input.
inline void fuzzCheck(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}
