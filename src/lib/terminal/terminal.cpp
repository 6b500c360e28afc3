/*
 * Creates the terminal's state, resizes its screens and sends what the terminal produces to the
 * host. The constructor clamps the size to at least one cell and sets tab stops every 8 columns.
 * resize moves main-screen rows into or back out of the history and fixes up both cursors, the
 * saved cursors and the tab stops. Every outgoing text goes through _onOutput, and mouse reports
 * that must stay raw bytes go through _onRawOutput.
 */
#include "lib/terminal/terminal.h"

#include <algorithm>

// _main and _alt are sized from _cols and _rows, which are declared before them, so they are
// already clamped when the screens are built.
Terminal::Terminal(int cols, int rows, int historyLimit)
    : _cols(std::max(1, cols)), _rows(std::max(1, rows)), _history(historyLimit), _main(_cols, _rows),
      _alt(_cols, _rows), _screen(&_main), _widths(charWidthTable()) {
    _main.setHistoryAbove(&_history);
    _bottom = _rows - 1;
    _tabStops.assign(size_t(_cols), 0);
    // The stops fall at columns 8, 16 and so on; column 0 is never a stop.
    for (int c = 8; c < _cols; c += 8) {
        _tabStops[size_t(c)] = 1;
    }
    resetParams();
}

// ---------------------------------------------------------------------------
// Size

void Terminal::resize(int cols, int rows) {
    cols = std::max(1, cols);
    rows = std::max(1, rows);
    if (cols == _cols && rows == _rows) {
        return;
    }
    // The selection is cleared because the rows move under it.
    if (_selection) {
        setSelection(std::nullopt);
    }
    const bool altShown = _screen == &_alt;
    // The main screen's cursor row: the live one, or the one saved on
    // entering the alternate screen.
    int mainY = altShown ? (_savedMain.valid ? _savedMain.y : _y) : _y;
    int altY = altShown ? _y : 0;

    if (rows < _rows) {
        // Enough rows go to the history to keep the cursor's row on screen. For example, shrinking
        // from 24 to 20 rows with the cursor on row 22 pushes 22 - 19 = 3 rows, and the cursor
        // lands on row 19. The pushed rows still have the old width.
        int push = std::max(0, mainY - (rows - 1));
        for (int r = 0; r < push; ++r) {
            _history.push(_main.row(r), _cols, _main.marks(r), _main.wrapped(r));
        }
        _main.dropTop(push);
        mainY -= push;
        // Alternate screen rows above its cursor are dropped, not kept in the history.
        int drop = std::max(0, altY - (rows - 1));
        _alt.dropTop(drop);
        altY -= drop;
        _main.resize(cols, rows);
        _alt.resize(cols, rows);
    } else {
        _main.resize(cols, rows);
        _alt.resize(cols, rows);
        // The number of rows pulled back is limited by what the history holds. They are popped
        // newest first into the vector from its end, so the vector holds them oldest first.
        int pull = std::min(rows - _rows, _history.size());
        if (pull > 0) {
            std::vector<TermLine> lines(static_cast<size_t>(pull));
            for (int i = pull - 1; i >= 0; --i) {
                _history.popNewest(cols, lines[size_t(i)]);
            }
            _main.insertTop(lines);
            mainY += pull;
        }
    }

    _cols = cols;
    _rows = rows;
    _top = 0;
    _bottom = rows - 1;
    size_t oldTabs = _tabStops.size();
    // Existing stops are kept; new columns get a stop at each multiple of 8, and shrinking cuts
    // the stops past the edge.
    _tabStops.resize(size_t(cols), 0);
    for (size_t c = oldTabs; c < size_t(cols); ++c) {
        _tabStops[c] = (c % 8 == 0 && c > 0) ? 1 : 0;
    }
    // While the alternate screen is shown, the main cursor lives in the saved cursor.
    if (altShown) {
        if (_savedMain.valid) {
            _savedMain.y = mainY;
        }
        _y = altY;
    } else {
        _y = mainY;
    }
    _x = std::min(_x, cols - 1);
    _y = std::clamp(_y, 0, rows - 1);
    // The cursor may no longer stand at the last column, so a pending wrap is dropped.
    _pendingWrap = false;
    for (SavedCursor *s : {&_savedMain, &_savedAlt}) {
        s->x = std::min(s->x, cols - 1);
        s->y = std::clamp(s->y, 0, rows - 1);
    }
    _screen->damageAll();
}


// ---------------------------------------------------------------------------
// Input to the host

void Terminal::reply(const QString &text) {
    // Unlike sendText, this passes even empty text to the handler.
    if (_onOutput) {
        _onOutput(text);
    }
}

void Terminal::sendText(const QString &text) {
    if (!text.isEmpty() && _onOutput) {
        _onOutput(text);
    }
}

bool Terminal::sendKey(int qtKey, Qt::KeyboardModifiers mods, const QString &text) {
    // Only the three modes the key encoder uses are copied.
    QString out = encodeKey(qtKey, mods, text, TermKeyModes{_modes.cursorKeysApp, _modes.keypadApp, _modes.newline});
    if (out.isEmpty()) {
        return false;
    }
    sendText(out);
    return true;
}

void Terminal::paste(const QString &text) {
    if (text.isEmpty()) {
        return;
    }
    static const QString kStart = QStringLiteral("\x1b[200~");
    static const QString kEnd = QStringLiteral("\x1b[201~");
    QString body = text;
    if (_modes.bracketedPaste) {
        // Removing one end marker may join the pieces around it into another.
        while (body.contains(kEnd)) {
            body.remove(kEnd);
        }
    }
    // Line ends go as the Return key sends them: a program in raw mode reads
    // LF as a key of its own (Ctrl+J).
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    // This runs after the CR LF replacement; in the other order each CR LF would become CR CR.
    body.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // The markers are added after the stripping, so they are the only ones left in what is sent.
    sendText(_modes.bracketedPaste ? kStart + body + kEnd : body);
}

void Terminal::sendFocus(bool focused) {
    if (_modes.focusEvents) {
        sendText(focused ? QStringLiteral("\x1b[I") : QStringLiteral("\x1b[O"));
    }
}

bool Terminal::sendMouse(const TermMouseEvent &event) {
    if (_modes.mouseTracking == TermMouseTracking::Off) {
        return false;
    }
    if (event.action == TermMouseAction::Move) {
        // The last cell starts at -1, so the first motion is always reported. A repeat in the same
        // cell still returns true, because tracking is on.
        if (event.col == _lastMouseCol && event.row == _lastMouseRow) {
            return true;  // motion inside the same cell is not reported again
        }
    }
    _lastMouseCol = event.col;
    _lastMouseRow = event.row;
    TermMouseReport report = encodeMouse(event, _modes.mouseTracking, _modes.mouseEncoding);
    // A raw report is never sent as text; with no raw handler set, it is dropped.
    if (!report.raw.isEmpty()) {
        if (_onRawOutput) {
            _onRawOutput(report.raw);
        }
    } else if (!report.text.isEmpty()) {
        sendText(report.text);
    }
    return true;
}
