/*
 * Tests the session log against a temporary home: where the log directory lies and its
 * permissions, how file names are made, the exact text of appended session blocks, refusal to
 * follow links, which files a deletion removes, and what happens when the file is replaced or
 * removed mid-session. Each test makes its own TempHome, so every path derives from it. A session
 * is opened in a directory from ensureDirectory and ended with close or abandon. Text checks read
 * the whole file back and match it against an expression anchored at both ends, with each
 * timestamp matched by kStamp.
 */
#include "core/services/session_log.h"
#include "core/services/ssh_service.h"
#include "lib/async/errors.h"

#include "support/event_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives an empty string when the file cannot be opened, so a missing file and an empty one both
// compare equal to QString(); the checks that nothing was written through a link rely on this.
QString readText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// lstat reports a link as itself, not its target, and the 07777 mask drops the file-type bits, so
// a directory whose st_mode is 040700 compares equal to 0700u.
mode_t modeOf(const QString &path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Creates the file empty, or truncates an existing one; the ASSERT only returns from this helper,
// not from the calling test.
void touch(const QString &path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Matches a stamp shaped YYYY-MM-DDTHH:MM:SS.mmm, with three more fractional digits allowed.
const QString kStamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?");

} // namespace

// Asking for the path through SshService must not create anything, so the .quorvane directory is
// still absent afterwards.
TEST(SessionLogTest, DirectoryFollowsHome) {
    TempHome home;
    EXPECT_EQ(await(SshService::logDirectoryPath()), home.path() + QStringLiteral("/.quorvane/logs"));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/.quorvane")));

    // Tries both an empty HOME and no HOME at all; in either case the path comes from the password
    // database's home plus /Documents/.quorvane/logs instead of HOME/.quorvane/logs. HOME is put
    // back after each pass so later checks see the TempHome again.
    for (const char *value : std::initializer_list<const char *>{"", nullptr}) {
        const QByteArray saved = qgetenv("HOME");
        if (value) {
            qputenv("HOME", value);
        } else {
            qunsetenv("HOME");
        }
        // The documents directory of the user's home as the password
        // database knows it (not one under "/").
        EXPECT_EQ(SessionLog::directoryPath(),
                  QFile::decodeName(::getpwuid(::getuid())->pw_dir) + QStringLiteral("/Documents/.quorvane/logs"));
        qputenv("HOME", saved);
    }

    // Unlike logDirectoryPath, logDirectory creates the directory and its parent, each with mode
    // 0700.
    const QString made = await(SshService::logDirectory());
    EXPECT_EQ(made, home.path() + QStringLiteral("/.quorvane/logs"));
    EXPECT_EQ(modeOf(made), 0700u);
    EXPECT_EQ(modeOf(home.path() + QStringLiteral("/.quorvane")), 0700u);
}

TEST(SessionLogTest, FileNames) {
    // Space, '/' and ':' become '_', as does the non-ASCII é, while letters, digits, '.', '-' and
    // '_' are kept; ".log" is appended.
    EXPECT_EQ(SessionLog::fileName(QStringLiteral("My Agent-web")), QStringLiteral("My_Agent-web.log"));
    EXPECT_EQ(SessionLog::fileName(QStringLiteral("a/b:c.d-e_f")), QStringLiteral("a_b_c.d-e_f.log"));
    EXPECT_EQ(SessionLog::fileName(QStringLiteral("caf\u00E9")), QStringLiteral("caf_.log"));
}

TEST(SessionLogTest, BlocksAppendInOrderWithExactFormat) {
    TempHome home;
    const QString dir = SessionLog::ensureDirectory();
    {
        // The first argument after the directory names the file (Box-web.log); agent, host and
        // port go only into the header line "Agent: Box  |  Host: h.example:2222".
        auto log = SessionLog::open(dir, QStringLiteral("Box-web"), QStringLiteral("Box"), QStringLiteral("h.example"), 2222);
        EXPECT_EQ(modeOf(log->path()), 0600u);
        log->writeOutput("$ ");
        // "$ " left the line open, so a line break comes before "[SENT] ls\r", and the sent text
        // gets its own closing "\n".
        log->writeSent(QStringLiteral("ls\r"));
        // The euro sign's three bytes are split across two writes yet appear whole, so output is
        // decoded as a stream; the escape sequence and bell pass through unchanged.
        log->writeOutput("a b\xE2\x82");
        log->writeOutput("\xAC\x1B[0m\x07\r\n");
        log->close();
        log->close(); // a second close writes nothing
    }
    {
        // Opening the same file again appends a second block after the first end marker instead of
        // replacing the file.
        auto log = SessionLog::open(dir, QStringLiteral("Box-web"), QStringLiteral("Box"), QStringLiteral("alt"), 22);
        log->writeOutput("x\xC3");
        log->close(); // a held half character ends as a replacement character
    }
    const QString path = dir + QStringLiteral("/Box-web.log");
    const QString text = readText(path);
    // Layout of each block: start marker, agent and host line, log file path, a blank line, the
    // session's text, then "\n" and the end marker. The first block ends in "\r\n" and still gets
    // that "\n", leaving a blank line before its end marker.
    const QRegularExpression expected(QStringLiteral("^=== Session started: ") + kStamp + QStringLiteral(" ===\n") +
                                      QStringLiteral("Agent: Box  \\|  Host: h\\.example:2222\n") +
                                      QStringLiteral("Log file: ") + QRegularExpression::escape(path) +
                                      QStringLiteral("\n\n\\$ \n\\[SENT\\] ls\r\na b\u20AC\x1B\\[0m\x07\r\n"
                                                     "\n=== Session ended: ") +
                                      kStamp + QStringLiteral(" ===\n") + QStringLiteral("=== Session started: ") +
                                      kStamp + QStringLiteral(" ===\nAgent: Box  \\|  Host: alt:22\nLog file: ") +
                                      QRegularExpression::escape(path) + QStringLiteral("\n\nx\uFFFD\n=== Session ended: ") +
                                      kStamp + QStringLiteral(" ===\n$"));
    EXPECT_TRUE(expected.match(text).hasMatch()) << text.toStdString();
}

TEST(SessionLogTest, NeitherTheDirectoryNorTheFileMayBeALink) {
    TempHome home;
    const QString dir = SessionLog::ensureDirectory();
    const QString target = home.file(QStringLiteral("elsewhere"));
    touch(target);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(dir + QStringLiteral("/Box.log")).constData()),
              0);
    // The file name is a link to a file outside the directory: open throws Error and the target
    // stays empty.
    EXPECT_THROW(SessionLog::open(dir, QStringLiteral("Box"), QStringLiteral("Box"), QStringLiteral("h"), 22), Error);
    EXPECT_EQ(readText(target), QString());

    const QString linkedDir = home.file(QStringLiteral("linked"));
    // This link points at the real log directory, so only the fact that the directory is reached
    // through a link makes open fail.
    ASSERT_EQ(::symlink(QFile::encodeName(dir).constData(), QFile::encodeName(linkedDir).constData()), 0);
    EXPECT_THROW(SessionLog::open(linkedDir, QStringLiteral("Other"), QStringLiteral("O"), QStringLiteral("h"), 22),
                 Error);
}

