/*
 * Implements the themed push and icon buttons. Each keeps a "variant" dynamic property (Button
 * also "compact"), repolished on change, and rebuilds its icon in refresh() from the current theme
 * whenever the theme, the enabled state, or the icon, variant, colour or glyph size changes. Both
 * draw a focus ring over the standard painting when showsFocusRing allows it.
 */
#include "shared/widgets/buttons.h"

#include "shared/theme_controller.h"
#include "shared/widgets/focus_ring.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace {

const char *variantName(ButtonVariant v) {
    switch (v) {
    case ButtonVariant::filled: return "filled";
    case ButtonVariant::tonal: return "tonal";
    case ButtonVariant::outlined: return "outlined";
    case ButtonVariant::text: return "text";
    case ButtonVariant::dangerFilled: return "dangerFilled";
    }
    // Reached only for a value outside the enumerators, e.g. one made by a cast.
    return "text";
}

QColor foregroundFor(ButtonVariant v, const Theme &t) {
    switch (v) {
    case ButtonVariant::filled: return t.colors.onPrimary;
    case ButtonVariant::tonal: return t.colors.onSecondaryContainer;
    case ButtonVariant::outlined:
    case ButtonVariant::text: return t.colors.primary;
    case ButtonVariant::dangerFilled: return t.colors.onError;
    }
    return t.colors.primary;
}

void repolish(QWidget *w) {
    // Qt does not restyle a widget when a dynamic property changes; unpolish then polish makes the
    // style read "variant" and "compact" again.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

} // namespace

Button::Button(const QString &text, ButtonVariant variant, std::optional<MaterialIcon> icon, QWidget *parent)
    : QPushButton(text, parent), _variant(variant), _icon(icon) {
    setCursor(Qt::PointingHandCursor);
    setProperty("variant", QString::fromLatin1(variantName(variant)));
    setIconSize(QSize(18, 18));
    onThemeChange(this, [this] { refresh(); });
}

void Button::setVariant(ButtonVariant variant) {
    _variant = variant;
    setProperty("variant", QString::fromLatin1(variantName(variant)));
    repolish(this);
    refresh();
}

void Button::setMaterialIcon(std::optional<MaterialIcon> icon) {
    _icon = icon;
    refresh();
}

void Button::setCompact(bool compact) {
    setProperty("compact", compact ? QStringLiteral("true") : QString());
    repolish(this);
}

void Button::changeEvent(QEvent *event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        refresh();
    }
}

void Button::paintEvent(QPaintEvent *event) {
    QPushButton::paintEvent(event);
    if (showsFocusRing(this)) {
        QPainter p(this);
        // A radius of half the height follows the pill shape, e.g. 20 for a 40-high button.
        paintFocusRing(p, QRectF(rect()), height() / 2.0, currentTheme());
    }
}

void Button::refresh() {
    // Without an icon, any icon set earlier is cleared.
    if (!_icon) {
        setIcon(QIcon());
        return;
    }
    const Theme &t = currentTheme();
    // The icon takes the variant's text colour (onPrimary for filled, primary for text), and its
    // second colour is onSurface at 38% alpha, the same tone the radio and check marks use when
    // disabled.
    setIcon(materialIconIcon(*_icon, 18, foregroundFor(_variant, t), withOpacity(t.colors.onSurface, 0.38)));
}

IconButton::IconButton(MaterialIcon icon, const QString &tooltip, QWidget *parent)
    : QToolButton(parent), _icon(icon) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(tooltip);
    setAutoRaise(true);
    setFixedSize(40, 40);
    onThemeChange(this, [this] { refresh(); });
}

void IconButton::setMaterialIcon(MaterialIcon icon) {
    _icon = icon;
    refresh();
}

void IconButton::setColor(ThemeColor color) {
    _color = std::move(color);
    refresh();
}

void IconButton::setVariant(IconButtonVariant variant) {
    _variant = variant;
    setProperty("variant", variant == IconButtonVariant::filled  ? QStringLiteral("filled")
                           : variant == IconButtonVariant::tonal ? QStringLiteral("tonal")
                                                                 : QString());
    repolish(this);
    refresh();
}

void IconButton::setGlyphSize(int size) {
    _glyphSize = size;
    refresh();
}

void IconButton::changeEvent(QEvent *event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        refresh();
    }
}

void IconButton::paintEvent(QPaintEvent *event) {
    QToolButton::paintEvent(event);
    if (showsFocusRing(this)) {
        QPainter p(this);
        paintFocusRing(p, QRectF(rect()), height() / 2.0, currentTheme());
    }
}

void IconButton::refresh() {
    const Theme &t = currentTheme();
    QColor color;
    // A colour given through setColor wins over every variant from then on.
    if (_color) {
        color = _color->resolve(t);
    } else if (_variant == IconButtonVariant::filled) {
        color = t.colors.onPrimary;
    } else if (_variant == IconButtonVariant::tonal) {
        color = t.colors.onSecondaryContainer;
    } else {
        color = t.colors.onSurfaceVariant;
    }
    // The icon size follows the glyph size, so setGlyphSize(20) both draws and lays out the icon
    // at 20×20 instead of the default 24.
    setIconSize(QSize(_glyphSize, _glyphSize));
    setIcon(materialIconIcon(_icon, _glyphSize, color, withOpacity(t.colors.onSurface, 0.38)));
}
