/*
 * Tests SshConnection end to end against throwaway sshd instances. It covers key logins in several
 * forms and password logins, the recording and checking of host keys in known_hosts files, and the
 * text that reports a changed key. It also covers timeouts, exec and its output limit, SFTP, pty
 * shells, flow control, local and remote forwards, many connections at once and keep-alive. Most
 * tests share one suite-wide sshd and log in through login(), which connects, then authenticates,
 * and hands back the connection. Tests that change host keys or server settings start an
 * SshdFixture of their own. Each test gets a fresh TempHome, so the known_hosts files a login
 * writes start out absent.
 */
#include "lib/ssh/ssh_connection.h"
#include "lib/ssh/ssh_keys.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class SshConnectionTest : public ::testing::Test {
protected:
    // A single sshd shared by every test in the suite.
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    static SshCredentials keyCredentials(SshdFixture::KeyType type = SshdFixture::KeyType::Ed25519,
                                         SshdFixture::KeyFormat format = SshdFixture::KeyFormat::OpenSsh) {
        // The password is left empty, so only the key is offered.
        return SshCredentials{sshd->clientKey(type, format).privateKey, {}};
    }

    // A connection to `server`, logged in as its user (or `user`).
    std::unique_ptr<SshConnection> login(SshdFixture &server, SshCredentials credentials, QString user = {},
                                         SshConnectionOptions options = {}) {
        // Options such as the keep-alive interval are set at construction, before connecting.
        auto connection = std::make_unique<SshConnection>(options);
        await(connection->connectTo(server.host(), server.port()));
        // An empty user means the fixture's own user.
        await(connection->authenticate(user.isEmpty() ? server.user().name : user, std::move(credentials)));
        return connection;
    }
    std::unique_ptr<SshConnection> login() { return login(*sshd, keyCredentials()); }

    TempHome home;
    static SshdFixture *sshd;
};

SshdFixture *SshConnectionTest::sshd = nullptr;

QString readText(const QString &path) {
    QFile file(path);
    // A missing file gives an empty string, which the comparisons below rely on when a case
    // expects a file not to exist.
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

} // namespace

TEST_F(SshConnectionTest, KeyLoginsInEveryFormRunACommand) {
    struct Case {
        SshdFixture::KeyType type;
        SshdFixture::KeyFormat format;
    };
    const Case cases[] = {
        {SshdFixture::KeyType::Ed25519, SshdFixture::KeyFormat::OpenSsh},
        {SshdFixture::KeyType::Rsa, SshdFixture::KeyFormat::Pem},
        {SshdFixture::KeyType::Ecdsa, SshdFixture::KeyFormat::Pem},
        {SshdFixture::KeyType::Ecdsa, SshdFixture::KeyFormat::OpenSsh},
    };
    for (const Case &c : cases) {
        auto connection = login(*sshd, keyCredentials(c.type, c.format));
        EXPECT_TRUE(connection->isAuthenticated());
        // id -un prints the login name, so the output shows which user the key logged in as.
        const SshExecResult result = await(connection->exec(QStringLiteral("id -un")));
        EXPECT_EQ(QString::fromUtf8(result.output), sshd->user().name + QLatin1Char('\n'));
        EXPECT_EQ(result.exitStatus, 0);
    }
}

TEST_F(SshConnectionTest, PasswordLoginAndAWrongPassword) {
    if (!sshd->hasPasswordUser()) {
        GTEST_SKIP() << "password logins need root for the throwaway user";
    }
    // No private key, only the password.
    auto connection = login(*sshd, SshCredentials{{}, sshd->user().password});
    // $HOME is expanded by the remote shell, so it shows the logged-in user's home.
    EXPECT_EQ(await(connection->exec(QStringLiteral("echo $HOME"))).output, (sshd->user().home + "\n").toUtf8());

    SshConnection wrong;
    await(wrong.connectTo(sshd->host(), sshd->port()));
    const QString text = failureOf(wrong.authenticate(sshd->user().name, SshCredentials{{}, QStringLiteral("nope")}));
    EXPECT_TRUE(text.contains(QStringLiteral("Access denied"))) << text.toStdString();
    // A wrong password leaves the connection closed instead of allowing another attempt.
    EXPECT_TRUE(wrong.isClosed());
}

TEST_F(SshConnectionTest, RootLogsInWithTheKey) {
    if (!SshdFixture::runningAsRoot()) {
        GTEST_SKIP() << "needs root";
    }
    auto connection = login(*sshd, keyCredentials(), QStringLiteral("root"));
    EXPECT_EQ(await(connection->exec(QStringLiteral("id -u"))).output, QByteArray("0\n"));
}

