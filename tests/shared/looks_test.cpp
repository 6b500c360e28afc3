// How kit pieces look on screen: titles and menu entries shown whole when
// there is room, segment icons, the destructive confirmation's button, and
// mono text drawn as written.
#include "shared/animations.h"
#include "shared/icons.h"
#include "shared/theme.h"
#include "shared/theme_controller.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/page_scaffold.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/themed.h"

#include "support/event_loop.h"
#include "support/focus_probe.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <QVBoxLayout>

#include <optional>

namespace {

// Whether `needle` appears somewhere in `hay`, every channel within `tolerance`.
bool containsImage(const QImage &hayIn, const QImage &needleIn, int tolerance = 24) {
    // Both images are converted to ARGB32 first, so pixel() reads the same channel layout whatever
    // format the grab or the drawn glyph came in.
    const QImage hay = hayIn.convertToFormat(QImage::Format_ARGB32);
    const QImage needle = needleIn.convertToFormat(QImage::Format_ARGB32);
    // Every top-left offset where the needle fits wholly inside the hay is tried. A needle larger
    // than the hay in either direction leaves this loop empty, so the result is false.
    for (int y0 = 0; y0 + needle.height() <= hay.height(); ++y0) {
        for (int x0 = 0; x0 + needle.width() <= hay.width(); ++x0) {
            bool same = true;
            // The break below leaves only the current row. The `same` test in this loop's
            // condition is what ends the comparison at this offset once one pixel differs.
            for (int y = 0; y < needle.height() && same; ++y) {
                for (int x = 0; x < needle.width(); ++x) {
                    const QRgb a = hay.pixel(x0 + x, y0 + y);
                    const QRgb b = needle.pixel(x, y);
                    // Red, green and blue must each be within the tolerance on their own, and
                    // alpha is never compared. With the default 24, a hay pixel of (100,100,100)
                    // matches a needle pixel of (120,80,124) but not one of (125,100,100).
                    if (std::abs(qRed(a) - qRed(b)) > tolerance || std::abs(qGreen(a) - qGreen(b)) > tolerance ||
                        std::abs(qBlue(a) - qBlue(b)) > tolerance) {
                        same = false;
                        break;
                    }
                }
            }
            // The first matching offset answers. Later offsets are not looked at.
            if (same) {
                return true;
            }
        }
    }
    return false;
}

// An icon of the icon font alone, 18 px on `background`.
QImage glyphImage(MaterialIcon icon, const QColor &color, const QColor &background) {
    // The glyph is drawn in an 18 by 18 square filled with the background. A match in
    // containsImage therefore also checks the colour around the glyph, not only its shape.
    QImage image(18, 18, QImage::Format_ARGB32);
    image.fill(background);
    QPainter p(&image);
    p.setFont(materialIconFont(18));
    p.setPen(color);
    // materialIconText gives the text that the icon font draws as that icon. It is centred in the
    // square, as a widget drawing the icon at that size would place it.
    p.drawText(QRectF(0, 0, 18, 18), Qt::AlignCenter, materialIconText(icon));
    return image;
}

// The glyphs a label or a painter lays the text out with.
QList<quint32> paintedGlyphs(const QString &text, const QFont &font) {
    // A single line is created with no width set, so the whole text lies on that one line and
    // glyphRuns covers all of it.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<quint32> glyphs;
    // The indexes of all runs are joined in run order. If a fallback font draws some characters,
    // their indexes from that other font land in the same list.
    for (const QGlyphRun &run : layout.glyphRuns()) {
        glyphs += run.glyphIndexes();
    }
    return glyphs;
}

class Looks : public ::testing::Test {
protected:
    // Animations are off so that geometry and colours settle without waiting. Each test starts
    // dark, and the tests that change brightness set it back to dark at their end.
    void SetUp() override {
        animations::setEnabled(false);
        ThemeController::instance().setBrightness(Brightness::dark);
    }
};

} // namespace

