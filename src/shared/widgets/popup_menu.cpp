/*
 * Shows a menu as a layer inside the anchor's window instead of a separate popup window:
 * PopupMenu::open() creates a PopupMenuLayer over the whole window, builds one PopupMenuEntry
 * button per item on a rounded panel and places the panel so the current entry lies over the
 * anchor. The layer closes the menu on a press that no entry takes, on Escape and when the window
 * resizes; choosing an entry closes first and then emits triggered with the item's index and
 * value. A menu has at most one layer at a time, held through a guarded pointer that close()
 * clears before the layer is deleted later. PopupMenuButton opens its menu on click, and Dropdown
 * puts this menu in place of the combo box's popup, copying its items each time it opens.
 */
#include "shared/widgets/popup_menu.h"

#include "shared/theme_controller.h"
#include "shared/widgets/themed.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPanelPadding = 8; // above the first and below the last entry
constexpr int kSidePadding = 12;
constexpr int kIconSize = 24;
constexpr int kIconGap = 12;
constexpr int kEdgeMargin = 8; // least room between the panel and the window's edges

class MenuPanel : public QWidget {
public:
    explicit MenuPanel(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("popupMenu"));
        onThemeChange(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const Theme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Inset by half a pixel so the 1-pixel outline falls on whole pixels inside the widget
        // instead of being cut at its edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::menuRadius, Theme::menuRadius);
        p.fillPath(path, t.menuColor());
        p.setPen(QPen(withOpacity(t.colors.outlineVariant, 0.6), 1));
        p.drawPath(path);
    }
};

} // namespace

// One entry: icon and label, highlighted while hovered or focused.
class PopupMenuEntry : public QAbstractButton {
public:
    PopupMenuEntry(const QString &label, std::optional<MaterialIcon> icon, bool checked, QWidget *parent)
        : QAbstractButton(parent), _icon(icon), _checked(checked) {
        setText(label);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        onThemeChange(this, [this] { update(); });
    }

    int preferredWidth() const {
        // The width that shows the whole label; build() takes the largest of these. With no icon
        // and a label 100.2 pixels wide: 12 * 2 + 0 + 101 = 125.
        const QFontMetricsF metrics(currentTheme().text.bodyLarge.font());
        return kSidePadding * 2 + iconPart() + static_cast<int>(std::ceil(metrics.horizontalAdvance(text())));
    }

    // The label as painted in the entry's width.
    QString shownText() const {
        const QFont font = currentTheme().text.bodyLarge.font();
        const int room = width() - iconPart() - 2 * kSidePadding;
        // Uses the same fractional measure as preferredWidth(), so an entry at its preferred
        // width, whose room is at least the label's width rounded up, never gets an ellipsis.
        if (QFontMetricsF(font).horizontalAdvance(text()) <= room) {
            return text();
        }
        return QFontMetrics(font).elidedText(text(), Qt::ElideRight, room);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const Theme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Hover and focus share one tint of onSurface; a press deepens it from 8 % to 12 %.
        if (hasFocus() || underMouse()) {
            p.fillRect(rect(), withOpacity(t.colors.onSurface, isDown() ? 0.12 : 0.08));
        }
        int x = kSidePadding;
        if (_icon) {
            p.setFont(materialIconFont(kIconSize));
            // In radio mode only the current entry's mark takes the primary colour.
            p.setPen(_checked ? t.colors.primary : t.colors.onSurfaceVariant);
            p.drawText(QRect(x, (height() - kIconSize) / 2, kIconSize, kIconSize), Qt::AlignCenter,
                       materialIconText(*_icon));
            x += kIconSize + kIconGap;
        }
        const QFont font = t.text.bodyLarge.font();
        p.setFont(font);
        p.setPen(t.colors.onSurface);
        const QRect textRect(x, 0, width() - x - kSidePadding, height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip, shownText());
    }
    // The highlight depends on underMouse() and hasFocus(), so each change of hover or focus
    // repaints.
    void enterEvent(QEnterEvent *event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }
    void focusInEvent(QFocusEvent *event) override {
        QAbstractButton::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }

private:
    int iconPart() const { return _icon ? kIconSize + kIconGap : 0; }

