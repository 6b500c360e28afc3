/*
 * Builds the touch controls drawn over a terminal view: a horizontally scrollable bar of special
 * keys, a floating copy/close toolbar for a selection, the draggable handles at a selection's two
 * ends, and an in-window context menu. All of them use TerminalButton, which paints from a Look
 * (colours, radius, font size, padding, height) and sizes itself from its text. After a label or
 * look changes, the owner's relayout places the siblings again. These widgets report what the user
 * did only through signals such as keyTapped, copyTapped, dragged and pasteChosen; colours come
 * from the constants below, and icons come from the family terminalIconFamily finds.
 */
#include "lib/terminal/view/terminal_controls.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr QRgb kBarBackground = 0xFF2A2A2A;
constexpr QRgb kKeyColor = 0xFF3C3C3C;
constexpr QRgb kKeyHighlighted = 0xFF0078D4;
constexpr QRgb kKeyLabel = 0xFFCCCCCC;
constexpr QRgb kKeyLabelHighlighted = 0xFFFFFFFF;
constexpr QRgb kHandleColor = 0xFF2979FF;
constexpr QRgb kSurface = 0xFF2D2D2D;
constexpr QRgb kSurfacePressed = 0xFF3C3C3C;
constexpr QRgb kSurfaceBorder = 0xFF444444;
constexpr QRgb kOnSurface = 0xFFE0E0E0;

constexpr int kBarMargin = 6;
constexpr int kKeySpacing = 6;
// A key leaves kBarMargin free above and below inside the bar's fixed height.
constexpr int kKeyHeight = SpecialKeysBar::kHeight - 2 * kBarMargin;

// Glyphs of the icon font.
const QString kIconKeyboard = QString(QChar(0xe312));
const QString kIconLeft = QString(QChar(0xe314));
const QString kIconUp = QString(QChar(0xe316));
const QString kIconDown = QString(QChar(0xe313));
const QString kIconRight = QString(QChar(0xe315));
const QString kIconReturn = QString(QChar(0xe31b));
const QString kIconClose = QString(QChar(0xe5cd));

// The generic monospace family is the fallback when the first family is missing. The size is set
// in pixels, so labels follow the key heights directly.
QFont monoLabelFont(int pixels) {
    QFont font;
    font.setFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("monospace")});
    font.setStyleStrategy(QFont::PreferNoShaping); // no ligatures: keys read as written
    font.setPixelSize(pixels);
    return font;
}

// The rounded panel behind the toolbar and the menu.
void paintSurface(QWidget *widget, double radius) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(kSurfaceBorder), 1));
    painter.setBrush(QColor::fromRgba(kSurface));
    // The half-pixel inset puts the 1 px border on pixel centres inside the widget, so
    // antialiasing does not clip it at the edges.
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// Holds the menu's items and paints the surface, while the menu widget around it spans the host
// and catches presses outside the panel.
class MenuPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { paintSurface(this, 4); }
};

} // namespace

QString terminalIconFamily() {
    // Resolved once per process by a function-local static. An installed family of the wanted name
    // comes first, then the font file at a fixed system path. If both fail, the wanted name is
    // still returned, so Qt substitutes a font.
    static const QString family = [] {
        const QString wanted = QStringLiteral("Material Icons");
        if (QFontDatabase::families().contains(wanted)) {
            return wanted;
        }
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) {
                return families.first();
            }
        }
        return wanted;
    }();
    return family;
}

// ---- TerminalButton ----------------------------------------------------------------

TerminalButton::TerminalButton(const QString &text, const Look &look, QWidget *parent)
    : QAbstractButton(parent), _look(look) {
    setText(text);
    // A tapped button does not take keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void TerminalButton::setLook(const Look &look) {
    _look = look;
    // updateGeometry only informs layouts; owners that place buttons by hand call their own
    // relayout.
    updateGeometry();
    update();
}

QFont TerminalButton::buttonFont() const {
    if (_look.icon) {
        QFont font(terminalIconFamily());
        font.setPixelSize(_look.fontPixels);
        // With font merging off, a glyph missing from the icon font is not drawn from another
        // font.
        font.setStyleStrategy(QFont::NoFontMerging);
        return font;
    }
    return monoLabelFont(_look.fontPixels);
}

