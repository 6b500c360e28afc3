// Runs the generated remote command lines under real local shells, with
// recording stand-ins for screen, tmux, git and the tool first on PATH, and
// checks that every value arrives as exactly its literal text and that
// nothing else runs.
#include "core/services/session_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <ostream>
#include <vector>

// Readable failure output.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
// Failing values are printed through these overloads; a list prints each element quoted between
// braces, as { "a" "b" }.
void PrintTo(const QStringList &list, std::ostream *out) {
    *out << '{';
    for (const QString &text : list) {
        *out << ' ';
        PrintTo(text, out);
    }
    *out << " }";
}

namespace {

// Writes its name, arguments, environment and working directory to a file of
// its own under REC_DIR. As screen it prints the listing in SCREEN_LS for
// -ls; as git it makes the clone's target directory.
const char *recorder = R"(#!/bin/sh
rec=$(mktemp "$REC_DIR/call.XXXXXX") || exit 97
printf '%s\0' "${0##*/}" "$@" > "$rec"
env -0 > "$rec.env"
pwd > "$rec.pwd"
case "${0##*/}" in
screen) if [ "$1" = -ls ]; then cat "$SCREEN_LS"; fi ;;
git) if [ "$1" = clone ]; then mkdir -p -- "$4"; fi ;;
esac
exit 0
)";

struct Call {
    QStringList args; // the program's name first
    QMap<QString, QString> env;
    QString pwd;
};

// exitCode stays -1 when the shell timed out or did not exit normally.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

