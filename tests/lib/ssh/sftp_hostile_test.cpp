/*
 * Runs each misbehaving SFTP reply from the Perl script as one case of a parameterised test. Each
 * HostileCase pairs the script's case name with a check. The check receives a Session that holds
 * either the opened SftpClient or the message of why openSftp failed. The test body starts a
 * dedicated sshd for the case, logs in, opens SFTP and runs the check. It then compares the peak
 * resident size with the value taken before SFTP opened, and runs a command to show that the
 * connection still works. Every wait goes through within(), which ends the process instead of
 * letting a request that gets no answer hang the run.
 */
#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <functional>

// SFTP replies that a buggy or hostile server sends, served by a small script
// as the test sshd's "sftp" subsystem. Each case runs in a process of its own
// (one test each): the client gives a clear error or correct data, stays
// within bounded memory and time, and the connection works afterwards.

using namespace std::chrono_literals;

namespace {

// Like await(), but a request that never ends fails the case at once
// instead of hanging it (its coroutine still refers to the test's locals).
template <typename T>
T within(QCoro::Task<T> task) {
    // capture and captureVoid hand the task over together with pointers to value and completion;
    // the loop below waits for completion.done.
    event_loop_detail::Completion completion;
    // std::optional<void> is ill-formed, so for a void task an unused optional<int> takes its
    // place.
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
    if constexpr (std::is_void_v<T>) {
        event_loop_detail::captureVoid(std::move(task), &completion);
    } else {
        event_loop_detail::capture<T>(std::move(task), &value, &completion);
    }
    // runUntil returns false when 60 s pass before completion.done becomes true.
    if (!runUntil([&] { return completion.done; }, 60s)) {
        std::fprintf(stderr, "no answer within 60 s\n");
        std::fflush(stderr);
        // _Exit skips destructors and atexit handlers, so nothing unwinds while the abandoned
        // request is still pending; stderr is flushed first because _Exit does not flush it.
        std::_Exit(1);
    }
    if (completion.error) {
        // Rethrown as it was thrown, so failureOf sees the client's own Error type and its
        // message.
        std::rethrow_exception(completion.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*value);
    }
}

// The message of the error `call` fails with; "(none)" when it succeeds.
QString failureOf(const std::function<void()> &call) {
    try {
        // Only Error and its subclasses are caught; any other exception escapes and fails the
        // case.
        call();
    } catch (const Error &error) {
        return error.message();
    }
    return QStringLiteral("(none)");
}

// The process's peak resident size in KiB.
qint64 peakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    // The line reads like "VmHWM:   12345 kB": mid(6) drops the label, and trimming and splitting
    // on spaces leaves "12345" first.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    // 0 when no VmHWM line is present.
    return 0;
}

struct Session {
    // Not owned: it points at the connection in the test body, which outlives the Session.
    SshConnection *connection = nullptr;
    std::unique_ptr<SftpClient> sftp;
    QString openFailure; // why openSftp() failed, empty when it did not
};

// name is both the argument passed to the script and the name gtest gives the case.
struct HostileCase {
    const char *name;
    std::function<void(Session &)> check;
};

// The "message" text is expected when the packet framing or the version exchange is bad; the
// "reply" text is expected when an answer to a request is cut short or out of range.
const QString malformedReply = QStringLiteral("Malformed SFTP reply");
const QString malformedMessage = QStringLiteral("Malformed SFTP message");
const QString unexpectedReply = QStringLiteral("Unexpected SFTP reply");
const QString sessionClosed = QStringLiteral("SFTP session closed");

// Records a non-fatal failure and reports whether to go on, so a check stops without touching a
// null sftp.
bool opens(Session &s) {
    EXPECT_TRUE(s.sftp) << "openSftp failed: " << s.openFailure.toStdString();
    return s.sftp != nullptr;
}

std::shared_ptr<SftpFile> openFile(Session &s) {
    return within(s.sftp->open(QStringLiteral("/home/hostile/file"), SftpOpenMode::Read));
}

void realPathFails(Session &s, const QString &text) {
    if (!opens(s)) {
        return;
    }
    EXPECT_EQ(failureOf([&] { within(s.sftp->realPath(QStringLiteral("."))); }), text);
}

void listFails(Session &s, const QString &text) {
    if (!opens(s)) {
        return;
    }
    EXPECT_EQ(failureOf([&] { within(s.sftp->list(QStringLiteral("/home/hostile/agents"))); }), text);
}

