// Connecting: credentials, fallback to the alternate host, shared attempts,
// provisioning of the project directory, time-outs.
#include "ssh_service_fixture.h"

#include "support/tcp_peers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QRegularExpression>

using namespace std::chrono_literals;

namespace {

// Adds a connection count taken from the shared sshd's log. The log keeps growing over the whole
// suite, so tests compare before and after values rather than absolute counts.
class SshServiceTest : public SshServiceTestBase {
protected:
    // sshd's count of accepted connections so far.
    static int sshdConnections() {
        return int(sshd->log().count(QRegularExpression(QStringLiteral("Connection from 127\\.0\\.0\\.1 port"))));
    }
};

// The list is owned by keep, not by one loop iteration. This keeps the raw pointer captured by a
// progress callback valid until the test ends.
QStringList *recorder(std::vector<std::unique_ptr<QStringList>> &keep) {
    keep.push_back(std::make_unique<QStringList>());
    return keep.back().get();
}

} // namespace

TEST_F(SshServiceTest, KeyPasswordAndDeviceKeyLogins) {
    SshService &ssh = makeService();
    const SshConnectionResult byKey = await(ssh.connect(keyAgent(1, QStringLiteral("Key Box"))));
    ASSERT_TRUE(byKey.ok) << byKey.message.value_or(QString()).toStdString();
    // A success still carries the default reason, other, and has no message.
    EXPECT_EQ(byKey.reason, SshFailureReason::other);
    EXPECT_FALSE(byKey.message.has_value());
    ASSERT_TRUE(byKey.session);
    EXPECT_EQ(byKey.session->agentId(), QStringLiteral("1"));
    // Sessions are looked up by a key built from the agent's name. Here "Key Box" becomes
    // "Key_Box".
    EXPECT_TRUE(ssh.isConnected(QStringLiteral("Key_Box")));
    // id -un prints the name followed by a newline. The equality shows that runCommand returns the
    // output without that newline.
    EXPECT_EQ(await(ssh.runCommand(QStringLiteral("Key_Box"), QStringLiteral("id -un"))), sshd->user().name);

    // The device's own key, through the marker stored in place of a key.
    SecureStorageService storage;
    // Only the private half is exercised by this login, so the public half can be any text.
    await(storage.saveDeviceEcdsaKeyPair(QString::fromUtf8(sshd->clientKey().privateKey), QStringLiteral("unused")));
    // The marker is stored in place of a key and makes the service log in with the device's saved
    // key.
    await(storage.saveSshPrivateKey(2, SecureStorageService::deviceEcdsaKeyMarker));
    const SshConnectionResult byDeviceKey = await(ssh.connect(agent(2, QStringLiteral("Device"))));
    EXPECT_TRUE(byDeviceKey.ok) << byDeviceKey.message.value_or(QString()).toStdString();

    // GTEST_SKIP ends the test here, so the password cases below need the throwaway user.
    if (!sshd->hasPasswordUser()) {
        GTEST_SKIP() << "password logins need root for the throwaway user";
    }
    await(storage.saveSshPassword(3, sshd->user().password));
    const SshConnectionResult byPassword = await(ssh.connect(agent(3, QStringLiteral("Pw"))));
    ASSERT_TRUE(byPassword.ok) << byPassword.message.value_or(QString()).toStdString();
    EXPECT_EQ(await(ssh.runCommand(QStringLiteral("Pw"), QStringLiteral("echo $HOME"))), sshd->user().home);

    await(storage.saveSshPassword(4, QStringLiteral("wrong")));
    const SshConnectionResult wrong = await(ssh.connect(agent(4, QStringLiteral("Wrong"))));
    EXPECT_FALSE(wrong.ok);
    EXPECT_TRUE(wrong.message->startsWith(QStringLiteral("Connection failed: "))) << wrong.message->toStdString();
    EXPECT_FALSE(ssh.isConnected(QStringLiteral("Wrong")));
    // The host refused the stored password (what a new one may mend).
    EXPECT_EQ(wrong.reason, SshFailureReason::passwordRefused);
    EXPECT_EQ(toString(wrong.reason), QStringLiteral("SshFailureReason.passwordRefused"));

    // A refused key is not: the password stored beside it is never tried.
    QTemporaryDir keys;
    const SshdFixture::KeyPair stranger =
        SshdFixture::generateKeyPair(keys.path(), QStringLiteral("stranger"), SshdFixture::KeyType::Ed25519);
    await(storage.saveSshPrivateKey(5, QString::fromUtf8(stranger.privateKey)));
    // The correct password sits beside the refused key. Had it been tried, the login would have
    // succeeded, so the failure shows it was not used.
    await(storage.saveSshPassword(5, sshd->user().password));
    const SshConnectionResult refusedKey = await(ssh.connect(agent(5, QStringLiteral("Stranger"))));
    EXPECT_FALSE(refusedKey.ok);
    EXPECT_EQ(refusedKey.reason, SshFailureReason::other) << refusedKey.message.value_or(QString()).toStdString();
}

