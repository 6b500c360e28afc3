/*
 * Builds a fresh AppContext and Router for every test, with the window built only when a test
 * calls open. Tests seed rows through the repository providers and invalidate the matching list
 * providers, either before opening or while the pages are shown. Route builders hold raw pointers
 * to the context and router, so TearDown destroys the window first, then the router, then the
 * context. Each repository future is wrapped by toTask so that await can drive it from plain test
 * code.
 */
#pragma once

// The projects screens in a window of their own: the real context on a real
// database and preferences file in a temporary HOME, a router with the
// project routes (the job page is a bare stand-in), the page area's dialog
// and notice hosts, and the sidebar beside the pages.

#include "core/providers/app_context.h"
#include "features/projects/new_project_dialog.h"
#include "features/projects/project_detail_screen.h"
#include "features/projects/projects_screen.h"
#include "lib/router/router.h"
#include "shared/animations.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/project_sidebar.h"

#include "support/app_context_home.h"
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "support/ui_events.h"
#include "support/user_input.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <array>
#include <memory>

#include <qcoro/qcorofuture.h>

class ProjectsHarness : public ::testing::Test {
protected:
    void SetUp() override {
        // Animations are turned off so that waits do not hang on transitions, and the English
        // locale is set so that asserted texts match.
        animations::setEnabled(false);
        L10nScope::instance().setLocale(LocaleTag(u"en"));
        // The options are kept so that a test can build a second context on the same database and
        // preferences.
        options = contextOptionsIn(home);
        context = std::make_unique<AppContext>(options);
        router = std::make_unique<Router>();
        AppContext *ctx = context.get();
        Router *r = router.get();
        router->addRoute(QStringLiteral("/projects"), [ctx, r](const RouteState &) {
            return new ProjectsScreen(*ctx, *r);
        });
        router->addRoute(QStringLiteral("/projects/:id"), [ctx, r](const RouteState &state) {
            return new ProjectDetailScreen(*ctx, *r, state.param(QStringLiteral("id")).toLongLong());
        });
        // Any location without a route, such as "/jobs/9", gets an empty widget named
        // "page:/jobs/9", which lets tests follow navigation without the real job screen.
        router->setUnknownBuilder([](const RouteState &state) {
            auto *page = new QWidget();
            page->setObjectName(QStringLiteral("page:") + state.location);
            return page;
        });
    }

    void TearDown() override {
        // Pages refer to the router and context, so they have to go first; the router's pages in
        // turn refer to the context.
        window.reset();
        router.reset();
        context.reset();
    }

    // Shows the window with the pages at `location` (and the sidebar).
    void open(const QString &location, bool withSidebar = false) {
        // Replaces any earlier window; the pages come from the router's view and fill the
        // stretchable area to the right of the optional sidebar.
        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        auto *row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        pageArea = new QWidget();
        auto *pages = new QVBoxLayout(pageArea);
        pages->setContentsMargins(0, 0, 0, 0);
        pages->addWidget(router->view(pageArea));
        // The overlay and notice hosts are children of the page area, so dialogs cover the pages
        // but not the sidebar.
        overlays = new OverlayHost(pageArea);
        notices = new NoticeHost(pageArea, overlays);
        if (withSidebar) {
            AppContext *ctx = context.get();
            Router *r = router.get();
            // The QPointer turns null if the overlay host is destroyed before the sidebar's
            // callback runs.
            QPointer<OverlayHost> host = overlays;
            sidebar = new ProjectSidebar(*context, *router, overlays,
                                         [ctx, r, host] { showNewProjectDialog(host, *ctx, *r); });
            sidebar->setFixedWidth(280);
            row->addWidget(sidebar);
        }
        row->addWidget(pageArea, 1);
        // Navigation happens before showing, so the first page is already in place when the window
        // appears.
        router->go(location);
        ASSERT_TRUE(user::showWindow(window.get()));
    }

    template <typename T>
    T *page() const {
        // Yields null when the current page is of another type, so tests assert on it before using
        // it.
        return qobject_cast<T *>(router->currentPage());
    }

    template <typename T>
    T *find(QWidget *in, const QString &name) const {
        // A null parent yields null instead of a search.
        return in ? in->findChild<T *>(name) : nullptr;
    }

    // Fixed connection values; tests that need a reachable host overwrite them, as ProjectSessions
    // does.
    Agent agentNamed(const QString &name) {
        Agent agent;
        agent.name = name;
        agent.agentType = QStringLiteral("claude-code");
        agent.host = QStringLiteral("127.0.0.1");
        agent.port = 1;
        agent.username = QStringLiteral("dev");
        agent.createdAt = Timestamp::now();
        return agent;
    }
    qint64 addAgent(const QString &name) {
        const qint64 id = await(toTask(context->agentRepoProvider().insert(agentNamed(name))));
        // Invalidating the agent list makes open dialogs and pages read the new agent.
        context->agentListProvider().invalidate();
        return id;
    }
    qint64 addProject(const QString &name, std::optional<QString> slug = std::nullopt, int day = 1) {
        Project p;
        p.name = name;
        p.projectSlug = std::move(slug);
        // The day argument sets the creation date in January 2024, so projects added with days 1,
        // 2, 3 sort by creation in that order.
        p.createdAt = Timestamp::fromParts(2024, 1, day);
        p.updatedAt = Timestamp::now();
        const qint64 id = await(toTask(context->projectRepoProvider().insert(p)));
        context->projectListProvider().invalidate();
        return id;
    }
    // Three projects, created a day apart, shown in the custom order in
    // which they are named.
    std::array<qint64, 3> addInCustomOrder(const QString &first, const QString &second, const QString &third) {
        const std::array<qint64, 3> ids{addProject(first, std::nullopt, 1), addProject(second, std::nullopt, 2),
                                        addProject(third, std::nullopt, 3)};
        // The order is stored before the sort is switched to custom, so the custom sort never
        // starts without a stored order.
        await(context->projectCustomOrderProvider().set({ids[0], ids[1], ids[2]}));
        await(context->projectSortProvider().set(ProjectSort::custom));
        return ids;
    }
    qint64 addJob(qint64 agentId, std::optional<qint64> projectId, const QString &status,
                  const Timestamp &updated = Timestamp::now(), std::optional<QString> summary = std::nullopt) {
        Job job;
        job.agentId = agentId;
        job.projectId = projectId;
        job.status = status;
        job.summary = std::move(summary);
        // A job's start and update times are both set to `updated`, so one value orders jobs by
        // either field.
        job.startedAt = updated;
        job.updatedAt = updated;
        return await(toTask(context->jobRepoProvider().insert(job)));
    }
    QList<Job> jobsOf(qint64 projectId) { return await(toTask(context->jobRepoProvider().getByProject(projectId))); }

    template <typename T>
    static QCoro::Task<T> toTask(QFuture<T> future) {
        co_return co_await future;
    }
    static QCoro::Task<void> toTask(QFuture<void> future) { co_await future; }

    TempHome home;
    AppContextOptions options;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<Router> router;
    std::unique_ptr<QWidget> window;
    QWidget *pageArea = nullptr;
    OverlayHost *overlays = nullptr;
    NoticeHost *notices = nullptr;
    ProjectSidebar *sidebar = nullptr;
};
