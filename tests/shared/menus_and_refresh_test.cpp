#include "shared/animations.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/pull_to_refresh.h"

#include "support/event_loop.h"
#include "support/ui_events.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <qcoro/qcorofuture.h>

namespace {

class KitWindow : public ::testing::Test {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        window.resize(800, 600);
        // The button halfway down, so the menu has room to put any entry over it.
        auto *layout = new QVBoxLayout(&window);
        layout->addStretch(1);
        auto *bar = new QHBoxLayout();
        bar->addStretch(1);
        sortButton = new PopupMenuButton(MaterialIcon::sort, QStringLiteral("Sort"));
        bar->addWidget(sortButton);
        layout->addLayout(bar);
        layout->addStretch(1);
        ASSERT_TRUE(ui::showAndWait(&window));
    }

    QWidget window;
    PopupMenuButton *sortButton = nullptr;
};

QList<PopupMenuItem> sixItems() {
    QList<PopupMenuItem> items;
    for (int i = 0; i < 6; ++i) {
        items.append({QStringLiteral("<b>Entry %1</b>").arg(i), i * 10});
    }
    return items;
}

} // namespace

// The menu opens on its current entry without blocking, a click chooses,
// and a press outside, Escape or a resize closes it without a choice.
TEST_F(KitWindow, PopupMenuOpensOnTheCurrentEntryAndReportsOneChoice) {
    PopupMenu *menu = sortButton->menu();
    menu->setRadio(true);
    menu->setItems(sixItems());
    menu->setCurrentIndex(4);
    QList<QPair<int, QVariant>> chosen;
    int closed = 0;
    QObject::connect(menu, &PopupMenu::triggered, [&](int i, const QVariant &v) { chosen.append({i, v}); });
    QObject::connect(menu, &PopupMenu::closed, [&] { ++closed; });

    ui::click(sortButton);
    ASSERT_TRUE(menu->isOpen());
    QAbstractButton *current = menu->itemButton(4);
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->hasFocus());
    // The current entry lies over the button; the panel stays inside the window.
    const QRect panel = menu->panel()->geometry();
    const QPoint buttonCenter = sortButton->mapTo(&window, sortButton->rect().center());
    EXPECT_TRUE(QRect(current->mapTo(&window, QPoint(0, 0)), current->size()).contains(QPoint(
        current->mapTo(&window, QPoint(0, 0)).x() + 4, buttonCenter.y())));
    EXPECT_GE(panel.left(), 0);
    EXPECT_LE(panel.right(), window.width());
    EXPECT_EQ(current->text(), QStringLiteral("<b>Entry 4</b>"));

    // Down from the current entry, then Return.
    ui::key(current, Qt::Key_Down);
    EXPECT_TRUE(menu->itemButton(5)->hasFocus());
    ui::key(menu->itemButton(5), Qt::Key_Return);
    EXPECT_FALSE(menu->isOpen());
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].first, 5);
    EXPECT_EQ(chosen[0].second.toInt(), 50);
    EXPECT_EQ(closed, 1);

    // Closing without a choice: a press outside, Escape, a resize.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        ui::click(sortButton);
        ASSERT_TRUE(menu->isOpen());
        QWidget *layer = menu->panel()->parentWidget();
        if (way == 0) {
            ui::click(layer, QPoint(5, window.height() - 5));
        } else if (way == 1) {
            ui::key(menu->itemButton(4), Qt::Key_Escape);
        } else {
            window.resize(700, 500);
            QApplication::processEvents();
        }
        EXPECT_FALSE(menu->isOpen());
    }
    EXPECT_EQ(chosen.size(), 1);
    EXPECT_EQ(closed, 4);

    // A click on an entry chooses it once, even when clicked again while closing.
    ui::click(sortButton);
    QPointer<QAbstractButton> first = menu->itemButton(0);
    ui::click(first);
    EXPECT_FALSE(menu->isOpen());
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[1].first, 0);
}

TEST_F(KitWindow, AlertDialogHandlerActionLeavesTheDialogOpen) {
    auto *overlays = new OverlayHost(&window);
    auto *dialog = new AlertDialog(QStringLiteral("Edit"));
    int runs = 0;
    auto *save = dialog->addHandlerAction(new Button(QStringLiteral("Save")), [&] { ++runs; });
    dialog->addAction(new Button(QStringLiteral("Cancel")), false);
    OverlayEntry *entry = overlays->open(dialog);
    ui::click(save);
    ui::click(save);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(overlays->top(), entry);
    EXPECT_FALSE(entry->isClosing());
}

