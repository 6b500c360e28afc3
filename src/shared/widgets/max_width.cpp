/*
 * Wraps one child widget so that it stays centred across the full row and is never wider than a
 * set limit, while passing its size hints and height-for-width through with that width cap
 * applied. Layout requests from the child re-sync the height-for-width flag, refresh the geometry
 * and place the child again. centredBox instead puts a child, at its own size, between two equal
 * stretches.
 */
#include "shared/widgets/max_width.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

MaxWidth::MaxWidth(int maxWidth, QWidget *child, QWidget *parent) : QWidget(parent), _maxWidth(maxWidth), _child(child) {
    child->setParent(this);
    // Expanding horizontally lets the wrapper take the whole row, so place() has room to centre
    // the child; the vertical policy follows the child.
    setSizePolicy(QSizePolicy::Expanding, child->sizePolicy().verticalPolicy());
    syncHeightForWidth();
    child->show();
}

// A resizable QScrollArea asks the size policy, not hasHeightForWidth(),
// whether its widget trades width for height; without the flag wrapped
// rows inside are squeezed to their one-line minimum.
void MaxWidth::syncHeightForWidth() {
    QSizePolicy policy = sizePolicy();
    if (policy.hasHeightForWidth() != _child->hasHeightForWidth()) {
        policy.setHeightForWidth(_child->hasHeightForWidth());
        setSizePolicy(policy);
    }
}

QSize MaxWidth::sizeHint() const {
    const QSize hint = _child->sizeHint();
    return {std::min(hint.width(), _maxWidth), hint.height()};
}

QSize MaxWidth::minimumSizeHint() const {
    const QSize hint = _child->minimumSizeHint();
    return {std::min(hint.width(), _maxWidth), hint.height()};
}

bool MaxWidth::hasHeightForWidth() const { return _child->hasHeightForWidth(); }

// The height is asked for the width the child will really get: offered 1200 with a cap of 760, the
// child is asked for its height at 760.
int MaxWidth::heightForWidth(int width) const { return _child->heightForWidth(std::min(width, _maxWidth)); }

void MaxWidth::resizeEvent(QResizeEvent *) { place(); }

bool MaxWidth::event(QEvent *event) {
    if (event->type() == QEvent::LayoutRequest) {
        syncHeightForWidth();
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void MaxWidth::place() {
    // With a cap of 760, a 1000-wide wrapper gives w = 760 at x = 120, and a 500-wide one gives w
    // = 500 at x = 0.
    const int w = std::min(width(), _maxWidth);
    _child->setGeometry((width() - w) / 2, 0, w, height());
}

QWidget *centredBox(QWidget *child) {
    auto *host = new QWidget();
    auto *column = new QVBoxLayout(host);
    column->addStretch(1);
    column->addWidget(child, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return host;
}
