/*
 * Checks how host keys are judged against a user's known_hosts file with @revoked and
 * @cert-authority lines, and where KnownHostsFiles::defaults() places its files when HOME is unset
 * or empty. Each case logs in for real to a local server from SshdFixture through loginOutcome. It
 * then compares the connection's error text and the contents of files.own to see whether the key
 * was refused, or accepted and recorded.
 */
#include "lib/ssh/known_hosts.h"
#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

#include <cstdlib>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A missing or unreadable file reads as empty, so a file not yet created compares equal before and
// after a refused login.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent directory first, because a file may be placed in a directory that does not
// exist yet.
void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Logs in with the fixture's client key; "" on success, else the failure
// text. `fingerprint` receives the host key's as the connection reports it.
QString loginOutcome(SshdFixture &sshd, const KnownHostsFiles &files, QString *fingerprint = nullptr) {
    SshConnectionOptions options;
    options.knownHosts = files;
    SshConnection connection(options);
    QString text;
    try {
        // Any failure in connecting or authenticating ends the attempt, and its text is what the
        // caller compares.
        await(connection.connectTo(sshd.host(), sshd.port()));
        await(connection.authenticate(sshd.user().name, SshCredentials{sshd.clientKey().privateKey, {}}));
    } catch (const std::exception &error) {
        text = errorText(error);
    }
    // The fingerprint is read even after a failure, because a refused key is reported with it.
    if (fingerprint) {
        *fingerprint = connection.hostKeyFingerprint();
    }
    return text;
}

// "type base64" of a public key line.
QByteArray keyPart(const QByteArray &line) { return line.trimmed().split(' ').mid(0, 2).join(' '); }

} // namespace

// Marked lines of the user's known_hosts, which libssh skips: a revoked key
// is refused whatever else is known of it; a certificate authority's line
// vouches for no plain key, so the host counts as seen for the first time.
TEST(KnownHosts, RevokedAndCertificateAuthorityLines) {
    TempHome home;
    SshdFixture sshd;
    const KnownHostsFiles files = KnownHostsFiles::defaults();
    const QByteArray hostKey = keyPart(sshd.hostPublicKey());
    const QByteArray otherKey = keyPart(
        SshdFixture::generateKeyPair(home.path(), QStringLiteral("other"), SshdFixture::KeyType::Ed25519).publicKey);
    // The host name uses the bracketed host:port form that known_hosts lines use for the fixture's
    // port.
    const QByteArray name = QStringLiteral("[127.0.0.1]:%1").arg(sshd.port()).toUtf8();
    const QByteArray salt = QByteArray::fromHex("0123456789abcdef0123456789abcdef01234567");
    // The hashed name is the |1| marker, the base64 salt, and the base64 HMAC-SHA1 of name keyed
    // by that salt; a line under this name must still match the host.
    const QByteArray hashed =
        "|1|" + salt.toBase64() + "|" + QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1).toBase64();

    enum class Outcome { Revoked, FirstSeen };
    struct Case {
        const char *what;
        QByteArray userFile;
        bool alreadyRecorded; // our own file already holds the key
        Outcome outcome;
    };
    const Case cases[] = {
        {"revoked for this host and port", "@revoked " + name + " " + hostKey + "\n", false, Outcome::Revoked},
        {"revoked, though our file records it", "@revoked " + name + " " + hostKey + "\n", true, Outcome::Revoked},
        {"revoked, though the same file knows it", name + " " + hostKey + "\n  @revoked " + name + " " + hostKey + "\n",
         false, Outcome::Revoked},
        {"revoked for every host", "@revoked * " + hostKey + " comment\n", false, Outcome::Revoked},
        {"revoked under a hashed name", "@revoked " + hashed + " " + hostKey + "\n", false, Outcome::Revoked},
        {"revoked among patterns", "@revoked example.org,[127.0.0.?]:*\t" + hostKey + "\n", false, Outcome::Revoked},
        {"revoked for other hosts only", "@revoked *,!" + name + " " + hostKey + "\n", false, Outcome::FirstSeen},
        {"another key revoked", "@revoked " + name + " " + otherKey + "\n", false, Outcome::FirstSeen},
        {"revoked on another port", "@revoked [127.0.0.1]:1 " + hostKey + "\n", false, Outcome::FirstSeen},
        {"authority holding the host's own key", "@cert-authority " + name + " " + hostKey + "\n", false,
         Outcome::FirstSeen},
        {"authority holding another key", "@cert-authority " + name + " " + otherKey + "\n", false,
         Outcome::FirstSeen},
    };
    // Both files are removed for each case, so no key recorded in one case carries over to the
    // next.
    for (const Case &c : cases) {
        QFile::remove(files.own);
        QFile::remove(files.user);
        // Logging in once beforehand records the host key in our own file, which checks that a
        // revocation still wins over it.
        if (c.alreadyRecorded) {
            ASSERT_EQ(loginOutcome(sshd, files), QString()) << c.what;
            ASSERT_TRUE(readAll(files.own).contains(hostKey)) << c.what;
        }
        writeFile(files.user, c.userFile);
        const QByteArray ownBefore = readAll(files.own);
        QString fingerprint;
        const QString outcome = loginOutcome(sshd, files, &fingerprint);
        if (c.outcome == Outcome::Revoked) {
            // A refused connection still reports the host key's fingerprint in SHA256 form.
            ASSERT_TRUE(fingerprint.startsWith(QStringLiteral("SHA256:"))) << c.what;
            EXPECT_EQ(outcome, hostKeyRevokedText(QStringLiteral("127.0.0.1"), sshd.port(), fingerprint, files.user))
                << c.what;
            // A refused key must not be written into our own file.
            EXPECT_EQ(readAll(files.own), ownBefore) << c.what << ": nothing recorded";
        } else {
            EXPECT_EQ(outcome, QString()) << c.what;
            // A host accepted as first seen is recorded as its name followed by its key.
            EXPECT_TRUE(readAll(files.own).contains(name + " " + hostKey)) << c.what << ": recorded as a first key";
        }
    }
}