TEST(SessionLogTest, DeleteAllLogsDeletesOnlyLogFiles) {
    TempHome home;
    // With no log directory, the count is 0 and the directory is not created.
    EXPECT_EQ(await(SshService::deleteAllLogs()), 0);
    EXPECT_FALSE(QFileInfo::exists(SessionLog::directoryPath())); // not made by counting nothing

    const QString dir = SessionLog::ensureDirectory();
    for (const char *name : {"a.log", "b-web.log", "c.log", "notes.txt"}) {
        touch(dir + QLatin1Char('/') + QLatin1String(name));
    }
    // A directory named old.log, a link named link.log and notes.txt must all survive, so the
    // expected count of 3 is a.log, b-web.log and c.log.
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("old.log")));
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(dir + QStringLiteral("/link.log")).constData()), 0);

    EXPECT_EQ(await(SshService::deleteAllLogs()), 3);
    // QDir::System makes the listing include the link even where its target does not exist.
    QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("link.log"), QStringLiteral("notes.txt"), QStringLiteral("old.log")}));
}

TEST(SessionLogTest, StartMarkerBeginsALineAndAReplacedFileIsFollowed) {
    TempHome home;
    const QString dir = SessionLog::ensureDirectory();
    const QString path = dir + QStringLiteral("/Box.log");
    {
        // A session that ended without its end marker, mid-line.
        auto log = SessionLog::open(dir, QStringLiteral("Box"), QStringLiteral("Box"), QStringLiteral("h"), 22);
        log->writeOutput("half a line");
        // abandon ends the session without an end marker, leaving the file ending mid-line.
        log->abandon();
    }
    auto log = SessionLog::open(dir, QStringLiteral("Box"), QStringLiteral("Box"), QStringLiteral("h"), 22);
    // The new start marker is put on a line of its own, so "\n" is written after "half a line"
    // first.
    EXPECT_TRUE(readText(path).contains(QStringLiteral("half a line\n=== Session started: "))) << readText(path).toStdString();

    // The file replaced by a new one (as a deletion does): later output goes there.
    log->writeOutput("before\n");
    // Written beside the log and renamed over it, so the name now refers to a different file while
    // the session is still open.
    const QString replacement = dir + QStringLiteral("/.Box.log.new");
    {
        QFile file(replacement);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()), 0);
    log->writeOutput("after\n");
    log->close();
    const QString text = readText(path);
    // "before\n" went away with the old file; the replacement keeps its own text and gets later
    // output appended with no new start block.
    EXPECT_TRUE(text.startsWith(QStringLiteral("kept\nafter\n\n=== Session ended: "))) << text.toStdString();
}

