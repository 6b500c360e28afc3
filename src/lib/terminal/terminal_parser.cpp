/*
 * Turns a byte stream into Terminal actions. feed() sends runs of printable ASCII and complete
 * UTF-8 sequences straight to printing. It hands escape sequences, control strings and UTF-8 split
 * across buffers to feedSlow(), a state machine driven by _state. All parser state lives in
 * Terminal members: the state, the CSI parameters and intermediates, the string length and the
 * partial code point. Input can therefore be split across feed() calls at any byte. C0 controls go
 * to execute(), finished ESC sequences to escDispatch() and CSI sequences to csiDispatch(). Single
 * bytes are mapped through translate() for the charset invoked into GL.
 */
#include "lib/terminal/terminal.h"

#include <algorithm>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// CSI parameter values saturate at this value instead of overflowing int.
constexpr int kMaxParamValue = 99999;

// DEC special graphics for 0x5F..0x7E.
constexpr char16_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // _ ` a b c d e f
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,  // g h i j k l m n
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,  // o p q r s t u v
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,  // w x y z { | } ~
};

} // namespace

// ---------------------------------------------------------------------------
// Parser

void Terminal::resetParams() {
    // Called when a CSI begins, so each sequence starts with no parameters, no sub-parameter bits,
    // no private marker and no intermediates.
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
        // The fast path runs only in Ground with no UTF-8 sequence pending; every other case goes
        // through feedSlow.
        if (_state == State::Ground && _utf8Need == 0) {
            // The common case: a run of printable ASCII.
            const uint8_t *q = p;
            // The unsigned subtraction keeps only 0x20..0x7E. For example, 0x1F - 0x20 wraps to
            // 0xFF and 0x7F - 0x20 gives 0x5F; both fail the test.
            while (q < end && uint8_t(*q - 0x20) < 0x5F) {
                ++q;
            }
            if (q != p) {
                // When _glAscii is set, the whole run goes to printAscii in one call. Otherwise
                // each byte goes through translate() for the charset invoked into GL.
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
                // A C0 control such as ESC can change _state, which sends the next loop iteration
                // to feedSlow.
                execute(b);
            } else if (b >= 0x80) {
                char32_t cp;
                // A complete, valid sequence inside this buffer is decoded in one step. A sequence
                // cut off by the buffer end, or an invalid one, falls back to feedUtf8Byte, which
                // keeps the partial state across feed() calls.
                int len = decodeUtf8(p, end, &cp);
                if (len > 0) {
                    p += len;
                    // Code points 0x80..0x9F (C1 controls) are decoded but not printed.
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
        // feedSlow advances p itself, by one byte or by a whole parameter run or string body.
        feedSlow(p, end);
    }
}

void Terminal::feed(QStringView text) {
    // Converts to UTF-8 and goes through the byte path, so text and bytes are handled alike.
    QByteArray utf8 = text.toUtf8();
    feed(utf8.constData(), size_t(utf8.size()));
}

void Terminal::flushIncompleteUtf8() {
    // A sequence left unfinished at the end of the input shows as one replacement character;
    // discardIncompleteUtf8 drops it without printing.
    if (_utf8Need != 0) {
        _utf8Need = 0;
        print(kReplacement);
    }
}

void Terminal::discardIncompleteUtf8() {
    _utf8Need = 0;
}

// Returns the sequence length and stores the code point, or returns 0 when the sequence is invalid
// or incomplete within [p, end). The extra checks reject overlong forms (E0 followed by less than
// A0, F0 by less than 90), surrogates (ED followed by more than 9F) and values past 0x10FFFF (F4
// followed by more than 8F). Leads 0xC0, 0xC1 and 0xF5 and up are never accepted. Example: C3 A9
// gives (0x03 << 6) | 0x29 = 0xE9.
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
    // _utf8Low and _utf8High bound the next continuation byte. Only the first continuation after
    // E0, ED, F0 or F4 has a narrower range; later continuation bytes use 80..BF.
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
    // This point is reached with no sequence pending, or after a broken sequence whose breaking
    // byte is 0x80 or above; that byte is tried as a new lead.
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
        // A stray continuation byte, or a lead of C0, C1 or F5..FF, prints one replacement
        // character each.
        print(kReplacement);
    }
}

