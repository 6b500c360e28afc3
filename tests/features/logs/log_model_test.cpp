/*
 * Table tests for the log model's free functions: which agent base owns a log file name, the slug
 * part and project that name carries, splitting a log text into sessions with their byte ranges,
 * cleaning terminal control sequences out of a body, removing one session by its start (also
 * through a streaming remover fed in pieces), and formatting a timestamp. All times come from
 * fixed parts that differ only in minute and microsecond. The session texts are built from the
 * same start, end and header lines the parser looks for, so each row's expected value can be
 * traced from its input.
 */
#include "features/logs/log_model.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Every stamp falls on the same day and hour at 5 seconds past the given minute. The microsecond
// lets two starts differ below a second, as the remover rows need.
Timestamp at(int minute, int microsecond = 0) { return Timestamp::fromParts(2025, 3, 7, 9, minute, 5, microsecond); }
QString startLine(int minute, int microsecond = 0) {
    return QStringLiteral("=== Session started: ") + at(minute, microsecond).toString() + QStringLiteral(" ===");
}
QString endLine(int minute) { return QStringLiteral("=== Session ended: ") + at(minute).toString() + QStringLiteral(" ==="); }
// This is the header the parser skips after a start line: an Agent line, a Log file line and a
// blank line.
QString header() { return QStringLiteral("Agent: Box  |  Host: h:22\nLog file: /l/Box.log\n\n"); }

Agent agentNamed(const QString &name, std::optional<QString> screen = std::nullopt) {
    Agent agent;
    agent.name = name;
    agent.screenName = screen;
    return agent;
}

} // namespace

TEST(LogModel, OwnerBaseSlugAndProject) {
    // The set holds an empty base too, yet Boxer.log and .log still map to no owner, so an empty
    // base alone claims nothing.
    const QSet<QString> bases{QStringLiteral("Box"), QStringLiteral("Box-web"), QString()};
    struct Row {
        const char *file;
        std::optional<QString> owner;
    };
    // Only names ending in .log are taken, and a base must be followed by .log or a dash. For
    // example, Box-web-x.log matches Box-web and then a dash, while Box-webx.log fails Box-web and
    // falls back to Box and a dash.
    const Row rows[] = {
        {"Box.log", QStringLiteral("Box")},
        {"Box-api.log", QStringLiteral("Box")},
        {"Box-web.log", QStringLiteral("Box-web")},    // the longer base owns it
        {"Box-web-x.log", QStringLiteral("Box-web")},
        {"Box-webx.log", QStringLiteral("Box")},       // "Box-web" needs a "-" after it
        {"Boxer.log", std::nullopt},
        {"Box.txt", std::nullopt},
        {"Box.log.old", std::nullopt},
        {".log", std::nullopt},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(logFileOwnerBase(QString::fromUtf8(row.file), bases), row.owner) << row.file;
    }

    // The slug part is what sits between the base's dash and .log. A file named just base.log has
    // none.
    EXPECT_EQ(logSlugPart(QStringLiteral("Box.log"), QStringLiteral("Box")), std::nullopt);
    EXPECT_EQ(logSlugPart(QStringLiteral("Box-my_app.log"), QStringLiteral("Box")), QStringLiteral("my_app"));

    Project app;
    app.name = QStringLiteral("My App");
    // The project slug has a space and the file's slug an underscore, and they still match, so the
    // slug is compared after sanitising. The project whose slug is left unset sits first in the
    // list and matches nothing.
    app.projectSlug = QStringLiteral("my app");
    Project none;
    none.name = QStringLiteral("No slug");
    const QList<Project> projects{none, app};
    EXPECT_EQ(logProjectName(QStringLiteral("my_app"), projects), QStringLiteral("My App"));
    EXPECT_EQ(logProjectName(QStringLiteral("other"), projects), std::nullopt);
    EXPECT_EQ(logProjectName(std::nullopt, projects), std::nullopt);

    // One sanitiser for file names and bases: the screen name is kept as
    // typed by the session key, then sanitised like the log file's name.
    EXPECT_EQ(logOwnBase(agentNamed(QStringLiteral("My Box"))), QStringLiteral("My_Box"));
    // A screen name wins over the name: the surrounding spaces go, the dot stays and the colon
    // becomes an underscore.
    EXPECT_EQ(logOwnBase(agentNamed(QStringLiteral("x"), QStringLiteral(" a.b:c "))), QStringLiteral("a.b_c"));
}