    std::optional<MaterialIcon> _icon;
    bool _checked;
};

// The layer over the whole window that holds the panel and closes the menu
// on a press outside it.
class PopupMenuLayer : public QWidget {
public:
    PopupMenuLayer(PopupMenu *menu, QWidget *window) : QWidget(window), _menu(menu) {
        setObjectName(QStringLiteral("popupMenuLayer"));
        // Nothing is filled behind the layer, so the window stays visible around the panel.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
        _panel = new MenuPanel(this);
        // Watching the window lets a resize close the menu.
        window->installEventFilter(this);
    }

    QWidget *panel() const { return _panel; }
    QList<PopupMenuEntry *> entries() const { return _entries; }

    void build(const QList<PopupMenuItem> &items, bool radio, int current, int minimumWidth) {
        // The panel is as wide as its widest entry and at least minWidth and the caller's minimum,
        // but no wider than the window less both edge margins, unless that is below minWidth,
        // which then wins.
        int width = std::max(PopupMenu::minWidth, minimumWidth);
        for (int i = 0; i < items.size(); ++i) {
            const PopupMenuItem &item = items[i];
            std::optional<MaterialIcon> icon = item.icon;
            if (radio) {
                // Radio mode puts a checked or unchecked mark in place of any item icon.
                icon = i == current ? MaterialIcon::radio_button_checked : MaterialIcon::radio_button_unchecked;
            }
            auto *entry = new PopupMenuEntry(item.label, icon, radio && i == current, _panel);
            entry->setObjectName(item.objectName.isEmpty() ? QStringLiteral("popupMenuItem%1").arg(i)
                                                           : item.objectName);
            // Clicks go through choose(), which checks the index and closes before emitting.
            connect(entry, &QAbstractButton::clicked, this, [this, i] { _menu->choose(i); });
            // Lets handleKey() see arrows, Tab and Enter before the entry does.
            entry->installEventFilter(this);
            _entries.append(entry);
            width = std::max(width, entry->preferredWidth());
        }
        _panelWidth = std::min(width, std::max(PopupMenu::minWidth, parentWidget()->width() - 2 * kEdgeMargin));
    }

