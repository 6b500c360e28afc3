#pragma once

#include "lib/terminal/cell_geometry.h"
#include "lib/terminal/char_width.h"
#include "lib/terminal/key_encoder.h"
#include "lib/terminal/mouse_encoder.h"
#include "lib/terminal/terminal_cell.h"
#include "lib/terminal/terminal_history.h"
#include "lib/terminal/terminal_screen.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

enum class TermCursorShape : uint8_t { Block, Underline, Bar };

// The modes a host can switch, as the view and the encoders need them.
struct TermModes {
    bool cursorKeysApp = false;    // DECCKM (?1): cursor keys send ESC O x
    bool keypadApp = false;        // DECKPAM / DECKPNM (ESC = / ESC >)
    bool reverseVideo = false;     // DECSCNM (?5): paint the screen inverted
    bool origin = false;           // DECOM (?6): positions relative to the margins
    bool autowrap = true;          // DECAWM (?7)
    bool cursorBlink = false;      // ?12
    bool cursorVisible = true;     // DECTCEM (?25)
    bool insert = false;           // IRM (4)
    bool newline = false;          // LNM (20): LF, VT, FF also return; Return sends CR LF
    bool focusEvents = false;      // ?1004
    bool bracketedPaste = false;   // ?2004
    bool synchronizedOutput = false;  // ?2026: the host asks to hold painting
    bool altScreen = false;        // the alternate screen is shown (?47, ?1047, ?1049)
    TermMouseTracking mouseTracking = TermMouseTracking::Off;  // ?1000, ?1002, ?1003
    TermMouseEncoding mouseEncoding = TermMouseEncoding::Default;  // ?1005, ?1006, ?1015
    TermCursorShape cursorShape = TermCursorShape::Block;  // DECSCUSR
};

struct TermCursor {
    int row = 0;  // screen row, 0 = top of the screen (not counting history)
    int col = 0;
    bool visible = true;
    // The cursor stands on the last column with a character written there
    // and the next character wraps first.
    bool pendingWrap = false;
};

// What changed on the screen since the last takeDamage().
struct TermDamage {
    std::vector<int> rows;   // screen rows whose cells changed, ascending
    int scrolledOff = 0;     // lines that went into the history meanwhile
    bool cursorMoved = false;
};

// The selection: every cell from `start` to `end` (both included, reading
// order), absolute rows (see TermPos).
struct TermSelection {
    TermPos start;
    TermPos end;
};

// An xterm-256color terminal emulator without any user interface.
//
// Output of the host goes in through feed(); the model keeps the main screen
// with its history (25,000 lines by default) and the alternate screen, the
// modes, the cursor and the selection. What the terminal sends back to the
// host (replies to the host's queries, encoded keys, pastes, focus and mouse
// reports) leaves through two handlers: text (setOutputHandler) and, for mouse
// reports in the default encoding that hold a byte above 127, raw bytes that
// must reach the host without UTF-8 encoding (setRawOutputHandler).
//
// Rows are addressed two ways: screen rows (0 .. rows()-1) for the grid the
// host draws on, and absolute rows (0 .. totalRows()-1) that put the history
// first, so screen row r is absolute row historySize() + r. The history
// belongs to the main screen; while the alternate screen is shown the absolute
// rows after the history are the alternate screen's.
//
// The terminal only ever answers with fixed texts and numbers: it reports no
// title, reads no clipboard, and echoes nothing the host sent.
//
// How a view uses it (everything on one thread, no locks):
//   - output: feed() each chunk of the session; flushIncompleteUtf8() at the
//     end of the stream, discardIncompleteUtf8() when the stream is replaced;
//     notices of its own through feed() with stripControlChars()
//     (terminal_text.h) applied to any text from outside;
//   - painting: takeDamage() for the screen rows to repaint (all of them after
//     a switch of screens, reverse video or resize), screenRow() or
//     readLine() for the cells, cellColors() (terminal_theme.h) for their
//     colours, cursor() and modes() for the cursor, reverse video and
//     synchronised output, isSelected() for the selection;
//   - input: sendKey(), paste(), sendFocus(), sendMouse(), sendText(), with
//     the replies to the host's queries leaving through the same handlers;
//   - geometry: cellsThatFit() for resize(), TermCellGeometry for the cell of
//     a point and the pixel position of a cell, selectWord(),
//     extendWordSelection(), selectCells() and selectPixels() for selections.
class Terminal {
public:
    static constexpr int kDefaultHistory = 25000;
    // Longest OSC, DCS, APC, PM or SOS string; past it the string is dropped
    // and what follows is shown as text again.
    static constexpr int kMaxStringLength = 1 << 20;

    explicit Terminal(int cols = 80, int rows = 24, int historyLimit = kDefaultHistory);

    // ---- output of the host -------------------------------------------------
    // Feeds UTF-8 bytes. A character cut between two calls is completed by the
    // next call; malformed sequences show as U+FFFD.
    void feed(const char *data, size_t size);
    void feed(QByteArrayView bytes) { feed(bytes.data(), size_t(bytes.size())); }
    // Feeds text that is already decoded.
    void feed(QStringView text);
    // The bytes of an incomplete character held back from the last feed().
    bool hasIncompleteUtf8() const { return _utf8Need != 0; }
    // End of the stream: an incomplete character is shown as U+FFFD.
    void flushIncompleteUtf8();
    // The stream was replaced: an incomplete character is forgotten.
    void discardIncompleteUtf8();

