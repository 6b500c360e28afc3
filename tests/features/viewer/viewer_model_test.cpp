/*
 * Tests the viewer helpers. `ResolveScriptFindsTheSessionsFile` runs real sleep processes that
 * carry the viewer variable, and puts scripts named screen and tmux first on PATH; they print a
 * prepared session listing with those processes' pids. It then runs the `buildResolveCommand`
 * script under three shells and compares its output path. The remaining tests call the pure
 * functions directly: tmux's stored session name, the environment fallback, the default path, page
 * kind detection, the page template and error descriptions.
 */
#include "features/viewer/viewer_model.h"

#include "shared/l10n_scope.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

namespace {

// A local process standing for a session: `sleep` with the given viewer
// variable and directory, optionally under a shell that holds another value
// (as a tmux pane's shell holds the server's environment).
struct SessionProcess {
    std::unique_ptr<QProcess> process;
    // For a session under a shell this is the shell's pid, not that of the sleep child that holds
    // the session's own value.
    qint64 pid() const { return process->processId(); }
};

SessionProcess startSession(const QString &viewer, const QString &directory, bool underShell) {
    // With `underShell`, the shell's environment holds a different viewer value, and only the
    // sleep child gets the requested one. It is passed through `SESSION_VIEWER` so the value needs
    // no quoting inside the `-c` string.
    SessionProcess session{std::make_unique<QProcess>()};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    session.process->setWorkingDirectory(directory);
    if (underShell) {
        env.insert(QStringLiteral("VELMAST_VIEWER"), QStringLiteral("/server/value.html"));
        env.insert(QStringLiteral("SESSION_VIEWER"), viewer);
        session.process->setProcessEnvironment(env);
        session.process->start(QStringLiteral("/bin/sh"),
                               {QStringLiteral("-c"), QStringLiteral("VELMAST_VIEWER=\"$SESSION_VIEWER\" sleep 600 & wait")});
    } else {
        env.insert(QStringLiteral("VELMAST_VIEWER"), viewer);
        session.process->setProcessEnvironment(env);
        session.process->start(QStringLiteral("sleep"), {QStringLiteral("600")});
    }
    // The process must be running before its pid is written into a listing.
    session.process->waitForStarted();
    return session;
}

void writeFile(const QString &path, const QByteArray &content, bool executable = false) {
    QFile file(path);
    // The assert returns only from this helper on failure, so the caller goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (executable) {
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

} // namespace

TEST(ViewerModel, ResolveScriptFindsTheSessionsFile) {
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString work = root.filePath(QStringLiteral("work dir"));
    const QString bin = root.filePath(QStringLiteral("bin"));
    QDir().mkpath(home);
    QDir().mkpath(work);
    QDir().mkpath(bin);
    // Both stubs print whatever file `STUB_OUT` names, so one prepared listing serves either
    // manager.
    writeFile(bin + QStringLiteral("/screen"), "#!/bin/sh\ncat \"$STUB_OUT\"\n", true);
    writeFile(bin + QStringLiteral("/tmux"), "#!/bin/sh\ncat \"$STUB_OUT\"\n", true);

    struct Listed {
        QString name;
        QString viewer;
        bool underShell = false;
    };
    struct Row {
        const char *what;
        QString manager;
        QString key;
        std::vector<Listed> listed;
        QString expected; // "~" stands for the home directory, "@" for the session's directory
    };
    // The key mixes quotes, dollar, backtick, backslash, brace, hash, dot, space, colon and a
    // leading dash, to test both shell quoting and session-name matching.
    const QString nasty = QStringLiteral("-k '\"$x`y\\z}#. :end");
    // When no session matches, the expected path is the default file named by the key under the
    // home config directory, or "view" for an empty key. With "none" as the manager, the key is
    // never looked up.
    const std::vector<Row> rows{
        {"screen: home-relative value, decoy with blank listed first", QStringLiteral("screen"), QStringLiteral("my"),
         {{QStringLiteral("my box"), QStringLiteral("/decoy.html")}, {QStringLiteral("my"), QStringLiteral("~/x")}},
         QStringLiteral("~/x")},
        {"screen: dotted key is found, relative value", QStringLiteral("screen"), QStringLiteral("a.b"),
         {{QStringLiteral("a.b"), QStringLiteral("rel/v.html")}}, QStringLiteral("@/rel/v.html")},
        {"screen: a.b is not a", QStringLiteral("screen"), QStringLiteral("a"),
         {{QStringLiteral("a.b"), QStringLiteral("/decoy.html")}}, QStringLiteral("~/.quorvane/a.html")},
        {"screen: hostile key", QStringLiteral("screen"), nasty, {{nasty, QStringLiteral("/abs/p\\q.html")}},
         QStringLiteral("/abs/p\\q.html")},
        {"tmux: key with blank, absolute value", QStringLiteral("tmux"), QStringLiteral("my box"),
         {{QStringLiteral("my"), QStringLiteral("/decoy.html")}, {QStringLiteral("my box"), QStringLiteral("/abs/v.html")}},
         QStringLiteral("/abs/v.html")},
        {"tmux: pane shell holds the server's value, the tool its own", QStringLiteral("tmux"), QStringLiteral("a.b:c"),
         {{QStringLiteral("a_b_c"), QStringLiteral("~/own.html"), true}}, QStringLiteral("~/own.html")},
        {"tmux: hostile key as tmux keeps it", QStringLiteral("tmux"), nasty,
         {{QStringLiteral("-k '\"\\$x`y\\\\z}#_ _end"), QStringLiteral("rel.html"), true}}, QStringLiteral("@/rel.html")},
        {"tmux: no such session", QStringLiteral("tmux"), QStringLiteral("gone"),
         {{QStringLiteral("gone2"), QStringLiteral("/decoy.html")}}, QStringLiteral("~/.quorvane/gone.html")},
        {"none: the default, key taken literally", QStringLiteral("none"), QStringLiteral("d\"$x`y'z"),
         {{QStringLiteral("d\"$x`y'z"), QStringLiteral("/decoy.html")}}, QStringLiteral("~/.quorvane/d\"$x`y'z.html")},
        {"empty key", QStringLiteral("screen"), QString(), {}, QStringLiteral("~/.quorvane/view.html")},
    };

    for (const Row &row : rows) {
        std::vector<SessionProcess> sessions;
        QByteArray listing;
        for (const Listed &listed : row.listed) {
            sessions.push_back(startSession(listed.viewer, work, listed.underShell));
            // For example, pid 4321 and name "my box" give "4321 my box\n" for tmux and "\t4321.my
            // box\t(Detached)\n" for screen, which the next step wraps in screen's header and
            // footer lines.
            const QByteArray pid = QByteArray::number(sessions.back().pid());
            listing += row.manager == QLatin1String("tmux")
                           ? pid + ' ' + listed.name.toUtf8() + '\n'
                           : '\t' + pid + '.' + listed.name.toUtf8() + "\t(Detached)\n";
        }
        if (row.manager == QLatin1String("screen")) {
            listing = "There are screens on:\n" + listing + "2 Sockets in /run/screen/S-u.\n";
        }
        writeFile(root.filePath(QStringLiteral("out")), listing);
        // Give the shells a moment to start their children.
        for (const SessionProcess &s : sessions) {
            // Polls `pgrep -P` for up to 200 tries of 10 ms until the shell has a child, so the
            // sleep holding the session's own value exists when the script looks.
            if (s.process->program() == QLatin1String("/bin/sh")) {
                for (int i = 0; i < 200; ++i) {
                    QProcess probe;
                    probe.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(s.pid())});
                    probe.waitForFinished();
                    if (!probe.readAllStandardOutput().trimmed().isEmpty()) {
                        break;
                    }
                    QThread::msleep(10);
                }
            }
        }
        // For example, "@/rel/v.html" becomes the work directory, whose name contains a space,
        // followed by "/rel/v.html".
        QString expected = row.expected;
        if (expected.startsWith(QLatin1Char('~'))) {
            expected = home + expected.mid(1);
        } else if (expected.startsWith(QLatin1Char('@'))) {
            expected = work + expected.mid(1);
        }
        // The script is built once and run by three shells. HOME is set to the temporary home, the
        // stub directory comes first on PATH, and the viewer variable is removed, so only the
        // session processes hold one.
        const QString script = buildResolveCommand(row.key, row.manager);
        for (const QString &shell : {QStringLiteral("/bin/sh"), QStringLiteral("dash"), QStringLiteral("bash")}) {
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home);
            env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
            env.insert(QStringLiteral("STUB_OUT"), root.filePath(QStringLiteral("out")));
            env.remove(QStringLiteral("VELMAST_VIEWER"));
            run.setProcessEnvironment(env);
            run.setWorkingDirectory(root.path());
            run.start(shell, {QStringLiteral("-c"), script});
            ASSERT_TRUE(run.waitForFinished(20000));
            // The output must be exactly the path and one newline, with exit code 0.
            EXPECT_EQ(QString::fromUtf8(run.readAllStandardOutput()), expected + QLatin1Char('\n'))
                << row.what << " under " << shell.toStdString() << "\n"
                << run.readAllStandardError().toStdString();
            EXPECT_EQ(run.exitCode(), 0) << row.what << " under " << shell.toStdString();
        }
        for (SessionProcess &s : sessions) {
            // The sessions are killed so the next row's listing names only its own processes.
            s.process->kill();
            s.process->waitForFinished();
        }
    }
}

