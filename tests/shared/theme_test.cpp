/*
 * Tests the theme layer by building dark and light themes and checking their colours, status
 * colours and text styles, including which fonts actually resolve and shape the text. The last
 * test drives the shared theme controller, which installs the palette and style sheet on the
 * application and blends status colours between themes when animations are on. The controller is a
 * process-wide instance, so that test switches animations off and on explicitly and removes its
 * own signal connection before it ends.
 */
#include "shared/animations.h"
#include "shared/seed_scheme.h"
#include "shared/theme.h"
#include "shared/theme_controller.h"
#include "shared/widgets/themed.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>

#include <cmath>

namespace {
// Builds a colour from a packed 0xAARRGGBB value so that the expected alpha is part of each
// comparison.
QColor argb(quint32 v) { return QColor::fromRgba(v); }
}

TEST(Theme, DarkSchemeIsTheFixedOneAndBothCarryTheirOwnStatusColours) {
    const Theme dark = buildTheme(Brightness::dark);
    EXPECT_EQ(dark.brightness(), Brightness::dark);
    EXPECT_EQ(dark.colors.primary, argb(0xFF58A6FF));
    EXPECT_EQ(dark.colors.surface, argb(0xFF0D1117));
    EXPECT_EQ(dark.colors.outlineVariant, argb(0xFF2C333C));
    // A zero alpha means the dark scheme's surface tint adds no colour over surfaces.
    EXPECT_EQ(dark.colors.surfaceTint.alpha(), 0);
    EXPECT_EQ(dark.status.running, argb(0xFF3FB950));
    EXPECT_EQ(dark.status.warning, argb(0xFFD29922));

    const Theme light = buildTheme(Brightness::light);
    EXPECT_EQ(light.brightness(), Brightness::light);
    // The light scheme's five status colours are listed in the order of StatusColors' constructor
    // arguments and must match exactly, not just approximately.
    EXPECT_EQ(light.status, StatusColors({argb(0xFF1A7F37), argb(0xFF6E7781), argb(0xFFCF222E), argb(0xFF0969DA),
                                          argb(0xFF9A6700)}));
    EXPECT_NE(light.status, dark.status);
    // Same input, equal themes.
    EXPECT_EQ(buildTheme(Brightness::light), light);
    EXPECT_EQ(buildTheme(Brightness::dark), dark);
}

TEST(Theme, LightSchemeFollowsTheSeed) {
    const Theme light = buildTheme(Brightness::light);
    // The light scheme is derived from this seed, so its primary colour is checked in HCT space
    // against the seed rather than as an exact value.
    const seed_scheme::Hct seed = seed_scheme::hctFromArgb(0xFF1B6CA8);
    const seed_scheme::Hct primary = seed_scheme::hctFromArgb(light.colors.primary.rgb());
    // Primary keeps the seed's hue at tone 40; surfaces are near-neutral tints of it.
    EXPECT_NEAR(primary.hue, seed.hue, 3.0);
    EXPECT_NEAR(primary.tone, 40.0, 1.0);
    EXPECT_NEAR(seed_scheme::lstarFromArgb(light.colors.surface.rgb()), 98.0, 1.0);
    EXPECT_NEAR(seed_scheme::lstarFromArgb(light.colors.onSurface.rgb()), 10.0, 1.0);
    EXPECT_NEAR(seed_scheme::lstarFromArgb(light.colors.primaryContainer.rgb()), 90.0, 1.0);
    EXPECT_LT(seed_scheme::hctFromArgb(light.colors.surfaceContainerHigh.rgb()).chroma, 8.0);
    // The error colour keeps its red hue whatever the seed.
    EXPECT_NEAR(seed_scheme::hctFromArgb(light.colors.error.rgb()).hue, 25.0, 4.0);
    // Round trip of the colour maths on the seed itself.
    const QRgb back = seed_scheme::argbFromHct(seed.hue, seed.chroma, seed.tone);
    // The sum of the absolute channel differences may be at most 3, so a round trip that is off by
    // one step in each of the three channels still passes.
    EXPECT_LE(std::abs(qRed(back) - 0x1B) + std::abs(qGreen(back) - 0x6C) + std::abs(qBlue(back) - 0xA8), 3);
}

