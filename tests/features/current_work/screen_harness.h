/*
 * Builds the current-work screens in a test window over a real application context kept in a
 * temporary home, and gives tests helpers to seed agents, projects and jobs, to move between
 * routes and to read a terminal's screen. The constructor turns animations off, makes the context
 * from the home's options, registers the list route, the job route and two bare routes, and then
 * shows the window with the overlay and notice hosts over the router's view. Tests find pages
 * through the router's current page, so a screen getter gives null while another page is on top.
 * Teardown drops the window and router before the context, waits out late work and SSH sessions,
 * and then flushes deferred deletes.
 */
#pragma once

// The screens of the current-work area in a window of their own: a real
// database and preferences in a temporary HOME, the router with the list and
// the job screen, and the overlay and notice hosts over the pages.
#include "core/providers/app_context.h"
#include "core/services/secure_storage_service.h"
#include "features/current_work/current_work_screen.h"
#include "features/current_work/job_detail_screen.h"
#include "lib/router/router.h"
#include "lib/terminal/view/terminal_widget.h"
#include "shared/animations.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"
#include "shared/widgets/page_scaffold.h"

#include "support/app_context_home.h"
#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"
#include "support/ui_events.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QVBoxLayout>

#include <memory>

template <typename T>
T waitFor(QFuture<T> future) {
    // The loop spins for up to 30 seconds until the future finishes. A timeout is recorded only as
    // a failed expectation, so the test goes on past it.
    EXPECT_TRUE(runUntil([&] { return future.isFinished(); }, std::chrono::seconds(30)));
    // A void future has no result to hand back, so that branch only waits.
    if constexpr (!std::is_void_v<T>) {
        return future.result();
    } else {
        future.waitForFinished();
    }
}

