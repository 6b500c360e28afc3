#include "shared/widgets/fitting_scroll_area.h"

#include <QEvent>

#include <algorithm>

FittingScrollArea::FittingScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The dialog's or sheet's own surface shows through.
    viewport()->setAutoFillBackground(false);
    content->setAttribute(Qt::WA_TranslucentBackground);
    setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on
    content->installEventFilter(this);
}

QSize FittingScrollArea::sizeHint() const {
    QSize hint = QScrollArea::sizeHint();
    if (QWidget *content = widget()) {
        const int wanted = std::max(content->sizeHint().height(), content->minimumSizeHint().height());
        hint.setHeight(std::min(wanted + 2 * frameWidth(), maximumHeight()));
    }
    return hint;
}

bool FittingScrollArea::eventFilter(QObject *watched, QEvent *event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // Rows came or went: the dialog takes the new height.
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}
