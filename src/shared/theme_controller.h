#pragma once

#include "shared/theme.h"

#include <QObject>
#include <QVariantAnimation>

#include <memory>

// The theme in force. It applies the theme to the application (palette,
// style sheet, interface font) and tells custom-painted widgets to repaint.
// A change of theme animates the colours over 200 ms (linear) unless
// animations are off; during that time theme() gives the blend.
class ThemeController : public QObject {
    Q_OBJECT
public:
    static ThemeController &instance();

    // The theme to paint with right now.
    const Theme &theme() const { return _current; }
    // The theme being moved to (equal to theme() when no change is running).
    const Theme &target() const { return _target; }

    void setTheme(const Theme &theme);
    void setBrightness(Brightness brightness) { setTheme(buildTheme(brightness)); }

signals:
    // Emitted on every step of a change; widgets that paint themselves update.
    void themeChanged();

private:
    ThemeController();
    void apply(bool styleSheetToo);

    Theme _current;
    Theme _from;
    Theme _target;
    std::unique_ptr<QVariantAnimation> _animation;
    bool _applied = false;
};

// Shorthand for ThemeController::instance().theme().
const Theme &currentTheme();
