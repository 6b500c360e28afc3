// Configuration transfer of 200 agents and 1,000 projects through one server
// agent against the test sshd, each time including connecting and logging in,
// against OpenSSH's scp of the same files to and from the same host (scp
// also logs in each time). Median of 5 runs. Counters (lower is better):
//   export_ratio  ours (exportAgents, then exportProjects: two connections,
//                 every file written to a temporary, flushed and renamed
//                 over the old one) / `scp -r` of the same files to the host
//   fetch_ratio   ours (fetchRemoteAgents, then fetchRemoteProjects: two
//                 connections) / `scp -r` of the directory from the host
// Needs root (the sshd's throwaway user).
//
//   build/bench/bench/bench_transfer
#include "core/services/project_transfer_service.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"

#include "bench_sshd.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Sizes of the data set: 200 agent files and one projects file holding 1,000 entries. Both our
// transfer and scp move this same data.
constexpr int kAgents = 200;
constexpr int kProjects = 1000;

// Everything built once and shared by every iteration: the test sshd, the agent that stands for
// the server, the data to transfer, and a local copy of the same files for scp.
struct Setup {
    std::unique_ptr<SshdFixture> sshd;
    Agent server;
    QList<Agent> agents;
    QList<Project> projects;
    std::unique_ptr<QTemporaryDir> local;
    QStringList scpArgs; // options before the paths
};

// Built on the first call only, as a function-local static. The sshd therefore starts once and the
// files on the device are written once, however many iterations run.
Setup &setup() {
    static Setup s = [] {
        Setup made;
        made.sshd = std::make_unique<SshdFixture>();
        made.server = bench::sshdAgent(*made.sshd, 1, QStringLiteral("Server"));
        // Each agent gets its own name, host, token and forward port, 8000 to 8199, so no two
        // agents carry the same values.
        for (int i = 0; i < kAgents; ++i) {
            Agent a;
            a.name = QStringLiteral("agent %1").arg(i);
            a.agentType = QStringLiteral("claude-code");
            a.host = QStringLiteral("host-%1.example").arg(i);
            a.username = QStringLiteral("dev");
            a.envVars = QStringLiteral("LANG=en_US.UTF-8\nTOKEN=%1").arg(i);
            a.portForwards = QStringLiteral("L %1 localhost 80").arg(8000 + i);
            a.createdAt = Timestamp::now();
            made.agents.append(a);
        }
        // Each project has its own name, slug, directory and clone URL. Both its timestamps come
        // from a single now() call.
        for (int i = 0; i < kProjects; ++i) {
            Project p;
            p.name = QStringLiteral("project %1").arg(i);
            p.projectSlug = QStringLiteral("project_%1").arg(i);
            p.description = QStringLiteral("A project of the benchmark, number %1").arg(i);
            p.projectDirectory = QStringLiteral("~/src/project-%1").arg(i);
            p.gitCloneUrl = QStringLiteral("git@git.example:team/project-%1.git").arg(i);
            p.createdAt = p.updatedAt = Timestamp::now();
            made.projects.append(p);
        }
        // The same files on the device, for scp.
        made.local = std::make_unique<QTemporaryDir>();
        // Lays the files out as config/agents/ with one file per agent, plus config/projects.json.
        // File names and contents come from the service's own encoders, so scp copies files
        // encoded the way the service encodes them.
        const QString dir = made.local->path() + QStringLiteral("/config");
        QDir().mkpath(dir + QStringLiteral("/agents"));
        for (const Agent &a : made.agents) {
            QFile file(dir + QStringLiteral("/agents/") + ProjectTransferService::agentFileName(a.name));
            file.open(QIODevice::WriteOnly);
            file.write(ProjectTransferService::encodeAgentFile(a));
        }
        // All projects go into a single file, encoded from one object per project.
        std::vector<nlohmann::ordered_json> objects;
        for (const Project &p : made.projects) {
            objects.push_back(ProjectTransferService::projectObject(p));
        }
        QFile projects(dir + QStringLiteral("/projects.json"));
        projects.open(QIODevice::WriteOnly);
        projects.write(ProjectTransferService::encodeProjectsFile(objects, Timestamp::now()));
        projects.close();
        // scp needs the ssh client's options, but it takes the port as -P and the user and host
        // inside each path. So the trailing five arguments are dropped and -P PORT is added back;
        // -q silences progress and -r copies directories.
        QStringList ssh = made.sshd->sshClientArgs();
        ssh = ssh.mid(0, ssh.size() - 5); // without -p PORT -l USER HOST
        made.scpArgs = ssh + QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-P"),
                                         QString::number(made.sshd->port())};
        return made;
    }();
    return s;
}