// Without HOME the files are in the password database's home directory, never
// in a shared place; without that either, every host-key check fails clearly.
TEST(KnownHosts, HomeWithoutTheEnvironment) {
    TempHome home;
    ::unsetenv("HOME");
    // The password database's home for the current user is the expected fallback.
    struct passwd *entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const QString passwordHome = QFile::decodeName(entry->pw_dir);
    // The null entry leaves HOME unset, and the empty string sets it empty; both must fall back to
    // the password database's home.
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        if (value) {
            ::setenv("HOME", value, 1);
        }
        const KnownHostsFiles files = KnownHostsFiles::defaults();
        EXPECT_EQ(files.user, passwordHome + QStringLiteral("/.ssh/known_hosts"));
        EXPECT_EQ(files.own, passwordHome + QStringLiteral("/.config/quorvane/known_hosts"));
        EXPECT_TRUE(files.error.isEmpty());
    }

    // Only root can switch to an unknown user id, so this part runs only as root.
    if (::geteuid() == 0) {
        // A user the password database does not know.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child switches to group and user 54321. It exits with 2 if that fails or the id
        // turns out to be known, and with 3 if defaults() gives anything but empty paths with the
        // error. _exit leaves without running the parent's exit handlers.
        if (child == 0) {
            ::unsetenv("HOME");
            if (::setgid(54321) != 0 || ::setuid(54321) != 0 || ::getpwuid(54321) != nullptr) {
                ::_exit(2);
            }
            const KnownHostsFiles files = KnownHostsFiles::defaults();
            const bool clear = files.user.isEmpty() && files.own.isEmpty() &&
                               files.error.startsWith(QStringLiteral("Cannot find the home directory"));
            ::_exit(clear ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    ::setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    // HOME points at the temporary home again before the server starts.
    SshdFixture sshd;
    // Files with empty paths and an error text make the login fail with exactly that text.
    const QString text = loginOutcome(sshd, KnownHostsFiles{{}, {}, QStringLiteral("Cannot find the home directory")});
    EXPECT_EQ(text, QStringLiteral("Cannot find the home directory"));
}
