#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

// A vertical list whose rows can be dragged into a new order by a handle.
// Dragging runs on plain mouse events: pressing a row's handle lifts the row,
// moving follows the pointer while the other rows make room, releasing drops
// it. Rows without a handle cannot be dragged, and neither can any row while
// reordering is off.
class ReorderableColumn : public QWidget {
    Q_OBJECT
public:
    explicit ReorderableColumn(QWidget *parent = nullptr);

    // Adds a row; `handle`, a widget inside the row, starts the drag.
    void addItem(QWidget *item, QWidget *handle = nullptr);
    // Removes and deletes every row.
    void clear();
    int count() const { return static_cast<int>(_items.size()); }
    QWidget *itemAt(int index) const { return _items.value(index); }
    int indexOf(const QWidget *item) const;
    void setSpacing(int spacing);
    void setReorderEnabled(bool enabled) { _enabled = enabled; }
    bool isReorderEnabled() const { return _enabled; }
    bool isDragging() const { return _dragged != nullptr; }
    // Takes a row out without deleting it (the caller owns it again), so a
    // list can put the rows it keeps back in a new order with addItem().
    void takeItem(QWidget *item);

signals:
    // A row moved from `oldIndex`; `newIndex` counts the moved row itself, as
    // list drags report it: moving the first of three rows below the third
    // gives (0, 3). The column has already moved the row when this arrives.
    void reorderRequested(int oldIndex, int newIndex);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startDrag(QWidget *item, const QPoint &globalPos);
    void moveDrag(const QPoint &globalPos);
    void endDrag();
    int targetIndexFor(int centerY) const;
    void autoScroll(const QPoint &globalPos);

    QVBoxLayout *_layout;
    QList<QWidget *> _items;
    QList<QPair<QPointer<QWidget>, QWidget *>> _handles; // handle, row
    bool _enabled = true;
    QWidget *_dragged = nullptr;
    QWidget *_placeholder = nullptr;
    int _dragFrom = -1;
    int _grabOffset = 0;
};
