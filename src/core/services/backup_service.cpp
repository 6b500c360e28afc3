/*
 * Lists and restores JSON backups of agents and projects. File reading and parsing run on the
 * thread pool through inPool, whose future the coroutines await. readBackupJson enforces the size
 * limit and parses the file. backupFileFor takes the listing details from a file, and
 * readBackupContent turns each element into an agent or project entry, keeping per-element errors
 * instead of throwing them. restore then inserts the agents one by one, saving each agent's
 * secrets under its new id, and then the projects, rethrowing a kept error when it reaches that
 * entry.
 */
#include "core/services/backup_service.h"

#include "core/models/agent.h"
#include "core/models/project.h"
#include "core/models/record_map.h"
#include "core/repositories/agent_repository.h"
#include "core/repositories/project_repository.h"
#include "lib/async/errors.h"
#include "lib/files/home_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <variant>

namespace {

using Json = nlohmann::ordered_json;

// Runs fn on the thread pool; its result or error comes back through the future.
template <typename F>
auto inPool(F fn) -> QFuture<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    // The promise form of QtConcurrent::run sets any exception from fn on the future, so it is
    // rethrown where the future is awaited.
    return QtConcurrent::run([fn = std::move(fn)](QPromise<R> &promise) mutable {
        try {
            promise.addResult(fn());
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

// The whole file parsed, or an error naming the problem.
Json readBackupJson(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("Cannot read the backup %1: %2").arg(path, file.errorString()));
    }
    // The size is checked before reading, so a file above the limit is refused without being
    // loaded.
    if (file.size() > BackupService::kMaxBackupSize) {
        throw AppError(QStringLiteral("The backup %1 is larger than 16 MiB").arg(path));
    }
    // At most one byte more than the limit, in case the file grew meanwhile.
    const QByteArray bytes = file.read(std::min(file.size(), BackupService::kMaxBackupSize) + 1);
    if (bytes.size() > BackupService::kMaxBackupSize) {
        throw AppError(QStringLiteral("The backup %1 is larger than 16 MiB").arg(path));
    }
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception &error) {
        throw AppError(QStringLiteral("The backup %1 is not valid JSON: %2").arg(path, QString::fromUtf8(error.what())));
    }
}

// nlohmann's type_name says "number" for integers and reals alike, so reals get their own name to
// explain the rejection.
QString jsonTypeName(const Json &value) {
    if (value.is_number_float()) {
        return QStringLiteral("a real number");
    }
    return QString::fromUtf8(value.type_name());
}

// A JSON object as a record map: null, whole numbers and texts only.
RecordMap recordFrom(const Json &object, const QString &what) {
    RecordMap map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const Json &value = it.value();
        if (value.is_null()) {
            map.set(key, RecordValue());
        } else if (value.is_string()) {
            map.set(key, QString::fromStdString(value.get<std::string>()));
        } else if (value.is_number_integer() &&
                   !(value.is_number_unsigned() && value.get<quint64>() > quint64(INT64_MAX))) {
            map.set(key, value.get<qint64>());
        } else {
            throw AppError(QStringLiteral("%1: \"%2\" holds %3").arg(what, key, jsonTypeName(value)));
        }
    }
    return map;
}

// An optional secret text of an agent object: absent, null or a text.
std::optional<QString> secretFrom(const Json &object, const char *key, const QString &what) {
    auto it = object.find(key);
    // An absent key and a null value are treated alike.
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw AppError(QStringLiteral("%1: \"%2\" must be a text").arg(what, QLatin1String(key)));
    }
    return QString::fromStdString(it->get<std::string>());
}

// One agent of a backup, read as far as it could be; a problem is kept and
// reported when the restore reaches this agent.
struct AgentEntry {
    std::optional<Agent> agent;
    std::optional<QString> key;
    std::optional<QString> password;
    // When set, the entry's other fields are not used; restore rethrows it once it reaches this
    // entry.
    std::exception_ptr error;
};

struct ProjectEntry {
    std::optional<Project> project;
    std::exception_ptr error;
};

struct BackupContent {
    QList<AgentEntry> agents;
    QList<ProjectEntry> projects;
};

// Problems of the whole file throw at once, before anything is stored: a non-object root, a
// missing or non-array list, or a non-object element. A problem within a single element is kept in
// that element's entry.
BackupContent readBackupContent(const QString &path) {
    const Json data = readBackupJson(path);
    if (!data.is_object()) {
        throw AppError(QStringLiteral("The backup %1 does not hold a JSON object").arg(path));
    }
    for (const char *key : {"agents", "projects"}) {
        auto it = data.find(key);
        if (it == data.end() || !it->is_array()) {
            throw AppError(QStringLiteral("The backup %1 has no \"%2\" list").arg(path, QLatin1String(key)));
        }
        for (const Json &element : *it) {
            if (!element.is_object()) {
                throw AppError(
                    QStringLiteral("The backup %1 holds an element of \"%2\" that is not an object").arg(path, QLatin1String(key)));
            }
        }
    }
    BackupContent content;
    int index = 0;
    for (const Json &object : data["agents"]) {
        const QString what = QStringLiteral("Backup agent %1").arg(++index);
        AgentEntry entry;
        try {
            // The secrets are read first, so a secret that is not a text throws, and the agent is
            // never built.
            entry.key = secretFrom(object, "_ssh_key", what);
            entry.password = secretFrom(object, "_ssh_password", what);
            // The copy loses the secrets and any "id" before the map conversion. Agent::fromMap
            // never sees the secrets, and the record carries no id into the insert.
            Json copy = object;
            copy.erase("_ssh_key");
            copy.erase("_ssh_password");
            copy.erase("id");
            entry.agent = Agent::fromMap(recordFrom(copy, what));
        } catch (...) {
            entry.error = std::current_exception();
        }
        content.agents.append(std::move(entry));
    }
    index = 0;
    for (const Json &object : data["projects"]) {
        const QString what = QStringLiteral("Backup project %1").arg(++index);
        ProjectEntry entry;
        try {
            Json copy = object;
            copy.erase("id");
            entry.project = Project::fromMap(recordFrom(copy, what));
        } catch (...) {
            entry.error = std::current_exception();
        }
        content.projects.append(std::move(entry));
    }
    return content;
}

