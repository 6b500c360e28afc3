// Forty live sessions against the test sshd while the current-work list is
// shown in the application's window (xcb on an Xvfb of its own, 1280 by
// 720): 36 agents in tmux print a line every 100 ms, 3 agents without a
// session manager print about 1 MB/s each, 1 runs `yes`. Each agent has one
// running job, so the list shows forty rows whose summaries the page copies
// every tick.
//
// Measured over 30 s after a warm-up of 5 s: the UI thread's and the
// process's processor time (per cent of one core), the resident set and the
// thread count, with the same figures before the sessions were opened (the
// UI thread's over 10 s of the page alone); then the longest stall of the
// event loop over 10 s more (its probe's timer would count as UI time).
// Goals: UI thread <= 5 %, RSS <= 100 MB.
//
//   cmake --build build/release --target bench_live_sessions
//   build/release/bench/bench_live_sessions
//
// LIVE_SESSIONS_BENCH_SECONDS changes the measured stretch.
#include "bench_probe.h"
#include "bench_seed.h"
#include "bench_sshd.h"

#include "app/quorvane_app.h"
#include "core/services/ssh_service.h"
#include "features/current_work/current_work_screen.h"

#include "support/app_window.h"
#include "support/future_wait.h"
#include "support/x_server.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QThread>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kTmuxAgents = 36;
constexpr int kFastAgents = 3;
constexpr int kAgents = kTmuxAgents + kFastAgents + 1;

// A line every 100 ms.
const QString kLineTool = QStringLiteral("n=0; while :; do n=$((n+1)); echo \"step $n of the plan\"; sleep 0.1; done");
// About 100 kB every 100 ms, in lines of 100.
const QString kFastTool =
    QStringLiteral("while :; do head -c 100000 /dev/zero | tr '\\0' x | fold -w 99; sleep 0.1; done");

qint64 processCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A field of /proc/self/status in kB (or a count).
qint64 statusField(const char *name) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// The event loop as the application runs it, for `ms` (it sleeps while
// nothing happens; processEvents with a time would spin and measure itself).
void runLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString loadText() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

void BM_FortyLiveSessions(benchmark::State &state) {
    animations::setEnabled(true);
    SshdFixture sshd;
    TempHome home;
    std::unique_ptr<AppContext> context = bench_seed::context(home);
    context->firstRunCompleteProvider().markComplete();

    std::vector<Agent> agents;
    for (int i = 1; i <= kAgents; ++i) {
        Agent agent = bench::sshdAgent(sshd, i, QStringLiteral("agent %1").arg(i));
        agent.agentType = QStringLiteral("claude-code");
        agent.screenName = QStringLiteral("live-%1").arg(i);
        if (i <= kTmuxAgents) {
            agent.sessionManager = QStringLiteral("tmux");
            agent.tool = kLineTool;
        } else if (i < kAgents) {
            agent.sessionManager = QStringLiteral("none");
            agent.tool = kFastTool;
        } else {
            agent.sessionManager = QStringLiteral("none");
            agent.tool = QStringLiteral("yes");
        }
        agent.id = awaitFuture(context->agentRepoProvider().insert(agent));
        Job job;
        job.agentId = *agent.id;
        job.status = QStringLiteral("running");
        job.summary = QStringLiteral("Connected to ") + agent.name;
        job.startedAt = Timestamp::now();
        job.updatedAt = *job.startedAt;
        awaitFuture(context->jobRepoProvider().insert(job));
        agents.push_back(agent);
    }

    auto app = std::make_unique<QuorvaneApp>(*context, testAppOptions());
    app->resize(1280, 720);
    app->show();
    bench_seed::waitUntil([&] { return app->findChild<CurrentWorkScreen *>() != nullptr; }, 60000);
    runLoop(2000);
    const qint64 rssBefore = statusField("VmRSS");
    const qint64 threadsBefore = statusField("Threads");
    // The same page before any session: what showing the forty running
    // rows costs by itself (their pulsing status dots, the refresh tick).
    double uiWithoutSessions = 0;
    {
        const qint64 ui0 = bench::threadCpuNs();
        QElapsedTimer wall;
        wall.start();
        runLoop(10000);
        uiWithoutSessions = 100.0 * double(bench::threadCpuNs() - ui0) / double(wall.nsecsElapsed());
    }

    SshService &ssh = context->sshServiceProvider();
    int connected = 0;
    int failed = 0;
    for (const Agent &agent : agents) {
        [](SshService &ssh, Agent agent, int &connected, int &failed) -> QCoro::Task<void> {
            const SshConnectionResult result = co_await ssh.connect(agent);
            ++(result.ok ? connected : failed);
            if (!result.ok) {
                fprintf(stderr, "%s: %s\n", qPrintable(agent.name), qPrintable(result.message.value_or(QString())));
            }
        }(ssh, agent, connected, failed);
    }
    bench_seed::waitUntil([&] { return connected + failed == kAgents; }, 120000);
    // What the sessions print, as they count it (a listener of their output
    // would make it go to the UI thread, which nothing shown here needs).
    const auto received = [&ssh] {
        qint64 bytes = 0;
        for (const auto &entry : ssh.sessions()) {
            bytes += entry.second->outputBytes();
        }
        return bytes;
    };
    runLoop(5000);

    const int seconds = qEnvironmentVariableIntValue("LIVE_SESSIONS_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("LIVE_SESSIONS_BENCH_SECONDS")
                            : 30;
    for (auto _ : state) {
        // The processor time first, without the stall probe: its timer fires
        // every millisecond, on the UI thread, and would be counted.
        const qint64 ui0 = bench::threadCpuNs();
        const qint64 process0 = processCpuNs();
        const qint64 received0 = received();
        QElapsedTimer wall;
        wall.start();
        runLoop(seconds * 1000);
        const double wallNs = double(wall.nsecsElapsed());
        state.SetIterationTime(wallNs / 1e9);
        state.counters["ui_cpu_pct"] = 100.0 * double(bench::threadCpuNs() - ui0) / wallNs;
        state.counters["process_cpu_pct"] = 100.0 * double(processCpuNs() - process0) / wallNs;
        state.counters["output_MB_per_s"] = double(received() - received0) / (1024.0 * 1024.0) / (wallNs / 1e9);
        // Then the stalls, over 10 s more.
        bench::StallProbe probe;
        runLoop(10000);
        state.counters["longest_stall_ms"] = probe.longestMs();
    }
    state.counters["sessions"] = connected;
    state.counters["failed"] = failed;
    state.counters["ui_cpu_pct_without_sessions"] = uiWithoutSessions;
    state.counters["rss_before_mb"] = double(rssBefore) / 1024.0;
    state.counters["rss_mb"] = double(statusField("VmRSS")) / 1024.0;
    state.counters["threads_before"] = double(threadsBefore);
    state.counters["threads"] = double(statusField("Threads"));
    fprintf(stderr, "load: %s\n", qPrintable(loadText()));

    // The tmux sessions live on the host until its server goes.
    try {
        await(ssh.runCommand(ssh.sessions().front().first, QStringLiteral("tmux kill-server")));
    } catch (const std::exception &) {
    }
    await(ssh.disconnectAll());
    app.reset();
    runLoop(500);
}

} // namespace

BENCHMARK(BM_FortyLiveSessions)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv) {
    Child xvfb;
    const QString display = startXvfb(xvfb, QStringLiteral("Xvfb"), QStringLiteral("1280x800x24"));
    if (display.isEmpty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
