#pragma once

#include <QScrollArea>

// A frameless, see-through scroll area that asks for the whole height of its content as
// it is now (QScrollArea keeps the first one it saw, and at most 24 lines),
// so the dialog or sheet around it grows with the content, up to the area's
// maximum height and the host's limit, and scrolls beyond.
class FittingScrollArea : public QScrollArea {
public:
    explicit FittingScrollArea(QWidget *content, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
