// The projects list and the project sidebar with 500 projects and 10,000
// jobs (2,500 of them running, spread over the projects), offscreen, on a
// temporary HOME:
//
//   BM_ListBuild        a projects page made from loaded providers: 500 cards
//                       with their job counts, sorted, laid out;
//   BM_SidebarBuild     the sidebar made the same way: 500 tiles;
//   BM_RunningJobs      what a change of the running jobs costs the UI thread
//                       while both show (the current-work refresh does it
//                       every few seconds): both re-render in place, half of
//                       the folders change; nothing is recreated.
//
// The database reads run on the database thread and are not part of these
// times. Goal: the re-render <= 16 ms (one frame).
#include "bench_seed.h"

#include "features/projects/projects_screen.h"
#include "shared/widgets/project_sidebar.h"

#include <QHBoxLayout>

#include <memory>

namespace {

constexpr int kAgents = 50;
constexpr int kProjects = 500;
constexpr int kJobs = 10'000;

struct Fixture : bench_seed::ScreenFixture {
    ProjectsScreen *screen = nullptr;
    ProjectSidebar *sidebar = nullptr;
    QList<Job> running;
    QList<Job> shifted;

    Fixture() {
        context->database()
            .run([](Database &db) {
                db.transaction("IMMEDIATE", [&] {
                    bench_seed::agents(db, kAgents);
                    bench_seed::projects(db, kProjects);
                    bench_seed::jobs(db, kJobs, kAgents, kProjects, QStringLiteral("2024-02-01"),
                                     QStringLiteral("claude> step %1"));
                });
            })
            .waitForFinished();
        router->addRoute(QStringLiteral("/projects"),
                         [this](const RouteState &) { return new ProjectsScreen(*context, *router); });
        auto *row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        sidebar = new ProjectSidebar(*context, *router, nullptr, {});
        sidebar->setFixedWidth(280);
        row->addWidget(sidebar);
        row->addWidget(router->view(window.get()), 1);
        window->show();
        router->go(QStringLiteral("/projects"));
        screen = qobject_cast<ProjectsScreen *>(router->currentPage());
        bench_seed::waitUntil(
            [this] {
                const auto jobs = context->runningJobsProvider().state();
                return jobs.hasValue() && jobs.value().size() == kJobs / 4 && screen->shownIds().size() == kProjects &&
                       sidebar->shownIds().size() == kProjects &&
                       context->projectJobsProvider().state(kProjects).hasValue();
            },
            120000);
        running = context->runningJobsProvider().state().value();
        // The same number of running jobs, on other projects: half the
        // folders fill or empty.
        shifted = running;
        for (Job &job : shifted) {
            job.projectId = 1 + (*job.projectId + 1) % kProjects;
        }
    }
};

std::unique_ptr<Fixture> &fixtureSlot() {
    static std::unique_ptr<Fixture> slot;
    return slot;
}

Fixture &fixture() {
    if (!fixtureSlot()) {
        fixtureSlot() = std::make_unique<Fixture>();
    }
    return *fixtureSlot();
}

void BM_ListBuild(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        auto page = std::make_unique<ProjectsScreen>(*f.context, *f.router);
        page->resize(1000, 720);
        benchmark::DoNotOptimize(page->shownIds().size());
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    state.counters["cards"] = double(kProjects);
}

void BM_SidebarBuild(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        auto side = std::make_unique<ProjectSidebar>(*f.context, *f.router, nullptr, ProjectSidebar::NewProjectOpener{});
        side->resize(280, 720);
        benchmark::DoNotOptimize(side->shownIds().size());
        state.PauseTiming();
        side.reset();
        state.ResumeTiming();
    }
    state.counters["tiles"] = double(kProjects);
}

void BM_RunningJobs(benchmark::State &state) {
    Fixture &f = fixture();
    bool flip = false;
    for (auto _ : state) {
        f.context->runningJobsProvider().setValue(flip ? f.running : f.shifted);
        flip = !flip;
    }
    state.counters["running"] = double(f.running.size());
    state.counters["cards+tiles"] = double(2 * kProjects);
}

} // namespace

BENCHMARK(BM_ListBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidebarBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunningJobs)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    // The widgets go while the application still exists.
    return bench_seed::run(argc, argv, [] { fixtureSlot().reset(); });
}