TEST_F(SshServiceTest, MissingCredentialsTouchNoNetworkAndNoAlternateHost) {
    // A Sink listener accepts connections and counts them. Both the primary and the alternate
    // point at it, so any network attempt would show up in accepted().
    TcpTestServer listener(TcpTestServer::Mode::Sink);
    SshService &ssh = makeService();
    Agent a = agent(7, QStringLiteral("Nothing"));
    a.port = listener.port();
    a.altHost = QStringLiteral("127.0.0.1");
    a.altPort = listener.port();
    const SshConnectionResult result = await(ssh.connect(a));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("No credentials saved for this agent."));
    EXPECT_EQ(result.reason, SshFailureReason::missingCredentials);
    EXPECT_EQ(toString(result.reason), QStringLiteral("SshFailureReason.missingCredentials"));
    EXPECT_FALSE(result.session);
    // Zero accepted connections shows that the credential check happens before either host is
    // contacted.
    EXPECT_EQ(listener.accepted(), 0);

    // Not pending any more: a password saved now is used by the next call.
    if (sshd->hasPasswordUser()) {
        await(SecureStorageService().saveSshPassword(7, sshd->user().password));
        // The listener cannot speak SSH, so the retry goes to the real sshd.
        a.port = sshd->port();
        EXPECT_TRUE(await(ssh.connect(a)).ok);
    }
}

TEST_F(SshServiceTest, AlternateHostAfterAFailedPrimary) {
    SshService &ssh = makeService();
    // Nothing listens on this port, so every connect to it is refused at once.
    const quint16 closed = freeTcpPort();
    Agent a = keyAgent(10, QStringLiteral("Fallback"));
    a.port = closed;
    a.altHost = QStringLiteral("127.0.0.1");
    a.altPort = sshd->port(); // alternate user name left empty: the primary one is used
    const SshConnectionResult viaAlt = await(ssh.connect(a));
    ASSERT_TRUE(viaAlt.ok) << viaAlt.message.value_or(QString()).toStdString();
    // The session works and runs as the sshd's user, so the login went through the alternate.
    EXPECT_EQ(await(ssh.runCommand(QStringLiteral("Fallback"), QStringLiteral("id -un"))), sshd->user().name);

    Agent both = keyAgent(11, QStringLiteral("Both"));
    both.port = closed;
    both.altHost = QStringLiteral("127.0.0.1");
    both.altPort = closed;
    const SshConnectionResult failed = await(ssh.connect(both));
    EXPECT_FALSE(failed.ok);
    // With both hosts refusing, the reason stays other rather than any credential reason.
    EXPECT_EQ(failed.reason, SshFailureReason::other);
    // Both failures are told, the primary's first.
    EXPECT_EQ(failed.message.value_or(QString()).toStdString(),
              QStringLiteral("Connection failed: Connection refused (127.0.0.1 port %1)\n"
                             "Connection failed (alt host): Connection refused (127.0.0.1 port %1)")
                  .arg(closed)
                  .toStdString());

    Agent noAlt = keyAgent(12, QStringLiteral("NoAlt"));
    noAlt.port = closed;
    noAlt.altHost = QString(); // empty: not tried
    EXPECT_EQ(await(ssh.connect(noAlt)).message,
              QStringLiteral("Connection failed: Connection refused (127.0.0.1 port %1)").arg(closed));

    Agent blankAlt = noAlt;
    blankAlt.altHost = QStringLiteral("  "); // blank but not empty: tried
    // The message always exists on failure here, so it is dereferenced without a check.
    const QString blankText = *await(ssh.connect(blankAlt)).message;
    // The alternate's line comes last, and section(u'\n', -1) selects it. Only its prefix is
    // checked, because the cause for a blank host name is left open.
    EXPECT_TRUE(blankText.section(u'\n', -1).startsWith(QStringLiteral("Connection failed (alt host): ")))
        << blankText.toStdString();
}