TEST(LogModel, ParseSessions) {
    struct Row {
        const char *name;
        QString text;
        QList<std::tuple<Timestamp, std::optional<Timestamp>, QString>> sessions;
    };
    // Each row gives a log text and the sessions expected from it as start, end (null while open)
    // and body. Bodies come back trimmed, as the first row's trailing blank line shows.
    const QList<Row> rows{
        {"complete session, header skipped",
         startLine(1) + '\n' + header() + "out 1\n[SENT] ls\n\n" + endLine(2) + '\n',
         {{at(1), at(2), QStringLiteral("out 1\n[SENT] ls")}}},
        {"lines outside sessions dropped",
         "before\n" + startLine(1) + '\n' + header() + "a\n" + endLine(2) + "\nbetween\n",
         {{at(1), at(2), QStringLiteral("a")}}},
        {"open session ends at the next start",
         startLine(1) + '\n' + header() + "a\n" + startLine(3) + '\n' + header() + "b\n" + endLine(4) + '\n',
         {{at(1), std::nullopt, QStringLiteral("a")}, {at(3), at(4), QStringLiteral("b")}}},
        {"unparsable start opens nothing, its end closes nothing",
         "=== Session started: yesterday ===\nhidden\n" + endLine(2) + '\n' + startLine(5) + "\nx\n",
         {{at(5), std::nullopt, QStringLiteral("x")}}},
        {"header ends at the first other line, which is kept",
         startLine(1) + "\nAgent: A\nfirst\nLog file: kept too\n",
         {{at(1), std::nullopt, QStringLiteral("first\nLog file: kept too")}}},
        {"unparsable end closes without an end",
         startLine(1) + "\nx\n=== Session ended: never ===\n",
         {{at(1), std::nullopt, QStringLiteral("x")}}},
        {"marker in the middle of a line is output", startLine(1) + "\nz " + endLine(2) + '\n',
         {{at(1), std::nullopt, "z " + endLine(2)}}},
        {"empty body", startLine(1) + '\n' + header() + endLine(1), {{at(1), at(1), QString()}}},
    };
    for (const Row &row : rows) {
        const QList<LogSession> sessions =
            parseLogSessions(row.text, QStringLiteral("Box-s.log"), QStringLiteral("s"), QStringLiteral("S"));
        ASSERT_EQ(sessions.size(), row.sessions.size()) << row.name;
        for (qsizetype i = 0; i < sessions.size(); ++i) {
            EXPECT_EQ(sessions[i].start, std::get<0>(row.sessions[i])) << row.name;
            EXPECT_EQ(sessions[i].end, std::get<1>(row.sessions[i])) << row.name;
            EXPECT_EQ(sessions[i].body, std::get<2>(row.sessions[i])) << row.name;
            EXPECT_EQ(sessions[i].fileName, QStringLiteral("Box-s.log"));
            EXPECT_EQ(sessions[i].projectSlug, QStringLiteral("s"));
            EXPECT_EQ(sessions[i].projectName, QStringLiteral("S"));
            // The byte range holds the same body.
            const QByteArray bytes = row.text.toUtf8();
            // bodyBegin and bodyEnd are byte offsets into the UTF-8 text, not character indices,
            // so the check slices the encoded bytes. The range may take in white space around the
            // body, hence the trim before comparing.
            EXPECT_EQ(QString::fromUtf8(bytes.mid(sessions[i].bodyBegin, sessions[i].bodyEnd - sessions[i].bodyBegin))
                          .trimmed(),
                      sessions[i].body)
                << row.name;
        }
    }
}

