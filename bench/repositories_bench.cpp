// Reading the job lists and the last-connection maps from a database of 500
// agents, 50 projects and 10,000 jobs (a quarter of them running, two thirds
// with a connection time, one in ten without a project), each against the
// same SQL run straight through the sqlite3 C API on the calling thread (its
// statements prepared once and kept, as ours are; every column of every row
// read, nothing kept).
//
// The work runs on the database thread, so the times are real (wall-clock)
// times: "Time" is ours, from the call until the caller holds the result,
// raw_ms the straight SQL, and ratio (ours / raw) the median of the
// per-iteration ratios, which the load of a shared machine disturbs least;
// which of the two goes first alternates. free_ms is the time our result takes
// to be let go of, faults the page faults per call of ours. Goal: ratio <= 1.2.
#include "core/database/database_helper.h"
#include "core/repositories/job_repository.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kAgents = 500;
constexpr int kProjects = 50;
constexpr int kJobs = 10'000;

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<DatabaseHelper> database;
    std::unique_ptr<JobRepository> jobs;

    Fixture() {
        database = std::make_unique<DatabaseHelper>(dir.filePath(QStringLiteral("quorvane.db")));
        jobs = std::make_unique<JobRepository>(*database);
        database
            ->run([](Database &db) {
                db.transaction("IMMEDIATE", [&] {
                    for (int i = 1; i <= kAgents; ++i) {
                        db.execute(QStringLiteral("INSERT INTO agents (id, name, agent_type, host, username, "
                                                  "sort_order, created_at) VALUES (?, ?, 'claude-code', ?, 'dev', ?, "
                                                  "'2024-01-01T10:00:00.000')"),
                                   {qint64(i), QStringLiteral("agent %1").arg(i), QStringLiteral("host%1.example").arg(i),
                                    qint64(i)});
                    }
                    for (int i = 1; i <= kProjects; ++i) {
                        db.execute(QStringLiteral("INSERT INTO projects (id, name, project_slug, status, created_at, "
                                                  "updated_at) VALUES (?, ?, ?, 'active', '2024-01-01T10:00:00.000', "
                                                  "'2024-01-01T10:00:00.000')"),
                                   {qint64(i), QStringLiteral("project %1").arg(i), QStringLiteral("p%1").arg(i)});
                    }
                    for (int i = 1; i <= kJobs; ++i) {
                        const QString time = QStringLiteral("2024-%1-%2T%3:%4:00.000")
                                                 .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                                 .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                                 .arg(i % 24, 2, 10, QLatin1Char('0'))
                                                 .arg(i % 60, 2, 10, QLatin1Char('0'));
                        db.execute(QStringLiteral("INSERT INTO jobs (agent_id, project_id, status, summary, started_at, "
                                                  "connected_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                                   {qint64(1 + i % kAgents),
                                    i % 10 == 0 ? SqlValue(nullptr) : SqlValue(qint64(1 + i % kProjects)),
                                    QString(i % 4 == 0 ? "running" : (i % 4 == 1 ? "idle" : "error")),
                                    QStringLiteral("claude> working on step %1 of the plan").arg(i), time,
                                    i % 3 == 0 ? SqlValue(nullptr) : SqlValue(time), time});
                    }
                });
            })
            .waitForFinished();
    }
};

Fixture &fixture() {
    static Fixture instance;
    return instance;
}

// The straight way: one connection of our own to the same file, each
// statement prepared once and kept (as our database keeps its statements),
// then bound and stepped to its end, every column read, and reset.
class RawSqlite {
public:
    explicit RawSqlite(const QString &path) {
        if (sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            throw std::runtime_error("cannot open the database");
        }
    }
    ~RawSqlite() {
        for (auto &entry : _statements) {
            sqlite3_finalize(entry.second);
        }
        sqlite3_close_v2(_db);
    }

    // Rows of the statement; `project` > 0 is bound to its one parameter.
    qsizetype run(const char *sql, qint64 project = 0) {
        sqlite3_stmt *&statement = _statements[std::string(sql)];
        if (!statement && sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(_db));
        }
        if (project > 0) {
            sqlite3_bind_int64(statement, 1, project);
        }
        qsizetype rows = 0;
        int64_t sum = 0;
        const int columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++rows;
            for (int i = 0; i < columns; ++i) {
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_INTEGER:
                    sum += sqlite3_column_int64(statement, i);
                    break;
                case SQLITE_TEXT:
                    sum += *sqlite3_column_text(statement, i) + sqlite3_column_bytes(statement, i);
                    break;
                default:
                    break;
                }
            }
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        benchmark::DoNotOptimize(sum);
        return rows;
    }

