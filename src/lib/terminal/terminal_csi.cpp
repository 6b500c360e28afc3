/*
 * Carries out the CSI control sequences the parser has collected. csiDispatch reads the final byte
 * together with the private marker, at most one intermediate byte and the parameters. It then
 * moves the cursor, edits the screen, changes modes or queues a reply to the host.
 * selectGraphicRendition turns SGR parameters, colon sub-parameters included, into changes of
 * _pen. setMode and modeState share the same mode numbers: setMode changes the flags in _modes and
 * modeState reports them for mode queries.
 */
#include "lib/terminal/terminal.h"

#include <algorithm>

namespace {

// Builds a two-number reply, so decimalReply("\x1b[", 5, 12, "R") gives ESC [ 5 ; 12 R.
QString decimalReply(const char *prefix, int a, int b, const char *suffix) {
    return QString::fromLatin1(prefix) + QString::number(a) + QLatin1Char(';') + QString::number(b) +
           QString::fromLatin1(suffix);
}

} // namespace

// ---------------------------------------------------------------------------
// Control sequences and modes

void Terminal::csiDispatch(uint8_t final) {
    // n is the first parameter with 1 as its default, the count most movement and editing
    // sequences use. rawParam is read wherever 0 has a meaning of its own.
    const int n = param(0, 1);
    // With exactly one intermediate byte, only three forms are handled: CSI … $ p (optionally with
    // '?') queries a mode, CSI … SP q sets the cursor style, and CSI ! p soft-resets. Every other
    // combination is ignored.
    if (_intermediateCount == 1) {
        if (_intermediate == '$' && final == 'p' && (_privateMarker == 0 || _privateMarker == '?')) {
            const bool isPrivate = _privateMarker == '?';
            // The reply is CSI mode ; state $ y, with state 1 for set, 2 for reset and 0 for
            // unknown. Querying private mode 25 while the cursor is shown gives ESC[?25;1$y.
            const int mode = rawParam(0, 0);
            const int state = modeState(mode, isPrivate);
            reply(decimalReply(isPrivate ? "\x1b[?" : "\x1b[", mode, state, "$y"));
        } else if (_intermediate == ' ' && final == 'q' && _privateMarker == 0) {
            int style = rawParam(0, 0);
            // Styles 0 to 2 give a block, 3 and 4 an underline, and 5 and 6 a bar. Style 0 and odd
            // styles blink, so 4 is a steady underline and 5 a blinking bar. Styles above 6 leave
            // the cursor unchanged.
            if (style <= 6) {
                _modes.cursorShape = style <= 2 ? TermCursorShape::Block
                                     : style <= 4 ? TermCursorShape::Underline
                                                  : TermCursorShape::Bar;
                _modes.cursorBlink = style == 0 || (style % 2) == 1;
            }
        } else if (_intermediate == '!' && final == 'p' && _privateMarker == 0) {
            softReset();
        }
        return;
    }
    if (_privateMarker == '?') {
        switch (final) {
        case 'h':
        case 'l':
            // A bare CSI ? h with no parameters still makes one call, with mode 0, which setMode
            // ignores.
            for (int i = 0; i < std::max(1, _paramCount); ++i) {
                setMode(rawParam(i, 0), true, final == 'h');
            }
            break;
        case 'J':
            eraseInDisplay(rawParam(0, 0));
            break;
        case 'K':
            eraseInLine(rawParam(0, 0));
            break;
        case 'n':
            if (rawParam(0, 0) == 6) {
                // Rows and columns are reported 1-based, and with origin mode the row counts from
                // the top margin.
                int row = _modes.origin ? _y - _top + 1 : _y + 1;
                reply(QStringLiteral("\x1b[?") + QString::number(row) + QLatin1Char(';') + QString::number(_x + 1) +
                      QStringLiteral(";1R"));
            }
            break;
        default:
            break;
        }
        return;
    }
    if (_privateMarker == '>') {
        if (final == 'c' && rawParam(0, 0) == 0) {
            reply(QStringLiteral("\x1b[>1;10;0c"));
        }
        return;
    }
    if (_privateMarker != 0) {
        return;
    }
    switch (final) {
    case '@':
        insertChars(n);
        break;
    case 'A':
        _pendingWrap = false;
        // Moving up stops at the top margin when the cursor starts at or below it, and at row 0
        // otherwise. With top 5, row 7 and n 10, the cursor ends on row 5.
        _y = std::max(_y >= _top ? _top : 0, _y - n);
        break;
    case 'B':
    case 'e':
        _pendingWrap = false;
        // Moving down stops at the bottom margin when the cursor starts at or above it, and at the
        // last row otherwise.
        _y = std::min(_y <= _bottom ? _bottom : _rows - 1, _y + n);
        break;
    case 'C':
    case 'a':
        _pendingWrap = false;
        _x = std::min(_cols - 1, _x + n);
        break;
    case 'D':
        // With a wrap pending, the count starts one column further right. At column 79 of 80 with
        // a wrap pending, CSI D lands on column 79 again rather than 78.
        _x = std::max(0, (_pendingWrap ? _x + 1 : _x) - n);
        _pendingWrap = false;
        break;
    case 'E':
        _pendingWrap = false;
        _y = std::min(_y <= _bottom ? _bottom : _rows - 1, _y + n);
        _x = 0;
        break;
    case 'F':
        _pendingWrap = false;
        _y = std::max(_y >= _top ? _top : 0, _y - n);
        _x = 0;
        break;
    case 'G':
    case '`':
        _pendingWrap = false;
        _x = std::clamp(n - 1, 0, _cols - 1);
        break;
    case 'H':
    case 'f':
        // Parameters are row;column and 1-based, while moveToOrigin takes the column first.
        moveToOrigin(param(1, 1) - 1, n - 1);
        break;
    case 'I':
        tab(n);
        break;
    case 'J':
        eraseInDisplay(rawParam(0, 0));
        break;
    case 'K':
        eraseInLine(rawParam(0, 0));
        break;
    case 'L':
        insertLines(n);
        break;
    case 'M':
        deleteLines(n);
        break;
    case 'P':
        deleteChars(n);
        break;
    case 'S':
        scrollUp(n);
        break;
    case 'T':
        // Only the form with one parameter or none scrolls. With more parameters nothing happens.
        if (_paramCount <= 1) {
            scrollDown(n);
        }
        break;
    case 'X':
        eraseChars(n);
        break;
    case 'Z':
        backTab(n);
        break;
    case 'b':
        repeatLastPrinted(n);
        break;
    case 'c':
        if (rawParam(0, 0) == 0) {
            reply(QStringLiteral("\x1b[?62;22c"));
        }
        break;
    case 'd':
        moveToOrigin(_x, n - 1);
        break;
    case 'g':
        if (rawParam(0, 0) == 0) {
            // Parameter 0 clears the tab stop at the cursor column, and 3 clears every stop.
            _tabStops[size_t(_x)] = 0;
        } else if (rawParam(0, 0) == 3) {
            std::fill(_tabStops.begin(), _tabStops.end(), uint8_t(0));
        }
        break;
    case 'h':
    case 'l':
        for (int i = 0; i < std::max(1, _paramCount); ++i) {
            setMode(rawParam(i, 0), false, final == 'h');
        }
        break;
    case 'm':
        selectGraphicRendition();
        break;
    case 'n':
        if (rawParam(0, 0) == 5) {
            reply(QStringLiteral("\x1b[0n"));
        } else if (rawParam(0, 0) == 6) {
            int row = _modes.origin ? _y - _top + 1 : _y + 1;
            reply(decimalReply("\x1b[", row, _x + 1, "R"));
        }
        break;
    case 'r': {
        // Missing parameters span the whole screen, and the bottom is capped at the last row. A
        // region of fewer than two rows is ignored. A valid region moves the cursor to the origin.
        int top = param(0, 1) - 1;
        int bottom = std::min(param(1, _rows), _rows) - 1;
        if (top < bottom) {
            _top = top;
            _bottom = bottom;
            moveToOrigin(0, 0);
        }
        break;
    }
    case 's':
        saveCursor();
        break;
    case 'u':
        restoreCursor();
        break;
    default:
        break;  // window operations (t) and the rest are not answered
    }
}