TEST_F(SshServiceTest, ConcurrentCallsShareOneAttemptAndALiveSessionNeedsNoNetwork) {
    SshService &ssh = makeService();
    Agent a = keyAgent(20, QStringLiteral("Shared"));
    // This baseline also counts connections from earlier tests and from hostRun.
    const int before = sshdConnections();
    std::optional<SshConnectionResult> first;
    std::optional<SshConnectionResult> second;
    // Each call runs until its first suspension and then returns. Both connects are therefore
    // under way before either one finishes.
    auto run = [&](std::optional<SshConnectionResult> *into) -> QCoro::Task<void> {
        SshConnectionResult result = co_await ssh.connect(a);
        into->emplace(std::move(result));
    };
    run(&first);
    run(&second);
    ASSERT_TRUE(runUntil([&] { return first && second; }, 20s));
    ASSERT_TRUE(first->ok);
    ASSERT_TRUE(second->ok);
    // Both callers received the same session object, so they shared one attempt.
    EXPECT_EQ(first->session, second->session);
    // The sshd may write its log line after the handshake. The test waits for at least one new
    // line before checking that there is exactly one.
    ASSERT_TRUE(runUntil([&] { return sshdConnections() >= before + 1; }, 5s));
    EXPECT_EQ(sshdConnections(), before + 1);

    // The live session is handed back at once, without any network traffic:
    // this copy of the agent points at a port where nothing listens.
    Agent unreachable = a;
    // The copy keeps the same name and id, so it maps to the live session. Its port would refuse
    // any new connection.
    unreachable.port = freeTcpPort();
    const SshConnectionResult third = await(ssh.connect(unreachable));
    EXPECT_TRUE(third.ok);
    EXPECT_EQ(third.session, first->session);
    EXPECT_EQ(ssh.sessions().size(), 1);
}

TEST_F(SshServiceTest, DisconnectingAnAgentEndsItsSessionsAndItsAttemptUnderWay) {
    SshService &ssh = makeService();
    const Agent a = keyAgent(25, QStringLiteral("Leaving"), QStringLiteral("screen"));
    Agent other = keyAgent(26, QStringLiteral("Staying"));

    // An attempt under way: it reports a failure and leaves no session.
    std::optional<SshConnectionResult> pending;
    auto run = [&](std::optional<SshConnectionResult> *into) -> QCoro::Task<void> {
        SshConnectionResult result = co_await ssh.connect(a);
        into->emplace(std::move(result));
    };
    run(&pending);
    // No result yet proves the connect is still suspended mid-attempt when it is cancelled.
    ASSERT_FALSE(pending.has_value());
    // The return value counts what was ended, here the single attempt under way.
    EXPECT_EQ(ssh.disconnectAgent(25), 1);
    ASSERT_TRUE(runUntil([&] { return pending.has_value(); }, 30s));
    EXPECT_FALSE(pending->ok);
    EXPECT_EQ(pending->message, QStringLiteral("Connection cancelled."));
    EXPECT_FALSE(ssh.isConnected(QStringLiteral("Leaving")));
    // Winding down may outlast the cancelled result, so the test waits until the session list is
    // empty.
    ASSERT_TRUE(runUntil([&] { return ssh.sessions().isEmpty(); }, 20s));

    // Live sessions: only the agent's own end; a new attempt is not cancelled.
    ASSERT_TRUE(await(ssh.connect(a)).ok);
    ASSERT_TRUE(await(ssh.connect(other)).ok);
    // Only agent 25's session ends, and agent 26's stays. The count is 1 again.
    EXPECT_EQ(ssh.disconnectAgent(25), 1);
    ASSERT_TRUE(runUntil([&] { return ssh.sessions().size() == 1; }, 20s));
    EXPECT_TRUE(ssh.isConnected(QStringLiteral("Staying")));
    // Nothing of agent 25 is left, so the count is zero.
    EXPECT_EQ(ssh.disconnectAgent(25), 0);
    // An earlier disconnect does not leave later attempts for the same agent cancelled.
    EXPECT_TRUE(await(ssh.connect(a)).ok);
}

