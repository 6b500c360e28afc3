/*
 * Lays rows out top to bottom above a trailing stretch and lets a row be dragged by its handle.
 * The handle's event filter turns a left press into startDrag, each move into moveDrag, and the
 * release into a last moveDrag followed by endDrag. During a drag the row floats outside the
 * layout, while a placeholder of its height marks the slot where it will land. endDrag puts the
 * row in that slot, reorders _items to match and only then emits reorderRequested.
 */
#include "shared/widgets/reorderable_column.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

ReorderableColumn::ReorderableColumn(QWidget *parent) : QWidget(parent) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _layout->addStretch(1);
}

void ReorderableColumn::addItem(QWidget *item, QWidget *handle) {
    item->setParent(this);
    _layout->insertWidget(_layout->count() - 1, item);
    _items.append(item);
    if (handle) {
        // Handles are often icons, which let the mouse through to their row;
        // this one must take the press itself, or the row gets it and the
        // drag never starts.
        handle->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        handle->installEventFilter(this);
        handle->setCursor(Qt::OpenHandCursor);
        _handles.append(qMakePair(QPointer<QWidget>(handle), item));
    }
    item->show();
}

void ReorderableColumn::clear() {
    // Ends a drag first, so the placeholder leaves the layout and _dragged never points at a
    // deleted row.
    if (_dragged) {
        endDrag();
    }
    for (QWidget *item : std::as_const(_items)) {
        _layout->removeWidget(item);
        delete item;
    }
    _items.clear();
    _handles.clear();
}

int ReorderableColumn::indexOf(const QWidget *item) const {
    return static_cast<int>(_items.indexOf(const_cast<QWidget *>(item)));
}

void ReorderableColumn::setSpacing(int spacing) { _layout->setSpacing(spacing); }

bool ReorderableColumn::eventFilter(QObject *watched, QEvent *event) {
    QWidget *row = nullptr;
    for (const auto &[handle, item] : std::as_const(_handles)) {
        if (handle == watched) {
            row = item;
            break;
        }
    }
    if (!row) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        // Returning true keeps the press from reaching the row. Other buttons, a press during a
        // drag, or reordering turned off all fall through.
        if (me->button() == Qt::LeftButton && _enabled && !_dragged) {
            startDrag(row, me->globalPosition().toPoint());
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (_dragged) {
            moveDrag(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (_dragged && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // Applies the release position first, so the row drops where the pointer let go.
            moveDrag(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            endDrag();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ReorderableColumn::startDrag(QWidget *item, const QPoint &globalPos) {
    _dragFrom = indexOf(item);
    if (_dragFrom < 0) {
        return;
    }
    _dragged = item;
    // The pointer's distance below the row's top, so the row keeps its grip point instead of
    // jumping as it moves.
    _grabOffset = mapFromGlobal(globalPos).y() - item->y();
    // A gap of the row's height stays where the row will land.
    _placeholder = new QWidget(this);
    _placeholder->setFixedHeight(item->height());
    const int layoutIndex = _layout->indexOf(item);
    _layout->removeWidget(item);
    _layout->insertWidget(layoutIndex, _placeholder);
    item->raise();
    item->setCursor(Qt::ClosedHandCursor);
}

// Example: other rows are centred at 20, 60 and 100, and the dragged centre is at 70. Two centres
// lie above it, so the target is 2. This is also the placeholder's layout index, because the
// dragged row is out of the layout.
int ReorderableColumn::targetIndexFor(int centerY) const {
    // Rows other than the dragged one, in order; the target is how many of
    // their centres lie above the dragged row's centre.
    int target = 0;
    for (QWidget *item : _items) {
        if (item == _dragged) {
            continue;
        }
        int y = item->geometry().center().y();
        if (centerY > y) {
            ++target;
        }
    }
    return target;
}

void ReorderableColumn::moveDrag(const QPoint &globalPos) {
    autoScroll(globalPos);
    // Keeps the row's centre within the column: a 40 high row in a 300 high column gets a top
    // between -20 and 280.
    const int y = std::clamp(mapFromGlobal(globalPos).y() - _grabOffset, -_dragged->height() / 2,
                             height() - _dragged->height() / 2);
    _dragged->move(_dragged->x(), y);
    const int target = targetIndexFor(y + _dragged->height() / 2);
    const int current = _layout->indexOf(_placeholder);
    if (target != current) {
        _layout->removeWidget(_placeholder);
        _layout->insertWidget(target, _placeholder);
        // Lays out at once, so the next move measures the rows' new centres.
        _layout->activate();
    }
    _dragged->raise();
}

void ReorderableColumn::endDrag() {
    QWidget *item = _dragged;
    const int target = _layout->indexOf(_placeholder);
    _layout->removeWidget(_placeholder);
    _placeholder->deleteLater();
    _placeholder = nullptr;
    _dragged = nullptr;
    item->setCursor(Qt::ArrowCursor);
    _layout->insertWidget(target, item);
    // Example: dropping the first of three rows below the others gives _dragFrom 0 and target 2.
    // _items becomes rows 1, 2, 0, and the signal carries (0, 3), which counts the moved row for a
    // downward move.
    _items.removeAt(_dragFrom);
    _items.insert(target, item);
    const int from = _dragFrom;
    _dragFrom = -1;
    if (target != from) {
        emit reorderRequested(from, target > from ? target + 1 : target);
    }
}

void ReorderableColumn::autoScroll(const QPoint &globalPos) {
    // Scrolls only the nearest scroll-area ancestor. Within 24 pixels of its viewport's top or
    // bottom edge, each call moves the bar by 12.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            const QPoint local = area->viewport()->mapFromGlobal(globalPos);
            QScrollBar *bar = area->verticalScrollBar();
            if (local.y() < 24) {
                bar->setValue(bar->value() - 12);
            } else if (local.y() > area->viewport()->height() - 24) {
                bar->setValue(bar->value() + 12);
            }
            return;
        }
    }
}

void ReorderableColumn::takeItem(QWidget *item) {
    // This lookup only checks membership. The index is found again below because endDrag may have
    // moved the row.
    const int index = indexOf(item);
    if (index < 0) {
        return;
    }
    if (_dragged) {
        endDrag();
    }
    _layout->removeWidget(item);
    _items.removeAt(indexOf(item));
    // Walks backwards, so removeAt skips no entry.
    for (qsizetype i = _handles.size() - 1; i >= 0; --i) {
        if (_handles[i].second == item) {
            if (_handles[i].first) {
                _handles[i].first->removeEventFilter(this);
            }
            _handles.removeAt(i);
        }
    }
    item->hide();
    item->setParent(nullptr);
}
