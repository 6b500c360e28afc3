#pragma once

#include "shared/icons.h"
#include "shared/widgets/buttons.h"

#include <QComboBox>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>

class QAbstractButton;

// One entry of a pop-up menu. Labels are plain text.
struct PopupMenuItem {
    QString label;
    QVariant value;
    std::optional<MaterialIcon> icon{};
    // For tests and the look tool; empty: "popupMenuItem<index>".
    QString objectName{};
};

// A menu shown inside the window, anchored to a widget (usually the button
// that opens it). It never runs an event loop of its own: open() returns at
// once and the choice arrives through triggered(). A press outside the menu,
// Escape or a change of the window's size closes it without a choice; Up and
// Down move the highlight, Return or Space chooses it.
//
// The menu opens on its current entry: that entry is highlighted, takes the
// keyboard focus and lies over the anchor when the window has room for it.
class PopupMenu : public QObject {
    Q_OBJECT
public:
    static constexpr int itemHeight = 48;
    // As wide as the widest entry, at least this, and never wider than the
    // window leaves room for.
    static constexpr int minWidth = 112;

    // The menu belongs to `anchor` and goes with it.
    explicit PopupMenu(QWidget *anchor);
    ~PopupMenu() override;

    void setItems(QList<PopupMenuItem> items);
    const QList<PopupMenuItem> &items() const { return _items; }
    // Radio entries: the current entry shows a checked radio icon, every
    // other one an empty radio icon (in place of their own icons).
    void setRadio(bool radio);
    // At least this wide (a dropdown's list as wide as its field).
    void setMinimumWidth(int width);
    void setCurrentIndex(int index);
    int currentIndex() const { return _current; }

    void open();
    // Closes without a choice; nothing when it is not open.
    void close();
    bool isOpen() const { return _layer != nullptr; }
    // While open: the panel and the button of each entry.
    QWidget *panel() const;
    QAbstractButton *itemButton(int index) const;
    // While open: the label of an entry as it is painted (cut with an
    // ellipsis only when the window is too narrow for it).
    QString shownText(int index) const;

signals:
    // An entry was chosen; the menu has closed.
    void triggered(int index, const QVariant &value);
    // The menu closed, after a choice or without one.
    void closed();

private:
    friend class PopupMenuLayer;
    void choose(int index);

    QPointer<QWidget> _anchor;
    QList<PopupMenuItem> _items;
    bool _radio = false;
    int _minimumWidth = minWidth;
    int _current = -1;
    QPointer<QWidget> _layer; // the PopupMenuLayer while open
};

// An icon button that opens a pop-up menu on its current entry.
//     auto *sort = new PopupMenuButton(MaterialIcon::sort, l10n().sortTooltip());
//     sort->menu()->setRadio(true);
//     sort->menu()->setItems(items);
//     connect(sort->menu(), &PopupMenu::triggered, this, [](int index, const QVariant &value) { ... });
class PopupMenuButton : public IconButton {
    Q_OBJECT
public:
    explicit PopupMenuButton(MaterialIcon icon, const QString &tooltip = QString(), QWidget *parent = nullptr);
    PopupMenu *menu() const { return _menu; }

private:
    PopupMenu *_menu;
};

// A choice of one among a few entries, shown as a field with a drop-down
// arrow at its end. Its list is the application's pop-up menu, opened on the
// current entry by a click, Space, F4 or Alt+Down and at least as wide as the
// field; choosing an entry sets it and emits activated(), as a combo box's
// list does. Up and Down step through the entries while the list is closed.
class Dropdown : public QComboBox {
    Q_OBJECT
public:
    explicit Dropdown(QWidget *parent = nullptr);
    PopupMenu *menu() const { return _menu; }
    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PopupMenu *_menu;
};
