/*
 * Reads the terminal's rows and turns them into text, damage reports and selections. Rows are
 * addressed absolutely: rows below historySize() come from the history, the next _rows rows come
 * from the current screen, and readLine fills one TermLine for either case, or a blank row outside
 * both. rowText and textRange build text cell by cell through appendCell, and rows that wrap into
 * the next are joined without a newline. A selection is stored in stable rows (stableRow,
 * converted back by absRowOf), so selection() can tell when its lines have left the history.
 * selectWord sets a word anchor that extendWordSelection grows word by word.
 */
#include "lib/terminal/terminal.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

// ASCII letters and digits count as word characters, and so does the listed punctuation, so a run
// such as a path with slashes, dots and colons stays one word. Beyond ASCII, letters, digits and
// combining or non-spacing marks count.
bool isWordChar(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
               std::strchr("_-.~/:@?=&%+#", int(cp)) != nullptr;
    }
    return u_isalnum(UChar32(cp)) || u_getCombiningClass(UChar32(cp)) != 0 ||
           u_charType(UChar32(cp)) == U_NON_SPACING_MARK;
}

} // namespace

// ---------------------------------------------------------------------------
// Content

void Terminal::readLine(int absRow, TermLine &out) const {
    // Absolute rows below the history size are read from the history and the next _rows rows from
    // the screen. Any other row, negative or past the end, gives a blank row of _cols default
    // cells that is not wrapped.
    const int h = historySize();
    if (absRow >= 0 && absRow < h) {
        _history.read(absRow, _cols, out);
    } else if (absRow >= h && absRow < h + _rows) {
        _screen->copyRow(absRow - h, out);
    } else {
        out.cells.assign(size_t(_cols), TermCell{});
        out.marks.clear();
        out.wrapped = false;
    }
    // This is computed here rather than taken from the source, because it depends on the wrap mark
    // of the row above, and that row may live in the history while this one is on the screen.
    out.continuation = isContinuation(absRow);
}

bool Terminal::isWrapped(int absRow) const {
    const int h = historySize();
    if (absRow >= 0 && absRow < h) {
        return _history.isWrapped(absRow);
    }
    if (absRow >= h && absRow < h + _rows) {
        return _screen->wrapped(absRow - h);
    }
    return false;
}

TermLine Terminal::line(int absRow) const {
    TermLine out;
    readLine(absRow, out);
    return out;
}

bool Terminal::isContinuation(int absRow) const {
    // Row 0 and rows outside the model have no row above for them to continue.
    if (absRow <= 0 || absRow >= totalRows()) {
        return false;
    }
    if (absRow == historySize() && _screen == &_alt) {
        return false;  // the alternate screen does not continue the main screen's history
    }
    return isWrapped(absRow - 1);
}

namespace {

void appendCodePoint(QString &out, char32_t cp) {
    // Encodes UTF-16: a code point above U+FFFF becomes a surrogate pair, so U+1F600 appends
    // 0xD83D then 0xDE00.
    if (cp < 0x10000) {
        out += QChar(char16_t(cp));
    } else {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    }
}

// The right half of a wide character adds nothing, since its left half already gave the character.
// An empty cell adds a space only when emptyAsSpace is set. The 1-based marks index is checked
// against the row's mark list, so an index past the list adds the bare character.
void appendCell(QString &out, const TermLine &line, int col, bool emptyAsSpace) {
    const TermCell &c = line.cells[size_t(col)];
    if (c.isWideTail()) {
        return;
    }
    if (c.ch == 0) {
        if (emptyAsSpace) {
            out += QLatin1Char(' ');
        }
        return;
    }
    appendCodePoint(out, c.ch);
    if (c.marks && c.marks <= line.marks.size()) {
        const std::u32string &m = line.marks[c.marks - 1u];
        for (char32_t cp : m) {
            appendCodePoint(out, cp);
        }
    }
}

} // namespace

