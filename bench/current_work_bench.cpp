// One refresh tick of the current-work list with 500 agents and 10,000 jobs,
// 2,500 of them running, each running job with a live session whose summary
// differs from the stored one for half of them:
//
//   BM_SummaryCopy  the copy's decisions on the UI thread: the live summaries
//                   of 2,500 sessions and the updates for 2,500 running jobs;
//   BM_Render       the list's render of 500 cards and 2,500 rows in place
//                   (elapsed times renewed, nothing recreated), offscreen;
//   BM_Tick         both, as one tick of the timer does them.
//
// The writes themselves run on the database thread and are not part of the
// UI thread's time. Goal: one tick <= 16 ms.
//
//   BM_TickInWindow the tick the user lives with: the whole application
//                   window (1280 by 720, offscreen, animations on) on 500
//                   agents, 500 projects and 10,000 jobs, 2,500 of them
//                   running, each with a live session in the SSH service
//                   (stand-ins without a connection) of which half print a
//                   new line before every tick. Timed: the wall time from
//                   the tick until the re-read list has been rendered and
//                   the turns after it have run (summary copy, the writes,
//                   the running jobs read again, the render, the paint when
//                   the cards in view changed: painted_ticks counts the
//                   ticks that painted; on this seed the cards in view are
//                   of agents without running jobs), with the event loop running
//                   300 ms between ticks; cpu_*: the UI thread's processor
//                   time in it; new_summaries: the summaries the re-read
//                   list shows changed (a tick that changed none fails).
//                   Goals: UI thread median <= 8 ms, worst <= 16 ms.
#include "bench_seed.h"
#include "bench_probe.h"

#include "app/quorvane_app.h"
#include "core/services/ssh_service.h"
#include "core/services/ssh_session.h"

#include "features/current_work/current_work_cards_column.h"
#include "features/current_work/current_work_model.h"
#include "features/current_work/current_work_screen.h"

#include "support/app_window.h"

#include <QHash>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kAgents = 500;
constexpr int kJobs = 10'000;

struct Fixture : bench_seed::ScreenFixture {
    QList<LiveSession> sessions;
    CurrentWorkScreen *screen = nullptr;

    Fixture() {
        context->database()
            .run([](Database &db) {
                db.transaction("IMMEDIATE", [&] {
                    bench_seed::agents(db, kAgents);
                    bench_seed::jobs(db, kJobs, kAgents, 0, QStringLiteral("2024-01-01"),
                                     QStringLiteral("claude> working on step %1 of the plan"));
                });
            })
            .waitForFinished();
        // One live session per running job's agent; half of them say
        // something new.
        for (int i = 4; i <= kJobs; i += 4) {
            const QString summary = i % 8 == 0 ? QStringLiteral("claude> working on step %1 of the plan").arg(i)
                                               : QStringLiteral("claude> step %1 done, next one").arg(i);
            sessions.append(LiveSession{QString::number(1 + i % kAgents), std::nullopt, summary});
        }
        router->addRoute(QStringLiteral("/"), [this](const RouteState &) { return new CurrentWorkScreen(*context, *router); });
        router->view(window.get())->resize(1280, 720);
        window->show();
        router->go(QStringLiteral("/"));
        screen = qobject_cast<CurrentWorkScreen *>(router->currentPage());
        bench_seed::waitUntil(
            [this] {
                const auto running = context->runningJobsProvider().state();
                return screen->listView() && running.hasValue() && running.value().size() == kJobs / 4 &&
                       screen->column()->cardCount() == kAgents;
            },
            60000);
    }
};

Fixture &fixture() {
    static Fixture instance;
    return instance;
}

