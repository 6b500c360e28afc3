/*
 * Smoke tests that start an SshdFixture and run the real OpenSSH client against it through
 * QProcess. They cover key logins, password logins through sshpass, the host tools a session
 * needs, and a config line that changes sshd's behaviour. Each test builds its own fixture, so
 * each gets its own daemon, port and directory. Failed assertions print the client output together
 * with sshd's log.
 */
#include "support/sshd_fixture.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

namespace {

struct Result {
    // Stays -1 with empty output when the client timed out or did not exit normally, so a hang
    // fails the code check instead of passing.
    int code = -1;
    QString output;
};

// Runs the OpenSSH client with the fixture's arguments and a remote command.
Result ssh(const QStringList &args, const QString &command, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
           const QString &program = QStringLiteral("ssh")) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Stdin is the null device, so the client never reads or waits on the test runner's input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, QStringList(args) << command);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The first two entries belong to sshpass: -e takes the password from the environment, and "ssh"
// is the program it runs. The rest mirror sshClientArgs() without BatchMode or an identity file,
// and still check the host key strictly against the fixture's known_hosts.
QStringList passwordArgs(const SshdFixture &sshd) {
    // Password only: no key, one prompt, answered by sshpass from $SSHPASS.
    return {QStringLiteral("-e"), QStringLiteral("ssh"), QStringLiteral("-F"), QStringLiteral("/dev/null"),
            QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + sshd.clientKnownHostsFile(),
            QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
            QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
            QStringLiteral("-o"), QStringLiteral("PubkeyAuthentication=no"),
            QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=password"),
            QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=1"),
            QStringLiteral("-p"), QString::number(sshd.port()), QStringLiteral("-l"), sshd.user().name, sshd.host()};
}

} // namespace

TEST(SshdFixture, KeyLoginRunsACommand) {
    SshdFixture sshd;
    // The remote shell expands $((6*7)), so hello-42 proves a shell ran the command rather than
    // echoing it back.
    const Result result = ssh(sshd.sshClientArgs(), QStringLiteral("echo hello-$((6*7)); id -un"));
    ASSERT_EQ(result.code, 0) << result.output.toStdString() << sshd.log().toStdString();
    EXPECT_EQ(result.output, QStringLiteral("hello-42\n") + sshd.user().name + QLatin1Char('\n'));

    // Only as root is a root account set up and the client key authorized for it.
    if (SshdFixture::runningAsRoot()) {
        const Result root = ssh(sshd.sshClientArgs(QStringLiteral("root")), QStringLiteral("id -u"));
        ASSERT_EQ(root.code, 0) << root.output.toStdString() << sshd.log().toStdString();
        EXPECT_EQ(root.output, QStringLiteral("0\n"));
    }
}

TEST(SshdFixture, PasswordLoginAsTheThrowawayUser) {
    if (!SshdFixture::runningAsRoot()) {
        GTEST_SKIP() << "password logins need a throwaway user, which needs root";
    }
    SshdFixture sshd;
    ASSERT_TRUE(sshd.hasPasswordUser());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSHPASS"), sshd.user().password);
    const Result good = ssh(passwordArgs(sshd), QStringLiteral("echo in as $(id -un) at $HOME"), env,
                            QStringLiteral("sshpass"));
    ASSERT_EQ(good.code, 0) << good.output.toStdString() << sshd.log().toStdString();
    EXPECT_EQ(good.output, QStringLiteral("in as %1 at %2\n").arg(sshd.user().name, sshd.user().home));

    // One extra character makes the password wrong; with NumberOfPasswordPrompts=1 there is a
    // single try, so the login must fail.
    env.insert(QStringLiteral("SSHPASS"), sshd.user().password + QStringLiteral("x"));
    const Result bad = ssh(passwordArgs(sshd), QStringLiteral("true"), env, QStringLiteral("sshpass"));
    EXPECT_NE(bad.code, 0) << bad.output.toStdString();
}

TEST(SshdFixture, HostToolsAreUsable) {
    SshdFixture sshd;
    // With set -e, each -ok line appears only if every step before it worked.
    const QString script = QStringLiteral(
        "set -e; cd; "
        "dash -c 'echo dash-ok'; "
        "git --version >/dev/null && echo git-ok; "
        "tmux -L smoke new-session -d -s one 'sleep 30'; tmux -L smoke has-session -t one && echo tmux-ok; "
        "tmux -L smoke kill-server; "
        "screen -dmS smoke-one sleep 30; screen -ls smoke-one | grep -q smoke-one && echo screen-ok; "
        "screen -S smoke-one -X quit");
    const Result result = ssh(sshd.sshClientArgs(), script);
    ASSERT_EQ(result.code, 0) << result.output.toStdString() << sshd.log().toStdString();
    EXPECT_EQ(result.output, QStringLiteral("dash-ok\ngit-ok\ntmux-ok\nscreen-ok\n"));
}

TEST(SshdFixture, ConfigVariantTakesEffect) {
    SshdFixture sshd({.config = {QStringLiteral("PermitListen none")}});
    EXPECT_TRUE(sshd.configText().contains(QStringLiteral("\nPermitListen none\n")));
    EXPECT_FALSE(sshd.configText().contains(QStringLiteral("PermitListen any")));
    QStringList args = sshd.sshClientArgs();
    // Both are inserted at the front so they stay before the host and the command. -R0 asks sshd
    // to listen on a port of its choice, which PermitListen none refuses. ExitOnForwardFailure
    // then ends the client before the command runs.
    args.insert(0, QStringLiteral("-oExitOnForwardFailure=yes"));
    args.insert(0, QStringLiteral("-R0:127.0.0.1:9"));
    const Result refused = ssh(args, QStringLiteral("echo should-not-run"));
    EXPECT_NE(refused.code, 0);
    EXPECT_FALSE(refused.output.contains(QStringLiteral("should-not-run"))) << refused.output.toStdString();
}
