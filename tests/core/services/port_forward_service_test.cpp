/*
 * Runs PortForwardService against a real sshd. Each test starts an agent's rules on an SSH
 * connection under a session key, reads snapshot(), and records every 'statuses' emission in
 * published. The tests cover the running, conflict and failure states, sessions that replace or
 * collide with each other, stop while a start is still running, remote binds the server refuses,
 * errors on forwarded connections, and dispose. A Qt message handler collects debug output, so the
 * tests can check what the service logs. Echo servers, free ports and client threads from the test
 * support code carry real traffic through the forwards.
 */
#include "core/services/port_forward_service.h"
#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace std::chrono_literals;

namespace {

// A global, because a Qt message handler is a plain function and cannot carry a pointer to the
// fixture.
QStringList gDebugLines;
void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtDebugMsg) {
        gDebugLines << text;
    }
}

class PortForwardServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }
    void SetUp() override {
        gDebugLines.clear();
        // The previous handler is kept, so TearDown can put it back for the rest of the test run.
        previousHandler = qInstallMessageHandler(captureDebug);
        // The connection lives as long as the service member, so the captured 'this' stays valid
        // for every emission.
        QObject::connect(&service, &PortForwardService::statuses,
                         [this](const QList<ForwardStatus> &snapshot) { published.append(snapshot); });
    }
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    std::unique_ptr<SshConnection> connect(SshdFixture &server) {
        auto connection = std::make_unique<SshConnection>();
        await(connection->connectTo(server.host(), server.port()));
        await(connection->authenticate(server.user().name, SshCredentials{server.clientKey().privateKey, {}}));
        return connection;
    }
    std::unique_ptr<SshConnection> connect() { return connect(*sshd); }

    static Agent agent(std::optional<qint64> id, QString name, QString rules) {
        Agent a;
        a.id = id;
        a.name = std::move(name);
        a.host = QStringLiteral("127.0.0.1");
        a.username = sshd->user().name;
        a.portForwards = std::move(rules);
        return a;
    }

    // Lets queued status events arrive.
    static void settle() {
        // Runs a fixed three passes instead of waiting for a condition. Tests use it where they
        // then check that nothing more was published.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    static SshdFixture *sshd;
    TempHome home;
    PortForwardService service;
    QList<QList<ForwardStatus>> published;
    QtMessageHandler previousHandler = nullptr;
};

// Set by SetUpTestSuite before any test and cleared after the last one.
SshdFixture *PortForwardServiceTest::sshd = nullptr;

std::vector<ForwardState> states(const QList<ForwardStatus> &statuses) {
    std::vector<ForwardState> out;
    for (const ForwardStatus &s : statuses) {
        out.push_back(s.state);
    }
    return out;
}

} // namespace

// Disabled, blank and unparsable lines produce no status and no emission.
TEST_F(PortForwardServiceTest, AgentWithoutEnabledRulesPublishesNothing) {
    auto connection = connect();
    await(service.start(connection.get(), agent(1, "a", QStringLiteral("#L 8080:x:1\n\ngarbage")), "k"));
    settle();
    EXPECT_TRUE(service.snapshot().isEmpty());
    EXPECT_TRUE(published.isEmpty());
}

TEST_F(PortForwardServiceTest, LocalAndRemoteRulesRunReportAndStop) {
    auto connection = connect();
    TcpTestServer echo;
    const quint16 local = freeTcpPort();
    const quint16 remote = freeTcpPort();
    // Here %1 is the local port, %2 the remote port and %3 the echo server. The disabled R line is
    // skipped, so three statuses remain: the first L, the R and the second L. The second L binds
    // the same local port again.
    const QString rules = QStringLiteral("L %1:127.0.0.1:%3\n#R 1:x:1\nR 127.0.0.1:%2:127.0.0.1:%3\nL %1:127.0.0.1:9")
                              .arg(local)
                              .arg(remote)
                              .arg(echo.port());
    await(service.start(connection.get(), agent(7, "Build box", rules), "key-1"));

    const QList<ForwardStatus> snapshot = service.snapshot();
    ASSERT_EQ(states(snapshot), (std::vector{ForwardState::active, ForwardState::active, ForwardState::failed}));
    EXPECT_EQ(snapshot[0].agentId, 7);
    EXPECT_EQ(snapshot[0].agentName, QStringLiteral("Build box"));
    EXPECT_EQ(snapshot[0].sessionKey, QStringLiteral("key-1"));
    EXPECT_EQ(snapshot[1].forward.direction(), PortForwardDirection::remote);
    // Two rules of one agent on one binding: the second is tried and the OS refuses it.
    EXPECT_EQ(snapshot[2].error, QStringLiteral("Cannot listen on 127.0.0.1:%1: Address already in use").arg(local));
    EXPECT_TRUE(gDebugLines.contains(QStringLiteral("Port forward L %1:127.0.0.1:9 failed: Cannot listen on "
                                                    "127.0.0.1:%1: Address already in use")
                                         .arg(local)))
        << gDebugLines.join('\n').toStdString();
    // Emissions arrive later through the event loop. The last one must equal the snapshot read
    // right after the start.
    ASSERT_TRUE(runUntil([&] { return !published.isEmpty(); }));
    EXPECT_EQ(published.last(), snapshot);

    // Both the local and the remote listener must carry data through to the echo server and back.
    for (const quint16 port : {local, remote}) {
        TcpClientThread client(port, "ping " + QByteArray::number(port));
        ASSERT_TRUE(runUntil([&] { return client.done(); }));
        EXPECT_EQ(client.result().received, "ping " + QByteArray::number(port));
    }

    await(service.stop("key-1"));
    EXPECT_TRUE(service.snapshot().isEmpty());
    // After stop, both listeners are closed and the last emission is an empty list.
    EXPECT_TRUE(tcpPortRefuses(local));
    EXPECT_TRUE(tcpPortRefuses(remote));
    ASSERT_TRUE(runUntil([&] { return published.last().isEmpty(); }));
}