TEST_F(SshServiceTest, AnotherAgentsSessionIsNeverHandedOut) {
    SshService &ssh = makeService();
    Agent first = keyAgent(30, QStringLiteral("One"));
    // Both agents use the same screen name, so the second agent's session would collide with the
    // first's.
    first.screenName = QStringLiteral("same");
    Agent second = keyAgent(31, QStringLiteral("Two"));
    second.screenName = QStringLiteral("same");
    ASSERT_TRUE(await(ssh.connect(first)).ok);
    const SshConnectionResult taken = await(ssh.connect(second));
    EXPECT_FALSE(taken.ok);
    // The refusal text names the screen and the agent that already owns it.
    EXPECT_EQ(taken.message, SshService::sessionTakenText(QStringLiteral("same"), QStringLiteral("One")));
    EXPECT_EQ(ssh.sessions().size(), 1);
    // The only session left belongs to agent 30, the first to connect.
    EXPECT_EQ(ssh.sessions().front().second->agentId(), QStringLiteral("30"));
}

TEST_F(SshServiceTest, AuthenticationTimesOutAgainstASilentListener) {
    // The listener accepts but never sends anything, so the SSH handshake never completes.
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    SshServiceLimits limits;
    limits.authenticationTimeout = 300ms;
    SshService &ssh = makeService(limits);
    Agent a = keyAgent(40, QStringLiteral("Silent"));
    a.port = silent.port();
    QElapsedTimer clock;
    clock.start();
    const SshConnectionResult result = await(ssh.connect(a));
    EXPECT_EQ(result.message, QStringLiteral("Connection failed: TimeoutException: Authentication timed out"));
    // 5 s is far above the 300 ms limit. It leaves room for a slow machine while showing that the
    // configured limit ended the wait.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(ssh.sessions().isEmpty());
}