// Any status string that is not known, including "paused" and the empty string, falls back to the
// idle colour.
TEST(Theme, StatusColoursByStatusAndTheirBlend) {
    const StatusColors dark = StatusColors::forBrightness(Brightness::dark);
    const StatusColors light = StatusColors::forBrightness(Brightness::light);
    EXPECT_EQ(dark.forStatus(u"running"), dark.running);
    EXPECT_EQ(dark.forStatus(u"done"), dark.done);
    EXPECT_EQ(dark.forStatus(u"error"), dark.error);
    EXPECT_EQ(dark.forStatus(u"idle"), dark.idle);
    EXPECT_EQ(dark.forStatus(u"paused"), dark.idle);
    EXPECT_EQ(dark.forStatus(u""), dark.idle);
    // At t = 0 the blend gives this object, at t = 1 it gives the other, and with a null other it
    // gives this object unchanged, whatever t is.
    EXPECT_EQ(dark.lerp(&light, 0.0), dark);
    EXPECT_EQ(dark.lerp(&light, 1.0), light);
    EXPECT_EQ(dark.lerp(nullptr, 0.5), dark);
    const StatusColors half = dark.lerp(&light, 0.5);
    // The halfway green channel is traced as 0xB9 + (0x7F - 0xB9) / 2 = 185 + (-58) / 2 = 185 - 29
    // = 156. The blend must round to the same integer.
    EXPECT_EQ(half.running.green(), (0xB9 + (0x7F - 0xB9) / 2));
}

TEST(Theme, TextStylesUseInterAndJetBrainsMonoWithTheFallbackLists) {
    const Theme t = buildTheme(Brightness::dark);
    // The mono list equals three extra families followed by the whole interface list, so 21 = 3 +
    // 18, and its first entry is the CJK mono face.
    EXPECT_EQ(interfaceFallbackFamilies().size(), 18);
    EXPECT_EQ(monoFallbackFamilies().size(), 21);
    EXPECT_EQ(monoFallbackFamilies().first(), QStringLiteral("Noto Sans Mono CJK SC"));
    EXPECT_EQ(monoFallbackFamilies().mid(3), interfaceFallbackFamilies());
    EXPECT_EQ(t.text.bodyMedium.families.first(), QStringLiteral("Inter"));
    EXPECT_EQ(t.text.titleLarge.weight, 600);
    EXPECT_EQ(t.text.titleLarge.letterSpacing, -0.3);
    EXPECT_EQ(t.text.labelLarge.weight, 600);
    EXPECT_EQ(t.text.labelMedium.weight, 500);
    EXPECT_EQ(t.appBarTitleStyle().size, 20);

    const TextStyle mono = monoStyle(13);
    EXPECT_EQ(mono.families.first(), QStringLiteral("JetBrains Mono"));
    EXPECT_EQ(mono.families.mid(1), monoFallbackFamilies());
    // With no colour and no weight given, monoStyle leaves both unset, so the widget's own colour
    // and weight apply.
    EXPECT_FALSE(mono.color);
    EXPECT_FALSE(mono.weight);
    const TextStyle tinted = monoStyle(11, QColor(Qt::red), 700);
    EXPECT_EQ(tinted.color, QColor(Qt::red));
    EXPECT_EQ(tinted.weight, 700);

    const TextStyle header = sectionHeaderStyle(t);
    EXPECT_EQ(header.size, 12);
    EXPECT_EQ(header.weight, 600);
    EXPECT_EQ(header.letterSpacing, 1.2);
    EXPECT_EQ(header.color, t.colors.onSurfaceVariant);

    // The installed families resolve, and CJK text falls back to a Noto CJK face.
    EXPECT_EQ(QFontInfo(t.text.bodyMedium.font()).family(), QStringLiteral("Inter"));
    EXPECT_EQ(QFontInfo(mono.font()).family(), QStringLiteral("JetBrains Mono"));
    // Lays the text out in a single line and collects the family of each glyph run, which shows
    // which font actually drew the text after any fallback.
    auto familiesOf = [](const QFont &font, const QString &text) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList families;
        for (const QGlyphRun &run : layout.glyphRuns()) {
            families << run.rawFont().familyName();
        }
        return families;
    };
    // Each text is expected to come out as exactly one run, so all of its characters are drawn by
    // a single family.
    EXPECT_EQ(familiesOf(t.text.bodyMedium.font(), QStringLiteral("项目")), QStringList{QStringLiteral("Noto Sans CJK SC")});
    EXPECT_EQ(familiesOf(mono.font(), QStringLiteral("日本")), QStringList{QStringLiteral("Noto Sans Mono CJK SC")});
    EXPECT_EQ(familiesOf(t.text.bodyMedium.font(), QStringLiteral("web-app")), QStringList{QStringLiteral("Inter")});
}

