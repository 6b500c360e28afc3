/*
 * Runs installAuthorizedKey against a throwaway sshd from SshdFixture, signing in as the fixture's
 * password user. logsInWith then proves that a key works by logging in with it and running 'true'.
 * The suite shares one server, so SetUp empties and recreates that user's home before each test.
 * It also points known_hosts at a file in the temporary home. The tests cover appending after a
 * last line with no line feed, adding nothing on a repeat, and the error type and text for four
 * failures: a failing remote command, a malformed key line, a listener that never answers and a
 * wrong password.
 */
#include "core/services/key_exchange.h"
#include "lib/async/errors.h"
#include "lib/ssh/ssh_connection.h"
#include "lib/ssh/ssh_keys.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

class KeyExchangeTest : public ::testing::Test {
protected:
    // Created once for the whole suite and deleted after the last test. Every test uses the same
    // server and the same user.
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }
    void SetUp() override {
        // Without the fixture's password user there is nothing to sign in as, so each test is
        // skipped.
        if (!sshd->hasPasswordUser()) {
            GTEST_SKIP() << "password logins need root for the throwaway user";
        }
        // The install and the later key logins both use this one known_hosts file in the temporary
        // home.
        KnownHostsFiles files;
        files.own = home.file(QStringLiteral("known_hosts"));
        limits.knownHosts = files;
        // Clears what earlier tests left, such as authorized_keys or a directory in its place. The
        // recreated home is then handed to the fixture's user, because the test process creates it
        // as a different user.
        QDir(sshd->user().home).removeRecursively();
        QDir().mkpath(sshd->user().home);
        chownTree(sshd->user().home);
    }

    static void chownTree(const QString &path) {
        const uid_t uid = sshd->user().uid;
        // A fatal assertion in this helper returns only from the helper. The calling test
        // continues.
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), uid, uid), 0);
    }

    QString authorizedKeys() const { return sshd->user().home + QStringLiteral("/.ssh/authorized_keys"); }

    void install(const QByteArray &publicLine) {
        await(installAuthorizedKey(sshd->host(), sshd->port(), sshd->user().name, sshd->user().password,
                                   QString::fromLatin1(publicLine), limits));
    }

    // Any exception, such as a refused key, counts as 'cannot log in', so a negative check can use
    // this helper as well as a positive one.
    bool logsInWith(const QByteArray &privateKey) {
        SshConnectionOptions options;
        options.knownHosts = *limits.knownHosts;
        SshConnection connection(options);
        try {
            await(connection.connectTo(sshd->host(), sshd->port()));
            await(connection.authenticate(sshd->user().name, SshCredentials{privateKey, {}}));
            const bool ok = await(connection.exec(QStringLiteral("true"))).exitStatus == 0;
            await(connection.close());
            return ok;
        } catch (const std::exception &) {
            return false;
        }
    }

    static QByteArray lineOf(const QByteArray &privateKey) {
        // A key that cannot be turned into a public line gives an empty line.
        return publicKeyLineFromPrivateKey(privateKey).value_or(QString()).toLatin1();
    }

    TempHome home;
    QTemporaryDir keys;
    KeyExchangeLimits limits;
    static inline SshdFixture *sshd = nullptr;
};

} // namespace

// The new key is added after an old line that had no line feed, both keys
// log in, and a second run adds nothing.
TEST_F(KeyExchangeTest, AddsAfterALastLineWithoutLineFeedAndOnlyOnce) {
    const auto old = SshdFixture::generateKeyPair(keys.path(), QStringLiteral("old"), SshdFixture::KeyType::Ed25519);
    const auto fresh = SshdFixture::generateKeyPair(keys.path(), QStringLiteral("new"), SshdFixture::KeyType::Rsa);
    QDir().mkpath(sshd->user().home + QStringLiteral("/.ssh"));
    {
        QFile file(authorizedKeys());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lineOf(old.privateKey)); // no line feed at the end
    }
    // The test process created the directory and the file, so both are handed to the user before
    // sshd reads them.
    chownTree(sshd->user().home + QStringLiteral("/.ssh"));
    chownTree(authorizedKeys());
    ASSERT_TRUE(logsInWith(old.privateKey));
    // The new key must not work before the install, or the later success would prove nothing.
    ASSERT_FALSE(logsInWith(fresh.privateKey));

    install(lineOf(fresh.privateKey));
    QFile file(authorizedKeys());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    file.close();
    // A line feed is put in front of the new key, so the old line is not joined to it. The file
    // then ends with a line feed.
    EXPECT_EQ(after, lineOf(old.privateKey) + '\n' + lineOf(fresh.privateKey) + '\n');
    EXPECT_TRUE(logsInWith(old.privateKey));
    EXPECT_TRUE(logsInWith(fresh.privateKey));

    // The key is already present, so the file must stay byte for byte the same.
    install(lineOf(fresh.privateKey));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), after);
}

TEST_F(KeyExchangeTest, FailuresSayWhatHappened) {
    const auto key = SshdFixture::generateKeyPair(keys.path(), QStringLiteral("k"), SshdFixture::KeyType::Ed25519);
    // authorized_keys is a directory: the command's failure, with its status.
    QDir().mkpath(authorizedKeys());
    chownTree(sshd->user().home + QStringLiteral("/.ssh"));
    try {
        install(lineOf(key.privateKey));
        ADD_FAILURE() << "no failure";
    } catch (const AppError &error) {
        EXPECT_TRUE(error.displayText().startsWith(QStringLiteral("Exception: The command on the host failed (exit status ")))
            << error.displayText().toStdString();
    }
    // A line that is not a key line is refused before anything is sent.
    TcpTestServer sink(TcpTestServer::Mode::Sink);
    // The sink counts connections, so zero accepted shows the line was rejected before any
    // connection was made.
    EXPECT_THROW(await(installAuthorizedKey(QStringLiteral("127.0.0.1"), sink.port(), QStringLiteral("u"),
                                            QStringLiteral("p"), QStringLiteral("ssh-rsa AAAA' x"), limits)),
                 AppError);
    EXPECT_EQ(sink.accepted(), 0);
    // A listener that never answers: the authentication time-out.
    limits.authenticationTimeout = std::chrono::milliseconds(500);
    try {
        await(installAuthorizedKey(QStringLiteral("127.0.0.1"), sink.port(), QStringLiteral("u"), QStringLiteral("p"),
                                   QString::fromLatin1(lineOf(key.privateKey)), limits));
        ADD_FAILURE() << "no failure";
    } catch (const TimeoutError &error) {
        // The check is on the exact type and display text, not just that an error happened.
        EXPECT_EQ(error.displayText(), QStringLiteral("TimeoutException: Authentication timed out"));
    }
    // A wrong password: the login's failure.
    EXPECT_THROW(await(installAuthorizedKey(sshd->host(), sshd->port(), sshd->user().name, QStringLiteral("wrong"),
                                            QString::fromLatin1(lineOf(key.privateKey)), limits)),
                 Error);
}