TEST_F(SshConnectionTest, FirstHostKeyIsRecordedThenAChangedKeyIsRefused) {
    SshdFixture own;
    // defaults() gives paths under the temporary home, as the next line asserts.
    const KnownHostsFiles files = KnownHostsFiles::defaults();
    ASSERT_TRUE(files.own.startsWith(home.path()));
    // With no key known for this host, the first login succeeds and records the key it was
    // offered.
    login(own, SshCredentials{own.clientKey().privateKey, {}});

    // Recorded in our own file, private from the first byte.
    const QString recorded = readText(files.own);
    EXPECT_TRUE(recorded.startsWith(QStringLiteral("[127.0.0.1]:%1 ").arg(own.port()))) << recorded.toStdString();
    EXPECT_TRUE(recorded.contains(QString::fromUtf8(own.hostPublicKey())));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(files.own).constData(), &info), 0);
    // The file is 0600 and its directory 0700.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(files.own).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The same key again: accepted, nothing added.
    login(own, SshCredentials{own.clientKey().privateKey, {}});
    // Byte for byte the same: a key that is already known adds no line.
    EXPECT_EQ(readText(files.own), recorded);

    // Same type, new key; then another type: both refused, naming host, port and fingerprint.
    for (const auto type : {SshdFixture::KeyType::Ed25519, SshdFixture::KeyType::Ecdsa}) {
        own.replaceHostKey(type);
        SshConnection connection;
        await(connection.connectTo(own.host(), own.port()));
        const QString text =
            failureOf(connection.authenticate(own.user().name, SshCredentials{own.clientKey().privateKey, {}}));
        EXPECT_EQ(text, hostKeyMismatchText(QStringLiteral("127.0.0.1"), own.port(), connection.hostKeyFingerprint(),
                                            {KnownHostsLine{files.own, 1}}));
        EXPECT_TRUE(text.contains(QStringLiteral("SHA256:"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::number(own.port())));
        EXPECT_TRUE(connection.isClosed());
        // A refused key is not written.
        EXPECT_EQ(readText(files.own), recorded);
    }
}

TEST_F(SshConnectionTest, AKeyInTheUsersKnownHostsMustMatch) {
    SshdFixture own;
    // .ssh is created so that files.user can be written.
    QDir(home.path()).mkpath(QStringLiteral(".ssh"));
    const KnownHostsFiles files = KnownHostsFiles::defaults();
    // A .pub line is "type base64 comment"; keeping the first two fields drops the comment.
    const QByteArray other = SshdFixture::generateKeyPair(home.path(), QStringLiteral("other"),
                                                          SshdFixture::KeyType::Ed25519)
                                 .publicKey.split(' ')
                                 .mid(0, 2)
                                 .join(' ');
    QFile user(files.user);
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    // A line for this host and port that holds a key the host does not have.
    user.write(QStringLiteral("[127.0.0.1]:%1 ").arg(own.port()).toUtf8() + other + '\n');
    user.close();

    SshConnection connection;
    await(connection.connectTo(own.host(), own.port()));
    const QString text = failureOf(connection.authenticate(own.user().name, SshCredentials{own.clientKey().privateKey, {}}));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Host key verification failed"))) << text.toStdString();
    // A mismatch found in the user's file records nothing in our own file.
    EXPECT_FALSE(QFile::exists(files.own));
}