// Elapsed time in seconds: 1,500,000,000 ns gives 1.5.
double seconds(const QElapsedTimer &clock) { return double(clock.nsecsElapsed()) / 1e9; }

// Runs an external program with a five minute limit. Any nonzero result throws, with the program's
// captured output in the message.
void run(const QString &program, const QStringList &args) {
    QByteArray output;
    if (runProgram(program, args, &output, {}, std::chrono::minutes(5)) != 0) {
        throw std::runtime_error(program.toStdString() + " failed: " + output.toStdString());
    }
}

// Takes its copy by value, so sorting leaves the caller's samples in order; the vector must not be
// empty. With the five samples here the index is 5 / 2 = 2, the middle one; with an even count it
// would be the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_Transfer(benchmark::State &state) {
    Setup &s = setup();
    // The user@host: prefix that scp puts before a remote path.
    const QString remote = s.sshd->user().name + QStringLiteral("@") + s.sshd->host() + QLatin1Char(':');
    const QString home = s.sshd->user().home;
    std::vector<double> exportRatios, fetchRatios, ourExports, ourFetches;
    for (auto _ : state) {
        // Both remote directories are removed first, so every iteration writes into an empty home.
        // This also makes scp -r create scp-config instead of copying config inside one left by
        // the previous iteration.
        QDir(home + QStringLiteral("/.quorvane")).removeRecursively();
        QDir(home + QStringLiteral("/scp-config")).removeRecursively();
        QElapsedTimer clock;
        clock.start();
        // A fresh service per iteration, with each call awaited before the next, agents before
        // projects. The measured export and fetch therefore include their own connecting and
        // logging in.
        ProjectTransferService service;
        await(service.exportAgents(s.server, s.agents));
        await(service.exportProjects(s.server, s.projects));
        const double ourExport = seconds(clock);

        clock.restart();
        // Reads back what the export just wrote. A count other than 200 agents and 1,000 projects
        // stops the benchmark with an error instead of reporting times for an incomplete transfer.
        const QList<Agent> agents = await(service.fetchRemoteAgents(s.server));
        const QList<Project> projects = await(service.fetchRemoteProjects(s.server));
        const double ourFetch = seconds(clock);
        if (agents.size() != kAgents || projects.size() != kProjects) {
            state.SkipWithError("the fetch did not give back what was exported");
            return;
        }

        clock.restart();
        // scp of the local config directory to the host, timed on its own and used only as the
        // export ratio's divisor.
        run(QStringLiteral("scp"), s.scpArgs + QStringList{s.local->path() + QStringLiteral("/config"),
                                                           remote + QStringLiteral("scp-config")});
        const double scpTo = seconds(clock);

        const QString back = s.local->path() + QStringLiteral("/back");
        // The local target is removed so that scp -r creates it anew each time.
        QDir(back).removeRecursively();
        clock.restart();
        run(QStringLiteral("scp"), s.scpArgs + QStringList{remote + QStringLiteral(".quorvane"), back});
        const double scpFrom = seconds(clock);

        // Only our export and fetch make up the reported iteration time; the scp runs count only
        // in the ratios.
        state.SetIterationTime(ourExport + ourFetch);
        ourExports.push_back(ourExport);
        ourFetches.push_back(ourFetch);
        // Per-iteration ratios: for example, 2.4 s ours against 0.8 s of scp gives 3.0.
        exportRatios.push_back(ourExport / scpTo);
        fetchRatios.push_back(ourFetch / scpFrom);
    }
    // Each counter is the median of its own samples, so the median ratio need not equal the ratio
    // of the median times.
    state.counters["export_s"] = median(ourExports);
    state.counters["fetch_s"] = median(ourFetches);
    state.counters["export_ratio"] = median(exportRatios);
    state.counters["fetch_ratio"] = median(fetchRatios);
}

} // namespace

// Manual time makes SetIterationTime the measure, and five fixed iterations give the five samples
// behind each median.
BENCHMARK(BM_Transfer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) { return bench::runInOwnHome(argc, argv); }
