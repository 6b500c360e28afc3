// Every way a connection ends gives back what it held: after many rounds of
// each, the process has as many descriptors (by TCP state), threads and as
// much heap as after a warm-up.
#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/process_resources.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

#include <vector>


using namespace std::chrono_literals;

namespace {

// Holds one sshd for the suite and a fresh TempHome for each test; login() returns a connection
// that is connected and authenticated, ready to open channels.
class SshConnectionCyclesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    // Static, so the round lambdas, which capture nothing, can call key() and login() without a
    // fixture object.
    static SshCredentials key() { return SshCredentials{sshd->clientKey().privateKey, {}}; }

    static std::unique_ptr<SshConnection> login() {
        auto connection = std::make_unique<SshConnection>();
        await(connection->connectTo(sshd->host(), sshd->port()));
        await(connection->authenticate(sshd->user().name, key()));
        return connection;
    }

    TempHome home;
    // inline, so the static member needs no separate definition outside the class.
    static inline SshdFixture *sshd = nullptr;
};

} // namespace

TEST_F(SshConnectionCyclesTest, TheUserClosesASessionWithAShell) {
    expectFlatOverRounds("closed by the user", [] {
        auto connection = login();
        // The shell is still open when close() runs; the wait below shows that closing the
        // connection also ends its channel.
        auto shell = await(connection->openShell());
        shell->write("echo hi\n");
        await(connection->close());
        EXPECT_TRUE(runUntil([&] { return shell->isFinished(); }, 20s));
    });
}

TEST_F(SshConnectionCyclesTest, ManyConnectionsAtOnceShareAFewThreads) {
    expectFlatOverRounds(
        "many at once",
        [] {
            // Counted inside the round, so threads left from earlier rounds are not counted here.
            const int threadsBefore = ProcessResources::now().threads;
            constexpr int kConnections = 10;
            std::vector<std::unique_ptr<SshConnection>> connections;
            std::vector<std::unique_ptr<SshChannel>> shells;
            std::vector<QByteArray> seen(kConnections);
            for (int i = 0; i < kConnections; ++i) {
                connections.push_back(login());
                shells.push_back(await(connections.back()->openShell()));
                // The shell is the context object, so Qt drops the connection when that shell is
                // destroyed, and no output reaches seen after the round.
                QObject::connect(shells.back().get(), &SshChannel::output, shells.back().get(),
                                 [&seen, i](const QByteArray &chunk) { seen[i].append(chunk); });
            }
            // Every connection is served while all of them are open.
            for (int i = 0; i < kConnections; ++i) {
                // The shell does the arithmetic, so the mark appears only in the output, never in
                // the echoed input. For i = 3 the line sent is "echo mark-$((1000+3))" and only
                // the output reads "mark-1003".
                shells[i]->write(QByteArrayLiteral("echo mark-$((1000+") + QByteArray::number(i) + "))\n");
            }
            for (int i = 0; i < kConnections; ++i) {
                const QByteArray mark = QByteArrayLiteral("mark-") + QByteArray::number(1000 + i);
                ASSERT_TRUE(runUntil([&] { return seen[i].contains(mark); }, 20s)) << i << ": " << seen[i].toStdString();
            }
            // Ten open connections may add at most four threads, so they cannot each have a thread
            // of their own.
            EXPECT_LE(ProcessResources::now().threads - threadsBefore, 4);
            for (auto &connection : connections) {
                await(connection->close());
            }
            // Cleared explicitly because seen, declared last, would otherwise be destroyed before
            // the shells whose handlers write into it.
            shells.clear();
            connections.clear();
        },
        6, 2);
}

TEST_F(SshConnectionCyclesTest, TheHostsCommandExitsAndTheConnectionGoes) {
    expectFlatOverRounds("command exited", [] {
        auto connection = login();
        auto command = await(connection->openCommand(QStringLiteral("exit 3"), SshPty{}));
        ASSERT_TRUE(runUntil([&] { return command->isFinished(); }, 20s));
        EXPECT_EQ(command->exitStatus(), 3);
        // Dropped without a close, as an owner going away does.
    });
}

TEST_F(SshConnectionCyclesTest, TheHostDropsTheConnection) {
    expectFlatOverRounds("dropped by the host", [] {
        auto connection = login();
        bool closed = false;
        // No context object is given; the connection object is destroyed within the round, and the
        // connection goes with it.
        QObject::connect(connection.get(), &SshConnection::closed, [&] { closed = true; });
        // The host's process for this connection goes away.
        try {
            // exec may end with an error once the host's process is killed, so any exception is
            // swallowed and only the closed signal is checked.
            await(connection->exec(QStringLiteral("kill -9 $PPID")));
        } catch (const std::exception &) {
        }
        ASSERT_TRUE(runUntil([&] { return closed; }, 20s));
    });
}