TEST_F(PortForwardServiceTest, StatusesArriveAfterTheChange) {
    bool got = false;
    QObject::connect(&service, &PortForwardService::statuses, [&] { got = true; });
    // A stop under an unknown key still emits. The emission must not happen while the call is
    // still running; it happens only once the event loop runs.
    QCoro::Task<void> stopping = service.stop("nobody");
    EXPECT_FALSE(got);
    ASSERT_TRUE(runUntil([&] { return got; }));
    await(std::move(stopping));
}

TEST_F(PortForwardServiceTest, ConflictBetweenSessionsThenTheLaterBindAfterTheHolderStops) {
    auto first = connect();
    auto second = connect();
    TcpTestServer echo;
    const quint16 port = freeTcpPort();
    const QString rule = QStringLiteral("L %1:127.0.0.1:%2").arg(port).arg(echo.port());
    await(service.start(first.get(), agent(1, "First agent", rule), "k1"));
    await(service.start(second.get(), agent(2, "Second agent", rule), "k2"));
    QList<ForwardStatus> snapshot = service.snapshot();
    // Across sessions, the same binding is reported as a conflict that names the holding agent. It
    // is not tried against the OS.
    ASSERT_EQ(states(snapshot), (std::vector{ForwardState::active, ForwardState::conflict}));
    EXPECT_EQ(snapshot[1].conflictWith, QStringLiteral("First agent"));
    EXPECT_EQ(snapshot[1].sessionKey, QStringLiteral("k2"));

    // A different bind address is a different binding: no conflict.
    auto third = connect();
    await(service.start(third.get(), agent(3, "Third", QStringLiteral("L 127.0.0.2:%1:127.0.0.1:%2").arg(port).arg(echo.port())),
                        "k3"));
    EXPECT_EQ(service.snapshot().last().state, ForwardState::active);

    await(service.stop("k1"));
    // Starting again on the same connection changes nothing while k2 runs...
    await(service.start(second.get(), agent(2, "Second agent", rule), "k2"));
    // k1's status is gone, so index 0 is now k2's entry, which is still a conflict.
    EXPECT_EQ(service.snapshot()[0].state, ForwardState::conflict);
    // ...a new connection of the second session binds the port.
    auto again = connect();
    await(service.start(again.get(), agent(2, "Second agent", rule), "k2"));
    snapshot = service.snapshot();
    // Only k3's and k2's statuses are left. The restarted k2 entry now comes after k3's.
    ASSERT_EQ(snapshot.size(), 2);
    EXPECT_EQ(snapshot[1].sessionKey, QStringLiteral("k2"));
    EXPECT_EQ(snapshot[1].state, ForwardState::active);
    TcpClientThread client(port, "mine now");
    ASSERT_TRUE(runUntil([&] { return client.done(); }));
    EXPECT_EQ(client.result().received, QByteArray("mine now"));
}

TEST_F(PortForwardServiceTest, ANewSessionUnderAKeyReplacesTheOldSessionsForwards) {
    auto old = connect();
    TcpTestServer echo;
    const quint16 port = freeTcpPort();
    const Agent a = agent(1, "a", QStringLiteral("L %1:127.0.0.1:%2").arg(port).arg(echo.port()));
    await(service.start(old.get(), a, "k"));
    auto fresh = connect();
    // The second start under 'k' replaces the first one's statuses instead of adding to them.
    await(service.start(fresh.get(), a, "k"));
    EXPECT_EQ(states(service.snapshot()), (std::vector{ForwardState::active}));
    // The listener now belongs to the new connection: it works without the old one.
    old.reset();
    TcpClientThread client(port, "fresh");
    ASSERT_TRUE(runUntil([&] { return client.done(); }));
    EXPECT_EQ(client.result().received, QByteArray("fresh"));
}

