// Titles and menu entries in the languages with the longest words, in the
// window sizes people use: whatever has the room is shown whole.
#include "app/device_keys.h"
#include "app/quorvane_app.h"
#include "core/providers/app_context.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/navigation.h"
#include "shared/widgets/page_scaffold.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/scaffold_with_nav.h"
#include "shared/widgets/themed.h"

#include "support/app_context_home.h"
#include "support/app_window.h"
#include "support/event_loop.h"
#include "support/screen_host.h"
#include "support/temp_home.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QFontMetricsF>

#include <memory>
#include <string>

namespace {

struct FitCase {
    const char *language;
    QSize window;
};

class TextFits : public ::testing::TestWithParam<FitCase> {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        options = contextOptionsIn(home);
        context = std::make_unique<AppContext>(options);
        await(context->firstRunCompleteProvider().markComplete());
        const LocaleTag language(QString::fromLatin1(GetParam().language));
        await(context->localeProvider().set(language));
        app = std::make_unique<QuorvaneApp>(*context, testAppOptions());
        app->resize(GetParam().window);
        ASSERT_TRUE(user::showWindow(app.get()));
        ASSERT_TRUE(runUntil([&] { return L10nScope::instance().locale() == language; }));
    }
    void TearDown() override {
        app.reset();
        drainDeferredDeletes();
        L10nScope::instance().setLocale(LocaleTag(u"en"));
    }

    // The navigation the window shows at its size (bar or rail).
    NavigationDestinations *navigation() const {
        for (auto *nav : app->findChildren<NavigationDestinations *>()) {
            if (nav->isVisible()) {
                return nav;
            }
        }
        return nullptr;
    }

    // The shown page's app bar, once it carries `title`.
    AppBar *barTitled(const QString &title) const {
        AppBar *found = nullptr;
        runUntil([&] {
            for (auto *bar : app->findChildren<AppBar *>()) {
                if (bar->isVisible() && bar->title() == title) {
                    found = bar;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    TempHome home;
    AppContextOptions options;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QuorvaneApp> app;
};

// The room a bar leaves its title: its width less its margins and every
// other item shown in its row, with the row's spacing.
int titleRoom(AppBar *bar) {
    auto *row = qobject_cast<QBoxLayout *>(bar->layout());
    const QMargins margins = row->contentsMargins();
    int room = bar->width() - margins.left() - margins.right();
    for (int i = 0; i < row->count(); ++i) {
        QWidget *w = row->itemAt(i)->widget();
        if (w && w != bar->titleLabel() && w->isVisible()) {
            room -= w->width() + row->spacing() + w->contentsMargins().left();
        }
    }
    return room;
}

::testing::AssertionResult shownWhole(AppBar *bar) {
    TextLabel *label = bar->titleLabel();
    const double needed = QFontMetricsF(label->font()).horizontalAdvance(label->fullText());
    const int room = titleRoom(bar);
    if (needed > room) {
        return ::testing::AssertionFailure() << "no room: " << needed << " > " << room;
    }
    if (label->text() != label->fullText() || label->width() < needed) {
        return ::testing::AssertionFailure() << "\"" << label->text().toStdString() << "\" of \""
                                             << label->fullText().toStdString() << "\" in " << label->width()
                                             << " px with " << room << " px of room";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_P(TextFits, TitlesAndSortMenusShowWhole) {
    const AppL10n &t = l10n();
    struct Tab {
        int index;
        QString title;
        const char *sortMenu; // the object name of its sort button, if it has one
    };
    const QList<Tab> tabs = {{0, t.navCurrentWork(), nullptr},
                             {1, t.navAgents(), "sortTooltip"},
                             {2, t.navProjects(), "sortMenu"},
                             {3, t.settingsTitle(), nullptr}};
    for (const Tab &tab : tabs) {
        // The sidebar's rows in a wide window, the bar or the rail otherwise.
        if (auto *row = app->findChild<QWidget *>(QStringLiteral("sidebarNav%1").arg(tab.index)); row && row->isVisible()) {
            user::click(row);
        } else {
            NavigationDestinations *nav = navigation();
            ASSERT_TRUE(nav);
            user::click(nav, nav->destinationRect(tab.index).center());
        }
        AppBar *bar = barTitled(tab.title);
        ASSERT_TRUE(bar) << tab.title.toStdString();
        if (tab.index == 3) {
            // The version beside the settings title.
            ASSERT_TRUE(runUntil([&] { return bar->titleSuffix() && bar->titleSuffix()->isVisible(); }));
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(shownWhole(bar)) << tab.title.toStdString();

        if (!tab.sortMenu) {
            continue;
        }
        auto *sort = bar->findChild<PopupMenuButton *>(QString::fromLatin1(tab.sortMenu));
        ASSERT_TRUE(sort) << tab.sortMenu;
        user::click(sort);
        ASSERT_TRUE(sort->menu()->isOpen()) << tab.sortMenu;
        const QRect panel = sort->menu()->panel()->geometry();
        EXPECT_GE(panel.left(), 0);
        EXPECT_LE(panel.right(), app->width());
        for (int i = 0; i < sort->menu()->items().size(); ++i) {
            EXPECT_EQ(sort->menu()->shownText(i), sort->menu()->items()[i].label) << tab.sortMenu << " entry " << i;
        }
        user::key(app.get(), Qt::Key_Escape);
        EXPECT_FALSE(sort->menu()->isOpen());
    }
}

// The labels of the bottom bar and of the rail show whole with any tab
// chosen (a chosen label is bolder), in the window's size and in one that
// shows the rail, however long the language's words are.
TEST_P(TextFits, NavigationLabelsShowWhole) {
    const AppL10n &t = l10n();
    const QStringList labels = {t.navWorkShort(), t.navAgents(), t.navProjects(), t.settingsTitle()};
    for (const QSize size : {GetParam().window, QSize(1000, 560)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        if (navFrameFor(size) == NavFrame::none) {
            continue; // the sidebar stands in their place
        }
        app->resize(size);
        ASSERT_TRUE(runUntil([&] { return navigation() != nullptr; }));
        for (int chosen = 0; chosen < 4; ++chosen) {
            NavigationDestinations *nav = navigation();
            ASSERT_TRUE(nav);
            user::click(nav, nav->destinationRect(chosen).center());
            ASSERT_TRUE(runUntil([&] { return navigation() && navigation()->selectedIndex() == chosen; }));
            nav = navigation();
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(nav->shownLabel(i), labels[i]) << "tab " << chosen << " chosen";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFits,
                         ::testing::Values(FitCase{"de", {700, 800}}, FitCase{"de", {1280, 720}},
                                           FitCase{"ja", {700, 800}}, FitCase{"ja", {1280, 720}},
                                           FitCase{"ru", {700, 800}}, FitCase{"ru", {1280, 720}}),
                         [](const ::testing::TestParamInfo<FitCase> &info) {
                             return std::string(info.param.language) + "_" + std::to_string(info.param.window.width());
                         });
