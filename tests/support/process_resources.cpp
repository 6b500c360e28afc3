/*
 * Snapshots what the process holds, read from /proc and the allocator, and checks that repeated
 * rounds of work leave it unchanged. now() reads each entry of /proc/self/fd and matches socket
 * links against an inode-to-state map built from the kernel's TCP tables. It counts threads from
 * /proc/self/task. expectFlatOverRounds warms up, takes a snapshot, runs more rounds, then polls
 * until descriptors and threads fall back before it compares.
 */
#include "support/process_resources.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports ASan through __has_feature and GCC through __SANITIZE_ADDRESS__; either one sets
// the same macro.
#define QUORVANE_HAVE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_HAVE_ASAN 1
#endif
#ifdef QUORVANE_HAVE_ASAN
// The sanitizer runtime's own count (its allocator replaces malloc's).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Socket inode -> TCP state, from the kernel's tables of both families.
std::map<QString, QString> tcpStates() {
    // Indexed by the kernel's numeric state; index 0 and anything past the end become UNKNOWN.
    static const char *const names[] = {"",          "ESTABLISHED", "SYN_SENT",   "SYN_RECV", "FIN_WAIT1",
                                        "FIN_WAIT2", "TIME_WAIT",   "CLOSE",      "CLOSE_WAIT", "LAST_ACK",
                                        "LISTEN",    "CLOSING",     "NEW_SYN_RECV"};
    std::map<QString, QString> states;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        file.readLine(); // the header
        while (!file.atEnd()) {
            const QStringList fields =
                QString::fromLatin1(file.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Field 3 is the state in hex, for example 0A, which gives 10 and so LISTEN. Field 9
            // is the socket inode, so shorter lines are skipped.
            if (fields.size() < 10) {
                continue;
            }
            bool ok = false;
            const int state = fields[3].toInt(&ok, 16);
            const QString name = ok && state > 0 && state < int(std::size(names)) ? QString::fromLatin1(names[state])
                                                                                   : QStringLiteral("UNKNOWN");
            states[fields[9]] = name;
        }
    }
    return states;
}

qint64 heapInUse() {
#ifdef QUORVANE_HAVE_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    // Bytes handed out from the arenas plus bytes in mmapped blocks.
    return qint64(info.uordblks + info.hblkhd);
#endif
}

} // namespace

// Counts only sockets found in the TCP tables; Unix and UDP sockets count only as descriptors.
int ProcessResources::tcp() const {
    int total = 0;
    for (const auto &entry : tcpByState) {
        total += entry.second;
    }
    return total;
}

// Uses find rather than operator[], so asking for an absent state gives 0 without adding a key.
int ProcessResources::tcpIn(const std::string &state) const {
    const auto found = tcpByState.find(state);
    return found == tcpByState.end() ? 0 : found->second;
}

QString ProcessResources::describe() const {
    QStringList tcpText;
    for (const auto &entry : tcpByState) {
        tcpText << QStringLiteral("%1 %2").arg(QString::fromStdString(entry.first)).arg(entry.second);
    }
    // Gives, for example, "5 descriptors (TCP: LISTEN 1), 3 threads, 120 KiB heap"; the KiB figure
    // is truncated.
    return QStringLiteral("%1 descriptors (TCP: %2), %3 threads, %4 KiB heap")
        .arg(descriptors)
        .arg(tcpText.isEmpty() ? QStringLiteral("none") : tcpText.join(QStringLiteral(", ")))
        .arg(threads)
        .arg(heapBytes / 1024);
}

ProcessResources ProcessResources::now() {
    ProcessResources result;
    const std::map<QString, QString> states = tcpStates();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char buffer[256];
        // readlink does not null-terminate, so only length bytes are used; targets longer than 255
        // bytes are cut.
        const ssize_t length =
            ::readlink(QFile::encodeName(fds.filePath(name)).constData(), buffer, sizeof(buffer) - 1);
        if (length < 0) {
            continue; // the listing's own descriptor, closed by now
        }
        ++result.descriptors;
        const QString link = QString::fromLatin1(buffer, int(length));
        if (link.startsWith(QStringLiteral("socket:["))) {
            // Strips "socket:[" and the closing bracket: "socket:[4711]" has size 13, and mid(8,
            // 4) gives "4711".
            const auto found = states.find(link.mid(8, link.size() - 9));
            if (found != states.end()) {
                ++result.tcpByState[found->second.toStdString()];
            }
        }
    }
    result.threads = int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    result.heapBytes = heapInUse();
    return result;
}

namespace {

// Repeated because deleting an object can post further deferred deletes.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace

void expectFlatOverRounds(const char *way, const std::function<void()> &round, int rounds, int warmUp,
                          qint64 heapSlack) {
    // Warm-up rounds let one-time caches, pools and threads appear before the snapshot, so they
    // are not counted as growth.
    for (int i = 0; i < warmUp; ++i) {
        round();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    settle();
    const ProcessResources before = ProcessResources::now();
    for (int i = 0; i < rounds; ++i) {
        round();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    ProcessResources after;
    // Heap is not part of the wait condition. When the 20 s run out, the comparisons below report
    // whatever difference remains.
    runUntil(
        [&] {
            settle();
            after = ProcessResources::now();
            return after.descriptors <= before.descriptors && after.tcpByState == before.tcpByState &&
                   after.threads <= before.threads;
        },
        std::chrono::seconds(20));
    const QString figures = QStringLiteral("%1: after the warm-up %2; after %3 rounds more %4")
                                .arg(QLatin1String(way), before.describe())
                                .arg(rounds)
                                .arg(after.describe());
    // Printed even when the checks pass, so the figures reach the log.
    std::printf("%s\n", qPrintable(figures));
    std::fflush(stdout);
    EXPECT_EQ(after.descriptors, before.descriptors) << figures.toStdString();
    EXPECT_EQ(after.tcpByState, before.tcpByState) << figures.toStdString();
    EXPECT_EQ(after.threads, before.threads) << figures.toStdString();
    // Only growth of heapSlack or more fails; a shrinking heap gives a negative difference and
    // passes.
    EXPECT_LT(after.heapBytes - before.heapBytes, heapSlack) << figures.toStdString();
}
