#include "lib/terminal/terminal.h"

#include "lib/terminal/char_width.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr int kMaxParamValue = 99999;

// DEC special graphics for 0x5F..0x7E.
constexpr char16_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // _ ` a b c d e f
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,  // g h i j k l m n
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,  // o p q r s t u v
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,  // w x y z { | } ~
};

void blankCell(TermCell &c) {
    c = TermCell{0, TermColor{}, c.bg, 0, 0};
}

QString decimalReply(const char *prefix, int a, int b, const char *suffix) {
    return QString::fromLatin1(prefix) + QString::number(a) + QLatin1Char(';') + QString::number(b) +
           QString::fromLatin1(suffix);
}

bool isWordChar(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
               std::strchr("_-.~/:@?=&%+#", int(cp)) != nullptr;
    }
    return u_isalnum(UChar32(cp)) || u_getCombiningClass(UChar32(cp)) != 0 ||
           u_charType(UChar32(cp)) == U_NON_SPACING_MARK;
}

} // namespace

Terminal::Terminal(int cols, int rows, int historyLimit)
    : _cols(std::max(1, cols)), _rows(std::max(1, rows)), _history(historyLimit), _main(_cols, _rows),
      _alt(_cols, _rows), _screen(&_main), _widths(charWidthTable()) {
    _main.setHistoryAbove(&_history);
    _bottom = _rows - 1;
    _tabStops.assign(size_t(_cols), 0);
    for (int c = 8; c < _cols; c += 8) {
        _tabStops[size_t(c)] = 1;
    }
    resetParams();
}

// ---------------------------------------------------------------------------
// Parser

void Terminal::resetParams() {
    _paramCount = 0;
    _subParams = 0;
    _privateMarker = 0;
    _intermediate = 0;
    _intermediateCount = 0;
}

void Terminal::feed(const char *data, size_t size) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
    const uint8_t *end = p + size;
    while (p < end) {
        if (_state == State::Ground && _utf8Need == 0) {
            // The common case: a run of printable ASCII.
            const uint8_t *q = p;
            while (q < end && uint8_t(*q - 0x20) < 0x5F) {
                ++q;
            }
            if (q != p) {
                if (_glAscii) {
                    printAscii(p, size_t(q - p));
                } else {
                    for (; p < q; ++p) {
                        print(translate(*p));
                    }
                }
                p = q;
                continue;
            }
            uint8_t b = *p;
            if (b < 0x20) {
                ++p;
                execute(b);
            } else if (b >= 0x80) {
                char32_t cp;
                int len = decodeUtf8(p, end, &cp);
                if (len > 0) {
                    p += len;
                    if (cp >= 0xA0) {
                        print(cp);
                    }
                } else {
                    ++p;
                    feedUtf8Byte(b);
                }
            } else {
                ++p;  // DEL
            }
            continue;
        }
        feedSlow(p, end);
    }
}

void Terminal::feed(QStringView text) {
    QByteArray utf8 = text.toUtf8();
    feed(utf8.constData(), size_t(utf8.size()));
}

void Terminal::flushIncompleteUtf8() {
    if (_utf8Need != 0) {
        _utf8Need = 0;
        print(kReplacement);
    }
}

void Terminal::discardIncompleteUtf8() {
    _utf8Need = 0;
}