// Each entry's name chooses how the script answers, and its check states what the client must then
// report.
const HostileCase cases[] = {
    {"zero_length", [](Session &s) { realPathFails(s, malformedMessage); }},
    {"huge_length", [](Session &s) { realPathFails(s, malformedMessage); }},
    {"big_extensions", [](Session &s) { EXPECT_EQ(s.openFailure, malformedMessage); }},
    {"version_truncated", [](Session &s) { EXPECT_EQ(s.openFailure, malformedMessage); }},
    {"not_version", [](Session &s) { EXPECT_EQ(s.openFailure, QStringLiteral("Unexpected SFTP message")); }},
    {"nothing_at_all", [](Session &s) { EXPECT_EQ(s.openFailure, sessionClosed); }},
    {"exit_after_version",
     [](Session &s) {
         // Gone before or after the session counts as open: either way closed.
         if (s.sftp) {
             // The session opened, so the script's exit surfaces on the first request.
             realPathFails(s, sessionClosed);
         } else {
             // The script exited during the open, so the open itself reports the closed session.
             EXPECT_EQ(s.openFailure, sessionClosed);
         }
     }},
    {"exit_mid_packet", [](Session &s) { realPathFails(s, sessionClosed); }},
    {"truncated_realpath", [](Session &s) { realPathFails(s, malformedReply); }},
    {"unknown_id", [](Session &s) { realPathFails(s, unexpectedReply); }},
    {"wrong_type",
     [](Session &s) {
         realPathFails(s, unexpectedReply);
         // realPathFails has already recorded why the open failed; returning here avoids a null
         // dereference.
         if (!s.sftp) {
             return;
         }
         // Only that request failed; the session goes on.
         EXPECT_EQ(within(s.sftp->realPath(QStringLiteral("."))), QStringLiteral("/home/hostile"));
     }},
    {"truncated_handle",
     [](Session &s) {
         if (!opens(s)) {
             return;
         }
         // Opening a file and opening a directory both return a handle reply, so the same
         // cut-short handle fails each of them.
         EXPECT_EQ(failureOf([&] { openFile(s); }), malformedReply);
         EXPECT_EQ(failureOf([&] { within(s.sftp->list(QStringLiteral("/home/hostile"))); }), malformedReply);
     }},
    {"big_handle",
     [](Session &s) {
         if (!opens(s)) {
             return;
         }
         EXPECT_EQ(failureOf([&] { openFile(s); }), malformedReply);
     }},
    {"truncated_entry", [](Session &s) { listFails(s, malformedReply); }},
    {"huge_count", [](Session &s) { listFails(s, malformedReply); }},
    {"odd_names",
     [](Session &s) {
         if (!opens(s)) {
             return;
         }
         // Only names that are one path component come through.
         const QList<SftpEntry> entries = within(s.sftp->list(QStringLiteral("/home/hostile/agents")));
         // ASSERT, so entries[0] is only read when there is exactly one entry.
         ASSERT_EQ(entries.size(), 1);
         EXPECT_EQ(entries[0].name, QStringLiteral("agent.json"));
     }},
    {"status_no_code",
     [](Session &s) {
         if (!opens(s)) {
             return;
         }
         // Each of these requests is answered with a status reply that lacks its code, which
         // counts as malformed whichever request it answers.
         EXPECT_EQ(failureOf([&] { within(s.sftp->mkdir(QStringLiteral("/home/hostile/.quorvane"), 0700)); }),
                   malformedReply);
         // open still succeeds in this case, so the handle is valid for the write and close below.
         auto file = openFile(s);
         EXPECT_EQ(failureOf([&] { within(s.sftp->write(file, "data")); }), malformedReply);
         EXPECT_EQ(failureOf([&] { within(s.sftp->close(file)); }), malformedReply);
         EXPECT_EQ(failureOf([&] { within(s.sftp->remove(QStringLiteral("/home/hostile/x"))); }), malformedReply);
     }},
    {"data_too_long",
     [](Session &s) {
         if (!opens(s)) {
             return;
         }
         auto file = openFile(s);
         EXPECT_EQ(failureOf([&] { within(s.sftp->read(file, 10)); }),
                   QStringLiteral("SFTP server sent more data than asked for"));
         // The rejected read leaves the offset at 0, so a later read would start from the same
         // place.
         EXPECT_EQ(file->offset, 0u);
     }},
    {"endless_data",
     [](Session &s) {
         if (!opens(s)) {
             return;
         }
         auto file = openFile(s);
         EXPECT_EQ(failureOf([&] { within(s.sftp->readAll(file, 1024 * 1024)); }), unexpectedReply);
     }},
    {"plain_rename",
     [](Session &s) {
         if (!opens(s)) {
             return;
         }
         // The server advertised no extensions, so both flags are false and rename must use the
         // plain request.
         EXPECT_TRUE(s.sftp->extensions().isEmpty());
         EXPECT_FALSE(s.sftp->renameReplaces());
         EXPECT_FALSE(s.sftp->canFsync());
         // The plain request, not the extension the server did not offer.
         within(s.sftp->rename(QStringLiteral("/home/hostile/a"), QStringLiteral("/home/hostile/b")));
         auto file = openFile(s);
         try {
             within(s.sftp->fsync(file));
             // ADD_FAILURE records the failure and continues; reaching it means fsync returned
             // without throwing.
             ADD_FAILURE() << "fsync without the extension succeeded";
         } catch (const SftpError &error) {
             // The failure has to be an SftpError with the Unsupported status, not a protocol
             // error or some other exception.
             EXPECT_EQ(error.statusCode(), quint32(SftpError::Unsupported));
         }
     }},
    {"many_extensions",
     [](Session &s) {
         if (!opens(s)) {
             return;
         }
         // All 64 advertised extensions are kept, unlike big_extensions, where an oversized list
         // makes the open fail.
         EXPECT_EQ(s.sftp->extensions().size(), 64);
         EXPECT_TRUE(s.sftp->renameReplaces());
         EXPECT_TRUE(s.sftp->canFsync());
         within(s.sftp->rename(QStringLiteral("/home/hostile/a"), QStringLiteral("/home/hostile/b")));
     }},
};