    // RIS: back to the initial state (screens cleared, modes reset); the
    // history stays.
    void reset();

    // ---- size ----------------------------------------------------------------
    int cols() const { return _cols; }
    int rows() const { return _rows; }
    // New size in whole cells (each at least 1). A smaller screen moves the
    // rows above the cursor into the history so the cursor's row stays shown;
    // a taller main screen takes lines back from the history. Rows are cut or
    // padded on the right (no reflow). The margins are reset and the selection
    // is cleared.
    void resize(int cols, int rows);

    // ---- content -------------------------------------------------------------
    int historySize() const { return _history.size(); }
    int historyLimit() const { return _history.limit(); }
    int totalRows() const { return historySize() + _rows; }
    void clearHistory();
    // Bytes the history's lines take (for measurements).
    size_t historyMemoryBytes() const { return _history.memoryBytes(); }

    // The cells of screen row `row` of the screen shown (cols() cells).
    const TermCell *screenRow(int row) const { return _screen->row(row); }
    // Any absolute row (history or screen), copied out.
    void readLine(int absRow, TermLine &out) const;
    TermLine line(int absRow) const;
    // Whether absolute row `absRow` continues the row above it: the text ran
    // past the right margin of that row and wrapped into this one. Erasing a
    // row over its whole width ends both its own wrap and the wrap of the row
    // above into it, and so does moving lines below a row (inserting,
    // deleting, scrolling a region); line feeds, cursor movement and partial
    // erasing leave the marks as they are.
    bool isContinuation(int absRow) const;
    // Whether the text of absolute row `absRow` ran on into the next row.
    bool isWrapped(int absRow) const;
    // The text of cells [fromCol, toCol) of an absolute row (toCol < 0: to the
    // end): each character with its combining marks, a wide character once.
    // Empty cells give a space when `emptyAsSpace`, otherwise nothing.
    QString rowText(int absRow, int fromCol = 0, int toCol = -1, bool emptyAsSpace = false) const;
    // The text of the cells from `from` to `to` (both included, reading order):
    // empty cells as spaces, trailing blanks of each line dropped (also where
    // the range ends inside them), rows joined without a break where the later
    // one continues the earlier, with "\n" otherwise.
    QString textRange(TermPos from, TermPos to) const;

    TermCursor cursor() const;
    const TermModes &modes() const { return _modes; }

    // Rows changed since the last call (the rows where the cursor was and is
    // are included when it moved); clears the record.
    TermDamage takeDamage();

    // ---- selection -------------------------------------------------------------
    std::optional<TermSelection> selection() const;
    bool isSelected(int absRow, int col) const;
    // Selects the word under `pos` (a run of letters, digits and the
    // characters of paths and links, or a run of the same other character),
    // following wrapped rows. Clears the selection on an empty cell.
    void selectWord(TermPos pos);
    // Extends a word selection to the word under `pos`, keeping the word
    // first selected (a finger moving after a long press).
    void extendWordSelection(TermPos pos);
    // Selects every cell from `a` to `b` (both included, in either order).
    void selectCells(TermPos a, TermPos b);
    // Selects the characters between two pixel positions of a view: from the
    // cell edge nearest to one point to the edge nearest to the other;
    // nothing (the selection is cleared) when both are at the same edge.
    void selectPixels(const TermCellGeometry &geometry, QPointF a, QPointF b);
    void clearSelection();
    QString selectedText() const;
    // Called whenever the selection changes (set, extended or cleared, also
    // by the terminal itself: on resize, on a switch of screens, on RIS).
    void setSelectionChangedHandler(std::function<void()> handler) { _onSelectionChanged = std::move(handler); }

