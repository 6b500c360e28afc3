#pragma once

#include "core/models/timestamp.h"
#include "core/services/secure_storage_service.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class AgentRepository;
class ProjectRepository;

// One backup file found on disk.
struct BackupFile {
    QString file; // its path
    Timestamp createdAt;
    int agentCount = 0;
    int projectCount = 0;

    // The backup time as "2024-03-07 09:05", read from the time as it was
    // written (a time with a zone shows its UTC reading).
    QString displayName() const;

    bool operator==(const BackupFile &) const = default;
};

// Finds backup files (JSON, in ".velmast" under the documents directory) and
// restores one: its agents, with their secrets, and its projects are stored
// as new records. The application writes no backup files itself.
//
// A backup is a JSON object with "created_at" (ISO-8601 text), "agents" (an
// array of agent map forms, each with optional "_ssh_key" and "_ssh_password"
// texts) and "projects" (an array of project map forms). Any "id" is ignored;
// other keys are ignored too. Files larger than 16 MiB are not read.
class BackupService {
public:
    static constexpr qint64 kMaxBackupSize = 16 * 1024 * 1024;

    BackupService(AgentRepository &agents, ProjectRepository &projects);

    // The documents directory followed by "/.velmast".
    static QString backupDirectoryPath();

    // The usable backups, newest first; unreadable or malformed files are
    // skipped. Makes the directory when missing; failing to make or list it
    // is an error.
    QCoro::Task<QList<BackupFile>> listBackups();

    // Stores every agent (at the end of the manual order, under a new id, its
    // key and password under that id) and then every project of the backup.
    // The first failure ends the restore; what was stored before it stays.
    QCoro::Task<void> restore(BackupFile backup);

private:
    AgentRepository &_agents;
    ProjectRepository &_projects;
    SecureStorageService _secureStorage;
};
