/*
 * Keeps agents' SSH passwords and private keys and the device's key pairs as one flat JSON object
 * of strings on disk, holding nothing in memory between calls. Every lookup parses the whole file
 * again. Every change goes through _change, which takes the directory lock, reads the file,
 * applies an edit to the ordered entry list and writes the result back with mode 0600. A file that
 * exists but cannot be read reads as empty and unusable. The next write moves that file aside and
 * announces it through CredentialsFileEvents. The public tasks finish all their blocking work
 * before they complete.
 */
#include "core/services/secure_storage_service.h"

#include "lib/async/errors.h"
#include "lib/files/atomic_file.h"
#include "lib/files/home_directory.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace {

const QString rsaPrivateKey = QStringLiteral("device_rsa_private_key");
const QString rsaPublicKey = QStringLiteral("device_rsa_public_key");
const QString ecdsaPrivateKey = QStringLiteral("device_ecdsa_private_key");
const QString ecdsaPublicKey = QStringLiteral("device_ecdsa_public_key");

// Entry names per agent: agent 42 gets "ssh_password_42" and "ssh_private_key_42", so the id keeps
// each agent's secrets apart.
QString passwordKey(qint64 agentId) { return QStringLiteral("ssh_password_") + QString::number(agentId); }
QString privateKeyKey(qint64 agentId) { return QStringLiteral("ssh_private_key_") + QString::number(agentId); }

// Overwrites the first entry with this key in place, keeping its position in the file's order;
// only when none matches is a new entry appended at the end.
void setEntry(QList<std::pair<QString, QString>> &entries, const QString &key, const QString &value) {
    for (auto &entry : entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    entries.append({key, value});
}

// Drops every entry with the key and does nothing when there is none; _change still rewrites the
// file either way.
void removeEntry(QList<std::pair<QString, QString>> &entries, const QString &key) {
    entries.removeIf([&](const auto &entry) { return entry.first == key; });
}

} // namespace

// A function-local static: one emitter per process, built on first use, so a listener connected
// once hears moves made by any service instance.
CredentialsFileEvents &CredentialsFileEvents::instance() {
    static CredentialsFileEvents events;
    return events;
}

QString SecureStorageService::_linuxCredFile() {
    // $HOME as it is when set (also when empty), else the password database's.
    const QString directory =
        home_directory::path(home_directory::EmptyHome::UsedAsItIs) + QStringLiteral("/.config/quorvane");
    // Runs on every call, lookups included, so the directory is ensured with mode 0700 before any
    // path is handed out.
    atomic_file::makeDirectories(directory, 0700);
    return directory + QStringLiteral("/credentials.json");
}

// Three outcomes: a missing file (readFile gives no bytes) is an empty, usable store; a read
// error, or text that is not a JSON object, gives an empty store marked unusable; an object is
// taken entry by entry in file order.
SecureStorageService::Store SecureStorageService::_linuxReadAll(const QString &file) {
    Store store;
    std::optional<QByteArray> bytes;
    try {
        bytes = atomic_file::readFile(file);
    } catch (const Error &) {
        store.unusable = true;
        return store;
    }
    if (!bytes) {
        return store;
    }
    // With exceptions disabled, malformed text parses to a discarded value, which the is_object
    // test rejects, so no parse exception escapes.
    const auto json = nlohmann::ordered_json::parse(bytes->cbegin(), bytes->cend(), nullptr, false);
    if (!json.is_object()) {
        store.unusable = true;
        return store;
    }
    for (const auto &[key, value] : json.items()) {
        // A single non-string value marks the whole file unusable and discards the entries already
        // taken, so a partly read file is never written back as if it were complete.
        if (!value.is_string()) {
            store.entries.clear();
            store.unusable = true;
            return store;
        }
        store.entries.append({QString::fromStdString(key), QString::fromStdString(value.get<std::string>())});
    }
    return store;
}

void SecureStorageService::_linuxWriteAll(const QString &file, const Store &store,
                                          const atomic_file::DirectoryLock &lock) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto &[key, value] : store.entries) {
        json[key.toStdString()] = value.toStdString();
    }
    // Compact output; the replace handler substitutes invalid UTF-8 instead of throwing, so the
    // dump cannot fail on text content.
    const std::string text = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // A file that could not be read is kept, under another name, rather than
    // replaced by the (empty) store it read as: it may still hold every
    // password and key.
    if (store.unusable) {
        const QString aside = atomic_file::moveAside(file);
        qDebug().noquote() << "Credentials file could not be read; moved it to" << aside;
        emit CredentialsFileEvents::instance().movedAside(aside);
    }
    atomic_file::writeFile(file, QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), 0600, lock);
}