    // ---- input to the host -----------------------------------------------------
    void setOutputHandler(std::function<void(const QString &)> handler) { _onOutput = std::move(handler); }
    void setRawOutputHandler(std::function<void(const QByteArray &)> handler) { _onRawOutput = std::move(handler); }
    // Encodes a key press for the modes in force and sends it; false when the
    // key gives nothing (a lone modifier, an unknown key without text).
    bool sendKey(int qtKey, Qt::KeyboardModifiers mods, const QString &text);
    // Sends a paste: every line end (LF or CR LF) as CR, and inside
    // ESC [200~ ... ESC [201~ while bracketed paste is on, with every
    // ESC [201~ removed from the text first, so the text cannot end the paste
    // early. Every way of pasting goes through here.
    void paste(const QString &text);
    // Sends ESC [I / ESC [O while the host asked for focus reports.
    void sendFocus(bool focused);
    // Reports a mouse event while the host tracks the mouse; false when it
    // does not (the view then uses the event itself).
    bool sendMouse(const TermMouseEvent &event);
    // Sends text as typed (used for the view's own keys).
    void sendText(const QString &text);

private:
    struct Pen {
        TermColor fg;
        TermColor bg;
        uint16_t attrs = 0;
    };
    enum class Charset : uint8_t { Ascii, DecGraphics, Uk };
    struct SavedCursor {
        int x = 0;
        int y = 0;
        Pen pen;
        std::array<Charset, 4> charsets{};
        int gl = 0;
        bool origin = false;
        bool valid = false;
    };
    enum class State : uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        Csi,
        CsiIgnore,
        String,     // OSC, DCS, APC, PM, SOS: consumed to BEL or ST
        StringEscape,
    };
    static constexpr int kMaxParams = 32;

    // parser
    void feedSlow(const uint8_t *&p, const uint8_t *end);
    void feedUtf8Byte(uint8_t b);
    // Decodes one whole, valid UTF-8 sequence at p; 0 when it is not one.
    static int decodeUtf8(const uint8_t *p, const uint8_t *end, char32_t *cp);
    void execute(uint8_t c);
    void escDispatch(uint8_t final);
    void csiDispatch(uint8_t final);
    void resetParams();
    int param(int i, int def) const {
        return (i < _paramCount && _params[i] >= 0) ? (_params[i] == 0 ? def : _params[i]) : def;
    }
    int rawParam(int i, int def) const { return (i < _paramCount && _params[i] >= 0) ? _params[i] : def; }
    void selectGraphicRendition();
    void setMode(int mode, bool isPrivate, bool on);
    int modeState(int mode, bool isPrivate) const;

    // screen operations
    void printAscii(const uint8_t *s, size_t n);
    void print(char32_t cp);
    // The last printed character `count` more times (REP).
    void repeatLastPrinted(int count);
    void addMark(char32_t cp);
    void wrapLine();
    void lineFeed();
    void index();
    void reverseIndex();
    void carriageReturn() { _x = 0; _pendingWrap = false; }
    void moveTo(int x, int y);  // absolute screen coordinates, clamped
    void moveToOrigin(int col, int row);  // honours origin mode
    void eraseInDisplay(int mode);
    void eraseInLine(int mode);
    void insertChars(int n);
    void deleteChars(int n);
    void eraseChars(int n);
    void insertLines(int n);
    void deleteLines(int n);
    void scrollUp(int n);
    void scrollDown(int n);
    void tab(int n);
    void backTab(int n);
    void saveCursor();
    void restoreCursor();
    void switchScreen(bool alt, bool clearAlt);
    void alignmentTest();
    void softReset();
    void updateCharsetFlag() { _glAscii = _charsets[size_t(_gl)] == Charset::Ascii; }
    char32_t translate(uint8_t c) const;
    TermColor eraseColor() const { return _pen.bg; }
    void damageRow(int r) { _screen->damage(r); }

    void reply(const QString &text);
    void setSelection(std::optional<TermSelection> sel);
    int screenRowOf(int absRow) const { return absRow - historySize(); }
    uint64_t stableRow(int absRow) const { return _history.dropped() + uint64_t(int64_t(absRow)); }
    int absRowOf(uint64_t stable) const { return int(int64_t(stable) - int64_t(_history.dropped())); }
    int wordClassAt(TermPos pos) const;
    std::pair<TermPos, TermPos> wordAt(TermPos pos) const;

    int _cols;
    int _rows;
    TerminalHistory _history;
    TerminalScreen _main;
    TerminalScreen _alt;
    TerminalScreen *_screen;
    const CharWidthTable &_widths;

    // cursor and drawing state
    int _x = 0;
    int _y = 0;
    bool _pendingWrap = false;
    Pen _pen;
    std::array<Charset, 4> _charsets{};
    int _gl = 0;
    bool _glAscii = true;
    SavedCursor _savedMain;
    SavedCursor _savedAlt;
    int _top = 0;
    int _bottom = 0;
    std::vector<uint8_t> _tabStops;
    char32_t _lastPrinted = 0;
    TermModes _modes;

    // parser state
    State _state = State::Ground;
    int _params[kMaxParams];
    uint32_t _subParams = 0;   // bit i: param i followed a ':'
    int _paramCount = 0;
    uint8_t _privateMarker = 0;
    uint8_t _intermediate = 0;
    uint8_t _intermediateCount = 0;
    int _stringLength = 0;
    // UTF-8 decoder
    uint32_t _utf8Cp = 0;
    int _utf8Need = 0;
    uint8_t _utf8Low = 0x80;
    uint8_t _utf8High = 0xBF;

    // damage
    int _scrolledOff = 0;
    int _lastCursorRow = 0;
    int _lastCursorCol = 0;

    // selection, kept in stable rows so it stays on its text while lines move
    // into the history and the oldest ones are dropped
    struct StableSelection {
        uint64_t startRow;
        int startCol;
        uint64_t endRow;
        int endCol;
    };
    std::optional<StableSelection> _selection;
    std::optional<StableSelection> _wordAnchor;
    std::function<void()> _onSelectionChanged;

    int _lastMouseCol = -1;
    int _lastMouseRow = -1;

    std::function<void(const QString &)> _onOutput;
    std::function<void(const QByteArray &)> _onRawOutput;
};