TEST(ViewerModel, TmuxStoredName) {
    // As tmux 3.3 lists a session made with `new-session -s KEY`.
    EXPECT_EQ(tmuxStoredSessionName(QStringLiteral("k'\"$x`y\\z}#. :end")), QStringLiteral("k'\"\\$x`y\\\\z}#_ _end"));
    // A tab becomes "\t" and the control character 0x01 becomes the octal escape "\001".
    EXPECT_EQ(tmuxStoredSessionName(QStringLiteral("a\tb\x01")), QStringLiteral("a\\tb\\001"));
}

TEST(ViewerModel, FallbackPaths) {
    EXPECT_EQ(viewerPathFromEnvironment(std::nullopt), std::nullopt);
    // Lines are scanned in order. A blank value is skipped and the first non-blank one is trimmed
    // and taken, so "~/v.md" wins over "/x".
    EXPECT_EQ(viewerPathFromEnvironment(QStringLiteral("A=1\nVELMAST_VIEWER=  \nVELMAST_VIEWER= ~/v.md \nVELMAST_VIEWER=/x")),
              QStringLiteral("~/v.md"));
    // A line with a leading space does not match the variable name.
    EXPECT_EQ(viewerPathFromEnvironment(QStringLiteral(" VELMAST_VIEWER=/x")), std::nullopt);
    EXPECT_EQ(defaultViewerPath(QStringLiteral("Box-web")), QStringLiteral("~/.quorvane/Box-web.html"));
}

