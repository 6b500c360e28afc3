#pragma once

#include "lib/terminal/cell_geometry.h"
#include "lib/terminal/terminal.h"
#include "lib/terminal/terminal_theme.h"

#include <QElapsedTimer>
#include <QFont>
#include <QRawFont>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class QPainter;
class QTouchEvent;
class QWheelEvent;

// The text style of the terminal: the font size in logical pixels, the line
// height as a multiple of it, and the font families in the order they are
// tried for each character.
struct TerminalTextStyle {
    double fontSize = 14;
    double lineHeight = 1.2;
    QStringList families = defaultFamilies();

    // "monospace" first, then common monospaced families, the CJK and emoji
    // families, and the generic families last.
    static QStringList defaultFamilies();
};

enum class TerminalAction { Copy, Paste, SelectAll };

// One entry of the shortcut map: a key with exactly these modifiers (Shift,
// Control, Alt and Meta are compared) runs the action instead of reaching the
// host.
struct TerminalShortcut {
    int key;
    Qt::KeyboardModifiers modifiers;
    TerminalAction action;
};

// The usual desktop map: Ctrl+Shift+C copies, Ctrl+V pastes, Ctrl+A selects
// everything.
std::vector<TerminalShortcut> standardDesktopShortcuts();

// The vertical distance a wheel event scrolls, in logical pixels, positive
// towards the end of the text: the pixel distance a touchpad reports, or for
// a wheel its notches times the lines a notch scrolls times `lineHeight`.
double wheelScrollPixels(const QWheelEvent *event, double lineHeight);