// A toCol that is negative or past _cols means up to the end of the row, and a negative fromCol
// starts at 0. Column positions are kept in the text only with emptyAsSpace, because otherwise
// empty cells add nothing.
QString Terminal::rowText(int absRow, int fromCol, int toCol, bool emptyAsSpace) const {
    TermLine line;
    readLine(absRow, line);
    if (toCol < 0 || toCol > _cols) {
        toCol = _cols;
    }
    QString out;
    for (int c = std::max(0, fromCol); c < toCol; ++c) {
        appendCell(out, line, c, emptyAsSpace);
    }
    return out;
}

// Both ends are inclusive, so the last row stops before to.col + 1. Rows are clamped to the model
// and columns to each row. A row that continues into the next is joined without a newline. Every
// other row loses its trailing spaces and gets a '\n', except the last row.
QString Terminal::textRange(TermPos from, TermPos to) const {
    if (to < from) {
        std::swap(from, to);
    }
    from.row = std::max(0, from.row);
    to.row = std::min(totalRows() - 1, to.row);
    QString out;
    TermLine line;
    for (int r = from.row; r <= to.row; ++r) {
        readLine(r, line);
        int c0 = r == from.row ? std::clamp(from.col, 0, _cols) : 0;
        int c1 = r == to.row ? std::clamp(to.col + 1, 0, _cols) : _cols;
        // The last row of the range never joins, even if the row after it continues it.
        const bool joinsNext = r < to.row && isContinuation(r + 1);
        if (joinsNext) {
            // Empty cells at the end of a wrapped row (a wide character that
            // did not fit) are no part of the text.
            while (c1 > c0 && line.cells[size_t(c1 - 1)].ch == 0 && !line.cells[size_t(c1 - 1)].isWideTail()) {
                --c1;
            }
        }
        QString piece;
        for (int c = c0; c < c1; ++c) {
            appendCell(piece, line, c, true);
        }
        if (!joinsNext) {
            // Trailing blanks of a row that ends its line are padding, so "ls" on an 80-column row
            // gives "ls" and not 80 characters.
            while (!piece.isEmpty() && piece.back() == QLatin1Char(' ')) {
                piece.chop(1);
            }
        }
        out += piece;
        if (r < to.row && !joinsNext) {
            out += QLatin1Char('\n');
        }
    }
    return out;
}

TermCursor Terminal::cursor() const {
    return TermCursor{_y, _x, _modes.cursorVisible, _pendingWrap};
}

// Reports what changed since the previous call and resets it. When the cursor has moved, both its
// old and new rows are marked damaged so both get redrawn. The old row is marked only while it
// still lies inside the screen. The scrolled-off count is handed over and zeroed.
TermDamage Terminal::takeDamage() {
    TermDamage d;
    if (_y != _lastCursorRow || _x != _lastCursorCol) {
        d.cursorMoved = true;
        if (_lastCursorRow < _rows) {
            _screen->damage(_lastCursorRow);
        }
        _screen->damage(_y);
        _lastCursorRow = _y;
        _lastCursorCol = _x;
    }
    for (int r = 0; r < _rows; ++r) {
        if (_screen->damaged(r)) {
            d.rows.push_back(r);
        }
    }
    _screen->clearDamage();
    d.scrolledOff = _scrolledOff;
    _scrolledOff = 0;
    return d;
}

// ---------------------------------------------------------------------------
// Selection

void Terminal::setSelection(std::optional<TermSelection> sel) {
    if (sel) {
        // Rows are stored as stable rows, which selection() turns back into absolute rows through
        // absRowOf. Clearing also drops the word anchor, so a later extendWordSelection starts
        // from scratch. The callback runs both when a selection is set and when it is cleared.
        _selection = StableSelection{stableRow(sel->start.row), sel->start.col, stableRow(sel->end.row), sel->end.col};
    } else {
        _selection.reset();
        _wordAnchor.reset();
    }
    if (_onSelectionChanged) {
        _onSelectionChanged();
    }
}