void TerminalButton::setHighlighted(bool highlighted) {
    if (_highlighted != highlighted) {
        _highlighted = highlighted;
        update();
    }
}

QSize TerminalButton::sizeHint() const {
    const QFontMetricsF metrics(buttonFont());
    // Icons are treated as square, fontPixels wide; text is measured.
    const double textWidth = _look.icon ? _look.fontPixels : metrics.horizontalAdvance(text());
    // The width is the text width rounded up, plus padding on both sides, and at least minWidth.
    // For example, a 30.4 px label with padding 10 gives 31 + 20 = 51.
    const int w = std::max(_look.minWidth, int(std::ceil(textWidth)) + 2 * _look.sidePadding);
    return QSize(w, _look.height);
}

void TerminalButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A held or highlighted button uses the pressed colour only when its look sets one.
    const QColor bg = (isDown() || _highlighted) && _look.pressed.isValid() ? _look.pressed : _look.background;
    // An invalid or fully transparent background is not painted, so the surface beneath shows
    // through.
    if (bg.isValid() && bg.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(bg);
        painter.drawRoundedRect(QRectF(rect()), _look.radius, _look.radius);
    }
    painter.setPen(_look.foreground);
    painter.setFont(buttonFont());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- KeyButton -------------------------------------------------------------------------

KeyButton::KeyButton(const QString &label, bool icon, bool large, QWidget *parent)
    : TerminalButton(label, lookFor(icon, large, false), parent), _icon(icon), _large(large) {}

// The pressed colour is the base made 30% lighter. Large keys (the arrows and Return) get a bigger
// icon and wider padding; text keys use 13 px whatever the size.
TerminalButton::Look KeyButton::lookFor(bool icon, bool large, bool highlighted) {
    Look look;
    look.background = QColor::fromRgba(highlighted ? kKeyHighlighted : kKeyColor);
    look.pressed = look.background.lighter(130);
    look.foreground = QColor::fromRgba(highlighted ? kKeyLabelHighlighted : kKeyLabel);
    look.radius = 6;
    look.icon = icon;
    look.fontPixels = icon ? (large ? 20 : 16) : 13;
    look.sidePadding = large ? 14 : 10;
    look.height = kKeyHeight;
    return look;
}

// Rebuilds the look with the highlighted colours. The early return avoids a needless geometry
// update and repaint.
void KeyButton::setHighlighted(bool on) {
    if (on == _highlighted) {
        return;
    }
    _highlighted = on;
    setLook(lookFor(_icon, _large, on));
}

// ---- SpecialKeysBar -------------------------------------------------------------------

SpecialKeysBar::SpecialKeysBar(const QString &pasteLabel, QWidget *parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    // The bar keeps a fixed height and takes whatever width it is given; the keys scroll inside
    // it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    struct Spec {
        SpecialKey key;
        const char *name;
        QString label;
        bool icon;
        bool large;
    };
    // The table order is the left-to-right order of the keys. The object names let each key be
    // found by name.
    const Spec specs[] = {
        {SpecialKey::Paste, "terminalKeyPaste", pasteLabel, false, false},
        {SpecialKey::Keyboard, "terminalKeyKeyboard", kIconKeyboard, true, false},
        {SpecialKey::Esc, "terminalKeyEsc", QStringLiteral("ESC"), false, false},
        {SpecialKey::Tab, "terminalKeyTab", QStringLiteral("TAB"), false, false},
        {SpecialKey::Ctrl, "terminalKeyCtrl", QStringLiteral("CTRL"), false, false},
        {SpecialKey::Left, "terminalKeyLeft", kIconLeft, true, true},
        {SpecialKey::Up, "terminalKeyUp", kIconUp, true, true},
        {SpecialKey::Down, "terminalKeyDown", kIconDown, true, true},
        {SpecialKey::Right, "terminalKeyRight", kIconRight, true, true},
        {SpecialKey::Slash, "terminalKeySlash", QStringLiteral("/"), false, false},
        {SpecialKey::Pipe, "terminalKeyPipe", QStringLiteral("|"), false, false},
        {SpecialKey::Return, "terminalKeyReturn", kIconReturn, true, true},
    };
    for (const Spec &spec : specs) {
        auto *button = new KeyButton(spec.label, spec.icon, spec.large, this);
        button->setObjectName(QString::fromLatin1(spec.name));
        const SpecialKey key = spec.key;
        // The key is captured by value, because spec refers to the loop's array element.
        connect(button, &QAbstractButton::clicked, this, [this, key] { emit keyTapped(key); });
        _keys.emplace_back(key, button);
    }
    // Paste starts hidden until setPasteVisible shows it, and relayout skips hidden keys.
    button(SpecialKey::Paste)->setVisible(false);
    relayout();
}

