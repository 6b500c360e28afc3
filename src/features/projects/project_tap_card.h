#pragma once

#include "shared/theme_controller.h"
#include "shared/widgets/themed.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

// A card that is one tap target: a press shades it, a release inside it is
// the tap; under the pointer it shows a lighter shade. It takes the focus
// like a button, and Enter or Space taps it.
class ProjectTapCard : public Card {
public:
    ProjectTapCard() {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    virtual void tapped() = 0;

    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton) {
            _pressed = true;
            event->accept();
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        const bool wasPressed = _pressed;
        _pressed = false;
        update();
        if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            tapped();
        }
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (!event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                                       event->key() == Qt::Key_Space)) {
            tapped();
            return;
        }
        Card::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *event) override {
        Card::paintEvent(event);
        if (underMouse() || _pressed) {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), Theme::cardRadius, Theme::cardRadius);
            p.fillPath(path, withOpacity(currentTheme().colors.onSurface, _pressed ? 0.1 : 0.04));
        }
    }

private:
    bool _pressed = false;
};
