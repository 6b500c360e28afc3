/*
 * Switches a stacked widget's page with a fade. A label holding a snapshot of the outgoing page is
 * laid over the stack, the page is switched underneath it, and an opacity animation fades the
 * snapshot out before the label deletes itself.
 */
#include "features/onboarding/cross_fade.h"

#include "shared/animations.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStackedWidget>

void crossFadeTo(QStackedWidget *stack, int index) {
    if (stack->currentIndex() == index) {
        return;
    }
    const int ms = animations::duration(200);
    QWidget *old = stack->currentWidget();
    // With animations off, no current page or a hidden stack, the page switches at once with no
    // snapshot.
    if (ms == 0 || !old || !stack->isVisible()) {
        stack->setCurrentIndex(index);
        return;
    }
    // A picture of the old page over the new one, fading out.
    auto *picture = new QLabel(stack);
    picture->setPixmap(old->grab());
    picture->setGeometry(old->geometry());
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->setCurrentIndex(index);
    auto *effect = new QGraphicsOpacityEffect(picture);
    picture->setGraphicsEffect(effect);
    picture->show();
    picture->raise();
    auto *fade = new QPropertyAnimation(effect, "opacity", picture);
    fade->setDuration(ms);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // The animation is a child of the label, so both are deleted together when the fade ends.
    QObject::connect(fade, &QPropertyAnimation::finished, picture, &QObject::deleteLater);
    fade->start();
}