// gtest finds this overload by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const HostileCase &c, std::ostream *out) { *out << c.name; }

class SftpHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(SftpHostileTest, ClearErrorOrCorrectDataAndTheConnectionGoesOn) {
    if (!SshdFixture::runningAsRoot()) {
        GTEST_SKIP() << "needs the throwaway user (root)";
    }
    TempHome home;
    // The script lives in the source tree, and the path is built from the source-directory macro.
    const QString script = QStringLiteral(QUORVANE_SOURCE_DIR "/tests/lib/ssh/hostile_sftp_server.pl");
    // A dedicated sshd for each case: its sftp subsystem runs the script with the case name as its
    // second argument.
    SshdFixture sshd({.config = {QStringLiteral("Subsystem sftp /usr/bin/perl %1 %2")
                                     .arg(script, QString::fromLatin1(GetParam().name))}});
    SshConnection connection;
    within(connection.connectTo(sshd.host(), sshd.port()));
    within(connection.authenticate(sshd.user().name, SshCredentials{sshd.clientKey().privateKey, {}}));

    // Taken after login, so only the SFTP work counts against the allowance below.
    const qint64 peakBefore = peakKiB();
    Session session;
    session.connection = &connection;
    try {
        // For some cases a failing openSftp is the expected outcome; catching it lets the check
        // compare the message.
        session.sftp = within(connection.openSftp());
    } catch (const Error &error) {
        session.openFailure = error.message();
    }
    GetParam().check(session);
    // The SFTP client is released before the connection checks, so the command below runs without
    // it.
    session.sftp.reset();
    // VmHWM only rises, so the difference is how much the peak grew during the case; 64 * 1024 KiB
    // is 64 MiB.
    EXPECT_LT(peakKiB() - peakBefore, 64 * 1024) << "KiB more at the peak";

    // closeReason is printed only when the expectation fails.
    EXPECT_FALSE(connection.isClosed()) << connection.closeReason().toStdString();
    EXPECT_EQ(within(connection.exec(QStringLiteral("echo still here"))).output, QByteArray("still here\n"));
}

INSTANTIATE_TEST_SUITE_P(Replies, SftpHostileTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<HostileCase> &info) {
                             // Names each test after its case, for example
                             // Replies/SftpHostileTest.ClearErrorOrCorrectDataAndTheConnectionGoesOn/zero_length.
                             return std::string(info.param.name);
                         });

} // namespace
