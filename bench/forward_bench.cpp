// Throughput through a local forward: our SSH layer against OpenSSH's
// `ssh -N -L` on the same sshd, the same bytes to the same sink, measured in
// one run, with 1, 8 and 32 connections at once through the one forward (the
// 128 MiB of a round split between them). The sink counts what it reads: a
// round in which it did not receive every byte fails the benchmark. Which
// side goes first alternates from round to round. The ratio counter is
// ours / OpenSSH (higher is better; goal: at least 1.0 with the same cipher).
// On a loaded machine the CPU time per GiB is the steadier figure: our
// connection's worker thread against the `ssh` process, each doing the same
// job (cpu_ratio = OpenSSH's / ours, higher is better).
//
//   build/bench/bench/bench_forward --benchmark_min_time=1x
#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace {

constexpr qint64 kBytes = 128LL * 1024 * 1024;

// CPU seconds (user + system) a process or thread has used, from
// /proc/<pid>[/task/<tid>]/stat.
double cpuSeconds(const QString &statPath) {
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + statPath.toStdString());
    }
    const QByteArray text = file.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        throw std::runtime_error("unexpected " + statPath.toStdString());
    }
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The stat file of our connection's worker thread (the only one of this
// process with that name).
QString workerStat() {
    static const QString path = [] {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "ssh connection") {
                return QStringLiteral("/proc/%1/task/%2/stat").arg(::getpid()).arg(tid);
            }
        }
        throw std::runtime_error("no worker thread");
    }();
    return path;
}

struct Setup {
    std::unique_ptr<SshdFixture> sshd;
    std::unique_ptr<TcpTestServer> sink;
    std::unique_ptr<SshConnection> connection;
    std::unique_ptr<SshForward> forward;
    QTemporaryDir knownHosts;
};

std::unique_ptr<Setup> gSetup;

Setup &setup() {
    if (gSetup) {
        return *gSetup;
    }
    gSetup = std::make_unique<Setup>();
    {
        Setup &made = *gSetup;
        made.sshd = std::make_unique<SshdFixture>();
        made.sink = std::make_unique<TcpTestServer>(TcpTestServer::Mode::Sink);
        SshConnectionOptions options;
        options.knownHosts = KnownHostsFiles{made.knownHosts.filePath(QStringLiteral("user")),
                                             made.knownHosts.filePath(QStringLiteral("own")), {}};
        made.connection = std::make_unique<SshConnection>(options);
        await(made.connection->connectTo(made.sshd->host(), made.sshd->port()));
        await(made.connection->authenticate(made.sshd->user().name,
                                           SshCredentials{made.sshd->clientKey().privateKey, {}}));
        made.forward = await(made.connection->startLocalForward({}, 0, QStringLiteral("127.0.0.1"), made.sink->port()));
    }
    return *gSetup;
}

// Seconds to push `parts` (one connection each, all at once) through
// 127.0.0.1:port to the sink and see every connection closed. Throws when a
// connection fails or the sink did not read every byte of every part as
// sent (`digests`: the parts' StreamDigests, sorted).
double transfer(quint16 port, const std::vector<QByteArray> &parts, const std::vector<quint64> &digests,
                const QString &cpuStat, double *cpu) {
    Setup &s = setup();
    qint64 total = 0;
    for (const QByteArray &part : parts) {
        total += part.size();
    }
    const qint64 before = s.sink->bytesRead();
    const size_t digestsBefore = s.sink->digests().size();
    const double cpuBefore = cpuSeconds(cpuStat);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<TcpClientThread>> clients;
    for (const QByteArray &part : parts) {
        clients.push_back(std::make_unique<TcpClientThread>(port, part, std::chrono::minutes(5)));
    }
    const auto allDone = [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->done(); });
    };
    while (!allDone()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *cpu += cpuSeconds(cpuStat) - cpuBefore;
    for (const auto &client : clients) {
        if (!client->result().connected || !client->result().error.isEmpty()) {
            throw std::runtime_error("transfer failed: " + client->result().error.toStdString());
        }
    }
    // The sink closes a connection only after the client's end, so by now it
    // has read everything that arrived.
    const qint64 received = s.sink->bytesRead() - before;
    if (received != total) {
        throw std::runtime_error("the sink received " + std::to_string(received) + " of " + std::to_string(total) +
                                 " bytes");
    }
    // Connections that carried nothing (the probes that wait for a forward's
    // port to open) are left out.
    const std::vector<quint64> all = s.sink->digests();
    static const quint64 nothing = StreamDigest::of(QByteArray());
    std::vector<quint64> arrived;
    std::copy_if(all.begin() + qsizetype(digestsBefore), all.end(), std::back_inserter(arrived),
                 [](quint64 digest) { return digest != nothing; });
    std::sort(arrived.begin(), arrived.end());
    if (arrived != digests) {
        throw std::runtime_error("the sink received other bytes than were sent");
    }
    return seconds;
}

