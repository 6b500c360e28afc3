#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The application's look: colour schemes for both brightnesses, the status
// colours, the text styles, and the component settings derived from them.
// Screens take every colour and text style from the current theme (see
// ThemeController); nothing paints with colours of its own.

enum class Brightness { dark, light };

enum class ColorRole {
    primary,
    onPrimary,
    primaryContainer,
    onPrimaryContainer,
    secondary,
    onSecondary,
    secondaryContainer,
    onSecondaryContainer,
    tertiary,
    onTertiary,
    tertiaryContainer,
    onTertiaryContainer,
    error,
    onError,
    errorContainer,
    onErrorContainer,
    surface,
    onSurface,
    surfaceDim,
    surfaceBright,
    surfaceContainerLowest,
    surfaceContainerLow,
    surfaceContainer,
    surfaceContainerHigh,
    surfaceContainerHighest,
    onSurfaceVariant,
    outline,
    outlineVariant,
    inverseSurface,
    onInverseSurface,
    inversePrimary,
    surfaceTint,
    shadow,
    scrim,
};

// A colour with its alpha scaled by `opacity` (0..1).
QColor withOpacity(const QColor &color, double opacity);
// Channel-wise linear interpolation in ARGB, t in [0, 1].
QColor lerpColor(const QColor &a, const QColor &b, double t);

struct ColorScheme {
    Brightness brightness = Brightness::dark;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer;
    QColor surfaceContainerHigh, surfaceContainerHighest, onSurfaceVariant;
    QColor outline, outlineVariant, inverseSurface, onInverseSurface, inversePrimary;
    QColor surfaceTint, shadow, scrim;

    QColor role(ColorRole role) const;
    ColorScheme lerp(const ColorScheme &other, double t) const;
    bool operator==(const ColorScheme &) const = default;
};

// The five status colours every theme carries.
struct StatusColors {
    QColor running, idle, error, done, warning;

    static StatusColors forBrightness(Brightness brightness);
    // Colour by colour towards `other` at t; `this` unchanged when there is
    // no other set of status colours.
    StatusColors lerp(const StatusColors *other, double t) const;
    // "running", "error" and "done" have their own colour; every other status
    // text (including "idle") takes the idle colour.
    QColor forStatus(QStringView status) const;
    bool operator==(const StatusColors &) const = default;
};

// A text style: families (the first is the main one, the rest are tried in
// order for characters it lacks), size in logical pixels and the optional
// weight, letter spacing and colour (absent: inherited).
struct TextStyle {
    QStringList families;
    double size = 14;
    std::optional<int> weight;
    std::optional<double> letterSpacing;
    std::optional<QColor> color;
    double lineHeight = 0; // factor of the size; 0: the font's own

    QFont font() const;
    TextStyle withSize(double value) const;
    TextStyle withWeight(int value) const;
    TextStyle withColor(const QColor &value) const;
    TextStyle withLetterSpacing(double value) const;
    bool operator==(const TextStyle &) const = default;
};

struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge, labelMedium, labelSmall;

    TextTheme withColor(const QColor &color) const;
    bool operator==(const TextTheme &) const = default;
};

enum class TextRole {
    displayLarge, displayMedium, displaySmall,
    headlineLarge, headlineMedium, headlineSmall,
    titleLarge, titleMedium, titleSmall,
    bodyLarge, bodyMedium, bodySmall,
    labelLarge, labelMedium, labelSmall,
};

// The fallback families for Chinese, Japanese and Korean text.
const QStringList &interfaceFallbackFamilies(); // 18 families
const QStringList &monoFallbackFamilies();       // 21 families
QString interfaceFamily();                       // "Inter"
QString monoFamily();                            // "JetBrains Mono"

struct Theme {
    ColorScheme colors;
    TextTheme text;
    StatusColors status;

    Brightness brightness() const { return colors.brightness; }
    const TextStyle &textStyle(TextRole role) const;

    // Component settings, all derived from the scheme and the text theme.
    QColor pageBackground() const { return colors.surface; }
    QColor appBarBackground() const { return colors.surface; }
    QColor appBarForeground() const { return colors.onSurface; }
    TextStyle appBarTitleStyle() const { return text.titleLarge.withColor(colors.onSurface).withSize(20); }
    QColor navigationBarBackground() const { return colors.surfaceContainerLowest; }
    QColor navigationBarIndicator() const { return colors.secondaryContainer; }
    TextStyle navigationBarLabel(bool selected) const;
    QColor navigationRailBackground() const { return colors.surface; }
    QColor navigationRailIndicator() const { return colors.secondaryContainer; }
    QColor navigationRailIcon(bool selected) const;
    TextStyle navigationRailLabel(bool selected) const;
    QColor cardColor() const { return colors.surfaceContainerLow; }
    static constexpr int cardRadius = 12;
    QColor fieldFill() const { return colors.surfaceContainerHigh; }
    static constexpr int fieldRadius = 10;
    static constexpr double fieldFocusedBorderWidth = 1.5;
    QColor fieldFocusedBorder() const { return colors.primary; }
    QColor fieldLabel() const { return colors.onSurfaceVariant; }
    QColor fieldHint() const { return withOpacity(colors.onSurfaceVariant, 0.6); }
    QColor segmentedForeground() const { return colors.onSurfaceVariant; }
    QColor segmentedSelectedBackground() const { return colors.secondaryContainer; }
    QColor segmentedSelectedForeground() const { return colors.onSecondaryContainer; }
    QColor segmentedBorder() const { return colors.outlineVariant; }
    TextStyle segmentedText() const { return text.labelLarge; }
    QColor chipBackground() const { return colors.surfaceContainerHigh; }
    TextStyle chipLabel() const { return text.labelSmall.withColor(colors.onSurfaceVariant); }
    QColor dividerColor() const { return colors.outlineVariant; }
    static constexpr int dividerThickness = 1;
    QColor dialogBackground() const { return colors.surfaceContainer; }
    static constexpr int dialogRadius = 16;
    QColor sheetBackground() const { return colors.surfaceContainer; }
    static constexpr int sheetRadius = 16;
    QColor menuColor() const { return colors.surfaceContainerHigh; }
    static constexpr int menuRadius = 10;
    QColor fabBackground() const { return colors.primaryContainer; }
    QColor fabForeground() const { return colors.onPrimaryContainer; }
    QColor noticeBackground() const { return colors.inverseSurface; }
    QColor noticeForeground() const { return colors.onInverseSurface; }
    static constexpr int noticeRadius = 10;

    // The theme's colours at t between this theme and `other`.
    Theme lerp(const Theme &other, double t) const;

    QPalette palette() const;
    QString styleSheet() const;
    bool operator==(const Theme &) const = default;
};

// The complete theme for a brightness. No other input, no state.
Theme buildTheme(Brightness brightness);

// JetBrains Mono at `size` (logical pixels) with the mono fallback list.
TextStyle monoStyle(double size, std::optional<QColor> color = std::nullopt,
                    std::optional<int> weight = std::nullopt);

// Small section titles: Inter 12, weight 600, letter spacing 1.2, in the
// theme's onSurfaceVariant.
TextStyle sectionHeaderStyle(const Theme &theme);
