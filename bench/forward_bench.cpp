// Throughput through a local forward: our SSH layer against OpenSSH's
// `ssh -N -L` on the same sshd, the same bytes to the same sink, measured in
// one run. The ratio counter is ours / OpenSSH (higher is better).
//
//   build/bench/bench/bench_forward --benchmark_min_time=1x
#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <memory>

namespace {

constexpr qint64 kBytes = 128LL * 1024 * 1024;

// Seconds to push `data` through 127.0.0.1:port to the sink and see it close.
double transfer(quint16 port, const QByteArray &data) {
    const auto start = std::chrono::steady_clock::now();
    TcpClientThread client(port, data, std::chrono::minutes(5));
    while (!client.done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!client.result().connected || !client.result().error.isEmpty()) {
        throw std::runtime_error("transfer failed: " + client.result().error.toStdString());
    }
    return seconds;
}

struct Setup {
    std::unique_ptr<SshdFixture> sshd;
    std::unique_ptr<TcpTestServer> sink;
    std::unique_ptr<SshConnection> connection;
    std::unique_ptr<SshForward> forward;
    QTemporaryDir knownHosts;
};

Setup &setup() {
    static Setup s = [] {
        Setup made;
        made.sshd = std::make_unique<SshdFixture>();
        made.sink = std::make_unique<TcpTestServer>(TcpTestServer::Mode::Sink);
        SshConnectionOptions options;
        options.knownHosts = KnownHostsFiles{made.knownHosts.filePath(QStringLiteral("user")),
                                             made.knownHosts.filePath(QStringLiteral("own"))};
        made.connection = std::make_unique<SshConnection>(options);
        await(made.connection->connectTo(made.sshd->host(), made.sshd->port()));
        await(made.connection->authenticate(made.sshd->user().name,
                                           SshCredentials{made.sshd->clientKey().privateKey, {}}));
        made.forward = await(made.connection->startLocalForward({}, 0, QStringLiteral("127.0.0.1"), made.sink->port()));
        return made;
    }();
    return s;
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

// Alternates the two forwards with the same bytes; the ratio is the median of
// the per-round ratios, which the load of a shared machine disturbs least.
void compare(benchmark::State &state, const QStringList &opensshExtra) {
    Setup &s = setup();
    const QByteArray data = patternBytes(kBytes, 11);
    OpenSshForward openssh(opensshExtra);
    double ours = 0;
    double theirs = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double a = transfer(s.forward->boundPort(), data);
        const double b = transfer(openssh.port, data);
        ours += a;
        theirs += b;
        ratios.push_back(b / a);
        state.SetIterationTime(a);
    }
    std::sort(ratios.begin(), ratios.end());
    const double mib = double(kBytes) / (1024.0 * 1024.0) * double(state.iterations());
    state.counters["ours_MiBps"] = mib / ours;
    state.counters["openssh_MiBps"] = mib / theirs;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.SetBytesProcessed(int64_t(kBytes) * int64_t(state.iterations()));
}

void BM_LocalForward_vs_OpenSshDefault(benchmark::State &state) { compare(state, {}); }
// OpenSSH on the cipher our layer prefers, for a like-for-like figure.
void BM_LocalForward_vs_OpenSshSameCipher(benchmark::State &state) {
    compare(state, {QStringLiteral("-c"), QStringLiteral("aes128-gcm@openssh.com")});
}

} // namespace

BENCHMARK(BM_LocalForward_vs_OpenSshDefault)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_LocalForward_vs_OpenSshSameCipher)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