// `ssh -N -L` to the same sink, on a port of its own.
struct OpenSshForward {
    QProcess process;
    quint16 port = 0;

    explicit OpenSshForward(const QStringList &extra) {
        Setup &s = setup();
        port = freeTcpPort();
        QStringList args = s.sshd->sshClientArgs();
        args.insert(0, QStringLiteral("-N"));
        args.insert(1, QStringLiteral("-oExitOnForwardFailure=yes"));
        args.insert(2, QStringLiteral("-L%1:127.0.0.1:%2").arg(port).arg(s.sink->port()));
        args = extra + args;
        process.start(QStringLiteral("ssh"), args);
        QDeadlineTimer deadline(std::chrono::seconds(10));
        while (tcpPortRefuses(port)) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
                throw std::runtime_error("ssh -L did not come up");
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    ~OpenSshForward() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// Alternates the two forwards with the same bytes, taking turns at going
// first; the ratio is the median of the per-round ratios, which the load of a
// shared machine disturbs least.
void compare(benchmark::State &state, const QStringList &opensshExtra) {
    Setup &s = setup();
    const int connections = int(state.range(0));
    std::vector<QByteArray> parts;
    for (int i = 0; i < connections; ++i) {
        parts.push_back(patternBytes(kBytes / connections, quint32(11 + i)));
    }
    std::vector<quint64> digests;
    for (const QByteArray &part : parts) {
        digests.push_back(StreamDigest::of(part));
    }
    std::sort(digests.begin(), digests.end());
    OpenSshForward openssh(opensshExtra);
    const QString opensshStat = QStringLiteral("/proc/%1/stat").arg(openssh.process.processId());
    double ours = 0;
    double theirs = 0;
    double oursCpu = 0;
    double theirsCpu = 0;
    std::vector<double> ratios;
    int round = 0;
    for (auto _ : state) {
        double a = 0;
        double b = 0;
        try {
            if (round++ % 2 == 0) {
                a = transfer(s.forward->boundPort(), parts, digests, workerStat(), &oursCpu);
                b = transfer(openssh.port, parts, digests, opensshStat, &theirsCpu);
            } else {
                b = transfer(openssh.port, parts, digests, opensshStat, &theirsCpu);
                a = transfer(s.forward->boundPort(), parts, digests, workerStat(), &oursCpu);
            }
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            break;
        }
        ours += a;
        theirs += b;
        ratios.push_back(b / a);
        state.SetIterationTime(a);
    }
    if (ratios.empty()) {
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const double mib = double(kBytes) / (1024.0 * 1024.0) * double(ratios.size());
    state.counters["ours_MiBps"] = mib / ours;
    state.counters["openssh_MiBps"] = mib / theirs;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    const double gib = mib / 1024.0;
    state.counters["ours_cpu_s_per_GiB"] = oursCpu / gib;
    state.counters["openssh_cpu_s_per_GiB"] = theirsCpu / gib;
    state.counters["cpu_ratio"] = oursCpu > 0 ? theirsCpu / oursCpu : 0;
    state.SetBytesProcessed(int64_t(kBytes) * int64_t(ratios.size()));
}

// OpenSSH on the cipher our layer prefers: the like-for-like figure.
void BM_LocalForward_vs_OpenSshSameCipher(benchmark::State &state) {
    compare(state, {QStringLiteral("-c"), QStringLiteral("aes128-gcm@openssh.com")});
}
// OpenSSH as it comes (its default cipher), for reference.
void BM_LocalForward_vs_OpenSshDefault(benchmark::State &state) { compare(state, {}); }

} // namespace

BENCHMARK(BM_LocalForward_vs_OpenSshSameCipher)
    ->ArgName("connections")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_LocalForward_vs_OpenSshDefault)
    ->ArgName("connections")
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gSetup.reset(); // while the application (and its event loop) still exists
    return 0;
}
