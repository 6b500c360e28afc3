#pragma once

#include "core/models/agent.h"
#include "core/models/project.h"
#include "core/services/secure_storage_service.h"
#include "lib/ssh/known_hosts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class AgentRepository;
class ProjectRepository;
class SshConnection;
class SftpClient;

// Copies agent and project configurations to a host and back, so that
// several devices share them. The host is reached through one of the user's
// agents (the "server"), with its stored credentials. On the host, under the
// hidden directory .quorvane of the home directory:
//
//   projects.json          every exported project, merged with what was there
//   agents/<name>.json     one file per agent ("/" in the name becomes "_")
//
// These files hold no secrets: no password and no key leaves the device.
//
// Each operation opens its own SSH connection and SFTP session and closes both
// before it completes, also when it fails; failures arrive as exceptions whose
// display text the caller shows. Remote files are replaced atomically (a
// hidden temporary file in the same directory, mode 0600, flushed and renamed
// over the old one), directories made here get mode 0700, and everything read
// from the host is bounded: at most 16 MiB per file, JSON at most 64 levels
// deep, and in the agents directory only regular files are opened.
//
// A caller makes a new service (over a new SecureStorageService) for each
// operation; everything runs on the UI thread.
class ProjectTransferService {
public:
    // Settings tests may shorten or redirect.
    struct Options {
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
        std::chrono::milliseconds authenticationTimeout{std::chrono::seconds(15)};
        // Each remote request (SFTP) of an operation.
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(20)};
        std::optional<KnownHostsFiles> knownHosts;
    };

    // The most read from the host per file.
    static constexpr qint64 fileLimit = 16 * 1024 * 1024;
    // JSON nested deeper than this is not read.
    static constexpr int maxJsonDepth = 64;

    // (Through a function: GCC cannot take the nested type's defaults in a default argument.)
    static Options defaultOptions() { return Options(); }
    explicit ProjectTransferService(SecureStorageService storage = {}, Options options = defaultOptions());

    // Merges the projects into the host's projects.json: projects only on the
    // host stay, local ones replace host ones of the same name in place.
    QCoro::Task<void> exportProjects(Agent server, QList<Project> projects);
    // The host's projects, without ids, in file order; none when there is no
    // projects file.
    QCoro::Task<QList<Project>> fetchRemoteProjects(Agent server);
    // Writes one file per agent, in the given order.
    QCoro::Task<void> exportAgents(Agent server, QList<Agent> agents);
    // The host's agents, without ids, in the order the host lists the files.
    QCoro::Task<QList<Agent>> fetchRemoteAgents(Agent server);

    // Stores the agent over the first local agent of exactly the same name
    // (keeping that one's id and place in the manual order) or adds it; gives
    // the record's id. An update that moves an agent to another host, port or
    // user name (or alternate) removes its stored password, so it is never
    // sent to the new host; a stored key stays.
    QCoro::Task<qint64> upsertAgentByName(const AgentRepository &repository, Agent agent, QList<Agent> local);
    QCoro::Task<qint64> upsertProjectByName(const ProjectRepository &repository, Project project,
                                            QList<Project> local);

    // --- the file formats, for the first-run wizard and tests -------------

    // An agent read from its file's object; anything missing or of the wrong
    // type takes the fallback (host, the file's base name, user name) or the
    // default.
    static Agent agentFromExportJson(const nlohmann::ordered_json &object, const QString &fallbackHost,
                                     const QString &fallbackName, const QString &fallbackUsername);
    // One element of the "projects" array read as a project without id;
    // missing times become `now`. Throws AppError when it is not readable.
    static Project projectFromExportJson(const nlohmann::ordered_json &element, const Timestamp &now);
    // The agent's file text (two-blank indent, absent values as null).
    static QByteArray encodeAgentFile(const Agent &agent);
    // The projects file text for these objects.
    static QByteArray encodeProjectsFile(const std::vector<nlohmann::ordered_json> &projects,
                                         const Timestamp &exportedAt);
    // A local project's object in the file: its map form without "id".
    static nlohmann::ordered_json projectObject(const Project &project);
    // Host objects first (by name, a later one replacing an earlier in its
    // place, objects without a text name dropped), then the local objects,
    // each replacing the host object of its name in place or added at the end.
    static std::vector<nlohmann::ordered_json> mergeProjects(const std::vector<nlohmann::ordered_json> &remote,
                                                             const QList<Project> &local);
    // The file name of an agent in the agents directory.
    static QString agentFileName(const QString &agentName);
    // Parses UTF-8 text from the host (malformed sequences replaced) as JSON
    // of at most maxJsonDepth levels; throws AppError naming `what` when it
    // is not JSON.
    static nlohmann::ordered_json parseRemoteJson(const QByteArray &bytes, const QString &what);

    // One project per name: the one updated last (at equal times the first),
    // in the order in which each name first occurs.
    static QList<Project> _dedupeByName(const QList<Project> &projects);
    template <typename Record>
    static std::optional<Record> _findAgentByName(const QList<Record> &records, const QString &name) {
        for (const Record &record : records) {
            if (record.name == name) {
                return record;
            }
        }
        return std::nullopt;
    }

private:
    struct Remote;
    QCoro::Task<std::unique_ptr<SshConnection>> _connectClient(Agent server);
    QCoro::Task<std::unique_ptr<Remote>> _open(Agent server);
    QCoro::Task<void> _close(Remote *remote);
    QCoro::Task<std::vector<nlohmann::ordered_json>> _readRemoteProjectMaps(Remote *remote, QString path);
    QCoro::Task<std::optional<QByteArray>> _readFile(Remote *remote, QString path, bool skipIfNotRegular,
                                                     bool knownRegular = false);
    QCoro::Task<void> _writeFile(Remote *remote, QString directory, QString name, QByteArray data);
    QCoro::Task<void> _makeDirectory(Remote *remote, QString path);

    SecureStorageService _storage;
    Options _options;
};
