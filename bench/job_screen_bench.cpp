// 100 MB of tool output through the job screen against the same bytes
// through OpenSSH in a tmux pane, measured in one run.
//
// Ours: the real job screen on the offscreen platform, attached to a session
// of a real sshd on 127.0.0.1 whose tool prints a line, waits for Enter,
// prints a 100 MB file of build-log-like text (colour sequences, UTF-8,
// progress lines redrawn with CR) and then an end marker. The time runs from
// the Enter to the first frame painted after the marker has been fed into
// the terminal, that is until the whole file has been shown.
//
// Theirs: `ssh -tt -c aes128-gcm@openssh.com` (the cipher our layer
// prefers) running the same command inside a detached tmux pane of the
// terminal's size in cells, with the same number of history lines, so a
// terminal emulator takes in every byte too. The time runs from the Enter
// sent to the pane until the shell of the pane signals that ssh has ended
// (`tmux wait-for`); the marker is then checked on the pane's screen.
//
// Login is outside both times. Rounds alternate between the two, so the load
// of a shared machine falls on both alike. Counters:
//   ratio            median over the rounds of ours / tmux's time (goal: at
//                    most 1.0)
//   ours_MBps        file bytes / our time
//   tmux_MBps        file bytes / tmux's time
//   max_ui_stall_ms  the longest gap between two firings of a 1 ms timer on
//                    the UI thread while our output flowed, over all rounds
//                    (goal: at most 33 ms)
//   max_ui_busy_ms   the most processor time the UI thread spent between
//                    two firings: the stall our own work makes, without the
//                    time a loaded machine keeps the thread waiting
// A failure or a round over the time limit fails the benchmark.
//
//   build/bench/bench/bench_job_screen
//   QV_BENCH_MB=10 build/bench/bench/bench_job_screen   (a smaller file)
//   QV_BENCH_VERBOSE=1 ...   (per round: the times, and the UI thread's
//                             events by kind with the longest ones)
#include "core/providers/app_context.h"
#include "core/services/secure_storage_service.h"
#include "lib/files/shell_quoting.h"
#include "features/current_work/job_detail_screen.h"
#include "lib/router/router.h"
#include "lib/terminal/view/terminal_view.h"
#include "lib/terminal/view/terminal_widget.h"
#include "shared/animations.h"
#include "shared/widgets/notice_host.h"
#include "shared/widgets/overlay_host.h"

#include "bench_probe.h"

#include "support/app_context_home.h"
#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kRoundLimit = std::chrono::minutes(5);
constexpr auto kSetupLimit = std::chrono::seconds(90);
const QString kCipher = QStringLiteral("aes128-gcm@openssh.com");
const QString kReady = QStringLiteral("QV-BENCH-READY");
const QString kDone = QStringLiteral("QV-BENCH-DONE");

qint64 fileBytes() {
    const QByteArray mb = qgetenv("QV_BENCH_MB");
    const qint64 n = mb.isEmpty() ? 100 : mb.toLongLong();
    return std::max<qint64>(1, n) * 1000 * 1000;
}

// Output of a build and of a coding tool: plain and coloured lines, a few
// non-ASCII characters and a progress line redrawn with CR. Lines end in LF;
// the host's terminal turns them into CR LF for both sides.
QByteArray toolOutput(qint64 size) {
    QByteArray out = bench::repeatedLines({
        "  CC      src/lib/terminal/view/terminal_view.o  -O2 -g -Wall -Wextra -fPIC -I src\n",
        "src/core/services/ssh_service.cpp:412: \x1b[32mcompiling\x1b[0m object file with flags -O2 "
        "[\x1b[1m42%\x1b[0m]\n",
        "\x1b[1;32mok\x1b[0m \x1b[36mtest_terminal_widget\x1b[0m \x1b[2m(0.21 s)\x1b[0m \x1b[33mwarning\x1b[0m: 3 "
        "\x1b[38;5;208mdeprecated\x1b[0m calls\n",
        "[#########################                         ]  50%\r[##################################  "
        "                ]  68%\n",
        "\xe2\x9c\x93 Read 12 files \xe2\x80\x94 edited src/features/current_work/job_detail_screen.cpp "
        "(+14 \xe2\x88\x92""3)\n",
        "\x1b[38;2;120;200;255mINFO\x1b[0m 2026-01-01T12:00:00.000 request handled in 12 ms status=200 "
        "path=/api/v1/items?page=3\n",
    }, size);
    out.truncate(size);
    out.back() = '\n';
    return out;
}

