/*
 * Runs the SFTP client that SshConnection opens against a real sshd, whose sftp subsystem is
 * OpenSSH's sftp-server. The tests cover failure status codes and messages, attributes read and
 * set by path and by handle, rename over an existing file, and the size limit of readAll. One sshd
 * serves the whole suite. Each test logs in afresh, opens its own SFTP session and works only
 * inside a directory named after the test, which TearDown deletes. put and get wrap the open,
 * write or read, close sequence, and statusOf turns a thrown SftpError into a number that the case
 * tables can compare.
 */
#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

// The SFTP client against OpenSSH's own sftp-server.

namespace {

class SftpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Started once for all tests in the suite and shared through the static pointer; the
        // config line is what makes this sshd serve the sftp subsystem.
        sshd = new SshdFixture({.config = {QStringLiteral("Subsystem sftp /usr/lib/openssh/sftp-server")}});
    }
    static void TearDownTestSuite() {
        // Deleting the fixture stops the shared sshd; clearing the pointer keeps a later use from
        // reaching a deleted object.
        delete sshd;
        sshd = nullptr;
    }

    void SetUp() override {
        // The skip comes before any connection, so dir stays empty and TearDown returns without
        // running rm.
        if (!SshdFixture::runningAsRoot()) {
            GTEST_SKIP() << "needs the throwaway user (root): never a real home";
        }
        connection = std::make_unique<SshConnection>();
        // Each step needs the one before it: authentication needs the connected session, and
        // openSftp needs the authenticated one.
        await(connection->connectTo(sshd->host(), sshd->port()));
        await(connection->authenticate(sshd->user().name, SshCredentials{sshd->clientKey().privateKey, {}}));
        sftp = await(connection->openSftp());
        // The server's answer for "." is the login's home, so the directory is absolute and
        // carries the test's name; no two tests share files.
        dir = await(sftp->realPath(QStringLiteral("."))) + QStringLiteral("/sftp-client-test-") +
              QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
        await(sftp->mkdir(dir, 0700));
    }

    void TearDown() override {
        // The session goes first, while the connection member it came from is still alive.
        sftp.reset();
        if (dir.isEmpty()) {
            return;
        }
        // Removed with a local rm, not over SFTP, so a test that broke its session still leaves
        // nothing behind; "--" stops a path that starts with a dash from being read as an option.
        runProgram(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), dir});
    }

    void put(const QString &path, const QByteArray &content, int mode = 0644) {
        // Truncate makes put replace any earlier content of the file; mode takes effect only when
        // the file is created.
        auto file = await(sftp->open(path, SftpOpenMode::Write | SftpOpenMode::Create | SftpOpenMode::Truncate, mode));
        await(sftp->write(file, content));
        await(sftp->close(file));
    }

    QByteArray get(const QString &path) {
        auto file = await(sftp->open(path, SftpOpenMode::Read));
        const QByteArray content = await(sftp->readAll(file));
        await(sftp->close(file));
        return content;
    }

    static mode_t localMode(const QString &path) {
        // lstat reports a symlink's own mode, not its target's; 0 means the call failed, since no
        // existing file has all mode bits clear.
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
    }

    TempHome home;
    std::unique_ptr<SshConnection> connection;
    std::unique_ptr<SftpClient> sftp;
    QString dir;
    static SshdFixture *sshd;
};

SshdFixture *SftpClientTest::sshd = nullptr;

// The status code of the failure of `call`, or -1 when it did not fail with
// an SftpError.
template <typename Fn>
qint64 statusOf(Fn call, QString *text = nullptr) {
    // A call that returns normally, or one that throws anything other than SftpError, gives -1, so
    // a test that expects a status code fails instead of crashing.
    try {
        call();
    } catch (const SftpError &error) {
        if (text) {
            *text = error.message();
        }
        // Widened to qint64 so the -1 sentinel cannot collide with any quint32 status.
        return error.statusCode();
    } catch (...) {
    }
    return -1;
}

