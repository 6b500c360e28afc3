#include "lib/files/atomic_file.h"

#include "lib/async/errors.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString &path) {
    struct stat info;
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QByteArray contentOf(const QString &path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void put(const QString &path, const QByteArray &data, mode_t mode) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Sets the process umask for one test.
class Umask {
public:
    explicit Umask(mode_t mask) : _old(::umask(mask)) {}
    ~Umask() { ::umask(_old); }

private:
    mode_t _old;
};

class AtomicFileTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return _dir.filePath(name); }
    QStringList entries() const {
        return QDir(_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    }
    QTemporaryDir _dir;
};

TEST_F(AtomicFileTest, WritesWithExactModeAndReplacesWholeFiles) {
    Umask open(0);
    const QString file = path("secrets.json");
    atomic_file::writeFile(file, "first");
    EXPECT_EQ(contentOf(file), "first");
    EXPECT_EQ(modeOf(file), 0600u);

    put(file, "a much longer old content that must not shine through", 0644);
    atomic_file::writeFile(file, "new");
    EXPECT_EQ(contentOf(file), "new");
    EXPECT_EQ(modeOf(file), 0600u);

    atomic_file::writeFile(file, QByteArray());
    EXPECT_EQ(contentOf(file), "");
    atomic_file::writeFile(path("settings"), "x", 0640);
    EXPECT_EQ(modeOf(path("settings")), 0640u);
    EXPECT_EQ(entries(), QStringList({"secrets.json", "settings"}));  // no temporary files left
}

TEST_F(AtomicFileTest, ReadsRegularFilesOnly) {
    EXPECT_EQ(atomic_file::readFile(path("missing")), std::nullopt);
    EXPECT_EQ(atomic_file::readFile(path("no/such/dir/file")), std::nullopt);

    QByteArray big(300000, 'x');
    big[123456] = '\0';
    put(path("big"), big, 0600);
    EXPECT_EQ(atomic_file::readFile(path("big")), big);

    ASSERT_EQ(::symlink(QFile::encodeName(path("big")).constData(), QFile::encodeName(path("link")).constData()), 0);
    ASSERT_TRUE(QDir(_dir.path()).mkdir("folder"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    put(path("plain"), "x", 0600);
    for (const char *name : {"link", "folder", "fifo", "plain/child"}) {
        try {
            atomic_file::readFile(path(name));
            ADD_FAILURE() << name << " was read";
        } catch (const Error &error) {
            EXPECT_TRUE(error.message().contains(path(name))) << error.message().toStdString();
        }
    }
}

TEST_F(AtomicFileTest, ReplacesASymbolicLinkWithoutFollowingIt) {
    const QString elsewhere = path("elsewhere");
    put(elsewhere, "keep me", 0644);
    const QString file = path("credentials.json");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(file).constData()), 0);

    atomic_file::writeFile(file, "mine");
    EXPECT_EQ(contentOf(elsewhere), "keep me");
    EXPECT_EQ(modeOf(elsewhere), 0644u);
    EXPECT_EQ(QFileInfo(file).isSymLink(), false);
    EXPECT_EQ(contentOf(file), "mine");
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFileAndNoTraces) {
    const QString file = path("credentials.json");
    put(file, "old content", 0600);

    // A file size limit makes the write fail part way, as a full disk would.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString message;
    try {
        atomic_file::writeFile(file, "new content that does not fit");
    } catch (const Error &error) {
        message = error.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message, "Cannot write '" + file + "': File too large");
    EXPECT_EQ(contentOf(file), "old content");
    EXPECT_EQ(entries(), QStringList({"credentials.json"}));

    // A directory in the way, and a missing directory, are errors too.
    ASSERT_TRUE(QDir(_dir.path()).mkpath("taken/inside"));
    EXPECT_THROW(atomic_file::writeFile(path("taken"), "x"), Error);
    EXPECT_THROW(atomic_file::writeFile(path("absent/file"), "x"), Error);
    EXPECT_EQ(entries(), QStringList({"credentials.json", "taken"}));
}

TEST_F(AtomicFileTest, MakesMissingDirectoriesPrivate) {
    Umask open(0);
    const QString existing = path("existing");
    ASSERT_TRUE(QDir(_dir.path()).mkdir("existing"));
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0755), 0);

    atomic_file::makeDirectories(existing + "/.config/quorvane/");
    EXPECT_EQ(modeOf(existing), 0755u);
    EXPECT_EQ(modeOf(existing + "/.config"), 0700u);
    EXPECT_EQ(modeOf(existing + "/.config/quorvane"), 0700u);
    atomic_file::makeDirectories(existing + "/.config/quorvane");  // nothing to do

    put(path("file"), "x", 0600);
    try {
        atomic_file::makeDirectories(path("file") + "/sub");
        ADD_FAILURE() << "made a directory below a file";
    } catch (const Error &error) {
        EXPECT_EQ(error.message(), "Cannot create directory '" + path("file") + "': Not a directory");
    }
}

