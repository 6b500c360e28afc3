// The services' connections give back what they held, however they end:
// after many rounds the process holds as many descriptors (by TCP state),
// threads and as much heap as after a warm-up.
#include "ssh_service_fixture.h"

#include "core/services/key_exchange.h"
#include "core/services/project_transfer_service.h"
#include "lib/ssh/ssh_keys.h"

#include "support/process_resources.h"
#include "support/tcp_peers.h"

#include <QDir>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class ConnectionCyclesTest : public SshServiceTestBase {};

} // namespace

TEST_F(ConnectionCyclesTest, SessionsEndedByTheUserOrByTheirCommand) {
    SshService &ssh = makeService();
    TcpTestServer echo;
    Agent user = keyAgent(1, QStringLiteral("Leaves"));
    // A forward that carries a connection in every round.
    const quint16 bound = freeTcpPort();
    user.portForwards = QStringLiteral("L 127.0.0.1:%1:127.0.0.1:%2").arg(bound).arg(echo.port());
    expectFlatOverRounds("disconnected by the user", [&] {
        const SshConnectionResult result = await(ssh.connect(user));
        ASSERT_TRUE(result.ok) << result.message.value_or(QString()).toStdString();
        {
            TcpClientThread client(bound, "through the agent's forward");
            ASSERT_TRUE(runUntil([&] { return client.done(); }, 20s));
            EXPECT_EQ(client.result().received, QByteArray("through the agent's forward"));
        }
        await(ssh.disconnect(QStringLiteral("Leaves")));
        ASSERT_TRUE(runUntil([&] { return ssh.sessions().isEmpty(); }, 20s));
    });

    const Agent quick = keyAgent(2, QStringLiteral("Quick"), QStringLiteral("none"), QStringLiteral("true"));
    expectFlatOverRounds("the host's command exited", [&] {
        const SshConnectionResult result = await(ssh.connect(quick));
        ASSERT_TRUE(result.ok) << result.message.value_or(QString()).toStdString();
        ASSERT_TRUE(runUntil([&] { return ssh.sessions().isEmpty(); }, 20s));
    });
}

TEST_F(ConnectionCyclesTest, AttemptsThatFail) {
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    TcpTestServer hangUp(TcpTestServer::Mode::GreetThenClose, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
    SshServiceLimits limits;
    limits.authenticationTimeout = 200ms;
    SshService &ssh = makeService(limits);
    struct Case {
        const char *way;
        quint16 port;
        QString message;
    };
    const quint16 nobody = freeTcpPort();
    const Case cases[] = {
        {"silent host", silent.port(), QStringLiteral("Connection failed: TimeoutException: Authentication timed out")},
        {"refused", nobody, QStringLiteral("Connection failed: Connection refused (127.0.0.1 port %1)").arg(nobody)},
        {"banner, then the host hangs up", hangUp.port(), {}},
    };
    for (const Case &c : cases) {
        Agent a = keyAgent(3, QStringLiteral("Failing"));
        a.port = c.port;
        expectFlatOverRounds(c.way, [&] {
            const SshConnectionResult result = await(ssh.connect(a));
            EXPECT_FALSE(result.ok);
            if (!c.message.isEmpty()) {
                EXPECT_EQ(result.message, c.message);
            }
        });
    }
}

TEST_F(ConnectionCyclesTest, KeyExchangesAndTransfers) {
    KeyExchangeLimits limits;
    KnownHostsFiles files;
    files.user = home.file(QStringLiteral(".ssh/known_hosts"));
    files.own = home.file(QStringLiteral("known_hosts"));
    limits.knownHosts = files;
    if (sshd->hasPasswordUser()) {
        const QString line = *publicKeyLineFromPrivateKey(sshd->clientKey().privateKey);
        expectFlatOverRounds("key installed", [&] {
            await(installAuthorizedKey(sshd->host(), sshd->port(), sshd->user().name, sshd->user().password, line,
                                       limits));
        });
    }
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    limits.authenticationTimeout = 200ms;
    expectFlatOverRounds("key exchange with a silent host", [&] {
        EXPECT_EQ(failureOf(installAuthorizedKey(QStringLiteral("127.0.0.1"), silent.port(), QStringLiteral("u"),
                                                 QStringLiteral("p"), QStringLiteral("ssh-ed25519 AAAA"), limits)),
                  QStringLiteral("TimeoutException: Authentication timed out"));
    });

    const Agent server = keyAgent(4, QStringLiteral("Store"));
    ProjectTransferService::Options options;
    options.knownHosts = files;
    expectFlatOverRounds("projects read from the host", [&] {
        ProjectTransferService transfer(SecureStorageService(), options);
        await(transfer.fetchRemoteProjects(server));
    });
    Agent silentServer = server;
    silentServer.port = silent.port();
    options.authenticationTimeout = 200ms;
    expectFlatOverRounds("transfer with a silent host", [&] {
        ProjectTransferService transfer(SecureStorageService(), options);
        EXPECT_NE(failureOf(transfer.exportProjects(silentServer, {})), QStringLiteral("(no failure)"));
    });
}