// A linear search over the keys; a key missing from the table gives nullptr.
KeyButton *SpecialKeysBar::button(SpecialKey key) const {
    for (const auto &[k, b] : _keys) {
        if (k == key) {
            return b;
        }
    }
    return nullptr;
}

void SpecialKeysBar::setPasteLabel(const QString &label) {
    button(SpecialKey::Paste)->setText(label);
    relayout();
}

void SpecialKeysBar::setPasteVisible(bool visible) {
    KeyButton *paste = button(SpecialKey::Paste);
    // isVisibleTo reads the button's own state relative to the bar, so this also works while the
    // bar is hidden; the layout changes only when that state changes.
    if (paste->isVisibleTo(this) != visible) {
        paste->setVisible(visible);
        relayout();
    }
}

void SpecialKeysBar::setCtrlArmed(bool armed) { button(SpecialKey::Ctrl)->setHighlighted(armed); }

// At least 100 px wide, even when the keys take less.
QSize SpecialKeysBar::sizeHint() const { return QSize(std::max(_contentWidth, 100), kHeight); }

// Places the visible keys left to right from kBarMargin, kKeySpacing apart, each centred
// vertically, shifted left by the scroll _offset. For example, keys 50 and 60 wide end at x = 6 +
// 56 + 66 = 128, so _contentWidth = 128 − 6 + 6 = 128.
void SpecialKeysBar::relayout() {
    int x = kBarMargin;
    for (const auto &[key, b] : _keys) {
        if (!b->isVisibleTo(this)) {
            continue;
        }
        const QSize hint = b->sizeHint();
        b->setGeometry(x - _offset, (kHeight - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width() + kKeySpacing;
    }
    _contentWidth = x - kKeySpacing + kBarMargin;
    // When the bar has grown or keys have been hidden, the old offset can exceed the new maximum.
    // It is clamped, and the layout is redone once; the content width does not depend on the
    // offset, so the second pass keeps it.
    const int maxOffset = std::max(0, _contentWidth - width());
    if (_offset > maxOffset) {
        _offset = maxOffset;
        relayout();
    }
}

void SpecialKeysBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kBarBackground));
}

void SpecialKeysBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Scrolls along whichever axis moved more. Pixel deltas are used as they are, and angle deltas are
// halved, so a standard notch of 120 moves 60 px.
void SpecialKeysBar::wheelEvent(QWheelEvent *event) {
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    int delta = 0;
    if (!pixels.isNull()) {
        delta = std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y();
    } else {
        delta = (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 2;
    }
    const int maxOffset = std::max(0, _contentWidth - width());
    // A positive delta lowers the offset and moves the keys right; the result stays within [0,
    // maxOffset].
    const int offset = std::clamp(_offset - delta, 0, maxOffset);
    if (offset != _offset) {
        _offset = offset;
        relayout();
    }
    // The event is always accepted, so the wheel does not also reach the parent.
    event->accept();
}

// ---- SelectionToolbar -------------------------------------------------------------------

SelectionToolbar::SelectionToolbar(const QString &copyLabel, QWidget *parent) : QWidget(parent) {
    // Only the foreground and the pressed colour are set, so the panel drawn by paintSurface shows
    // behind the buttons until one is pressed. The close button copies the text look and changes
    // only its icon font size and padding.
    TerminalButton::Look text;
    text.foreground = QColor::fromRgba(kOnSurface);
    text.pressed = QColor::fromRgba(kSurfacePressed);
    text.radius = 4;
    text.fontPixels = 14;
    text.height = 40;
    _copy = new TerminalButton(copyLabel, text, this);
    _copy->setObjectName(QStringLiteral("actionCopy"));
    TerminalButton::Look icon = text;
    icon.icon = true;
    icon.fontPixels = 18;
    icon.sidePadding = 11;
    _close = new TerminalButton(kIconClose, icon, this);
    _close->setObjectName(QStringLiteral("selectionClose"));
    connect(_copy, &QAbstractButton::clicked, this, &SelectionToolbar::copyTapped);
    connect(_close, &QAbstractButton::clicked, this, &SelectionToolbar::closeTapped);
    relayout();
}

void SelectionToolbar::setCopyLabel(const QString &label) {
    _copy->setText(label);
    relayout();
}

// A 2 px inset sits on every side, with a 1 px gap between the buttons for the divider. For
// example, copy 60 × 40 and close 40 × 40 give a 105 × 44 toolbar.
void SelectionToolbar::relayout() {
    const QSize copy = _copy->sizeHint();
    const QSize close = _close->sizeHint();
    _copy->setGeometry(2, 2, copy.width(), copy.height());
    _close->setGeometry(2 + copy.width() + 1, 2, close.width(), close.height());
    resize(copy.width() + 1 + close.width() + 4, copy.height() + 4);
}

void SelectionToolbar::paintEvent(QPaintEvent *) {
    paintSurface(this, 8);
    QPainter painter(this);
    // The divider fills the 1 px gap after the copy button and stops 10 px short of the top and
    // the bottom.
    const int x = _copy->geometry().right() + 1;
    painter.fillRect(QRect(x, 10, 1, height() - 20), QColor::fromRgba(kSurfaceBorder));
}

// ---- HandleDot ------------------------------------------------------------------------

HandleDot::HandleDot(bool isStart, QWidget *parent) : QWidget(parent), _isStart(isStart) {
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::SizeHorCursor);
    setObjectName(isStart ? QStringLiteral("selectionStartHandle") : QStringLiteral("selectionEndHandle"));
}

