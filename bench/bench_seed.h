#pragma once

// What the screen benchmarks share: a real context on a temporary HOME, the
// agents and jobs they seed in one transaction, waiting for the providers,
// and the benchmark program's main.

#include "core/database/database.h"
#include "core/providers/app_context.h"
#include "lib/router/router.h"
#include "shared/animations.h"

#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace bench_seed {

// A context over a database and preferences file in `home`.
inline std::unique_ptr<AppContext> context(const TempHome &home) {
    AppContextOptions options;
    options.databasePath = home.file(QStringLiteral("quorvane.db"));
    options.preferencesPath = home.file(QStringLiteral("preferences.json"));
    return std::make_unique<AppContext>(options);
}

// What a screen benchmark stands on: animations off, the context on a
// temporary HOME, a router and a window of 1280 by 720 for the screens.
struct ScreenFixture {
    ScreenFixture() {
        animations::setEnabled(false);
        context = bench_seed::context(home);
        router = std::make_unique<Router>();
        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
    }

    TempHome home;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<Router> router;
    std::unique_ptr<QWidget> window;
};

// Agents 1 to `count`, "agent <n>" on host "host<n>.example".
inline void agents(Database &db, int count) {
    for (int i = 1; i <= count; ++i) {
        db.execute(QStringLiteral("INSERT INTO agents (id, name, agent_type, host, username, sort_order, created_at) "
                                  "VALUES (?, ?, 'claude-code', ?, 'dev', ?, '2024-01-01T10:00:00.000')"),
                   {qint64(i), QStringLiteral("agent %1").arg(i), QStringLiteral("host%1.example").arg(i), qint64(i)});
    }
}

// Projects 1 to `count`, "Project <n>" in ~/src/project-<n>, every tenth
// archived, every other one with a description, created and updated on a
// day of 2024 that differs with n.
inline void projects(Database &db, int count) {
    for (int i = 1; i <= count; ++i) {
        const QString day = QStringLiteral("2024-%1-%2T10:00:00.000")
                                .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        SqlArgs::value_type description = nullptr;
        if (i % 2) {
            description = QStringLiteral("A service that does thing %1").arg(i);
        }
        db.execute(QStringLiteral("INSERT INTO projects (id, name, project_slug, description, project_directory, "
                                  "status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {qint64(i), QStringLiteral("Project %1").arg(i), QStringLiteral("p%1").arg(i), description,
                    QStringLiteral("~/src/project-%1").arg(i), QString(i % 10 == 0 ? "archived" : "active"), day,
                    day});
    }
}

// Jobs 1 to `count`, every fourth running, job n on agent 1 + n % `agentCount`
// and, with `projectCount` above 0, on project 1 + n % `projectCount`;
// `summary` takes the job's number for its %1; started, connected and
// updated at 10:(n % 60) on `day` ("2024-01-01").
inline void jobs(Database &db, int count, int agentCount, int projectCount, const QString &day,
                 const QString &summary) {
    for (int i = 1; i <= count; ++i) {
        const QString time = day + QStringLiteral("T10:%1:00.000").arg(i % 60, 2, 10, QLatin1Char('0'));
        SqlArgs::value_type project = nullptr;
        if (projectCount > 0) {
            project = qint64(1 + i % projectCount);
        }
        db.execute(QStringLiteral("INSERT INTO jobs (agent_id, project_id, status, summary, started_at, connected_at, "
                                  "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {qint64(1 + i % agentCount), project, QString(i % 4 == 0 ? "running" : "idle"), summary.arg(i),
                    time, time, time});
    }
}

// The scale road's records: `agentCount` agents on hosts of the loopback
// that refuse (nothing is ever reached), `projectCount` projects and
// `jobCount` jobs, every fourth running, every job on a project.
inline void scaleRoad(Database &db, int agentCount, int projectCount, int jobCount) {
    db.transaction("IMMEDIATE", [&] {
        for (int i = 1; i <= agentCount; ++i) {
            db.execute(QStringLiteral("INSERT INTO agents (id, name, agent_type, host, port, username, sort_order, "
                                      "created_at) VALUES (?, ?, 'claude-code', '127.0.0.1', 1, ?, ?, "
                                      "'2024-01-01T10:00:00.000')"),
                       {qint64(i), QStringLiteral("agent %1").arg(i), QStringLiteral("dev%1").arg(i), qint64(i)});
        }
        projects(db, projectCount);
        jobs(db, jobCount, agentCount, projectCount, QStringLiteral("2024-02-01"),
             QStringLiteral("claude> working on step %1 of the plan"));
    });
}

// Counts paints of the widgets of one window: a turn of the event loop with
// one in it drew a frame.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *window) : _window(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    qint64 paints() const { return _paints; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == _window) {
            ++_paints;
        }
        return false;
    }

private:
    QWidget *_window;
    qint64 _paints = 0;
};

// Runs the event loop until `done` holds, for at most `timeoutMs`; whether
// it came to hold.
inline bool runUntil(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer wait;
    wait.start();
    while (!done()) {
        if (wait.elapsed() >= timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the event loop until the window `paints` watches has painted after
// the count `since`, for at most `timeoutMs`; whether it did.
inline bool untilPainted(const PaintCounter &paints, qint64 since, int timeoutMs) {
    return runUntil([&] { return paints.paints() > since; }, timeoutMs);
}

// Runs the event loop until `ready` holds or `timeoutMs` passed, then a few
// rounds more for what the last change posted.
inline void waitUntil(const std::function<bool()> &ready, int timeoutMs) {
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (ready()) {
            break;
        }
    }
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
}

// The benchmark program's body, offscreen; `atEnd` runs while the
// application still exists (widgets must go before it).
inline int run(int argc, char **argv, const std::function<void()> &atEnd = {}) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atEnd) {
        atEnd();
    }
    return 0;
}

} // namespace bench_seed
