#pragma once

#include "shared/icons.h"
#include "shared/widgets/themed.h"

#include <QPushButton>
#include <QToolButton>

#include <optional>

// dangerFilled: the confirming button of every destructive confirmation, a
// filled button in the theme's error colours.
enum class ButtonVariant { filled, tonal, outlined, text, dangerFilled };

// A pill-shaped push button in one of the theme's variants, with an optional
// leading icon that follows the variant's text colour.
class Button : public QPushButton {
    Q_OBJECT
public:
    explicit Button(const QString &text, ButtonVariant variant = ButtonVariant::text,
                    std::optional<MaterialIcon> icon = std::nullopt, QWidget *parent = nullptr);

    void setVariant(ButtonVariant variant);
    ButtonVariant variant() const { return _variant; }
    void setMaterialIcon(std::optional<MaterialIcon> icon);
    // 32 high instead of 40.
    void setCompact(bool compact);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    ButtonVariant _variant;
    std::optional<MaterialIcon> _icon;
};

enum class IconButtonVariant { standard, filled, tonal };

// A round icon-only button (40 × 40 by default) with a tooltip.
class IconButton : public QToolButton {
    Q_OBJECT
public:
    explicit IconButton(MaterialIcon icon, const QString &tooltip = QString(), QWidget *parent = nullptr);

    void setMaterialIcon(MaterialIcon icon);
    MaterialIcon materialIcon() const { return _icon; }
    void setColor(ThemeColor color);
    void setVariant(IconButtonVariant variant);
    void setGlyphSize(int size);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    MaterialIcon _icon;
    std::optional<ThemeColor> _color;
    IconButtonVariant _variant = IconButtonVariant::standard;
    int _glyphSize = 24;
};