void HandleDot::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kHandleColor));
    const double cx = kWidth / 2.0;
    const double radius = 8;
    // The start handle has its dot at the top with the stem below it; the end handle has its stem
    // from the top down to a dot at the bottom.
    const double dotY = _isStart ? radius : kHeight - radius;
    // The stem is 3 px wide and centred on the dot.
    painter.drawRect(QRectF(cx - 1.5, _isStart ? dotY : 0, 3, _isStart ? kHeight - dotY : dotY));
    painter.drawEllipse(QPointF(cx, dotY), radius, radius);
}

void HandleDot::mousePressEvent(QMouseEvent *event) {
    event->accept();
    // The grab point inside the handle is remembered, so a drag keeps the same offset from the
    // pointer.
    _grab = event->position();
}

void HandleDot::mouseMoveEvent(QMouseEvent *event) {
    event->accept();
    if (event->buttons() & Qt::LeftButton) {
        // Where the top of the stem goes: the handle moves with the pointer
        // from wherever it was grabbed.
        emit dragged(mapToParent(event->position() - _grab + QPointF(kWidth / 2.0, 0)));
    }
}

// ---- TerminalContextMenu --------------------------------------------------------------

TerminalContextMenu::TerminalContextMenu(QWidget *parent) : QWidget(parent) {
    // The menu is an overlay over its host that catches outside presses, while its items sit in
    // the MenuPanel. StrongFocus lets it take the keys while it shows, and the filter on the
    // parent lets it follow the host's resizes.
    setObjectName(QStringLiteral("terminalContextMenu"));
    setFocusPolicy(Qt::StrongFocus);
    hide();
    _panel = new MenuPanel(this);
    TerminalButton::Look item;
    item.foreground = QColor::fromRgba(kOnSurface);
    item.pressed = QColor::fromRgba(kSurfacePressed);
    item.fontPixels = 14;
    item.height = kItemHeight;
    item.sidePadding = 16;
    item.minWidth = 112;
    _copy = new TerminalButton(QString(), item, _panel);
    _copy->setObjectName(QStringLiteral("actionCopy"));
    _paste = new TerminalButton(QString(), item, _panel);
    _paste->setObjectName(QStringLiteral("actionPaste"));
    // dismiss runs before the signal, so focus is back first, and a handler that opens the menu
    // again is not closed afterwards.
    connect(_copy, &QAbstractButton::clicked, this, [this] {
        dismiss();
        emit copyChosen();
    });
    connect(_paste, &QAbstractButton::clicked, this, [this] {
        dismiss();
        emit pasteChosen();
    });
    parent->installEventFilter(this);
}