// A changed key names the line that holds the old one in each file and the
// command that removes it; the command, run as shown, lets the next login
// record the new key. Nothing is accepted on its own.
TEST_F(SshConnectionTest, AChangedHostKeyNamesTheOldLineAndHowToRemoveIt) {
    SshdFixture own;
    QDir(home.path()).mkpath(QStringLiteral(".ssh"));
    const KnownHostsFiles files = KnownHostsFiles::defaults();
    const QByteArray wrong = SshdFixture::generateKeyPair(home.path(), QStringLiteral("wrong"),
                                                          SshdFixture::KeyType::Ed25519)
                                 .publicKey.split(' ')
                                 .mid(0, 2)
                                 .join(' ');
    // The bracketed form, because the fixture's port is not 22.
    const QByteArray name = QStringLiteral("[127.0.0.1]:%1").arg(own.port()).toUtf8();
    // A comment, a blank line and another host's line come first, so line numbers count every
    // line. In "ours" the host's line is the 4th.
    const QByteArray others = "# my hosts\n\nexample.org " + wrong + "\n";
    struct Case {
        const char *where;
        QByteArray user; // ~/.ssh/known_hosts
        QByteArray ours;
        QList<KnownHostsLine> oldKeys;
    };
    const Case cases[] = {
        {"ours", {}, others + name + ' ' + wrong + '\n', {KnownHostsLine{files.own, 4}}},
        {"the user's", name + ' ' + wrong + '\n', {}, {KnownHostsLine{files.user, 1}}},
        {"both", others + "@revoked other.example " + wrong + '\n' + name + ' ' + wrong + '\n',
         name + ' ' + wrong + '\n', {KnownHostsLine{files.user, 5}, KnownHostsLine{files.own, 1}}},
    };
    // Removes the file first and writes nothing for empty text, so an empty case means the file
    // does not exist.
    auto write = [](const QString &path, const QByteArray &text) {
        QFile::remove(path);
        if (!text.isEmpty()) {
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            // A fatal assertion returns only from this lambda, not from the test.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        write(files.user, c.user);
        write(files.own, c.ours);
        SshConnection connection;
        await(connection.connectTo(own.host(), own.port()));
        const QString text =
            failureOf(connection.authenticate(own.user().name, SshCredentials{own.clientKey().privateKey, {}}));
        // The fingerprint is read from the connection after the refusal and used to build the
        // expected text.
        const QString fingerprint = connection.hostKeyFingerprint();
        ASSERT_TRUE(fingerprint.startsWith(QStringLiteral("SHA256:")));
        EXPECT_EQ(text, hostKeyMismatchText(QStringLiteral("127.0.0.1"), own.port(), fingerprint, c.oldKeys));
        // Built here word by word, so the exact wording is pinned independently of
        // hostKeyMismatchText.
        QString expected = QStringLiteral("Host key verification failed: 127.0.0.1 port %1 offered the key %2, which "
                                          "does not match the key known for this host. The old key is in ")
                               .arg(own.port())
                               .arg(fingerprint);
        QStringList places;
        QStringList commands;
        for (const KnownHostsLine &old : c.oldKeys) {
            places << QStringLiteral("%1 line %2").arg(old.file).arg(old.line);
            // A port other than 22 gives the bracketed host inside double quotes; the path is in
            // double quotes too.
            commands << QStringLiteral("ssh-keygen -R \"[127.0.0.1]:%1\" -f \"%2\"").arg(own.port()).arg(old.file);
        }
        expected += places.join(QStringLiteral(" and ")) +
                    QStringLiteral(". If the host's key was changed on purpose, remove the old one with: ") +
                    commands.join(QStringLiteral(" and "));
        EXPECT_EQ(text, expected);
        // The refusal leaves both files exactly as written.
        EXPECT_EQ(readText(files.user).toUtf8(), c.user);
        EXPECT_EQ(readText(files.own).toUtf8(), c.ours);

        // The commands as shown, through a shell; then the new key is recorded.
        for (const QString &command : commands) {
            // Run through /bin/sh so the quoting is checked as a user would paste it; each
            // ssh-keygen -R must exit with 0.
            EXPECT_EQ(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command + " >/dev/null 2>&1"}),
                      0)
                << command.toStdString();
        }
        // With the old lines gone, the next login is a first login again and records the new key
        // in our own file.
        login(own, SshCredentials{own.clientKey().privateKey, {}});
        EXPECT_TRUE(readText(files.own).contains(QString::fromUtf8(own.hostPublicKey())));
        // Other hosts' lines stay.
        EXPECT_EQ(readText(files.user).contains(QStringLiteral("example.org")), c.user.contains("example.org"));
    }
}

// The form of the command for the standard port, and for names that double
// quotes would not keep as they are.
TEST(HostKeyMismatchText, PortTwentyTwoAndUnusualPaths) {
    // On port 22 the host is given without brackets and in lower case ("Build.Example" becomes
    // "build.example"). A path containing a space and $ is single-quoted, because double quotes
    // would expand $b.
    const QString text = hostKeyMismatchText(QStringLiteral("Build.Example"), 22, QStringLiteral("SHA256:abc"),
                                             {KnownHostsLine{QStringLiteral("/home/a $b/known_hosts"), 7}});
    EXPECT_TRUE(text.startsWith(QStringLiteral("Host key verification failed: Build.Example port 22 offered the key "
                                               "SHA256:abc, which does not match the key known for this host.")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("The old key is in /home/a $b/known_hosts line 7. If the host's key was "
                                             "changed on purpose, remove the old one with: ssh-keygen -R "
                                             "\"build.example\" -f '/home/a $b/known_hosts'")))
        << text.toStdString();
    // Without a line to name (the files changed meanwhile), the first sentence alone.
    EXPECT_EQ(hostKeyMismatchText(QStringLiteral("h"), 2222, QStringLiteral("SHA256:abc"), {}),
              QStringLiteral("Host key verification failed: h port 2222 offered the key SHA256:abc, which does not "
                             "match the key known for this host"));
}