TEST_F(PortForwardServiceTest, StopDuringStartClosesWhatThatStartOpens) {
    auto connection = connect();
    const quint16 a = freeTcpPort();
    const quint16 b = freeTcpPort();
    const Agent rules = agent(1, "a", QStringLiteral("L %1:127.0.0.1:9\nR 127.0.0.1:%2:127.0.0.1:9").arg(a).arg(b));
    // Both tasks are pending when the stop is awaited first. Target port 9 is never connected to,
    // so only the listeners matter.
    QCoro::Task<void> starting = service.start(connection.get(), rules, "k");
    QCoro::Task<void> stopping = service.stop("k");
    await(std::move(stopping));
    await(std::move(starting));
    settle();
    EXPECT_TRUE(service.snapshot().isEmpty());
    EXPECT_TRUE(tcpPortRefuses(a));
    EXPECT_TRUE(tcpPortRefuses(b));
    // No claim was left behind either.
    auto other = connect();
    // Another session can now bind port a, so the start that was stopped left no claim on it.
    await(service.start(other.get(), agent(2, "b", QStringLiteral("L %1:127.0.0.1:9").arg(a)), "k2"));
    EXPECT_EQ(states(service.snapshot()), (std::vector{ForwardState::active}));
}

TEST_F(PortForwardServiceTest, RefusedRemoteRuleFailsAndHoldsNoClaim) {
    // With 'PermitListen none' the server refuses every remote bind.
    SshdFixture strict({.config = {QStringLiteral("PermitListen none")}});
    auto connection = connect(strict);
    Agent a = agent(std::nullopt, "no id", QStringLiteral("R 9123:127.0.0.1:9"));
    await(service.start(connection.get(), a, "k1"));
    QList<ForwardStatus> snapshot = service.snapshot();
    ASSERT_EQ(snapshot.size(), 1);
    EXPECT_EQ(snapshot[0].state, ForwardState::failed);
    // The status holds a plain message, while the debug log keeps the connection's own error text.
    EXPECT_EQ(snapshot[0].error, QStringLiteral("The remote host refused to bind this port."));
    // An agent without an id is reported with id -1.
    EXPECT_EQ(snapshot[0].agentId, -1);
    EXPECT_TRUE(gDebugLines.contains(
        QStringLiteral("Port forward R 9123:127.0.0.1:9 failed: Remote host refused the port forward request")));

    auto other = connect(strict);
    await(service.start(other.get(), a, "k2"));
    snapshot = service.snapshot();
    ASSERT_EQ(snapshot.size(), 2);
    // A failed rule holds no claim, so the second session tries the same rule itself.
    EXPECT_EQ(snapshot[1].state, ForwardState::failed); // tried again, not a conflict

    // A running key, even with every rule failed, is left alone until stop.
    settle(); // statuses are published later; count from what has arrived
    const int before = int(published.size());
    await(service.start(connection.get(), a, "k1"));
    settle();
    EXPECT_EQ(service.snapshot(), snapshot);
    // The snapshot and the number of emissions must both stay unchanged.
    EXPECT_EQ(int(published.size()), before);
}

TEST_F(PortForwardServiceTest, AFailedForwardedConnectionIsLoggedAndTheRuleStaysActive) {
    auto connection = connect();
    const quint16 port = freeTcpPort();
    // Nothing listens on 'closed', so each forwarded connection fails at its target.
    const quint16 closed = freeTcpPort();
    await(service.start(connection.get(), agent(1, "a", QStringLiteral("L %1:127.0.0.1:%2").arg(port).arg(closed)), "k"));
    TcpClientThread client(port, "x");
    const QString prefix = QStringLiteral("Port forward L %1:127.0.0.1:%2 channel error: ").arg(port).arg(closed);
    ASSERT_TRUE(runUntil([&] {
        return client.done() &&
               std::any_of(gDebugLines.begin(), gDebugLines.end(), [&](const QString &l) { return l.startsWith(prefix); });
    }));
    // The failure is logged as a channel error, but the rule itself stays active.
    EXPECT_EQ(service.snapshot()[0].state, ForwardState::active);
}

TEST_F(PortForwardServiceTest, DisposeStopsEverythingAndEndsTheStream) {
    auto connection = connect();
    const quint16 port = freeTcpPort();
    await(service.start(connection.get(), agent(1, "a", QStringLiteral("L %1:127.0.0.1:9").arg(port)), "k"));
    ASSERT_TRUE(runUntil([&] { return !published.isEmpty(); }));
    const int before = int(published.size());
    service.dispose();
    ASSERT_TRUE(runUntil([&] { return tcpPortRefuses(port); }));
    settle();
    EXPECT_TRUE(service.snapshot().isEmpty());
    // After dispose the listener closes, the snapshot is empty, and no further 'statuses' emission
    // arrives.
    EXPECT_EQ(int(published.size()), before);
}