TEST(LogModel, CleanBody) {
    // Title sequences (OSC 0 and 2) become their title on a line of its own, ended by BEL or ESC
    // backslash. The hyperlink OSC 8 and colour CSI go entirely. CR LF and a lone CR become LF,
    // and runs of blank lines shrink to one. Control bytes go but tab stays. Charset selection,
    // cursor save and restore, and DCS strings are dropped. Markup-like text is left as it is.
    const QList<std::pair<QString, QString>> rows{
        {QStringLiteral("\x1b]0;my title\x07rest"), QStringLiteral("my title\nrest")},
        {QStringLiteral("\x1b]2;t2\x1b\\x"), QStringLiteral("t2\nx")},
        {QStringLiteral("\x1b[1;31mred\x1b[0m plain"), QStringLiteral("red plain")},
        {QStringLiteral("\x1b]8;;http://x\x07link"), QStringLiteral("link")},
        {QStringLiteral("a\r\nb\rc"), QStringLiteral("a\nb\nc")},
        {QStringLiteral("a\n\n\n\n\nb"), QStringLiteral("a\n\nb")},
        {QStringLiteral("bell\x07 tab\t del\x7f"), QStringLiteral("bell tab\t del")},
        {QStringLiteral("\x1b(Bx\x1b" "7y\x1b" "8"), QStringLiteral("xy")},
        {QStringLiteral("\x1bP1$r0m\x1b\\done"), QStringLiteral("done")},
        {QStringLiteral("<b>bold</b> <img src=/dev/zero>"), QStringLiteral("<b>bold</b> <img src=/dev/zero>")},
    };
    for (const auto &[input, expected] : rows) {
        EXPECT_EQ(cleanLogBody(input), expected) << input.toStdString();
    }
}

TEST(LogModel, RemoveSession) {
    // a and b are closed sessions running from minute 1 to 2 and from 3 to 4. openA has no end
    // line, so it reaches to the next start.
    const QString a = startLine(1) + '\n' + header() + "a\n" + endLine(2) + '\n';
    const QString b = startLine(3) + '\n' + header() + "b\n" + endLine(4) + '\n';
    const QString openA = startLine(1) + '\n' + header() + "a\n";
    struct Row {
        const char *name;
        QString text;
        Timestamp start;
        std::optional<QString> result;
    };
    // result is the text left after removing the session that starts at start, or null when no
    // session starts there. A lone session leaves an empty string, not null.
    const QList<Row> rows{
        {"first of two", a + b, at(1), b},
        {"second of two", a + b, at(3), a},
        {"only session leaves an empty text", a, at(1), QString()},
        {"no session with that start", a + b, at(9), std::nullopt},
        {"other microsecond is another session", a, at(1, 1), std::nullopt},
        {"open session ends at the next start", openA + b, at(1), b},
        {"two sessions with the same start both go", a + b + a, at(1), b},
        {"lines around are kept untrimmed", "pre\n" + a + "post\n", at(1), QStringLiteral("pre\npost\n")},
        {"white space only is empty", a + "  \n\n", at(1), QString()},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(removeSessionFromLog(row.text, row.start), row.result) << row.name;
    }
    // The same start written in UTC is the same instant.
    const QString utc = QStringLiteral("=== Session started: ") + at(1).toUtc().toString() + QStringLiteral(" ===\nx\n");
    // The start is matched as an instant, not as text, so a UTC rendering of minute 1 still
    // selects that session.
    EXPECT_EQ(removeSessionFromLog(utc + b, at(1)), b);

    // Fed in pieces of any size, the remover gives the same text.
    const QByteArray bytes = (a + b + "tail").toUtf8();
    for (int piece : {1, 3, 7, 64}) {
        LogSessionRemover remover(at(1));
        for (qsizetype i = 0; i < bytes.size(); i += piece) {
            // One-byte pieces split every marker. The last piece is shorter when the size is not a
            // multiple, e.g. seven-byte pieces of an n-byte text end with n mod 7 bytes.
            remover.feed(QByteArrayView(bytes).sliced(i, std::min<qsizetype>(piece, bytes.size() - i)));
        }
        // finish comes before takeOutput so bytes still held back, such as the unterminated tail,
        // reach the output.
        remover.finish();
        EXPECT_EQ(QString::fromUtf8(remover.takeOutput()), b + "tail") << piece;
    }
}

TEST(LogModel, FormatDateTime) {
    // Microseconds are dropped, not rounded, so 05.120347 shows as 05.
    EXPECT_EQ(formatLogDateTime(Timestamp::fromParts(2025, 3, 7, 9, 4, 5, 120347)), QStringLiteral("2025-03-07 09:04:05"));
    // Years are not padded to four digits: 987 stays 987.
    EXPECT_EQ(formatLogDateTime(Timestamp::fromParts(987, 12, 31, 23, 59, 59)), QStringLiteral("987-12-31 23:59:59"));
}
