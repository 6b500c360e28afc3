#pragma once

#include <QObject>

// The scroll behaviour of the whole application: every vertical scroll area
// keeps its scroll bar (always visible while there is something to scroll),
// horizontal scrolling shows none. A scroll area that must keep its
// horizontal bar sets the property "keepHorizontalScrollBar" to true before
// it is shown.
class AppScrollBehavior : public QObject {
    Q_OBJECT
public:
    explicit AppScrollBehavior(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
