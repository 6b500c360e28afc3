/*
 * Finds the http or https link under a tapped cell by rebuilding the text a reader would see
 * across several terminal rows, then passing that text and the tap's position in it to urlAt.
 * linkAtCell tries up to three joins: the run of bordered rows, then the wrapped logical line,
 * then a run of full rows. Each join keeps an offset, the UTF-16 length of the joined text that
 * comes before the tapped column, so that urlAt can pick the match covering the tap.
 */
#include "lib/terminal/view/terminal_links.h"

#include "lib/terminal/terminal.h"

#include <QRegularExpression>
#include <QUrl>

#include <vector>

namespace {

// U+2580 to U+259F lies in the BMP, so one UTF-16 unit is enough to test it.
bool isBlockElement(char16_t c) { return c >= 0x2580 && c <= 0x259F; }

// Returns the index of the first block element, or -1 when there is none; callers treat any
// negative result as "no border".
qsizetype firstBlockElement(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isBlockElement(text[i].unicode())) {
            return i;
        }
    }
    return -1;
}

// Joins the texts of rows [first, last] and finds the link at the tapped
// column of `tapped`.
std::optional<QString> linkInRows(const Terminal &terminal, int first, int last, TermPos tapped) {
    // The offset counts whole rows above the tapped row, plus the tapped row's text up to the
    // tapped column. For example, a first row of 80 units and a tapped-row prefix of 5 units give
    // offset 85.
    QString text;
    qsizetype offset = 0;
    for (int r = first; r <= last; ++r) {
        const QString row = terminal.rowText(r);
        if (r < tapped.row) {
            offset += row.size();
        } else if (r == tapped.row) {
            offset += terminal.rowText(r, 0, tapped.col).size();
        }
        text += row;
    }
    return urlAt(text, offset);
}

} // namespace

std::optional<QString> urlAt(const QString &text, qsizetype offset) {
    // Both expressions are static, so they are compiled once. A match runs up to the first
    // whitespace.
    static const QRegularExpression link(QStringLiteral("https?://\\S+"));
    static const QRegularExpression trailing(QStringLiteral("[.,;:!?)\\]>]+$"));
    auto matches = link.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Matches come in order of their start, so once one starts past the offset, no later match
        // can cover it.
        if (match.capturedStart() > offset) {
            break;
        }
        if (match.capturedEnd() <= offset) {
            continue;
        }
        QString candidate = match.captured(0);
        candidate.remove(trailing);
        const QUrl url(candidate, QUrl::StrictMode);
        // Only the first match that covers the offset is judged; if it fails, no later match is
        // tried.
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            return std::nullopt;
        }
        return candidate;
    }
    return std::nullopt;
}

bool hasBorderGlyph(const Terminal &terminal, int absRow) {
    return firstBlockElement(terminal.rowText(absRow, 0, 2)) >= 0;
}

bool isRowFull(const Terminal &terminal, int absRow) {
    TermLine line;
    terminal.readLine(absRow, line);
    const int last = terminal.cols() - 1;
    // `last >= 0` covers a terminal with no columns, and the size test covers lines shorter than
    // the grid.
    return last >= 0 && size_t(last) < line.cells.size() && !line.cells[size_t(last)].isEmpty();
}

std::optional<QString> linkAtCell(const Terminal &terminal, TermPos cell) {
    const int total = terminal.totalRows();
    if (cell.row < 0 || cell.row >= total) {
        return std::nullopt;
    }

    // Bordered rows: only the text after each row's first block element is joined, so the borders
    // never split or end a link.
    if (hasBorderGlyph(terminal, cell.row)) {
        int first = cell.row;
        while (first > 0 && hasBorderGlyph(terminal, first - 1)) {
            --first;
        }
        int last = cell.row;
        while (last + 1 < total && hasBorderGlyph(terminal, last + 1)) {
            ++last;
        }
        QString text;
        qsizetype offset = 0;
        for (int r = first; r <= last; ++r) {
            const QString row = terminal.rowText(r);
            const qsizetype block = firstBlockElement(row);
            const QString piece = block >= 0 ? row.mid(block + 1) : QString();
            if (r < cell.row) {
                offset += piece.size();
            } else if (r == cell.row) {
                // `before` is the tapped row's prefix minus everything up to and including its
                // block element. For example, a border at index 1 and a prefix of 10 give 8. The
                // clamp maps a tap on or left of the border to the start of the piece, and a tap
                // past the end of the piece to its end.
                const qsizetype before = terminal.rowText(r, 0, cell.col).size() - block - 1;
                offset += std::clamp<qsizetype>(before, 0, piece.size());
            }
            text += piece;
        }
        return urlAt(text, offset);
    }

    int first = cell.row;
    // isContinuation(r) marks row r as wrapped from the row above, so the upward walk stops at the
    // first row that is not a continuation.
    while (first > 0 && terminal.isContinuation(first)) {
        --first;
    }
    int last = cell.row;
    while (last + 1 < total && terminal.isContinuation(last + 1)) {
        ++last;
    }
    if (auto url = linkInRows(terminal, first, last, cell)) {
        return url;
    }

    first = cell.row;
    while (first > 0 && isRowFull(terminal, first - 1)) {
        --first;
    }
    last = cell.row;
    // Unlike the upward walk, this tests the current last row: a full row is taken to carry on
    // into the next one.
    while (last + 1 < total && isRowFull(terminal, last)) {
        ++last;
    }
    // A single row was already searched as part of the logical line, so it is only searched again
    // when the run spans more than one row.
    if (last > first) {
        return linkInRows(terminal, first, last, cell);
    }
    return std::nullopt;
}