// The view of a Terminal: paints its cells, turns keys, input-method text,
// the mouse, touches and the wheel into what the terminal sends or into a
// selection, and keeps the terminal's size in whole cells of the view.
//
// Painting follows the terminal's damage: after output the owner calls
// scheduleFrame(), which repaints, at most once per display frame, only the
// rows that changed (the whole view when the content scrolled). While the
// host holds painting (synchronized output) frames wait, up to a limit.
//
// Keys go first to the key hook, then to the shortcut map, then to the
// terminal's own key encoding; keys the terminal does not use are left to the
// parent. A press clears the selection; a tap (press and release in place)
// emits tapped(); a long press selects the word under it and extends the
// selection word by word while the pointer moves, and its end emits
// longPressEnded(); a mouse drag selects the characters between press and
// pointer; a double click selects a word. While the host tracks the mouse
// (and Shift is not held) mouse events go to the host instead. The wheel and
// a finger dragging scroll the history (not while a full-screen program
// shows the alternate screen), or the wheel is reported while the host
// tracks the mouse; with Shift held the wheel is left alone.
class TerminalView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPadding = 8;
    static constexpr int kLongPressMs = 500;
    // The longest time painting waits for the host to end synchronized output.
    static constexpr int kSyncHoldMs = 200;

    using KeyHook = std::function<bool(QKeyEvent *event)>;

    explicit TerminalView(Terminal *terminal, QWidget *parent = nullptr);
    ~TerminalView() override;

    Terminal *terminal() const { return _terminal; }

    void setTheme(const TerminalTheme &theme);
    const TerminalTheme &theme() const { return _theme; }
    void setTextStyle(const TerminalTextStyle &style);
    const TerminalTextStyle &textStyle() const { return _style; }
    QFont terminalFont() const { return _font; }

    // Called with every key event (press, repeat and release) before the
    // view's own handling; true when the hook handled it.
    void setKeyHook(KeyHook hook) { _keyHook = std::move(hook); }
    void setShortcuts(std::vector<TerminalShortcut> shortcuts) { _shortcuts = std::move(shortcuts); }
    const std::vector<TerminalShortcut> &shortcuts() const { return _shortcuts; }
    // With delete detection on, a deletion by the input method is sent as
    // 0x08 per character; with it off, as the Backspace key.
    void setDeleteDetection(bool on) { _deleteDetection = on; }
    bool deleteDetection() const { return _deleteDetection; }

    // ---- cells and pixels (the view's coordinates) -----------------------------
    QSizeF cellSize() const { return {_cellWidth, _cellHeight}; }
    TermCellGeometry cellGeometry() const;
    // The cell under a point (row counted with the history, as TermPos).
    TermPos cellAt(QPointF point) const;
    // The top left corner of a cell.
    QPointF pixelOf(TermPos cell) const;

    // ---- history ---------------------------------------------------------------
    // Rows scrolled back from the live screen (0: the screen is shown).
    int scrollOffset() const { return _scrollOffset; }
    void scrollToBottom();
    void scrollLines(int lines);  // > 0: back into the history

    // ---- actions -----------------------------------------------------------------
    void runAction(TerminalAction action);
    // The terminal's paste (Terminal::paste): the view goes back to the live
    // screen, the text is sent and the selection is cleared.
    void paste(const QString &text);
    // The paste action: the paste handler when one is set, otherwise the
    // clipboard text through paste().
    void pasteClipboard();
    void setPasteHandler(std::function<void()> handler) { _pasteHandler = std::move(handler); }
    // The selected text onto the clipboard; the selection stays.
    void copySelectionToClipboard();

    // Output went into the terminal: paint its damage with the next frame.
    void scheduleFrame();
    // Paints everything with the next frame.
    void invalidateAll();
    // A long press is under way (its word is selected, the pointer is down).
    bool longPressing() const { return _gesture == Gesture::LongPress; }
    // Frames painted so far (for measurements).
    quint64 framesPainted() const { return _framesPainted; }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void sizeChanged(int cols, int rows);
    void tapped(QPointF position, TermPos cell);
    void longPressEnded();
    void selectionChanged();
    void focusGained();
    // The cells moved on the view (history scrolled, lines scrolled off).
    void cellsMoved();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct FontVariant {
        QFont font;
        QRawFont raw;
        std::array<quint32, 128> ascii{};
        std::unordered_map<char32_t, quint32> others;
        quint32 glyph(char32_t cp);
    };
    enum class Gesture { None, Pressed, LongPress, Drag };

    void updateMetrics();
    void updateGridSize();
    void frame();
    bool matchShortcut(const QKeyEvent *event, TerminalAction *action) const;
    bool wantsKey(const QKeyEvent *event) const;
    void handleKeyPress(QKeyEvent *event);
    FontVariant &variant(uint16_t attrs);
    void paintRow(QPainter &painter, int viewRow, const TermLine &line, const std::optional<TermSelection> &selection);
    void paintCursor(QPainter &painter, const TermCellGeometry &geometry);
    double rowTop(int viewRow) const;
    double colLeft(int col) const;
    bool mouseReportable() const;
    bool reportMouse(QMouseEvent *event, TermMouseAction action);
    // The pointer gesture shared by the mouse and the first touch point.
    void pointerPressed(QPointF pos, bool touch);
    void pointerMoved(QPointF pos);
    void pointerReleased(QPointF pos);
    void cancelGesture();
    void startLongPress();
    void handleTouch(QTouchEvent *event);

    Terminal *_terminal;
    TerminalTheme _theme;
    TerminalTextStyle _style;
    QFont _font;
    std::array<FontVariant, 4> _variants;  // regular, bold, italic, bold italic
    double _cellWidth = 8;
    double _cellHeight = 16;
    double _ascent = 12;
    double _baseline = 13;  // from the top of a cell
    double _underlinePos = 1;
    double _lineWidth = 1;
    bool _sized = false;

    KeyHook _keyHook;
    std::function<void()> _pasteHandler;
    std::vector<TerminalShortcut> _shortcuts;
    bool _deleteDetection = false;
    QString _preedit;

    // frames
    QTimer _frameTimer;
    QElapsedTimer _sinceFrame;
    QElapsedTimer _syncHeld;
    bool _fullRepaint = true;
    bool _lastAltScreen = false;
    bool _lastReverse = false;
    quint64 _framesPainted = 0;
    TermLine _line;

    int _scrollOffset = 0;
    double _wheelRemainder = 0;

    // gesture
    Gesture _gesture = Gesture::None;
    QPointF _pressPos;
    bool _pressTouch = false;
    int _touchId = -1;
    QTimer _longPress;
};