TEST_F(Looks, ABarTitleTakesTheRoomThereIsAndIsCutOnlyWithoutIt) {
    // The title beside a version suffix, in the languages whose titles were
    // cut while the bar stood empty.
    for (const char *text : {"Einstellungen", "Настройки", "設定", "Settings"}) {
        // fromUtf8 keeps the Cyrillic and Japanese titles intact; these string literals are UTF-8
        // bytes.
        const QString title = QString::fromUtf8(text);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *bar = new AppBar(title);
        column->addWidget(bar);
        column->addStretch(1);
        // The suffix is added after the bar is in the layout. The checks below place it to the
        // right of where the whole title ends.
        bar->setTitleSuffix(new TextLabel(QStringLiteral("v1.4.2"), TextRole::bodySmall, ColorRole::onSurfaceVariant));
        window.resize(700, 200);
        ASSERT_TRUE(user::showWindow(&window));
        TextLabel *label = bar->titleLabel();
        // `whole` is the title's full advance in the label's own font. The label must be at least
        // that wide, and the suffix must start no earlier than the title's end.
        const double whole = QFontMetricsF(label->font()).horizontalAdvance(title);
        EXPECT_EQ(label->text(), title) << text;
        EXPECT_GE(label->width(), whole) << text;
        EXPECT_GE(bar->titleSuffix()->geometry().left(), label->geometry().left() + whole) << text;

        // Squeezed below its width the title is cut; given the room back it
        // shows whole again.
        const int suffix = bar->titleSuffix()->sizeHint().width();
        // The width is fixed amounts plus the suffix's hint plus half the title. For a suffix hint
        // of 50 and a title of 100 px, that is 16 + 12 + 8 + 50 + 50 = 136, too little for the
        // whole title.
        window.resize(16 + 12 + 2 * 4 + suffix + static_cast<int>(whole / 2), 200);
        // The cut shows only after the resize has been laid out. The event loop runs until the
        // text changes, instead of the test checking right after resize().
        ASSERT_TRUE(runUntil([&] { return label->text() != title; })) << text;
        // U+2026 is the single-character ellipsis. A cut title ends in it, not in three dots.
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << text;
        window.resize(700, 200);
        // The title comes back whole, so the cut is made from the stored title each time and not
        // from the already cut text.
        ASSERT_TRUE(runUntil([&] { return label->text() == title; })) << text;
        EXPECT_GE(label->width(), whole) << text;
    }
}

TEST_F(Looks, AMenuIsAsWideAsItsWidestEntryWithinTheWindow) {
    // Two long entries and two short ones. Only the long two can outgrow a narrow window.
    const QStringList labels = {QStringLiteral("Benutzerdefinierte Reihenfolge"), QStringLiteral("Name A–Z"),
                                QStringLiteral("По последнему подключению"), QStringLiteral("カスタム順")};
    struct Case {
        int windowWidth;
        QList<bool> whole; // per entry: shown whole, else cut with an ellipsis
    };
    // The 200 px case is the only one where the long entries must be cut. The short ones still fit
    // whole there.
    const QList<Case> cases = {{1280, {true, true, true, true}},
                               {700, {true, true, true, true}},
                               {200, {false, true, false, true}}}; // too narrow for the long two
    for (const Case &c : cases) {
        QWidget window;
        auto *button = new PopupMenuButton(MaterialIcon::sort, QString(), &window);
        // The button sits 60 px from the right edge, so the menu opens near that edge and must
        // stay inside the window. At width 200 it sits at x 140.
        button->move(c.windowWidth - 60, 10);
        QList<PopupMenuItem> items;
        for (const QString &label : labels) {
            // Each label serves as both the shown text and the entry's data.
            items.append({label, label});
        }
        button->menu()->setRadio(true);
        button->menu()->setItems(items);
        button->menu()->setCurrentIndex(0);
        window.resize(c.windowWidth, 600);
        ASSERT_TRUE(user::showWindow(&window));
        user::click(button);
        ASSERT_TRUE(button->menu()->isOpen()) << c.windowWidth;
        // The panel's geometry is read in the window's coordinates, so it is compared directly
        // with 0 and the window's width.
        const QRect panel = button->menu()->panel()->geometry();
        EXPECT_GE(panel.left(), 0);
        EXPECT_LE(panel.right(), window.width() - 1);
        for (int i = 0; i < labels.size(); ++i) {
            const QString shown = button->menu()->shownText(i);
            // Whole entries must match exactly. Cut ones must differ and end in the ellipsis.
            if (c.whole[i]) {
                EXPECT_EQ(shown, labels[i]) << c.windowWidth;
            } else {
                EXPECT_NE(shown, labels[i]) << c.windowWidth;
                EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            }
        }
        // Escape closes the menu before the window goes out of scope at the end of the iteration.
        user::key(&window, Qt::Key_Escape);
        EXPECT_FALSE(button->menu()->isOpen());
    }
}

