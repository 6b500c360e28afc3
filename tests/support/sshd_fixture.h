#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>

// A real OpenSSH sshd on 127.0.0.1 for one test (or one test suite).
//
// It runs /usr/sbin/sshd in the foreground on a free port with a host key and
// a configuration of its own (password and key logins, TCP forwarding,
// internal SFTP), authorizes a client key it generates and, when the tests run
// as root, creates a throwaway local user with a generated password for
// password logins. Everything lives in a temporary directory of its own; the
// user, the directory and the daemon are removed when the fixture goes, and
// leftovers of a crashed earlier run are removed when the next one starts.
// Many test processes may run fixtures at the same time.
//
//     SshdFixture sshd;                                   // defaults
//     SshdFixture strict({.config = {"PermitListen none"}});
//     sshd.port(); sshd.user().name; sshd.user().password;
//     sshd.clientKey().privateKey;                        // OpenSSH ed25519 text
//
// Constructing throws std::runtime_error, with sshd's log, when sshd does not
// come up.
class SshdFixture {
public:
    enum class KeyType { Ed25519, Rsa, Ecdsa };
    enum class KeyFormat { OpenSsh, Pem };

    struct Options {
        // Extra sshd_config lines. A keyword given here replaces the
        // fixture's own line for it (sshd takes the first value it reads);
        // a "Match" line and everything after it go to the end of the file.
        QStringList config;
        // Type of the host key.
        KeyType hostKeyType = KeyType::Ed25519;
        // Create the throwaway user (only possible as root).
        bool createUser = true;
        // Login shell of the throwaway user.
        QString shell = QStringLiteral("/bin/bash");
    };

    struct Account {
        QString name;
        QString password; // empty when the account has no password login
        QString home;
        uid_t uid = 0;
    };

    struct KeyPair {
        QString privateKeyPath;
        QByteArray privateKey; // the private key file's text
        QByteArray publicKey;  // the authorized_keys line
    };

    SshdFixture();
    explicit SshdFixture(Options options);
    ~SshdFixture();
    SshdFixture(const SshdFixture &) = delete;
    SshdFixture &operator=(const SshdFixture &) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return _port; }

    // The account for ordinary logins: the throwaway user when running as
    // root (password and key), otherwise the current user (key only).
    const Account &user() const { return _user; }
    // True when user() accepts its password.
    bool hasPasswordUser() const { return !_user.password.isEmpty(); }
    // root, which accepts the client keys only (PermitRootLogin
    // prohibit-password); empty name when the tests do not run as root.
    const Account &rootUser() const { return _root; }
    static bool runningAsRoot();

    // A client key pair authorized for user() and root, generated on first
    // use for each type and format.
    const KeyPair &clientKey(KeyType type = KeyType::Ed25519, KeyFormat format = KeyFormat::OpenSsh);
    // Generates a key pair into `directory` (not authorized anywhere); with
    // a passphrase the private key is encrypted.
    static KeyPair generateKeyPair(const QString &directory, const QString &name, KeyType type,
                                   KeyFormat format = KeyFormat::OpenSsh, const QByteArray &passphrase = {});
    // Adds an authorized_keys line for the account (user() when empty).
    void authorizeKey(const QByteArray &publicKeyLine, const QString &account = {});

    // The host key sshd presents now, as a known_hosts key (type and base64).
    QByteArray hostPublicKey() const;
    // Replaces the host key by a new one (of `type`) and makes sshd reload
    // on the same port. Throws when it does not come back.
    void replaceHostKey(std::optional<KeyType> type = std::nullopt);

    // sshd's log so far (LogLevel VERBOSE), for failure messages.
    QString log() const;
    // The fixture's own directory (config, keys, log, homes).
    QString directory() const { return _dir; }
    // The configuration file text in force.
    QString configText() const;

    // Arguments for the OpenSSH client to reach this sshd as `account`
    // (user() when empty), before the remote command: no user config, its
    // own known_hosts file, batch mode with the ed25519 client key.
    QStringList sshClientArgs(const QString &account = {}) const;
    // The OpenSSH client's known_hosts file holding this sshd's host key.
    QString clientKnownHostsFile() const { return _dir + QStringLiteral("/keys/known_hosts"); }

private:
    void start();
    void stop();
    void writeConfig();
    bool launch(QString *failure);
    void createUser();
    void removeUser();
    static void cleanUpStale();

    Options _options;
    QString _dir;
    quint16 _port = 0;
    pid_t _pid = -1;
    Account _user;
    Account _root;
    bool _ownsUser = false;
    std::map<std::pair<int, int>, KeyPair> _keys;
};

// Runs a program (absolute path or found on PATH) with the given stdin; gives
// its exit code, its stdout and stderr merged into `output`. -1 when it could
// not start or ran over the time.
int runProgram(const QString &program, const QStringList &args, QByteArray *output = nullptr,
               const QByteArray &input = {}, std::chrono::milliseconds timeout = std::chrono::seconds(30));