TEST_F(SftpClientTest, FailuresCarryTheServersStatusCode) {
    // Mode 0000 makes the file unreadable even to its owner, which the PermissionDenied check at
    // the end needs; its mere existence makes the mkdir case fail.
    put(dir + QStringLiteral("/locked"), "x", 0000);
    struct Case {
        const char *what;
        std::function<void()> call;
        quint32 status;
        QString text;
    };
    const QString missing = dir + QStringLiteral("/missing");
    // Each case pairs a call that must fail with the status the server sends and the text the
    // error carries.
    const std::vector<Case> cases = {
        {"stat", [&] { await(sftp->stat(missing)); }, SftpError::NoSuchFile, QStringLiteral("No such file")},
        {"lstat", [&] { await(sftp->lstat(missing)); }, SftpError::NoSuchFile, QStringLiteral("No such file")},
        {"open", [&] { await(sftp->open(missing, SftpOpenMode::Read)); }, SftpError::NoSuchFile,
         QStringLiteral("No such file")},
        {"remove", [&] { await(sftp->remove(missing)); }, SftpError::NoSuchFile, QStringLiteral("No such file")},
        {"rename", [&] { await(sftp->rename(missing, dir + QStringLiteral("/b"))); }, SftpError::NoSuchFile,
         QStringLiteral("No such file")},
        {"list", [&] { await(sftp->list(missing)); }, SftpError::NoSuchFile, QStringLiteral("No such file")},
        {"mkdir over a file", [&] { await(sftp->mkdir(dir + QStringLiteral("/locked"))); }, SftpError::Failure,
         QStringLiteral("Failure")},
    };
    for (const Case &c : cases) {
        QString text;
        EXPECT_EQ(statusOf(c.call, &text), qint64(c.status)) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
    // Root is not held back by file modes, so the 0000 file is refused only when the sshd's user
    // is an ordinary one.
    if (sshd->user().uid != 0) {
        EXPECT_EQ(statusOf([&] { await(sftp->open(dir + QStringLiteral("/locked"), SftpOpenMode::Read)); }),
                  qint64(SftpError::PermissionDenied));
    }
}

TEST_F(SftpClientTest, StatLstatFstatAndFsetstat) {
    const QString path = dir + QStringLiteral("/data");
    const QByteArray content = patternBytes(70000);
    put(path, content, 0644);
    const QByteArray link = QFile::encodeName(dir + QStringLiteral("/link"));
    // The link is made on the local filesystem, which is also the server's, because the sshd runs
    // on this host.
    ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), link.constData()), 0);

    const SftpAttributes viaPath = await(sftp->stat(path));
    EXPECT_TRUE(viaPath.isRegularFile());
    EXPECT_EQ(viaPath.size, quint64(content.size()));
    // permissions is dereferenced on the expectation that a stat reply carries it; masking with
    // 07777 drops the file-type bits, so 0100644 gives 0644.
    EXPECT_EQ(*viaPath.permissions & 07777, 0644u);
    EXPECT_TRUE(viaPath.modified.has_value());
    // stat follows the link to the regular file, while lstat reports the link itself.
    EXPECT_TRUE(await(sftp->stat(dir + QStringLiteral("/link"))).isRegularFile());
    EXPECT_TRUE(await(sftp->lstat(dir + QStringLiteral("/link"))).isSymlink());
    EXPECT_TRUE(await(sftp->stat(dir)).isDirectory());

    // A file created 0600 over a umask, then set again by handle.
    auto file = await(sftp->open(dir + QStringLiteral("/secret"),
                                 SftpOpenMode::Write | SftpOpenMode::Create | SftpOpenMode::Exclusive, 0644));
    // Only permissions is filled in, so fsetstat is asked to change the mode and nothing else.
    SftpAttributes mode;
    mode.permissions = 0600;
    await(sftp->fsetstat(file, mode));
    await(sftp->write(file, "token"));
    // canFsync is true only when the server offered the fsync extension, and the fsync call below
    // depends on it.
    ASSERT_TRUE(sftp->canFsync());
    await(sftp->fsync(file));
    const SftpAttributes viaHandle = await(sftp->fstat(file));
    EXPECT_EQ(viaHandle.size, 5u);
    EXPECT_EQ(*viaHandle.permissions & 07777, 0600u);
    await(sftp->close(file));
    // Checked again with lstat on the file itself, so the mode is seen on disk and not only in the
    // server's reply.
    EXPECT_EQ(localMode(dir + QStringLiteral("/secret")) & 07777, 0600u);
    // Exclusive creation refuses an existing file.
    EXPECT_EQ(statusOf([&] {
                  // With Exclusive, opening an existing file answers with the generic Failure
                  // status, not a distinct code.
                  await(sftp->open(dir + QStringLiteral("/secret"),
                                   SftpOpenMode::Write | SftpOpenMode::Create | SftpOpenMode::Exclusive, 0600));
              }),
              qint64(SftpError::Failure));
}

