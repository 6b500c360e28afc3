/*
 * Hosts one live terminal session: bytes from a stream or the host go through a UTF-8 splitter
 * into an output pump, which feeds the Terminal and schedules a frame of the TerminalView on each
 * slice. Input leaves the other way: keys and pastes come back from the view through the
 * terminal's output handler, pass the armed-Ctrl and copy-mode bookkeeping and reach the host's
 * onInput callback. An application-wide event filter tracks Shift and turns pointer events on the
 * view into copy-mode scrolling. The selection toolbar, its two handles and the paste prompt float
 * above the view inside one area widget and are placed by layoutOverlays from cached handle
 * positions.
 */
#include "lib/terminal/view/terminal_widget.h"

#include "lib/terminal/terminal_text.h"
#include "lib/terminal/view/terminal_controls.h"
#include "lib/terminal/view/terminal_links.h"
#include "lib/terminal/view/terminal_output_pump.h"
#include "lib/terminal/view/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Pointer id under which mouse presses are tracked in the same list as touch points.
constexpr int kMousePointer = -1;
// Pixels of scroll per arrow key sent in copy mode, for both the wheel and two-finger paths.
constexpr double kScrollStep = 30;
// The toolbar sits this many pixels up and to the left of the start handle, clamped at the area's
// edge.
constexpr int kToolbarOffset = 44;
// Vertical position of the paste prompt inside the area.
constexpr int kPromptTop = 16;

const QString kEsc = QStringLiteral("\x1b");

// The terminal area: the view fills it, the overlays float above it.
class TerminalArea : public QWidget {
public:
    using QWidget::QWidget;
    // Run after every resize; left empty until the widget has built all the overlays that it lays
    // out.
    std::function<void()> onResize;

protected:
    // The base handler runs first, so the callback already sees the area's new rect.
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        if (onResize) {
            onResize();
        }
    }
};

} // namespace