    // Places the panel at the anchor and focuses the current entry.
    void place(QWidget *anchor, int current) {
        QWidget *window = parentWidget();
        setGeometry(window->rect());
        const int count = static_cast<int>(_entries.size());
        // Every entry has the same height, so three entries need 2 * 8 + 3 * itemHeight.
        const int height = kPanelPadding * 2 + count * PopupMenu::itemHeight;
        for (int i = 0; i < count; ++i) {
            _entries[i]->setGeometry(0, kPanelPadding + i * PopupMenu::itemHeight, _panelWidth,
                                     PopupMenu::itemHeight);
        }
        const QRect a(anchor->mapTo(window, QPoint(0, 0)), anchor->size());
        // Right-aligned with an anchor in the right half of the window,
        // left-aligned otherwise; the current entry over the anchor.
        int x = a.center().x() > window->width() / 2 ? a.right() + 1 - _panelWidth : a.left();
        // A current index out of range is clamped to a real row, so with none chosen (-1) the
        // first row lies over the anchor.
        const int row = std::clamp(current, 0, std::max(0, count - 1));
        // Moves the panel up by the distance from its top to the middle of that row, so the row's
        // middle meets the anchor's middle.
        int y = a.center().y() - (kPanelPadding + row * PopupMenu::itemHeight + PopupMenu::itemHeight / 2);
        // The outer max keeps the lower bound below the upper one: a panel wider or taller than
        // the window starts at the edge margin.
        x = std::clamp(x, kEdgeMargin, std::max(kEdgeMargin, window->width() - kEdgeMargin - _panelWidth));
        y = std::clamp(y, kEdgeMargin, std::max(kEdgeMargin, window->height() - kEdgeMargin - height));
        _panel->setGeometry(x, y, _panelWidth, std::min(height, window->height() - 2 * kEdgeMargin));
        show();
        raise();
        // With no entries the layer itself takes focus, so Escape still reaches keyPressEvent().
        if (count > 0) {
            _entries[row]->setFocus(Qt::PopupFocusReason);
        } else {
            setFocus(Qt::PopupFocusReason);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override {
        // A soft shadow under the panel; the rest of the layer is clear.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor shadow = currentTheme().colors.shadow;
        // Four rings, each one pixel wider and 2 lower than the panel, stack at 5 % each, so the
        // shadow darkens toward the panel.
        for (int i = 1; i <= 4; ++i) {
            p.setBrush(withOpacity(shadow, 0.05));
            p.drawRoundedRect(QRectF(_panel->geometry()).adjusted(-i, -i + 2, i, i + 2), Theme::menuRadius + i,
                              Theme::menuRadius + i);
        }
    }
    void mousePressEvent(QMouseEvent *event) override {
        // Presses on the panel's padding also land here, as the panel itself takes none, and close
        // the menu too.
        event->accept();
        _menu->close();
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (!handleKey(event)) {
            // Keys handleKey() leaves are still accepted so they do not travel on to the window.
            event->accept(); // nothing below the menu sees its keys
        }
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            // The placement no longer fits the new size; false lets the window handle its resize
            // as usual.
            _menu->close();
            return false;
        }
        // Returning true keeps the key from the entry; false lets it through, so Space still
        // clicks the entry.
        if (event->type() == QEvent::KeyPress && _entries.contains(static_cast<PopupMenuEntry *>(watched))) {
            return handleKey(static_cast<QKeyEvent *>(event));
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    bool handleKey(QKeyEvent *event) {
        // -1 when focus is not on an entry.
        const int focused = static_cast<int>(_entries.indexOf(static_cast<PopupMenuEntry *>(focusWidget())));
        const int count = static_cast<int>(_entries.size());
        switch (event->key()) {
        case Qt::Key_Escape:
            _menu->close();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Backtab:
            if (count > 0) {
                // Wraps around: with three entries, Up from the first goes to (0 + 2) % 3 = 2, and
                // with no entry focused it also goes to the last.
                _entries[(std::max(focused, 0) + count - 1) % count]->setFocus(Qt::TabFocusReason);
            }
            return true;
        case Qt::Key_Down:
        case Qt::Key_Tab:
            if (count > 0) {
                // From -1 this reaches the first entry; from the last it wraps to 0.
                _entries[(focused + 1) % count]->setFocus(Qt::TabFocusReason);
            }
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (focused >= 0) {
                _menu->choose(focused);
            }
            return true;
        default:
            return false; // Space reaches the entry, which clicks itself
        }
    }

    PopupMenu *_menu;
    QWidget *_panel;
    QList<PopupMenuEntry *> _entries;
    int _panelWidth = PopupMenu::minWidth;
};

PopupMenu::PopupMenu(QWidget *anchor) : QObject(anchor), _anchor(anchor) {}

// Deletes an open layer at once, since the menu owns it until close().
PopupMenu::~PopupMenu() { delete _layer.data(); }

void PopupMenu::setItems(QList<PopupMenuItem> items) { _items = std::move(items); }

void PopupMenu::setRadio(bool radio) { _radio = radio; }

void PopupMenu::setMinimumWidth(int width) { _minimumWidth = width; }

void PopupMenu::setCurrentIndex(int index) { _current = index; }

void PopupMenu::open() {
    // Does nothing while already open, or when the anchor is gone or has no window.
    if (_layer || !_anchor || !_anchor->window()) {
        return;
    }
    auto *layer = new PopupMenuLayer(this, _anchor->window());
    _layer = layer;
    layer->build(_items, _radio, _current, _minimumWidth);
    layer->place(_anchor, _current);
}

void PopupMenu::close() {
    if (!_layer) {
        return;
    }
    QWidget *layer = _layer;
    // Cleared before hiding so that a close() reached again while this one runs returns early.
    _layer = nullptr;
    layer->hide();
    // Deleted later because close() is often called from inside the layer's own event handlers.
    layer->deleteLater();
    if (_anchor && _anchor->isVisible()) {
        _anchor->setFocus(Qt::PopupFocusReason);
    }
    emit closed();
}

QString PopupMenu::shownText(int index) const {
    // The guarded pointer only ever holds a layer made by open(); value() gives null for an index
    // out of range.
    auto *layer = static_cast<PopupMenuLayer *>(_layer.data());
    PopupMenuEntry *entry = layer ? layer->entries().value(index) : nullptr;
    return entry ? entry->shownText() : QString();
}

QWidget *PopupMenu::panel() const {
    auto *layer = static_cast<PopupMenuLayer *>(_layer.data());
    return layer ? layer->panel() : nullptr;
}

QAbstractButton *PopupMenu::itemButton(int index) const {
    auto *layer = static_cast<PopupMenuLayer *>(_layer.data());
    return layer ? layer->entries().value(index) : nullptr;
}

void PopupMenu::choose(int index) {
    if (!_layer || index < 0 || index >= _items.size()) {
        return;
    }
    // The value is read first; closed is emitted before triggered.
    const QVariant value = _items[index].value;
    close();
    emit triggered(index, value);
}

PopupMenuButton::PopupMenuButton(MaterialIcon icon, const QString &tooltip, QWidget *parent)
    : IconButton(icon, tooltip, parent), _menu(new PopupMenu(this)) {
    connect(this, &QAbstractButton::clicked, _menu, &PopupMenu::open);
}

Dropdown::Dropdown(QWidget *parent) : QComboBox(parent), _menu(new PopupMenu(this)) {
    connect(_menu, &PopupMenu::triggered, this, [this](int index) {
        // The range is checked against the combo box's own items, and a pick then emits the same
        // signals a QComboBox pick does.
        if (index < 0 || index >= count()) {
            return;
        }
        setCurrentIndex(index);
        emit activated(index);
        emit textActivated(itemText(index));
    });
    onThemeChange(this, [this] { update(); });
}

void Dropdown::showPopup() {
    // Does nothing while the menu is open or the combo box is empty.
    if (_menu->isOpen() || count() == 0) {
        return;
    }
    QList<PopupMenuItem> items;
    for (int i = 0; i < count(); ++i) {
        // Items carry the combo box's data as their value and no icon, with names numbered by
        // position.
        items.append({itemText(i), itemData(i), std::nullopt, QStringLiteral("dropdownItem%1").arg(i)});
    }
    _menu->setItems(std::move(items));
    // The menu is at least as wide as the field.
    _menu->setMinimumWidth(width());
    _menu->setCurrentIndex(currentIndex());
    // The list takes the keys now; the ring comes back with the focus when
    // the list closes after a key.
    _menu->open();
}

void Dropdown::hidePopup() { _menu->close(); }

void Dropdown::paintEvent(QPaintEvent *event) {
    QComboBox::paintEvent(event);
    // The arrow in the field's drop-down part, in the muted text colour.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect arrow = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    const Theme &t = currentTheme();
    QPainter p(this);
    p.setFont(materialIconFont(24));
    p.setPen(isEnabled() ? t.colors.onSurfaceVariant : withOpacity(t.colors.onSurface, 0.38));
    p.drawText(arrow, Qt::AlignCenter, materialIconText(MaterialIcon::arrow_drop_down));
}