TEST_F(SshConnectionCyclesTest, LoginsThatFail) {
    // Sink accepts and never answers; GreetThenClose sends the version line and then closes.
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    TcpTestServer hangUp(TcpTestServer::Mode::GreetThenClose, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
    // Nothing listens on this port, so every connect to it is refused.
    const quint16 nobody = freeTcpPort();
    // A key the sshd was never given, so the host refuses it.
    const QByteArray stranger =
        SshdFixture::generateKeyPair(home.path(), QStringLiteral("stranger"), SshdFixture::KeyType::Ed25519)
            .privateKey;

    expectFlatOverRounds("silent host, authentication timed out", [&] {
        SshConnection connection;
        await(connection.connectTo(QStringLiteral("127.0.0.1"), silent.port()));
        // The 200 ms timeout is what ends the wait, because the silent host never starts the
        // handshake.
        EXPECT_EQ(failureOf(connection.authenticate(QStringLiteral("nobody"), key(), 200ms)),
                  QStringLiteral("TimeoutException: Authentication timed out"));
    });
    expectFlatOverRounds("refused", [&] {
        SshConnection connection;
        EXPECT_EQ(failureOf(connection.connectTo(QStringLiteral("127.0.0.1"), nobody)),
                  QStringLiteral("Connection refused (127.0.0.1 port %1)").arg(nobody));
    });
    expectFlatOverRounds("banner, then the host hangs up", [&] {
        SshConnection connection;
        await(connection.connectTo(QStringLiteral("127.0.0.1"), hangUp.port()));
        const QString text = failureOf(connection.authenticate(QStringLiteral("nobody"), key()));
        // The text depends on when the hang-up is seen, so only the presence of a failure is
        // checked; "(no failure)" is the text for a call that succeeded.
        EXPECT_NE(text, QStringLiteral("(no failure)"));
        EXPECT_TRUE(connection.isClosed());
    });
    expectFlatOverRounds("key refused by the host", [&] {
        SshConnection connection;
        await(connection.connectTo(sshd->host(), sshd->port()));
        const QString text = failureOf(connection.authenticate(sshd->user().name, SshCredentials{stranger, {}}));
        EXPECT_TRUE(text.contains(QStringLiteral("Access denied"))) << text.toStdString();
    });
    expectFlatOverRounds("dropped before the login", [&] {
        // Connected, then the owner goes away before any handshake.
        SshConnection connection;
        // The connection object goes out of scope with the TCP connection open and no SSH
        // handshake begun.
        await(connection.connectTo(QStringLiteral("127.0.0.1"), silent.port()));
    });
}

TEST_F(SshConnectionCyclesTest, ForwardsAndTheirChannels) {
    TcpTestServer echo;
    expectFlatOverRounds("local forward", [&] {
        auto connection = login();
        // An empty bind address and port 0 let the system pick the local port, which boundPort
        // reports.
        auto forward = await(connection->startLocalForward({}, 0, QStringLiteral("127.0.0.1"), echo.port()));
        {
            // Scoped, so the client is gone before stop() runs.
            TcpClientThread client(forward->boundPort(), "through the tunnel");
            ASSERT_TRUE(runUntil([&] { return client.done(); }, 20s));
            EXPECT_EQ(client.result().received, QByteArray("through the tunnel"));
        }
        await(forward->stop());
        await(connection->close());
    });
    expectFlatOverRounds("remote forward", [&] {
        auto connection = login();
        // Checked free here and bound by the sshd on this same host.
        const quint16 port = freeTcpPort();
        auto forward = await(connection->startRemoteForward(QStringLiteral("127.0.0.1"), port,
                                                            QStringLiteral("127.0.0.1"), echo.port()));
        {
            TcpClientThread client(port, "and back again");
            ASSERT_TRUE(runUntil([&] { return client.done(); }, 20s));
            EXPECT_EQ(client.result().received, QByteArray("and back again"));
        }
        // Closed with the forward still up and a connection through it open.
        TcpClientThread open(port, QByteArray());
        await(connection->close());
        // Waiting for this client shows the close also reaches connections through the forward,
        // not only the listener.
        ASSERT_TRUE(runUntil([&] { return open.done(); }, 20s));
    });
}
