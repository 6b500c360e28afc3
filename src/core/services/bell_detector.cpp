#include "core/services/bell_detector.h"

#include <cstring>

namespace {

constexpr char kBel = 0x07;
constexpr char kEsc = 0x1B;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1A;

bool startsString(char c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }

} // namespace

bool BellDetector::feed(QByteArrayView chunk) {
    const char *p = chunk.data();
    const char *const end = p + chunk.size();
    bool rang = false;
    while (p < end) {
        switch (_state) {
        case State::Ground: {
            // Only ESC and BEL matter here; skip to the next of them.
            const char *esc = static_cast<const char *>(std::memchr(p, kEsc, size_t(end - p)));
            const char *stop = esc ? esc : end;
            if (!rang && std::memchr(p, kBel, size_t(stop - p))) {
                rang = true;
            }
            if (!esc) {
                return rang;
            }
            p = esc + 1;
            _state = State::Escape;
            break;
        }
        case State::Escape: {
            const char c = *p++;
            if (c == kBel) {
                rang = true; // a control inside an escape sequence still acts
            } else if (c == kEsc) {
                // a new escape sequence starts
            } else if (c == kCan || c == kSub) {
                _state = State::Ground;
            } else if (uint8_t(c) >= 0x20 && uint8_t(c) != 0x7F) {
                _state = startsString(c) ? State::String : State::Ground;
            }
            break;
        }
        case State::String: {
            // The body ends at BEL, ESC, CAN or SUB.
            while (p < end && *p != kBel && *p != kEsc && *p != kCan && *p != kSub) {
                ++p;
            }
            if (p == end) {
                return rang;
            }
            _state = *p == kEsc ? State::StringEscape : State::Ground;
            ++p;
            break;
        }
        case State::StringEscape:
            if (*p == '\\') {
                ++p;
                _state = State::Ground;
            } else {
                // ESC and something else: the string ended, a new escape
                // sequence starts with this byte.
                _state = State::Escape;
            }
            break;
        }
    }
    return rang;
}