void BM_SummaryCopy(benchmark::State &state) {
    Fixture &f = fixture();
    const QList<Job> running = f.context->runningJobsProvider().state().value();
    qsizetype updates = 0;
    for (auto _ : state) {
        const LiveSummaries live = liveSummaries(f.sessions);
        const QList<SummaryUpdate> list = summaryUpdates(running, live);
        updates = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["running"] = double(running.size());
    state.counters["updates"] = double(updates);
}

void BM_Render(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        f.screen->tick();
    }
    state.counters["cards"] = double(kAgents);
    state.counters["running"] = double(f.context->runningJobsProvider().state().value().size());
}

void BM_Tick(benchmark::State &state) {
    Fixture &f = fixture();
    const QList<Job> running = f.context->runningJobsProvider().state().value();
    for (auto _ : state) {
        const QList<SummaryUpdate> list = summaryUpdates(running, liveSummaries(f.sessions));
        benchmark::DoNotOptimize(list.data());
        f.screen->tick();
    }
}

// The whole window over the seeded database with a live session per
// running job.
struct WindowFixture {
    static constexpr int kProjects = 500;

    TempHome home;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QuorvaneApp> app;
    // The stand-in session of each running job, in job order.
    std::vector<std::shared_ptr<SshSession>> sessions;
    Watch<QList<Job>> running;
    int deliveries = 0;
    int round = 0;

    WindowFixture() {
        context = bench_seed::context(home);
        context->database()
            .run([](Database &db) {
                db.transaction("IMMEDIATE", [&] {
                    bench_seed::agents(db, kAgents);
                    for (int i = 1; i <= kProjects; ++i) {
                        db.execute(QStringLiteral("INSERT INTO projects (id, name, project_slug, project_directory, "
                                                  "status, created_at, updated_at) VALUES (?, ?, ?, ?, 'active', "
                                                  "'2024-01-01T10:00:00.000', '2024-01-01T10:00:00.000')"),
                                   {qint64(i), QStringLiteral("Web shop frontend %1").arg(i),
                                    QStringLiteral("p%1").arg(i), QStringLiteral("~/src/p%1").arg(i)});
                    }
                    bench_seed::jobs(db, kJobs, kAgents, kProjects, QStringLiteral("2024-01-01"),
                                     QStringLiteral("claude> working on step %1 of the plan"));
                });
            })
            .waitForFinished();
        context->firstRunCompleteProvider().markComplete();
        // The longest interval: the page's own timer stays out of the way of
        // the ticks measured here.
        context->refreshIntervalProvider().set(15);
        SshService &ssh = context->sshServiceProvider();
        for (int i = 4; i <= kJobs; i += 4) {
            auto session = SshSession::create(QString::number(1 + i % kAgents), nullptr, nullptr, std::nullopt,
                                              nullptr, {}, qint64(1 + i % kProjects));
            session->receive(QStringLiteral("claude> working on step %1 of the plan\r\n").arg(i).toUtf8());
            ssh.adoptSession(QStringLiteral("stand-in-%1").arg(i), session);
            sessions.push_back(std::move(session));
        }
        running = context->runningJobsProvider().watch([this] {
            if (!running.state().isLoading()) {
                ++deliveries;
            }
        });
        app = std::make_unique<QuorvaneApp>(*context, testAppOptions());
        app->resize(1280, 720);
        app->show();
        bench_seed::waitUntil(
            [this] {
                auto *screen = app->findChild<CurrentWorkScreen *>();
                const auto state = running.state();
                return screen && screen->listView() && state.hasValue() && !state.isLoading() &&
                       state.value().size() == kJobs / 4;
            },
            120000);
        // Everything the first frames started settles (the sidebar, the
        // summary copy of the first stored summaries).
        screen()->tick();
        settle(3000);
    }

    CurrentWorkScreen *screen() const { return app->findChild<CurrentWorkScreen *>(); }

    static void settle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
    }

    // Half of the sessions print a new line (the other half next time).
    void newOutput() {
        ++round;
        for (size_t i = size_t(round % 2); i < sessions.size(); i += 2) {
            sessions[i]->receive(QStringLiteral("claude> round %1, step %2\r\n").arg(round).arg(i).toUtf8());
        }
    }
};

