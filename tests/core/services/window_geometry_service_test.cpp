/*
 * Tests window placement. decideWindowPlacement turns a stored rectangle and a screen area into a
 * size and an optional position. screenAreaFor chooses that area from display or view data.
 * restoreWindowGeometry and saveWindowGeometry link both of these to a PreferencesStore.
 * FakeWindow stands in for the real window: it records every setter call in order and reports a
 * display and a view that each test changes to steer screenAreaFor. Each store test runs in a
 * TempHome, so loads and saves touch only a temporary home.
 */
#include "core/services/window_geometry_service.h"

#include "core/services/preferences_store.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

const QRectF kFullHd(0, 0, 1920, 1080);

// Keeps the geometry it is given, so a later save reads what a restore set. calls holds the setter
// calls in the order they were made.
struct FakeWindow : WindowControl {
    QSizeF currentSize{800, 600};
    QPointF currentPosition{10, 20};
    // By default the display is 1920 by 1080 with no visible-area values, which screenAreaFor
    // turns into kFullHd.
    std::optional<DisplayInfo> display = DisplayInfo{QSizeF(1920, 1080), std::nullopt, std::nullopt};
    std::optional<ViewMetrics> viewMetrics;
    QStringList calls;

    QSizeF size() const override { return currentSize; }
    QPointF position() const override { return currentPosition; }
    void setSize(const QSizeF &s) override {
        currentSize = s;
        calls << QStringLiteral("size %1x%2").arg(s.width()).arg(s.height());
    }
    void setPosition(const QPointF &p) override {
        currentPosition = p;
        calls << QStringLiteral("position %1,%2").arg(p.x()).arg(p.y());
    }
    void center() override { calls << "center"; }
    bool maximized = false;
    bool isMaximized() const override { return maximized; }
    void setMaximized() override {
        maximized = true;
        calls << "maximize";
    }
    std::optional<DisplayInfo> primaryDisplay() const override { return display; }
    std::optional<ViewMetrics> view() const override { return viewMetrics; }
};

} // namespace