void Terminal::selectGraphicRendition() {
    // With no parameters at all this is a full reset of the pen.
    if (_paramCount == 0) {
        _pen = Pen{};
        return;
    }
    // A set bit i in _subParams marks parameter i as colon-joined to the one before it. j runs
    // past every sub-parameter of the current one, so an unknown parameter skips its
    // sub-parameters too.
    auto isSub = [this](int i) { return i < _paramCount && ((_subParams >> i) & 1u); };
    for (int i = 0; i < _paramCount; ++i) {
        // Negative parameter values are read as 0.
        const int p = std::max(0, _params[i]);
        int j = i + 1;
        while (isSub(j)) {
            ++j;
        }
        const int subs = j - i - 1;
        auto sub = [this, i](int k) { return std::max(0, _params[i + 1 + k]); };
        switch (p) {
        case 0:
            _pen = Pen{};
            break;
        case 1:
            _pen.attrs |= kAttrBold;
            break;
        case 2:
            _pen.attrs |= kAttrFaint;
            break;
        case 3:
            _pen.attrs |= kAttrItalic;
            break;
        case 4:
            _pen.attrs &= uint16_t(~(kAttrUnderline | kAttrDoubleUnderline));
            // 4 alone or 4:1 gives a single underline, 4:2 a double underline, and 4:0 none. Any
            // style from 3 up falls back to a single underline.
            if (subs == 0 || sub(0) == 1 || sub(0) >= 3) {
                _pen.attrs |= kAttrUnderline;
            } else if (sub(0) == 2) {
                _pen.attrs |= kAttrDoubleUnderline;
            }
            break;
        case 5:
        case 6:
            _pen.attrs |= kAttrBlink;
            break;
        case 7:
            _pen.attrs |= kAttrInverse;
            break;
        case 8:
            _pen.attrs |= kAttrInvisible;
            break;
        case 9:
            _pen.attrs |= kAttrStrike;
            break;
        case 21:
            _pen.attrs &= uint16_t(~kAttrUnderline);
            _pen.attrs |= kAttrDoubleUnderline;
            break;
        case 22:
            _pen.attrs &= uint16_t(~(kAttrBold | kAttrFaint));
            break;
        case 23:
            _pen.attrs &= uint16_t(~kAttrItalic);
            break;
        case 24:
            _pen.attrs &= uint16_t(~(kAttrUnderline | kAttrDoubleUnderline));
            break;
        case 25:
            _pen.attrs &= uint16_t(~kAttrBlink);
            break;
        case 27:
            _pen.attrs &= uint16_t(~kAttrInverse);
            break;
        case 28:
            _pen.attrs &= uint16_t(~kAttrInvisible);
            break;
        case 29:
            _pen.attrs &= uint16_t(~kAttrStrike);
            break;
        case 39:
            _pen.fg = TermColor{};
            break;
        case 49:
            _pen.bg = TermColor{};
            break;
        case 53:
            _pen.attrs |= kAttrOverline;
            break;
        case 55:
            _pen.attrs &= uint16_t(~kAttrOverline);
            break;
        case 38:
        case 48:
        // 58 is parsed only so that its parameters are consumed, and its colour is not kept.
        case 58: {
            std::optional<TermColor> color;
            if (subs > 0) {
                // 38:5:n, 38:2:r:g:b and 38:2:<colour space>:r:g:b
                if (sub(0) == 5 && subs >= 2 && sub(1) <= 255) {
                    color = TermColor::indexed(sub(1));
                } else if (sub(0) == 2 && subs >= 4) {
                    // With five or more sub-parameters, the first after the 2 is a colour space id
                    // and is skipped. So 38:2:0:255:128:0 gives red 255, green 128 and blue 0.
                    int k = subs >= 5 ? 2 : 1;
                    if (sub(k) <= 255 && sub(k + 1) <= 255 && sub(k + 2) <= 255) {
                        color = TermColor::rgb(sub(k), sub(k + 1), sub(k + 2));
                    }
                }
            } else if (i + 1 < _paramCount) {
                // 38;5;n and 38;2;r;g;b
                int mode = std::max(0, _params[i + 1]);
                // Out-of-range values are skipped but their parameters are still consumed. So
                // 38;5;300;1 sets no colour and still applies bold.
                if (mode == 5 && i + 2 < _paramCount) {
                    int v = std::max(0, _params[i + 2]);
                    if (v <= 255) {
                        color = TermColor::indexed(v);
                    }
                    j = i + 3;
                } else if (mode == 2 && i + 4 < _paramCount) {
                    int r = std::max(0, _params[i + 2]);
                    int g = std::max(0, _params[i + 3]);
                    int b = std::max(0, _params[i + 4]);
                    if (r <= 255 && g <= 255 && b <= 255) {
                        color = TermColor::rgb(r, g, b);
                    }
                    j = i + 5;
                } else {
                    j = _paramCount;  // malformed: the rest cannot be read
                }
            }
            if (color && p == 38) {
                _pen.fg = *color;
            } else if (color && p == 48) {
                _pen.bg = *color;
            }
            break;
        }
        default:
            // 30–37 and 40–47 pick palette entries 0–7, and 90–97 and 100–107 pick the bright
            // entries 8–15. For example, 94 sets the foreground to index 12.
            if (p >= 30 && p <= 37) {
                _pen.fg = TermColor::indexed(p - 30);
            } else if (p >= 40 && p <= 47) {
                _pen.bg = TermColor::indexed(p - 40);
            } else if (p >= 90 && p <= 97) {
                _pen.fg = TermColor::indexed(p - 90 + 8);
            } else if (p >= 100 && p <= 107) {
                _pen.bg = TermColor::indexed(p - 100 + 8);
            }
            break;
        }
        // Set one short of j because the loop's ++i then moves to j.
        i = j - 1;
    }
}