TEST_F(SshConnectionTest, EncryptedKeyFailsAtOnceWithoutPrompt) {
    // The key is encrypted with the passphrase "secret"; the credentials carry the user's
    // password, which does not unlock it.
    const auto encrypted = SshdFixture::generateKeyPair(home.path(), QStringLiteral("locked"),
                                                        SshdFixture::KeyType::Ed25519,
                                                        SshdFixture::KeyFormat::OpenSsh, "secret");
    sshd->authorizeKey(encrypted.publicKey);
    SshConnection connection;
    await(connection.connectTo(sshd->host(), sshd->port()));
    QElapsedTimer clock;
    clock.start();
    const QString text = failureOf(
        connection.authenticate(sshd->user().name, SshCredentials{encrypted.privateKey, sshd->user().password}));
    // Under 2 s, so no prompt or retry held the call up.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Failed to read the private key"))) << text.toStdString();
    // publicKeyLineFromPrivateKey cannot read the encrypted key either, and gives no value.
    EXPECT_FALSE(publicKeyLineFromPrivateKey(encrypted.privateKey).has_value());
}

TEST_F(SshConnectionTest, PublicKeyLineOfEachKeyForm) {
    for (const auto type : {SshdFixture::KeyType::Ed25519, SshdFixture::KeyType::Rsa, SshdFixture::KeyType::Ecdsa}) {
        for (const auto format : {SshdFixture::KeyFormat::OpenSsh, SshdFixture::KeyFormat::Pem}) {
            if (type == SshdFixture::KeyType::Ed25519 && format == SshdFixture::KeyFormat::Pem) {
                continue; // OpenSSH writes ed25519 keys in its own form only
            }
            const auto &pair = sshd->clientKey(type, format);
            // The expected line is the first two fields of the matching .pub file.
            const QByteArray expected = pair.publicKey.split(' ').mid(0, 2).join(' ');
            EXPECT_EQ(publicKeyLineFromPrivateKey(pair.privateKey), QString::fromUtf8(expected));
        }
    }
    // Text that is not a key, and empty input, give no value instead of throwing.
    EXPECT_FALSE(publicKeyLineFromPrivateKey("not a key").has_value());
    EXPECT_FALSE(publicKeyLineFromPrivateKey("").has_value());
}

TEST_F(SshConnectionTest, ConnectAndAuthenticationTimeOut) {
    // A listener whose queue is full never completes the TCP handshake...
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    // Loopback with port 0, so the kernel picks a port, which getsockname reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(full, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    ::listen(full, 0);
    ::getsockname(full, reinterpret_cast<sockaddr *>(&address), &length);
    const quint16 fullPort = ntohs(address.sin_port);
    // This connection takes the listener's queue, so the connection under test is never answered.
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    {
        SshConnection connection;
        QElapsedTimer clock;
        clock.start();
        // The 300 ms timeout passed to connectTo is what ends the attempt.
        const QString text = failureOf(connection.connectTo(QStringLiteral("127.0.0.1"), fullPort, 300ms));
        EXPECT_EQ(text, QStringLiteral("Connection timed out (127.0.0.1 port %1)").arg(fullPort));
        // At least 250 ms, so the timeout ended the attempt rather than an immediate error; under
        // 3 s, so the given timeout was honoured.
        EXPECT_GE(clock.elapsed(), 250);
        EXPECT_LT(clock.elapsed(), 3000);
    }
    // ...and one that accepts and never speaks holds up the SSH handshake.
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    SshConnection connection;
    // connectTo succeeds because Sink accepts the TCP connection.
    await(connection.connectTo(QStringLiteral("127.0.0.1"), silent.port(), 300ms));
    QElapsedTimer clock;
    clock.start();
    const QString text = failureOf(connection.authenticate(QStringLiteral("nobody"), keyCredentials(), 300ms));
    EXPECT_EQ(text, QStringLiteral("TimeoutException: Authentication timed out"));
    EXPECT_LT(clock.elapsed(), 3000);
    // Timing out leaves the connection closed.
    EXPECT_TRUE(connection.isClosed());
    ::close(filler);
    ::close(full);

    SshConnection refused;
    const quint16 nobody = freeTcpPort();
    EXPECT_EQ(failureOf(refused.connectTo(QStringLiteral("127.0.0.1"), nobody)),
              QStringLiteral("Connection refused (127.0.0.1 port %1)").arg(nobody));
}

