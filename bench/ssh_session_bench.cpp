// Output throughput of one live session: 100 MB that the remote `cat` writes
// on the session's pseudo-terminal, through the SSH service (stream, summary,
// bell check) to a reader that counts bytes, against OpenSSH on the same sshd,
// measured in one run. Every time includes connecting and logging in, and
// OpenSSH uses the cipher our layer prefers. Counters, each our time divided
// by another's (lower is better for us):
//   ratio         ours / `ssh -tt -c aes128-gcm@openssh.com host
//                 'stty raw -echo; cat file' >/dev/null`: the same remote
//                 path through a pseudo-terminal, like for like (goal: at
//                 most 1.2)
//   ratio_no_pty  ours / `ssh -c aes128-gcm@openssh.com host cat file`,
//                 without a terminal (which every session needs: screen and
//                 tmux require one), so the host's line discipline is not
//                 on its path
//   overhead      ours / the bare transport channel on the same terminal
//                 command, i.e. what the service itself adds
// A stream or channel that ends short of the whole file, or takes longer
// than the time limit, fails the benchmark instead of hanging it.
//
//   build/bench/bench/bench_ssh_session --benchmark_min_time=1x
#include "core/services/ssh_service.h"
#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"

#include "bench_sshd.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr qint64 kBytes = 100LL * 1000 * 1000;
constexpr auto kLimit = std::chrono::minutes(5);
const QString kCipher = QStringLiteral("aes128-gcm@openssh.com");