TEST(WindowGeometry, DecisionTable) {
    const WindowPlacement byDefault{QSizeF(1280, 720), std::nullopt};
    struct Case {
        const char *name;
        std::optional<QRectF> stored;
        QRectF screen;
        WindowPlacement expected;
    };
    // Worked cases on the 1920 by 1080 screen. A width of 300 is below the 400 minimum, so the
    // default is used. A width of 1920.5 is clamped to 1920. At x 1880 only 1920 − 1880 = 40
    // pixels are visible, below the 100 needed, while x 1820 leaves exactly 100. A window at y
    // −700 with height 720 shows 20 pixels, but at y −670 it shows exactly 50. A screen smaller
    // than the minimum gives a size without a position.
    const Case cases[] = {
        {"nothing stored", std::nullopt, kFullHd, byDefault},
        {"fits", QRectF(100, 100, 900, 600), kFullHd, {QSizeF(900, 600), QPointF(100, 100)}},
        {"too narrow: clamped to 400", QRectF(100, 100, 300, 600), kFullHd, byDefault},
        {"too low: clamped to 300", QRectF(100, 100, 900, 200), kFullHd, byDefault},
        {"half a pixel too wide", QRectF(0, 0, 1920.5, 600), kFullHd, {QSizeF(1920, 600), QPointF(0, 0)}},
        {"wider than the screen", QRectF(0, 0, 2500, 600), kFullHd, byDefault},
        {"only 40 across", QRectF(1880, 100, 800, 600), kFullHd, byDefault},
        {"exactly 100 across", QRectF(1820, 100, 800, 600), kFullHd, {QSizeF(800, 600), QPointF(1820, 100)}},
        {"a strip 20 high above", QRectF(100, -700, 900, 720), kFullHd, byDefault},
        {"exactly 50 high above", QRectF(100, -670, 900, 720), kFullHd, {QSizeF(900, 720), QPointF(100, -670)}},
        {"wholly inside a top panel", QRectF(100, 0, 900, 30), QRectF(0, 32, 1920, 1048), byDefault},
        {"beside the screen", QRectF(-2000, 100, 900, 600), kFullHd, byDefault},
        {"second visible area origin", QRectF(1950, 40, 900, 600), QRectF(1920, 0, 1920, 1080),
         {QSizeF(900, 600), QPointF(1950, 40)}},
        {"screen below 400 wide", QRectF(0, 0, 900, 600), QRectF(0, 0, 320, 480), {QSizeF(320, 480), std::nullopt}},
        {"screen below 300 high", QRectF(0, 0, 900, 600), QRectF(0, 0, 1920, 200), {QSizeF(1280, 200), std::nullopt}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both the size and the optional position must match. A position of nullopt is expected to
        // mean the window gets centred.
        const WindowPlacement got = decideWindowPlacement(c.stored, c.screen);
        EXPECT_EQ(got.size, c.expected.size);
        EXPECT_EQ(got.position, c.expected.position);
    }
}

TEST(WindowGeometry, ScreenArea) {
    // A visible size with an origin gives the working area. Without one, the full size is used.
    // The 3840 by 2160 physical view at ratio 2 gives 1920 by 1080 logical. With no data at all
    // the area is 1280 by 720.
    EXPECT_EQ(screenAreaFor(DisplayInfo{QSizeF(1920, 1080), QSizeF(1920, 1040), QPointF(0, 40)}, std::nullopt),
              QRectF(0, 40, 1920, 1040));
    EXPECT_EQ(screenAreaFor(DisplayInfo{QSizeF(1920, 1080), std::nullopt, std::nullopt}, std::nullopt), kFullHd);
    EXPECT_EQ(screenAreaFor(std::nullopt, ViewMetrics{QSizeF(3840, 2160), 2}), kFullHd);
    EXPECT_EQ(screenAreaFor(std::nullopt, std::nullopt), QRectF(0, 0, 1280, 720));
}

TEST(WindowGeometry, RestoreAndSaveThroughTheStore) {
    TempHome home;
    PreferencesStore store;
    store.load();
    FakeWindow window;
    restoreWindowGeometry(window, store);
    // Nothing is stored yet, so the default size is set and then the window is centred.
    EXPECT_EQ(window.calls, QStringList({"size 1280x720", "center"}));

    window.currentSize = QSizeF(900, 600);
    window.currentPosition = QPointF(100, 100);
    saveWindowGeometry(window, store);
    // A fresh store loaded from disk proves that the save reached the file, not just memory.
    PreferencesStore reloaded;
    reloaded.load();
    EXPECT_EQ(storedWindowGeometry(reloaded), QRectF(100, 100, 900, 600));

    FakeWindow next;
    restoreWindowGeometry(next, reloaded);
    EXPECT_EQ(next.calls, QStringList({"size 900x600", "position 100,100"})); // size first, then place

    // The display query fails: the view's logical size stands in.
    FakeWindow small;
    small.display.reset();
    // The stored 900-wide window does not fit in an area only 800 logical pixels wide, so the
    // default is used.
    small.viewMetrics = ViewMetrics{QSizeF(1600, 1200), 2}; // 800 by 600 logical
    restoreWindowGeometry(small, reloaded);
    EXPECT_EQ(small.calls, QStringList({"size 1280x720", "center"}));

    // One key missing: the default.
    reloaded.remove("win_h");
    FakeWindow missing;
    restoreWindowGeometry(missing, reloaded);
    EXPECT_EQ(missing.calls, QStringList({"size 1280x720", "center"}));
}

// A window closed maximised comes back maximised over the normal geometry it
// had before; the four keys never take the maximised size.
TEST(WindowGeometry, AMaximisedWindowKeepsItsNormalGeometryBeneath) {
    TempHome home;
    PreferencesStore store;
    store.load();
    FakeWindow window;
    window.currentSize = QSizeF(900, 600);
    window.currentPosition = QPointF(100, 100);
    saveWindowGeometry(window, store);
    // A window that is not maximised saves the mark as false.
    EXPECT_EQ(store.getBool(u"win_maximized"), false);

    // Maximised over the whole screen, then closed.
    window.maximized = true;
    window.currentSize = QSizeF(1920, 1040);
    window.currentPosition = QPointF(0, 40);
    saveWindowGeometry(window, store);
    PreferencesStore reloaded;
    reloaded.load();
    EXPECT_EQ(storedWindowGeometry(reloaded), QRectF(100, 100, 900, 600));
    EXPECT_EQ(reloaded.getBool(u"win_maximized"), true);

    FakeWindow next;
    restoreWindowGeometry(next, reloaded);
    // The normal geometry is applied first and the window is maximised last, so un-maximising
    // returns it to 900 by 600 at 100,100.
    EXPECT_EQ(next.calls, QStringList({"size 900x600", "position 100,100", "maximize"}));

    // Maximised with a normal geometry that no longer fits: the default
    // beneath it.
    reloaded.setReal(QStringLiteral("win_x"), 5000);
    FakeWindow moved;
    restoreWindowGeometry(moved, reloaded);
    EXPECT_EQ(moved.calls, QStringList({"size 1280x720", "center", "maximize"}));

    // Back to normal: the geometry is stored again and the mark goes.
    next.maximized = false;
    next.currentSize = QSizeF(800, 500);
    // FakeWindow kept the position 100,100 that the restore set, so only the size differs in this
    // save.
    saveWindowGeometry(next, reloaded);
    EXPECT_EQ(storedWindowGeometry(reloaded), QRectF(100, 100, 800, 500));
    EXPECT_EQ(reloaded.getBool(u"win_maximized"), false);
    FakeWindow normal;
    restoreWindowGeometry(normal, reloaded);
    EXPECT_EQ(normal.calls, QStringList({"size 800x500", "position 100,100"}));
}

TEST(WindowGeometry, ASaveThatFailsStaysQuiet) {
    TempHome home;
    QFile plain(home.file("plain"));
    // An ordinary file at "plain" means the directory holding preferences.json cannot be created,
    // so every write fails.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly)); // a file where the directory should be
    PreferencesStore store(home.file("plain/preferences.json"));
    store.load();
    FakeWindow window;
    // The failed save must not throw, and it leaves no win_x in the store.
    EXPECT_NO_THROW(saveWindowGeometry(window, store));
    EXPECT_FALSE(store.contains(u"win_x"));
}