TEST_F(SshConnectionTest, ExecOutputAndExitStatus) {
    auto connection = login();
    struct Case {
        const char *command;
        QByteArray output;
        std::optional<int> status;
    };
    // The first case mixes standard output, standard error and an exit code; only standard output
    // ends up in output.
    const Case cases[] = {
        {"printf 'a\\nb'; echo err >&2; exit 3", "a\nb", 3},
        {"true", "", 0},
        {"kill -9 $$", "", std::nullopt},           // died of a signal: no exit status
        {"head -c 3000000 /dev/zero | tr '\\0' x; echo x >&2", QByteArray(3000000, 'x'), 0},
    };
    for (const Case &c : cases) {
        const SshExecResult result = await(connection->exec(QString::fromUtf8(c.command)));
        EXPECT_EQ(result.output.size(), c.output.size()) << c.command;
        // EXPECT_EQ would print both multi-megabyte buffers on failure; the size check above gives
        // the useful number.
        EXPECT_TRUE(result.output == c.output) << c.command;
        EXPECT_EQ(result.exitStatus, c.status) << c.command;
    }
    // Standard error alone, a lot of it, must not stall the channel.
    const SshExecResult noisy = await(connection->exec(QStringLiteral("head -c 5000000 /dev/zero >&2; echo done")));
    // 5,000,000 bytes go to standard error and only "done" to standard output.
    EXPECT_EQ(noisy.output, QByteArray("done\n"));
}

TEST_F(SshConnectionTest, ExecKeepsAtMostItsOutputLimit) {
    auto connection = login();
    struct Case {
        const char *command;
        qint64 limit;
        qint64 kept;
        bool truncated;
        std::optional<int> status;
    };
    // A cut channel reports no exit status, so every truncated case expects nullopt.
    const Case cases[] = {
        {"printf abc", 3, 3, false, 0},                            // exactly the limit is not cut
        {"printf abcd", 3, 3, true, std::nullopt},                 // one byte more is
        {"printf abc >&2; printf x", 1, 1, false, 0},              // standard error does not count
        {"printf abc", 0, 0, true, std::nullopt},
        {"head -c 20000000 /dev/zero", 64 * 1024, 64 * 1024, true, std::nullopt},
        // Never ends by itself: only closing the channel stops it.
        {"cat /dev/zero", 16 * 1024 * 1024, 16 * 1024 * 1024, true, std::nullopt},
    };
    for (const Case &c : cases) {
        std::optional<SshExecResult> result;
        // The result is stored through a pointer, so runUntil can poll for it with a timeout
        // instead of blocking in await.
        auto run = [](SshConnection *connection, const char *command, qint64 limit,
                      std::optional<SshExecResult> *out) -> QCoro::Task<void> {
            *out = co_await connection->exec(QString::fromUtf8(command), limit);
        };
        // The task is held in a local so the coroutine stays alive until it sets the result.
        QCoro::Task<void> task = run(connection.get(), c.command, c.limit, &result);
        ASSERT_TRUE(runUntil([&] { return result.has_value(); }, 60s)) << c.command << ": still reading";
        EXPECT_EQ(result->output.size(), c.kept) << c.command;
        EXPECT_EQ(result->truncated, c.truncated) << c.command;
        EXPECT_EQ(result->exitStatus, c.status) << c.command;
        // Commands starting with 'p' are the printf cases, whose output is letters; the others
        // read /dev/zero, so every byte kept must be '\0'.
        if (c.kept > 0 && c.command[0] != 'p') {
            EXPECT_EQ(result->output.count('\0'), c.kept) << c.command;
        }
    }
    // A limit of 2 keeps "xy" out of "xyz".
    EXPECT_EQ(await(connection->exec(QStringLiteral("printf xyz"), 2)).output, QByteArray("xy"));
    // The connection goes on after the cut channels.
    EXPECT_EQ(await(connection->exec(QStringLiteral("echo ok"))).output, QByteArray("ok\n"));
}

