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
#include "bench_seed.h"

#include "features/current_work/current_work_model.h"
#include "features/current_work/current_work_screen.h"

#include <memory>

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
                       screen->cardFor(kAgents);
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

} // namespace

BENCHMARK(BM_SummaryCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) { return bench_seed::run(argc, argv); }