WindowFixture *windowFixture = nullptr;

// Summaries of `after` that differ from those of the same jobs in `before`.
int changedSummaries(const QList<Job> &before, const QList<Job> &after) {
    QHash<qint64, std::optional<QString>> old;
    for (const Job &job : before) {
        if (job.id) {
            old.insert(*job.id, job.summary);
        }
    }
    int changed = 0;
    for (const Job &job : after) {
        if (job.id && old.value(*job.id) != job.summary) {
            ++changed;
        }
    }
    return changed;
}

void BM_TickInWindow(benchmark::State &state) {
    if (!windowFixture) {
        windowFixture = new WindowFixture();
    }
    WindowFixture &f = *windowFixture;
    bench_seed::PaintCounter paints(f.app.get());
    int paintedTicks = 0;
    std::vector<double> cpuMs;
    std::vector<double> wallMs;
    std::vector<double> written;
    for (auto _ : state) {
        // The page's own timer may have copied this round's summaries while
        // the loop ran (it fires every 15 s): then the sessions print again,
        // so that the tick timed has its work.
        int expected = 0;
        for (int attempt = 0; attempt < 3 && expected == 0; ++attempt) {
            f.newOutput();
            WindowFixture::settle(300);
            QList<LiveSession> live;
            for (const auto &session : f.sessions) {
                live.append(LiveSession{session->agentId(), session->projectId(), session->summary()});
            }
            expected = int(summaryUpdates(f.running.state().value(), liveSummaries(live)).size());
        }
        const QList<Job> before = f.running.state().value();
        const int deliveries = f.deliveries;
        const qint64 painted = paints.paints();
        const qint64 cpu0 = bench::threadCpuNs();
        QElapsedTimer wall;
        wall.start();
        f.screen()->tick();
        // Until the re-read list has come back and been rendered, and the
        // frame after it (if the list in view changed) painted.
        if (!bench_seed::runUntil([&] { return f.deliveries > deliveries; }, 30000)) {
            state.SkipWithError("the running jobs were not read again after the tick");
            return;
        }
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        if (paints.paints() > painted) {
            ++paintedTicks;
        }
        const double ms = double(bench::threadCpuNs() - cpu0) / 1e6;
        const double wallTook = double(wall.nsecsElapsed()) / 1e6;
        const int changed = changedSummaries(before, f.running.state().value());
        if (changed == 0) {
            state.SkipWithError("a tick changed no summary");
            return;
        }
        if (qEnvironmentVariableIsSet("CURRENT_WORK_BENCH_TRACE")) {
            fprintf(stderr, "tick %d: %.1f ms cpu, %.1f ms wall, %d summaries written (%d due)\n", f.round, ms,
                    wallTook, changed, expected);
        }
        cpuMs.push_back(ms);
        wallMs.push_back(wallTook);
        written.push_back(changed);
        state.SetIterationTime(wallTook / 1000.0);
    }
    std::sort(cpuMs.begin(), cpuMs.end());
    std::sort(wallMs.begin(), wallMs.end());
    std::sort(written.begin(), written.end());
    if (!cpuMs.empty()) {
        state.counters["cpu_median_ms"] = cpuMs[cpuMs.size() / 2];
        state.counters["cpu_worst_ms"] = cpuMs.back();
        state.counters["wall_median_ms"] = wallMs[wallMs.size() / 2];
        state.counters["wall_worst_ms"] = wallMs.back();
        state.counters["new_summaries"] = written[written.size() / 2];
    }
    state.counters["running"] = double(f.running.state().value().size());
    state.counters["painted_ticks"] = paintedTicks;
}

} // namespace

BENCHMARK(BM_TickInWindow)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    return bench_seed::run(argc, argv, [] {
        delete windowFixture;
        windowFixture = nullptr;
    });
}