int Terminal::decodeUtf8(const uint8_t *p, const uint8_t *end, char32_t *cp) {
    const uint8_t b = p[0];
    const ptrdiff_t left = end - p;
    auto cont = [](uint8_t c) { return (c & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) {
        if (left >= 2 && cont(p[1])) {
            *cp = (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
            return 2;
        }
    } else if (b >= 0xE0 && b <= 0xEF) {
        if (left >= 3 && cont(p[1]) && cont(p[2]) && !(b == 0xE0 && p[1] < 0xA0) && !(b == 0xED && p[1] > 0x9F)) {
            *cp = (char32_t(b & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            return 3;
        }
    } else if (b >= 0xF0 && b <= 0xF4) {
        if (left >= 4 && cont(p[1]) && cont(p[2]) && cont(p[3]) && !(b == 0xF0 && p[1] < 0x90) &&
            !(b == 0xF4 && p[1] > 0x8F)) {
            *cp = (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
                  (p[3] & 0x3F);
            return 4;
        }
    }
    return 0;
}

void Terminal::feedUtf8Byte(uint8_t b) {
    if (_utf8Need != 0) {
        if (b >= _utf8Low && b <= _utf8High) {
            _utf8Cp = (_utf8Cp << 6) | (b & 0x3F);
            _utf8Low = 0x80;
            _utf8High = 0xBF;
            if (--_utf8Need == 0) {
                if (_utf8Cp >= 0xA0) {
                    print(_utf8Cp);
                }
                // C1 controls sent as UTF-8 are not acted on.
            }
            return;
        }
        // The sequence broke off: show what came so far as one replacement
        // and look at this byte afresh.
        _utf8Need = 0;
        print(kReplacement);
        if (b < 0x80) {
            if (b < 0x20) {
                execute(b);
            } else if (b < 0x7F) {
                uint8_t c = b;
                if (_glAscii) {
                    printAscii(&c, 1);
                } else {
                    print(translate(c));
                }
            }
            return;
        }
    }
    _utf8Low = 0x80;
    _utf8High = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        _utf8Need = 1;
        _utf8Cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        _utf8Need = 2;
        _utf8Cp = b & 0x0F;
        if (b == 0xE0) {
            _utf8Low = 0xA0;
        } else if (b == 0xED) {
            _utf8High = 0x9F;  // no surrogates
        }
    } else if (b >= 0xF0 && b <= 0xF4) {
        _utf8Need = 3;
        _utf8Cp = b & 0x07;
        if (b == 0xF0) {
            _utf8Low = 0x90;
        } else if (b == 0xF4) {
            _utf8High = 0x8F;
        }
    } else {
        print(kReplacement);
    }
}

void Terminal::feedSlow(const uint8_t *&p, const uint8_t *end) {
    uint8_t b = *p++;
    switch (_state) {
    case State::Ground:
        // Only reached inside a UTF-8 sequence.
        if (b >= 0x80 || _utf8Need != 0) {
            feedUtf8Byte(b);
        } else if (b < 0x20) {
            execute(b);
        }
        return;

    case State::Escape:
        if (b < 0x20) {
            execute(b);
        } else if (b < 0x30) {
            _intermediate = b;
            _intermediateCount = 1;
            _state = State::EscapeIntermediate;
        } else if (b < 0x7F) {
            _state = State::Ground;
            switch (b) {
            case '[':
                resetParams();
                _state = State::Csi;
                break;
            case ']':
            case 'P':
            case 'X':
            case '^':
            case '_':
                _stringLength = 0;
                _state = State::String;
                break;
            default:
                escDispatch(b);
                break;
            }
        } else if (b >= 0x80) {
            _state = State::Ground;
            feedUtf8Byte(b);
        }
        return;

    case State::EscapeIntermediate:
        if (b < 0x20) {
            execute(b);
        } else if (b < 0x30) {
            _intermediate = b;
            ++_intermediateCount;
        } else if (b < 0x7F) {
            _state = State::Ground;
            escDispatch(b);
        } else if (b >= 0x80) {
            _state = State::Ground;
            feedUtf8Byte(b);
        }
        return;

    case State::Csi:
        if ((b >= '0' && b <= '9') || b == ';') {
            // Parameters come in runs; read the whole run here.
            --p;
            if (_intermediateCount) {
                _state = State::CsiIgnore;
                ++p;
                return;
            }
            if (_paramCount == 0) {
                _paramCount = 1;
                _params[0] = -1;
            }
            while (p < end) {
                const uint8_t c = *p;
                if (c >= '0' && c <= '9') {
                    int &v = _params[_paramCount - 1];
                    v = std::min(kMaxParamValue, (v < 0 ? 0 : v) * 10 + (c - '0'));
                } else if (c == ';') {
                    if (_paramCount >= kMaxParams) {
                        _state = State::CsiIgnore;
                        ++p;
                        return;
                    }
                    _params[_paramCount++] = -1;
                } else {
                    break;
                }
                ++p;
            }
            return;
        }
        if (b >= '0' && b <= '9') {
            if (_intermediateCount) {
                _state = State::CsiIgnore;
                return;
            }
            if (_paramCount == 0) {
                _paramCount = 1;
                _params[0] = -1;
            }
            int &v = _params[_paramCount - 1];
            v = std::min(kMaxParamValue, (v < 0 ? 0 : v) * 10 + (b - '0'));
        } else if (b == ';' || b == ':') {
            if (_intermediateCount) {
                _state = State::CsiIgnore;
                return;
            }
            if (_paramCount == 0) {
                _paramCount = 1;
                _params[0] = -1;
            }
            if (_paramCount < kMaxParams) {
                _params[_paramCount] = -1;
                if (b == ':') {
                    _subParams |= 1u << _paramCount;
                }
                ++_paramCount;
            } else {
                _state = State::CsiIgnore;
            }
        } else if (b >= 0x3C && b <= 0x3F) {
            if (_paramCount == 0 && _privateMarker == 0 && _intermediateCount == 0) {
                _privateMarker = b;
            } else {
                _state = State::CsiIgnore;
            }
        } else if (b >= 0x20 && b < 0x30) {
            _intermediate = b;
            ++_intermediateCount;
        } else if (b >= 0x40 && b < 0x7F) {
            _state = State::Ground;
            if (_intermediateCount <= 1) {
                csiDispatch(b);
            }
        } else if (b < 0x20) {
            execute(b);
        } else if (b >= 0x80) {
            _state = State::Ground;
            feedUtf8Byte(b);
        }
        return;

    case State::CsiIgnore:
        if (b >= 0x40 && b < 0x7F) {
            _state = State::Ground;
        } else if (b < 0x20) {
            execute(b);
        }
        return;

    case State::String: {
        // Skip the body of the string quickly; only BEL, ESC, CAN and SUB end it.
        --p;
        while (p < end) {
            uint8_t c = *p;
            if (c == 0x07 || c == 0x1B || c == 0x18 || c == 0x1A) {
                break;
            }
            ++p;
            if (++_stringLength > kMaxStringLength) {
                _state = State::Ground;
                return;
            }
        }
        if (p == end) {
            return;
        }
        uint8_t c = *p++;
        _state = c == 0x1B ? State::StringEscape : State::Ground;
        return;
    }

    case State::StringEscape:
        if (b == '\\') {
            _state = State::Ground;
            return;
        }
        // ESC followed by something else ends the string and starts a new
        // escape sequence.
        _state = State::Escape;
        --p;
        return;
    }
}

void Terminal::execute(uint8_t c) {
    switch (c) {
    case 0x08:  // BS
        if (_pendingWrap) {
            _pendingWrap = false;
        } else if (_x > 0) {
            --_x;
        }
        break;
    case 0x09:  // HT
        tab(1);
        break;
    case 0x0A:  // LF
    case 0x0B:  // VT
    case 0x0C:  // FF
        lineFeed();
        break;
    case 0x0D:  // CR
        carriageReturn();
        break;
    case 0x0E:  // SO
        _gl = 1;
        updateCharsetFlag();
        break;
    case 0x0F:  // SI
        _gl = 0;
        updateCharsetFlag();
        break;
    case 0x18:  // CAN
    case 0x1A:  // SUB
        _state = State::Ground;
        break;
    case 0x1B:  // ESC
        _intermediateCount = 0;
        _intermediate = 0;
        _state = State::Escape;
        break;
    default:
        break;  // BEL and the rest: nothing on the screen
    }
}

void Terminal::escDispatch(uint8_t final) {
    if (_intermediateCount == 0) {
        switch (final) {
        case '7':
            saveCursor();
            break;
        case '8':
            restoreCursor();
            break;
        case 'D':
            index();
            break;
        case 'E':
            carriageReturn();
            index();
            break;
        case 'H':
            _tabStops[size_t(_x)] = 1;
            break;
        case 'M':
            reverseIndex();
            break;
        case 'c':
            reset();
            break;
        case '=':
            _modes.keypadApp = true;
            break;
        case '>':
            _modes.keypadApp = false;
            break;
        case 'Z':
            reply(QStringLiteral("\x1b[?62;22c"));
            break;
        case 'n':
            _gl = 2;
            updateCharsetFlag();
            break;
        case 'o':
            _gl = 3;
            updateCharsetFlag();
            break;
        default:
            break;
        }
        return;
    }
    if (_intermediateCount != 1) {
        return;
    }
    switch (_intermediate) {
    case '(':
    case ')':
    case '*':
    case '+': {
        Charset set = final == '0' ? Charset::DecGraphics : final == 'A' ? Charset::Uk : Charset::Ascii;
        _charsets[size_t(_intermediate - '(')] = set;
        updateCharsetFlag();
        break;
    }
    case '#':
        if (final == '8') {
            alignmentTest();
        }
        break;
    default:
        break;
    }
}

char32_t Terminal::translate(uint8_t c) const {
    switch (_charsets[size_t(_gl)]) {
    case Charset::DecGraphics:
        if (c >= 0x5F && c <= 0x7E) {
            return kDecGraphics[c - 0x5F];
        }
        return c;
    case Charset::Uk:
        return c == '#' ? char32_t(0x00A3) : char32_t(c);
    case Charset::Ascii:
        break;
    }
    return c;
}

void Terminal::csiDispatch(uint8_t final) {
    const int n = param(0, 1);
    if (_intermediateCount == 1) {
        if (_intermediate == '$' && final == 'p' && (_privateMarker == 0 || _privateMarker == '?')) {
            const bool isPrivate = _privateMarker == '?';
            const int mode = rawParam(0, 0);
            const int state = modeState(mode, isPrivate);
            reply(decimalReply(isPrivate ? "\x1b[?" : "\x1b[", mode, state, "$y"));
        } else if (_intermediate == ' ' && final == 'q' && _privateMarker == 0) {
            int style = rawParam(0, 0);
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
        _y = std::max(_y >= _top ? _top : 0, _y - n);
        break;
    case 'B':
    case 'e':
        _pendingWrap = false;
        _y = std::min(_y <= _bottom ? _bottom : _rows - 1, _y + n);
        break;
    case 'C':
    case 'a':
        _pendingWrap = false;
        _x = std::min(_cols - 1, _x + n);
        break;
    case 'D':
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
        if (_lastPrinted != 0) {
            int count = std::min(n, _cols * _rows);
            for (int i = 0; i < count; ++i) {
                print(_lastPrinted);
            }
        }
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
    if (_paramCount == 0) {
        _pen = Pen{};
        return;
    }
    auto isSub = [this](int i) { return i < _paramCount && ((_subParams >> i) & 1u); };
    for (int i = 0; i < _paramCount; ++i) {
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
        case 58: {
            std::optional<TermColor> color;
            if (subs > 0) {
                // 38:5:n, 38:2:r:g:b and 38:2:<colour space>:r:g:b
                if (sub(0) == 5 && subs >= 2 && sub(1) <= 255) {
                    color = TermColor::indexed(sub(1));
                } else if (sub(0) == 2 && subs >= 4) {
                    int k = subs >= 5 ? 2 : 1;
                    if (sub(k) <= 255 && sub(k + 1) <= 255 && sub(k + 2) <= 255) {
                        color = TermColor::rgb(sub(k), sub(k + 1), sub(k + 2));
                    }
                }
            } else if (i + 1 < _paramCount) {
                // 38;5;n and 38;2;r;g;b
                int mode = std::max(0, _params[i + 1]);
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
        i = j - 1;
    }
}

void Terminal::setMode(int mode, bool isPrivate, bool on) {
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
            _screen->damageAll();
        }
        break;
    case 6:
        _modes.origin = on;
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

// ---------------------------------------------------------------------------
// Printing

void Terminal::printAscii(const uint8_t *s, size_t n) {
    const TermCell pen{0, _pen.fg, _pen.bg, _pen.attrs, 0};
    while (n > 0) {
        if (_pendingWrap) {
            wrapLine();
        }
        TermCell *row = _screen->row(_y);
        size_t k = std::min(n, size_t(_cols - _x));
        if (_modes.insert) {
            insertChars(int(k));
        }
        // A wide character partly overwritten disappears whole.
        if (row[_x].isWideTail() && _x > 0) {
            blankCell(row[_x - 1]);
        }
        if (row[_x + int(k) - 1].isWide() && _x + int(k) < _cols) {
            blankCell(row[_x + int(k)]);
        }
        TermCell *dst = row + _x;
        TermCell cell = pen;
        for (size_t i = 0; i < k; ++i) {
            cell.ch = s[i];
            dst[i] = cell;
        }
        _screen->damage(_y);
        s += k;
        n -= k;
        _lastPrinted = s[-1];
        if (_x + int(k) >= _cols) {
            _x = _cols - 1;
            if (_modes.autowrap) {
                _pendingWrap = true;
            } else if (n > 0) {
                // Without autowrap everything past the margin lands on the last cell.
                row[_cols - 1].ch = s[n - 1];
                _lastPrinted = s[n - 1];
                n = 0;
            }
        } else {
            _x += int(k);
        }
    }
}

void Terminal::print(char32_t cp) {
    const int width = _widths.width(cp);
    if (width == 0) {
        addMark(cp);
        return;
    }
    if (_pendingWrap) {
        wrapLine();
    }
    if (width == 2 && _x >= _cols - 1) {
        // No room for both halves on this row.
        if (!_modes.autowrap || _cols < 2) {
            return;
        }
        wrapLine();
    }
    if (_modes.insert) {
        insertChars(width);
    }
    TermCell *row = _screen->row(_y);
    if (row[_x].isWideTail() && _x > 0) {
        blankCell(row[_x - 1]);
    }
    const int last = _x + width - 1;
    if (row[last].isWide() && last + 1 < _cols) {
        blankCell(row[last + 1]);
    }
    row[_x] = TermCell{cp, _pen.fg, _pen.bg, uint16_t(_pen.attrs | (width == 2 ? kAttrWide : 0)), 0};
    if (width == 2) {
        row[_x + 1] = TermCell{0, _pen.fg, _pen.bg, uint16_t(_pen.attrs | kAttrWideTail), 0};
    }
    _screen->damage(_y);
    _lastPrinted = cp;
    if (_x + width >= _cols) {
        _x = _cols - 1;
        _pendingWrap = _modes.autowrap;
    } else {
        _x += width;
    }
}

void Terminal::addMark(char32_t cp) {
    int col;
    if (_pendingWrap) {
        col = _x;
    } else if (_x > 0) {
        col = _x - 1;
    } else {
        return;
    }
    const TermCell *row = _screen->row(_y);
    if (row[col].isWideTail() && col > 0) {
        --col;
    }
    if (row[col].ch == 0) {
        return;
    }
    _screen->addMark(_y, col, cp);
}

void Terminal::wrapLine() {
    _pendingWrap = false;
    _x = 0;
    _screen->setWrapped(_y, true);
    if (_y == _bottom) {
        scrollUp(1);
    } else if (_y < _rows - 1) {
        ++_y;
    }
}

void Terminal::lineFeed() {
    index();
    if (_modes.newline) {
        _x = 0;
    }
}

void Terminal::index() {
    _pendingWrap = false;
    if (_y == _bottom) {
        scrollUp(1);
    } else if (_y < _rows - 1) {
        ++_y;
    }
}

void Terminal::reverseIndex() {
    _pendingWrap = false;
    if (_y == _top) {
        scrollDown(1);
    } else if (_y > 0) {
        --_y;
    }
}

void Terminal::scrollUp(int n) {
    const bool keep = _screen == &_main && _top == 0;
    int before = _history.size();
    uint64_t droppedBefore = _history.dropped();
    _screen->scrollUp(_top, _bottom, n, eraseColor(), keep ? &_history : nullptr);
    if (keep) {
        _scrolledOff += (_history.size() - before) + int(_history.dropped() - droppedBefore);
    }
}

void Terminal::scrollDown(int n) {
    _screen->scrollDown(_top, _bottom, n, eraseColor());
}

void Terminal::moveTo(int x, int y) {
    _pendingWrap = false;
    _x = std::clamp(x, 0, _cols - 1);
    _y = std::clamp(y, 0, _rows - 1);
}

void Terminal::moveToOrigin(int col, int row) {
    if (_modes.origin) {
        _pendingWrap = false;
        _x = std::clamp(col, 0, _cols - 1);
        _y = std::clamp(_top + row, _top, _bottom);
    } else {
        moveTo(col, row);
    }
}

void Terminal::eraseInDisplay(int mode) {
    const TermColor bg = eraseColor();
    switch (mode) {
    case 0:
        if (!_pendingWrap) {
            _screen->erase(_y, _x, _cols, bg);
        }
        for (int r = _y + 1; r < _rows; ++r) {
            _screen->clearRow(r, bg);
        }
        break;
    case 1:
        for (int r = 0; r < _y; ++r) {
            _screen->clearRow(r, bg);
        }
        _screen->erase(_y, 0, _x + 1, bg);
        break;
    case 2:
        for (int r = 0; r < _rows; ++r) {
            _screen->clearRow(r, bg);
        }
        break;
    case 3:
        clearHistory();
        break;
    default:
        break;
    }
}

void Terminal::eraseInLine(int mode) {
    const TermColor bg = eraseColor();
    switch (mode) {
    case 0:
        if (!_pendingWrap) {
            _screen->erase(_y, _x, _cols, bg);
        }
        break;
    case 1:
        _screen->erase(_y, 0, _x + 1, bg);
        break;
    case 2:
        _screen->erase(_y, 0, _cols, bg);
        break;
    default:
        break;
    }
}

void Terminal::insertChars(int n) {
    if (_pendingWrap) {
        return;
    }
    TermCell *row = _screen->row(_y);
    n = std::min(n, _cols - _x);
    if (row[_x].isWideTail() && _x > 0) {
        blankCell(row[_x - 1]);
        blankCell(row[_x]);
    }
    std::copy_backward(row + _x, row + _cols - n, row + _cols);
    TermCell blank;
    blank.bg = eraseColor();
    std::fill(row + _x, row + _x + n, blank);
    if (row[_cols - 1].isWide()) {
        blankCell(row[_cols - 1]);
    }
    _screen->damage(_y);
}

void Terminal::deleteChars(int n) {
    if (_pendingWrap) {
        return;
    }
    TermCell *row = _screen->row(_y);
    n = std::min(n, _cols - _x);
    if (row[_x].isWideTail() && _x > 0) {
        blankCell(row[_x - 1]);
        blankCell(row[_x]);
    }
    if (_x + n < _cols && row[_x + n].isWideTail()) {
        blankCell(row[_x + n]);
    }
    std::copy(row + _x + n, row + _cols, row + _x);
    TermCell blank;
    blank.bg = eraseColor();
    std::fill(row + _cols - n, row + _cols, blank);
    _screen->damage(_y);
}

void Terminal::eraseChars(int n) {
    if (_pendingWrap) {
        return;
    }
    _screen->erase(_y, _x, _x + std::min(n, _cols - _x), eraseColor());
}

void Terminal::insertLines(int n) {
    if (_y < _top || _y > _bottom) {
        return;
    }
    _screen->scrollDown(_y, _bottom, n, eraseColor());
    _x = 0;
    _pendingWrap = false;
}

void Terminal::deleteLines(int n) {
    if (_y < _top || _y > _bottom) {
        return;
    }
    _screen->scrollUp(_y, _bottom, n, eraseColor(), nullptr);
    _x = 0;
    _pendingWrap = false;
}

void Terminal::tab(int n) {
    if (_pendingWrap) {
        return;
    }
    for (int i = 0; i < n && _x < _cols - 1; ++i) {
        do {
            ++_x;
        } while (_x < _cols - 1 && !_tabStops[size_t(_x)]);
    }
}

void Terminal::backTab(int n) {
    _pendingWrap = false;
    for (int i = 0; i < n && _x > 0; ++i) {
        do {
            --_x;
        } while (_x > 0 && !_tabStops[size_t(_x)]);
    }
}

void Terminal::saveCursor() {
    SavedCursor &s = _screen == &_alt ? _savedAlt : _savedMain;
    s.x = _x;
    s.y = _y;
    s.pen = _pen;
    s.charsets = _charsets;
    s.gl = _gl;
    s.origin = _modes.origin;
    s.valid = true;
}

void Terminal::restoreCursor() {
    SavedCursor &s = _screen == &_alt ? _savedAlt : _savedMain;
    if (!s.valid) {
        _pen = Pen{};
        _charsets = {};
        _gl = 0;
        _modes.origin = false;
        moveTo(0, 0);
    } else {
        _pen = s.pen;
        _charsets = s.charsets;
        _gl = s.gl;
        _modes.origin = s.origin;
        moveTo(s.x, s.y);
    }
    updateCharsetFlag();
}

void Terminal::switchScreen(bool alt, bool clearAlt) {
    if (alt && clearAlt) {
        for (int r = 0; r < _rows; ++r) {
            _alt.clearRow(r, TermColor{});
        }
    }
    if (alt == _modes.altScreen) {
        return;
    }
    _modes.altScreen = alt;
    _screen = alt ? &_alt : &_main;
    _screen->damageAll();
    if (_selection) {
        setSelection(std::nullopt);
    }
}

void Terminal::alignmentTest() {
    _top = 0;
    _bottom = _rows - 1;
    for (int r = 0; r < _rows; ++r) {
        _screen->clearRow(r, TermColor{});
        TermCell *row = _screen->row(r);
        for (int c = 0; c < _cols; ++c) {
            row[c].ch = 'E';
        }
    }
    moveTo(0, 0);
}

void Terminal::softReset() {
    _modes.insert = false;
    _modes.origin = false;
    _modes.autowrap = true;
    _modes.cursorVisible = true;
    _modes.keypadApp = false;
    _modes.cursorKeysApp = false;
    _top = 0;
    _bottom = _rows - 1;
    _pen = Pen{};
    _charsets = {};
    _gl = 0;
    updateCharsetFlag();
    _savedMain = SavedCursor{};
    _savedAlt = SavedCursor{};
    _pendingWrap = false;
}

void Terminal::reset() {
    _state = State::Ground;
    _utf8Need = 0;
    resetParams();
    for (int r = 0; r < _rows; ++r) {
        _main.clearRow(r, TermColor{});
        _alt.clearRow(r, TermColor{});
    }
    _screen = &_main;
    bool hadSelection = _selection.has_value();
    _modes = TermModes{};
    softReset();
    _tabStops.assign(size_t(_cols), 0);
    for (int c = 8; c < _cols; c += 8) {
        _tabStops[size_t(c)] = 1;
    }
    _lastPrinted = 0;
    moveTo(0, 0);
    _screen->damageAll();
    if (hadSelection) {
        setSelection(std::nullopt);
    }
}

void Terminal::clearHistory() {
    if (_history.size() == 0) {
        return;
    }
    _history.clear();
    if (_selection) {
        setSelection(std::nullopt);
    }
}

// ---------------------------------------------------------------------------
// Size

void Terminal::resize(int cols, int rows) {
    cols = std::max(1, cols);
    rows = std::max(1, rows);
    if (cols == _cols && rows == _rows) {
        return;
    }
    if (_selection) {
        setSelection(std::nullopt);
    }
    const bool altShown = _screen == &_alt;
    // The main screen's cursor row: the live one, or the one saved on
    // entering the alternate screen.
    int mainY = altShown ? (_savedMain.valid ? _savedMain.y : _y) : _y;
    int altY = altShown ? _y : 0;

    if (rows < _rows) {
        int push = std::max(0, mainY - (rows - 1));
        for (int r = 0; r < push; ++r) {
            _history.push(_main.row(r), _cols, _main.marks(r), _main.wrapped(r));
        }
        _main.dropTop(push);
        mainY -= push;
        int drop = std::max(0, altY - (rows - 1));
        _alt.dropTop(drop);
        altY -= drop;
        _main.resize(cols, rows);
        _alt.resize(cols, rows);
    } else {
        _main.resize(cols, rows);
        _alt.resize(cols, rows);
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
    _tabStops.resize(size_t(cols), 0);
    for (size_t c = oldTabs; c < size_t(cols); ++c) {
        _tabStops[c] = (c % 8 == 0 && c > 0) ? 1 : 0;
    }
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
    _pendingWrap = false;
    for (SavedCursor *s : {&_savedMain, &_savedAlt}) {
        s->x = std::min(s->x, cols - 1);
        s->y = std::clamp(s->y, 0, rows - 1);
    }
    _screen->damageAll();
}

// ---------------------------------------------------------------------------
// Content

void Terminal::readLine(int absRow, TermLine &out) const {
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
    if (cp < 0x10000) {
        out += QChar(char16_t(cp));
    } else {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    }
}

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
        if (!joinsNext && c1 == _cols) {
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

void Terminal::selectPixels(const TermCellGeometry &geometry, QPointF a, QPointF b) {
    TermPos ea = geometry.edgeAt(a);
    TermPos eb = geometry.edgeAt(b);
    if (eb < ea) {
        std::swap(ea, eb);
    }
    TermPos start = ea;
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
    start.row = std::max(0, start.row);
    setSelection(TermSelection{start, end});
    _wordAnchor = anchor;
}

QString Terminal::selectedText() const {
    auto s = selection();
    if (!s) {
        return QString();
    }
    return textRange(s->start, s->end);
}

// ---------------------------------------------------------------------------
// Input to the host

void Terminal::reply(const QString &text) {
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
    if (!_modes.bracketedPaste) {
        sendText(text);
        return;
    }
    static const QString kEnd = QStringLiteral("\x1b[201~");
    QString body = text;
    // Removing one end marker may join the pieces around it into another.
    while (body.contains(kEnd)) {
        body.remove(kEnd);
    }
    sendText(QStringLiteral("\x1b[200~") + body + kEnd);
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
        if (event.col == _lastMouseCol && event.row == _lastMouseRow) {
            return true;  // motion inside the same cell is not reported again
        }
    }
    _lastMouseCol = event.col;
    _lastMouseRow = event.row;
    TermMouseReport report = encodeMouse(event, _modes.mouseTracking, _modes.mouseEncoding);
    if (!report.raw.isEmpty()) {
        if (_onRawOutput) {
            _onRawOutput(report.raw);
        }
    } else if (!report.text.isEmpty()) {
        sendText(report.text);
    }
    return true;
}
