/*
 * Checks the shared widgets: status chips and dots, the pulse driven by one FrameClock, progress
 * rings, empty states, width capping and avatars. The fixture turns animations off and selects
 * English, and tests that switch locale set English again at the end. Dots are compared against
 * pictures painted directly. Pulse tests use AnimationsOn with PaintLog, an application-wide event
 * filter that records every paint region in one window. They check that only dots on screen
 * repaint, only their own squares, and that the clock stops when nothing visible listens.
 */
#include "shared/agent_visuals.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/theme_controller.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/empty_state.h"
#include "shared/widgets/max_width.h"
#include "shared/widgets/status_indicators.h"

#include "support/event_loop.h"
#include "support/ui_events.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <map>
#include <vector>

namespace {
class SharedViews : public ::testing::Test {
protected:
    // With animations off the clock stays still and dots rest at full opacity. The locale is set
    // on every test because some tests change it.
    void SetUp() override {
        animations::setEnabled(false);
        L10nScope::instance().setLocale(LocaleTag(u"en"));
    }
};
} // namespace

TEST_F(SharedViews, StatusChipReadsLabelDetailAndShowsAPulsingDot) {
    StatusChip chip(QStringLiteral("running"), QStringLiteral("2m"), true);
    // The chip text is the localized status label, then " · ", then the detail. "running" maps to
    // statusRunning.
    EXPECT_EQ(chip.text(), l10n().statusRunning() + QStringLiteral(" · 2m"));
    ASSERT_TRUE(chip.dot());
    chip.show();
    EXPECT_TRUE(chip.dot()->isPulsing());
    EXPECT_EQ(chip.dot()->dotSize(), 7);
    // The chip must be at least the 7-pixel dot plus 10 pixels tall.
    EXPECT_GE(chip.sizeHint().height(), 7 + 10);

    chip.setStatus(QStringLiteral("waiting"));
    // "waiting" reads as the idle label, stops the pulse and leaves the dot fully opaque.
    EXPECT_EQ(chip.text(), l10n().statusIdle() + QStringLiteral(" · 2m"));
    EXPECT_FALSE(chip.dot()->isPulsing());
    EXPECT_EQ(chip.dot()->currentOpacity(), 1.0);

    StatusChip plain(QStringLiteral("done"));
    EXPECT_EQ(plain.text(), l10n().statusDone());
    // A chip built from a status alone has no dot.
    EXPECT_FALSE(plain.dot());

    // A locale switch must re-read the same status label in the new language.
    L10nScope::instance().setLocale(LocaleTag(u"de"));
    EXPECT_EQ(plain.text(), l10n().statusDone());
    L10nScope::instance().setLocale(LocaleTag(u"en"));
}

// A pulsing dot repaints only its square of the chip; the chip then leaves
// its text alone, and what shows is what a whole paint gives.
TEST_F(SharedViews, AChipRepaintedUnderItsDotLooksAsWhenPaintedWhole) {
    // Several locales are tried so that texts of different widths and scripts sit beside the dot.
    const char *locales[] = {"en", "de", "ja", "ru"};
    const char *statuses[] = {"running", "error", "waiting"};
    for (const char *locale : locales) {
        L10nScope::instance().setLocale(LocaleTag(QString::fromLatin1(locale)));
        for (const char *status : statuses) {
            StatusChip chip(QString::fromLatin1(status), QStringLiteral("31s"), true);
            // Sizing to the hint gives the same layout for the whole render and for each partial
            // one.
            chip.resize(chip.sizeHint());
            chip.show();
            QImage whole(chip.size(), QImage::Format_ARGB32_Premultiplied);
            whole.fill(Qt::white);
            chip.render(&whole);
            // The dot's square painted afresh over the whole picture, and
            // squares reaching a little further, into the text.
            for (int further : {0, 1, 2, 3, 5}) {
                const QRect square = chip.dot()->geometry().adjusted(0, 0, further, 0);
                QImage part = whole.copy();
                // Whitening the square and then rendering only that region imitates a repaint
                // limited to it.
                QPainter(&part).fillRect(square, Qt::white);
                chip.render(&part, square.topLeft(), QRegion(square));
                EXPECT_EQ(part, whole) << locale << " " << status << " +" << further;
            }
        }
    }
    L10nScope::instance().setLocale(LocaleTag(u"en"));
}