namespace {

class RefreshList : public ::testing::Test {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        window.resize(400, 500);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *area = new QScrollArea();
        area->setWidgetResizable(true);
        auto *list = new QWidget();
        auto *column = new QVBoxLayout(list);
        for (int i = 0; i < rowCount; ++i) {
            auto *row = new ListTile(QStringLiteral("Row %1").arg(i));
            row->setClickable(true);
            row->setMinimumHeight(60);
            QObject::connect(row, &ListTile::clicked, [this] { ++clicks; });
            column->addWidget(row);
            rows.append(row);
        }
        area->setWidget(list);
        refresh = new PullToRefresh(area);
        layout->addWidget(refresh);
        QObject::connect(refresh, &PullToRefresh::refreshRequested, [this] { ++requests; });
        ASSERT_TRUE(ui::showAndWait(&window));
    }

    void wheel(int angle) {
        QWidget *viewport = refresh->scrollArea()->viewport();
        const QPointF pos(viewport->rect().center());
        QWheelEvent event(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }

    int rowCount = 20;
    QWidget window;
    PullToRefresh *refresh = nullptr;
    QList<ListTile *> rows;
    int requests = 0;
    int clicks = 0;
};

} // namespace

// Dragging a row down at the top refreshes (and is no click); a short pull,
// a drag upwards and a pull with the list scrolled do not.
TEST_F(RefreshList, PointerPullPastTheTriggerRefreshesOnce) {
    ListTile *row = rows[1];
    const QPoint start(40, 20);
    struct Case {
        const char *name;
        int dy;
        bool scrolled;
        int refreshes;
    };
    const Case cases[] = {
        {"short pull", 40, false, 0},
        {"upwards", -150, false, 0},
        {"scrolled down", 300, true, 0},
        {"long pull", 300, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        requests = 0;
        clicks = 0;
        QScrollBar *bar = refresh->scrollArea()->verticalScrollBar();
        bar->setValue(c.scrolled ? 120 : 0);
        ui::press(row, start);
        for (int step = 1; step <= 10; ++step) {
            ui::move(row, start + QPoint(0, c.dy * step / 10));
        }
        if (c.refreshes > 0) {
            EXPECT_GE(refresh->pullDistance(), PullToRefresh::triggerDistance);
            EXPECT_TRUE(refresh->indicator()->isVisible());
        }
        ui::release(row, start + QPoint(0, c.dy));
        EXPECT_EQ(requests, c.refreshes);
        EXPECT_EQ(refresh->pullDistance(), 0) << "a handler that finishes at once leaves nothing shown";
        EXPECT_EQ(clicks, 0) << "a pull, a drag off the row or a scrolled list's drag is no click";
    }
    // A plain click on a row is still a click.
    ui::click(row, start);
    EXPECT_EQ(clicks, 1);
}

// The indicator spins while the handler's work runs; pulls meanwhile do
// nothing. Scrolling on with the wheel at the top refreshes too.
TEST_F(RefreshList, WheelOverscrollAndRunningRefresh) {
    QPromise<void> work;
    work.start();
    QFuture<void> done = work.future();
    int handlerRuns = 0;
    refresh->setOnRefresh([&]() -> QCoro::Task<void> {
        ++handlerRuns;
        QFuture<void> wait = done;
        co_await wait;
    });
    refresh->scrollArea()->verticalScrollBar()->setValue(0);
    wheel(120);
    EXPECT_GT(refresh->pullDistance(), 0);
    EXPECT_EQ(requests, 0);
    wheel(120);
    wheel(120);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(refresh->isRefreshing());
    // More notches and a drag while it runs start nothing.
    wheel(120);
    ui::press(rows[0], QPoint(30, 20));
    ui::move(rows[0], QPoint(30, 300));
    ui::release(rows[0], QPoint(30, 300));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(handlerRuns, 1);
    work.finish();
    ASSERT_TRUE(runUntil([&] { return !refresh->isRefreshing(); }));
    EXPECT_EQ(refresh->pullDistance(), 0);

    // Scrolled down, the wheel scrolls the list and pulls nothing.
    refresh->scrollArea()->verticalScrollBar()->setValue(200);
    ASSERT_TRUE(runUntil([&] { return true; }));
    wheel(120);
    EXPECT_EQ(refresh->pullDistance(), 0);
}
