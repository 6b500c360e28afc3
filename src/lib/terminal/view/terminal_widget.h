#pragma once

#include "lib/terminal/terminal.h"
#include "lib/terminal/view/terminal_texts.h"
#include "lib/terminal/view/utf8_chunk_splitter.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class HandleDot;
class SelectionToolbar;
class SpecialKeysBar;
class TerminalButton;
class TerminalContextMenu;
class TerminalOutputPump;
class TerminalView;
enum class SpecialKey;

// What the host gives the terminal widget.
struct TerminalWidgetOptions {
    // Everything the user sends: typed text, keys of the bar, pastes and
    // copy-mode commands, and the terminal's replies to the host.
    std::function<void(const QString &text)> onInput;
    // Bytes that must reach the session byte for byte (mouse reports in the
    // default encoding that hold a byte above 127).
    std::function<void(const QByteArray &bytes)> onRawInput;
    // The size of the view in cells, whenever it changes (the first time
    // after the first layout); each at least 1.
    std::function<void(int cols, int rows)> onResize;
    // The session manager: "screen", "tmux" or "none" (copy mode).
    QString sessionManager = QStringLiteral("screen");
    // The font size in logical pixels.
    double fontSize = 14;
    // Shows a short notice (a link was copied).
    std::function<void(const QString &text)> onNotice;
    TerminalTexts texts;
};

// The terminal of one live session: the emulator's view above the bar of
// special keys, with the clipboard, the session manager's copy mode (Shift
// with the wheel, or two fingers), the menu of the secondary button,
// selection by long press with its toolbar and handles, the paste prompt
// and links copied by a tap.
//
// Output arrives as chunks of bytes, from a stream the widget subscribes to
// (setOutputStream) or handed in directly; a character cut between two
// chunks waits for the rest, malformed UTF-8 shows as U+FFFD, and a flood is
// fed a slice per turn of the event loop. Everything the widget sends leaves
// through the callbacks, on the UI thread, in order; it never waits for them.
class TerminalWidget : public QWidget {
    Q_OBJECT
public:
    explicit TerminalWidget(TerminalWidgetOptions options = {}, QWidget *parent = nullptr);
    ~TerminalWidget() override;

    // ---- output -----------------------------------------------------------------
    // Subscribes to a stream: `data` carries a QByteArray chunk, `error` the
    // text of an error (the stream goes on), `done` its end. The same source
    // again keeps the subscription; another one replaces it (bytes of a
    // character the old stream cut off are dropped); the screen and its
    // history stay.
    template <typename Source, typename DataSignal, typename ErrorSignal, typename DoneSignal>
    void setOutputStream(Source *source, DataSignal data, ErrorSignal error, DoneSignal done);
    // No stream: nothing further is shown.
    void clearOutputStream();
    const QObject *outputStream() const { return _stream.data(); }

    // The stream's three events, for hosts that deliver them themselves.
    void handleOutputChunk(const QByteArray &chunk);
    void handleOutputChunk(QByteArrayView chunk);
    // Shows a red "Connection error: " line with the text (control
    // characters removed).
    void handleOutputError(const QString &errorText);
    // Shows what is left of a cut character as U+FFFD, then a yellow
    // "Connection closed" line.
    void handleOutputDone();

    // ---- parameters ---------------------------------------------------------------
    void setOnInput(std::function<void(const QString &)> onInput) { _options.onInput = std::move(onInput); }
    void setOnRawInput(std::function<void(const QByteArray &)> onRawInput) {
        _options.onRawInput = std::move(onRawInput);
    }
    void setOnResize(std::function<void(int, int)> onResize) { _options.onResize = std::move(onResize); }
    void setOnNotice(std::function<void(const QString &)> onNotice) { _options.onNotice = std::move(onNotice); }
    void setSessionManager(const QString &sessionManager) { _options.sessionManager = sessionManager; }
    QString sessionManager() const { return _options.sessionManager; }
    void setFontSize(double fontSize);
    double fontSize() const { return _options.fontSize; }
    void setTexts(const TerminalTexts &texts);
    // The delete_detection preference (false while it loads).
    void setDeleteDetection(bool on);