std::optional<TermSelection> Terminal::selection() const {
    if (!_selection) {
        return std::nullopt;
    }
    TermSelection s{{absRowOf(_selection->startRow), _selection->startCol},
                    {absRowOf(_selection->endRow), _selection->endCol}};
    if (s.end.row < 0) {
        return std::nullopt;  // its lines have left the history
    }
    // Only the start has left the history, so the selection is cut to begin at row 0, column 0.
    if (s.start.row < 0) {
        s.start = TermPos{0, 0};
    }
    return s;
}

bool Terminal::isSelected(int absRow, int col) const {
    auto s = selection();
    if (!s) {
        return false;
    }
    TermPos p{absRow, col};
    return s->start <= p && p <= s->end;
}

void Terminal::clearSelection() {
    if (_selection) {
        setSelection(std::nullopt);
    }
}

// Orders and clamps both ends, then widens them to cover whole wide characters. A start on a right
// half moves to its left half, and an end on a left half moves onto its right half. Choosing cells
// directly drops any word anchor, which setSelection keeps when given a value.
void Terminal::selectCells(TermPos a, TermPos b) {
    if (totalRows() == 0) {
        return;
    }
    if (b < a) {
        std::swap(a, b);
    }
    auto clampPos = [this](TermPos p) {
        p.row = std::clamp(p.row, 0, totalRows() - 1);
        p.col = std::clamp(p.col, 0, _cols - 1);
        return p;
    };
    a = clampPos(a);
    b = clampPos(b);
    TermLine line;
    readLine(a.row, line);
    if (line.cells[size_t(a.col)].isWideTail() && a.col > 0) {
        --a.col;
    }
    readLine(b.row, line);
    if (line.cells[size_t(b.col)].isWide() && b.col + 1 < _cols) {
        ++b.col;
    }
    _wordAnchor.reset();
    setSelection(TermSelection{a, b});
}

// Each point becomes a cell edge through edgeAt. The cells between the two edges are selected: the
// cell at the start edge is the first, and the cell left of the end edge is the last. For example,
// edges (3,5) and (3,9) select columns 5 to 8 of row 3.
void Terminal::selectPixels(const TermCellGeometry &geometry, QPointF a, QPointF b) {
    TermPos ea = geometry.edgeAt(a);
    TermPos eb = geometry.edgeAt(b);
    if (eb < ea) {
        std::swap(ea, eb);
    }
    TermPos start = ea;
    // A start edge at the right margin begins on the next row, and an end edge at column 0 ends at
    // the last column of the row above. Equal edges, or edges with no cell between them, clear the
    // selection.
    if (start.col >= _cols) {
        ++start.row;
        start.col = 0;
    }
    TermPos end{eb.row, eb.col - 1};
    if (end.col < 0) {
        --end.row;
        end.col = _cols - 1;
    }
    if (ea == eb || end < start) {
        clearSelection();
        return;
    }
    selectCells(start, end);
}

// Returns 0 for blanks (empty, space, no-break space) and 1 for word characters. Any other
// character gets 2 plus its code point, so a run of the same punctuation such as "====" is one
// word, but "=-" mixes two classes. A right half takes the class of its left half's character.
int Terminal::wordClassAt(TermPos pos) const {
    TermLine line;
    readLine(pos.row, line);
    const TermCell &c = line.cells[size_t(std::clamp(pos.col, 0, _cols - 1))];
    char32_t ch = c.ch;
    if (c.isWideTail() && pos.col > 0) {
        ch = line.cells[size_t(pos.col - 1)].ch;
    }
    if (ch == 0 || ch == ' ' || ch == 0xA0) {
        return 0;
    }
    if (isWordChar(ch)) {
        return 1;
    }
    return 2 + int(ch);
}

