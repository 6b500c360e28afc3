#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

// The small controls around the terminal: the keys of the special-keys bar,
// the selection toolbar and handles, the paste prompt and the menu of the
// secondary button. They paint themselves, so the application's style sheet
// does not change them, and none but the menu (while it shows) takes the
// keyboard focus from the terminal.

// The family of the icon font (Material Icons), loaded on first use when the
// font database does not have it yet.
QString terminalIconFamily();

// A flat button with a text or an icon glyph, a background and a corner
// radius.
class TerminalButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QColor background;
        QColor pressed;
        QColor foreground;
        double radius = 0;
        int fontPixels = 14;
        bool icon = false;  // the text is a glyph of the icon font
        int sidePadding = 12;
        int height = 40;
        int minWidth = 0;
    };

    TerminalButton(const QString &text, const Look &look, QWidget *parent = nullptr);
    void setLook(const Look &look);
    const Look &look() const { return _look; }
    QSize sizeHint() const override;
    // Shown in the pressed colour, as the current item of a menu is.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return _highlighted; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont buttonFont() const;
    Look _look;
    bool _highlighted = false;
};

// One key of the special-keys bar: a rounded button, blue while
// highlighted; large keys (the arrows and Return) have a larger icon and
// wider sides.
class KeyButton : public TerminalButton {
    Q_OBJECT
public:
    KeyButton(const QString &label, bool icon, bool large, QWidget *parent = nullptr);
    void setHighlighted(bool on);
    bool isHighlighted() const { return _highlighted; }

private:
    static Look lookFor(bool icon, bool large, bool highlighted);
    bool _icon;
    bool _large;
    bool _highlighted = false;
};

enum class SpecialKey { Paste, Keyboard, Esc, Tab, Ctrl, Left, Up, Down, Right, Slash, Pipe, Return };

// The bar of special keys under the terminal, 44 pixels high; scrolls
// sideways (wheel) when the keys do not fit.
class SpecialKeysBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit SpecialKeysBar(const QString &pasteLabel, QWidget *parent = nullptr);
    void setPasteLabel(const QString &label);
    void setPasteVisible(bool visible);
    void setCtrlArmed(bool armed);
    KeyButton *button(SpecialKey key) const;
    QSize sizeHint() const override;

signals:
    void keyTapped(SpecialKey key);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void relayout();
    std::vector<std::pair<SpecialKey, KeyButton *>> _keys;
    int _offset = 0;
    int _contentWidth = 0;
};

// The toolbar over a selection: Copy, a divider and a close icon.
class SelectionToolbar : public QWidget {
    Q_OBJECT
public:
    SelectionToolbar(const QString &copyLabel, QWidget *parent = nullptr);
    void setCopyLabel(const QString &label);

signals:
    void copyTapped();
    void closeTapped();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void relayout();
    TerminalButton *_copy;
    TerminalButton *_close;
};

// One drag handle of a selection, 20 by 28: a dot of radius 8 with a stem,
// the dot at the top for the start handle and at the bottom for the end
// handle. Reports drags in its parent's coordinates.
class HandleDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 20;
    static constexpr int kHeight = 28;

    HandleDot(bool isStart, QWidget *parent = nullptr);
    bool isStart() const { return _isStart; }

signals:
    // The new place of the top of the stem, in the parent's coordinates.
    void dragged(QPointF anchor);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    bool _isStart;
    QPointF _grab;
};

// The menu of the secondary button, shown inside the window (no nested event
// loop): a layer over its parent that closes on a press outside the menu,
// with items 48 pixels high. While it shows it holds the keyboard: Up and
// Down choose an item, Enter or Return takes it, Escape closes the menu, and
// no key reaches the terminal; closed, it gives the focus back to where it
// was.
class TerminalContextMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 48;

    explicit TerminalContextMenu(QWidget *parent);
    // Shows the menu with its top left corner at `pos` (kept inside the
    // parent); the Copy item only when `withCopy`.
    void popup(QPoint pos, bool withCopy, const QString &copyLabel, const QString &pasteLabel);
    void dismiss();
    QWidget *panel() const { return _panel; }
    // The item Enter would take, or none.
    QAbstractButton *currentItem() const;

signals:
    void copyChosen();
    void pasteChosen();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::vector<TerminalButton *> shownItems() const;
    void moveCurrent(int step);
    void setCurrent(TerminalButton *item);

    QWidget *_panel;
    TerminalButton *_copy;
    TerminalButton *_paste;
    TerminalButton *_current = nullptr;
    QPointer<QWidget> _focusBefore;
};