// The tool: a line to say it waits, then on Enter the file and the marker.
// The markers are put together by printf, so the command's own text never
// matches them.
QString toolCommand(const QString &file) {
    return QStringLiteral("printf '%s-%s\\n' QV-BENCH READY; read go; cat %1; "
                          "printf '\\033[0m%s-%s\\n' QV-BENCH DONE")
        .arg(shellQuote(file));
}

// Runs the event loop until `done`, or throws when the time runs out.
void waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit, const char *what) {
    if (!runUntil(done, limit)) {
        throw std::runtime_error(std::string(what) + " did not happen in time");
    }
}

// With QV_BENCH_VERBOSE set: the events the UI thread handled while our
// output flowed, by kind and receiver, with the longest of each, printed
// after every round.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    // Output waiting in the terminal.
    std::function<qsizetype()> pending;
    // Chunks of output delivered during the current event.
    long long chunks = 0;
    long long bytes = 0;

    bool notify(QObject *receiver, QEvent *event) override {
        if (!_recording || _depth > 0 || QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);
        }
        const char *name = receiver->metaObject()->className();
        const int type = int(event->type());
        ++_depth;
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        const qint64 cpuBefore = bench::threadCpuNs();
        const qsizetype pendingBefore = pending ? pending() : 0;
        const qint64 start = _clock.nsecsElapsed();
        const bool result = QApplication::notify(receiver, event);
        const qint64 spent = _clock.nsecsElapsed() - start;
        --_depth;
        if (spent > 15000000) {
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            fprintf(stderr,
                    "    long event %d %s at %.0f ms: %.1f ms, %.1f ms processor, %ld minor faults, %ld+%ld "
                    "switches, %lld chunks %lld bytes, backlog %lld -> %lld\n",
                    type, name, double(start) / 1e6, double(spent) / 1e6, double(bench::threadCpuNs() - cpuBefore) / 1e6,
                    after.ru_minflt - before.ru_minflt, after.ru_nvcsw - before.ru_nvcsw,
                    after.ru_nivcsw - before.ru_nivcsw, chunks, bytes, (long long)pendingBefore,
                    (long long)(pending ? pending() : 0));
        }
        Entry &entry = _entries[{type, name}];
        entry.count++;
        entry.totalNs += spent;
        if (spent > entry.longestNs) {
            entry.longestNs = spent;
            entry.chunks = chunks;
            entry.bytes = bytes;
        }
        chunks = 0;
        bytes = 0;
        return result;
    }

    void record(bool on) {
        if (on) {
            _entries.clear();
            _clock.start();
        }
        _recording = on;
    }

    void print() const {
        std::vector<std::pair<std::pair<int, const char *>, Entry>> rows(_entries.begin(), _entries.end());
        std::sort(rows.begin(), rows.end(),
                  [](const auto &a, const auto &b) { return a.second.totalNs > b.second.totalNs; });
        for (const auto &[key, entry] : rows) {
            if (entry.totalNs < 1000000 && entry.longestNs < 2000000) {
                continue;
            }
            fprintf(stderr, "  event %3d %-28s %7lld x  total %8.1f ms  longest %6.1f ms (%lld chunks, %lld bytes)"
                    "\n",
                    key.first, key.second, entry.count, double(entry.totalNs) / 1e6, double(entry.longestNs) / 1e6,
                    entry.chunks, entry.bytes);
        }
    }

private:
    struct Entry {
        long long chunks = 0;
        long long bytes = 0;
        long long count = 0;
        qint64 totalNs = 0;
        qint64 longestNs = 0;
    };
    std::map<std::pair<int, const char *>, Entry> _entries;
    QElapsedTimer _clock;
    bool _recording = false;
    int _depth = 0;
};

TimedApplication *timedApp() { return static_cast<TimedApplication *>(qApp); }

bool verbose() { return qEnvironmentVariableIsSet("QV_BENCH_VERBOSE"); }