class ScreenHarness {
public:
    // The defaults give no wake-lock bus and the default SSH limits. The job options are kept
    // because each visit to a job route builds a new screen from them.
    explicit ScreenHarness(JobScreenOptions jobOptions = {}, QString wakeLockBus = {}, SshServiceLimits sshLimits = {})
        : _jobOptions(jobOptions) {
        // This is turned off before any screen is built, so every page the routes make sees it.
        animations::setEnabled(false);
        AppContextOptions options = contextOptionsIn(home);
        options.wakeLockBusAddress = wakeLockBus;
        options.sshLimits = sshLimits;
        context = std::make_unique<AppContext>(options);
        router = std::make_unique<Router>();
        // The route factories capture this and read context and router only when a page is built,
        // so they depend on the harness outliving the router.
        router->addRoute(QStringLiteral("/"), [this](const RouteState &) {
            return new CurrentWorkScreen(*context, *router);
        });
        // The id goes through toLongLong, which gives 0 for text that is not a number. rawSsh is
        // on only when its value is exactly "true", e.g. /jobs/7?rawSsh=true.
        router->addRoute(QStringLiteral("/jobs/:id"), [this](const RouteState &state) {
            return new JobDetailScreen(*context, *router, state.param(QStringLiteral("id")).toLongLong(),
                                       state.queryParameter(QStringLiteral("rawSsh")) == QStringLiteral("true"),
                                       _jobOptions);
        });
        // Other places the screens lead to get a bare scaffold named otherPage, so a test can tell
        // that the app left the list or the job screen without building those screens.
        for (const char *path : {"/agents", "/viewer/:agentId"}) {
            router->addRoute(QString::fromLatin1(path), [](const RouteState &state) {
                auto *page = new PageScaffold(state.location);
                page->setObjectName(QStringLiteral("otherPage"));
                return page;
            });
        }
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view(window.get()));
        // The hosts are children of the window made after the router's view, so they are stacked
        // over the pages. The window deletes them with itself.
        overlays = new OverlayHost(window.get());
        notices = new NoticeHost(window.get(), overlays);
        ui::showAndWait(window.get());
    }

    ~ScreenHarness() {
        // The window goes first with its children, then the router, so no screen is still alive
        // when the context it references is reset.
        window.reset();
        router.reset();
        // Runs that outlived their screen finish their writes first.
        runUntil([] { return false; }, std::chrono::milliseconds(300));
        if (context) {
            SshService &ssh = context->sshServiceProvider();
            // Sessions are disconnected, and the loop runs until the list is empty (up to 15
            // seconds) before the context that owns the service goes.
            await(ssh.disconnectAll());
            runUntil([&] { return ssh.sessions().isEmpty(); }, std::chrono::seconds(15));
        }
        context.reset();
        // Several rounds are run, since one deletion can post further deferred deletes.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // Each seeding helper waits on the repository's future, so the row is stored when the helper
    // returns. The value handed back is the new id.
    qint64 addAgent(Agent agent) { return waitFor(context->agentRepoProvider().insert(agent)); }
    qint64 addJob(const Job &job) { return waitFor(context->jobRepoProvider().insert(job)); }
    qint64 addProject(const QString &name, const QString &slug) {
        Project project;
        project.name = name;
        project.projectSlug = slug;
        project.createdAt = Timestamp::now();
        project.updatedAt = project.createdAt;
        return waitFor(context->projectRepoProvider().insert(project));
    }
    std::optional<Job> job(qint64 id) { return waitFor(context->jobRepoProvider().getById(id)); }

    // Both casts give null when the current page is another kind of screen, so they double as
    // checks of where the router is.
    CurrentWorkScreen *list() const { return qobject_cast<CurrentWorkScreen *>(router->currentPage()); }
    JobDetailScreen *jobScreen() const { return qobject_cast<JobDetailScreen *>(router->currentPage()); }

    // Opens the job screen of a job and waits until it is on top.
    JobDetailScreen *openJob(qint64 id) {
        router->push(QStringLiteral("/jobs/%1").arg(id));
        // On a timeout the failure is recorded and null comes back from jobScreen.
        EXPECT_TRUE(runUntil([&] { return jobScreen() != nullptr; }));
        return jobScreen();
    }

    // Leaves for a location; the pages that went are deleted at once (the
    // router deletes them later, which a test's loop never reaches).
    void go(const QString &location) {
        router->go(location);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void pop() {
        router->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The home is declared first, so it exists before the context that uses its paths and is
    // destroyed after everything else.
    TempHome home;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<Router> router;
    std::unique_ptr<QWidget> window;
    OverlayHost *overlays = nullptr;
    NoticeHost *notices = nullptr;

private:
    // This is copied into every job screen that the job route builds.
    JobScreenOptions _jobOptions;
};

// An agent of the sshd's user.
inline Agent sshdAgent(const SshdFixture &sshd, const QString &name, const QString &sessionManager,
                       const QString &tool = QStringLiteral("sh")) {
    Agent a;
    a.name = name;
    a.agentType = QStringLiteral("custom");
    // Host, port and user are taken from the running sshd fixture, so the agent points at it.
    a.host = sshd.host();
    a.port = sshd.port();
    a.username = sshd.user().name;
    a.sessionManager = sessionManager;
    a.tool = tool;
    a.createdAt = Timestamp::now();
    return a;
}

// By default the job is idle with no summary, and it is started and updated now.
inline Job jobOf(qint64 agentId, const QString &status = QStringLiteral("idle"),
                 std::optional<QString> summary = std::nullopt) {
    Job job;
    job.agentId = agentId;
    job.status = status;
    job.summary = summary;
    job.startedAt = Timestamp::now();
    job.updatedAt = Timestamp::now();
    return job;
}

// The text on the terminal's screen, rows joined by line feeds.
inline QString screenText(TerminalWidget *terminal) {
    QString out;
    // A null terminal gives an empty string rather than failing.
    if (!terminal) {
        return out;
    }
    Terminal &t = terminal->terminal();
    for (int row = 0; row < t.totalRows(); ++row) {
        // Every row, the last one too, is followed by a line feed, so three rows give three line
        // feeds even when they are empty.
        out += t.rowText(row) + QLatin1Char('\n');
    }
    return out;
}
