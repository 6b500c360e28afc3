// The vt-replay tool: recorded bytes in, the screen as text out.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <QFile>

namespace {

// What one run of the tool left behind: its exit code and everything it wrote to stdout and
// stderr.
struct ReplayRun {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

// Writes the bytes to a file in a temporary directory, which is removed when this returns, then
// runs the VT_REPLAY binary with the options followed by that file's path. EXPECT rather than
// ASSERT is used, so a failed write or a run past the 10 second limit still returns whatever the
// process produced.
ReplayRun replay(const QByteArray &bytes, const QStringList &options) {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("out.bin"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QProcess p;
    p.start(QStringLiteral(VT_REPLAY), options + QStringList{path});
    EXPECT_TRUE(p.waitForFinished(10000));
    return ReplayRun{p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

TEST(VtReplay, PrintsTheScreenAtTheGivenSize) {
    // At 8 columns "hello world" wraps after "hello wo" and leaves "rld" on the next row. The
    // escape sequences add no cells, so the second row reads "red bg". The final three-byte UTF-8
    // sequence prints back unchanged, followed by "!".
    ReplayRun r = replay("hello world\r\n\x1b[1;31mred\x1b[0m \x1b[48;5;200mbg\x1b[0m\r\n\xe4\xb8\xad!",
                   {QStringLiteral("--cols"), QStringLiteral("8"), QStringLiteral("--rows"), QStringLiteral("4")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.toStdString(), "hello wo\nrld\nred bg\n\xe4\xb8\xad!\n");
}

TEST(VtReplay, ShowsContinuationMarksAttributesAndCursor) {
    ReplayRun r = replay("hello world\r\n\x1b[1;31mred\x1b[0m \x1b[48;5;200;3mbg\x1b[0m \x1b[38;2;1;2;255mx",
                   {QStringLiteral("--cols"), QStringLiteral("8"), QStringLiteral("--rows"), QStringLiteral("3"),
                    QStringLiteral("--wrapped"), QStringLiteral("--attrs"), QStringLiteral("--cursor")});
    EXPECT_EQ(r.exitCode, 0);
    // With --wrapped, each row gets a two-character prefix, and "+" marks a row that continues the
    // one above. The attribute runs give first and last columns inclusive, so "red" is @0-2. The
    // cursor line follows the "x", which sits in column 7, the last of 8 columns.
    EXPECT_EQ(r.out.toStdString(),
              "  hello wo\n"
              "+ rld\n"
              "  red bg x\n"
              "  @0-2 fg=1 bg=default bold\n"
              "  @4-5 fg=default bg=200 italic\n"
              "  @7-7 fg=#0102ff bg=default\n"
              "cursor 2,7, pending\n");
}

TEST(VtReplay, RejectsBadArguments) {
    // Zero columns and an unknown option both exit with 2.
    EXPECT_EQ(replay("x", {QStringLiteral("--cols"), QStringLiteral("0")}).exitCode, 2);
    EXPECT_EQ(replay("x", {QStringLiteral("--bogus")}).exitCode, 2);
    // This case runs the binary directly, because replay always appends a file that exists. An
    // input that cannot be opened exits with 1 and reports "cannot open" on stderr.
    QProcess p;
    p.start(QStringLiteral(VT_REPLAY), {QStringLiteral("/nonexistent/file")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("cannot open"));
}

} // namespace