TEST_F(SshServiceTest, ProvisioningTheProjectDirectory) {
    SshService &ssh = makeService();
    // Starts from a clean slate each run, because the sshd's home persists across the suite. It
    // builds a repository with one empty commit and a bare clone at ~/repo.git, which serves as
    // the clone URL.
    hostRun(QStringLiteral("rm -rf ~/work ~/repo.git ~/src && mkdir -p ~/work/existing ~/src && cd ~/src && "
                           "git init -q && git -c user.email=t@t -c user.name=t commit -q --allow-empty -m first && "
                           "git clone -q --bare ~/src ~/repo.git"));
    std::vector<std::unique_ptr<QStringList>> keep;
    struct Case {
        QString name;
        QString directory;
        std::optional<QString> cloneUrl;
        QStringList progress;
        QString probe; // must hold afterwards, as a shell test
    };
    const QString checking = QStringLiteral("Checking project directory\u2026");
    const QString starting = QStringLiteral("Starting session\u2026");
    // The "none" case has no directory, so only the start step is reported. In "created", the
    // surrounding spaces are trimmed and the apostrophe survives quoting, as the probe for
    // "work/new/it's" shows. The "cloned" case reports cloning instead of creating.
    const Case cases[] = {
        {QStringLiteral("none"), QString(), std::nullopt, {starting}, QStringLiteral("true")},
        {QStringLiteral("exists"), QStringLiteral("work/existing"), std::nullopt, {checking, starting},
         QStringLiteral("test -d work/existing")},
        {QStringLiteral("created"), QStringLiteral(" work/new/it's "), std::nullopt,
         {checking, QStringLiteral("Creating project directory\u2026"), starting},
         QStringLiteral("test -d \"work/new/it's\"")},
        {QStringLiteral("cloned"), QStringLiteral("work/clone/app"), hostFile(QStringLiteral("repo.git")),
         {checking, QStringLiteral("Cloning repository\u2026"), starting},
         QStringLiteral("test -d work/clone/app/.git")},
        // "~/..." is in the home directory: no directory named "~" appears.
        {QStringLiteral("home"), QStringLiteral("~/work/from-home"), std::nullopt,
         {checking, QStringLiteral("Creating project directory\u2026"), starting},
         QStringLiteral("test -d work/from-home && ! test -e '~'")},
        {QStringLiteral("homeclone"), QStringLiteral("~/work/home-clone/app"), hostFile(QStringLiteral("repo.git")),
         {checking, QStringLiteral("Cloning repository\u2026"), starting},
         QStringLiteral("test -d work/home-clone/app/.git && ! test -e '~'")},
    };
    // Each case gets a new id and stored key. Every agent is named Prov, so the slug is what keeps
    // their session keys apart.
    qint64 id = 50;
    for (const Case &c : cases) {
        QStringList *seen = recorder(keep);
        SshConnectRequest request;
        request.projectDirectory = c.directory;
        request.gitCloneUrl = c.cloneUrl;
        request.projectSlug = c.name;
        // Progress texts are recorded in the order the service reports them, and each case's list
        // compares against that sequence.
        request.onProgress = [seen](const QString &text) { seen->append(text); };
        const SshConnectionResult result = await(ssh.connect(keyAgent(id++, QStringLiteral("Prov")), request));
        EXPECT_TRUE(result.ok) << c.name.toStdString() << ": " << result.message.value_or(QString()).toStdString();
        EXPECT_EQ(*seen, c.progress) << c.name.toStdString();
        // The probe succeeds only if the trailing echo runs, giving exactly "ok\n".
        EXPECT_EQ(hostRun(c.probe + QStringLiteral(" && echo ok")), QByteArray("ok\n")) << c.name.toStdString();
    }

    // A clone that fails gives git's own words; nothing is registered.
    SshConnectRequest failing;
    failing.projectDirectory = QStringLiteral("work/broken");
    // No repository exists at this path, so git clone fails and its "fatal:" line is passed
    // through.
    failing.gitCloneUrl = hostFile(QStringLiteral("missing.git"));
    failing.projectSlug = QStringLiteral("broken");
    const SshConnectionResult broken = await(ssh.connect(keyAgent(60, QStringLiteral("Prov")), failing));
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.reason, SshFailureReason::other);
    EXPECT_TRUE(broken.message->startsWith(QStringLiteral("Failed to clone repository: fatal: "))) << broken.message->toStdString();
    // The session key combines name and slug, "Prov" and "broken" giving "Prov-broken". It is
    // absent because the failed clone registered nothing.
    EXPECT_FALSE(ssh.isConnected(QStringLiteral("Prov-broken")));

    // A directory that cannot be made (a file is in the way).
    hostRun(QStringLiteral("touch ~/work/file"));
    SshConnectRequest blocked;
    // mkdir cannot create sub below a plain file, so provisioning fails at directory creation.
    blocked.projectDirectory = QStringLiteral("work/file/sub");
    blocked.projectSlug = QStringLiteral("blocked");
    const SshConnectionResult notMade = await(ssh.connect(keyAgent(61, QStringLiteral("Prov")), blocked));
    EXPECT_TRUE(notMade.message->startsWith(QStringLiteral("Failed to create directory: mkdir: "))) << notMade.message->toStdString();
}

