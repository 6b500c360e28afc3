// The terminal widget under a flood of output: the longest time the event
// loop is held while 50 MB of output go through a shown widget (the goal is
// at most 33 ms, two frames), and how fast the widget gets through them.
//
// The widget is shown at 1100 x 720 on the offscreen platform (painting into
// its backing store as on a desktop) and has painted some of the same kind of
// text before the flood starts. Two ways the output arrives: all of it in one chunk, and as 32 KB chunks
// of which eight arrive on every turn of the event loop (a session that
// sends faster than the screen can follow). A third flood is 1 MB of "repeat
// the last character" sequences (`a ESC[99999b`), each of which would fill
// the screen many times over.
#include "lib/terminal/view/terminal_view.h"
#include "lib/terminal/view/terminal_widget.h"

#include "bench_probe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

namespace {

constexpr qsizetype kFloodBytes = 50 * 1024 * 1024;

// A build log: plain lines, coloured lines, CJK text and a progress line
// redrawn with CR.
QByteArray floodText(qsizetype size) {
    return bench::repeatedLines({
        "  CC      src/lib/terminal/view/terminal_view.o  -O2 -g -Wall -Wextra -fPIC -I src\r\n",
        "\x1b[1;32mok\x1b[0m \x1b[36mtest_terminal_widget\x1b[0m \x1b[2m(0.21 s)\x1b[0m \x1b[33mwarning\x1b[0m: 3 "
        "\x1b[38;5;208mdeprecated\x1b[0m calls\r\n",
        "\xe6\x9e\x84\xe5\xbb\xba\xe5\xae\x8c\xe6\x88\x90\xef\xbc\x9a\xe5\x85\xb1 42 \xe4\xb8\xaa\xe7\x9b\xae\xe6"
        "\xa0\x87\xef\xbc\x8c\xe6\x97\xa0\xe9\x94\x99\xe8\xaf\xaf  \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\xe5\xae"
        "\x9f\xe8\xa1\x8c\xe4\xb8\xad\r\n",
        "[#########################                         ]  50%\r[##################################  "
        "                ]  68%\r\n",
        "\x1b[38;2;120;200;255mINFO\x1b[0m 2026-01-01T12:00:00.000 request handled in 12 ms status=200 "
        "path=/api/v1/items?page=3\r\n",
    }, size);
}

void runFlood(benchmark::State &state, bool oneChunk, const QByteArray &flood = floodText(kFloodBytes)) {
    double longest = 0;
    double busiest = 0;
    double seconds = 0;
    double frames = 0;
    for (auto _ : state) {
        TerminalWidget widget;
        widget.resize(1100, 720);
        widget.show();
        while (!widget.windowHandle() || !widget.windowHandle()->isExposed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // The screen already shows some of this kind of text when the flood
        // starts, so the fonts it needs are loaded (the first CJK character
        // of a process loads its font once, flood or not).
        widget.handleOutputChunk(floodText(4096));
        QElapsedTimer warm;
        warm.start();
        while (warm.elapsed() < 100) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const quint64 framesBefore = widget.view()->framesPainted();

        QEventLoop loop;
        qsizetype offset = 0;
        QTimer producer;
        producer.setInterval(0);
        QObject::connect(&producer, &QTimer::timeout, [&] {
            for (int i = 0; i < 8 && offset < flood.size(); ++i) {
                const qsizetype n = std::min<qsizetype>(32 * 1024, flood.size() - offset);
                widget.handleOutputChunk(QByteArrayView(flood.constData() + offset, n));
                offset += n;
            }
            if (offset >= flood.size()) {
                producer.stop();
            }
        });
        QTimer done;
        done.setInterval(2);
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (offset >= flood.size() && widget.pendingOutput() == 0) {
                loop.quit();
            }
        });

        QElapsedTimer clock;
        bench::StallProbe probe;
        clock.start();
        if (oneChunk) {
            // Handed in from the event loop, as a session's output arrives.
            QTimer::singleShot(0, &loop, [&] {
                widget.handleOutputChunk(flood);
                offset = flood.size();
            });
        } else {
            producer.start();
        }
        done.start();
        loop.exec();
        // The last frame.
        QTimer::singleShot(40, &loop, &QEventLoop::quit);
        loop.exec();
        const double flooded = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(flooded);
        seconds += flooded;
        longest = std::max(longest, probe.longestMs());
        busiest = std::max(busiest, probe.busiestMs());
        frames += double(widget.view()->framesPainted() - framesBefore);
    }
    const double runs = double(state.iterations());
    state.counters["longest_stall_ms"] = longest;
    // The UI thread's longest hold: the most processor time between two
    // firings of the probe (a stall with less of it was the machine's load).
    state.counters["longest_hold_ms"] = busiest;
    state.counters["MB_per_s"] = double(flood.size()) / (1024.0 * 1024.0) / (seconds / runs);
    state.counters["frames_per_s"] = frames / seconds;
}

void BM_FloodInOneChunk(benchmark::State &state) { runFlood(state, true); }
void BM_FloodInStreamedChunks(benchmark::State &state) { runFlood(state, false); }
void BM_RepeatFlood(benchmark::State &state) {
    runFlood(state, false, bench::repeatedLines({"a\x1b[99999b"}, 1024 * 1024));
}

BENCHMARK(BM_FloodInOneChunk)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FloodInStreamedChunks)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RepeatFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
