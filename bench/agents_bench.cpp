// Conflict finding and the forwards overview for 500 agents with 10 forwards
// each, and one keystroke in the forward editor with 50 rows checked against
// all of them. Then the overview screen itself in a window of 1280 by 720
// (offscreen, the event loop running, a real database on a temporary HOME)
// with 500 agents of 4 forwards each, the first 50 agents' forwards live:
//
//   BM_OverviewOpen     the route opened on loaded providers until its first
//                       frame with data is painted;
//   BM_OverviewStatus   one forward's live state flips: the statuses are
//                       published, the screen renders, the frame is painted;
//   BM_OverviewScroll   a page down and back up, each painted.
// Every wait is bounded (30 s); a run whose frame was never painted fails.
#include "bench_seed.h"

#include "core/services/forward_conflicts.h"
#include "features/agents/port_forward_editor.h"
#include "features/agents/port_forwards_model.h"
#include "features/agents/port_forwards_screen.h"
#include "shared/widgets/text_field.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Agents whose forwards partly collide: every tenth agent repeats the ports
// of the one before, and every agent has a privileged port.
QList<Agent> makeAgents(int count, int forwardsEach) {
    QList<Agent> agents;
    for (int i = 0; i < count; ++i) {
        Agent agent;
        agent.id = i + 1;
        agent.name = QStringLiteral("agent %1").arg(i);
        agent.agentType = QStringLiteral("custom");
        agent.host = QStringLiteral("host%1.example").arg(i);
        agent.username = QStringLiteral("u");
        QStringList lines;
        const int base = 10000 + (i % 10 == 0 && i > 0 ? i - 1 : i) * forwardsEach;
        for (int f = 0; f < forwardsEach; ++f) {
            const bool remote = f % 3 == 2;
            const int port = f == 0 ? 80 : base + f;
            lines << QStringLiteral("%1 %2:localhost:%3").arg(remote ? QStringLiteral("R") : QStringLiteral("L")).arg(port).arg(3000 + f);
        }
        agent.portForwards = lines.join(u'\n');
        agents.append(agent);
    }
    return agents;
}

QList<ForwardStatus> makeStatuses(const QList<Agent> &agents) {
    QList<ForwardStatus> statuses;
    for (const Agent &agent : agents.mid(0, 50)) {
        for (const PortForward &forward : PortForward::parseList(agent.portForwards)) {
            ForwardStatus status{*agent.id, agent.name, agent.name, forward};
            status.state = ForwardState::active;
            statuses.append(status);
        }
    }
    return statuses;
}

void BM_FindAllConflicts(benchmark::State &state) {
    const QList<Agent> agents = makeAgents(500, 10);
    for (auto _ : state) {
        benchmark::DoNotOptimize(findAllConflicts(agents));
    }
    state.counters["conflicts"] = double(findAllConflicts(agents).size());
}
BENCHMARK(BM_FindAllConflicts)->Unit(benchmark::kMillisecond);

void BM_OverviewBuild(benchmark::State &state) {
    const QList<Agent> agents = makeAgents(500, 10);
    const QList<ForwardStatus> statuses = makeStatuses(agents);
    for (auto _ : state) {
        benchmark::DoNotOptimize(forwards_overview::build(agents, statuses));
    }
}
BENCHMARK(BM_OverviewBuild)->Unit(benchmark::kMillisecond);

// One typed digit in a row's listen port: the rule is handed on and every
// row's conflicts are found again against the 500 agents.
void BM_EditorKeystroke(benchmark::State &state) {
    const QList<Agent> agents = makeAgents(500, 10);
    QList<PortForward> rows;
    for (int i = 0; i < 50; ++i) {
        rows.append(PortForward(PortForwardDirection::local, QString(), 20000 + i, QStringLiteral("localhost"), 80));
    }
    PortForwardEditor editor;
    const Agent draft = agents.first();
    editor.setConflictSources([draft] { return draft; }, std::nullopt);
    editor.setAllAgents(agents);
    editor.setForwards(rows);
    QObject::connect(&editor, &PortForwardEditor::changed, &editor,
                     [&editor](const QList<PortForward> &list) { editor.setForwards(list); });
    QLineEdit *field = editor.rows().value(25)->listenPortField()->lineEdit();
    int n = 0;
    for (auto _ : state) {
        field->setText(QString::number(30000 + (n++ % 1000)));
    }
}
BENCHMARK(BM_EditorKeystroke)->Unit(benchmark::kMillisecond);

// --- The overview screen -------------------------------------------------------

constexpr int kScreenAgents = 500;
constexpr int kScreenForwards = 4;

// The longest any wait of the screen benchmarks may take.
constexpr int kWaitMs = 30'000;

// The posted work of a turn or two: provider results, layouts, the paint,
// and the pages closed (a page left behind would render on every status).
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

struct OverviewFixture : bench_seed::ScreenFixture {
    QList<ForwardStatus> live;
    std::unique_ptr<bench_seed::PaintCounter> paints;