TEST_F(SshConnectionTest, SftpRoundTripWithModes) {
    auto connection = login();
    auto sftp = await(connection->openSftp());
    // realPath of "." gives the login's home directory.
    const QString remoteHome = await(sftp->realPath(QStringLiteral(".")));
    EXPECT_EQ(remoteHome, sshd->user().home);

    const QString dir = remoteHome + QStringLiteral("/.quorvane-test");
    await(sftp->mkdir(dir, 0700));
    // 300 * 1024 + 17 = 307217 bytes, written as 1000 bytes and then the remaining 306217.
    const QByteArray content = patternBytes(300 * 1024 + 17);
    auto file = await(sftp->open(dir + QStringLiteral("/data.bin"),
                                 SftpOpenMode::Write | SftpOpenMode::Create | SftpOpenMode::Truncate, 0600));
    await(sftp->write(file, content.left(1000)));
    await(sftp->write(file, content.mid(1000)));
    await(sftp->close(file));

    // Checked on the local disk: the directory is 0700 and the file 0600, as requested.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(dir + QStringLiteral("/data.bin")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, content.size());

    auto back = await(sftp->open(dir + QStringLiteral("/data.bin"), SftpOpenMode::Read));
    // A read of 10 bytes moves the offset, so readAll continues from byte 10, and a read at the
    // end gives empty data.
    EXPECT_EQ(await(sftp->read(back, 10)), content.left(10));
    const QByteArray rest = await(sftp->readAll(back));
    EXPECT_TRUE(rest == content.mid(10));
    EXPECT_TRUE(await(sftp->read(back, 10)).isEmpty());
    await(sftp->close(back));

    const QList<SftpEntry> entries = await(sftp->list(dir));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QStringLiteral("data.bin"));
    EXPECT_FALSE(entries[0].isDirectory);
    EXPECT_EQ(entries[0].size, quint64(content.size()));
    EXPECT_EQ(entries[0].permissions & 0777, 0600u);

    const QString missing = [&] {
        try {
            await(sftp->open(dir + QStringLiteral("/missing"), SftpOpenMode::Read));
        } catch (const std::exception &error) {
            // The message for a path that does not exist is "No such file".
            return errorText(error);
        }
        return QString();
    }();
    EXPECT_EQ(missing, QStringLiteral("No such file"));
    EXPECT_THROW(await(sftp->list(dir + QStringLiteral("/missing"))), Error);
}

TEST_F(SshConnectionTest, PtyShellSeesTermAndWindowChange) {
    auto connection = login();
    // A pty with this TERM, 80 columns and 24 rows; stty size prints rows first, so the output
    // reads "24 80".
    auto shell = await(connection->openCommand(QStringLiteral("sh"), SshPty{QStringLiteral("xterm-256color"), 80, 24}));
    QByteArray seen;
    QObject::connect(shell.get(), &SshChannel::output, [&](const QByteArray &chunk) { seen.append(chunk); });
    // stty -echo keeps the typed line out of seen, so only command output is matched.
    shell->write("stty -echo; echo \"T=$TERM\"; stty size\n");
    ASSERT_TRUE(runUntil([&] { return seen.contains("24 80"); })) << seen.toStdString();
    EXPECT_TRUE(seen.contains("T=xterm-256color"));
    // 132 columns and 43 rows, which stty prints as "43 132".
    shell->resize(132, 43);
    shell->write("stty size; exit 7\n");
    ASSERT_TRUE(runUntil([&] { return shell->isFinished(); })) << seen.toStdString();
    EXPECT_TRUE(seen.contains("43 132")) << seen.toStdString();
    EXPECT_EQ(shell->exitStatus(), 7);
}

TEST_F(SshConnectionTest, SlowReaderHoldsTheHostBackWithoutLosingBytes) {
    auto connection = login();
    // Twenty million random bytes are hashed to standard error first, then twenty million zero
    // bytes go to standard output, which alone is counted below.
    auto command = await(connection->openCommand(QStringLiteral("head -c 20000000 /dev/urandom | sha256sum >&2; "
                                                                "head -c 20000000 /dev/zero")));
    qint64 received = 0;
    int chunks = 0;
    QObject::connect(command.get(), &SshChannel::output, [&](const QByteArray &chunk) {
        received += chunk.size();
        // A reader that falls behind: the UI thread is busy for a while.
        if (++chunks % 8 == 0) {
            QThread::msleep(20);
        }
    });
    ASSERT_TRUE(runUntil([&] { return command->isFinished(); }, 60s));
    // Exactly the byte count sent, so nothing was lost while the reader lagged.
    EXPECT_EQ(received, 20000000);
    EXPECT_EQ(command->exitStatus(), 0);
}