TEST_F(AtomicFileTest, MovesUnusableFilesAsideUnderFreshNames) {
    const QString file = path("credentials.json");
    put(file, "{broken", 0644);
    const QString first = atomic_file::moveAside(file);
    EXPECT_TRUE(first.startsWith(file + ".corrupt-")) << first.toStdString();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(contentOf(first), "{broken");
    EXPECT_EQ(modeOf(first), 0600u);

    // Within the same second the next one gets its own name.
    put(file, "second", 0600);
    const QString second = atomic_file::moveAside(file);
    const QString third = (put(file, "third", 0600), atomic_file::moveAside(file));
    EXPECT_NE(second, first);
    EXPECT_NE(third, second);
    EXPECT_EQ(contentOf(second), "second");
    EXPECT_EQ(contentOf(third), "third");

    // A symbolic link is moved as the link itself.
    put(path("target"), "target", 0644);
    ASSERT_EQ(::symlink("target", QFile::encodeName(file).constData()), 0);
    const QString link = atomic_file::moveAside(file);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(modeOf(path("target")), 0644u);

    EXPECT_THROW(atomic_file::moveAside(path("missing")), Error);
}


// What the writer processes of the crash test write: a header with the length
// of the payload and its pattern, so that a complete file can be told from a
// mixture or a cut one.
QByteArray payload(quint32 seed, int size) {
    QByteArray out = "len=" + QByteArray::number(size) + ";seed=" + QByteArray::number(seed) + ";";
    out.reserve(out.size() + size);
    for (int i = 0; i < size; ++i) {
        out.append(char('a' + (seed + quint32(i)) % 26));
    }
    return out;
}

bool isCompletePayload(const QByteArray &content) {
    const QList<QByteArray> fields = content.left(64).split(';');
    if (fields.size() < 3 || !fields[0].startsWith("len=") || !fields[1].startsWith("seed=")) {
        return false;
    }
    bool ok1 = false;
    bool ok2 = false;
    const int size = fields[0].mid(4).toInt(&ok1);
    const quint32 seed = fields[1].mid(5).toUInt(&ok2);
    return ok1 && ok2 && content == payload(seed, size);
}

// Runs this test program again as a writer that replaces `file` in a loop
// until it is killed; it says "writing" after its first write and exits with
// status 3 when a write fails.
class Writer {
public:
    Writer(const QString &file, bool named) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ATOMIC_FILE_WRITER"), file);
        env.insert(QStringLiteral("ATOMIC_FILE_WRITER_NAMED"), named ? QStringLiteral("1") : QStringLiteral("0"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=AtomicFileWriter.WritesUntilKilled")});
    }
    ~Writer() {
        _process.kill();
        _process.waitForFinished(-1);
    }
    bool waitUntilWriting() {
        if (!_process.waitForStarted(60000)) {
            ADD_FAILURE() << "writer: " << _process.errorString().toStdString();
            return false;
        }
        while (!_process.readAllStandardOutput().contains("writing")) {
            if (_process.state() != QProcess::Running || !_process.waitForReadyRead(60000)) {
                ADD_FAILURE() << "writer: " << _process.errorString().toStdString();
                return false;
            }
        }
        return true;
    }
    // Still at work: it has not ended (and so no write of it failed).
    bool running() { return !_process.waitForFinished(0) && _process.state() == QProcess::Running; }
    void kill() {
        _process.kill();
        _process.waitForFinished(-1);
    }

private:
    QProcess _process;
};

} // namespace

// The writer half of the crash test below; skipped when run on its own.
TEST(AtomicFileWriter, WritesUntilKilled) {
    const QString file = qEnvironmentVariable("ATOMIC_FILE_WRITER");
    if (file.isEmpty()) {
        GTEST_SKIP() << "run by AtomicFileTest.KilledWritersLeaveNoLastingCopyAndNeverRemoveAnotherWritersFile";
    }
    const bool named = qEnvironmentVariable("ATOMIC_FILE_WRITER_NAMED") == QLatin1String("1");
    for (quint64 n = 0;; ++n) {
        const quint32 seed = QRandomGenerator::global()->generate();
        const QByteArray data = payload(seed, 16384 + int(seed % 262144));
        try {
            if (named) {
                atomic_file::writeFileThroughNamedTemporary(file, data);
            } else {
                atomic_file::writeFile(file, data);
            }
        } catch (const Error &error) {
            std::fprintf(stderr, "writer failed: %s\n", qPrintable(error.message()));
            std::_Exit(3);
        }
        if (n == 0) {
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
        }
    }
}