class ShellHost {
public:
    explicit ShellHost(QString shell) : _shell(std::move(shell)) {
        QDir root(_root.path());
        root.mkpath(QStringLiteral("home"));
        root.mkpath(QStringLiteral("bin"));
        root.mkpath(QStringLiteral("rec"));
        for (const char *name : {"screen", "tmux", "git", "rec-tool"}) {
            QFile file(bin() + QLatin1Char('/') + QLatin1String(name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(recorder);
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // An empty listing, so "screen -ls" prints nothing until a test sets one.
        setScreenList(QString());
    }

    QString home() const { return _root.path() + QStringLiteral("/home"); }
    QString bin() const { return _root.path() + QStringLiteral("/bin"); }
    QString searchPath() const { return bin() + QStringLiteral(":/usr/bin:/bin"); }

    void setScreenList(const QString &text) {
        QFile file(_root.path() + QStringLiteral("/screen-ls"));
        // Truncate makes a shorter listing fully replace a longer earlier one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // The environment of a fresh login on the host.
    QMap<QString, QString> loginEnvironment() const {
        return {{"HOME", home()}, {"PATH", searchPath()}, {"LC_ALL", "C.UTF-8"}};
    }

    // QProcessEnvironment starts empty, so the shell sees only the given variables plus REC_DIR
    // and SCREEN_LS, nothing of the test runner's own environment; the working directory defaults
    // to home.
    Result run(const QString &command, const QMap<QString, QString> &env, const QString &workingDirectory = {}) {
        QProcessEnvironment environment;
        for (auto it = env.begin(); it != env.end(); ++it) {
            environment.insert(it.key(), it.value());
        }
        environment.insert(QStringLiteral("REC_DIR"), _root.path() + QStringLiteral("/rec"));
        environment.insert(QStringLiteral("SCREEN_LS"), _root.path() + QStringLiteral("/screen-ls"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workingDirectory.isEmpty() ? home() : workingDirectory);
        // The whole command is one argument after -c, so its text reaches the shell exactly as
        // built.
        process.start(_shell, {QStringLiteral("-c"), command});
        // Closing stdin gives EOF to anything in the command that reads it, instead of leaving it
        // waiting.
        process.closeWriteChannel();
        Result result;
        // After ten seconds the shell is killed and the failure recorded; the Result returned
        // keeps exitCode -1.
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "the shell did not end: " << command.toStdString();
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    Result run(const QString &command) { return run(command, loginEnvironment()); }

    // Every recorded call since the last take, in no particular order.
    std::vector<Call> takeCalls() {
        std::vector<Call> calls;
        QDir rec(_root.path() + QStringLiteral("/rec"));
        // The pattern matches only the base files mktemp made (six characters after "call."), not
        // their .env and .pwd siblings.
        for (const QString &name : rec.entryList({QStringLiteral("call.??????")}, QDir::Files)) {
            Call call;
            // printf '%s\0' ends every argument with a NUL, so the first element is the program's
            // base name and splitting leaves one empty element at the end.
            call.args = QString::fromUtf8(read(rec.filePath(name))).split(QChar(0));
            call.args.removeLast(); // after the final NUL
            for (const QString &entry : QString::fromUtf8(read(rec.filePath(name + ".env"))).split(QChar(0))) {
                // Splitting only at the first '=' keeps values holding '=' or line breaks whole;
                // eq > 0 skips the empty tail after the last NUL.
                const qsizetype eq = entry.indexOf(QLatin1Char('='));
                if (eq > 0) {
                    call.env.insert(entry.left(eq), entry.mid(eq + 1));
                }
            }
            // Drops the newline pwd prints after the path.
            call.pwd = QString::fromUtf8(read(rec.filePath(name + ".pwd"))).chopped(1);
            calls.push_back(call);
            // Removing all three records means the next take sees only later calls.
            for (const char *suffix : {"", ".env", ".pwd"}) {
                QFile::remove(rec.filePath(name + QLatin1String(suffix)));
            }
        }
        return calls;
    }

    // Paths of every file named "canary" anywhere in the test's tree.
    QStringList canaries() const {
        // Each hostile value holds `touch canary` in several quoting forms; any that runs leaves a
        // file named canary in some working directory under the root, so a search of the whole
        // tree, hidden entries included, catches it.
        QStringList found;
        QDirIterator it(_root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (it.fileName() == QLatin1String("canary")) {
                found << it.filePath();
            }
        }
        return found;
    }

private:
    static QByteArray read(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString _shell;
    QTemporaryDir _root;
};

// Values that a shell would act on if any of them escaped its quoting.
const QString hostileScreenName =
    QString::fromUtf8("-k it's \"q\" $HOME `touch canary` $(touch canary) a\\b\\\\c } {x} ~ * é");
// Like the values around it, this starts with '-' so it would be read as an option if passed
// unguarded, and holds quotes, $, backquotes, backslashes and braces that a shell would act on if
// any escaped its quoting.
const QString hostileSlug = QString::fromUtf8("-s;touch canary;\"${HOME}\"");
const QString hostileDirectory = QString::fromUtf8("-d it's \"x\" $(touch canary) `touch canary` a\\b } sp  ace");
const QString hostileCloneDirectory = QString::fromUtf8("-p 'q/-c it's $(touch canary) \\ }");
const QString hostileUrl = QString::fromUtf8("-cfoo=$(touch canary) 'x' \"y\" `touch canary` \\ } --upload-pack=x");
// Shell text the user wrote: the values that it gives.
const QString environmentText = QString::fromUtf8(
    "MARK='m'\\''k \"$x\" `t` \\ } #{x} $(touch canary)'\n\n   \n  NL=\"$(printf 'a\\nb')\"  \nEMPTY=\n"
    "TERM=xterm-256color");
// The value the MARK assignment above yields: the '\'' sequence closes the single quotes, adds a
// literal quote and reopens them.
const QString markValue = QString::fromUtf8("m'k \"$x\" `t` \\ } #{x} $(touch canary)");
// The tool as shell words the user typed, and toolArgs the words the shell must split them into.
const QString toolText = QStringLiteral("rec-tool arg1 \"two words\" 'it'\\''s' '$(touch canary)'");
const QStringList toolArgs{QStringLiteral("rec-tool"), QStringLiteral("arg1"), QStringLiteral("two words"),
                           QStringLiteral("it's"), QStringLiteral("$(touch canary)")};

// With legacy set, the screen start uses screen-256color and COLORTERM is left unset, as the
// screen test below expects.
Agent hostileAgent(const QString &manager, bool legacy = false) {
    Agent agent;
    agent.name = QStringLiteral("ignored");
    agent.screenName = hostileScreenName;
    agent.sessionManager = manager;
    agent.legacyScreenColorFix = legacy;
    agent.envVars = environmentText;
    agent.tool = toolText;
    return agent;
}

// Each test runs once per shell given to INSTANTIATE_TEST_SUITE_P and gets its own ShellHost for
// that shell.
class SessionShellTest : public ::testing::TestWithParam<const char *> {
protected:
    ShellHost host{QString::fromUtf8(GetParam())};
    // The session key, built from the hostile screen name and slug; SetUp checks it begins with
    // the one and ends with the other.
    const QString key = effectiveScreenName(hostileAgent(QStringLiteral("none")), hostileSlug);
    const QString projectDirectory = host.home() + QLatin1Char('/') + hostileDirectory;

    void SetUp() override {
        ASSERT_TRUE(key.startsWith(hostileScreenName) && key.endsWith(hostileSlug));
        ASSERT_TRUE(QDir().mkpath(projectDirectory));
    }

    // After every test, no canary may exist anywhere under the root.
    void TearDown() override { EXPECT_EQ(host.canaries(), QStringList()); }

    QString command(const Agent &agent) {
        // The directory is passed with blanks around it, yet the tool's working directory is
        // expected to be projectDirectory, so those blanks are not part of the path.
        return buildSessionCommand(agent, QStringLiteral("  ") + hostileDirectory + QStringLiteral(" "), hostileSlug);
    }

    // What the tool must see, however it was started.
    void expectToolEnvironment(const Call &call, bool colour = true) {
        // The viewer file is <home>/.quorvane/<key>.html with the key taken literally; PATH must
        // be the login PATH behind three fixed directories.
        EXPECT_EQ(call.env.value("VELMAST_VIEWER"), host.home() + QStringLiteral("/.quorvane/") + key + ".html");
        EXPECT_EQ(call.env.value("MARK"), markValue);
        EXPECT_EQ(call.env.value("NL"), QStringLiteral("a\nb"));
        EXPECT_TRUE(call.env.contains("EMPTY") && call.env.value("EMPTY").isEmpty());
        EXPECT_EQ(call.env.value("PATH"),
                  QStringLiteral("/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:") + host.searchPath());
        if (colour) {
            EXPECT_EQ(call.env.value("COLORTERM"), QStringLiteral("truecolor"));
        } else {
            EXPECT_FALSE(call.env.contains("COLORTERM"));
        }
        EXPECT_TRUE(QFileInfo(host.home() + QStringLiteral("/.quorvane")).isDir());
    }
};

} // namespace

TEST_P(SessionShellTest, ProvisioningTakesDirectoriesAndUrlsLiterally) {
    const QString fresh = hostileDirectory + QStringLiteral("2");
    // directoryTestCommand prints "yes" or "no"; the directory is absent before creation and
    // present after.
    EXPECT_EQ(host.run(directoryTestCommand(fresh)).out, QStringLiteral("no\n"));
    const Result made = host.run(directoryCreateCommand(fresh));
    EXPECT_EQ(made.exitCode, 0) << made.out.toStdString();
    EXPECT_TRUE(QFileInfo(host.home() + QLatin1Char('/') + fresh).isDir());
    EXPECT_EQ(host.run(directoryTestCommand(fresh)).out, QStringLiteral("yes\n"));

    // "~" that does not start "~/" is a directory name like any other.
    EXPECT_EQ(host.run(directoryCreateCommand(QStringLiteral("~lit/x"))).exitCode, 0);
    EXPECT_TRUE(QFileInfo(host.home() + QStringLiteral("/~lit/x")).isDir());
    EXPECT_EQ(host.run(directoryTestCommand(QStringLiteral("~lit/x"))).out, QStringLiteral("yes\n"));

    EXPECT_EQ(host.takeCalls().size(), 0u);
    const Result cloned = host.run(cloneCommand(hostileCloneDirectory, hostileUrl));
    EXPECT_EQ(cloned.exitCode, 0) << cloned.out.toStdString();
    const auto calls = host.takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    // "--" keeps a URL starting with "-c" and a directory starting with "-p" as plain arguments;
    // GIT_TERMINAL_PROMPT=0 reaches git.
    EXPECT_EQ(calls[0].args, QStringList({"git", "clone", "--", hostileUrl, hostileCloneDirectory}));
    EXPECT_EQ(calls[0].env.value("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    EXPECT_EQ(calls[0].pwd, host.home());
    EXPECT_TRUE(QFileInfo(host.home() + QStringLiteral("/-p 'q")).isDir());
    EXPECT_EQ(host.run(directoryTestCommand(hostileCloneDirectory)).out, QStringLiteral("yes\n"));
}

// A directory typed as "~" or "~/..." lies in the login's home directory, for
// the test, the creation, the clone and the session's cd alike, whatever the
// home's own name holds; "~user/...", "~'s" and every other path are plain
// names, relative to the login directory. Apostrophes survive every form.
TEST_P(SessionShellTest, HomeDirectoryPathsAreInTheHomeDirectory) {
    // The home's name holds an apostrophe, double quotes and $x, so any expansion of the home must
    // stay quoted.
    const QString login = host.home() + QStringLiteral("/it's a \"home\" $x");
    ASSERT_TRUE(QDir().mkpath(login));
    QMap<QString, QString> env = host.loginEnvironment();
    env.insert(QStringLiteral("HOME"), login);
    const auto run = [&](const QString &command) { return host.run(command, env, login); };
    const QString url = QStringLiteral("/srv/it's.git");
    Agent agent;
    agent.name = QStringLiteral("n");
    agent.sessionManager = QStringLiteral("none");
    agent.tool = QStringLiteral("rec-tool");

    struct Case {
        const char *typed;
        bool inHome;
    };
    for (const Case &c : {Case{"~", true}, Case{"~/", true}, Case{"~/src/app", true}, Case{"~/it's", true},
                          Case{"~/a'b/'c d'/x'", true}, Case{"~/~", true}, Case{"~/$(touch canary) `touch canary`", true},
                          Case{"~user/x", false}, Case{"~'s", false}, Case{"it's here", false}, Case{"~~/x", false}}) {
        const QString typed = QString::fromUtf8(c.typed);
        SCOPED_TRACE(c.typed);
        // What the shell makes of the path, and where that is.
        const QString word = c.inHome ? login + typed.mid(1) : typed;
        const QString place = QDir::cleanPath(c.inHome ? word : login + QLatin1Char('/') + typed);

        // The login directory already exists, so only "~" and "~/" test as present before
        // creation.
        const bool isHome = typed == u"~" || typed == u"~/";
        EXPECT_EQ(run(directoryTestCommand(typed)).out, isHome ? QStringLiteral("yes\n") : QStringLiteral("no\n"));
        const Result made = run(directoryCreateCommand(typed));
        EXPECT_EQ(made.exitCode, 0) << made.out.toStdString();
        EXPECT_TRUE(QFileInfo(place).isDir()) << place.toStdString();
        EXPECT_EQ(run(directoryTestCommand(typed)).out, QStringLiteral("yes\n"));

        const QString target = typed + QStringLiteral("/clone/app");
        const Result cloned = run(cloneCommand(target, url));
        EXPECT_EQ(cloned.exitCode, 0) << cloned.out.toStdString();
        auto calls = host.takeCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, QStringList({"git", "clone", "--", url, word + QStringLiteral("/clone/app")}));
        EXPECT_TRUE(QFileInfo(place + QStringLiteral("/clone/app")).isDir());

        // The session command must cd into the same place the test and creation used, with the
        // tool as its only recorded call.
        const Result session = run(buildSessionCommand(agent, QStringLiteral(" ") + typed + QStringLiteral(" "),
                                                       QStringLiteral("p")));
        EXPECT_EQ(session.exitCode, 0) << session.err.toStdString();
        calls = host.takeCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, QStringList({"rec-tool"}));
        EXPECT_EQ(calls[0].pwd, place);
    }
    // No directory literally named "~" was made in the test home, and "~/src" was not made as a
    // literal name inside the login directory.
    EXPECT_FALSE(QFileInfo::exists(host.home() + QStringLiteral("/~")));
    EXPECT_FALSE(QFileInfo::exists(login + QStringLiteral("/~/src")));
}

TEST_P(SessionShellTest, WithoutSessionManagerTheToolRunsDirectly) {
    ASSERT_EQ(host.run(command(hostileAgent(QStringLiteral("none")))).exitCode, 0);
    auto calls = host.takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, toolArgs);
    EXPECT_EQ(calls[0].pwd, projectDirectory);
    expectToolEnvironment(calls[0]);

    // A viewer file that the host already names is kept.
    auto env = host.loginEnvironment();
    // A VELMAST_VIEWER already in the login environment is kept, so the command sets it only when
    // it is unset.
    env.insert("VELMAST_VIEWER", "/preset/v.html");
    ASSERT_EQ(host.run(command(hostileAgent(QStringLiteral("none"))), env).exitCode, 0);
    calls = host.takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].env.value("VELMAST_VIEWER"), QStringLiteral("/preset/v.html"));
}

TEST_P(SessionShellTest, ScreenStartsANewSessionUnderTheKey) {
    // Near misses only: other names, the key with more around it, the key as a prefix.
    host.setScreenList(QStringLiteral("There are screens on:\n\t111.other\t(Detached)\n\t222.") + key +
                       QStringLiteral("x\t(Detached)\n\t333.x") + key + QStringLiteral("\t(Attached)\n\t444.") +
                       key.left(5) + QStringLiteral("\t(Detached)\n3 Sockets in /run/screen/S-u.\n"));
    for (bool legacy : {false, true}) {
        ASSERT_EQ(host.run(command(hostileAgent(QStringLiteral("screen"), legacy))).exitCode, 0);
        const auto calls = host.takeCalls();
        ASSERT_EQ(calls.size(), 2u);
        const Call &start = calls[0].args.value(1) == QLatin1String("-ls") ? calls[1] : calls[0];
        const Call &list = calls[0].args.value(1) == QLatin1String("-ls") ? calls[0] : calls[1];
        EXPECT_EQ(list.args, QStringList({"screen", "-ls"}));
        EXPECT_EQ(start.args, QStringList({"screen", "-T", legacy ? "screen-256color" : "xterm-256color", "-S", key}) +
                                  toolArgs.mid(0));
        EXPECT_EQ(start.pwd, projectDirectory);
        expectToolEnvironment(start, !legacy);
    }
}

TEST_P(SessionShellTest, ScreenReattachesTheSessionOfTheKey) {
    // The listing has two exact matches, one with an extra column before its state; the expected
    // reattach uses the first listed, 4242.<key>.
    host.setScreenList(QStringLiteral("There are screens on:\n\t111.other\t(Detached)\n\t4242.") + key +
                       QStringLiteral("\t(12/16/2026 04:00:00 AM)\t(Detached)\n\t5555.") + key +
                       QStringLiteral("\t(Detached)\n2 Sockets in /run/screen/S-u.\n"));
    ASSERT_EQ(host.run(command(hostileAgent(QStringLiteral("screen")))).exitCode, 0);
    const auto calls = host.takeCalls();
    ASSERT_EQ(calls.size(), 2u);
    QList<QStringList> args{calls[0].args, calls[1].args};
    EXPECT_TRUE(args.contains(QStringList({"screen", "-ls"})));
    EXPECT_TRUE(args.contains(QStringList({"screen", "-x", QStringLiteral("4242.") + key})));
}

TEST_P(SessionShellTest, TmuxSessionsGetThisCommandLinesExports) {
    ASSERT_EQ(host.run(command(hostileAgent(QStringLiteral("tmux")))).exitCode, 0);
    auto calls = host.takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    const QStringList args = calls[0].args;
    // Six arguments: tmux new-session -A -s <key> followed by one shell command string that tmux
    // would run in a new session.
    ASSERT_EQ(args.size(), 6);
    EXPECT_EQ(args.mid(0, 5), QStringList({"tmux", "new-session", "-A", "-s", key}));

    // A tmux server that was started by another session runs the command
    // with its own environment.
    const QMap<QString, QString> serverEnvironment{{"HOME", host.home()},
                                                   {"PATH", "/usr/bin:/bin"},
                                                   {"VELMAST_VIEWER", "/other/viewer.html"},
                                                   {"COLORTERM", "wrong"},
                                                   {"MARK", "wrong"},
                                                   {"TERM", "tmux-256color"}};
    // Runs that sixth argument as tmux would hand it to a shell, in the project directory.
    const Result started = host.run(args[5], serverEnvironment, projectDirectory);
    ASSERT_EQ(started.exitCode, 0) << started.err.toStdString();
    calls = host.takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, toolArgs);
    expectToolEnvironment(calls[0]);
    EXPECT_EQ(calls[0].env.value("TERM"), QStringLiteral("tmux-256color"));
}

// The shell's name becomes the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Shells, SessionShellTest, ::testing::Values("sh", "dash", "bash"),
                         [](const auto &info) { return std::string(info.param); });
