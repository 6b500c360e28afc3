#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace {

struct Seen {
    bool failed = false;
    bool closed = false;
    QString reason;
    QString error;
};

// Logs in and, the moment the failure arrives, looks at the connection.
QCoro::Task<void> failingLogin(SshConnection *connection, const SshdFixture *sshd, SshCredentials credentials,
                               Seen *seen) {
    co_await connection->connectTo(sshd->host(), sshd->port());
    try {
        co_await connection->authenticate(sshd->user().name, std::move(credentials));
    } catch (const std::exception &error) {
        seen->failed = true;
        seen->closed = connection->isClosed();
        seen->reason = connection->closeReason();
        seen->error = errorText(error);
    }
}

// Pins the calling thread (and every thread it starts from now on) to one CPU.
class OneCpu {
public:
    OneCpu() {
        _pinned = ::sched_getaffinity(0, sizeof(_saved), &_saved) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &_saved)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        _pinned = _pinned && ::sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~OneCpu() {
        if (_pinned) {
            ::sched_setaffinity(0, sizeof(_saved), &_saved);
        }
    }
    bool pinned() const { return _pinned; }

private:
    cpu_set_t _saved{};
    bool _pinned = false;
};

} // namespace

// Whoever hears of a failed login must find the connection closed, with the
// reason, whatever order the threads happen to run in.
TEST(SshLoginFailure, ConnectionIsClosedBeforeTheFailureArrives) {
    TempHome home;
    SshdFixture sshd;
    const auto unknownKey = SshdFixture::generateKeyPair(home.path(), QStringLiteral("stranger"),
                                                         SshdFixture::KeyType::Ed25519);
    struct Case {
        const char *name;
        SshCredentials credentials;
        int attempts;
    };
    // The key that cannot be read fails inside the worker's first step, the
    // narrowest window; the others fail after the host's answer.
    std::vector<Case> cases = {
        {"unreadable key text", SshCredentials{"-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n", {}}, 100},
        {"key the host does not know", SshCredentials{unknownKey.privateKey, {}}, 15},
    };
    if (sshd.hasPasswordUser()) {
        cases.push_back({"wrong password", SshCredentials{{}, QStringLiteral("not the password")}, 15});
    }
    OneCpu pin;
    ASSERT_TRUE(pin.pinned());
    for (const Case &c : cases) {
        int misordered = 0;
        QString example;
        for (int attempt = 0; attempt < c.attempts; ++attempt) {
            SshConnection connection;
            Seen seen;
            await(failingLogin(&connection, &sshd, c.credentials, &seen));
            ASSERT_TRUE(seen.failed) << c.name;
            if (!seen.closed || seen.reason.isEmpty()) {
                ++misordered;
                example = seen.error;
            }
        }
        EXPECT_EQ(misordered, 0) << c.name << ": e.g. after " << example.toStdString();
    }
}