TEST_F(SftpClientTest, RenameReplacesTheTargetAndRemoveDeletes) {
    // The replacing rename below depends on this flag; OpenSSH's server offers it.
    ASSERT_TRUE(sftp->renameReplaces());
    const QString target = dir + QStringLiteral("/projects.json");
    const QString temporary = dir + QStringLiteral("/.projects.json.tmp");
    put(target, "old");
    put(temporary, "new");
    // The temporary file takes the target's name in one step, so a reader sees either the old
    // content or the new, never a partial file.
    await(sftp->rename(temporary, target));
    EXPECT_EQ(get(target), QByteArray("new"));
    EXPECT_EQ(statusOf([&] { await(sftp->stat(temporary)); }), qint64(SftpError::NoSuchFile));

    await(sftp->remove(target));
    EXPECT_EQ(statusOf([&] { await(sftp->stat(target)); }), qint64(SftpError::NoSuchFile));
    // Once the target is removed the directory lists as empty, so list leaves out "." and "..".
    EXPECT_TRUE(await(sftp->list(dir)).isEmpty());
}

TEST_F(SftpClientTest, ReadAllStopsAtItsLimit) {
    const QString path = dir + QStringLiteral("/data");
    // 3 * 1024 * 1024 + 5 = 3145733 bytes, which lets the limits sit one byte on either side of
    // the exact size.
    const QByteArray content = patternBytes(3 * 1024 * 1024 + 5);
    put(path, content);
    struct Case {
        qint64 limit;
        bool fits;
    };
    // A limit equal to the size, or one more, fits; one less, or zero, throws SftpTooLargeError
    // carrying that limit. For example, a limit of 3145732 against 3145733 bytes throws.
    for (const Case &c : {Case{content.size(), true}, Case{content.size() + 1, true}, Case{content.size() - 1, false},
                          Case{0, false}}) {
        // A fresh handle for each case, because reading moves the handle's offset.
        auto file = await(sftp->open(path, SftpOpenMode::Read));
        try {
            const QByteArray all = await(sftp->readAll(file, c.limit));
            EXPECT_TRUE(c.fits) << c.limit;
            EXPECT_TRUE(all == content) << c.limit;
        } catch (const SftpTooLargeError &error) {
            EXPECT_FALSE(c.fits) << c.limit;
            EXPECT_EQ(error.limit(), c.limit);
        }
        // Reached on both paths, so a thrown limit still closes the handle.
        await(sftp->close(file));
    }
    put(dir + QStringLiteral("/empty"), {});
    // An empty file reads back as empty data, not as a failure.
    EXPECT_TRUE(get(dir + QStringLiteral("/empty")).isEmpty());

    // A file without an end: the limit is what stops it.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(dir + QStringLiteral("/zero")).constData()), 0);
    // stat follows the link to a character device, which is not a regular file, so no size bounds
    // the read.
    EXPECT_FALSE(await(sftp->stat(dir + QStringLiteral("/zero"))).isRegularFile());
    auto zero = await(sftp->open(dir + QStringLiteral("/zero"), SftpOpenMode::Read));
    // /dev/zero never reaches end of file, so only the 2 MiB limit can end readAll.
    EXPECT_THROW(await(sftp->readAll(zero, 2 * 1024 * 1024)), SftpTooLargeError);
    await(sftp->close(zero));
}

} // namespace