// A dot is drawn from a picture kept per colour and size: what shows is what
// drawing it directly shows, also after its status (and so its colour and
// glow) changed, and in the other theme.
TEST_F(SharedViews, ADotShowsItsStatusAfterEveryChange) {
    // The reference for a "running" dot adds a radial glow 6 pixels wider than the dot, at half
    // alpha at the dot's edge and fading to 0. For a dotSize of 8, r = 4, the glow radius is 10
    // and the inner stop sits at 0.4.
    const auto direct = [](const QString &status, QSize size, double dotSize) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor color = currentTheme().status.forStatus(status);
        const QPointF c(size.width() / 2.0, size.height() / 2.0);
        const double r = dotSize / 2;
        if (status == u"running") {
            QRadialGradient glow(c, r + 6);
            QColor inner = color;
            inner.setAlphaF(0.5f);
            QColor outer = color;
            outer.setAlphaF(0.0f);
            glow.setColorAt(r / (r + 6), inner);
            glow.setColorAt(1.0, outer);
            p.setBrush(glow);
            p.drawEllipse(c, r + 6, r + 6);
        }
        p.setBrush(color);
        p.drawEllipse(c, r, r);
        return image;
    };
    // Renders the dot alone onto transparency, so its own alpha can be compared.
    const auto shown = [](StatusDot &dot) {
        QImage image(dot.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        dot.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    // Alpha is compared as well, since both pictures start transparent.
    const auto within = [](const QImage &a, const QImage &b) {
        int worst = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            }
        }
        return worst;
    };
    StatusDot dot(QStringLiteral("running"), 8);
    dot.show();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        ThemeController::instance().setBrightness(brightness);
        // "running" appears again at the end, so a status that was shown earlier is checked again
        // after others were drawn.
        for (const char *status : {"running", "idle", "error", "running"}) {
            SCOPED_TRACE(std::string(status) + (brightness == Brightness::dark ? " dark" : " light"));
            dot.setStatus(QString::fromLatin1(status));
            EXPECT_LE(within(shown(dot), direct(QString::fromLatin1(status), dot.size(), 8)), 2);
        }
    }
    // A new size has to give a picture of the new size.
    dot.setDotSize(12);
    EXPECT_LE(within(shown(dot), direct(QStringLiteral("running"), dot.size(), 12)), 2);
}

TEST_F(SharedViews, AllRunningDotsShareOnePulseClock) {
    StatusDot a(QStringLiteral("running"));
    StatusDot b(QStringLiteral("running"));
    StatusDot idle(QStringLiteral("idle"));
    a.show();
    b.show();
    idle.show();
    // Only the two running dots subscribe to the clock; the idle one does not.
    EXPECT_EQ(FrameClock::instance().listeners(), 2);
    EXPECT_EQ(a.currentOpacity(), b.currentOpacity());
    // Animations off: the clock stands still and the dots rest at full opacity.
    EXPECT_FALSE(FrameClock::instance().isRunning());
    EXPECT_EQ(a.currentOpacity(), 1.0);
    // Leaving "running" unsubscribes b, and hiding a unsubscribes it too.
    b.setStatus(QStringLiteral("error"));
    EXPECT_EQ(FrameClock::instance().listeners(), 1);
    a.hide();
    EXPECT_EQ(FrameClock::instance().listeners(), 0);
    // The pulse curve: 1 at rest, 0.35 at the turn, back to 1 after 3 s.
    EXPECT_DOUBLE_EQ(statusPulseOpacity(0), 1.0);
    EXPECT_NEAR(statusPulseOpacity(1500), 0.35, 1e-9);
    EXPECT_DOUBLE_EQ(statusPulseOpacity(3000), 1.0);
    // The curve is symmetric about its turn at 1500 ms, so 750 and 2250 must give the same
    // opacity.
    EXPECT_NEAR(statusPulseOpacity(750), statusPulseOpacity(2250), 1e-9);
}