private:
    sqlite3 *_db = nullptr;
    std::map<std::string, sqlite3_stmt *> _statements;
};

RawSqlite &raw() {
    static RawSqlite instance(fixture().database->path());
    return instance;
}

const char *const kJoined =
    "SELECT j.*, a.name AS agent_name, p.name AS project_name FROM jobs j "
    "INNER JOIN agents a ON a.id = j.agent_id LEFT JOIN projects p ON p.id = j.project_id";

long minorFaults() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// What a query of ours gave: its number of rows, and the result itself, held
// until the caller lets it go.
struct Held {
    qsizetype rows = 0;
    std::shared_ptr<const void> result;
};

template <typename T>
Held hold(QFuture<T> future) {
    auto result = std::make_shared<const T>(future.result());
    return Held{qsizetype(result->size()), result};
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times ours (the benchmark's real time: from the call until the caller holds
// the result) and the straight SQL (paused), in turns going first, and checks
// that both read the same number of rows. Letting go of our result (freeing
// thousands of records, which happens when a screen drops them, not while it
// waits) is outside both and reported as free_ms.
void compare(benchmark::State &state, const std::function<Held(int)> &ours,
             const std::function<qsizetype(int)> &straight) {
    fixture();
    raw();
    std::vector<double> ratios;
    double rawSeconds = 0;
    double freeSeconds = 0;
    long faults = 0;
    qsizetype rows = 0;
    int round = 0;
    for (auto _ : state) {
        Held held;
        qsizetype straightRows = 0;
        double oursSeconds = 0;
        double straightSeconds = 0;
        auto runOurs = [&] {
            const long before = minorFaults();
            const auto start = std::chrono::steady_clock::now();
            held = ours(round);
            oursSeconds = secondsSince(start);
            faults += minorFaults() - before;
        };
        auto runStraight = [&] {
            state.PauseTiming();
            const auto start = std::chrono::steady_clock::now();
            straightRows = straight(round);
            straightSeconds = secondsSince(start);
            state.ResumeTiming();
        };
        if (round % 2 == 0) {
            runOurs();
            runStraight();
        } else {
            runStraight();
            runOurs();
        }
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        const qsizetype oursRows = held.rows;
        held.result.reset();
        freeSeconds += secondsSince(start);
        state.ResumeTiming();
        if (oursRows != straightRows) {
            state.SkipWithError("ours and the straight SQL read different numbers of rows");
            break;
        }
        rows = oursRows;
        rawSeconds += straightSeconds;
        ratios.push_back(oursSeconds / straightSeconds);
        ++round;
    }
    if (ratios.empty()) {
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = double(ratios.size());
    state.counters["rows"] = double(rows);
    state.counters["raw_ms"] = rawSeconds * 1000 / n;
    state.counters["free_ms"] = freeSeconds * 1000 / n;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    // Page faults while ours ran (memory fresh from the system), per call.
    state.counters["faults"] = double(faults) / n;
}

void BM_GetRunning(benchmark::State &state) {
    const QByteArray sql = QByteArray(kJoined) + " WHERE j.status = 'running' ORDER BY j.updated_at DESC";
    compare(
        state, [](int) { return hold(fixture().jobs->getRunning()); },
        [&](int) { return raw().run(sql.constData()); });
}

void BM_GetByProject(benchmark::State &state) {
    const QByteArray sql = QByteArray(kJoined) + " WHERE j.project_id = ? ORDER BY j.updated_at DESC";
    compare(
        state, [](int round) { return hold(fixture().jobs->getByProject(1 + round % kProjects)); },
        [&](int round) { return raw().run(sql.constData(), 1 + round % kProjects); });
}

void BM_LastConnectedByAgent(benchmark::State &state) {
    compare(
        state, [](int) { return hold(fixture().jobs->getLastConnectedByAgent()); },
        [](int) {
            return raw().run("SELECT agent_id, MAX(connected_at) AS last_connected FROM jobs "
                             "WHERE connected_at IS NOT NULL GROUP BY agent_id");
        });
}

void BM_LastConnectedByProject(benchmark::State &state) {
    compare(
        state, [](int) { return hold(fixture().jobs->getLastConnectedByProject()); },
        [](int) {
            return raw().run("SELECT project_id, MAX(connected_at) AS last_connected FROM jobs "
                             "WHERE project_id IS NOT NULL AND connected_at IS NOT NULL GROUP BY project_id");
        });
}

BENCHMARK(BM_GetRunning)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetByProject)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastConnectedByAgent)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastConnectedByProject)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
