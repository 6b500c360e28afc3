/*
 * Tests the overlay host's dialogs and sheets in a window shaped like the application's, along
 * with the check and radio rows. The OverlayKit fixture puts a sidebar line edit beside a page
 * area that holds a button and an OverlayHost covering exactly that area. Each test opens entries
 * on the host and reads the outcome through the entry's QFuture<QVariant>; an invalid QVariant
 * means the entry closed without a result. dragSheet sends press, move and release events to a
 * sheet's frame at fixed screen points. Animations are off, so geometry and closing settle within
 * a few event-loop turns.
 */
#include "shared/animations.h"
#include "shared/widgets/choice_rows.h"
#include "shared/widgets/overlay_host.h"

#include "support/event_loop.h"
#include "support/ui_events.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyleHints>
#include <QGuiApplication>

namespace {

// A window like the application's: a sidebar beside the page area, the
// overlay host over the page area only.
class OverlayKit : public ::testing::Test {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        window.resize(900, 600);
        // Zero margins and spacing put the page area right after the 200 px sidebar. The page area
        // takes the remaining 700 of the 900 px.
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        sidebar = new QLineEdit(&window);
        sidebar->setFixedWidth(200);
        row->addWidget(sidebar);
        pageArea = new QWidget(&window);
        row->addWidget(pageArea, 1);
        page = new QPushButton(QStringLiteral("page"), pageArea);
        // The host is a child of the page area, not of the window. Its size must match the page
        // area, and the sidebar stays outside it.
        overlays = new OverlayHost(pageArea);
        window.show();
        ASSERT_TRUE(ui::showAndWait(&window));
        ASSERT_EQ(overlays->size(), pageArea->size());
    }

    QWidget window;
    // The window owns these widgets through parenting. The pointers only refer to them.
    QLineEdit *sidebar = nullptr;
    QWidget *pageArea = nullptr;
    QPushButton *page = nullptr;
    OverlayHost *overlays = nullptr;
};

QWidget *tallContent(int height) {
    // Only a minimum height is set. The dialog sizes below therefore depend on that single value.
    auto *content = new QWidget;
    content->setMinimumHeight(height);
    return content;
}

// Drags the sheet's frame from near its top by `dy` pixels (positive: down),
// as a pointer does: fixed screen positions, whatever the frame does meanwhile.
void dragSheet(OverlayEntry *entry, int dy) {
    QWidget *frame = entry->frame();
    // The drag starts at the frame's horizontal centre, 4 px below its top, in screen coordinates.
    const QPoint start = frame->mapToGlobal(QPoint(frame->width() / 2, 4));
    auto send = [frame](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
        // Each local position is recomputed from the fixed screen point. If the frame moves or
        // resizes during the drag, the pointer still stays put on screen.
        const QPointF local = frame->mapFromGlobal(QPointF(global));
        QMouseEvent event(type, local, frame->mapTo(frame->window(), local), QPointF(global), Qt::LeftButton, held,
                          Qt::NoModifier);
        QApplication::sendEvent(frame, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Four equal moves use integer division. For dy = -1000 the moves are to -250, -500, -750 and
    // -1000.
    for (int step = 1; step <= 4; ++step) {
        send(QEvent::MouseMove, start + QPoint(0, dy * step / 4), Qt::LeftButton);
    }
    // On release no button is held any more, though the event's button is still the left one.
    send(QEvent::MouseButtonRelease, start + QPoint(0, dy), Qt::NoButton);
}

} // namespace

TEST_F(OverlayKit, DismissibleCanBeSwitchedWhileTheEntryIsOpen) {
    OverlayOptions options;
    options.dismissible = false;
    OverlayEntry *entry = overlays->open(new QLabel(QStringLiteral("busy")), options);
    QFuture<QVariant> result = entry->result();
    // Escape and a click near the entry's top-left corner, away from the centred content, are both
    // ignored while the entry is not dismissible.
    ui::key(entry, Qt::Key_Escape);
    ui::click(entry, QPoint(2, 2));
    QApplication::processEvents();
    EXPECT_FALSE(result.isFinished());

    // Dismissibility can change on an open entry, and Escape then closes it.
    entry->setDismissible(true);
    EXPECT_TRUE(entry->isDismissible());
    ui::key(entry, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return result.isFinished(); }));
    // A dismissal finishes the future with an invalid QVariant, that is, with no result.
    EXPECT_FALSE(result.result().isValid());

    // And off again: a scrim click no longer closes.
    OverlayEntry *second = overlays->open(new QLabel(QStringLiteral("again")));
    QFuture<QVariant> secondResult = second->result();
    // Turning dismissibility off after opening also blocks the scrim click.
    second->setDismissible(false);
    ui::click(second, QPoint(2, 2));
    QApplication::processEvents();
    EXPECT_FALSE(secondResult.isFinished());
    // close(7) delivers 7 as the result.
    second->close(7);
    ASSERT_TRUE(runUntil([&] { return secondResult.isFinished(); }));
    EXPECT_EQ(secondResult.result().toInt(), 7);
}