// The emulator starts at 80x24; the real size arrives later through the view's sizeChanged.
TerminalWidget::TerminalWidget(TerminalWidgetOptions options, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _terminal(80, 24, Terminal::kDefaultHistory) {
    // Created before the output handler is set, because that handler asks the pump whether it is
    // feeding.
    _pump = std::make_unique<TerminalOutputPump>(&_terminal);

    auto *area = new TerminalArea(this);
    _area = area;
    _view = new TerminalView(&_terminal, _area);
    TerminalTextStyle style;
    style.fontSize = _options.fontSize;
    _view->setTextStyle(style);

    // The shortcut map: the desktop map without Ctrl+A (it reaches the
    // host as 0x01, the GNU screen prefix), with Ctrl+Shift+V for paste.
    std::vector<TerminalShortcut> shortcuts = standardDesktopShortcuts();
    // Drops every Ctrl binding of A, including ones with further modifiers such as Shift.
    std::erase_if(shortcuts, [](const TerminalShortcut &s) {
        return s.key == Qt::Key_A && (s.modifiers & Qt::ControlModifier);
    });
    shortcuts.push_back({Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, TerminalAction::Paste});
    _view->setShortcuts(std::move(shortcuts));
    // Pastes from shortcuts pass false, so the bar's paste key stays visible.
    _view->setPasteHandler([this] { pasteFromClipboard(false); });

    // Returning true consumes the event: a Home press sends a lone ESC and the view does nothing
    // else with it.
    _view->setKeyHook([this](QKeyEvent *event) {
        if (event->type() == QEvent::KeyPress && event->key() == Qt::Key_Home) {
            emitInput(kEsc);
            return true;
        }
        return false;
    });

    // The handler serves two sources, told apart by the pump: while it feeds output, the text is
    // the terminal's reply; otherwise it is keyboard text or a paste coming back from the view.
    _terminal.setOutputHandler([this](const QString &text) {
        if (_pump->isFeeding()) {
            // The terminal's answer to a query in the output.
            emitInput(text);
        } else {
            // Routed through onKeyboardText so that an armed Ctrl is applied and copy mode is
            // marked as left.
            onKeyboardText(text);
        }
    });
    _terminal.setRawOutputHandler([this](const QByteArray &bytes) {
        if (_options.onRawInput) {
            _options.onRawInput(bytes);
        }
    });

    // Each slice the pump feeds schedules one repaint, so a flood is drawn slice by slice.
    connect(_pump.get(), &TerminalOutputPump::fed, _view, &TerminalView::scheduleFrame);
    connect(_view, &TerminalView::sizeChanged, this, [this](int cols, int rows) {
        if (_options.onResize) {
            _options.onResize(cols, rows);
        }
    });
    connect(_view, &TerminalView::tapped, this, [this](QPointF, TermPos cell) { onTerminalTap(cell); });
    connect(_view, &TerminalView::longPressEnded, this, &TerminalWidget::onLongPressUp);
    connect(_view, &TerminalView::selectionChanged, this, &TerminalWidget::onSelectionChanged);
    connect(_view, &TerminalView::focusGained, this, &TerminalWidget::checkClipboard);
    // When cells move on screen, the handles and toolbar follow the selection, but only while they
    // are shown.
    connect(_view, &TerminalView::cellsMoved, this, [this] {
        if (_overlayShown) {
            updateHandlePositions();
            layoutOverlays();
        }
    });

    _toolbar = new SelectionToolbar(_options.texts.copy, _area);
    _toolbar->hide();
    connect(_toolbar, &SelectionToolbar::copyTapped, this, [this] {
        copySelection();
        showOverlay(false);
    });
    connect(_toolbar, &SelectionToolbar::closeTapped, this, [this] {
        _terminal.clearSelection();
        showOverlay(false);
    });
    _startHandle = new HandleDot(true, _area);
    _endHandle = new HandleDot(false, _area);
    _startHandle->hide();
    _endHandle->hide();
    connect(_startHandle, &HandleDot::dragged, this, &TerminalWidget::onStartHandleDrag);
    connect(_endHandle, &HandleDot::dragged, this, &TerminalWidget::onEndHandleDrag);

    TerminalButton::Look promptLook;
    promptLook.background = QColor::fromRgba(0xFF0078D4);
    promptLook.pressed = promptLook.background.lighter(120);
    promptLook.foreground = Qt::white;
    promptLook.radius = 20;
    promptLook.height = 40;
    promptLook.sidePadding = 20;
    _pastePrompt = new TerminalButton(_options.texts.paste, promptLook, _area);
    _pastePrompt->setObjectName(QStringLiteral("pastePrompt"));
    _pastePrompt->hide();
    // The prompt's paste hides the bar's paste key (default argument), then hides the prompt.
    connect(_pastePrompt, &QAbstractButton::clicked, this, [this] {
        pasteFromClipboard();
        showPastePrompt(false);
    });

    // Installed only now, after the toolbar, handles and prompt exist, since layoutOverlays
    // dereferences all of them.
    area->onResize = [this] {
        _view->setGeometry(_area->rect());
        layoutOverlays();
    };

    // The bar is a child of the widget, not of the area, so overlays never cover it; the layout
    // puts it below.
    _bar = new SpecialKeysBar(_options.texts.keyPaste, this);
    connect(_bar, &SpecialKeysBar::keyTapped, this, &TerminalWidget::onBarKey);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stretch 1 gives the area all spare height; the bar keeps its natural height.
    layout->addWidget(_area, 1);
    layout->addWidget(_bar, 0);

    _menu = new TerminalContextMenu(this);
    connect(_menu, &TerminalContextMenu::copyChosen, this, &TerminalWidget::copySelection);
    connect(_menu, &TerminalContextMenu::pasteChosen, this, [this] { pasteFromClipboard(); });

    // One filter on the application serves as the pointer listener around
    // the view and tracks the Shift key wherever the keyboard focus is.
    qApp->installEventFilter(this);

    // _clipboardHasText starts false, so the bar's paste key is shown only if the clipboard
    // already holds text.
    checkClipboard();
    if (QInputMethod *im = QGuiApplication::inputMethod()) {
        // Keeps the visibility of the on-screen keyboard, which the Keyboard key toggles.
        _keyboardVisible = im->isVisible();
        connect(im, &QInputMethod::visibleChanged, this, [this] {
            _keyboardVisible = QGuiApplication::inputMethod()->isVisible();
        });
    }
    setFocusProxy(_view);
}

// The filter is removed first so no application event reaches a widget that is being torn down.
TerminalWidget::~TerminalWidget() {
    qApp->removeEventFilter(this);
    clearOutputStream();
    // The view refers to the terminal, which goes before the children.
    delete _area;
    _area = nullptr;
    // _view was owned by the area and is gone with it; nulling it makes later checks such as those
    // in the handle drags fail.
    _view = nullptr;
    // The handlers capture this and use _pump and _view; _pump is destroyed before _terminal, so
    // they are dropped first.
    _terminal.setOutputHandler(nullptr);
    _terminal.setRawOutputHandler(nullptr);
}

// ---- output ---------------------------------------------------------------------------

void TerminalWidget::connectStream(QObject *source, std::vector<QMetaObject::Connection> connections) {
    // Kept as a QPointer, so a destroyed source reads as no stream.
    _stream = source;
    _streamConnections = std::move(connections);
}

// Only the connections made for the current stream are cut; the screen and history stay.
void TerminalWidget::clearOutputStream() {
    for (const QMetaObject::Connection &c : _streamConnections) {
        QObject::disconnect(c);
    }
    _streamConnections.clear();
    // Bytes of a character the old stream cut off are dropped, so they cannot merge with the next
    // stream's first bytes.
    if (_stream || _splitter.pendingSize() > 0) {
        _splitter.discard();
    }
    _stream = nullptr;
}

void TerminalWidget::handleOutputChunk(const QByteArray &chunk) {
    // A large chunk that ends inside a character (or finishes one held from
    // the one before) is not copied: the pump feeds a part of it.
    Utf8ChunkSplitter::Split split = _splitter.split(chunk);
    // The head goes first, so a character held from the previous chunk is completed before the new
    // bytes, then the range from..to of the chunk itself follows.
    _pump->write(std::move(split.head));
    _pump->write(chunk, split.from, split.to);
}

// The splitter holds back a trailing partial character and returns the bytes that are ready.
void TerminalWidget::handleOutputChunk(QByteArrayView chunk) { _pump->write(_splitter.push(chunk)); }

// Notices pass through the pump, so they appear in order after the output already queued.
void TerminalWidget::writeNotice(const QString &text) { _pump->write(text.toUtf8()); }

void TerminalWidget::handleOutputError(const QString &errorText) {
    // Control characters are stripped from the error text, so it cannot carry escape sequences of
    // its own.
    writeNotice(QStringLiteral("\r\n\x1b[31mConnection error: ") + stripControlChars(errorText) +
                QStringLiteral("\x1b[0m\r\n"));
}

void TerminalWidget::handleOutputDone() {
    // Flushed first, so any leftover partial character appears before the closed line.
    _pump->write(_splitter.flush());
    writeNotice(QStringLiteral("\r\n\x1b[33mConnection closed\x1b[0m\r\n"));
}

// Counts both the pump's backlog and the bytes the splitter still holds.
qsizetype TerminalWidget::pendingOutput() const { return _pump->backlog() + _splitter.pendingSize(); }

// ---- parameters -------------------------------------------------------------------------

void TerminalWidget::setFontSize(double fontSize) {
    _options.fontSize = fontSize;
    // Starts from the view's current style, so only the font size changes.
    TerminalTextStyle style = _view->textStyle();
    style.fontSize = fontSize;
    _view->setTextStyle(style);
}

void TerminalWidget::setTexts(const TerminalTexts &texts) {
    _options.texts = texts;
    _bar->setPasteLabel(texts.keyPaste);
    _toolbar->setCopyLabel(texts.copy);
    _pastePrompt->setText(texts.paste);
    // Relaid out because the prompt's size hint, and so its centred position, depends on its text.
    layoutOverlays();
}

void TerminalWidget::setDeleteDetection(bool on) { _view->setDeleteDetection(on); }

bool TerminalWidget::contextMenuShown() const { return _menu->isVisible(); }

QString TerminalWidget::sessionPrefix() const {
    // Only "tmux" selects 0x02; any other value, "none" included, gives 0x01.
    return _options.sessionManager == QLatin1String("tmux") ? QStringLiteral("\x02") : QStringLiteral("\x01");
}

// ---- input ------------------------------------------------------------------------------

void TerminalWidget::emitInput(const QString &text) {
    // Empty text and a missing callback both send nothing.
    if (_options.onInput && !text.isEmpty()) {
        _options.onInput(text);
    }
}

void TerminalWidget::onKeyboardText(const QString &text) {
    // Typing resets the widget's copy-mode flag and scroll remainder; nothing is sent to leave
    // copy mode.
    _copyMode = false;
    _scrollAccumulator = 0;
    if (_ctrlArmed) {
        // Ctrl is disarmed before the check, so text it cannot apply to still uses up the armed
        // state.
        setCtrlArmed(false);
        if (text.size() == 1) {
            const char16_t code = text[0].unicode();
            // One character from 0x40 to 0x7E becomes its control code by keeping the low five
            // bits: 'c' (0x63) gives 0x03, '[' (0x5B) gives 0x1B.
            if (code >= 0x40 && code <= 0x7E) {
                emitInput(QString(QChar(char16_t(code & 0x1F))));
                return;
            }
        }
    }
    emitInput(text);
}

void TerminalWidget::sendKey(const QString &text) {
    // Bar keys disarm Ctrl without applying it to their own text.
    setCtrlArmed(false);
    _copyMode = false;
    _scrollAccumulator = 0;
    emitInput(text);
}

void TerminalWidget::setCtrlArmed(bool armed) {
    // The bar is updated only on a real change.
    if (_ctrlArmed != armed) {
        _ctrlArmed = armed;
        _bar->setCtrlArmed(armed);
    }
}

void TerminalWidget::onBarKey(SpecialKey key) {
    switch (key) {
    case SpecialKey::Paste:
        pasteFromClipboard();
        return;
    case SpecialKey::Keyboard:
        if (QInputMethod *im = QGuiApplication::inputMethod()) {
            // The cached visibility decides the toggle; before showing, the view takes focus so
            // the typed text reaches it.
            if (_keyboardVisible) {
                im->hide();
            } else {
                _view->setFocus(Qt::OtherFocusReason);
                im->show();
            }
        }
        return;
    case SpecialKey::Esc:
        sendKey(kEsc);
        return;
    case SpecialKey::Tab:
        // With Shift held the tab key sends the back-tab sequence CSI Z instead of a tab.
        sendKey(_shiftHeld ? QStringLiteral("\x1b[Z") : QStringLiteral("\t"));
        return;
    case SpecialKey::Ctrl:
        setCtrlArmed(!_ctrlArmed);
        return;
    case SpecialKey::Left:
        sendKey(QStringLiteral("\x1b[D"));
        return;
    case SpecialKey::Up:
        sendKey(QStringLiteral("\x1b[A"));
        return;
    case SpecialKey::Down:
        sendKey(QStringLiteral("\x1b[B"));
        return;
    case SpecialKey::Right:
        sendKey(QStringLiteral("\x1b[C"));
        return;
    case SpecialKey::Slash:
        sendKey(QStringLiteral("/"));
        return;
    case SpecialKey::Pipe:
        sendKey(QStringLiteral("|"));
        return;
    case SpecialKey::Return:
        sendKey(QStringLiteral("\r"));
        return;
    }
}

// ---- clipboard ---------------------------------------------------------------------------

void TerminalWidget::checkClipboard() {
    // The bar is told only when the presence of text changes, not on every check.
    const bool hasText = !QGuiApplication::clipboard()->text().isEmpty();
    if (hasText != _clipboardHasText) {
        _clipboardHasText = hasText;
        _bar->setPasteVisible(hasText);
    }
}

void TerminalWidget::pasteFromClipboard(bool hidesPasteKey) {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) {
        return;
    }
    // The paste comes back through onKeyboardText, where an armed Ctrl would turn a one-character
    // paste into a control code, so it is disarmed first.
    if (_ctrlArmed) {
        setCtrlArmed(false);
    }
    // Out through the terminal's output, as keyboard text.
    _view->paste(text);
    // After the paste the key is hidden; a later checkClipboard, such as on focus gain, shows it
    // again if text is still there.
    if (hidesPasteKey && _clipboardHasText) {
        _clipboardHasText = false;
        _bar->setPasteVisible(false);
    }
}