// Flattens the logical line (the row plus its continuation rows, up to kMaxRows each way) into one
// class per cell. It then widens from pos in both directions while the class matches, so a word
// split by a wrap is found whole. Uses the same classes as wordClassAt.
std::pair<TermPos, TermPos> Terminal::wordAt(TermPos pos) const {
    // The cells of the wrapped line around pos, at most a few hundred rows
    // each way.
    constexpr int kMaxRows = 256;
    int first = pos.row;
    while (first > 0 && pos.row - first < kMaxRows && isContinuation(first)) {
        --first;
    }
    int last = pos.row;
    while (last + 1 < totalRows() && last - pos.row < kMaxRows && isContinuation(last + 1)) {
        ++last;
    }
    std::vector<int> classes;
    classes.reserve(size_t(last - first + 1) * size_t(_cols));
    TermLine line;
    for (int r = first; r <= last; ++r) {
        readLine(r, line);
        for (int c = 0; c < _cols; ++c) {
            const TermCell &cell = line.cells[size_t(c)];
            char32_t ch = cell.isWideTail() && c > 0 ? line.cells[size_t(c - 1)].ch : cell.ch;
            int cls = (ch == 0 || ch == ' ' || ch == 0xA0) ? 0 : isWordChar(ch) ? 1 : 2 + int(ch);
            classes.push_back(cls);
        }
    }
    // Callers clamp pos.col to the row. A flat index maps back to row first + index / _cols: with
    // 80 columns and first = 10, index 85 is row 11, column 5.
    const int at = (pos.row - first) * _cols + pos.col;
    const int cls = classes[size_t(at)];
    int a = at;
    while (a > 0 && classes[size_t(a - 1)] == cls) {
        --a;
    }
    int b = at;
    while (b + 1 < int(classes.size()) && classes[size_t(b + 1)] == cls) {
        ++b;
    }
    return {TermPos{first + a / _cols, a % _cols}, TermPos{first + b / _cols, b % _cols}};
}

void Terminal::selectWord(TermPos pos) {
    // A row outside the model or a blank cell clears the selection rather than selecting a run of
    // blanks. The selected word becomes the anchor for extendWordSelection.
    if (pos.row < 0 || pos.row >= totalRows()) {
        clearSelection();
        return;
    }
    pos.col = std::clamp(pos.col, 0, _cols - 1);
    if (wordClassAt(pos) == 0) {
        clearSelection();
        return;
    }
    auto [a, b] = wordAt(pos);
    setSelection(TermSelection{a, b});
    _wordAnchor = _selection;
}

// Spans from the anchor word to the word under pos, or to the bare cell when pos is blank, in
// either direction. With no anchor, or once the anchor's end has left the history, it starts over
// with selectWord.
void Terminal::extendWordSelection(TermPos pos) {
    if (!_wordAnchor) {
        selectWord(pos);
        return;
    }
    pos.row = std::clamp(pos.row, 0, totalRows() - 1);
    pos.col = std::clamp(pos.col, 0, _cols - 1);
    StableSelection anchor = *_wordAnchor;
    TermPos anchorStart{absRowOf(anchor.startRow), anchor.startCol};
    TermPos anchorEnd{absRowOf(anchor.endRow), anchor.endCol};
    if (anchorEnd.row < 0) {
        selectWord(pos);
        return;
    }
    TermPos a = pos;
    TermPos b = pos;
    if (wordClassAt(pos) != 0) {
        std::tie(a, b) = wordAt(pos);
    }
    TermPos start = std::min(a, anchorStart);
    TermPos end = std::max(b, anchorEnd);
    // The anchor's start row is negative once it has left the history, so it is cut to row 0.
    start.row = std::max(0, start.row);
    setSelection(TermSelection{start, end});
    _wordAnchor = anchor;
}

QString Terminal::selectedText() const {
    auto s = selection();
    if (!s) {
        return QString();
    }
    // Uses textRange, so wrapped rows are joined and trailing blanks are dropped.
    return textRange(s->start, s->end);
}