void Terminal::setMode(int mode, bool isPrivate, bool on) {
    // Only modes 4 (insert) and 20 (newline) are handled without '?'. Unknown modes of either kind
    // change nothing.
    if (!isPrivate) {
        if (mode == 4) {
            _modes.insert = on;
        } else if (mode == 20) {
            _modes.newline = on;
        }
        return;
    }
    switch (mode) {
    case 1:
        _modes.cursorKeysApp = on;
        break;
    case 3:
        // DECCOLM: the width stays as the view makes it, but the screen is
        // cleared with the margins reset, as programs switching it expect.
        _top = 0;
        _bottom = _rows - 1;
        for (int r = 0; r < _rows; ++r) {
            _screen->clearRow(r, TermColor{});
        }
        moveTo(0, 0);
        break;
    case 5:
        if (_modes.reverseVideo != on) {
            _modes.reverseVideo = on;
            // Every cell's colours change with reverse video, so the whole screen is marked
            // damaged, and only when the mode actually flips.
            _screen->damageAll();
        }
        break;
    case 6:
        _modes.origin = on;
        // Switching origin mode moves the cursor to the new origin.
        moveToOrigin(0, 0);
        break;
    case 7:
        _modes.autowrap = on;
        break;
    case 12:
        _modes.cursorBlink = on;
        break;
    case 25:
        _modes.cursorVisible = on;
        break;
    case 47:
        switchScreen(on, false);
        break;
    case 1047:
        // Mode 1047 clears the alternate screen when leaving it, while mode 47 leaves its content
        // in place.
        if (!on && _modes.altScreen) {
            for (int r = 0; r < _rows; ++r) {
                _alt.clearRow(r, TermColor{});
            }
        }
        switchScreen(on, false);
        break;
    case 1048:
        if (on) {
            saveCursor();
        } else {
            restoreCursor();
        }
        break;
    case 1049:
        if (on) {
            // The cursor is saved only when coming from the main screen, so setting 1049 twice
            // does not overwrite the saved cursor with an alternate-screen position. Resetting
            // restores the cursor only if the alternate screen was shown.
            if (!_modes.altScreen) {
                saveCursor();
            }
            switchScreen(true, true);
        } else if (_modes.altScreen) {
            switchScreen(false, false);
            restoreCursor();
        }
        break;
    case 1000:
    case 1002:
    case 1003:
        if (on) {
            _modes.mouseTracking = mode == 1000   ? TermMouseTracking::Press
                                   : mode == 1002 ? TermMouseTracking::Drag
                                                  : TermMouseTracking::Motion;
        } else {
            _modes.mouseTracking = TermMouseTracking::Off;
        }
        // The last mouse cell is forgotten whenever the tracking mode is set or reset.
        _lastMouseCol = _lastMouseRow = -1;
        break;
    case 1004:
        _modes.focusEvents = on;
        break;
    case 1005:
    case 1006:
    case 1015: {
        TermMouseEncoding encoding = mode == 1005   ? TermMouseEncoding::Utf8
                                     : mode == 1006 ? TermMouseEncoding::Sgr
                                                    : TermMouseEncoding::Urxvt;
        if (on) {
            _modes.mouseEncoding = encoding;
        } else if (_modes.mouseEncoding == encoding) {
            _modes.mouseEncoding = TermMouseEncoding::Default;
        }
        break;
    }
    case 2004:
        _modes.bracketedPaste = on;
        break;
    case 2026:
        _modes.synchronizedOutput = on;
        break;
    default:
        break;
    }
}