void TerminalWidget::copySelection() {
    // Without a selection or with an empty selected text the clipboard is left alone.
    if (!_terminal.selection()) {
        return;
    }
    const QString text = _terminal.selectedText();
    if (text.isEmpty()) {
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    // The selection is cleared after copying and the paste key refreshed, since the clipboard now
    // holds text.
    _terminal.clearSelection();
    checkClipboard();
}

void TerminalWidget::copyUrlToClipboard(const QString &url) {
    QGuiApplication::clipboard()->setText(url);
    checkClipboard();
    if (isVisible() && _options.onNotice) {
        // The notice is shown only while the widget is visible; without a copiedUrl formatter it
        // is the URL itself.
        _options.onNotice(_options.texts.copiedUrl ? _options.texts.copiedUrl(url) : url);
    }
}

// ---- taps, long presses, selection -----------------------------------------------------

void TerminalWidget::onTerminalTap(TermPos cell) {
    // A tap while the prompt is shown only dismisses it, even over a link.
    if (_promptShown) {
        showPastePrompt(false);
        return;
    }
    // Taps outside the rows 0 to totalRows-1 are ignored before any link lookup.
    if (cell.row < 0 || cell.row >= _terminal.totalRows()) {
        return;
    }
    if (std::optional<QString> url = linkAtCell(_terminal, cell)) {
        copyUrlToClipboard(*url);
    }
}

void TerminalWidget::onLongPressUp() {
    // After a long press the overlay and the prompt are exclusive: a selection gets the toolbar
    // and handles, no selection gets the paste prompt.
    if (_terminal.selection()) {
        updateHandlePositions();
        showOverlay(true);
        showPastePrompt(false);
    } else {
        showPastePrompt(true);
        showOverlay(false);
    }
}

void TerminalWidget::onSelectionChanged() {
    // Hides the overlay when the selection disappears by some other path.
    if (_overlayShown && !_terminal.selection()) {
        showOverlay(false);
    }
}

void TerminalWidget::updateHandlePositions() {
    const std::optional<TermSelection> selection = _terminal.selection();
    if (!selection) {
        return;
    }
    _startHandlePos = _view->pixelOf(selection->start);
    // The end handle sits at the right edge of the last cell, hence col + 1.
    _endHandlePos = _view->pixelOf(TermPos{selection->end.row, selection->end.col + 1});
}

void TerminalWidget::layoutOverlays() {
    if (_overlayShown) {
        // With the start handle at (30, 100) the toolbar goes to (0, 56): 30-44 clamps to 0 and
        // 100-44 gives 56.
        _toolbar->move(std::max(0, int(std::lround(_startHandlePos.x())) - kToolbarOffset),
                       std::max(0, int(std::lround(_startHandlePos.y())) - kToolbarOffset));
        // Handles are centred horizontally on their point and hang from it.
        _startHandle->move(int(std::lround(_startHandlePos.x())) - HandleDot::kWidth / 2,
                           int(std::lround(_startHandlePos.y())));
        _endHandle->move(int(std::lround(_endHandlePos.x())) - HandleDot::kWidth / 2,
                         int(std::lround(_endHandlePos.y())));
    }
    // The prompt is laid out even while hidden, centred horizontally at kPromptTop.
    const QSize prompt = _pastePrompt->sizeHint();
    _pastePrompt->setGeometry((_area->width() - prompt.width()) / 2, kPromptTop, prompt.width(), prompt.height());
}

void TerminalWidget::showOverlay(bool shown) {
    _overlayShown = shown;
    layoutOverlays();
    for (QWidget *w : {static_cast<QWidget *>(_toolbar), static_cast<QWidget *>(_startHandle),
                       static_cast<QWidget *>(_endHandle)}) {
        w->setVisible(shown);
        if (shown) {
            // Raised so the overlays stay above the view.
            w->raise();
        }
    }
}

void TerminalWidget::showPastePrompt(bool shown) {
    _promptShown = shown;
    layoutOverlays();
    _pastePrompt->setVisible(shown);
    if (shown) {
        _pastePrompt->raise();
    }
}

void TerminalWidget::onStartHandleDrag(QPointF anchor) {
    const std::optional<TermSelection> selection = _terminal.selection();
    if (!selection || !_view) {
        return;
    }
    // Handle positions are cell tops; adding half a cell height moves each point to the middle of
    // its row, so selectPixels picks the intended row. With 20-pixel cells both points move down
    // 10.
    const double half = _view->cellSize().height() / 2;
    // The opposite end stays fixed at the current selection end's right edge while the start is
    // dragged.
    const QPointF end = _view->pixelOf(TermPos{selection->end.row, selection->end.col + 1}) + QPointF(0, half);
    _terminal.selectPixels(_view->cellGeometry(), anchor + QPointF(0, half), end);
    updateHandlePositions();
    layoutOverlays();
}

void TerminalWidget::onEndHandleDrag(QPointF anchor) {
    const std::optional<TermSelection> selection = _terminal.selection();
    if (!selection || !_view) {
        return;
    }
    const double half = _view->cellSize().height() / 2;
    // The start stays fixed at the current selection start while the end is dragged.
    const QPointF start = _view->pixelOf(selection->start) + QPointF(0, half);
    _terminal.selectPixels(_view->cellGeometry(), start, anchor + QPointF(0, half));
    updateHandlePositions();
    layoutOverlays();
}

void TerminalWidget::showDesktopContextMenu(QPoint pos) {
    // The menu is told whether a selection exists, along with the labels.
    _menu->popup(pos, _terminal.selection().has_value(), _options.texts.copy, _options.texts.paste);
}

// ---- copy mode ------------------------------------------------------------------------------

void TerminalWidget::shiftScrollWheel(double dy) {
    // Without a session manager there is no copy mode, so the wheel does nothing here.
    if (_options.sessionManager == QLatin1String("none")) {
        return;
    }
    // The first notch only sends the prefix and '[' to enter copy mode; no arrows go with it.
    if (!_copyMode) {
        emitInput(sessionPrefix() + QLatin1Char('['));
        _copyMode = true;
        return;
    }
    // dy of -95 gives lround(3.17) = 3 Up keys; dy of 5 rounds to 0 and is raised to 1; large
    // flicks are capped at 10.
    const int n = std::clamp(int(std::lround(std::abs(dy) / kScrollStep)), 1, 10);
    const QString step = dy >= 0 ? QStringLiteral("\x1b[B") : QStringLiteral("\x1b[A");
    for (int i = 0; i < n; ++i) {
        emitInput(step);
    }
}

// Unlike the wheel, positive dy (fingers moving down) sends Up, and movement accumulates so small
// moves add up.
void TerminalWidget::twoFingerScroll(double dy) {
    if (_options.sessionManager == QLatin1String("none")) {
        return;
    }
    if (!_copyMode) {
        emitInput(sessionPrefix() + QLatin1Char('['));
        _copyMode = true;
        _scrollAccumulator = 0;
    }
    // With an accumulator of 0 and dy of 75, two Up keys go out and 15 stays for the next move.
    _scrollAccumulator += dy;
    while (_scrollAccumulator >= kScrollStep) {
        emitInput(QStringLiteral("\x1b[A"));
        _scrollAccumulator -= kScrollStep;
    }
    while (_scrollAccumulator <= -kScrollStep) {
        emitInput(QStringLiteral("\x1b[B"));
        _scrollAccumulator += kScrollStep;
    }
}

void TerminalWidget::pointerDown(int id, QPointF pos) {
    // The count is clamped to 0..99 and kept apart from the list, which holds one entry per id.
    _pointerCount = std::clamp(_pointerCount + 1, 0, 99);
    // A second press of an id already in the list replaces its entry instead of adding one.
    std::erase_if(_pointers, [id](const auto &p) { return p.first == id; });
    _pointers.emplace_back(id, pos);
    // As a second pointer lands, the keyboard is hidden at once and again on the next turn of the
    // event loop if two pointers are still down.
    if (_pointerCount == 2) {
        _scrollAccumulator = 0;
        if (QInputMethod *im = QGuiApplication::inputMethod()) {
            im->hide();
        }
        QTimer::singleShot(0, this, [this] {
            if (_pointerCount >= 2) {
                if (QInputMethod *im = QGuiApplication::inputMethod()) {
                    im->hide();
                }
            }
        });
    }
}

void TerminalWidget::pointerMove(int id, QPointF pos) {
    auto it = std::find_if(_pointers.begin(), _pointers.end(), [id](const auto &p) { return p.first == id; });
    if (it == _pointers.end()) {
        return;
    }
    const double dy = pos.y() - it->second.y();
    // Only the pointer that went down first drives the scroll, so two moving fingers do not count
    // twice.
    const bool first = it == _pointers.begin();
    it->second = pos;
    if (_pointerCount >= 2 && first && dy != 0) {
        twoFingerScroll(dy);
    }
}

void TerminalWidget::pointerUp(int id) {
    _pointerCount = std::clamp(_pointerCount - 1, 0, 99);
    std::erase_if(_pointers, [id](const auto &p) { return p.first == id; });
    // The remainder is dropped once fewer than two pointers are down, so it does not carry into
    // the next gesture; copy mode stays on.
    if (_pointerCount < 2) {
        _scrollAccumulator = 0;
    }
}

// ---- events -----------------------------------------------------------------------------------

bool TerminalWidget::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    // Shift is tracked from key events anywhere in the application; the events always continue to
    // their targets.
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Shift) {
            _shiftHeld = type == QEvent::KeyPress;
        }
        return false;
    }
    // A Shift release can be missed while the application is inactive, so deactivation clears it.
    if (type == QEvent::ApplicationDeactivate) {
        _shiftHeld = false;
        return false;
    }
    if (watched != _view) {
        return false;
    }
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Only the right button alone opens the menu, at the press point mapped into this widget.
        if (mouse->buttons() == Qt::RightButton) {
            showDesktopContextMenu(_view->mapTo(this, mouse->position()).toPoint());
        } else if (type == QEvent::MouseButtonPress || _pointers.empty()) {
            pointerDown(kMousePointer, mouse->position());
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() != Qt::NoButton) {
            pointerMove(kMousePointer, mouse->position());
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The pointer is released only when no buttons remain held.
        if (mouse->buttons() == Qt::NoButton) {
            pointerUp(kMousePointer);
        }
        break;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto *touch = static_cast<QTouchEvent *>(event);
        for (const QEventPoint &p : touch->points()) {
            switch (p.state()) {
            case QEventPoint::Pressed:
                pointerDown(p.id(), _view->mapFromGlobal(p.globalPosition()));
                break;
            case QEventPoint::Updated:
                pointerMove(p.id(), _view->mapFromGlobal(p.globalPosition()));
                break;
            case QEventPoint::Released:
                pointerUp(p.id());
                break;
            default:
                break;
            }
        }
        break;
    }
    case QEvent::TouchCancel: {
        // Each pointerUp removes the last entry, so the loop releases every tracked pointer once.
        for (size_t n = _pointers.size(); n > 0; --n) {
            pointerUp(_pointers.back().first);
        }
        break;
    }
    case QEvent::Wheel:
        if (_shiftHeld) {
            // The wheel delta is converted to pixels with the cell height before it is scaled to
            // arrow keys.
            shiftScrollWheel(wheelScrollPixels(static_cast<QWheelEvent *>(event), _view->cellSize().height()));
        }
        break;
    default:
        break;
    }
    // The filter never consumes view events, so the view still handles every one of them.
    return false;
}

void TerminalWidget::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Focus is requested once, deferred to the next turn of the event loop, and only if the widget
    // is still visible then.
    if (!_focusRequested) {
        _focusRequested = true;
        QTimer::singleShot(0, this, [this] {
            if (isVisible()) {
                _view->setFocus(Qt::OtherFocusReason);
            }
        });
    }
}