// Runs the event loop until `done` or the time limit, which throws.
void waitFor(const std::function<bool()> &done, const char *what) {
    QDeadlineTimer deadline(kLimit);
    while (!done()) {
        if (deadline.hasExpired()) {
            throw std::runtime_error(std::string(what) + " did not end in time");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
}

struct Setup {
    std::unique_ptr<SshdFixture> sshd;
    QString file;
    Agent agent; // logs in to the sshd
};

Setup &setup() {
    static Setup s = [] {
        Setup made;
        made.sshd = std::make_unique<SshdFixture>();
        // Terminal-like text: lines with colour sequences, as a build prints them.
        made.file = made.sshd->user().home + QStringLiteral("/bench-output.txt");
        QByteArray output;
        const int status = runProgram(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("yes 'src/core/services/ssh_service.cpp:412: \033[32mcompiling\033[0m object "
                            "file with flags -O2 -Wall -Wextra [\033[1m42%%\033[0m]' | head -c %1 > '%2' && "
                            "chmod 644 '%2'")
                 .arg(kBytes)
                 .arg(made.file)},
            &output);
        if (status != 0) {
            throw std::runtime_error("cannot write the output file: " + output.toStdString());
        }
        made.agent = bench::sshdAgent(*made.sshd, 1, QStringLiteral("Bench"));
        return made;
    }();
    return s;
}

// Seconds for a new session whose remote command prints the file, until its
// output stream ends; every byte counted on the way.
double throughSession() {
    Setup &s = setup();
    SshService service;
    Agent agent = s.agent;
    agent.agentType = QStringLiteral("custom");
    agent.sessionManager = QStringLiteral("none");
    // Raw mode so the terminal passes the bytes unchanged (as they reach
    // OpenSSH's stdout); the command waits until the reader listens.
    agent.tool = QStringLiteral("stty raw -echo; read go; exec cat '%1'").arg(s.file);

    QElapsedTimer clock;
    clock.start();
    const SshConnectionResult result = await(service.connect(agent));
    if (!result.ok) {
        throw std::runtime_error("connect failed: " + result.message.value_or(QString()).toStdString());
    }
    qint64 received = 0;
    bool ended = false;
    SessionOutput *output = result.session->stdoutStream();
    QObject::connect(output, &SessionOutput::data, output, [&](const QByteArray &chunk) { received += chunk.size(); });
    QObject::connect(output, &SessionOutput::closed, output, [&] { ended = true; });
    service.write(QStringLiteral("Bench"), QStringLiteral("\n"));
    waitFor([&] { return ended; }, "the session's output");
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // (+2: the line that starts the command may be echoed, as CR LF, when it
    // arrives before stty has switched the echo off.)
    if (received < kBytes || received > kBytes + 2) {
        throw std::runtime_error("received " + std::to_string(received) + " bytes");
    }
    if (!result.session->summary()) {
        throw std::runtime_error("no summary");
    }
    await(service.disconnectAll());
    return seconds;
}

// The same command on a bare channel of the SSH layer, bytes counted.
double throughChannel() {
    Setup &s = setup();
    QElapsedTimer clock;
    clock.start();
    SshConnection connection;
    await(connection.connectTo(s.sshd->host(), s.sshd->port()));
    await(connection.authenticate(s.sshd->user().name, SshCredentials{s.sshd->clientKey().privateKey, {}}));
    auto channel = await(connection.openCommand(QStringLiteral("stty raw -echo; exec cat '%1'").arg(s.file), SshPty{}));
    qint64 received = 0;
    QObject::connect(channel.get(), &SshChannel::output, channel.get(),
                     [&](const QByteArray &chunk) { received += chunk.size(); });
    // finished() follows the channel's last output.
    waitFor([&] { return channel->isFinished(); }, "the channel");
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (received != kBytes) {
        throw std::runtime_error("channel received " + std::to_string(received) + " bytes");
    }
    return seconds;
}

double throughOpenSsh(bool pty) {
    Setup &s = setup();
    QStringList args = s.sshd->sshClientArgs();
    args.prepend(kCipher);
    args.prepend(QStringLiteral("-c"));
    if (pty) {
        args.prepend(QStringLiteral("-tt"));
        args.append(QStringLiteral("stty raw -echo; cat '%1'").arg(s.file));
    } else {
        args.append(QStringLiteral("cat '%1'").arg(s.file));
    }
    const QString command = QStringLiteral("exec ssh %1 > /dev/null").arg([&] {
        QStringList quoted;
        for (const QString &arg : args) {
            QString q = arg;
            q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
            quoted.append(QLatin1Char('\'') + q + QLatin1Char('\''));
        }
        return quoted.join(QLatin1Char(' '));
    }());
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    const int status = runProgram(QStringLiteral("sh"), {QStringLiteral("-c"), command}, &output, {}, kLimit);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (status != 0) {
        throw std::runtime_error("ssh failed: " + output.toStdString());
    }
    return seconds;
}

// Alternates the four with the same file; each ratio is the median of the
// per-round ratios, which the load of a shared machine disturbs least.
void BM_SessionOutput(benchmark::State &state) {
    setup();
    double ours = 0;
    double plain = 0;
    double pty = 0;
    std::vector<double> ratios;
    std::vector<double> plainRatios;
    std::vector<double> overheads;
    for (auto _ : state) {
        double session = 0;
        double openssh = 0;
        double opensshPty = 0;
        double channel = 0;
        try {
            session = throughSession();
            opensshPty = throughOpenSsh(true);
            openssh = throughOpenSsh(false);
            channel = throughChannel();
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            break;
        }
        ours += session;
        plain += openssh;
        pty += opensshPty;
        ratios.push_back(session / opensshPty);
        plainRatios.push_back(session / openssh);
        overheads.push_back(session / channel);
        state.SetIterationTime(session);
    }
    if (ratios.empty()) {
        return;
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double mb = double(kBytes) / 1e6 * double(ratios.size());
    state.counters["ours_MBps"] = mb / ours;
    state.counters["openssh_pty_MBps"] = mb / pty;
    state.counters["openssh_no_pty_MBps"] = mb / plain;
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_no_pty"] = median(plainRatios);
    state.counters["overhead"] = median(overheads);
    state.SetBytesProcessed(int64_t(kBytes) * int64_t(ratios.size()));
}

} // namespace

BENCHMARK(BM_SessionOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) { return bench::runInOwnHome(argc, argv); }