namespace {

// Leftovers of a crashed writer go with the next write of their file and at
// start-up; nothing else in the directory is touched.
TEST_F(AtomicFileTest, LeftoversOfCrashedWritersAreRemoved) {
    put(path("credentials.json"), "old", 0600);
    const QStringList leftovers = {".credentials.json.tmp-3k9x0a", ".credentials.json.tmp-z"};
    const QStringList ofAnotherFile = {".known_hosts.tmp-8f2"};
    const QStringList others = {".credentials.json.tmp-", ".credentials.json.tmp-a.b", ".credentials.json.tmp-ABC",
                                "credentials.json.tmp-abc", "credentials.json.corrupt-20260101-120000",
                                ".credentials.json.swp"};
    for (const QString &name : leftovers + ofAnotherFile + others) {
        put(path(name), "secret", 0600);
    }
    ASSERT_TRUE(QDir(_dir.path()).mkdir(".credentials.json.tmp-dir"));
    ASSERT_EQ(::symlink("credentials.json", QFile::encodeName(path(".credentials.json.tmp-link")).constData()), 0);
    QStringList kept = ofAnotherFile + others;
    kept << "credentials.json" << ".credentials.json.tmp-dir" << ".credentials.json.tmp-link";
    kept.sort();

    atomic_file::writeFile(path("credentials.json"), "new");
    EXPECT_EQ(entries(), kept);
    EXPECT_EQ(contentOf(path("credentials.json")), "new");

    // At start-up: the temporaries of every file.
    put(path(".credentials.json.tmp-77"), "secret", 0600);
    atomic_file::removeLeftovers(_dir.path());
    kept.removeOne(ofAnotherFile[0]);
    EXPECT_EQ(entries(), kept);
    EXPECT_NO_THROW(atomic_file::removeLeftovers(path("missing")));
}

// A temporary whose writer is still at work stays: the next write waits for
// the writer's lock on the directory instead of removing its file.
TEST_F(AtomicFileTest, AWriterInFlightKeepsItsTemporary) {
    const int dir = ::open(QFile::encodeName(_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(::flock(dir, LOCK_EX), 0);
    put(path(".file.tmp-inflight"), "partial", 0600);
    std::atomic<bool> done = false;
    std::thread other([&] {
        atomic_file::writeFile(path("file"), "other");
        done = true;
    });
    // The other write cannot finish while the writer in flight holds the lock.
    for (int i = 0; i < 50 && !done; ++i) {
        std::this_thread::yield();
        ::usleep(1000);
    }
    EXPECT_FALSE(done);
    EXPECT_TRUE(QFile::exists(path(".file.tmp-inflight")));
    ::close(dir);  // the writer in flight ends (or dies) and its lock goes
    other.join();
    EXPECT_EQ(entries(), QStringList{"file"});
}

// Writers killed at random moments, while another writer of the same file
// goes on: the survivor never fails (no writer removes another's file in
// flight), the file always holds one complete content, and after the next
// write nothing but the file is left.
TEST_F(AtomicFileTest, KilledWritersLeaveNoLastingCopyAndNeverRemoveAnotherWritersFile) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        const QString file = path(named ? "named.json" : "unnamed.json");
        Writer survivor(file, named);
        ASSERT_TRUE(survivor.waitUntilWriting());
        int leftoversSeen = 0;
        for (int round = 0; round < 25; ++round) {
            Writer victim(file, named);
            ASSERT_TRUE(victim.waitUntilWriting());
            ::usleep(QRandomGenerator::global()->bounded(20000));
            ASSERT_TRUE(victim.running()) << "a write failed in round " << round;
            victim.kill();
            leftoversSeen = std::max(leftoversSeen, int(entries().size()) - 1);
        }
        ASSERT_TRUE(survivor.running()) << "the surviving writer failed";
        survivor.kill();
        const std::optional<QByteArray> content = atomic_file::readFile(file);
        ASSERT_TRUE(content);
        EXPECT_TRUE(isCompletePayload(*content)) << content->left(64).toStdString();

        atomic_file::writeFile(file, "last");
        EXPECT_EQ(entries(), QStringList{QFileInfo(file).fileName()}) << leftoversSeen << " leftovers seen";
        QFile::remove(file);
    }
}

} // namespace