// A widget styled from a text style gets the font that style gives, also
// when many widgets share fonts: styles that differ in one thing only (the
// size, the weight, the spacing, the fallbacks after the first family) each
// keep their own.
TEST(Theme, AStyledWidgetGetsTheFontOfItsOwnStyle) {
    const Theme t = buildTheme(Brightness::dark);
    // Keeping only the first two families changes nothing but the fallbacks after the first
    // family.
    TextStyle fewerFallbacks = t.text.bodyMedium;
    fewerFallbacks.families = fewerFallbacks.families.mid(0, 2);
    const TextStyle styles[] = {t.text.bodyMedium,
                                t.text.bodyMedium.withSize(t.text.bodyMedium.size + 1),
                                t.text.bodyMedium.withWeight(700),
                                t.text.titleLarge,
                                fewerFallbacks,
                                monoStyle(13)};
    // A second round applies every style again after all of them have been applied once, so a font
    // reused from an earlier style would show up as a mismatch.
    for (int round = 0; round < 2; ++round) {
        for (const TextStyle &style : styles) {
            QWidget widget;
            applyTextStyle(&widget, style);
            const QFont wanted = style.font();
            EXPECT_EQ(widget.font().families(), wanted.families()) << round;
            EXPECT_EQ(widget.font().pixelSize(), wanted.pixelSize()) << round;
            EXPECT_EQ(widget.font().weight(), wanted.weight()) << round;
            EXPECT_EQ(widget.font().letterSpacing(), wanted.letterSpacing()) << round;
        }
    }
}

// Interface text shows the characters written: laid out in a line, each
// character has the glyph it has drawn alone (Inter's contextual alternates
// would draw the x of "0x08" as a multiplication sign), in every style.
TEST(Theme, InterfaceTextKeepsTheGlyphOfEveryCharacter) {
    const Theme t = buildTheme(Brightness::dark);
    const QStringList texts = {QStringLiteral("0x08"), QStringLiteral("1920x1080"), QStringLiteral("10:30"),
                               QStringLiteral("v2.0-rc1"), QStringLiteral("a->b => c"), QStringLiteral("ffi fl"),
                               QStringLiteral("--force"), QStringLiteral("#1 (3/4)")};
    // Each style carries a name so that a failure message says which style broke.
    const struct {
        const char *name;
        TextStyle style;
    } styles[] = {{"bodyMedium", t.text.bodyMedium},
                  {"titleMedium", t.text.titleMedium},
                  {"labelLarge", t.text.labelLarge},
                  {"headlineSmall", t.text.headlineSmall},
                  {"sectionHeader", sectionHeaderStyle(t)}};
    for (const auto &style : styles) {
        const QFont font = style.style.font();
        ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("Inter")) << style.name;
        for (const QString &text : texts) {
            QTextLayout layout(text, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            const QList<QGlyphRun> runs = layout.glyphRuns();
            // A single run means one font drew the whole string; otherwise the glyph indexes could
            // not be compared with one raw font.
            ASSERT_EQ(runs.size(), 1) << style.name << ": " << text.toStdString();
            QList<quint32> alone;
            for (const QChar c : text) {
                alone += runs[0].rawFont().glyphIndexesForString(QString(c));
            }
            // Laid-out glyphs must equal the glyphs of each character looked up alone. Any
            // ligature, such as those in "ffi fl", or any contextual substitution would change or
            // merge indexes and fail this check.
            EXPECT_EQ(runs[0].glyphIndexes(), alone) << style.name << ": " << text.toStdString();
        }
    }
}

TEST(Theme, ControllerAppliesPaletteAndStyleSheetAndBlendsChanges) {
    // With animations off, setBrightness applies the new theme at once, so the palette and style
    // sheet can be checked right after each call.
    animations::setEnabled(false);
    ThemeController &controller = ThemeController::instance();
    controller.setBrightness(Brightness::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), argb(0xFF0D1117));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("QPushButton[variant=\"filled\"]")));
    controller.setBrightness(Brightness::light);
    EXPECT_EQ(currentTheme(), buildTheme(Brightness::light));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), buildTheme(Brightness::light).colors.surface);

    // With animations on, the status colours pass through the blend.
    animations::setEnabled(true);
    QList<QColor> seen;
    // Records the running colour at each themeChanged emission so that the intermediate blend
    // steps can be inspected afterwards.
    auto connection = QObject::connect(&controller, &ThemeController::themeChanged,
                                       [&] { seen.append(currentTheme().status.running); });
    controller.setBrightness(Brightness::dark);
    // Waits up to three seconds for the animation to settle on the dark theme.
    ASSERT_TRUE(runUntil([&] { return currentTheme() == buildTheme(Brightness::dark); }, std::chrono::seconds(3)));
    // The controller is a singleton that outlives this test, so the connection must be removed
    // before the captured local list goes away.
    QObject::disconnect(connection);
    animations::setEnabled(false);
    const QColor from = StatusColors::forBrightness(Brightness::light).running;
    const QColor to = StatusColors::forBrightness(Brightness::dark).running;
    // At least one recorded colour that is neither endpoint proves that the change went through a
    // blend instead of a jump.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const QColor &c) { return c != from && c != to; }));
    EXPECT_EQ(seen.last(), to);
}