// The listing entry for a file, or nothing when it is not a usable backup.
std::optional<BackupFile> backupFileFor(const QString &path) {
    try {
        const Json data = readBackupJson(path);
        if (!data.is_object()) {
            return std::nullopt;
        }
        auto created = data.find("created_at");
        if (created == data.end() || !created->is_string()) {
            return std::nullopt;
        }
        const auto createdAt = Timestamp::tryParse(QString::fromStdString(created->get<std::string>()));
        if (!createdAt) {
            return std::nullopt;
        }
        BackupFile backup{path, *createdAt, 0, 0};
        // A missing list counts as zero, while a present non-array makes the whole file unusable.
        // Elements are not inspected here, so a count may include elements that the restore later
        // rejects.
        for (auto [key, count] : {std::pair{"agents", &backup.agentCount}, std::pair{"projects", &backup.projectCount}}) {
            auto it = data.find(key);
            if (it == data.end()) {
                continue;
            }
            if (!it->is_array()) {
                return std::nullopt;
            }
            *count = int(it->size());
        }
        return backup;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString makeBackupDirectory() {
    const QString path = BackupService::backupDirectoryPath();
    // mkpath also returns true when the directory already exists.
    if (!QDir().mkpath(path)) {
        throw AppError(QStringLiteral("Cannot create the directory %1").arg(path));
    }
    return path;
}

QList<BackupFile> listBackupsIn(const QString &directory) {
    QDir dir(directory);
    // A missing directory is an empty listing, not an error.
    if (!dir.exists()) {
        return {};
    }
    if (!dir.isReadable()) {
        throw AppError(QStringLiteral("Cannot list the directory %1").arg(directory));
    }
    QList<BackupFile> backups;
    // Files only (links followed), hidden ones too, not descending.
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        // The suffix test is case-sensitive, so ".JSON" files are skipped.
        if (!info.filePath().endsWith(QLatin1String(".json"))) {
            continue;
        }
        if (auto backup = backupFileFor(info.filePath())) {
            backups.append(std::move(*backup));
        }
    }
    // The entries arrive sorted by name, and the stable sort keeps that order among backups with
    // equal times.
    std::stable_sort(backups.begin(), backups.end(),
                     [](const BackupFile &a, const BackupFile &b) { return a.createdAt > b.createdAt; });
    return backups;
}

} // namespace

// Each field is padded with zeros: year 2024, month 3, day 7 at 9:05 gives "2024-03-07 09:05".
QString BackupFile::displayName() const {
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(createdAt.date().year(), 4, 10, QLatin1Char('0'))
        .arg(createdAt.date().month(), 2, 10, QLatin1Char('0'))
        .arg(createdAt.date().day(), 2, 10, QLatin1Char('0'))
        .arg(createdAt.hour(), 2, 10, QLatin1Char('0'))
        .arg(createdAt.minute(), 2, 10, QLatin1Char('0'));
}

BackupService::BackupService(AgentRepository &agents, ProjectRepository &projects)
    : _agents(agents), _projects(projects) {}

QString BackupService::backupDirectoryPath() {
    return home_directory::documentsDirectory() + QStringLiteral("/.velmast");
}

QCoro::Task<QList<BackupFile>> BackupService::listBackups() {
    // The directory is made on the calling thread, and a failure throws before any listing is
    // queued.
    const QString directory = makeBackupDirectory();
    // Kept in a local: a temporary inside the co_await expression is not safe with g++ 12.
    QFuture<QList<BackupFile>> listing = inPool([directory] { return listBackupsIn(directory); });
    co_return co_await listing;
}

QCoro::Task<void> BackupService::restore(BackupFile backup) {
    QFuture<BackupContent> reading = inPool([path = backup.file] { return readBackupContent(path); });
    const BackupContent content = co_await reading;
    for (const AgentEntry &entry : content.agents) {
        // Agents earlier in the list are already stored when this rethrows, and no project has
        // been stored yet.
        if (entry.error) {
            std::rethrow_exception(entry.error);
        }
        // The secrets need the id that the insert returns. If saving a secret fails, the restore
        // ends with the agent stored and that secret missing.
        QFuture<qint64> inserting = _agents.insert(*entry.agent);
        const qint64 id = co_await inserting;
        if (entry.key) {
            co_await _secureStorage.saveSshPrivateKey(id, *entry.key);
        }
        if (entry.password) {
            co_await _secureStorage.saveSshPassword(id, *entry.password);
        }
    }
    // This loop is reached only when every agent succeeded, because any agent failure ends the
    // coroutine first.
    for (const ProjectEntry &entry : content.projects) {
        if (entry.error) {
            std::rethrow_exception(entry.error);
        }
        QFuture<qint64> inserting = _projects.insert(*entry.project);
        co_await inserting;
    }
}