TEST_F(SshConnectionTest, LocalForwardRoundTripAndStop) {
    auto connection = login();
    TcpTestServer echo;
    // No bind address and port 0, so any free port is used.
    auto forward = await(connection->startLocalForward({}, 0, QStringLiteral("127.0.0.1"), echo.port()));
    const quint16 port = forward->boundPort();
    ASSERT_NE(port, 0);
    {
        TcpClientThread client(port, "hello through the tunnel");
        ASSERT_TRUE(runUntil([&] { return client.done(); }));
        EXPECT_EQ(client.result().received, QByteArray("hello through the tunnel"));
    }
    await(forward->stop());
    // After stop the listener is closed, and connecting to the port is refused.
    EXPECT_TRUE(tcpPortRefuses(port));
    // The port is free again for a new listener.
    auto again = await(connection->startLocalForward(QStringLiteral("127.0.0.1"), port, QStringLiteral("127.0.0.1"),
                                                     echo.port()));
    EXPECT_EQ(again->boundPort(), port);
    // A second listener on the same port fails with the socket's text.
    const QString busy = [&] {
        try {
            // The target "x" port 1 is never contacted, because listening fails first.
            await(connection->startLocalForward(QStringLiteral("127.0.0.1"), port, QStringLiteral("x"), 1));
        } catch (const std::exception &error) {
            return errorText(error);
        }
        return QString();
    }();
    EXPECT_EQ(busy, QStringLiteral("Cannot listen on 127.0.0.1:%1: Address already in use").arg(port));
}

TEST_F(SshConnectionTest, LocalForwardToAClosedTargetReportsTheChannelFailure) {
    auto connection = login();
    // Nothing listens on the target port, so the host cannot connect and the channel fails.
    auto forward = await(connection->startLocalForward({}, 0, QStringLiteral("127.0.0.1"), freeTcpPort()));
    QStringList failures;
    QObject::connect(forward.get(), &SshForward::connectionFailed, [&](const QString &error) { failures << error; });
    TcpClientThread client(forward->boundPort(), "x");
    // Waits for both the client to finish and the failure to be reported.
    ASSERT_TRUE(runUntil([&] { return client.done() && !failures.isEmpty(); }));
    EXPECT_TRUE(client.result().received.isEmpty());
    EXPECT_FALSE(failures[0].isEmpty());
    // The forward goes on: the next connection reaches a target that listens now.
    TcpTestServer echo;
    auto working = await(connection->startLocalForward({}, 0, QStringLiteral("127.0.0.1"), echo.port()));
    TcpClientThread next(working->boundPort(), "y");
    ASSERT_TRUE(runUntil([&] { return next.done(); }));
    EXPECT_EQ(next.result().received, QByteArray("y"));
    // Only the first connection failed.
    EXPECT_EQ(failures.size(), 1);
}

TEST_F(SshConnectionTest, HalfClosedClientStillReceivesTheWholeReply) {
    auto connection = login();
    const QByteArray reply = patternBytes(3 * 1024 * 1024, 7);
    // ReplyAfterEof answers only after it reads end of stream, so the client's half-close must
    // cross the tunnel as EOF while the other direction stays open.
    TcpTestServer server(TcpTestServer::Mode::ReplyAfterEof, reply);
    auto forward = await(connection->startLocalForward({}, 0, QStringLiteral("127.0.0.1"), server.port()));
    TcpClientThread client(forward->boundPort(), "request, then my end of the stream");
    ASSERT_TRUE(runUntil([&] { return client.done(); }, 30s));
    EXPECT_EQ(client.result().received.size(), reply.size());
    EXPECT_TRUE(client.result().received == reply);
    // The server read exactly the request bytes and nothing more.
    EXPECT_EQ(server.bytesRead(), qint64(strlen("request, then my end of the stream")));
}

TEST_F(SshConnectionTest, SixtyFourMebibytesBothWaysAtOnce) {
    auto connection = login();
    TcpTestServer echo;
    auto forward = await(connection->startLocalForward({}, 0, QStringLiteral("127.0.0.1"), echo.port()));
    // 64 MiB is echoed back while the client is still sending, so both directions are busy at
    // once.
    const QByteArray data = patternBytes(64 * 1024 * 1024, 42);
    TcpClientThread client(forward->boundPort(), data, 120s);
    ASSERT_TRUE(runUntil([&] { return client.done(); }, 120s));
    EXPECT_EQ(client.result().received.size(), data.size());
    EXPECT_TRUE(client.result().received == data);
}

