#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace atomic_file {
class DirectoryLock;
}

// What happens to the credentials file that the user should hear of, from
// every instance of the service in the process. UI thread only.
class CredentialsFileEvents : public QObject {
    Q_OBJECT
public:
    static CredentialsFileEvents &instance();

signals:
    // A file that could not be read was moved aside to `keptAs` before a
    // write replaced it: what it held is no longer in use.
    void movedAside(const QString &keptAs);

private:
    CredentialsFileEvents() = default;
};

// The secrets the database never holds: each agent's SSH password and private
// key, and the device's own key pairs, in one JSON object of texts in
// $HOME/.config/quorvane/credentials.json (mode 600, directory 700).
//
// The file is the state: every operation reads it afresh and nothing is kept
// between calls, so any caller may make its own instance. Operations do their
// file work with blocking calls and are complete when their task is; a
// failure to make the directory or to write the file fails the task. Every
// write reads the file, changes it and writes it back under the lock of its
// directory, so writes of other processes on the same home are kept.
class SecureStorageService {
public:
    // Stored instead of an agent's private key: use the device's own key.
    static inline const QString deviceRsaKeyMarker = QStringLiteral("__uses_device_default_key_rsa__");
    static inline const QString deviceEcdsaKeyMarker = QStringLiteral("__uses_device_default_key_ecdsa__");

    QCoro::Task<void> saveSshPassword(qint64 agentId, QString password);
    QCoro::Task<std::optional<QString>> getSshPassword(qint64 agentId);
    // A key text, a device-key marker or the empty text.
    QCoro::Task<void> saveSshPrivateKey(qint64 agentId, QString keyText);
    QCoro::Task<std::optional<QString>> getSshPrivateKey(qint64 agentId);
    // The agent's private key and password in one write of the file: either
    // both are stored or, when the write fails, neither changed.
    QCoro::Task<void> saveSshCredentials(qint64 agentId, QString keyText, QString password);

    QCoro::Task<std::optional<QString>> getDeviceRsaPrivateKey();
    QCoro::Task<std::optional<QString>> getDeviceEcdsaPrivateKey();
    // Stores the private key, then, as a second whole write, the public key.
    QCoro::Task<void> saveDeviceRsaKeyPair(QString privateKey, QString publicKey);
    QCoro::Task<void> saveDeviceEcdsaKeyPair(QString privateKey, QString publicKey);

    // Removes the agent's private key, then, as a second whole write, its
    // password; the file is rewritten even when neither was there.
    QCoro::Task<void> deleteAgentCredentials(qint64 agentId);
    // Removes everything held for the agent.
    QCoro::Task<void> deleteAllAgentData(qint64 agentId);
    // Removes the agent's password only (its key stays); the file is
    // rewritten even when there was none.
    QCoro::Task<void> deleteSshPassword(qint64 agentId);

    // The key text to use for a stored private-key entry: a device-key marker
    // (compared exactly) gives the device's private key of that type, or
    // absent when there is none; anything else comes back unchanged.
    QCoro::Task<std::optional<QString>> resolvePrivateKeyPem(std::optional<QString> stored);

private:
    using Entries = QList<std::pair<QString, QString>>;
    struct Store {
        Entries entries;
        // The file exists but is not a JSON object of texts.
        bool unusable = false;
    };

    static QString _linuxCredFile();
    static Store _linuxReadAll(const QString &file);
    static std::optional<QString> _read(const QString &key);
    static void _change(const std::function<void(Entries &)> &edit);
    static void _write(const QString &key, const QString &value);
    static void _delete(const QString &key);
    static void _linuxWriteAll(const QString &file, const Store &store, const atomic_file::DirectoryLock &lock);
};
