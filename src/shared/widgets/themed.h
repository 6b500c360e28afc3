#pragma once

#include "shared/icons.h"
#include "shared/theme.h"

#include <QFrame>
#include <QPainterPath>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

// A colour taken from the current theme: a scheme role, a fixed colour or
// any function of the theme (status colours, blends). Widgets keep a
// ThemeColor and resolve it whenever the theme changes.
class ThemeColor {
public:
    ThemeColor() : ThemeColor(ColorRole::onSurface) {}
    ThemeColor(ColorRole role); // NOLINT: implicit on purpose
    ThemeColor(const QColor &fixed); // NOLINT
    explicit ThemeColor(std::function<QColor(const Theme &)> pick);

    QColor resolve(const Theme &theme) const { return _pick(theme); }
    QColor resolve() const;
    // The same colour at `opacity`.
    ThemeColor withOpacity(double opacity) const;

private:
    std::function<QColor(const Theme &)> _pick;
};

// Calls `update` now and after every theme change while `context` lives.
void onThemeChange(QObject *context, std::function<void()> update);

// A label in one of the theme's text styles and a theme colour. Its text is
// always plain: anything from outside (names, summaries, errors) is shown as
// written, never as markup.
class TextLabel : public QLabel {
    Q_OBJECT
public:
    explicit TextLabel(const QString &text = QString(), TextRole role = TextRole::bodyMedium,
                       ThemeColor color = ColorRole::onSurface, QWidget *parent = nullptr);

    void setRole(TextRole role);
    void setColor(ThemeColor color);
    // A style of its own in place of the role (monoStyle, sectionHeaderStyle…);
    // its colour, when set, wins over the label's colour.
    void setStyleFunction(std::function<TextStyle(const Theme &)> style);
    // Cut to one line with an ellipsis at the end instead of wrapping.
    void setElided(bool elided);
    void setText(const QString &text);
    QString fullText() const { return _fullText; }

    // Elided: as wide as the whole text, so a layout that has the room shows
    // it whole; it may still be squeezed down to nothing.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    // A line of plain text is drawn from a layout kept for its font and
    // text, where and as the label draws it; anything else by the label.
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();
    void updateElision();

    TextRole _role;
    ThemeColor _color;
    std::function<TextStyle(const Theme &)> _style;
    QString _fullText;
    bool _elided = false;
};

// One glyph of the icon font at a size, in a theme colour.
class IconView : public QWidget {
    Q_OBJECT
public:
    explicit IconView(MaterialIcon icon, int size = 24, ThemeColor color = ColorRole::onSurfaceVariant,
                      QWidget *parent = nullptr);

    void setIcon(MaterialIcon icon);
    void setColor(ThemeColor color);
    void setIconSize(int size);
    void setOpacity(double opacity);
    MaterialIcon icon() const { return _icon; }
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MaterialIcon _icon;
    int _size;
    ThemeColor _color;
    double _opacity = 1.0;
};

// A horizontal or vertical line in the theme's divider colour.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);
    void setColor(ThemeColor color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::Orientation _orientation;
    ThemeColor _color = ThemeColor(ColorRole::outlineVariant);
};

// A rounded container (the theme's card colour and radius by default).
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget *parent = nullptr);
    void setColor(ThemeColor color);
    void setBorder(std::optional<ThemeColor> color);
    void setRadius(double radius);
    double radius() const { return _radius; }

    // `shape` (in the coordinates of `inside`) cut to the outline of the card
    // that holds `inside`, if any: a row at the top or bottom of a card keeps
    // its hover and its focus ring within the card's rounded corners.
    static QPainterPath withinCard(const QWidget *inside, const QPainterPath &shape);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemeColor _color = ThemeColor(ColorRole::surfaceContainerLow);
    std::optional<ThemeColor> _border;
    double _radius = Theme::cardRadius;
};

// A tooltip that shows `text` exactly as written: Qt would take a text that
// looks like markup for rich text, so such a text is escaped first.
QString plainToolTip(const QString &text);

// Sets a widget's font from a text style (and its text colour when the style
// has one) through its palette.
void applyTextStyle(QWidget *widget, const TextStyle &style);
