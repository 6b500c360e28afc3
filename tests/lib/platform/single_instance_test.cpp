/*
 * Checks that SingleInstance lets only one object per directory claim First, and that later claims
 * on the same directory hand over and make the first one emit raiseRequested. It also covers
 * leftovers of a gone process and a lock holder that does not listen. Each test builds its
 * directory under its own QTemporaryDir, so tests never share a lock or a socket. runUntil turns
 * the event loop until the first object has seen each handover.
 */
#include "lib/platform/single_instance.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Gives the permission bits of the path itself, using lstat so a link is not followed, or 0 if the
// path cannot be read; a socket with mode S_IFSOCK|0600 gives 0600.
mode_t modeOf(const QString &path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A socket file that nobody listens on, as a copy that was killed leaves it.
void leaveDeadSocket(const QString &path) {
    // Binding creates the file on disk, and closing without listen leaves it there, so a later
    // connect to it is refused. The zeroed address keeps the path terminated as long as the path
    // is shorter than sun_path.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // Neither level below the temporary root exists yet, so claim() has to create them; the first
    // test checks that it makes the last one 0700.
    QString directory() const { return _root.filePath(QStringLiteral("home/.config/quorvane")); }
    QTemporaryDir _root;
};

} // namespace

TEST_F(SingleInstanceTest, ALaterStartHandsOverAndTheFirstIsAskedToComeForward) {
    SingleInstance first(directory());
    int raised = 0;
    QObject::connect(&first, &SingleInstance::raiseRequested, [&raised] { ++raised; });
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    EXPECT_EQ(modeOf(directory()), 0700u);
    EXPECT_EQ(modeOf(first.socketPath()) & 0777, 0600u);
    EXPECT_EQ(modeOf(first.lockPath()), 0600u);

    // Three later starts come in turn, and each must raise the first once more, so waiting for
    // raised == start shows one raise per handover.
    for (int start = 1; start <= 3; ++start) {
        SingleInstance later(directory());
        EXPECT_EQ(later.claim(std::chrono::seconds(60)), SingleInstance::Claim::HandedOver);
        EXPECT_TRUE(runUntil([&] { return raised == start; }, std::chrono::seconds(60))) << "start " << start;
    }
    // Events still queued after the loop could only add raises, so after flushing them the count
    // must still be exactly three.
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, 3);
}

TEST_F(SingleInstanceTest, CopiesOnDifferentDirectoriesDoNotSeeEachOther) {
    SingleInstance one(directory());
    SingleInstance other(_root.filePath(QStringLiteral("other/.config/quorvane")));
    EXPECT_EQ(one.claim(), SingleInstance::Claim::First);
    EXPECT_EQ(other.claim(), SingleInstance::Claim::First);
    EXPECT_NE(one.socketPath(), other.socketPath());
}

TEST_F(SingleInstanceTest, WhatAGoneCopyLeftIsTakenOver) {
    ASSERT_TRUE(QDir().mkpath(directory()));
    SingleInstance probe(directory());
    {
        // A lock file with content but no lock held on it, next to a dead socket, is what a killed
        // copy leaves; neither may block the next claim.
        QFile lock(probe.lockPath());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("4242\n");
    }
    leaveDeadSocket(probe.socketPath());

    SingleInstance next(directory());
    int raised = 0;
    QObject::connect(&next, &SingleInstance::raiseRequested, [&raised] { ++raised; });
    ASSERT_EQ(next.claim(std::chrono::seconds(60)), SingleInstance::Claim::First);
    // A handover to next shows that it replaced the dead socket with one that listens.
    SingleInstance later(directory());
    EXPECT_EQ(later.claim(std::chrono::seconds(60)), SingleInstance::Claim::HandedOver);
    EXPECT_TRUE(runUntil([&] { return raised == 1; }, std::chrono::seconds(60)));
}

TEST_F(SingleInstanceTest, AHolderThatDoesNotListenIsNoAnswerAndItsGoingFreesTheLock) {
    ASSERT_TRUE(QDir().mkpath(directory()));
    SingleInstance probe(directory());
    // A separate open file holds the exclusive flock, as another process would, with no socket to
    // answer.
    const int holder = ::open(QFile::encodeName(probe.lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    SingleInstance waiting(directory());
    // With the lock taken and nobody listening, the short wait ends in NoAnswer, and this object
    // creates no socket of its own.
    EXPECT_EQ(waiting.claim(std::chrono::milliseconds(200)), SingleInstance::Claim::NoAnswer);
    EXPECT_FALSE(QFile::exists(waiting.socketPath()));

    ::close(holder);  // the holder is gone
    // Closing the only descriptor releases the flock, so a second claim on the same object now
    // wins.
    EXPECT_EQ(waiting.claim(std::chrono::seconds(60)), SingleInstance::Claim::First);
}

TEST_F(SingleInstanceTest, TheSocketGoesWithTheCopy) {
    QString socket;
    {
        SingleInstance first(directory());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
        socket = first.socketPath();
        EXPECT_TRUE(QFile::exists(socket));
    }
    // Destroying the claiming object removes its socket file, and a new object on the same
    // directory then claims First.
    EXPECT_FALSE(QFile::exists(socket));
    SingleInstance next(directory());
    EXPECT_EQ(next.claim(), SingleInstance::Claim::First);
}