TEST_F(OverlayKit, AnEntryClosesWithoutResultWhenItsOwnerGoesAndTheSidebarStaysUsable) {
    auto *owner = new QWidget(pageArea);
    OverlayOptions owned;
    // The owner is an ordinary widget in the page area. Deleting it must close the entry.
    owned.owner = owner;
    OverlayEntry *ownedEntry = overlays->open(new QLineEdit, owned);
    QFuture<QVariant> ownedResult = ownedEntry->result();
    OverlayEntry *other = overlays->open(new QLineEdit);
    // The QPointer turns null if the other entry is deleted, which shows that deleting the owner
    // leaves it alone.
    QPointer<OverlayEntry> otherGuard(other);

    // The sidebar beside the page area takes focus and typing under the
    // dialogs; the page under them does not.
    sidebar->setFocus();
    EXPECT_TRUE(sidebar->hasFocus());
    ui::key(sidebar, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_EQ(sidebar->text(), QStringLiteral("a"));
    // The page button lies under the host. It cannot take the focus while entries are open.
    page->setFocus();
    EXPECT_FALSE(page->hasFocus());

    delete owner;
    ASSERT_TRUE(runUntil([&] { return ownedResult.isFinished(); }));
    // An owner's deletion closes its entry with no result.
    EXPECT_FALSE(ownedResult.result().isValid());
    QApplication::processEvents();
    EXPECT_TRUE(otherGuard);
    EXPECT_EQ(overlays->count(), 1);
    EXPECT_EQ(overlays->top(), other);
    other->close();
    ASSERT_TRUE(runUntil([&] { return overlays->count() == 0; }));
}

TEST_F(OverlayKit, DialogHeightStopsAtItsMaximumAndKeepsItsMargins) {
    struct Case {
        int contentHeight;
        std::optional<int> maxHeight;
        int margin;
        int expectedHeight;
        int expectedWidth;
    };
    // Every case is closed before the next one, so each dialog is measured alone on an empty host.
    const int areaHeight = pageArea->height(); // 600
    const int areaWidth = pageArea->width();   // 700
    // With huge content the height is capped by the margins: 600 - 2 * 24 = 552. With a margin of
    // 0 it is the full 600.
    const Case cases[] = {
        {100, std::nullopt, 24, 148, 560},                  // as high as the content wants
        {2000, std::nullopt, 24, areaHeight - 48, 560},     // never past the margins
        {2000, 300, 24, 300, 560},                          // the maximum wins
        {100, 60, 24, 60, 560},                             // also below the content's wish
        {2000, std::nullopt, 100, areaHeight - 200, 500},   // wider margins, narrower card
        {2000, std::nullopt, 0, areaHeight, 560},
    };
    for (const Case &c : cases) {
        OverlayOptions options;
        options.maxHeight = c.maxHeight;
        options.margin = c.margin;
        OverlayEntry *entry = overlays->open(tallContent(c.contentHeight), options);
        QApplication::processEvents();
        const QRect frame = entry->frame()->geometry();
        EXPECT_EQ(frame.height(), c.expectedHeight) << c.contentHeight << " " << c.margin;
        // The width is the expected width unless the margins leave less. With margin 100 that is
        // min(560, 700 - 200) = 500.
        EXPECT_EQ(frame.width(), std::min(c.expectedWidth, areaWidth - 2 * c.margin)) << c.margin;
        // The top keeps the margin, or half the leftover height if that is smaller. For height 148
        // and margin 24: min(24, 226) = 24.
        EXPECT_GE(frame.top(), std::min(c.margin, (areaHeight - frame.height()) / 2));
        // The card is centred horizontally. A width of 560 gives left = (700 - 560) / 2 = 70.
        EXPECT_EQ(frame.left(), (areaWidth - frame.width()) / 2);
        QFuture<QVariant> done = entry->result();
        entry->close();
        ASSERT_TRUE(runUntil([&] { return done.isFinished(); }));
    }
}

TEST_F(OverlayKit, SheetsAreDraggedBetweenTheirTwoHeightsAndClosedByDraggingDown) {
    const int h = pageArea->height();
    auto openSheet = [&](bool dismissible) {
        OverlayOptions options;
        // The sheet starts at 0.75 of the height and can be dragged between 0.4 and 0.95.
        options.kind = OverlayOptions::Kind::sheet;
        options.sheetHeight = 0.75;
        options.sheetMinHeight = 0.4;
        options.sheetMaxHeight = 0.95;
        options.dismissible = dismissible;
        OverlayEntry *entry = overlays->open(new QLabel(QStringLiteral("sheet")), options);
        QApplication::processEvents();
        return entry;
    };
    OverlayEntry *entry = openSheet(true);
    QFuture<QVariant> result = entry->result();
    EXPECT_DOUBLE_EQ(entry->sheetFraction(), 0.75);
    // The height is the fraction times the area height, cut to an int: 450 for an area of 600.
    EXPECT_EQ(entry->frame()->height(), static_cast<int>(h * 0.75));
    // The sheet's bottom edge is the area's last row.
    EXPECT_EQ(entry->frame()->geometry().bottom(), h - 1);

    struct Step {
        int dy;
        double fraction;
    };
    // Each drag starts from where the last one left the sheet. With h = 600, the last step moves
    // 22 px from 0.42 to about 0.383. That is below 0.4, so the sheet returns to 0.4 and stays
    // open.
    const Step steps[] = {
        {-1000, 0.95},            // up: stops at the top fraction
        {h * 45 / 100, 0.5},      // down to half
        {h * 8 / 100, 0.42},      // a little further
        {h * 2 / 100 + 10, 0.4},  // just below the least: back to it, still open
    };
    for (const Step &s : steps) {
        dragSheet(entry, s.dy);
        QApplication::processEvents();
        EXPECT_NEAR(entry->sheetFraction(), s.fraction, 0.005) << s.dy;
        EXPECT_NEAR(entry->frame()->height(), h * s.fraction, 2.0) << s.dy;
        EXPECT_FALSE(result.isFinished()) << s.dy;
    }
    // New heights while open: a picker's, then a content-high view's.
    entry->setSheetHeights(0.6, 0.4, 0.9);
    EXPECT_DOUBLE_EQ(entry->sheetFraction(), 0.6);
    EXPECT_EQ(entry->frame()->height(), static_cast<int>(h * 0.6));
    dragSheet(entry, -1000);
    EXPECT_NEAR(entry->sheetFraction(), 0.9, 0.005);
    // With no heights given, the sheet is as high as its content; a small label gives less than a
    // quarter. It stays anchored to the bottom.
    entry->setSheetHeights(std::nullopt);
    QApplication::processEvents();
    EXPECT_LT(entry->frame()->height(), h / 4);
    EXPECT_EQ(entry->frame()->geometry().bottom(), h - 1);
    entry->setSheetHeights(0.4, 0.4, 0.95);
    // From 0.4, a quarter of the height downwards closes a dismissible sheet without a result.
    dragSheet(entry, h / 4);
    ASSERT_TRUE(runUntil([&] { return result.isFinished(); }));
    EXPECT_FALSE(result.result().isValid());

    // Not dismissible: dragged down it stays at its least height.
    OverlayEntry *held = openSheet(false);
    QFuture<QVariant> heldResult = held->result();
    // A sheet that is not dismissible, dragged down a full height, stops at its least fraction.
    dragSheet(held, h);
    QApplication::processEvents();
    EXPECT_FALSE(heldResult.isFinished());
    EXPECT_NEAR(held->sheetFraction(), 0.4, 0.005);
    held->setDismissible(true);
    dragSheet(held, h);
    ASSERT_TRUE(runUntil([&] { return heldResult.isFinished(); }));
}

// A double click on what opens a sheet opens it once: the second click of
// the pair lands on the scrim the first one brought up, and is no request to
// close. A click on the scrim after that still closes it.
TEST_F(OverlayKit, TheSecondClickOfADoubleClickThatOpenedASheetLeavesItOpen) {
    int opened = 0;
    // Each click on the page opens a new sheet. `opened` counts how many clicks got through.
    QObject::connect(page, &QPushButton::clicked, page, [&] {
        ++opened;
        auto *content = tallContent(120);
        OverlayOptions options;
        options.kind = OverlayOptions::Kind::sheet;
        overlays->open(content, options);
    });
    page->setGeometry(10, 10, 120, 40);
    ASSERT_TRUE(user::showWindow(&window));
    user::doubleClick(page);
    // The predicate is never true, so this only runs the event loop for 50 ms.
    runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(overlays->count(), 1);
    // Later, a click on the scrim closes it.
    runUntil([] { return false; }, std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50));
    // The point (20, 20) of the top entry falls on the scrim above the sheet.
    user::click(overlays->top(), QPoint(20, 20));
    EXPECT_TRUE(runUntil([&] { return overlays->count() == 0; }));
}

