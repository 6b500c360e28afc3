// The viewer and the session log viewer with large and hostile input: how
// long a page takes to build on its worker, how long the UI thread is held
// when it is shown (the document handed over and laid out), and how long
// the log files take to list, to show a body from and to delete a session
// from, at 1 GiB.
#include "features/logs/log_model.h"
#include "features/logs/log_store.h"
#include "features/viewer/viewer_page.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <QThread>

#include <cstdlib>

namespace {

// Concatenates piece `times` times into one string, reserving the full length first so the append
// loop does not reallocate. Zero times gives an empty string.
QString repeated(const QString &piece, qsizetype times) {
    QString text;
    text.reserve(piece.size() * times);
    for (qsizetype i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// One page input: the label reported for it, the text to render, and the path passed with that
// text to buildViewerPage. Between inputs, the path differs only in its file-name ending.
struct Input {
    const char *name;
    QString text;
    QString path;
};

// The list order is the index that BM_Page reads with state.range(0); its twelve entries match
// DenseRange(0, 11).
QList<Input> pageInputs() {
    const QString paragraph = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                                             "tempor incididunt ut labore et dolore magna aliqua.\n\n");
    // Repeat counts are derived from a size in characters. The HTML variant divides by the
    // paragraph length plus 7 for the <p> and </p> tags. md_autolink_1MiB repeats its 6-character
    // piece (1 << 20) / 6 = 174,762 times.
    return {
        {"paragraphs_8MiB_md", repeated(paragraph, (8 << 20) / paragraph.size()), QStringLiteral("/h/v.md")},
        {"paragraphs_8MiB_html",
         repeated(QStringLiteral("<p>") + paragraph + QStringLiteral("</p>"), (8 << 20) / (paragraph.size() + 7)),
         QStringLiteral("/h/v.html")},
        {"tables_nested_25", repeated(QStringLiteral("<table><tr><td>"), 25), QStringLiteral("/h/v.html")},
        {"tables_nested_3000", repeated(QStringLiteral("<table><tr><td>"), 3000), QStringLiteral("/h/v.html")},
        {"tables_nested_6", repeated(QStringLiteral("<table><tr><td>"), 6) + QStringLiteral("x"),
         QStringLiteral("/h/v.html")},
        {"table_10000x10",
         QStringLiteral("<table>") +
             repeated(QStringLiteral("<tr>") + repeated(QStringLiteral("<td>c</td>"), 10) + QStringLiteral("</tr>"), 10000),
         QStringLiteral("/h/v.html")},
        {"table_500x10",
         QStringLiteral("<table>") +
             repeated(QStringLiteral("<tr>") + repeated(QStringLiteral("<td>c</td>"), 10) + QStringLiteral("</tr>"), 500),
         QStringLiteral("/h/v.html")},
        {"divs_nested_20000", repeated(QStringLiteral("<div>"), 20000), QStringLiteral("/h/v.html")},
        {"divs_nested_512", repeated(QStringLiteral("<div>"), 500) + QStringLiteral("x"), QStringLiteral("/h/v.html")},
        {"md_autolink_1MiB", repeated(QStringLiteral("www.a_"), (1 << 20) / 6), QStringLiteral("/h/a.md")},
        {"md_table_rows_1MiB", QStringLiteral("|a|\n|-|\n") + repeated(QStringLiteral("|\n"), (1 << 20) / 2),
         QStringLiteral("/h/t.md")},
        {"one_line_1MiB_plain", repeated(QStringLiteral("<div>"), 600) + repeated(QStringLiteral("x"), 1 << 20),
         QStringLiteral("/h/v.html")},
    };
}

// Times building the page. Then, with the timer paused, it shows the page in a fresh browser and
// records the longest span the UI thread spends on showPage and the repaint that follows.
void BM_Page(benchmark::State &state) {
    const Input input = pageInputs().at(state.range(0));
    state.SetLabel(input.name);
    double longestStall = 0;
    bool plain = false;
    for (auto _ : state) {
        ViewerPage page = buildViewerPage(input.text, input.path, QThread::currentThread());
        plain = page.plainText;
        state.PauseTiming();
        ViewerBrowser browser;
        browser.resize(1000, 700);
        browser.show();
        // Lets the show and first layout happen before the stall clock starts, so they are not
        // counted in the stall.
        QCoreApplication::processEvents();
        QElapsedTimer stall;
        stall.start();
        browser.showPage(std::move(page.document));
        browser.repaint();
        // Nanoseconds to milliseconds: 12,500,000 ns becomes 12.5.
        longestStall = std::max(longestStall, stall.nsecsElapsed() / 1e6);
        state.ResumeTiming();
    }
    state.counters["ui_stall_ms"] = longestStall;
    // 1 when the last built page was marked as plain text.
    state.counters["plain"] = plain ? 1 : 0;
}

// A log of one agent: sessions of 1 MiB each up to the size.
QString writeLog(const QString &directory, qint64 size) {
    // An existing file is returned as it is. The 1 GiB log is therefore written once per directory
    // and shared by the three log benchmarks.
    const QString path = directory + QStringLiteral("/Box.log");
    if (QFile::exists(path)) {
        return path;
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Each line is 99 bytes plus a newline, and a body is (1 << 20) / 100 = 10,485 lines, or
    // 1,048,500 bytes.
    QByteArray line(99, 'y');
    line += '\n';
    QByteArray body;
    for (int i = 0; i < (1 << 20) / 100; ++i) {
        body += line;
    }
    // Sessions are added while the bodies written so far stay below size. For 1 << 30 that is i =
    // 0 to 1024, so 1,025 sessions, not counting headers and footers.
    for (int i = 0; qint64(i) * body.size() < size; ++i) {
        // Session i starts 1,000,000 microseconds after session i - 1. BM_LogDelete1GiB rebuilds
        // the same start times to pick sessions by index.
        const QString start = Timestamp::fromMicrosecondsSinceEpoch(1700000000000000LL + qint64(i) * 1000000).toString();
        file.write("=== Session started: " + start.toUtf8() + " ===\nAgent: Box  |  Host: h:22\nLog file: x\n\n");
        file.write(body);
        // The footer repeats the session's start time.
        file.write("\n=== Session ended: " + start.toUtf8() + " ===\n");
    }
    return path;
}

QTemporaryDir &logDirectory() {
    // One directory for the whole run, removed when the QTemporaryDir is destroyed at exit.
    static QTemporaryDir dir(QStringLiteral("/var/tmp/viewer-bench-XXXXXX"));
    return dir;
}

void BM_LogLoad1GiB(benchmark::State &state) {
    writeLog(logDirectory().path(), qint64(1) << 30);
    LogLoadRequest request{logDirectory().path(), QStringLiteral("Box"), {QStringLiteral("Box")}, {}};
    qsizetype count = 0;
    for (auto _ : state) {
        // Only the listing is timed; the number of sessions found is reported.
        count = loadLogSessions(request).size();
    }
    state.counters["sessions"] = double(count);
}

void BM_LogBody4MiB(benchmark::State &state) {
    LogSession session;
    session.fileName = QStringLiteral("Box.log");
    session.bodyBegin = 0;
    writeLog(logDirectory().path(), qint64(1) << 30);
    session.bodyEnd = 64 << 20; // more than shown: the last 4 MiB are read
    double longestStall = 0;
    for (auto _ : state) {
        // Reading the body is timed. Building the view, setting the text and repainting are not,
        // and the last two make up the UI stall.
        const QString body = readLogBody(logDirectory().path(), session).text;
        state.PauseTiming();
        QPlainTextEdit view;
        view.resize(1000, 700);
        view.show();
        QElapsedTimer stall;
        stall.start();
        view.setPlainText(body);
        view.repaint();
        longestStall = std::max(longestStall, stall.nsecsElapsed() / 1e6);
        state.ResumeTiming();
    }
    state.counters["ui_stall_ms"] = longestStall;
}

void BM_LogDelete1GiB(benchmark::State &state) {
    // Runs after the load and body benchmarks because of registration order. The sessions it
    // deletes from the shared file are therefore gone only after those benchmarks have measured
    // the full log.
    const QString path = writeLog(logDirectory().path(), qint64(1) << 30);
    // Deletes the first session of the file, each time another.
    int minute = 0;
    double longestStall = 0;
    for (auto _ : state) {
        // Iteration k deletes the session that writeLog wrote at index k.
        const Timestamp start = Timestamp::fromMicrosecondsSinceEpoch(1700000000000000LL + qint64(minute++) * 1000000);
        // Preparation is left out of the stall; only completeLogDeletion counts as time the UI
        // thread waits.
        auto prepared = prepareLogDeletion(path, start);
        QElapsedTimer stall;
        stall.start();
        completeLogDeletion(prepared);
        longestStall = std::max(longestStall, stall.nsecsElapsed() / 1e6);
    }
    state.counters["ui_stall_ms"] = longestStall;
}

} // namespace

// One run per page input, indices 0 to 11.
BENCHMARK(BM_Page)->DenseRange(0, 11)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LogLoad1GiB)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LogBody4MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LogDelete1GiB)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv) {
    // Set before QApplication is made, so widgets are created and painted without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication comes first so the widgets the benchmarks create have an application;
    // benchmark::Initialize then takes its own flags from the arguments.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
