/*
 * Turns off the horizontal scroll bar of every scroll area in the application as it is polished,
 * unless the area's keepHorizontalScrollBar property is true. It does this through one event
 * filter on the application object, which sees every widget's events.
 */
#include "app/app_scroll_behavior.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>

AppScrollBehavior::AppScrollBehavior(QObject *parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool AppScrollBehavior::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Polish) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(watched)) {
            if (!area->property("keepHorizontalScrollBar").toBool()) {
                area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