TEST_F(Looks, SegmentsShowTheirOwnIconsSelectedOrNot) {
    // Each check runs in both brightnesses, because the segment colours come from the current
    // theme.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        ThemeController::instance().setBrightness(brightness);
        const Theme &t = currentTheme();
        QWidget window;
        QPalette palette = window.palette();
        // The window is filled with the surface colour. This makes an unselected segment's
        // background equal t.colors.surface, which is the background expected below.
        palette.setColor(QPalette::Window, t.colors.surface);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&window);
        auto *segments = new SegmentedButton({{QStringLiteral("Password"), MaterialIcon::lock},
                                              {QStringLiteral("SSH Key"), MaterialIcon::key}});
        column->addWidget(segments);
        // These segments have no icons. They are used only for the check mark at the end.
        auto *plain = new SegmentedButton({{QStringLiteral("RSA"), std::nullopt}, {QStringLiteral("ECDSA"), std::nullopt}});
        column->addWidget(plain);
        window.resize(420, 140);
        ASSERT_TRUE(user::showWindow(&window));
        const MaterialIcon icons[] = {MaterialIcon::lock, MaterialIcon::key};
        for (int chosen = 0; chosen < 2; ++chosen) {
            // The click lands at the centre of the segment being chosen. The selected index must
            // follow before the colours are checked.
            user::click(segments, segments->segmentRect(chosen).center());
            ASSERT_EQ(segments->selectedIndex(), chosen);
            for (int i = 0; i < 2; ++i) {
                const bool selected = i == chosen;
                const QColor fg = selected ? t.segmentedSelectedForeground() : t.segmentedForeground();
                // Selected and unselected segments differ in both foreground and background. Each
                // glyph is drawn in the pair its segment should use.
                const QColor bg = selected ? t.segmentedSelectedBackground() : t.colors.surface;
                // The rect shrinks by one pixel on each side, so the grab holds only the segment's
                // inside.
                const QRect r = segments->segmentRect(i).adjusted(1, 1, -1, -1);
                // segmentRect is in the segments widget's coordinates. It is mapped to the window
                // because the grab is taken from the window.
                const QImage part = window.grab(QRect(segments->mapTo(&window, r.topLeft()), r.size())).toImage();
                // The segment must show its own icon, selected or not. It must never swap the icon
                // for the check.
                EXPECT_TRUE(containsImage(part, glyphImage(icons[i], fg, bg))) << "segment " << i << " chosen " << chosen;
                EXPECT_FALSE(containsImage(part, glyphImage(MaterialIcon::check, fg, bg))) << "segment " << i;
            }
        }
        // Segments without icons mark the chosen one with a check.
        const QRect first = plain->segmentRect(0);
        // `plain` is never clicked. This check relies on its first segment being selected from the
        // start, drawn with the selected colours.
        EXPECT_TRUE(containsImage(window.grab(QRect(plain->mapTo(&window, first.topLeft()), first.size())).toImage(),
                                  glyphImage(MaterialIcon::check, t.segmentedSelectedForeground(),
                                             t.segmentedSelectedBackground())));
    }
    // Sets dark back for the tests that follow, since the loop left the light theme current.
    ThemeController::instance().setBrightness(Brightness::dark);
}