namespace {

// Every paint of a widget of one window: who, and the region painted (in the
// widget's own coordinates).
class PaintLog : public QObject {
public:
    // The filter watches every object of the application from construction until destruction.
    explicit PaintLog(QWidget *window) : _window(window) { qApp->installEventFilter(this); }
    ~PaintLog() override { qApp->removeEventFilter(this); }
    std::map<QWidget *, std::vector<QRegion>> paints;

protected:
    // Returning false lets each event through. Only paint events of widgets in the watched window
    // are recorded.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->window() == _window) {
                paints[widget].push_back(static_cast<QPaintEvent *>(event)->region());
            }
        }
        return false;
    }

private:
    QWidget *_window;
};

// processEvents is given at most 5 ms per call, so timers and posted paints run until ms
// milliseconds have passed.
void runFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Animations on for one test (the suite keeps them off).
struct AnimationsOn {
    AnimationsOn() { animations::setEnabled(true); }
    ~AnimationsOn() { animations::setEnabled(false); }
};

} // namespace

TEST_F(SharedViews, PulsingDotsRepaintOnlyOnScreenAndOnlyThemselves) {
    AnimationsOn on;
    // Page 0: a scrolled list of 200 running dots, a few in view; page 1:
    // nothing that moves.
    QWidget window;
    window.resize(300, 200);
    auto *pages = new QStackedWidget(&window);
    pages->setGeometry(0, 0, 300, 200);
    auto *scroll = new QScrollArea();
    auto *column = new QWidget();
    auto *rows = new QVBoxLayout(column);
    // With 20 pixels between 200 dots, the column is far taller than the 200-pixel page, so only a
    // few dots are in view.
    rows->setSpacing(20);
    // first and last are 8-pixel placeholders at the top and bottom of the column, used later as
    // one clock subscriber in view and one out of view.
    auto *first = new QWidget(column);
    first->setFixedSize(8, 8);
    rows->addWidget(first);
    std::vector<StatusDot *> dots;
    for (int i = 0; i < 200; ++i) {
        dots.push_back(new StatusDot(QStringLiteral("running"), 8, column));
        rows->addWidget(dots.back());
    }
    auto *last = new QWidget(column);
    last->setFixedSize(8, 8);
    rows->addWidget(last);
    scroll->setWidget(column);
    pages->addWidget(scroll);
    pages->addWidget(new QLabel(QStringLiteral("Settings")));
    ASSERT_TRUE(user::showWindow(&window));
    // The first paints after showing are let through before the log starts, so only pulse frames
    // are recorded.
    runFor(100);

    PaintLog log(&window);
    runFor(600);
    int pulsed = 0;
    for (StatusDot *dot : dots) {
        const bool inView = FrameClock::isOnScreen(dot);
        const size_t painted = log.paints.count(dot) ? log.paints[dot].size() : 0;
        if (inView) {
            ++pulsed;
            // A frame every 16 ms, less where the pulse's look did not change.
            EXPECT_GE(painted, 5u);
        } else {
            EXPECT_EQ(painted, 0u) << "a dot out of view was painted";
        }
    }
    EXPECT_GT(pulsed, 0);
    // Some dots must be in view, but far from all 200.
    EXPECT_LT(pulsed, 20);
    // What else was painted lies under a dot (they are round: what is
    // around them shows through).
    for (const auto &[widget, regions] : log.paints) {
        // The union of the visible dots' rectangles, in window coordinates.
        QRegion under;
        for (StatusDot *dot : dots) {
            if (FrameClock::isOnScreen(dot)) {
                under += QRect(dot->mapTo(&window, QPoint(0, 0)), dot->size());
            }
        }
        for (const QRegion &region : regions) {
            // A painted region is in its widget's coordinates and is moved into the window's
            // before being compared.
            const QRegion inWindow = region.translated(widget->mapTo(&window, QPoint(0, 0)));
            EXPECT_TRUE((inWindow - under).isEmpty())
                << widget->metaObject()->className() << " painted outside the dots";
        }
    }

    // The clock calls only what is on screen: a subscriber scrolled out of
    // view is not called at all, one in view on every frame.
    int outCalls = 0;
    int inCalls = 0;
    FrameClock::instance().subscribe(last, [&] { ++outCalls; });
    FrameClock::instance().subscribe(first, [&] { ++inCalls; });
    runFor(500);
    EXPECT_EQ(outCalls, 0);
    EXPECT_GE(inCalls, 10);
    FrameClock::instance().unsubscribe(last);
    FrameClock::instance().unsubscribe(first);

    // Another page in front: the dots are hidden, the clock stops, nothing
    // is painted.
    pages->setCurrentIndex(1);
    // Time for the page switch to hide the dots and let them unsubscribe.
    runFor(50);
    EXPECT_FALSE(FrameClock::instance().isRunning());
    EXPECT_EQ(FrameClock::instance().listeners(), 0);
    log.paints.clear();
    runFor(300);
    EXPECT_TRUE(log.paints.empty());

    // Back again: they pulse again.
    pages->setCurrentIndex(0);
    runFor(300);
    EXPECT_TRUE(FrameClock::instance().isRunning());
    // dots[0] sits near the top of the column, so it is in view again.
    EXPECT_TRUE(log.paints.count(dots[0]));
}