// The primary host was reached and its provisioning failed, then the
// alternate refused: the user reads why the primary failed, then the
// alternate's failure; the reason is the alternate's.
TEST_F(SshServiceTest, BothFailuresAreToldWhenTheAlternateFailsToo) {
    SshService &ssh = makeService();
    // A plain file where a directory is needed makes the primary's mkdir fail after the login has
    // succeeded.
    hostRun(QStringLiteral("mkdir -p ~/work && touch ~/work/in-the-way"));
    const quint16 closed = freeTcpPort();
    Agent a = keyAgent(80, QStringLiteral("Twice"));
    a.altHost = QStringLiteral("127.0.0.1");
    a.altPort = closed;
    SshConnectRequest request;
    request.projectDirectory = QStringLiteral("work/in-the-way/app");
    request.projectSlug = QStringLiteral("app");
    const SshConnectionResult result = await(ssh.connect(a, request));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, SshFailureReason::other);
    const QStringList lines = result.message.value_or(QString()).split(u'\n');
    // One line per host: the primary's provisioning failure first, then the alternate's refusal.
    ASSERT_EQ(lines.size(), 2) << result.message.value_or(QString()).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Failed to create directory: mkdir: "))) << lines[0].toStdString();
    EXPECT_EQ(lines[1].toStdString(),
              QStringLiteral("Connection failed (alt host): Connection refused (127.0.0.1 port %1)").arg(closed).toStdString());
    // "Twice" plus slug "app" gives the key "Twice-app". Neither host left a session under it.
    EXPECT_FALSE(ssh.isConnected(QStringLiteral("Twice-app")));
}

TEST_F(SshServiceTest, ARemoteCommandThatEndsAtOnceIsWoundDownOnce) {
    SshService &ssh = makeService();
    // Clears the marker file so that only this test's end-script runs are counted.
    hostRun(QStringLiteral("rm -f ~/ended"));
    // The tool is "true", which exits at once, so the session ends on its own right after
    // connecting.
    Agent a = keyAgent(70, QStringLiteral("Quick"), QStringLiteral("none"), QStringLiteral("true"));
    // Each run of the end-script appends one line, so a single "end\n" shows the wind-down ran
    // exactly once.
    a.endScript = QStringLiteral("echo end >> ~/ended");
    const SshConnectionResult result = await(ssh.connect(a));
    ASSERT_TRUE(result.ok);
    ASSERT_TRUE(runUntil([&] { return ssh.sessions().isEmpty(); }, 10s));
    EXPECT_EQ(readText(hostFile(QStringLiteral("ended"))), QStringLiteral("end\n"));
    // The session's output stream is closed once the wind-down has finished.
    EXPECT_TRUE(result.session->stdoutStream()->isClosed());
    EXPECT_FALSE(ssh.isConnected(QStringLiteral("Quick")));
}

