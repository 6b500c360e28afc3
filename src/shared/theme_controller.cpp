/*
 * Keeps one application-wide theme and moves between themes. setTheme fixes the start (_from) and
 * end (_target), apply pushes them into the application and emits themeChanged, and a linear
 * 0-to-1 animation writes each blend into _current until its finish sets the target exactly.
 */
#include "shared/theme_controller.h"

#include "shared/animations.h"

#include <QApplication>
#include <QStyle>

ThemeController &ThemeController::instance() {
    // Created on first use and never deleted, so the returned reference stays valid for the whole
    // run.
    static ThemeController *controller = new ThemeController();
    return *controller;
}

const Theme &currentTheme() { return ThemeController::instance().theme(); }

ThemeController::ThemeController()
    : _current(buildTheme(Brightness::dark)), _from(_current), _target(_current),
      _animation(std::make_unique<QVariantAnimation>()) {
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setEasingCurve(QEasingCurve::Linear);
    connect(_animation.get(), &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _current = _from.lerp(_target, value.toDouble());
        apply(false);
    });
    connect(_animation.get(), &QVariantAnimation::finished, this, [this] {
        _current = _target;
        apply(false);
    });
}

void ThemeController::setTheme(const Theme &theme) {
    // Before the first apply nothing is skipped, not even a theme equal to the dark one built in
    // the constructor, because nothing has reached the application yet.
    if (_applied && theme == _target) {
        return;
    }
    _animation->stop();
    const bool first = !_applied;
    // Starting from _current rather than the old target lets a change made mid-blend continue from
    // the colours on screen.
    _from = _current;
    _target = theme;
    const int ms = first ? 0 : animations::duration(200);
    if (ms == 0) {
        _current = _target;
        apply(true);
        return;
    }
    // The style sheet of the standard controls switches at once; the palette
    // and everything painted from the theme moves through the blend.
    apply(true);
    _animation->setDuration(ms);
    _animation->start();
}

void ThemeController::apply(bool styleSheetToo) {
    _applied = true;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        if (styleSheetToo) {
            if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) {
                QApplication::setStyle(QStringLiteral("Fusion"));
            }
            QApplication::setFont(_target.text.bodyMedium.font());
            app->setStyleSheet(_target.styleSheet());
        }
        QApplication::setPalette(_current.palette());
    }
    emit themeChanged();
}