TEST(SessionLogTest, AFileThatGoesAwayIsMadeAgainForWhatTheSessionWritesNext) {
    struct Case {
        const char *name;
        std::function<void(const QString &dir, const QString &path)> remove;
        bool madeAgain;
    };
    // Each case removes the file a different way and says whether the next writes should create it
    // again.
    const QList<Case> cases{
        {"all logs deleted",
         [](const QString &, const QString &) { EXPECT_EQ(await(SshService::deleteAllLogs()), 1); }, true},
        {"the directory removed whole", [](const QString &dir, const QString &) { QDir(dir).removeRecursively(); },
         true},
        {"a link put in its place",
         [](const QString &dir, const QString &path) {
             // A relative link named Box.log pointing at "elsewhere", a file beside it in the same
             // directory.
             ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
             ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(path).constData()), 0);
             touch(dir + QStringLiteral("/elsewhere"));
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TempHome per case keeps one case's files out of the next; SCOPED_TRACE names the
        // case in any failure.
        TempHome home;
        const QString dir = SessionLog::ensureDirectory();
        const QString path = dir + QStringLiteral("/Box.log");
        auto log = SessionLog::open(dir, QStringLiteral("Box"), QStringLiteral("Box"), QStringLiteral("h"), 22);
        log->writeOutput("before\n");
        c.remove(dir, path);
        // "after" leaves the line open, so the recreated file reads "after\n[SENT] ls\nlisting\n",
        // as in the block test.
        log->writeOutput("after");
        log->writeSent(QStringLiteral("ls"));
        log->writeOutput("listing\n");
        log->close();
        // Where a link took the file's place, later writes are dropped rather than followed: the
        // link stays and its target stays empty.
        if (!c.madeAgain) {
            EXPECT_EQ(readText(dir + QStringLiteral("/elsewhere")), QString()); // nothing through the link
            QFileInfo link(path);
            EXPECT_TRUE(link.isSymLink());
            continue;
        }
        // A new file with the rules of any log file, starting with a block of
        // its own so that the rest of the session reads as a session.
        EXPECT_EQ(modeOf(dir), 0700u);
        EXPECT_EQ(modeOf(path), 0600u);
        const QString text = readText(path);
        // "before\n" was lost with the old file; the new file opens with a full start block, then
        // the rest of the session and its end marker.
        const QRegularExpression expected(
            QStringLiteral("^=== Session started: ") + kStamp +
            QStringLiteral(" ===\nAgent: Box  \\|  Host: h:22\nLog file: ") + QRegularExpression::escape(path) +
            QStringLiteral("\n\nafter\n\\[SENT\\] ls\nlisting\n\n=== Session ended: ") + kStamp +
            QStringLiteral(" ===\n$"));
        EXPECT_TRUE(expected.match(text).hasMatch()) << text.toStdString();
    }
}

TEST(SessionLogTest, AFileGoneWhenTheSessionEndsIsNotMadeForTheEndMarkerAlone) {
    TempHome home;
    const QString dir = SessionLog::ensureDirectory();
    auto log = SessionLog::open(dir, QStringLiteral("Box"), QStringLiteral("Box"), QStringLiteral("h"), 22);
    log->writeOutput("before\n");
    EXPECT_EQ(await(SshService::deleteAllLogs()), 1);
    log->close();
    // The file deleted before close is not created again just to hold the end marker.
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Box.log")));
}
