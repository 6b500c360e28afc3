/*
 * Builds the application's look from two colour schemes: a fixed dark one and a light one drawn
 * from seed_scheme's tonal palettes. It adds a type scale and status colours, and turns the result
 * into a QPalette and one Qt style sheet. buildTheme assembles a Theme for a brightness.
 * Theme::lerp blends two themes by interpolating every colour role and status colour, while the
 * non-colour parts switch at t = 0.5. withOpacity, lerpColor and stateLayer derive the colours,
 * and css prints them for the style sheet. TextStyle values change only through with* copies, and
 * font() turns one into a QFont.
 */
#include "shared/theme.h"

#include "shared/seed_scheme.h"

#include <algorithm>
#include <cmath>

// Scales the colour's existing alpha rather than replacing it, so alpha 0.5 at opacity 0.38 ends
// at 0.19. The product is clamped to [0, 1], so an opacity above 1 cannot push alpha past opaque.
QColor withOpacity(const QColor &color, double opacity) {
    QColor c = color;
    c.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

// Interpolates each channel, alpha included, linearly from a at t = 0 to b at t = 1.
QColor lerpColor(const QColor &a, const QColor &b, double t) {
    auto channel = [t](int x, int y) {
        // The cast truncates toward zero, so 0 to 255 at t = 0.5 gives 127.5 and then 127. The
        // clamp keeps a t outside [0, 1] from leaving the 0 to 255 range.
        return std::clamp(static_cast<int>(x + (y - x) * t), 0, 255);
    };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

namespace {

// QColor::fromRgba reads the top byte as alpha, so every 0xFF-prefixed constant in this file is an
// opaque colour.
QColor argb(quint32 value) { return QColor::fromRgba(value); }

// A fixed, hand-set dark scheme. Unlike the light scheme no palette links its roles, so changing
// one role here changes nothing else.
ColorScheme darkScheme() {
    ColorScheme s;
    s.brightness = Brightness::dark;
    s.primary = argb(0xFF58A6FF);
    s.onPrimary = argb(0xFF06213B);
    s.primaryContainer = argb(0xFF14395C);
    s.onPrimaryContainer = argb(0xFFA8D2F5);
    s.secondary = argb(0xFF9DB4C9);
    s.onSecondary = argb(0xFF17222D);
    s.secondaryContainer = argb(0xFF22303F);
    s.onSecondaryContainer = argb(0xFFC9DCEE);
    s.tertiary = argb(0xFF56D4BC);
    s.onTertiary = argb(0xFF073830);
    s.tertiaryContainer = argb(0xFF0F4A3F);
    s.onTertiaryContainer = argb(0xFFB6F0E2);
    s.error = argb(0xFFF85149);
    s.onError = argb(0xFF33110F);
    s.errorContainer = argb(0xFF4A1512);
    s.onErrorContainer = argb(0xFFFFB4AB);
    s.surface = argb(0xFF0D1117);
    s.onSurface = argb(0xFFE6EDF3);
    s.surfaceContainerLowest = argb(0xFF0A0E14);
    s.surfaceContainerLow = argb(0xFF161B22);
    s.surfaceContainer = argb(0xFF1C2128);
    s.surfaceContainerHigh = argb(0xFF232A33);
    s.surfaceContainerHighest = argb(0xFF2D3540);
    s.onSurfaceVariant = argb(0xFF9AA7B3);
    s.outline = argb(0xFF8B949E);
    s.outlineVariant = argb(0xFF2C333C);
    s.inverseSurface = argb(0xFFE6EDF3);
    s.onInverseSurface = argb(0xFF0D1117);
    s.inversePrimary = argb(0xFF1B6CA8);
    // The dark scheme's tint is fully transparent, while the light scheme sets it to its primary.
    s.surfaceTint = QColor(0, 0, 0, 0);
    // Roles the fixed scheme leaves at the dark defaults.
    s.surfaceDim = s.surface;
    s.surfaceBright = argb(0xFF353535);
    s.shadow = argb(0xFF000000);
    s.scrim = argb(0xFF000000);
    return s;
}

// The light scheme generated from the seed 0xFF1B6CA8 ("tonal spot" variant,
// standard contrast).
ColorScheme lightSchemeFromSeed(QRgb seed) {
    // The six palettes are computed once from the seed. Every role below is then one tone of one
    // palette, from 0 at the dark end to 100 at the light end.
    const seed_scheme::TonalSpotPalettes p = seed_scheme::tonalSpotPalettes(seed);
    // QColor::fromRgb ignores the alpha byte of the QRgb, so every generated role is opaque.
    auto c = [](const seed_scheme::TonalPalette &palette, double tone) { return QColor::fromRgb(palette.tone(tone)); };
    ColorScheme s;
    s.brightness = Brightness::light;
    // Each accent family uses the same four tones: 40 for the colour, 100 for content on it, 90
    // for its container and 10 for content on the container.
    s.primary = c(p.primary, 40);
    s.onPrimary = c(p.primary, 100);
    s.primaryContainer = c(p.primary, 90);
    s.onPrimaryContainer = c(p.primary, 10);
    s.secondary = c(p.secondary, 40);
    s.onSecondary = c(p.secondary, 100);
    s.secondaryContainer = c(p.secondary, 90);
    s.onSecondaryContainer = c(p.secondary, 10);
    s.tertiary = c(p.tertiary, 40);
    s.onTertiary = c(p.tertiary, 100);
    s.tertiaryContainer = c(p.tertiary, 90);
    s.onTertiaryContainer = c(p.tertiary, 10);
    s.error = c(p.error, 40);
    s.onError = c(p.error, 100);
    s.errorContainer = c(p.error, 90);
    s.onErrorContainer = c(p.error, 10);
    // Every surface role comes from the neutral palette. The containers step from tone 100
    // (lowest) to 90 (highest), and surfaceDim sits lower at 87.
    s.surface = c(p.neutral, 98);
    s.onSurface = c(p.neutral, 10);
    s.surfaceDim = c(p.neutral, 87);
    s.surfaceBright = c(p.neutral, 98);
    s.surfaceContainerLowest = c(p.neutral, 100);
    s.surfaceContainerLow = c(p.neutral, 96);
    s.surfaceContainer = c(p.neutral, 94);
    s.surfaceContainerHigh = c(p.neutral, 92);
    s.surfaceContainerHighest = c(p.neutral, 90);
    s.onSurfaceVariant = c(p.neutralVariant, 30);
    s.outline = c(p.neutralVariant, 50);
    s.outlineVariant = c(p.neutralVariant, 80);
    // The inverse pair sits near the dark end; palette() and styleSheet() use it for tooltips.
    s.inverseSurface = c(p.neutral, 20);
    s.onInverseSurface = c(p.neutral, 95);
    s.inversePrimary = c(p.primary, 80);
    s.surfaceTint = s.primary;
    // Shadow and scrim both take tone 0, the dark end of the neutral palette.
    s.shadow = c(p.neutral, 0);
    s.scrim = c(p.neutral, 0);
    return s;
}

// The interface family comes first, then the shared fallback list, so glyphs missing from the
// first family can come from the CJK families after it.
TextStyle interfaceStyle(double size, int weight, double letterSpacing, double lineHeight) {
    TextStyle style;
    style.families = QStringList{interfaceFamily()} + interfaceFallbackFamilies();
    style.size = size;
    style.weight = weight;
    style.letterSpacing = letterSpacing;
    style.lineHeight = lineHeight;
    return style;
}

// The default type scale, every style in Inter, with the four overrides.
TextTheme buildTextTheme(const QColor &color) {
    // lineHeight is a ratio of line height to font size, not pixels: 64 / 57 ≈ 1.12 for
    // displayLarge.
    TextTheme t;
    t.displayLarge = interfaceStyle(57, 400, -0.25, 64.0 / 57);
    t.displayMedium = interfaceStyle(45, 400, 0, 52.0 / 45);
    t.displaySmall = interfaceStyle(36, 400, 0, 44.0 / 36);
    t.headlineLarge = interfaceStyle(32, 400, 0, 40.0 / 32);
    t.headlineMedium = interfaceStyle(28, 400, 0, 36.0 / 28);
    t.headlineSmall = interfaceStyle(24, 400, 0, 32.0 / 24);
    t.titleLarge = interfaceStyle(22, 600, -0.3, 28.0 / 22);
    t.titleMedium = interfaceStyle(16, 600, 0.15, 24.0 / 16);
    t.titleSmall = interfaceStyle(14, 600, 0.1, 20.0 / 14);
    t.bodyLarge = interfaceStyle(16, 400, 0.5, 24.0 / 16);
    t.bodyMedium = interfaceStyle(14, 400, 0.25, 20.0 / 14);
    t.bodySmall = interfaceStyle(12, 400, 0.4, 16.0 / 12);
    t.labelLarge = interfaceStyle(14, 600, 0.1, 20.0 / 14);
    t.labelMedium = interfaceStyle(12, 500, 0.5, 16.0 / 12);
    t.labelSmall = interfaceStyle(11, 500, 0.5, 16.0 / 11);
    // All fifteen styles leave here carrying the same colour.
    return t.withColor(color);
}

// Prints a colour as a style-sheet rgba() value with integer channels and a three-decimal alpha,
// so an alpha of 0.5 prints as 0.500.
QString css(const QColor &c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// A state layer: `overlay` at `opacity` over an opaque or transparent base.
QColor stateLayer(const QColor &base, const QColor &overlay, double opacity) {
    // A fully transparent base has nothing to blend with. The overlay is returned with its own
    // alpha scaled by opacity, so the widget behind shows through.
    if (base.alpha() == 0) {
        return withOpacity(overlay, opacity);
    }
    QColor top = overlay;
    // On a visible base the overlay's own alpha is replaced by opacity rather than multiplied by
    // it.
    top.setAlphaF(static_cast<float>(opacity));
    const double a = top.alphaF();
    // Per channel, the base is weighted by 1 − a and the overlay by a, then rounded. A base
    // channel of 200 under an overlay channel of 0 at 0.08 gives lround(200 × 0.92) = 184.
    auto mix = [a](int b, int o) { return static_cast<int>(std::lround(b * (1 - a) + o * a)); };
    // The result keeps the base alpha, so a layer over an opaque fill stays opaque.
    return QColor(mix(base.red(), top.red()), mix(base.green(), top.green()), mix(base.blue(), top.blue()),
                  base.alpha());
}

} // namespace

// Looks up one colour by role; a value outside ColorRole falls through to onSurface.
QColor ColorScheme::role(ColorRole r) const {
    switch (r) {
    case ColorRole::primary: return primary;
    case ColorRole::onPrimary: return onPrimary;
    case ColorRole::primaryContainer: return primaryContainer;
    case ColorRole::onPrimaryContainer: return onPrimaryContainer;
    case ColorRole::secondary: return secondary;
    case ColorRole::onSecondary: return onSecondary;
    case ColorRole::secondaryContainer: return secondaryContainer;
    case ColorRole::onSecondaryContainer: return onSecondaryContainer;
    case ColorRole::tertiary: return tertiary;
    case ColorRole::onTertiary: return onTertiary;
    case ColorRole::tertiaryContainer: return tertiaryContainer;
    case ColorRole::onTertiaryContainer: return onTertiaryContainer;
    case ColorRole::error: return error;
    case ColorRole::onError: return onError;
    case ColorRole::errorContainer: return errorContainer;
    case ColorRole::onErrorContainer: return onErrorContainer;
    case ColorRole::surface: return surface;
    case ColorRole::onSurface: return onSurface;
    case ColorRole::surfaceDim: return surfaceDim;
    case ColorRole::surfaceBright: return surfaceBright;
    case ColorRole::surfaceContainerLowest: return surfaceContainerLowest;
    case ColorRole::surfaceContainerLow: return surfaceContainerLow;
    case ColorRole::surfaceContainer: return surfaceContainer;
    case ColorRole::surfaceContainerHigh: return surfaceContainerHigh;
    case ColorRole::surfaceContainerHighest: return surfaceContainerHighest;
    case ColorRole::onSurfaceVariant: return onSurfaceVariant;
    case ColorRole::outline: return outline;
    case ColorRole::outlineVariant: return outlineVariant;
    case ColorRole::inverseSurface: return inverseSurface;
    case ColorRole::onInverseSurface: return onInverseSurface;
    case ColorRole::inversePrimary: return inversePrimary;
    case ColorRole::surfaceTint: return surfaceTint;
    case ColorRole::shadow: return shadow;
    case ColorRole::scrim: return scrim;
    }
    return onSurface;
}

ColorScheme ColorScheme::lerp(const ColorScheme &o, double t) const {
    ColorScheme s;
    // Brightness is an enum and cannot be blended, so it switches to o's value from t = 0.5 on.
    s.brightness = t < 0.5 ? brightness : o.brightness;
    // A table of pointers to members lets one loop cover the 34 colour roles. A role added to
    // ColorScheme must be listed here too, or the blended scheme keeps a default-constructed
    // colour for it.
    QColor ColorScheme::*fields[] = {
        &ColorScheme::primary, &ColorScheme::onPrimary, &ColorScheme::primaryContainer,
        &ColorScheme::onPrimaryContainer, &ColorScheme::secondary, &ColorScheme::onSecondary,
        &ColorScheme::secondaryContainer, &ColorScheme::onSecondaryContainer, &ColorScheme::tertiary,
        &ColorScheme::onTertiary, &ColorScheme::tertiaryContainer, &ColorScheme::onTertiaryContainer,
        &ColorScheme::error, &ColorScheme::onError, &ColorScheme::errorContainer,
        &ColorScheme::onErrorContainer, &ColorScheme::surface, &ColorScheme::onSurface,
        &ColorScheme::surfaceDim, &ColorScheme::surfaceBright, &ColorScheme::surfaceContainerLowest,
        &ColorScheme::surfaceContainerLow, &ColorScheme::surfaceContainer, &ColorScheme::surfaceContainerHigh,
        &ColorScheme::surfaceContainerHighest, &ColorScheme::onSurfaceVariant, &ColorScheme::outline,
        &ColorScheme::outlineVariant, &ColorScheme::inverseSurface, &ColorScheme::onInverseSurface,
        &ColorScheme::inversePrimary, &ColorScheme::surfaceTint, &ColorScheme::shadow, &ColorScheme::scrim,
    };
    for (auto field : fields) {
        s.*field = lerpColor(this->*field, o.*field, t);
    }
    return s;
}

// The brace order is running, idle, error, done, warning, which lerp below follows as well. Any
// brightness other than dark gets the second set.
StatusColors StatusColors::forBrightness(Brightness brightness) {
    if (brightness == Brightness::dark) {
        return StatusColors{argb(0xFF3FB950), argb(0xFF8B949E), argb(0xFFF85149), argb(0xFF58A6FF), argb(0xFFD29922)};
    }
    return StatusColors{argb(0xFF1A7F37), argb(0xFF6E7781), argb(0xFFCF222E), argb(0xFF0969DA), argb(0xFF9A6700)};
}

// A null other returns an unchanged copy of this set; otherwise each of the five colours is
// blended with lerpColor.
StatusColors StatusColors::lerp(const StatusColors *other, double t) const {
    if (!other) {
        return *this;
    }
    return StatusColors{lerpColor(running, other->running, t), lerpColor(idle, other->idle, t),
                        lerpColor(error, other->error, t), lerpColor(done, other->done, t),
                        lerpColor(warning, other->warning, t)};
}

// Matching is exact and case-sensitive, and only "running", "error" and "done" have their own
// colour.
QColor StatusColors::forStatus(QStringView status) const {
    if (status == u"running") {
        return running;
    }
    if (status == u"error") {
        return error;
    }
    if (status == u"done") {
        return done;
    }
    // Every other string, the empty one included, gets idle; no status string returns warning.
    return idle;
}

// Unset optional fields leave the QFont default in place, and the style's color is not carried
// into the font.
QFont TextStyle::font() const {
    QFont f;
    // With an empty family list the font keeps Qt's default family.
    if (!families.isEmpty()) {
        f.setFamily(families.first());
        f.setFamilies(families);
    }
    // Size is in pixels, rounded to the nearest integer and held at least 1. So 0.4 becomes 1
    // rather than a pixel size of 0.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    // The weight is cast straight to QFont::Weight, so it must be a value Qt accepts, such as the
    // 400, 500 and 600 used in this file.
    if (weight) {
        f.setWeight(static_cast<QFont::Weight>(*weight));
    }
    // Spacing is absolute: a pixel amount added between characters, not a percentage.
    if (letterSpacing) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    }
    f.setHintingPreference(QFont::PreferNoHinting);
    // Text shows as written: names, hosts, paths, a tool's output. Shaping
    // would let the font substitute glyphs, as Inter's contextual alternates
    // draw the x of "0x08" as a multiplication sign and a mono font's
    // ligatures merge "=>" or "!=". Scripts that need shaping still get it.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// Each with* method changes a copy and leaves this style untouched, which is what lets
// navigationBarLabel chain two calls.
TextStyle TextStyle::withSize(double value) const {
    TextStyle s = *this;
    s.size = value;
    return s;
}

TextStyle TextStyle::withWeight(int value) const {
    TextStyle s = *this;
    s.weight = value;
    return s;
}

TextStyle TextStyle::withColor(const QColor &value) const {
    TextStyle s = *this;
    s.color = value;
    return s;
}

TextStyle TextStyle::withLetterSpacing(double value) const {
    TextStyle s = *this;
    s.letterSpacing = value;
    return s;
}

// Sets one colour on all fifteen styles of a copy; sizes, weights and spacing are kept.
TextTheme TextTheme::withColor(const QColor &color) const {
    TextTheme t = *this;
    TextStyle *all[] = {&t.displayLarge, &t.displayMedium, &t.displaySmall, &t.headlineLarge,
                        &t.headlineMedium, &t.headlineSmall, &t.titleLarge, &t.titleMedium,
                        &t.titleSmall, &t.bodyLarge, &t.bodyMedium, &t.bodySmall,
                        &t.labelLarge, &t.labelMedium, &t.labelSmall};
    for (TextStyle *s : all) {
        s->color = color;
    }
    return t;
}

// Built once on the first call and then returned by reference for the rest of the program. The
// order is the order of preference after the first family.
const QStringList &interfaceFallbackFamilies() {
    static const QStringList families{
        QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK KR"),
        QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans SC"),     QStringLiteral("Noto Sans JP"),
        QStringLiteral("Noto Sans KR"),     QStringLiteral("Noto Sans TC"),     QStringLiteral("PingFang SC"),
        QStringLiteral("PingFang TC"),      QStringLiteral("Hiragino Sans"),    QStringLiteral("Apple SD Gothic Neo"),
        QStringLiteral("Microsoft YaHei"),  QStringLiteral("Microsoft JhengHei"), QStringLiteral("Yu Gothic"),
        QStringLiteral("Malgun Gothic"),    QStringLiteral("Droid Sans Fallback"), QStringLiteral("Droid Sans"),
    };
    return families;
}

// Three mono CJK families come first, then the whole interface list. Calling
// interfaceFallbackFamilies inside the initialiser builds that list before this one.
const QStringList &monoFallbackFamilies() {
    static const QStringList families = QStringList{QStringLiteral("Noto Sans Mono CJK SC"),
                                                    QStringLiteral("Noto Sans Mono CJK JP"),
                                                    QStringLiteral("Noto Sans Mono CJK KR")} +
                                        interfaceFallbackFamilies();
    return families;
}

QString interfaceFamily() { return QStringLiteral("Inter"); }
QString monoFamily() { return QStringLiteral("JetBrains Mono"); }

// Returns a reference into this theme's text, valid only while the theme lives; a value outside
// TextRole gets bodyMedium.
const TextStyle &Theme::textStyle(TextRole role) const {
    switch (role) {
    case TextRole::displayLarge: return text.displayLarge;
    case TextRole::displayMedium: return text.displayMedium;
    case TextRole::displaySmall: return text.displaySmall;
    case TextRole::headlineLarge: return text.headlineLarge;
    case TextRole::headlineMedium: return text.headlineMedium;
    case TextRole::headlineSmall: return text.headlineSmall;
    case TextRole::titleLarge: return text.titleLarge;
    case TextRole::titleMedium: return text.titleMedium;
    case TextRole::titleSmall: return text.titleSmall;
    case TextRole::bodyLarge: return text.bodyLarge;
    case TextRole::bodyMedium: return text.bodyMedium;
    case TextRole::bodySmall: return text.bodySmall;
    case TextRole::labelLarge: return text.labelLarge;
    case TextRole::labelMedium: return text.labelMedium;
    case TextRole::labelSmall: return text.labelSmall;
    }
    return text.bodyMedium;
}

// Both states use weight 500, so only the colour marks the selected item.
TextStyle Theme::navigationBarLabel(bool selected) const {
    return text.labelMedium.withWeight(500).withColor(selected ? colors.onSurface : colors.onSurfaceVariant);
}

QColor Theme::navigationRailIcon(bool selected) const {
    return selected ? colors.onSecondaryContainer : colors.onSurfaceVariant;
}

// Unlike the bar label, the selected rail label also rises to weight 600, while the unselected one
// keeps labelMedium's weight.
TextStyle Theme::navigationRailLabel(bool selected) const {
    if (selected) {
        return text.labelMedium.withColor(colors.onSurface).withWeight(600);
    }
    return text.labelMedium.withColor(colors.onSurfaceVariant);
}

// Colours and status colours move smoothly with t. Every other member comes whole from this theme
// below t = 0.5 and from other from 0.5 on.
Theme Theme::lerp(const Theme &other, double t) const {
    Theme result = t < 0.5 ? *this : other;
    result.colors = colors.lerp(other.colors, t);
    result.status = status.lerp(&other.status, t);
    // Text sizes and weights switch with the rest, but the text colour is set to the blended
    // onSurface so it follows the surfaces.
    result.text = result.text.withColor(lerpColor(colors.onSurface, other.colors.onSurface, t));
    return result;
}

// Maps scheme roles onto Qt palette roles, for widgets that draw from QPalette rather than the
// style sheet.
QPalette Theme::palette() const {
    const ColorScheme &c = colors;
    QPalette p;
    // Active and Inactive get the same colour, so an unfocused window looks like a focused one;
    // only the Disabled group differs.
    auto set = [&p](QPalette::ColorRole role, const QColor &active, const QColor &disabled) {
        p.setColor(QPalette::Active, role, active);
        p.setColor(QPalette::Inactive, role, active);
        p.setColor(QPalette::Disabled, role, disabled);
    };
    // Disabled text is onSurface at 0.38 of its alpha, while disabled buttons and highlights use
    // 0.12 in the calls below.
    const QColor disabledText = withOpacity(c.onSurface, 0.38);
    set(QPalette::Window, c.surface, c.surface);
    set(QPalette::WindowText, c.onSurface, disabledText);
    set(QPalette::Base, c.surface, c.surface);
    set(QPalette::AlternateBase, c.surfaceContainerLow, c.surfaceContainerLow);
    set(QPalette::Text, c.onSurface, disabledText);
    set(QPalette::PlaceholderText, fieldHint(), withOpacity(c.onSurface, 0.24));
    set(QPalette::Button, c.surfaceContainerHigh, withOpacity(c.onSurface, 0.12));
    set(QPalette::ButtonText, c.onSurface, disabledText);
    set(QPalette::BrightText, c.error, c.error);
    set(QPalette::Highlight, c.primary, withOpacity(c.onSurface, 0.12));
    set(QPalette::HighlightedText, c.onPrimary, disabledText);
    set(QPalette::Link, c.primary, disabledText);
    set(QPalette::LinkVisited, c.tertiary, disabledText);
    set(QPalette::ToolTipBase, c.inverseSurface, c.inverseSurface);
    set(QPalette::ToolTipText, c.onInverseSurface, c.onInverseSurface);
    set(QPalette::Light, c.surfaceContainerHighest, c.surfaceContainerHighest);
    set(QPalette::Midlight, c.surfaceContainerHigh, c.surfaceContainerHigh);
    set(QPalette::Mid, c.outlineVariant, c.outlineVariant);
    set(QPalette::Dark, c.surfaceContainerLowest, c.surfaceContainerLowest);
    set(QPalette::Shadow, c.shadow, c.shadow);
    return p;
}

// Builds one Qt style sheet from the scheme, one rule per line.
QString Theme::styleSheet() const {
    const ColorScheme &c = colors;
    const QColor disabledBg = withOpacity(c.onSurface, 0.12);
    const QColor disabledFg = withOpacity(c.onSurface, 0.38);
    QString s;
    // Rules are appended in order, and between equally specific selectors the later one wins. So
    // the base QPushButton rules must come before the variant rules that override them.
    auto add = [&s](const QString &rule) { s += rule + QLatin1Char('\n'); };

    // Tooltips and menus.
    add(QStringLiteral("QToolTip { background-color: %1; color: %2; border: none; border-radius: 4px; padding: 4px 8px; }")
            .arg(css(c.inverseSurface), css(c.onInverseSurface)));
    // The first arg call fills %1 to %3 in one pass. The second, with a single argument, fills the
    // lowest placeholder left, %4. Adding or reordering placeholders must keep this count.
    add(QStringLiteral("QMenu { background-color: %1; color: %2; border: 1px solid %3; border-radius: %4px; padding: 6px 0; }")
            .arg(css(menuColor()), css(c.onSurface), css(c.outlineVariant))
            .arg(menuRadius));
    add(QStringLiteral("QMenu::item { padding: 8px 20px; background: transparent; }"));
    // The menu hover is blended onto the menu colour with stateLayer, so it is a solid colour
    // rather than a translucent one.
    add(QStringLiteral("QMenu::item:selected { background-color: %1; }").arg(css(stateLayer(menuColor(), c.onSurface, 0.08))));
    add(QStringLiteral("QMenu::separator { height: 1px; background: %1; margin: 6px 0; }").arg(css(c.outlineVariant)));

    // Plain text inputs (the kit's text field uses bare editors inside its own frame).
    add(QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox { background-color: %1; color: %2; "
                       "border: 1.5px solid transparent; border-radius: %3px; padding: 8px 12px; "
                       "selection-background-color: %4; selection-color: %5; }")
            .arg(css(fieldFill()), css(c.onSurface))
            .arg(fieldRadius)
            .arg(css(withOpacity(c.primary, 0.35)), css(c.onSurface)));
    // Focus changes only the border colour; the 1.5px transparent border in the rule above already
    // reserves the width, so focusing does not shift the content.
    add(QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus "
                       "{ border-color: %1; }")
            .arg(css(fieldFocusedBorder())));
    add(QStringLiteral("QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: %1; }").arg(css(disabledFg)));
    // kit="bare" strips the fill, border and padding, so an editor can sit inside the kit's own
    // field frame.
    add(QStringLiteral("QLineEdit[kit=\"bare\"], QPlainTextEdit[kit=\"bare\"], QTextEdit[kit=\"bare\"] "
                       "{ background: transparent; border: none; border-radius: 0; padding: 0; }"));
    // The drop-down part of a combo box keeps room for the arrow the kit's
    // dropdown paints there; the style draws none of its own.
    add(QStringLiteral("QComboBox::drop-down { border: none; width: 40px; subcontrol-origin: border; "
                       "subcontrol-position: center right; }"));
    // Gives the style's own arrow no image and zero size, so nothing is drawn under the kit's
    // arrow.
    add(QStringLiteral("QComboBox::down-arrow { image: none; width: 0; height: 0; }"));
    add(QStringLiteral("QComboBox QAbstractItemView { background-color: %1; color: %2; border: 1px solid %3; "
                       "selection-background-color: %4; selection-color: %5; outline: none; }")
            .arg(css(menuColor()), css(c.onSurface), css(c.outlineVariant), css(c.secondaryContainer),
                 css(c.onSecondaryContainer)));

    // Buttons: filled, tonal, outlined, text and the filled one of a destructive
    // confirmation (dangerFilled); icon buttons.
    const QString buttonBase = QStringLiteral(
        "QPushButton { min-height: 40px; max-height: 40px; border-radius: 20px; padding: 0 24px; "
        "font-weight: 600; font-size: 14px; border: none; background-color: transparent; color: %1; }");
    // A button with no variant is a text button: transparent fill, primary text, and hover and
    // press as translucent primary at 0.08 and 0.12.
    add(buttonBase.arg(css(c.primary)));
    add(QStringLiteral("QPushButton:hover { background-color: %1; }").arg(css(withOpacity(c.primary, 0.08))));
    add(QStringLiteral("QPushButton:pressed { background-color: %1; }").arg(css(withOpacity(c.primary, 0.12))));
    add(QStringLiteral("QPushButton:disabled { color: %1; background-color: transparent; }").arg(css(disabledFg)));
    add(QStringLiteral("QPushButton:focus { outline: none; }"));

    add(QStringLiteral("QPushButton[variant=\"filled\"] { background-color: %1; color: %2; }")
            .arg(css(c.primary), css(c.onPrimary)));
    // Filled, tonal and danger variants blend their on-colour onto their solid fill with
    // stateLayer, so hover and press stay opaque. Outlined buttons keep the translucent base
    // hover.
    add(QStringLiteral("QPushButton[variant=\"filled\"]:hover { background-color: %1; }")
            .arg(css(stateLayer(c.primary, c.onPrimary, 0.08))));
    add(QStringLiteral("QPushButton[variant=\"filled\"]:pressed { background-color: %1; }")
            .arg(css(stateLayer(c.primary, c.onPrimary, 0.12))));
    add(QStringLiteral("QPushButton[variant=\"tonal\"] { background-color: %1; color: %2; }")
            .arg(css(c.secondaryContainer), css(c.onSecondaryContainer)));
    add(QStringLiteral("QPushButton[variant=\"tonal\"]:hover { background-color: %1; }")
            .arg(css(stateLayer(c.secondaryContainer, c.onSecondaryContainer, 0.08))));
    add(QStringLiteral("QPushButton[variant=\"tonal\"]:pressed { background-color: %1; }")
            .arg(css(stateLayer(c.secondaryContainer, c.onSecondaryContainer, 0.12))));
    // One rule covers disabled filled and tonal buttons; dangerFilled gets its own rule with the
    // same colours below.
    add(QStringLiteral("QPushButton[variant=\"filled\"]:disabled, QPushButton[variant=\"tonal\"]:disabled "
                       "{ background-color: %1; color: %2; }")
            .arg(css(disabledBg), css(disabledFg)));
    add(QStringLiteral("QPushButton[variant=\"outlined\"] { border: 1px solid %1; color: %2; }")
            .arg(css(c.outline), css(c.primary)));
    add(QStringLiteral("QPushButton[variant=\"outlined\"]:disabled { border-color: %1; }").arg(css(disabledBg)));
    add(QStringLiteral("QPushButton[variant=\"dangerFilled\"] { background-color: %1; color: %2; }")
            .arg(css(c.error), css(c.onError)));
    add(QStringLiteral("QPushButton[variant=\"dangerFilled\"]:hover { background-color: %1; }")
            .arg(css(stateLayer(c.error, c.onError, 0.08))));
    add(QStringLiteral("QPushButton[variant=\"dangerFilled\"]:pressed { background-color: %1; }")
            .arg(css(stateLayer(c.error, c.onError, 0.12))));
    add(QStringLiteral("QPushButton[variant=\"dangerFilled\"]:disabled { background-color: %1; color: %2; }")
            .arg(css(disabledBg), css(disabledFg)));
    // The radius is half the height, 32 / 2 = 16, just as 40 / 2 = 20 for the base button, which
    // keeps both sizes pill-shaped.
    add(QStringLiteral("QPushButton[compact=\"true\"] { min-height: 32px; max-height: 32px; border-radius: 16px; padding: 0 14px; }"));

    // Icon buttons are transparent with onSurfaceVariant content, and hover and press use
    // translucent onSurfaceVariant. The filled variant's hover is instead blended onto primary.
    add(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; color: %1; padding: 8px; }")
            .arg(css(c.onSurfaceVariant)));
    add(QStringLiteral("QToolButton:hover { background-color: %1; }").arg(css(withOpacity(c.onSurfaceVariant, 0.08))));
    add(QStringLiteral("QToolButton:pressed { background-color: %1; }").arg(css(withOpacity(c.onSurfaceVariant, 0.12))));
    add(QStringLiteral("QToolButton[variant=\"filled\"] { background-color: %1; }").arg(css(c.primary)));
    add(QStringLiteral("QToolButton[variant=\"filled\"]:hover { background-color: %1; }")
            .arg(css(stateLayer(c.primary, c.onPrimary, 0.08))));
    add(QStringLiteral("QToolButton[variant=\"tonal\"] { background-color: %1; }").arg(css(c.secondaryContainer)));
    add(QStringLiteral("QToolButton:disabled { background: transparent; }"));

    // Scroll bars: a slim rounded thumb, no arrows.
    add(QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"));
    add(QStringLiteral("QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }"));
    // Inside a 10px bar with a 2px outer margin, the handle's 1px side margins make the thumb
    // narrower than the track. min-height keeps it at least 32px long however long the content is.
    add(QStringLiteral("QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px; margin: 0 1px; }")
            .arg(css(c.outlineVariant)));
    add(QStringLiteral("QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 32px; margin: 1px 0; }")
            .arg(css(c.outlineVariant)));
    add(QStringLiteral("QScrollBar::handle:hover { background: %1; }").arg(css(c.outline)));
    // Zero-size add-line and sub-line controls remove the arrow buttons, and the page areas draw
    // nothing.
    add(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"));
    add(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));

    // Containers that should show the page behind them.
    add(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    // Only a scroll area's content widget marked kit="transparent" is cleared; other content
    // widgets keep their own background.
    add(QStringLiteral("QScrollArea > QWidget > QWidget[kit=\"transparent\"] { background: transparent; }"));
    add(QStringLiteral("QAbstractItemView { background-color: transparent; border: none; outline: none; "
                       "selection-background-color: %1; selection-color: %2; }")
            .arg(css(c.secondaryContainer), css(c.onSecondaryContainer)));

    // Check boxes, radio buttons, progress bars and sliders.
    add(QStringLiteral("QCheckBox, QRadioButton { spacing: 10px; color: %1; }").arg(css(c.onSurface)));
    // The bar is a fixed 4px track, and its transparent text colour hides the percentage label.
    add(QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 2px; max-height: 4px; "
                       "min-height: 4px; text-align: center; color: transparent; }")
            .arg(css(c.secondaryContainer)));
    add(QStringLiteral("QProgressBar::chunk { background-color: %1; border-radius: 2px; }").arg(css(c.primary)));
    add(QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }")
            .arg(css(c.secondaryContainer)));
    add(QStringLiteral("QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }").arg(css(c.primary)));
    // The negative margin lets the 18px handle overhang the 4px groove by (18 − 4) / 2 = 7px on
    // each side. The 9px radius makes it a circle.
    add(QStringLiteral("QSlider::handle:horizontal { background: %1; width: 18px; height: 18px; margin: -7px 0; "
                       "border-radius: 9px; }")
            .arg(css(c.primary)));
    return s;
}

// Any brightness other than dark gets the seed-generated light scheme. The text theme is coloured
// with the chosen scheme's onSurface, so the colours must be built first.
Theme buildTheme(Brightness brightness) {
    Theme theme;
    theme.colors = brightness == Brightness::dark ? darkScheme() : lightSchemeFromSeed(0xFF1B6CA8);
    theme.text = buildTextTheme(theme.colors.onSurface);
    theme.status = StatusColors::forBrightness(brightness);
    return theme;
}

// A nullopt color or weight stays unset, so font() skips setWeight; letter spacing and line height
// are never set here.
TextStyle monoStyle(double size, std::optional<QColor> color, std::optional<int> weight) {
    TextStyle style;
    style.families = QStringList{monoFamily()} + monoFallbackFamilies();
    style.size = size;
    style.color = color;
    style.weight = weight;
    return style;
}

// Builds the style directly rather than from the type scale: 12px, weight 600 and 1.2px letter
// spacing, coloured with the given theme's onSurfaceVariant.
TextStyle sectionHeaderStyle(const Theme &theme) {
    TextStyle style;
    style.families = QStringList{interfaceFamily()} + interfaceFallbackFamilies();
    style.size = 12;
    style.weight = 600;
    style.letterSpacing = 1.2;
    style.color = theme.colors.onSurfaceVariant;
    return style;
}