TEST(ViewerModel, PageKind) {
    struct Row {
        const char *text;
        const char *path;
        ViewerPageKind kind;
    };
    // An .md or .markdown extension in either case means markdown whatever the text. Otherwise,
    // text that starts with exactly "<!DOCTYPE html>" or "<html>", after leading whitespace, is a
    // full document, and everything else is a fragment. A name ending in .md.txt is judged by its
    // last extension.
    const Row rows[] = {
        {"# Title", "/h/notes.MD", ViewerPageKind::markdown},
        {"<!DOCTYPE html>", "/h/notes.Markdown", ViewerPageKind::markdown},
        {"\n\n  \t<!DOCTYPE html><p>x", "/h/v.html", ViewerPageKind::document},
        {"<html><body>x", "/h/v.html", ViewerPageKind::document},
        {"<HTML><body>x", "/h/v.html", ViewerPageKind::fragment},
        {"<!doctype html>", "/h/v.html", ViewerPageKind::fragment},
        {"a <b letter", "/h/v.txt", ViewerPageKind::fragment},
        {"x", "/h/v.md.txt", ViewerPageKind::fragment},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(viewerPageKind(QString::fromUtf8(row.text), QString::fromUtf8(row.path)), row.kind) << row.text;
    }
    // The template wraps a fragment in a full page with a doctype, a utf-8 meta tag and the
    // fragment on its own line inside the body.
    const QString page = viewerPageTemplate(u"<p>x</p>");
    EXPECT_TRUE(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<body>\n<p>x</p>\n</body>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<meta charset=\"utf-8\">")));
}

TEST(ViewerModel, DescribeError) {
    struct Row {
        QString error;
        QString title;
        QString message;
    };
    // An error about no active session maps to the not-connected texts, and "No such file" or "not
    // found" maps to the nothing-yet texts. Any other error gives the load-failed title, with a
    // leading "Exception: " or "TimeoutException: " cut from the message. An exception word later
    // in the text is kept, as the last two rows show.
    const QList<Row> rows{
        {QStringLiteral("Exception: No active session — connect to the agent first."), l10n().viewerNotConnectedTitle(),
         l10n().viewerNotConnectedMessage()},
        {QStringLiteral("SFTP: No such file"), l10n().viewerNothingYetTitle(), l10n().viewerNothingYetMessage()},
        {QStringLiteral("path not found anywhere"), l10n().viewerNothingYetTitle(), l10n().viewerNothingYetMessage()},
        {QStringLiteral("Exception: File too large (Exception: x)"), l10n().viewerLoadFailed(),
         QStringLiteral("File too large (Exception: x)")},
        {QStringLiteral("TimeoutException: File read timed out"), l10n().viewerLoadFailed(),
         QStringLiteral("File read timed out")},
        {QStringLiteral("Permission denied. Exception: y"), l10n().viewerLoadFailed(),
         QStringLiteral("Permission denied. Exception: y")},
    };
    for (const Row &row : rows) {
        const ViewerErrorDescription d = describeViewerError(row.error);
        EXPECT_EQ(d.title, row.title) << row.error.toStdString();
        EXPECT_EQ(d.message, row.message) << row.error.toStdString();
    }
}
