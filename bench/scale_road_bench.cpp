// The whole application window at scale, offscreen (for profiling; what the
// user waits for in the real window is bench_scale_road_window), 1280 by 720, on a
// temporary HOME whose database holds 500 agents, 500 projects and 10,000
// jobs (every fourth running, every job on a project), as a user meets it
// after a first start (the device keys exist, the records were added since):
//
//   first_frame_ms   from making the context and the window to the end of the
//                    first frame painted after the agents, the projects and
//                    the running jobs arrived;
//   stall_ms         the longest gap of the event loop from that frame until
//                    the window settled (stall_cpu_ms: the UI thread's
//                    processor time in it; a gap with little of it is the
//                    machine's load);
//   settle_ms        from that frame until the window settled;
//   first_frame_cpu_ms  the UI thread's processor time in that stretch;
//   switch_<page>_ms a click on the sidebar's destination to the end of the
//                    last frame of the work it caused (agents, projects,
//                    settings, then back to current work; the page change's
//                    crossfade counts while its frames are busy);
//   switch_<page>_first_frame_ms  the click to the end of the first frame
//                    after it (the new page's first picture), and
//   switch_<page>_first_frame_cpu_ms  the UI thread's processor time in it;
//   idle_<page>_cpu_ms  the UI thread's processor time over 10 s untouched,
//                    on current work (its running jobs' dots pulse) and on
//                    settings (nothing moves);
//   rss_mb           the process's resident memory at the end.
//
// QUORVANE_SCALE_ROAD_IDLE_MS lengthens the idle stretches (10,000 ms), for
// attaching a profiler to an idle window. "Settled": 300 ms in a row in which no turn of the event loop took more
// than 2 ms of the UI thread's processor time (a page that has not settled
// after 30 s counts as 30 s).
//
// Goals: first frame <= 500 ms, no stall > 33 ms after it, each switch
// <= 50 ms, idle <= 50 ms per 10 s, RSS <= 120 MB.
#include "bench_probe.h"
#include "bench_seed.h"

#include "app/app_routes.h"
#include "app/quorvane_app.h"
#include "core/database/database.h"
#include "core/providers/app_context.h"
#include "core/services/device_key_service.h"

#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

// Qt's entry point for window-system mouse input (exported by QtGui), so a
// click is hit-tested by Qt as one from the X server is.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow *window, const QPointF &local, const QPointF &global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace {

constexpr int kAgents = 500;
constexpr int kProjects = 500;
constexpr int kJobs = 10'000;
constexpr int kTimeoutMs = 180'000;
// How long a page may take to settle before it counts as never settling.
constexpr int kSettleTimeoutMs = 30'000;

qint64 rssKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// QUORVANE_SCALE_ROAD_TRACE: every busy or painting turn while a page
// settles goes to stderr (its end, its processor time, whether it painted).
bool trace() {
    static const bool on = qEnvironmentVariableIsSet("QUORVANE_SCALE_ROAD_TRACE");
    return on;
}

// Turns of the event loop, each with the UI thread's processor time in it
// and whether it drew a frame.
struct Loop {
    QElapsedTimer clock;
    bench_seed::PaintCounter *paints;
    // The end of the first turn that drew a frame in the last untilSettled(),
    // and the thread's processor time then.
    std::optional<double> firstFrameEnd;
    qint64 firstFrameCpuNs = 0;

    // Runs turns until `done` holds (checked after each) or the time-out;
    // returns the milliseconds since `clock` started at the end of the first
    // turn that drew a frame once `ready` held, or nothing.
    std::optional<double> untilFrame(const std::function<bool()> &ready) {
        const qint64 start = clock.elapsed();
        bool wasReady = false;
        while (clock.elapsed() - start < kTimeoutMs) {
            const qint64 before = paints->paints();
            const qint64 cpu = bench::threadCpuNs();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const qint64 spent = bench::threadCpuNs() - cpu;
            if (trace() && (spent > 2'000'000 || paints->paints() > before)) {
                std::fprintf(stderr, "  turn ends %8.1f ms  cpu %6.2f ms%s%s\n", double(clock.nsecsElapsed()) / 1e6,
                             double(spent) / 1e6, paints->paints() > before ? "  painted" : "",
                             wasReady ? "  (data in)" : "");
            }
            if (wasReady && paints->paints() > before) {
                return double(clock.nsecsElapsed()) / 1e6;
            }
            wasReady = wasReady || ready();
        }
        return std::nullopt;
    }

    // Runs turns until 300 ms passed in which no turn took more than 2 ms of
    // processor time; returns the end of the last frame drawn by or after
    // the last such turn (ms since `clock` started).
    double untilSettled() {
        const qint64 start = clock.elapsed();
        double lastBusyEnd = double(clock.nsecsElapsed()) / 1e6;
        double settledFrame = lastBusyEnd;
        bool frameAfterBusy = false;
        firstFrameEnd.reset();
        while (clock.elapsed() - start < kSettleTimeoutMs) {
            const qint64 before = paints->paints();
            const qint64 cpu = bench::threadCpuNs();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double now = double(clock.nsecsElapsed()) / 1e6;
            const bool painted = paints->paints() > before;
            if (painted && !firstFrameEnd) {
                firstFrameEnd = now;
                firstFrameCpuNs = bench::threadCpuNs();
            }
            const qint64 spent = bench::threadCpuNs() - cpu;
            if (trace() && (spent > 2'000'000 || painted)) {
                std::fprintf(stderr, "  turn ends %8.1f ms  cpu %6.2f ms%s\n", now, double(spent) / 1e6,
                             painted ? "  painted" : "");
            }
            if (spent > 2'000'000) {
                lastBusyEnd = now;
                frameAfterBusy = painted;
                settledFrame = now;
            } else if (!frameAfterBusy && painted) {
                frameAfterBusy = true;
                settledFrame = now;
            }
            if (now - lastBusyEnd >= 300) {
                break;
            }
        }
        return settledFrame;
    }