TEST_F(SshConnectionTest, RemoteForwardRoundTripAndStop) {
    auto connection = login();
    TcpTestServer echo;
    // Free on this host, where the sshd will bind it.
    const quint16 port = freeTcpPort();
    auto forward = await(connection->startRemoteForward(QStringLiteral("127.0.0.1"), port, QStringLiteral("127.0.0.1"),
                                                        echo.port()));
    EXPECT_EQ(forward->boundPort(), port);
    {
        const QByteArray data = patternBytes(2 * 1024 * 1024, 3);
        TcpClientThread client(port, data);
        ASSERT_TRUE(runUntil([&] { return client.done(); }, 30s));
        EXPECT_TRUE(client.result().received == data);
    }
    await(forward->stop());
    EXPECT_TRUE(tcpPortRefuses(port));
    // An empty bind address; the port from before can be forwarded again once the old forward has
    // stopped.
    auto again = await(connection->startRemoteForward(QString(), port, QStringLiteral("127.0.0.1"), echo.port()));
    TcpClientThread client(port, "again");
    ASSERT_TRUE(runUntil([&] { return client.done(); }));
    EXPECT_EQ(client.result().received, QByteArray("again"));
}

TEST_F(SshConnectionTest, RemoteForwardRefusedByTheHost) {
    // PermitListen none makes this sshd refuse every remote forward.
    SshdFixture strict({.config = {QStringLiteral("PermitListen none")}});
    auto connection = login(strict, SshCredentials{strict.clientKey().privateKey, {}});
    const QString text = [&] {
        try {
            // Target port 1 is never reached, because the request is refused first.
            await(connection->startRemoteForward({}, freeTcpPort(), QStringLiteral("127.0.0.1"), 1));
        } catch (const ForwardRefusedError &error) {
            return error.message();
        }
        return QString();
    }();
    EXPECT_EQ(text, QStringLiteral("Remote host refused the port forward request"));
    // The connection is still usable.
    EXPECT_EQ(await(connection->exec(QStringLiteral("echo ok"))).output, QByteArray("ok\n"));
}

TEST_F(SshConnectionTest, FiftyConnectionsInParallel) {
    std::vector<std::unique_ptr<SshConnection>> connections;
    std::vector<std::optional<SshExecResult>> results(50);
    int failed = 0;
    // Every connection is created before any coroutine starts, so connections[i] is valid when
    // each coroutine reads it.
    auto one = [&](int i) -> QCoro::Task<void> {
        try {
            SshConnection *c = connections[size_t(i)].get();
            co_await c->connectTo(sshd->host(), sshd->port());
            co_await c->authenticate(sshd->user().name, keyCredentials());
            results[size_t(i)] = co_await c->exec(QStringLiteral("echo %1").arg(i));
        } catch (...) {
            ++failed;
        }
    };
    for (int i = 0; i < 50; ++i) {
        connections.push_back(std::make_unique<SshConnection>());
    }
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 50; ++i) {
        // The tasks are kept in the vector so the coroutines stay alive until they finish.
        tasks.push_back(one(i));
    }
    // Ends when each of the 50 has either failed or stored its result.
    ASSERT_TRUE(runUntil(
        [&] { return failed + std::count_if(results.begin(), results.end(), [](auto &r) { return r.has_value(); }) == 50; },
        60s));
    EXPECT_EQ(failed, 0);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(results[size_t(i)].has_value());
        EXPECT_EQ(results[size_t(i)]->output, QByteArray::number(i) + '\n');
    }
}

TEST_F(SshConnectionTest, KeepAliveKeepsAnIdleConnectionAndCloseEndsChannels) {
    SshConnectionOptions options;
    // A 50 ms interval, so several keep-alive messages go out during the idle wait.
    options.keepAliveInterval = 50ms;
    auto connection = login(*sshd, keyCredentials(), {}, options);
    auto shell = await(connection->openShell());
    // The keep-alive messages go out while nothing else does.
    bool waited = false;
    // 300 ms with nothing sent, about six keep-alive intervals.
    QTimer::singleShot(300ms, [&] { waited = true; });
    ASSERT_TRUE(runUntil([&] { return waited; }));
    EXPECT_TRUE(connection->isAuthenticated());
    EXPECT_EQ(await(connection->exec(QStringLiteral("echo alive"))).output, QByteArray("alive\n"));
    bool closedSignal = false;
    QObject::connect(connection.get(), &SshConnection::closed, [&] { closedSignal = true; });
    await(connection->close());
    EXPECT_TRUE(connection->isClosed());
    // Closing the connection also ends the shell channel, and closed is emitted.
    ASSERT_TRUE(runUntil([&] { return shell->isFinished() && closedSignal; }));
    // A closed connection throws Error for any new request.
    EXPECT_THROW(await(connection->exec(QStringLiteral("true"))), Error);
}
