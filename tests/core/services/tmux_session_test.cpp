// Two sessions started by the remote command line on one running tmux server
// each see their own exports.
#include "core/services/session_command.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A shell command on a pseudo-terminal of its own (tmux attaches only to a
// terminal); its output is read and dropped.
class PtyCommand {
public:
    // Forks a child on a new 24 by 80 pseudo-terminal. The child changes into workingDirectory and
    // runs command through /bin/sh -c with exactly the given environment, and nothing else. It
    // exits with 126 if chdir fails and 127 if exec fails.
    PtyCommand(const QString &command, const QStringList &environment, const QString &workingDirectory) {
        // All strings are built before forkpty. The child then only takes pointers into memory
        // that already exists.
        std::vector<std::string> env;
        for (const QString &entry : environment) {
            env.push_back(entry.toStdString());
        }
        const std::string text = command.toStdString();
        const std::string directory = workingDirectory.toStdString();
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        // _master receives the controlling side of the terminal. _pid is 0 in the child, the
        // child's pid in the parent, and negative when forkpty fails; in that last case started()
        // is false.
        _pid = forkpty(&_master, nullptr, nullptr, &size);
        if (_pid == 0) {
            std::vector<char *> envp;
            for (auto &entry : env) {
                envp.push_back(entry.data());
            }
            envp.push_back(nullptr);
            if (chdir(directory.c_str()) != 0) {
                _exit(126);
            }
            execle("/bin/sh", "sh", "-c", text.c_str(), static_cast<char *>(nullptr), envp.data());
            _exit(127);
        }
        if (_pid > 0) {
            // Reading the output keeps a full terminal buffer from stalling the child. A read that
            // returns zero or an error means the child's side is gone, so the notifier is turned
            // off instead of firing again and again.
            _reader = std::make_unique<QSocketNotifier>(_master, QSocketNotifier::Read);
            QObject::connect(_reader.get(), &QSocketNotifier::activated, [this] {
                char buffer[4096];
                if (read(_master, buffer, sizeof buffer) <= 0) {
                    _reader->setEnabled(false);
                }
            });
        }
    }

    ~PtyCommand() {
        // A child that is still running is killed and reaped, so no process outlives the test. A
        // child already reaped through ended() is left alone.
        if (_pid > 0 && !ended()) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        // The notifier goes before the descriptor is closed, so it never watches a closed
        // descriptor.
        _reader.reset();
        if (_master >= 0) {
            close(_master);
        }
    }

    bool started() const { return _pid > 0; }
    // Polls with WNOHANG and caches a success, because a child that has been reaped cannot be
    // waited for again.
    bool ended() {
        if (_ended) {
            return true;
        }
        int status = 0;
        _ended = waitpid(_pid, &status, WNOHANG) == _pid;
        return _ended;
    }

private:
    pid_t _pid = -1;
    int _master = -1;
    bool _ended = false;
    std::unique_ptr<QSocketNotifier> _reader;
};

QString readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The tool writes $VELMAST_VIEWER, $MARK and $COLORTERM joined by | into a .tmp file under HOME,
// then renames it to outFile. The existence check in the test therefore never sees a half-written
// file. The final sleep keeps the session alive until the server is killed.
Agent tmuxAgent(const QString &screenName, const QString &envVars, const QString &outFile) {
    Agent agent;
    agent.name = QStringLiteral("agent");
    agent.screenName = screenName;
    agent.sessionManager = QStringLiteral("tmux");
    agent.envVars = envVars;
    agent.tool = QStringLiteral("printf '%s|%s|%s' \"$VELMAST_VIEWER\" \"$MARK\" \"$COLORTERM\" > \"$HOME/") + outFile +
                 QStringLiteral(".tmp\" && mv \"$HOME/") + outFile + QStringLiteral(".tmp\" \"$HOME/") + outFile +
                 QStringLiteral("\" && exec sleep 60");
    return agent;
}

} // namespace