// Text of the rows of the screen (not the history), joined by line feeds.
QString screenText(Terminal &t) {
    QString out;
    for (int row = 0; row < t.rows(); ++row) {
        out += t.rowText(t.historySize() + row) + QLatin1Char('\n');
    }
    return out;
}

// The application around the job screen: a database and preferences in a
// temporary HOME, the router, the overlay and notice hosts, one agent of the
// sshd's user with its client key, and the file on the host.
struct Fixture {
    SshdFixture sshd;
    TempHome home;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<Router> router;
    std::unique_ptr<QWidget> window;
    qint64 agentId = 0;
    QString file;
    qint64 bytes = 0;

    Fixture() {
        animations::setEnabled(false);
        bytes = fileBytes();
        file = sshd.user().home + QStringLiteral("/bench-tool-output.txt");
        {
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly) || out.write(toolOutput(bytes)) != bytes) {
                throw std::runtime_error("cannot write " + file.toStdString());
            }
            out.setPermissions(out.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
        }

        AppContextOptions options = contextOptionsIn(home);
        context = std::make_unique<AppContext>(options);
        router = std::make_unique<Router>();
        router->addRoute(QStringLiteral("/"), [](const RouteState &) { return new QWidget; });
        router->addRoute(QStringLiteral("/jobs/:id"), [this](const RouteState &state) {
            return new JobDetailScreen(*context, *router, state.param(QStringLiteral("id")).toLongLong(), false);
        });
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view(window.get()));
        auto *overlays = new OverlayHost(window.get());
        new NoticeHost(window.get(), overlays);
        window->show();
        waitFor([this] { return window->windowHandle() && window->windowHandle()->isExposed(); }, kSetupLimit,
                "showing the window");
        router->go(QStringLiteral("/"));

        Agent agent;
        agent.name = QStringLiteral("Bench");
        agent.agentType = QStringLiteral("custom");
        agent.host = sshd.host();
        agent.port = sshd.port();
        agent.username = sshd.user().name;
        agent.sessionManager = QStringLiteral("none");
        agent.tool = toolCommand(file);
        agent.createdAt = Timestamp::now();
        agentId = finished(context->agentRepoProvider().insert(agent));
        await(SecureStorageService().saveSshPrivateKey(agentId, QString::fromUtf8(sshd.clientKey().privateKey)));
    }

    ~Fixture() {
        router->go(QStringLiteral("/"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        router.reset();
        SshService &ssh = context->sshServiceProvider();
        await(ssh.disconnectAll());
        runUntil([&] { return ssh.sessions().isEmpty(); }, 15s);
        context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile::remove(file);
    }

    template <typename T>
    T finished(QFuture<T> future) {
        waitFor([&] { return future.isFinished(); }, kSetupLimit, "a database call");
        return future.result();
    }

    JobDetailScreen *jobScreen() const { return qobject_cast<JobDetailScreen *>(router->currentPage()); }

    // Back to the list; the job screen goes at once and its session ends.
    void leave() {
        router->go(QStringLiteral("/"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SshService &ssh = context->sshServiceProvider();
        await(ssh.disconnectAll());
        waitFor([&] { return ssh.sessions().isEmpty(); }, kSetupLimit, "the end of the session");
    }
};

// Made on first use, gone before the application.
std::unique_ptr<Fixture> &fixtureSlot() {
    static std::unique_ptr<Fixture> instance;
    return instance;
}

Fixture &fixture() {
    if (!fixtureSlot()) {
        fixtureSlot() = std::make_unique<Fixture>();
    }
    return *fixtureSlot();
}

struct OurRound {
    double seconds = 0;
    double stallMs = 0;
    double stallCpuMs = 0;
    double stallAtMs = 0;
    double busyMs = 0;
    int cols = 0;
    int rows = 0;
    int history = 0;
};

// One job screen opened on a new job, attached, then the file through it.
OurRound throughJobScreen() {
    Fixture &f = fixture();
    Job job;
    job.agentId = f.agentId;
    job.status = QStringLiteral("idle");
    job.startedAt = Timestamp::now();
    job.updatedAt = Timestamp::now();
    const qint64 jobId = f.finished(f.context->jobRepoProvider().insert(job));
    f.router->push(QStringLiteral("/jobs/%1").arg(jobId));
    JobDetailScreen *screen = nullptr;
    // What the stream carried; it lives until the screen has gone.
    const QByteArray marker = kDone.toUtf8();
    QByteArray tail;
    bool markerArrived = false;
    qint64 received = 0;
    qint64 chunkCount = 0;
    qint64 cutChunks = 0;
    struct Leave {
        Fixture &f;
        ~Leave() {
            try {
                f.leave();
            } catch (...) {
            }
        }
    } leave{f};
    waitFor(
        [&] {
            screen = f.jobScreen();
            return screen && screen->isConnected() && screen->terminal() &&
                   screenText(screen->terminal()->terminal()).contains(kReady);
        },
        kSetupLimit, "attaching the job screen");
    TerminalWidget *terminal = screen->terminal();
    // The first size report's redraw (two resizes a moment apart) is over
    // before the output starts.
    runUntil([] { return false; }, 300ms);

    SessionOutput *stream = f.context->sshServiceProvider().getStdoutStream(*screen->sessionKey());
    if (!stream) {
        throw std::runtime_error("the session has no output stream");
    }
    // The marker is looked for in the stream (its bytes may be cut between
    // two chunks); then it must be fed into the terminal and painted.
    QObject::connect(stream, &SessionOutput::data, terminal, [&](const QByteArray &chunk) {
        received += chunk.size();
        timedApp()->chunks++;
        timedApp()->bytes += chunk.size();
        ++chunkCount;
        if (Utf8ChunkSplitter::completePrefix(chunk) != chunk.size()) {
            ++cutChunks;
        }
        if (!markerArrived) {
            tail += chunk.right(marker.size() + 16);
            markerArrived = tail.contains(marker);
            tail = tail.right(marker.size());
        }
    });

    TerminalView *view = terminal->view();
    OurRound round;
    round.cols = terminal->terminal().cols();
    round.rows = terminal->terminal().rows();
    round.history = terminal->terminal().historyLimit();
    quint64 framesAtFed = 0;
    bool fed = false;
    QElapsedTimer clock;
    bench::StallProbe probe;
    timedApp()->pending = [terminal] { return terminal->pendingOutput(); };
    timedApp()->record(verbose());
    clock.start();
    if (!screen->handleTerminalInput(QStringLiteral("\r"))) {
        throw std::runtime_error("the Enter did not reach the session");
    }
    waitFor(
        [&] {
            if (!fed && markerArrived && terminal->pendingOutput() == 0) {
                fed = true;
                framesAtFed = view->framesPainted();
            }
            return fed && view->framesPainted() > framesAtFed;
        },
        kRoundLimit, "our output");
    round.seconds = double(clock.nsecsElapsed()) / 1e9;
    timedApp()->record(false);
    timedApp()->pending = nullptr;
    if (verbose()) {
        timedApp()->print();
        fprintf(stderr, "  %lld chunks, %lld of them end inside a character\n", (long long)chunkCount,
                (long long)cutChunks);
    }
    round.stallMs = probe.longestMs();
    round.stallCpuMs = probe.longestCpuMs();
    round.stallAtMs = probe.longestAtMs();
    round.busyMs = probe.busiestMs();
    if (!screenText(terminal->terminal()).contains(kDone)) {
        throw std::runtime_error("the marker is not on our screen");
    }
    // Every line feed of the file became CR LF on the host.
    if (received < f.bytes) {
        throw std::runtime_error("our stream carried " + std::to_string(received) + " bytes");
    }
    return round;
}

// Runs tmux on the benchmark's own server; its output on failure.
QByteArray tmux(const QString &socket, QStringList args, std::chrono::milliseconds limit = 30s) {
    args.prepend(socket);
    args.prepend(QStringLiteral("-S"));
    QByteArray output;
    const int status = runProgram(QStringLiteral("tmux"), args, &output, {}, limit);
    if (status != 0) {
        throw std::runtime_error("tmux " + args.join(QLatin1Char(' ')).toStdString() + " failed (" +
                                 std::to_string(status) + "): " + output.toStdString());
    }
    return output;
}

// The same command through OpenSSH in a detached tmux pane of cols x rows.
double throughTmux(int cols, int rows, int history) {
    Fixture &f = fixture();
    const QString socket = f.home.file(QStringLiteral("tmux-bench.sock"));
    QStringList ssh{QStringLiteral("ssh"), QStringLiteral("-tt"), QStringLiteral("-q"), QStringLiteral("-c"), kCipher};
    ssh += f.sshd.sshClientArgs();
    ssh += toolCommand(f.file);
    QStringList quoted;
    for (const QString &arg : ssh) {
        quoted += shellQuote(arg);
    }
    const QString pane = quoted.join(QLatin1Char(' ')) + QStringLiteral("; tmux wait-for -S qv-bench-done");
    struct KillServer {
        QString socket;
        ~KillServer() {
            runProgram(QStringLiteral("tmux"), {QStringLiteral("-S"), socket, QStringLiteral("kill-server")});
        }
    } kill{socket};
    const auto words = [](const QString &text) { return text.split(QLatin1Char(' ')); };
    // The same size in cells and the same number of history lines as ours;
    // the pane stays after ssh has ended, for the look at its screen.
    tmux(socket, words(QStringLiteral("-f /dev/null start-server ; set -g history-limit %1 ; "
                                      "set -g remain-on-exit on ; new-session -d -s bench -x %2 -y %3")
                           .arg(history)
                           .arg(cols)
                           .arg(rows)) +
                     QStringList{pane});
    const QByteArray size = tmux(socket, words(QStringLiteral("display-message -p -t bench"))
                                             << QStringLiteral("#{pane_width}x#{pane_height}"))
                                .trimmed();
    if (size != QStringLiteral("%1x%2").arg(cols).arg(rows).toUtf8()) {
        throw std::runtime_error("the tmux pane is " + size.toStdString());
    }
    const QStringList capture = words(QStringLiteral("capture-pane -p -t bench"));
    QDeadlineTimer deadline(kSetupLimit);
    while (!tmux(socket, capture).contains(kReady.toUtf8())) {
        if (deadline.hasExpired()) {
            throw std::runtime_error("ssh in tmux did not log in in time");
        }
        QThread::msleep(20);
    }

    QElapsedTimer clock;
    clock.start();
    tmux(socket, words(QStringLiteral("send-keys -t bench Enter")));
    tmux(socket, words(QStringLiteral("wait-for qv-bench-done")), kRoundLimit);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const QByteArray shown = tmux(socket, capture);
    if (!shown.contains(kDone.toUtf8())) {
        throw std::runtime_error("the marker is not on the tmux pane:\n" + shown.toStdString());
    }
    return seconds;
}

void BM_JobScreenOutput(benchmark::State &state) {
    std::vector<double> ratios;
    double ours = 0;
    double theirs = 0;
    double stall = 0;
    double busy = 0;
    try {
        fixture();
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) {
        try {
            const OurRound round = throughJobScreen();
            const double tmuxSeconds = throughTmux(round.cols, round.rows, round.history);
            ours += round.seconds;
            theirs += tmuxSeconds;
            stall = std::max(stall, round.stallMs);
            busy = std::max(busy, round.busyMs);
            if (verbose()) {
                fprintf(stderr,
                        "round: ours %.3f s (stall %.1f ms, %.1f ms of it on the processor, %.0f ms in; at most "
                        "%.1f ms on the processor between two turns), tmux %.3f s\n",
                        round.seconds, round.stallMs, round.stallCpuMs, round.stallAtMs, round.busyMs, tmuxSeconds);
            }
            ratios.push_back(round.seconds / tmuxSeconds);
            state.SetIterationTime(round.seconds);
            state.counters["cols"] = round.cols;
            state.counters["rows"] = round.rows;
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    if (ratios.empty()) {
        return;
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    const double mb = double(fixture().bytes) / 1e6 * double(ratios.size());
    state.counters["ratio"] = sorted[sorted.size() / 2];
    state.counters["ours_MBps"] = mb / ours;
    state.counters["tmux_MBps"] = mb / theirs;
    state.counters["max_ui_stall_ms"] = stall;
    state.counters["max_ui_busy_ms"] = busy;
    state.SetBytesProcessed(int64_t(fixture().bytes) * int64_t(ratios.size()));
}

} // namespace

BENCHMARK(BM_JobScreenOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    fixtureSlot().reset();
    benchmark::Shutdown();
    return 0;
}
