// Conflict finding and the forwards overview for 500 agents with 10 forwards
// each, and one keystroke in the forward editor with 50 rows checked against
// all of them.
#include "core/services/forward_conflicts.h"
#include "features/agents/port_forward_editor.h"
#include "features/agents/port_forwards_model.h"
#include "shared/widgets/text_field.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

#include <cstdlib>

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

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