// Reads without the lock; the first entry with the key wins, and an unusable file yields no
// entries, so every key reads as absent.
std::optional<QString> SecureStorageService::_read(const QString &key) {
    const Store store = _linuxReadAll(_linuxCredFile());
    for (const auto &[name, value] : store.entries) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

void SecureStorageService::_change(const std::function<void(Entries &)> &edit) {
    const QString file = _linuxCredFile();
    // Read, change and write under the directory's lock, so that a write of
    // another process on the same home (another copy of the application)
    // cannot fall between this read and this write and be lost.
    const atomic_file::DirectoryLock lock(QFileInfo(file).absolutePath());
    Store store = _linuxReadAll(file);
    // When the file was unusable, the edit runs on an empty list, so the new file holds only this
    // one change.
    edit(store.entries);
    _linuxWriteAll(file, store, lock);
}

void SecureStorageService::_write(const QString &key, const QString &value) {
    _change([&](Entries &entries) { setEntry(entries, key, value); });
}

void SecureStorageService::_delete(const QString &key) {
    _change([&](Entries &entries) { removeEntry(entries, key); });
}

QCoro::Task<void> SecureStorageService::saveSshPassword(qint64 agentId, QString password) {
    _write(passwordKey(agentId), password);
    co_return;
}

QCoro::Task<std::optional<QString>> SecureStorageService::getSshPassword(qint64 agentId) {
    co_return _read(passwordKey(agentId));
}

QCoro::Task<void> SecureStorageService::saveSshPrivateKey(qint64 agentId, QString keyText) {
    _write(privateKeyKey(agentId), keyText);
    co_return;
}

QCoro::Task<std::optional<QString>> SecureStorageService::getSshPrivateKey(qint64 agentId) {
    co_return _read(privateKeyKey(agentId));
}

// Both keys change inside one _change, so a single write carries them together.
QCoro::Task<void> SecureStorageService::saveSshCredentials(qint64 agentId, QString keyText, QString password) {
    _change([&](Entries &entries) {
        setEntry(entries, privateKeyKey(agentId), keyText);
        setEntry(entries, passwordKey(agentId), password);
    });
    co_return;
}

QCoro::Task<std::optional<QString>> SecureStorageService::getDeviceRsaPrivateKey() { co_return _read(rsaPrivateKey); }

QCoro::Task<std::optional<QString>> SecureStorageService::getDeviceEcdsaPrivateKey() {
    co_return _read(ecdsaPrivateKey);
}

QCoro::Task<void> SecureStorageService::saveDeviceRsaKeyPair(QString privateKey, QString publicKey) {
    // Two separate writes: if the second fails, the new private key stays stored beside the old
    // public key.
    _write(rsaPrivateKey, privateKey);
    _write(rsaPublicKey, publicKey);
    co_return;
}

QCoro::Task<void> SecureStorageService::saveDeviceEcdsaKeyPair(QString privateKey, QString publicKey) {
    _write(ecdsaPrivateKey, privateKey);
    _write(ecdsaPublicKey, publicKey);
    co_return;
}

QCoro::Task<void> SecureStorageService::deleteAgentCredentials(qint64 agentId) {
    _delete(privateKeyKey(agentId));
    _delete(passwordKey(agentId));
    co_return;
}

QCoro::Task<void> SecureStorageService::deleteAllAgentData(qint64 agentId) {
    // Delegates fully, so it performs the same two writes as deleteAgentCredentials.
    co_await deleteAgentCredentials(agentId);
}

QCoro::Task<std::optional<QString>> SecureStorageService::resolvePrivateKeyPem(std::optional<QString> stored) {
    // An absent optional never equals a marker, so it falls through both tests and comes back
    // absent.
    if (stored == deviceRsaKeyMarker) {
        co_return _read(rsaPrivateKey);
    }
    if (stored == deviceEcdsaKeyMarker) {
        co_return _read(ecdsaPrivateKey);
    }
    co_return stored;
}

QCoro::Task<void> SecureStorageService::deleteSshPassword(qint64 agentId) {
    _delete(passwordKey(agentId));
    co_return;
}