TEST_F(SshServiceTest, ToolStartsInTheProjectDirectoryARawShellInTheLoginDirectory) {
    SshService &ssh = makeService();
    // What a session prints once someone listens.
    auto printed = [&](const SshConnectionResult &result, const QString &key, const QString &line,
                       const QString &expected) {
        // On success the helper returns an empty string, so a failed EXPECT_EQ prints everything
        // that was seen.
        QByteArray seen;
        const QMetaObject::Connection listening = QObject::connect(
            result.session->stdoutStream(), &SessionOutput::data, [&](const QByteArray &chunk) { seen.append(chunk); });
        // The write comes after the listener is attached, so the reply cannot be missed.
        ssh.write(key, line);
        const bool found = runUntil([&] { return seen.contains(expected.toUtf8()); });
        QObject::disconnect(listening);
        return found ? QString() : QString::fromUtf8(seen);
    };
    hostRun(QStringLiteral("rm -rf ~/work/place ~/work/raw"));
    SshConnectRequest request;
    request.projectDirectory = QStringLiteral("work/place");
    request.projectSlug = QStringLiteral("place");
    // The tool waits for a line, prints its working directory, then sleeps to keep the session
    // open. The read holds the output back until printed has started listening.
    const SshConnectionResult tool = await(ssh.connect(
        keyAgent(80, QStringLiteral("Where"), QStringLiteral("none"), QStringLiteral("read go; echo \"in:$(pwd)\"; exec sleep 30")),
        request));
    ASSERT_TRUE(tool.ok) << tool.message.value_or(QString()).toStdString();
    // Sending "\r" releases the tool's read. The session key is "Where" plus the slug "place".
    EXPECT_EQ(printed(tool, QStringLiteral("Where-place"), QStringLiteral("\r"),
                      QStringLiteral("in:") + hostFile(QStringLiteral("work/place"))),
              QString());

    // A plain shell: the directory is still provisioned, the shell starts at home.
    request.projectDirectory = QStringLiteral("work/raw");
    request.projectSlug = QStringLiteral("raw");
    // rawSsh opens a plain shell instead of the tool, but the project directory is still
    // provisioned.
    request.rawSsh = true;
    const SshConnectionResult raw = await(ssh.connect(keyAgent(81, QStringLiteral("Where")), request));
    ASSERT_TRUE(raw.ok) << raw.message.value_or(QString()).toStdString();
    EXPECT_EQ(hostRun(QStringLiteral("test -d ~/work/raw && echo ok")), QByteArray("ok\n"));
    // The colon after the home path stops a longer path that merely starts with it from matching.
    EXPECT_EQ(printed(raw, QStringLiteral("Where-raw"), QStringLiteral("echo \"at:$(pwd):\"\r"),
                      QStringLiteral("at:") + sshd->user().home + QStringLiteral(":")),
              QString());
}

TEST_F(SshServiceTest, AProvisioningTestThatHangsTimesOut) {
    // Only root can create a throwaway user with its own login shell.
    if (!SshdFixture::runningAsRoot()) {
        GTEST_SKIP() << "needs a throwaway user with a login shell of its own";
    }
    // A login shell that hangs on the directory test and runs anything else.
    QTemporaryDir dir(QStringLiteral("/tmp/quorvane-slowsh-XXXXXX"));
    // The directory must lie where the throwaway user can reach it, and its creation is checked
    // before the script is written.
    ASSERT_TRUE(dir.isValid());
    const QString shell = dir.filePath(QStringLiteral("slowsh"));
    {
        QFile file(shell);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // sshd runs a command as the login shell with -c, so $2 is the command text. The script
        // hangs when that text begins with "test -d" and hands anything else to /bin/sh.
        file.write("#!/bin/sh\ncase \"$2\" in 'test -d'*) exec sleep 30 ;; esac\nexec /bin/sh \"$@\"\n");
    }
    // A new temporary directory is readable only by its owner. The throwaway user needs traverse
    // and execute rights to reach and run the shell.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    QFile::setPermissions(shell, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther |
                                     QFile::ReadGroup | QFile::ExeGroup);
    SshdFixture::Options options;
    options.shell = shell;
    // A second sshd, separate from the shared one, whose user logs in through the hanging shell.
    SshdFixture slow(options);

    SshServiceLimits limits;
    // Only the remote command limit is shortened, so the login itself is unaffected.
    limits.remoteCommandTimeout = 300ms;
    SshService &ssh = makeService(limits);
    Agent a = keyAgent(90, QStringLiteral("Hangs"));
    a.port = slow.port();
    a.username = slow.user().name;
    // Overwrites the shared sshd's key that keyAgent stored for id 90 with this sshd's client key.
    await(SecureStorageService().saveSshPrivateKey(90, QString::fromUtf8(slow.clientKey().privateKey)));
    SshConnectRequest request;
    // Any project directory makes the service run the directory test, which is what hangs.
    request.projectDirectory = QStringLiteral("somewhere");
    const SshConnectionResult result = await(ssh.connect(a, request));
    EXPECT_EQ(result.message, QStringLiteral("Connection failed: TimeoutException: Remote command timed out"));
    // The timed-out attempt leaves no session behind.
    EXPECT_TRUE(ssh.sessions().isEmpty());
}