// Consumes one byte, or a whole parameter run or string body, and moves p past it. The caller
// loops until the buffer is used up.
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
            // Bytes 0x20..0x2F are intermediates. Only the last one is kept, together with a
            // count, so sequences with more than one intermediate can be recognised.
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
            // OSC, DCS, SOS, PM and APC strings are skipped; their content is never interpreted.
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
            // A byte at 0x80 or above cancels the escape and is read as text.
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
                // -1 marks a parameter that was left out, so the dispatcher can apply its default.
                // For example, CSI ;5H gives the parameters -1, 5.
                _params[0] = -1;
            }
            while (p < end) {
                const uint8_t c = *p;
                if (c >= '0' && c <= '9') {
                    int &v = _params[_paramCount - 1];
                    // Example: the digits 1, 2, 3 take the value from -1 to 1, then 12, then 123.
                    v = std::min(kMaxParamValue, (v < 0 ? 0 : v) * 10 + (c - '0'));
                } else if (c == ';') {
                    // A separator beyond kMaxParams slots makes the whole sequence ignored.
                    if (_paramCount >= kMaxParams) {
                        _state = State::CsiIgnore;
                        ++p;
                        return;
                    }
                    _params[_paramCount++] = -1;
                } else {
                    // A colon or any other byte ends the run and is handled by the next call.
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
                    // Bit i of _subParams records that parameter i was introduced by a colon
                    // rather than a semicolon.
                    _subParams |= 1u << _paramCount;
                }
                ++_paramCount;
            } else {
                _state = State::CsiIgnore;
            }
        } else if (b >= 0x3C && b <= 0x3F) {
            // A private marker counts only as the first byte after CSI. A marker anywhere else
            // makes the sequence ignored.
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
            // Sequences with two or more intermediates are consumed but not dispatched.
            if (_intermediateCount <= 1) {
                csiDispatch(b);
            }
        } else if (b < 0x20) {
            // C0 controls inside a sequence are executed without ending it.
            execute(b);
        } else if (b >= 0x80) {
            _state = State::Ground;
            feedUtf8Byte(b);
        }
        return;

    case State::CsiIgnore:
        // Everything up to and including the final byte is swallowed.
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
            // Once the body passes kMaxStringLength bytes, the parser returns to Ground, so the
            // rest of the string is read as ordinary input.
            if (++_stringLength > kMaxStringLength) {
                _state = State::Ground;
                return;
            }
        }
        // A string split across feed() calls stays in State::String, keeps its length count and
        // resumes with the next buffer.
        if (p == end) {
            return;
        }
        uint8_t c = *p++;
        // BEL, CAN and SUB end the string at once. ESC needs one more byte to tell a terminator
        // from the start of a new sequence.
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
        // Backspace during a pending wrap only clears the pending wrap, leaving the cursor on the
        // last column.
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
        // SO and SI invoke G1 or G0 into GL; updateCharsetFlag refreshes the flag the fast path
        // reads.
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
        // ESC from every state that passes C0 controls here starts a new escape sequence, which
        // abandons any sequence in progress.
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
            // Sets a tab stop at the cursor column.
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
            // These finals invoke G2 or G3 into GL.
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
    // Sequences with more than one intermediate do nothing.
    if (_intermediateCount != 1) {
        return;
    }
    switch (_intermediate) {
    case '(':
    case ')':
    case '*':
    case '+': {
        // The intermediates ( ) * + select G0..G3 as indexes 0..3. Final '0' designates DEC
        // graphics, 'A' the UK set, and every other final ASCII.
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

// Maps a byte through the charset invoked into GL. DEC graphics replace 0x5F..0x7E through the
// table, indexed from 0x5F. The UK set replaces only '#'. ASCII returns the byte unchanged.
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