    // ---- parts and state ------------------------------------------------------------
    Terminal &terminal() { return _terminal; }
    TerminalView *view() const { return _view; }
    SpecialKeysBar *keysBar() const { return _bar; }
    bool ctrlArmed() const { return _ctrlArmed; }
    bool copyMode() const { return _copyMode; }
    double scrollAccumulator() const { return _scrollAccumulator; }
    int pointerCount() const { return _pointerCount; }
    bool clipboardHasText() const { return _clipboardHasText; }
    bool selectionOverlayShown() const { return _overlayShown; }
    bool pastePromptShown() const { return _promptShown; }
    bool contextMenuShown() const;
    // Bytes received and not yet fed into the terminal.
    qsizetype pendingOutput() const;

    // The byte that starts a session manager command: Ctrl+B for tmux,
    // Ctrl+A otherwise.
    QString sessionPrefix() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void emitInput(const QString &text);
    void onKeyboardText(const QString &text);
    void sendKey(const QString &text);
    void setCtrlArmed(bool armed);
    void onBarKey(SpecialKey key);
    void checkClipboard();
    // Every paste: the shortcuts (hidesPasteKey false), the keys bar, the
    // paste prompt and the menu. An armed CTRL is not applied to a paste.
    void pasteFromClipboard(bool hidesPasteKey = true);
    void copySelection();
    void copyUrlToClipboard(const QString &url);
    void onTerminalTap(TermPos cell);
    void onLongPressUp();
    void onSelectionChanged();
    void showDesktopContextMenu(QPoint pos);
    void shiftScrollWheel(double dy);
    void twoFingerScroll(double dy);
    void pointerDown(int id, QPointF pos);
    void pointerMove(int id, QPointF pos);
    void pointerUp(int id);
    void showOverlay(bool shown);
    void showPastePrompt(bool shown);
    void updateHandlePositions();
    void layoutOverlays();
    void onStartHandleDrag(QPointF anchor);
    void onEndHandleDrag(QPointF anchor);
    void writeNotice(const QString &text);
    void connectStream(QObject *source, std::vector<QMetaObject::Connection> connections);

    TerminalWidgetOptions _options;
    Terminal _terminal;
    Utf8ChunkSplitter _splitter;
    std::unique_ptr<TerminalOutputPump> _pump;
    QPointer<QObject> _stream;
    std::vector<QMetaObject::Connection> _streamConnections;

    QWidget *_area = nullptr;
    TerminalView *_view = nullptr;
    SpecialKeysBar *_bar = nullptr;
    SelectionToolbar *_toolbar = nullptr;
    HandleDot *_startHandle = nullptr;
    HandleDot *_endHandle = nullptr;
    TerminalButton *_pastePrompt = nullptr;
    TerminalContextMenu *_menu = nullptr;

    bool _ctrlArmed = false;
    bool _copyMode = false;
    double _scrollAccumulator = 0;
    int _pointerCount = 0;
    std::vector<std::pair<int, QPointF>> _pointers;  // in the order they went down
    bool _shiftHeld = false;
    bool _overlayShown = false;
    bool _promptShown = false;
    QPointF _startHandlePos;
    QPointF _endHandlePos;
    bool _clipboardHasText = false;
    bool _keyboardVisible = false;
    bool _focusRequested = false;
};

template <typename Source, typename DataSignal, typename ErrorSignal, typename DoneSignal>
void TerminalWidget::setOutputStream(Source *source, DataSignal data, ErrorSignal error, DoneSignal done) {
    if (source && _stream == source) {
        return;
    }
    clearOutputStream();
    if (!source) {
        return;
    }
    connectStream(source, {
        connect(source, data, this, [this](const QByteArray &chunk) { handleOutputChunk(chunk); }),
        connect(source, error, this, [this](const QString &text) { handleOutputError(text); }),
        connect(source, done, this, [this] { handleOutputDone(); }),
    });
}
