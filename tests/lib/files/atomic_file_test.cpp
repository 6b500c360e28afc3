#include "lib/files/atomic_file.h"

#include "lib/async/errors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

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

} // namespace