TEST_F(Looks, ADestructiveConfirmationConfirmsWithAFilledButtonInTheErrorColours) {
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        ThemeController::instance().setBrightness(brightness);
        // The theme's style sheet is applied to the whole application, so the buttons get their
        // themed look. It is cleared at the end.
        qApp->setStyleSheet(currentTheme().styleSheet());
        QWidget window;
        // The confirmation is asked from this button. The overlay host is a sibling of it in the
        // same window.
        auto *behind = new QPushButton(QStringLiteral("behind"), &window);
        auto *overlays = new OverlayHost(&window);
        window.resize(800, 600);
        ASSERT_TRUE(user::showWindow(&window));
        std::optional<bool> answer;
        // The coroutine writes confirm's answer through `out`. The answer stays empty until the
        // dialog is closed.
        auto ask = [](QWidget *w, std::optional<bool> *out) -> QCoro::Task<void> {
            *out = co_await confirm(w, QStringLiteral("Delete agent?"), QStringLiteral("It goes."),
                                    QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
        };
        // A QCoro task starts at once and runs until confirm suspends. That is why the dialog is
        // already open at the next check.
        ask(behind, &answer);
        ASSERT_EQ(overlays->count(), 1);
        // Both buttons are found by object name. qobject_cast yields null if one is missing or is
        // not a Button, and the assertion below catches that.
        auto *yes = qobject_cast<Button *>(overlays->top()->findChild<QPushButton *>(QStringLiteral("alertConfirm")));
        auto *no = qobject_cast<Button *>(overlays->top()->findChild<QPushButton *>(QStringLiteral("alertCancel")));
        ASSERT_TRUE(yes && no);
        EXPECT_EQ(yes->variant(), ButtonVariant::dangerFilled);
        // The button is grabbed only once it is shown with a width. An earlier grab could be
        // empty.
        ASSERT_TRUE(runUntil([&] { return yes->isVisible() && yes->width() > 0; }));
        // Filled: the error colour behind the label, not only in it.
        const QImage shot = yes->grab().toImage();
        // One pixel 6 px in from the left edge, at mid height, stands for the fill. The summed
        // channel difference must be at most 12; for example, (205,52,48) against (200,50,50) sums
        // to 9.
        const QColor fill = shot.pixelColor(6, shot.height() / 2);
        const QColor error = currentTheme().colors.error;
        EXPECT_LE(std::abs(fill.red() - error.red()) + std::abs(fill.green() - error.green()) +
                      std::abs(fill.blue() - error.blue()),
                  12)
            << fill.name().toStdString() << " vs " << error.name().toStdString();
        // Its label in the colour on the error colour.
        int labelPixels = 0;
        const QColor onError = currentTheme().colors.onError;
        // Counts pixels within a summed difference of 24 from onError. Each comparison adds 1 or
        // 0.
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                labelPixels += std::abs(c.red() - onError.red()) + std::abs(c.green() - onError.green()) +
                                   std::abs(c.blue() - onError.blue()) <=
                               24;
            }
        }
        // More than 10 such pixels means a label is drawn in onError on the fill.
        EXPECT_GT(labelPixels, 10);
        // Cancel must finish the coroutine with false, not leave it waiting.
        user::click(no);
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
        EXPECT_FALSE(*answer);
    }
    ThemeController::instance().setBrightness(Brightness::dark);
    // An empty style sheet takes the themed look off again for later tests.
    qApp->setStyleSheet(QString());
}

TEST_F(Looks, MonoTextIsDrawnAsWrittenWithoutLigatures) {
    // What tools print: arrows, comparisons, comments and rules that the
    // mono font would otherwise merge into one sign.
    const QStringList samples = {QStringLiteral("==> done"), QStringLiteral("a => b"), QStringLiteral("x != y"),
                                 QStringLiteral("<= >= -> <-"), QStringLiteral("// --- ***"), QStringLiteral("www ::")};
    // Several sizes are checked, because shaping can differ with the pixel size.
    for (const double size : {11.0, 12.0, 13.0, 20.0}) {
        const QFont font = monoStyle(size).font();
        // The resolved family must be the mono family itself. A fallback font would make the glyph
        // checks meaningless.
        ASSERT_EQ(QFontInfo(font).family(), monoFamily());
        // The raw font maps each character to its own glyph, with no shaping. Its indexes are the
        // one-for-one reference.
        const QRawFont raw = QRawFont::fromFont(font);
        QFont shaped = font;
        // This copy differs from `font` only in its style strategy, set to PreferDefault.
        shaped.setStyleStrategy(QFont::PreferDefault);
        int mergedWhenShaped = 0;
        for (const QString &sample : samples) {
            // Painted with the characters' own glyphs, one for one, as
            // drawing them one at a time gives.
            const QList<quint32> own = raw.glyphIndexesForString(sample);
            EXPECT_EQ(paintedGlyphs(sample, font), own) << sample.toStdString() << " @" << size;
            // Counts the samples whose shaped glyphs differ from the one-for-one glyphs.
            mergedWhenShaped += paintedGlyphs(sample, shaped) != own;
        }
        // The font does merge them when allowed to: the check above sees it.
        EXPECT_GE(mergedWhenShaped, 4) << size;
    }
    // A label in the mono style paints with that font.
    TextLabel label(samples[0]);
    // The label's font comes from the style function. Its own font is then checked to paint
    // one-for-one as well.
    label.setStyleFunction([](const Theme &) { return monoStyle(13); });
    const QRawFont raw = QRawFont::fromFont(label.font());
    EXPECT_EQ(paintedGlyphs(samples[0], label.font()), raw.glyphIndexesForString(samples[0]));
}