    // The UI thread's processor time over `ms` of untouched event loop,
    // scaled to 10 s.
    double idleCpuMs(int ms) {
        ms = qEnvironmentVariableIntValue("QUORVANE_SCALE_ROAD_IDLE_MS") > 0
                 ? qEnvironmentVariableIntValue("QUORVANE_SCALE_ROAD_IDLE_MS")
                 : ms;
        if (qEnvironmentVariableIsSet("QUORVANE_SCALE_ROAD_IDLE_MS")) {
            std::fprintf(stderr, "scale road: idle for %d ms\n", ms);
        }
        const qint64 start = clock.elapsed();
        const qint64 cpu = bench::threadCpuNs();
        // A loop that sleeps until something happens (processEvents with a
        // time would return at once and spin).
        QEventLoop idle;
        QTimer::singleShot(ms, &idle, &QEventLoop::quit);
        idle.exec();
        return double(bench::threadCpuNs() - cpu) / 1e6 * 10'000.0 / double(clock.elapsed() - start);
    }
};

// A left click at the centre of `widget`, through its window.
void click(QWidget *widget) {
    QWidget *top = widget->window();
    QWindow *window = top->windowHandle();
    static int stamp = 1000000;
    const QPointF local = widget->mapTo(top, widget->rect().center());
    const QPointF global = top->mapToGlobal(local.toPoint());
    qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, Qt::NoModifier,
                        stamp += 500);
    qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                        Qt::NoModifier, stamp += 20);
    qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                        Qt::NoModifier, stamp += 20);
}

void BM_ScaleRoad(benchmark::State &state) {
    for (auto _ : state) {
        TempHome home;
        // A first start made the database and the keys; the records came later.
        {
            AppContext first;
            first.database()
                .run([](Database &db) { bench_seed::scaleRoad(db, kAgents, kProjects, kJobs); })
                .waitForFinished();
            QCoro::waitFor(DeviceKeyService::ensureKeysExist());
        }

        Loop loop;
        loop.clock.start();
        const qint64 startCpu = bench::threadCpuNs();
        auto context = std::make_unique<AppContext>();
        QuorvaneApp::Options options;
        options.saveGeometry = false;
        auto root = std::make_unique<QuorvaneApp>(*context, options);
        if (trace()) {
            std::fprintf(stderr, "window made at %.1f ms\n", double(loop.clock.nsecsElapsed()) / 1e6);
        }
        bench_seed::PaintCounter paints(root.get());
        loop.paints = &paints;
        root->resize(1280, 720);
        root->show();
        const auto loaded = [&] {
            const auto agents = context->agentListProvider().state();
            const auto projects = context->projectListProvider().state();
            const auto running = context->runningJobsProvider().state();
            return agents.hasValue() && agents.value().size() == kAgents && projects.hasValue() &&
                   projects.value().size() == kProjects && running.hasValue() &&
                   running.value().size() == kJobs / 4;
        };
        const std::optional<double> first = loop.untilFrame(loaded);
        if (!first) {
            state.SkipWithError("no frame with data within the time-out");
            return;
        }
        state.counters["first_frame_cpu_ms"] = double(bench::threadCpuNs() - startCpu) / 1e6;
        double stall = 0;
        double stallCpu = 0;
        double settle = 0;
        {
            bench::StallProbe probe;
            settle = loop.untilSettled() - *first;
            stall = probe.longestMs();
            stallCpu = probe.longestCpuMs();
        }

        // The four destinations, by their rows in the sidebar.
        struct Destination {
            int index;
            const char *name;
        };
        const Destination road[] = {{1, "agents"}, {2, "projects"}, {3, "settings"}, {0, "current_work"}};
        for (const Destination &destination : road) {
            auto *row = root->findChild<QWidget *>(QStringLiteral("sidebarNav%1").arg(destination.index));
            if (!row) {
                state.SkipWithError("no sidebar row for a destination");
                return;
            }
            const double start = double(loop.clock.nsecsElapsed()) / 1e6;
            if (trace()) {
                std::fprintf(stderr, "%s: click at %.1f ms\n", destination.name, start);
            }
            const qint64 cpu = bench::threadCpuNs();
            click(row);
            const double end = loop.untilSettled();
            const QString name = QLatin1String(destination.name);
            state.counters[QStringLiteral("switch_%1_ms").arg(name).toStdString()] = end - start;
            if (loop.firstFrameEnd) {
                state.counters[QStringLiteral("switch_%1_first_frame_ms").arg(name).toStdString()] =
                    *loop.firstFrameEnd - start;
                state.counters[QStringLiteral("switch_%1_first_frame_cpu_ms").arg(name).toStdString()] =
                    double(loop.firstFrameCpuNs - cpu) / 1e6;
            }
            if (destination.index == 3) {
                state.counters["idle_settings_cpu_ms"] = loop.idleCpuMs(10'000);
            }
        }
        state.counters["idle_current_work_cpu_ms"] = loop.idleCpuMs(10'000);

        state.counters["first_frame_ms"] = *first;
        state.counters["stall_ms"] = stall;
        state.counters["stall_cpu_ms"] = stallCpu;
        state.counters["settle_ms"] = settle;
        state.counters["rss_mb"] = double(rssKb()) / 1024.0;

        // The pages go before the context they use.
        root.reset();
        context.reset();
    }
}

} // namespace

BENCHMARK(BM_ScaleRoad)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setOrganizationName(QStringLiteral("quorvane"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