TEST(TmuxSession, TwoSessionsOnOneServerSeeTheirOwnViewerFile) {
    QTemporaryDir root;
    const QString home = root.path() + QStringLiteral("/home");
    const QString socketDir = root.path() + QStringLiteral("/tmux");
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(socketDir));
    // A minimal environment. TMUX_TMPDIR places the tmux server's socket inside the temporary
    // directory, so this test runs its own server.
    const QStringList environment{QStringLiteral("HOME=") + home, QStringLiteral("PATH=/usr/bin:/bin"),
                                  QStringLiteral("TERM=xterm-256color"), QStringLiteral("LANG=C.UTF-8"),
                                  QStringLiteral("TMUX_TMPDIR=") + socketDir};

    // The screen name mixes shell quotes, a $ expansion, tmux #( ) and #{ } formats and a
    // non-ASCII letter. The canary search at the end shows that none of them was executed.
    const QString keyB = QString::fromUtf8("b 'q' \"$x\" #(touch canary) #{host} é");
    const Agent first = tmuxAgent(QStringLiteral("agent-a"), QStringLiteral("MARK=first"), QStringLiteral("a.out"));
    const Agent second = tmuxAgent(keyB, QStringLiteral("MARK='second #{host} $(touch canary)'"),
                                   QStringLiteral("b.out"));

    PtyCommand a(buildSessionCommand(first, std::nullopt, std::nullopt), environment, root.path());
    ASSERT_TRUE(a.started());
    // The wait also ends if the child has already exited, so a broken command fails on the file
    // checks below instead of timing out.
    ASSERT_TRUE(runUntil([&] { return QFile::exists(home + "/a.out") || a.ended(); }));
    // The second session starts while the server of the first one runs.
    PtyCommand b(buildSessionCommand(second, std::nullopt, std::nullopt), environment, root.path());
    ASSERT_TRUE(b.started());
    ASSERT_TRUE(runUntil([&] { return QFile::exists(home + "/b.out") || b.ended(); }));

    // The viewer path is HOME/.quorvane/<screen name>.html. The MARK value comes through
    // literally, and COLORTERM is truecolor.
    EXPECT_EQ(readFile(home + "/a.out"), home + QStringLiteral("/.quorvane/agent-a.html|first|truecolor"));
    EXPECT_EQ(readFile(home + "/b.out"),
              home + QStringLiteral("/.quorvane/") + keyB + QStringLiteral(".html|second #{host} $(touch canary)|truecolor"));

    QProcess tmux;
    QProcessEnvironment tmuxEnvironment;
    for (const QString &entry : environment) {
        // section splits at the first "=", so a value that contains "=" keeps it whole.
        tmuxEnvironment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    tmux.setProcessEnvironment(tmuxEnvironment);
    tmux.setWorkingDirectory(root.path());
    // Given the same environment, list-sessions reaches the same server through the socket under
    // TMUX_TMPDIR.
    tmux.start(QStringLiteral("tmux"), {QStringLiteral("list-sessions"), QStringLiteral("-F"),
                                        QStringLiteral("#{session_name}")});
    ASSERT_TRUE(tmux.waitForFinished(5000));
    // Sorting puts "agent-a" before the name that starts with "b".
    QStringList sessions = QString::fromUtf8(tmux.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    sessions.sort();
    // tmux writes some characters of a name in escaped form ("$" as \$),
    // but a "#" stays a "#" and runs nothing.
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions[0], QStringLiteral("agent-a"));
    EXPECT_TRUE(sessions[1].endsWith(QString::fromUtf8(" #(touch canary) #{host} é"))) << sessions[1].toStdString();

    // Killing the server ends both sessions, and with them both children, which the next wait
    // checks.
    tmux.start(QStringLiteral("tmux"), {QStringLiteral("kill-server")});
    EXPECT_TRUE(tmux.waitForFinished(5000));
    EXPECT_TRUE(runUntil([&] { return a.ended() && b.ended(); }));

    // Walks the whole temporary tree, hidden entries included. A file named canary anywhere in it
    // would mean that one of the touch commands ran.
    QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        EXPECT_NE(QFileInfo(it.next()).fileName(), QStringLiteral("canary")) << it.filePath().toStdString();
    }
}