TEST(ChoiceRows, SelectAllBoxIsDrivenByCodeAndTapsSelectAllUnlessAllAreSelected) {
    struct Case {
        int selected;
        int total;
        Qt::CheckState state;
        bool tapSelectsAll;
    };
    // Nothing selected and some selected both give a tap that selects all. Only all selected gives
    // a tap that clears, including a single row out of one.
    const Case cases[] = {
        {0, 5, Qt::Unchecked, true},
        {3, 5, Qt::PartiallyChecked, true},
        {5, 5, Qt::Checked, false},
        {1, 1, Qt::Checked, false},
    };
    for (const Case &c : cases) {
        CheckRow row(QStringLiteral("Select all"));
        // The row is tristate, so the partial state can be set from code.
        row.setTristate(true);
        row.setCheckState(selectAllState(c.selected, c.total));
        EXPECT_EQ(row.checkState(), c.state) << c.selected << "/" << c.total;
        QList<bool> toggled;
        QObject::connect(&row, &CheckRow::toggled, [&](bool on) { toggled.append(on); });
        // One click emits toggled exactly once, with the value from the table.
        ui::click(&row);
        ASSERT_EQ(toggled.size(), 1);
        EXPECT_EQ(toggled.at(0), c.tapSelectsAll) << c.selected << "/" << c.total;
        // The box does not change by itself.
        EXPECT_EQ(row.checkState(), c.state);
    }

    // A two-state row ticks itself; a radio row waits for its owner.
    CheckRow plain(QStringLiteral("alpha"), QStringLiteral("me@host"));
    // In two-state mode the row ticks itself on each click and reports the new state.
    QList<bool> plainToggled;
    QObject::connect(&plain, &CheckRow::toggled, [&](bool on) { plainToggled.append(on); });
    ui::click(&plain);
    EXPECT_TRUE(plain.isChecked());
    ui::click(&plain);
    ASSERT_EQ(plainToggled.size(), 2);
    EXPECT_TRUE(plainToggled.at(0));
    EXPECT_FALSE(plainToggled.at(1));
    EXPECT_FALSE(plain.isChecked());

    RadioRow radio(QStringLiteral("server"), QStringLiteral("me@host"));
    int chosen = 0;
    QObject::connect(&radio, &RadioRow::chosen, [&] { ++chosen; });
    // A click and Space each report a choice, but the radio row stays unchecked until its owner
    // checks it.
    ui::click(&radio);
    ui::key(&radio, Qt::Key_Space);
    EXPECT_EQ(chosen, 2);
    EXPECT_FALSE(radio.isChecked());
    radio.setChecked(true);
    EXPECT_TRUE(radio.isChecked());
}