TEST_F(SharedViews, ASpinningRingFollowsTheClockOnlyWhileShownAndIndeterminate) {
    AnimationsOn on;
    QWidget window;
    window.resize(200, 200);
    // A ring given no value is indeterminate and spins; still has a value of 0.5, which makes it
    // determinate.
    auto *ring = new ProgressRing(40, 4, &window);
    auto *still = new ProgressRing(40, 4, &window);
    still->setValue(0.5);
    still->move(100, 0);
    ASSERT_TRUE(user::showWindow(&window));
    PaintLog log(&window);
    runFor(300);
    EXPECT_GE(log.paints[ring].size(), 5u);
    EXPECT_EQ(log.paints.count(still), 0u) << "a determinate ring repainted with the clock";

    // A value makes the ring determinate and stops the clock, since no other listener is left.
    // Setting no value restarts it at once, and hiding stops it again.
    ring->setValue(1.0);
    runFor(50);
    EXPECT_FALSE(FrameClock::instance().isRunning());
    ring->setValue(std::nullopt);
    EXPECT_TRUE(FrameClock::instance().isRunning());
    ring->hide();
    EXPECT_FALSE(FrameClock::instance().isRunning());
}

TEST_F(SharedViews, EmptyStateWithoutMessageOrActionShowsOnlyCircleAndTitle) {
    // Markup in the title is shown as text, because the title label is plain text.
    EmptyState bare(MaterialIcon::folder, QStringLiteral("No <b>projects</b>"));
    bare.resize(600, 400);
    bare.show();
    EXPECT_TRUE(bare.titleLabel()->isVisible());
    EXPECT_EQ(bare.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(bare.messageLabel()->isVisible());
    EXPECT_FALSE(bare.action());

    auto *retry = new Button(QStringLiteral("Retry"), ButtonVariant::tonal, MaterialIcon::refresh);
    // The later arguments are the message, the action button and the error flag.
    EmptyState failed(MaterialIcon::error_outline, QStringLiteral("Failed"), QStringLiteral("Exception: boom"), retry, true);
    failed.resize(600, 400);
    failed.show();
    EXPECT_TRUE(failed.isError());
    EXPECT_TRUE(failed.messageLabel()->isVisible());
    EXPECT_TRUE(retry->isVisible());
    // In a 600-pixel-wide state the title is at most 420 pixels wide.
    EXPECT_LE(failed.titleLabel()->width(), 420);
}

TEST_F(SharedViews, MaxWidthCentresAndCaps) {
    auto *child = new QWidget;
    // The form cap gives the child 760 pixels, centred: (1200 - 760) / 2 = 220. When the width is
    // below the cap, the child takes the whole 500.
    MaxWidth capped(MaxWidth::form, child);
    capped.resize(1200, 300);
    capped.show();
    EXPECT_EQ(child->geometry(), QRect(220, 0, 760, 300));
    capped.resize(500, 300);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 500, 300));
}

TEST_F(SharedViews, AgentAvatarIsACircleOfTheGivenRadius) {
    AgentAvatar avatar(QStringLiteral("aider"), 18);
    // A radius of 18 gives a 36 × 36 hint. The corner pixel lies outside the circle, and (2, 18),
    // on the left edge at mid-height, lies inside it.
    EXPECT_EQ(avatar.sizeHint(), QSize(36, 36));
    QImage image(avatar.sizeHint(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    avatar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The corner is outside the circle, the centre is the glyph's colour.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_GT(image.pixelColor(2, 18).alpha(), 0);
}
