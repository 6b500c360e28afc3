#pragma once

// The agents screens as the application shows them: the router's pages in a
// page area with its dialog and notice hosts (ScreenHost), and a real
// context (SQLite file, preferences, credentials) in a temporary HOME.
#include "core/providers/app_context.h"
#include "features/agents/agent_detail_screen.h"
#include "features/agents/agents_screen.h"
#include "features/agents/port_forwards_screen.h"
#include "lib/router/router.h"
#include "shared/widgets/alert_dialog.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/record_list.h"

#include "support/event_loop.h"
#include "support/future_wait.h"
#include "support/screen_host.h"
#include "support/temp_home.h"
#include "support/ui_events.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFuture>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <qcoro/qcorofuture.h>

#include <memory>

class AgentsHarness {
public:
    AgentsHarness() {
        AppContextOptions options;
        options.databasePath = home.file(QStringLiteral("data/quorvane.db"));
        options.preferencesPath = home.file(QStringLiteral("prefs/preferences.json"));
        context = std::make_unique<AppContext>(options);
        window = std::make_unique<ScreenHost>(ScreenHost::Pages::routed);
        window->resize(900, 1000);
        router = &window->router;
        overlays = window->overlays;
        notices = window->notices;
        AppContext *ctx = context.get();
        Router *r = router;
        router->addRoute(QStringLiteral("/"), [](const RouteState &) { return new QWidget(); });
        router->addRoute(QStringLiteral("/agents"), [ctx, r](const RouteState &) { return new AgentsScreen(*ctx, *r); });
        router->addRoute(QStringLiteral("/agents/:id"), [this, ctx, r](const RouteState &state) {
            const QString id = state.param(QStringLiteral("id"));
            auto *screen = new AgentDetailScreen(*ctx, *r, id == u"new" ? std::nullopt : std::optional(id.toLongLong()));
            if (onEditor) {
                onEditor(screen);
            }
            return screen;
        });
        router->addRoute(QStringLiteral("/forwards"),
                         [ctx, r](const RouteState &) { return new PortForwardsScreen(*ctx, *r); });
        router->setUnknownBuilder([](const RouteState &) { return new QWidget(); });
        router->go(QStringLiteral("/"));
        ui::showAndWait(window.get());
    }

    ~AgentsHarness() {
        // The router goes with its window, before the widgets.
        window.reset();
        drainDeferredDeletes();
        context.reset();
    }

    template <typename T>
    static T wait(QFuture<T> future) {
        return awaitFuture(std::move(future));
    }

    // Waits until a list has painted nothing for a while: a page's slide or
    // a sheet's fade has ended, so the rows painted next are the ones a
    // change repaints.
    static bool waitForQuiet(RecordRowDelegate *delegate) {
        for (int i = 0; i < 50; ++i) {
            delegate->resetPaintCount();
            runUntil([] { return false; }, std::chrono::milliseconds(150));
            if (delegate->paintCount() == 0) {
                return true;
            }
        }
        return false;
    }

    qint64 insert(const Agent &agent) { return wait(context->agentRepoProvider().insert(agent)); }
    QList<Agent> agents() { return wait(context->agentRepoProvider().getAll()); }

    static Agent agent(const QString &name, const QString &type = QStringLiteral("custom")) {
        Agent a;
        a.name = name;
        a.agentType = type;
        a.host = QStringLiteral("127.0.0.1");
        a.username = QStringLiteral("user");
        a.createdAt = Timestamp::now();
        return a;
    }

    // Opens a page on top and waits until it is the current page.
    template <typename Screen>
    Screen *open(const QString &location) {
        router->push(location);
        Screen *screen = nullptr;
        EXPECT_TRUE(runUntil([&] { return (screen = qobject_cast<Screen *>(router->currentPage())) != nullptr; }));
        return screen;
    }

    QString notice() const { return notices->currentText(); }
    bool waitForNotice(const QString &part) {
        return runUntil([&] { return notice().contains(part); });
    }

    // The buttons of the dialog on top, by text.
    QAbstractButton *dialogButton(const QString &text) { return overlayButton(overlays, text); }

    // Every text a user could read or copy out of the window.
    QStringList visibleTexts() const {
        QStringList texts;
        for (auto *w : window->findChildren<QLineEdit *>()) {
            texts << w->text();
        }
        for (auto *w : window->findChildren<QPlainTextEdit *>()) {
            texts << w->toPlainText();
        }
        for (auto *w : window->findChildren<QLabel *>()) {
            texts << w->text() << w->toolTip();
        }
        return texts;
    }

    TempHome home;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<ScreenHost> window;
    Router *router = nullptr;
    OverlayHost *overlays = nullptr;
    NoticeHost *notices = nullptr;
    std::function<void(AgentDetailScreen *)> onEditor;
};