void TerminalContextMenu::popup(QPoint pos, bool withCopy, const QString &copyLabel, const QString &pasteLabel) {
    _copy->setText(copyLabel);
    _paste->setText(pasteLabel);
    _copy->setVisible(withCopy);
    // No item is preselected; the first Down picks the first item and the first Up picks the last.
    setCurrent(nullptr);
    // Both items take the width of the wider one, stacked below 4 px of padding, with 4 px more
    // below them.
    const int width = std::max(_copy->sizeHint().width(), _paste->sizeHint().width());
    int y = 4;
    if (withCopy) {
        _copy->setGeometry(0, y, width, kItemHeight);
        y += kItemHeight;
    }
    _paste->setGeometry(0, y, width, kItemHeight);
    y += kItemHeight + 4;
    QWidget *host = parentWidget();
    setGeometry(host->rect());
    // The panel is kept inside the host. For example, in a host 300 wide with the panel 120 wide,
    // pos.x 250 becomes 180.
    const int x = std::clamp(pos.x(), 0, std::max(0, host->width() - width));
    const int top = std::clamp(pos.y(), 0, std::max(0, host->height() - y));
    _panel->setGeometry(x, top, width, y);
    // Focus is recorded only on the first show, so popping up again while open does not record the
    // menu itself.
    if (!isVisible()) {
        QWidget *focused = QApplication::focusWidget();
        _focusBefore = focused != this ? focused : nullptr;
    }
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
}

void TerminalContextMenu::dismiss() {
    // Focus goes back only if the menu held it, so a widget that took focus meanwhile keeps it.
    const bool hadFocus = hasFocus();
    hide();
    setCurrent(nullptr);
    if (hadFocus && _focusBefore) {
        _focusBefore->setFocus(Qt::PopupFocusReason);
    }
    _focusBefore = nullptr;
}

QAbstractButton *TerminalContextMenu::currentItem() const { return _current; }

std::vector<TerminalButton *> TerminalContextMenu::shownItems() const {
    std::vector<TerminalButton *> items;
    for (TerminalButton *item : {_copy, _paste}) {
        // Visibility is judged relative to the panel, so copy drops out when popup hid it.
        if (item->isVisibleTo(_panel)) {
            items.push_back(item);
        }
    }
    return items;
}

void TerminalContextMenu::setCurrent(TerminalButton *item) {
    if (_current) {
        _current->setHighlighted(false);
    }
    _current = item;
    if (_current) {
        _current->setHighlighted(true);
    }
}

// Without a current item, a positive step picks the first item and any other step the last.
// Otherwise it wraps around: with two items, 1 + 1 gives 0 and 0 − 1 gives ((−1 % 2) + 2) % 2 = 1.
void TerminalContextMenu::moveCurrent(int step) {
    const std::vector<TerminalButton *> items = shownItems();
    if (items.empty()) {
        return;
    }
    const auto at = std::find(items.begin(), items.end(), _current);
    int index;
    if (at == items.end()) {
        index = step > 0 ? 0 : int(items.size()) - 1;
    } else {
        const int n = int(items.size());
        index = ((int(at - items.begin()) + step) % n + n) % n;
    }
    setCurrent(items[size_t(index)]);
}

bool TerminalContextMenu::event(QEvent *event) {
    // Every key is the menu's while it shows: none becomes a shortcut of the
    // window, Tab moves no focus.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // KeyPress goes straight to keyPressEvent, so QWidget::event never handles Tab or Backtab to
    // move focus.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QWidget::event(event);
}

void TerminalContextMenu::keyPressEvent(QKeyEvent *event) {
    event->accept();
    switch (event->key()) {
    case Qt::Key_Escape:
        dismiss();
        break;
    case Qt::Key_Up:
        moveCurrent(-1);
        break;
    case Qt::Key_Down:
        moveCurrent(1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Clicking runs the item's handler, which dismisses the menu and emits the matching
        // signal.
        if (TerminalButton *item = _current) {
            item->click();
        }
        break;
    default:
        break;
    }
}

void TerminalContextMenu::mousePressEvent(QMouseEvent *event) {
    // A press outside the panel closes the menu and does nothing else.
    event->accept();
    dismiss();
}

// Keeps the overlay covering the host when the host resizes while the menu shows; the panel keeps
// its place. Returning false still lets the host handle the event.
bool TerminalContextMenu::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
    }
    return false;
}