// The kit's dropdown shows an arrow at its end, and its list is the
// application's own menu: rounded, in the menu colour, rows as high as the
// other menus', at least as wide as the field, opened on the current entry
// by a click or from the keyboard.
TEST_F(Looks, ADropdownShowsItsArrowAndListsItsEntriesInTheApplicationsMenu) {
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        // Failures name the brightness, since both passes run the same checks.
        SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
        ThemeController::instance().setBrightness(brightness);
        const Theme &t = currentTheme();
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *dropdown = new Dropdown();
        for (const char *label : {"claude", "codex", "gemini", "aider", "custom"}) {
            dropdown->addItem(QString::fromLatin1(label), QString::fromLatin1(label));
        }
        // Entry 1 is current. The menu must open with its focus there.
        dropdown->setCurrentIndex(1);
        // The width is fixed at 260, so the panel can be compared with a known field width.
        dropdown->setFixedWidth(260);
        column->addWidget(dropdown);
        column->addStretch(1);
        window.resize(480, 480);
        ASSERT_TRUE(user::showWindow(&window));
        QList<int> activated;
        // Records every activation in order. Only the click and the keyboard choice below may add
        // to it.
        QObject::connect(dropdown, &QComboBox::activated, dropdown, [&](int index) { activated.append(index); });

        // The arrow: icon pixels in the muted text colour at the field's end,
        // none in the same strip before the text.
        auto mutedPixels = [&](const QRect &strip) {
            // Each call grabs the dropdown anew and counts pixels close to the muted text colour
            // inside `strip`.
            const QImage shot = dropdown->grab().toImage();
            int found = 0;
            for (int y = strip.top(); y <= strip.bottom(); ++y) {
                for (int x = strip.left(); x <= strip.right(); ++x) {
                    found += focus::nearColour(shot.pixelColor(x, y), t.colors.onSurfaceVariant, 12) ? 1 : 0;
                }
            }
            return found;
        };
        const int h = dropdown->height();
        // Far more than in the padding before the text.
        const int arrow = mutedPixels(QRect(dropdown->width() - 40, 0, 40, h));
        EXPECT_GT(arrow, 8);
        EXPECT_GT(arrow, 4 * mutedPixels(QRect(0, 0, 10, h)));

        user::click(dropdown);
        PopupMenu *menu = dropdown->menu();
        ASSERT_TRUE(menu->isOpen());
        QWidget *panel = menu->panel();
        // The list is at least as wide as the field, never narrower.
        EXPECT_GE(panel->width(), dropdown->width());
        for (int i = 0; i < dropdown->count(); ++i) {
            // All rows share PopupMenu's fixed itemHeight, like the other menus.
            EXPECT_EQ(menu->itemButton(i)->height(), PopupMenu::itemHeight);
            EXPECT_EQ(menu->shownText(i), dropdown->itemText(i));
        }
        // Opening focuses the current entry, index 1.
        EXPECT_TRUE(menu->itemButton(1)->hasFocus());
        const QImage shot = window.grab().toImage();
        // A point 1 px in from the panel's corner falls outside the rounded shape, so it must not
        // be the menu colour. A point near the top middle must be.
        const QPoint corner = panel->mapTo(&window, QPoint(1, 1));
        const QPoint inside = panel->mapTo(&window, QPoint(panel->width() / 2, 4));
        EXPECT_TRUE(focus::nearColour(shot.pixelColor(inside), t.menuColor(), 6));
        EXPECT_FALSE(focus::nearColour(shot.pixelColor(corner), t.menuColor(), 6));
        // A click on entry 3 closes the menu, makes 3 current, and emits activated once with 3.
        user::click(menu->itemButton(3));
        EXPECT_FALSE(menu->isOpen());
        EXPECT_EQ(dropdown->currentIndex(), 3);
        EXPECT_EQ(activated, QList<int>{3});

        // From the keyboard: Space opens it on the current entry, Down and
        // Return choose the next one, and the focus is back on the field.
        user::key(&window, Qt::Key_Space);
        ASSERT_TRUE(menu->isOpen());
        // The menu opens on entry 3, the entry chosen by the click.
        EXPECT_TRUE(menu->itemButton(3)->hasFocus());
        user::key(&window, Qt::Key_Down);
        user::key(&window, Qt::Key_Return);
        EXPECT_FALSE(menu->isOpen());
        // Down moves to entry 4 and Return chooses it. Activation adds 4 after 3.
        EXPECT_EQ(dropdown->currentIndex(), 4);
        EXPECT_EQ(activated, (QList<int>{3, 4}));
        // Focus returns to the field after a keyboard choice.
        EXPECT_TRUE(dropdown->hasFocus());
    }
    // Sets dark back for the tests that follow.
    ThemeController::instance().setBrightness(Brightness::dark);
}