int Terminal::modeState(int mode, bool isPrivate) const {
    // Values follow the query reply: 1 for set, 2 for reset and 0 for a mode not recognised. Modes
    // 47, 1047 and 1049 all report whether the alternate screen is shown.
    auto state = [](bool on) { return on ? 1 : 2; };
    if (!isPrivate) {
        if (mode == 4) {
            return state(_modes.insert);
        }
        if (mode == 20) {
            return state(_modes.newline);
        }
        return 0;
    }
    switch (mode) {
    case 1:
        return state(_modes.cursorKeysApp);
    case 5:
        return state(_modes.reverseVideo);
    case 6:
        return state(_modes.origin);
    case 7:
        return state(_modes.autowrap);
    case 12:
        return state(_modes.cursorBlink);
    case 25:
        return state(_modes.cursorVisible);
    case 47:
    case 1047:
    case 1049:
        return state(_modes.altScreen);
    case 1000:
        return state(_modes.mouseTracking == TermMouseTracking::Press);
    case 1002:
        return state(_modes.mouseTracking == TermMouseTracking::Drag);
    case 1003:
        return state(_modes.mouseTracking == TermMouseTracking::Motion);
    case 1004:
        return state(_modes.focusEvents);
    case 1005:
        return state(_modes.mouseEncoding == TermMouseEncoding::Utf8);
    case 1006:
        return state(_modes.mouseEncoding == TermMouseEncoding::Sgr);
    case 1015:
        return state(_modes.mouseEncoding == TermMouseEncoding::Urxvt);
    case 2004:
        return state(_modes.bracketedPaste);
    case 2026:
        return state(_modes.synchronizedOutput);
    default:
        return 0;
    }
}