    OverviewFixture() {
        const QList<Agent> agents = makeAgents(kScreenAgents, kScreenForwards);
        context->database()
            .run([agents](Database &db) {
                db.transaction("IMMEDIATE", [&] {
                    bench_seed::agents(db, kScreenAgents);
                    for (const Agent &agent : agents) {
                        db.execute(QStringLiteral("UPDATE agents SET port_forwards = ? WHERE id = ?"),
                                   {*agent.portForwards, *agent.id});
                    }
                });
            })
            .waitForFinished();
        live = makeStatuses(agents);
        router->addRoute(QStringLiteral("/"), [](const RouteState &) { return new QWidget(); });
        router->addRoute(QStringLiteral("/forwards"),
                         [this](const RouteState &) { return new PortForwardsScreen(*context, *router); });
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(router->view(window.get()));
        paints = std::make_unique<bench_seed::PaintCounter>(window.get());
        window->show();
        router->go(QStringLiteral("/"));
        bench_seed::waitUntil([this] { return context->agentListProvider().state().hasValue(); }, 60000);
        emit context->portForwardServiceProvider().statuses(live);
        settle();
    }

    // Opens the overview and waits until its frame with every agent's
    // forwards is painted; null when that did not happen in time.
    PortForwardsScreen *open() {
        const qint64 before = paints->paints();
        router->go(QStringLiteral("/forwards"));
        auto *screen = qobject_cast<PortForwardsScreen *>(router->currentPage());
        if (!screen ||
            !bench_seed::runUntil([screen] { return screen->overview().groups.size() == kScreenAgents; }, kWaitMs)) {
            return nullptr;
        }
        const qint64 withData = paints->paints();
        if (!bench_seed::untilPainted(*paints, std::max(before, withData), kWaitMs)) {
            return nullptr;
        }
        settle();
        return screen;
    }

    // Runs `change` and waits until the window has painted after it.
    bool painted(const std::function<void()> &change) {
        const qint64 before = paints->paints();
        change();
        return bench_seed::untilPainted(*paints, before, kWaitMs);
    }

    QScrollBar *scrollBar(PortForwardsScreen *screen) {
        for (auto *area : screen->findChildren<QAbstractScrollArea *>()) {
            if (area->isVisible() && area->verticalScrollBar()->maximum() > 0) {
                return area->verticalScrollBar();
            }
        }
        return nullptr;
    }
};

std::unique_ptr<OverviewFixture> &overviewSlot() {
    static std::unique_ptr<OverviewFixture> slot;
    return slot;
}

OverviewFixture &overviewFixture() {
    if (!overviewSlot()) {
        overviewSlot() = std::make_unique<OverviewFixture>();
    }
    return *overviewSlot();
}

void BM_OverviewOpen(benchmark::State &state) {
    OverviewFixture &f = overviewFixture();
    for (auto _ : state) {
        if (!f.open()) {
            state.SkipWithError("the overview did not paint its forwards in time");
            return;
        }
        state.PauseTiming();
        f.router->go(QStringLiteral("/"));
        settle();
        state.ResumeTiming();
    }
    state.counters["forwards"] = double(kScreenAgents * kScreenForwards);
}
BENCHMARK(BM_OverviewOpen)->Unit(benchmark::kMillisecond);

void BM_OverviewStatus(benchmark::State &state) {
    OverviewFixture &f = overviewFixture();
    PortForwardsScreen *screen = f.open();
    if (!screen) {
        state.SkipWithError("the overview did not paint its forwards in time");
        return;
    }
    QList<ForwardStatus> flipped = f.live;
    flipped[1].state = ForwardState::failed;
    flipped[1].error = QStringLiteral("bind failed");
    bool flip = false;
    // The part the statuses' signal takes (the screen renders in it) and
    // the layout and paint after it.
    double renderMs = 0;
    double paintMs = 0;
    for (auto _ : state) {
        flip = !flip;
        QElapsedTimer clock;
        clock.start();
        const qint64 before = f.paints->paints();
        emit f.context->portForwardServiceProvider().statuses(flip ? flipped : f.live);
        const bool failed = flip;
        if (!bench_seed::runUntil(
                [&] { return (screen->overview().groups[0].rows[1].status->state == ForwardState::failed) == failed; },
                kWaitMs)) {
            state.SkipWithError("the status did not reach the overview in time");
            return;
        }
        renderMs += double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        if (!bench_seed::untilPainted(*f.paints, before, kWaitMs)) {
            state.SkipWithError("the changed status was not painted");
            return;
        }
        settle();
        paintMs += double(clock.nsecsElapsed()) / 1e6;
    }
    state.counters["render_ms"] = renderMs / double(state.iterations());
    state.counters["paint_ms"] = paintMs / double(state.iterations());
    state.counters["forwards"] = double(kScreenAgents * kScreenForwards);
}
BENCHMARK(BM_OverviewStatus)->Unit(benchmark::kMillisecond);

void BM_OverviewScroll(benchmark::State &state) {
    OverviewFixture &f = overviewFixture();
    PortForwardsScreen *screen = f.open();
    QScrollBar *bar = screen ? f.scrollBar(screen) : nullptr;
    if (!bar) {
        state.SkipWithError("no overview with a scroll bar");
        return;
    }
    bar->setValue(bar->maximum() / 2);
    settle();
    for (auto _ : state) {
        const bool down = f.painted([bar] { bar->setValue(bar->value() + bar->pageStep()); });
        settle();
        const bool up = f.painted([bar] { bar->setValue(bar->value() - bar->pageStep()); });
        settle();
        if (!down || !up) {
            state.SkipWithError("a scrolled page was not painted");
            return;
        }
    }
}
BENCHMARK(BM_OverviewScroll)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // The widgets go while the application still exists.
    return bench_seed::run(argc, argv, [] { overviewSlot().reset(); });
}
