/*
 * Copies projects and agents between the local database and a host's ~/.quorvane directory over
 * SSH and SFTP, as JSON files. Every operation first opens a Remote through _open, which connects
 * with the agent's stored key or password, trying the primary address and then the alternate one,
 * and resolves the home directory. It then works through _readFile, _writeFile and _makeDirectory,
 * and always ends with _close before rethrowing any failure it kept. Each remote request runs
 * under a RequestGuard, whose timer closes the connection when the host is silent so the request
 * fails with a TimeoutError. The format functions convert between the export JSON and Agent and
 * Project values, merging remote and local projects by name.
 */
#include "core/services/project_transfer_service.h"

#include "core/repositories/agent_repository.h"
#include "core/repositories/project_repository.h"
#include "core/services/ssh_service.h"
#include "lib/async/errors.h"
#include "lib/ssh/ssh_connection.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <map>

using json = nlohmann::ordered_json;

namespace {

// Agent types kept as they are on import; any other "agent-type" value, or a missing one, becomes
// "custom".
const QString agentTypes[] = {
    QStringLiteral("claude-code"), QStringLiteral("aider"), QStringLiteral("opencode"), QStringLiteral("pi"),
    QStringLiteral("openai-codex"), QStringLiteral("cline"), QStringLiteral("custom"),
};

// The keys Project::fromMap reads; a value of another JSON type there is an
// error rather than something left out.
const QString projectKeys[] = {
    QStringLiteral("name"),        QStringLiteral("project_slug"),  QStringLiteral("description"),
    QStringLiteral("project_directory"), QStringLiteral("git_clone_url"), QStringLiteral("status"),
    QStringLiteral("created_at"),  QStringLiteral("updated_at"),
};

std::string utf8(const QString &text) { return text.toStdString(); }

QString fromUtf8(const std::string &text) { return QString::fromStdString(text); }

// An empty optional becomes JSON null rather than a missing key, so every exported agent file has
// the same keys.
json textOrNull(const std::optional<QString> &text) { return text ? json(utf8(*text)) : json(nullptr); }

// A key that is missing or holds anything other than a string reads as absent; a number under
// "host", for example, falls back to the default.
std::optional<QString> textOf(const json &object, const char *key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return fromUtf8(found->get<std::string>());
}

// The text form of any JSON value: a text as it is, anything else as JSON.
QString textForm(const json &value) {
    // Strings are returned without their JSON quotes. Everything else is dumped compactly, and
    // invalid UTF-8 is replaced instead of throwing.
    if (value.is_string()) {
        return fromUtf8(value.get<std::string>());
    }
    return fromUtf8(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A port: the value's text form read as a whole number (decimal, or hex with
// 0x), 22 when that fails, when it is missing or null, or when it is outside
// 1..65535 (the SSH layer's ports are 16 bits).
int portOf(const json &object, const char *key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return 22;
    }
    // The text form lets a quoted "2222" and a number 2222 both parse. Examples: "0x1F" gives 31,
    // "+22" gives 22, "-5", "0x", "0x-1", 22.5 and 70000 all give 22, and " 8080 " is trimmed to
    // 8080.
    QString text = textForm(*found).trimmed();
    bool negative = false;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        negative = text.startsWith(QLatin1Char('-'));
        text.remove(0, 1);
    }
    bool ok = false;
    qlonglong value = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = text.mid(2);
        // The sign is removed before this point, so any sign found after "0x" is rejected here
        // rather than left to toLongLong.
        ok = !digits.isEmpty() && !digits.startsWith(QLatin1Char('+')) && !digits.startsWith(QLatin1Char('-'));
        value = ok ? digits.toLongLong(&ok, 16) : 0;
    } else {
        // A leading digit is required, so text such as "abc" or a dumped true or [1] fails before
        // toLongLong is tried.
        ok = !text.isEmpty() && text.front().isDigit();
        value = ok ? text.toLongLong(&ok, 10) : 0;
    }
    if (!ok || negative || value < 1 || value > 65535) {
        return 22;
    }
    return static_cast<int>(value);
}

// An array's elements' text forms, one a line; absent when not an array or
// when that gives the empty text.
std::optional<QString> linesOf(const json &object, const char *key) {
    // Elements that are not strings keep their JSON text: ["A=1", 2] gives "A=1\n2". An empty
    // array, or [""], joins to the empty text and reads as absent.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) {
        return std::nullopt;
    }
    QStringList lines;
    for (const json &element : *found) {
        lines.append(textForm(element));
    }
    QString joined = lines.join(QLatin1Char('\n'));
    if (joined.isEmpty()) {
        return std::nullopt;
    }
    return joined;
}

// The trimmed, non-blank lines of a text, as a JSON array.
json lineArray(const std::optional<QString> &text) {
    // Used for environment and port_forwards when exporting. For example " a \n\n b" becomes
    // ["a","b"], and an absent text gives an empty array.
    json array = json::array();
    if (!text) {
        return array;
    }
    for (const QString &line : text->split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            array.push_back(utf8(trimmed));
        }
    }
    return array;
}

json fromRecordValue(const RecordValue &value) {
    // Numbers and texts keep their type, and any other alternative of RecordValue is written as
    // null.
    if (const auto *number = std::get_if<qint64>(&value)) {
        return json(static_cast<std::int64_t>(*number));
    }
    if (const auto *text = std::get_if<QString>(&value)) {
        return json(utf8(*text));
    }
    return json(nullptr);
}

QByteArray encode(const json &value) {
    // Two-space indented output, with invalid UTF-8 replaced so encoding cannot throw.
    const std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// True when brackets outside strings nest deeper than `limit`.
bool nestsDeeperThan(const QByteArray &bytes, int limit) {
    // Scans the raw bytes before parsing so that deeply nested remote input is rejected without
    // the parser recursing into it. Brackets inside strings, including after an escaped quote, are
    // not counted; closing brackets only lower the depth.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

QString remoteError(const QString &what, const QString &problem) {
    return QStringLiteral("%1: %2").arg(what, problem);
}

// Swallows every error from closing, because callers close while they are already handling a
// failure or are tidying up.
QCoro::Task<void> closeQuietly(QPointer<SshConnection> connection) {
    if (!connection) {
        co_return;
    }
    try {
        QCoro::Task<void> closing = connection->close();
        co_await std::move(closing);
    } catch (...) {
    }
}

// Runs one remote request; when the host does not answer within `timeout`
// the connection is closed (so the request ends at once) and the request
// fails with a time-out.
struct RequestGuard {
    // The flag is shared with the timer's lambda, so rethrow() can tell that the failure came from
    // the forced close. The lambda holds a QPointer, so a connection destroyed in the meantime is
    // not touched.
    RequestGuard(SshConnection *connection, std::chrono::milliseconds timeout) : _fired(std::make_shared<bool>(false)) {
        QPointer<SshConnection> target(connection);
        std::shared_ptr<bool> fired = _fired;
        _timer.setSingleShot(true);
        // Using the timer as the context object disconnects the lambda when the guard, and with it
        // the timer, is destroyed after the request ends.
        QObject::connect(&_timer, &QTimer::timeout, &_timer, [target, fired] {
            *fired = true;
            closeQuietly(target);
        });
        _timer.start(timeout);
    }
    // Must be called from inside a catch handler, because the bare throw rethrows the exception
    // being handled. A request that failed after the timer fired is reported as a time-out instead
    // of as the error the closed connection produced.
    [[noreturn]] void rethrow() const {
        if (*_fired) {
            throw TimeoutError(QStringLiteral("The host did not answer within the time limit"));
        }
        throw;
    }
    std::shared_ptr<bool> _fired;
    QTimer _timer;
};

template <typename T>
QCoro::Task<T> guarded(SshConnection *connection, std::chrono::milliseconds timeout, QCoro::Task<T> task) {
    RequestGuard guard(connection, timeout);
    try {
        // The guard lives until the awaited task finishes, so the timer covers the whole request
        // and is stopped when the guard goes out of scope.
        T value = co_await std::move(task);
        co_return value;
    } catch (...) {
        guard.rethrow();
    }
}

QCoro::Task<void> guardedVoid(SshConnection *connection, std::chrono::milliseconds timeout, QCoro::Task<void> task) {
    RequestGuard guard(connection, timeout);
    try {
        co_await std::move(task);
    } catch (...) {
        guard.rethrow();
    }
}

// Only an SftpError can be a "no such file"; any other exception counts as a different failure.
bool isNoSuchFile(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SftpError &sftp) {
        return sftp.isNoSuchFile();
    } catch (...) {
        return false;
    }
}

QString randomSuffix() {
    // A random 64-bit number written in base 36, which keeps temporary names short and unlikely to
    // collide.
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

void debugConnectError(bool alternate, std::exception_ptr error) {
    qDebug().noquote() << QStringLiteral("ProjectTransferService connect error (%1): %2")
                              .arg(alternate ? QStringLiteral("alt") : QStringLiteral("primary"), errorText(error));
}

QString normalised(const std::optional<QString> &text) { return text.value_or(QString()); }

// Where an agent is reached: a stored password belongs with these.
bool sameDestination(const Agent &a, const Agent &b) {
    // Missing and empty alternate host or user compare equal, so an agent re-imported with ""
    // instead of null keeps its password.
    return a.host == b.host && a.port == b.port && a.username == b.username &&
           normalised(a.altHost) == normalised(b.altHost) && a.altPort == b.altPort &&
           normalised(a.altUsername) == normalised(b.altUsername);
}

} // namespace

// One open session to a host. The SFTP client depends on the connection, so _close shuts the SFTP
// side first. home has no trailing slash, so the paths below join with a single '/'.
struct ProjectTransferService::Remote {
    std::unique_ptr<SshConnection> connection;
    std::unique_ptr<SftpClient> sftp;
    QString home;
    std::chrono::milliseconds timeout{};

    QString directory() const { return home + QStringLiteral("/.quorvane"); }
    QString agentsDirectory() const { return home + QStringLiteral("/.quorvane/agents"); }
    QString projectsFile() const { return directory() + QStringLiteral("/projects.json"); }
};

ProjectTransferService::ProjectTransferService(SecureStorageService storage, Options options)
    : _storage(std::move(storage)), _options(std::move(options)) {}

// --- formats -----------------------------------------------------------------

Agent ProjectTransferService::agentFromExportJson(const json &object, const QString &fallbackHost,
                                                  const QString &fallbackName, const QString &fallbackUsername) {
    // Fields missing from the file take defaults: the host, user and name passed in, port 22, and
    // session manager "screen". createdAt is the time of the import, not a value from the file.
    Agent agent;
    agent.name = textOf(object, "name").value_or(fallbackName);
    const std::optional<QString> type = textOf(object, "agent-type");
    agent.agentType = QStringLiteral("custom");
    for (const QString &known : agentTypes) {
        if (type == known) {
            agent.agentType = known;
        }
    }
    agent.host = textOf(object, "host").value_or(fallbackHost);
    agent.port = portOf(object, "port");
    agent.username = textOf(object, "username").value_or(fallbackUsername);
    agent.altHost = textOf(object, "alternate_host");
    agent.altPort = portOf(object, "alt_port");
    agent.altUsername = textOf(object, "alt_username");
    agent.sessionManager = textOf(object, "session_manager").value_or(QStringLiteral("screen"));
    const auto fix = object.find("legacy_screen_color_fix");
    // Only a JSON true turns the fix on; a string "true" or a number leaves it off.
    agent.legacyScreenColorFix = fix != object.end() && fix->is_boolean() && fix->get<bool>();
    agent.screenName = textOf(object, "screen-session-name");
    agent.tool = textOf(object, "tool");
    agent.envVars = linesOf(object, "environment");
    agent.startScript = textOf(object, "start_script");
    agent.endScript = textOf(object, "end_script");
    agent.portForwards = linesOf(object, "port_forwards");
    agent.createdAt = Timestamp::now();
    return agent;
}

Project ProjectTransferService::projectFromExportJson(const json &element, const Timestamp &now) {
    // Walks the keys of one exported project into a RecordMap for Project::fromMap. Strings,
    // integers that fit qint64 and nulls are copied. Any other value fails on a known project key
    // and is dropped on an unknown one. "id" is always skipped, because ids are local to each
    // database.
    if (!element.is_object()) {
        throw AppError(QStringLiteral("Project: an entry of \"projects\" must be an object, got %1").arg(textForm(element)));
    }
    RecordMap map;
    for (const auto &[key, value] : element.items()) {
        const QString name = fromUtf8(key);
        if (name == QLatin1String("id")) {
            continue;
        }
        if (value.is_string()) {
            map.set(name, fromUtf8(value.get<std::string>()));
        } else if (value.is_number_integer() && (!value.is_number_unsigned() ||
                                                 value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))) {
            map.set(name, qint64(value.get<std::int64_t>()));
        } else if (value.is_null()) {
            map.set(name, RecordValue{});
        } else if (std::find(std::begin(projectKeys), std::end(projectKeys), name) != std::end(projectKeys)) {
            throw AppError(QStringLiteral("Project: \"%1\" must be a text, got %2").arg(name, textForm(value)));
        }
    }
    for (const QString &key : {QStringLiteral("created_at"), QStringLiteral("updated_at")}) {
        // A timestamp that reads as null is set to the time of the import, so each imported
        // project has both timestamps.
        if (isNull(map.value(key))) {
            map.set(key, now.toString());
        }
    }
    return Project::fromMap(map);
}

// Writes every field, including absent ones as null and multi-line texts as arrays of trimmed
// lines, in a fixed key order; agentFromExportJson reads the same keys back.
QByteArray ProjectTransferService::encodeAgentFile(const Agent &agent) {
    json object = json::object();
    object["name"] = utf8(agent.name);
    object["agent-type"] = utf8(agent.agentType);
    object["host"] = utf8(agent.host);
    object["port"] = agent.port;
    object["username"] = utf8(agent.username);
    object["alternate_host"] = textOrNull(agent.altHost);
    object["alt_port"] = agent.altPort;
    object["alt_username"] = textOrNull(agent.altUsername);
    object["session_manager"] = utf8(agent.sessionManager);
    object["legacy_screen_color_fix"] = agent.legacyScreenColorFix;
    object["screen-session-name"] = textOrNull(agent.screenName);
    object["tool"] = textOrNull(agent.tool);
    object["environment"] = lineArray(agent.envVars);
    object["start_script"] = textOrNull(agent.startScript);
    object["end_script"] = textOrNull(agent.endScript);
    object["port_forwards"] = lineArray(agent.portForwards);
    return encode(object);
}

QByteArray ProjectTransferService::encodeProjectsFile(const std::vector<json> &projects, const Timestamp &exportedAt) {
    json object = json::object();
    // Version 1 is written but not checked when reading; readers only need the "projects" array.
    object["version"] = 1;
    object["exported_at"] = utf8(exportedAt.toString());
    json array = json::array();
    for (const json &project : projects) {
        array.push_back(project);
    }
    object["projects"] = std::move(array);
    return encode(object);
}

json ProjectTransferService::projectObject(const Project &project) {
    json object = json::object();
    // The id is left out for the same reason projectFromExportJson skips it on import.
    for (const auto &[key, value] : project.toMap()) {
        if (key != QLatin1String("id")) {
            object[utf8(key)] = fromRecordValue(value);
        }
    }
    return object;
}

// Keys projects by name, and each name keeps the position where it first appeared. Remote entries
// that are not objects or have no string name are dropped. A local project replaces the remote
// entry of the same name in place, and new names are appended. Example: remote [A, B] and local
// [B', C] give [A, B', C].
std::vector<json> ProjectTransferService::mergeProjects(const std::vector<json> &remote, const QList<Project> &local) {
    std::vector<json> merged;
    std::map<std::string, size_t> positions;
    auto put = [&](const std::string &name, json object) {
        const auto found = positions.find(name);
        if (found != positions.end()) {
            merged[found->second] = std::move(object);
        } else {
            positions.emplace(name, merged.size());
            merged.push_back(std::move(object));
        }
    };
    for (const json &object : remote) {
        const auto name = object.find("name");
        if (object.is_object() && name != object.end() && name->is_string()) {
            put(name->get<std::string>(), object);
        }
    }
    for (const Project &project : _dedupeByName(local)) {
        put(utf8(project.name), projectObject(project));
    }
    return merged;
}

// Slashes become underscores so a name cannot reach another directory: "team/bot" gives
// "team_bot.json". Two names that differ only in '/' versus '_' share one file.
QString ProjectTransferService::agentFileName(const QString &agentName) {
    QString name = agentName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name + QStringLiteral(".json");
}

json ProjectTransferService::parseRemoteJson(const QByteArray &bytes, const QString &what) {
    // Going through QString replaces invalid UTF-8 with U+FFFD, so the parser only sees valid
    // text. The depth check runs first and rejects deep nesting before parse() is called.
    const std::string text = utf8(QString::fromUtf8(bytes));
    if (nestsDeeperThan(QByteArray::fromStdString(text), maxJsonDepth)) {
        throw AppError(remoteError(what, QStringLiteral("the JSON is nested deeper than %1 levels").arg(maxJsonDepth)));
    }
    try {
        return json::parse(text);
    } catch (const json::exception &error) {
        throw AppError(remoteError(what, QStringLiteral("not valid JSON (%1)").arg(QString::fromUtf8(error.what()))));
    }
}

// Keeps the first position of each name but the version with the latest updatedAt. The comparison
// is strict, so on a tie the earlier project stays.
QList<Project> ProjectTransferService::_dedupeByName(const QList<Project> &projects) {
    QList<Project> result;
    QHash<QString, qsizetype> positions;
    for (const Project &project : projects) {
        const auto found = positions.constFind(project.name);
        if (found == positions.constEnd()) {
            positions.insert(project.name, result.size());
            result.append(project);
        } else if (project.updatedAt > result[*found].updatedAt) {
            result[*found] = project;
        }
    }
    return result;
}

// --- upserts -----------------------------------------------------------------

QCoro::Task<qint64> ProjectTransferService::upsertAgentByName(const AgentRepository &repository, Agent agent,
                                                              QList<Agent> local) {
    // Matching is by name only. A match without an id is treated as new, and the inserted record
    // gets a fresh id.
    const std::optional<Agent> existing = _findAgentByName(local, agent.name);
    if (!existing || !existing->id) {
        agent.id.reset();
        QFuture<qint64> inserted = repository.insert(agent);
        const qint64 id = co_await inserted;
        co_return id;
    }
    const qint64 id = *existing->id;
    // Passwords are stored under the agent id, so keeping the id for a different address would
    // send the old password to the new host. Deleting it makes the next connect ask for one.
    if (!sameDestination(*existing, agent)) {
        // Credentials are kept by id: the old password must not go to the
        // new host. The next connect asks for it.
        co_await _storage.deleteSshPassword(id);
    }
    agent.id = id;
    QFuture<void> updated = repository.update(agent);
    co_await updated;
    co_return id;
}

QCoro::Task<qint64> ProjectTransferService::upsertProjectByName(const ProjectRepository &repository, Project project,
                                                                QList<Project> local) {
    const std::optional<Project> existing = _findAgentByName(local, project.name);
    if (!existing || !existing->id) {
        project.id.reset();
        QFuture<qint64> inserted = repository.insert(project);
        const qint64 id = co_await inserted;
        co_return id;
    }
    project.id = existing->id;
    QFuture<void> updated = repository.update(project);
    co_await updated;
    co_return *existing->id;
}

// --- connection ----------------------------------------------------------------

QCoro::Task<std::unique_ptr<SshConnection>> ProjectTransferService::_connectClient(Agent server) {
    // Secrets are looked up under -1 when the agent has no id. The private key is resolved to PEM
    // text, and a usable key is preferred over the password below.
    const qint64 id = server.id.value_or(-1);
    QCoro::Task<std::optional<QString>> storedKey = _storage.getSshPrivateKey(id);
    std::optional<QString> stored = co_await std::move(storedKey);
    QCoro::Task<std::optional<QString>> resolved = _storage.resolvePrivateKeyPem(std::move(stored));
    const std::optional<QString> keyText = co_await std::move(resolved);
    QCoro::Task<std::optional<QString>> storedPassword = _storage.getSshPassword(id);
    const std::optional<QString> password = co_await std::move(storedPassword);

    struct Attempt {
        QString host;
        int port;
        QString user;
        bool alternate;
    };
    QList<Attempt> attempts{{server.host, server.port, server.username, false}};
    // The alternate address is tried only when it is set and not empty. Its user falls back to the
    // primary username when none is given.
    if (server.altHost && !server.altHost->isEmpty()) {
        const QString user =
            server.altUsername && !server.altUsername->isEmpty() ? *server.altUsername : server.username;
        attempts.append({*server.altHost, server.altPort, user, true});
    }

    std::exception_ptr last;
    for (const Attempt &attempt : attempts) {
        SshConnectionOptions connectionOptions;
        connectionOptions.knownHosts = _options.knownHosts.value_or(KnownHostsFiles::defaults());
        // Each attempt gets a fresh connection, so nothing from a failed attempt carries over to
        // the next.
        auto client = std::make_unique<SshConnection>(connectionOptions);
        try {
            // The port check sits inside the try, so an out-of-range port counts as a failed
            // attempt and the alternate address is still tried.
            if (attempt.port < 1 || attempt.port > 65535) {
                throw AppError(QStringLiteral("Invalid port %1").arg(attempt.port));
            }
            QCoro::Task<void> connecting = client->connectTo(attempt.host, quint16(attempt.port), _options.connectTimeout);
            co_await std::move(connecting);
            SshCredentials credentials;
            if (keyText && !keyText->isEmpty()) {
                credentials.privateKey = keyText->toUtf8();
            } else if (!password || password->isEmpty()) {
                // Thrown after the TCP connection is made, so an agent without credentials still
                // reaches the host first. Its error becomes this attempt's failure.
                throw AppError(QStringLiteral("No credentials configured for agent \"%1\".").arg(server.name));
            } else {
                credentials.password = *password;
            }
            QCoro::Task<void> authenticating =
                client->authenticate(attempt.user, credentials, _options.authenticationTimeout);
            co_await std::move(authenticating);
            co_return client;
        } catch (...) {
            last = std::current_exception();
        }
        co_await closeQuietly(client.get());
        debugConnectError(attempt.alternate, last);
    }
    // When every attempt fails, the error of the last one is thrown, which is the alternate's when
    // an alternate was tried.
    std::rethrow_exception(last);
}

QCoro::Task<std::unique_ptr<ProjectTransferService::Remote>> ProjectTransferService::_open(Agent server) {
    auto remote = std::make_unique<Remote>();
    remote->timeout = _options.requestTimeout;
    QCoro::Task<std::unique_ptr<SshConnection>> connecting = _connectClient(std::move(server));
    // A connect failure propagates directly, because _connectClient already closed its own
    // connection. Only the later failures below need _close.
    remote->connection = co_await std::move(connecting);
    std::exception_ptr failure;
    try {
        remote->sftp = co_await guarded(remote->connection.get(), remote->timeout, remote->connection->openSftp());
        remote->home = co_await guarded(remote->connection.get(), remote->timeout,
                                        remote->sftp->realPath(QStringLiteral(".")));
        // "/home/u/" becomes "/home/u", so directory() gives "/home/u/.quorvane". A home of "/"
        // becomes "" and gives "/.quorvane".
        if (remote->home.endsWith(QLatin1Char('/'))) {
            remote->home.chop(1);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await _close(remote.get());
        std::rethrow_exception(failure);
    }
    co_return remote;
}

QCoro::Task<void> ProjectTransferService::_close(Remote *remote) {
    if (remote->sftp) {
        remote->sftp->close();
        remote->sftp.reset();
    }
    if (remote->connection) {
        co_await closeQuietly(remote->connection.get());
    }
}

// Failures other than a time-out are swallowed. After a time-out the connection is already closed,
// so it is rethrown to keep that reason instead of a later, less clear failure.
QCoro::Task<void> ProjectTransferService::_makeDirectory(Remote *remote, QString path) {
    // An existing directory keeps its mode; any failure here shows later,
    // when a file in it cannot be written.
    try {
        co_await guardedVoid(remote->connection.get(), remote->timeout, remote->sftp->mkdir(path, 0700));
    } catch (const TimeoutError &) {
        throw;
    } catch (...) {
    }
}

QCoro::Task<std::optional<QByteArray>> ProjectTransferService::_readFile(Remote *remote, QString path,
                                                                        bool skipIfNotRegular, bool knownRegular) {
    SshConnection *connection = remote->connection.get();
    SftpAttributes attributes;
    std::exception_ptr failure;
    try {
        // A caller that already knows the file is regular skips the stat. The default attributes
        // then carry no permissions, and the type check below is passed.
        if (!knownRegular) {
            attributes = co_await guarded(connection, remote->timeout, remote->sftp->stat(path));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A missing file, whether at the stat or at the open just after it, reads as nothing
        // rather than as an error.
        if (isNoSuchFile(failure)) {
            co_return std::nullopt;
        }
        std::rethrow_exception(failure);
    }
    // Devices, FIFOs and directories are never opened: reading one could
    // block or never end.
    if (attributes.permissions && !attributes.isRegularFile()) {
        if (skipIfNotRegular) {
            co_return std::nullopt;
        }
        throw AppError(remoteError(path, QStringLiteral("not a regular file")));
    }
    std::shared_ptr<SftpFile> file;
    try {
        file = co_await guarded(connection, remote->timeout, remote->sftp->open(path, SftpOpenMode::Read));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isNoSuchFile(failure)) {
            co_return std::nullopt;
        }
        std::rethrow_exception(failure);
    }
    QByteArray bytes;
    try {
        // At most fileLimit bytes are read. A larger file becomes an AppError that names the path
        // and the limit.
        bytes = co_await guarded(connection, remote->timeout, remote->sftp->readAll(file, fileLimit));
    } catch (const SftpTooLargeError &) {
        failure = std::make_exception_ptr(AppError(remoteError(path, SshService::fileTooLargeText(fileLimit))));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // The handle is closed even after a failed read. A failure to close is reported only when
        // the read itself succeeded, so the first error wins.
        co_await guardedVoid(connection, remote->timeout, remote->sftp->close(file));
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return bytes;
}

QCoro::Task<void> ProjectTransferService::_writeFile(Remote *remote, QString directory, QString name, QByteArray data) {
    SshConnection *connection = remote->connection.get();
    SftpClient *sftp = remote->sftp.get();
    // For "projects.json" in "/h/.quorvane" the temporary name is
    // "/h/.quorvane/.projects.json.<base36>.tmp". Exclusive creation makes the open fail instead
    // of reusing a file that already has that name.
    const QString target = directory + QLatin1Char('/') + name;
    // Hidden, and not ending in ".json": no listing takes it for a file of ours.
    const QString temporary = directory + QStringLiteral("/.") + name + QLatin1Char('.') + randomSuffix() +
                              QStringLiteral(".tmp");
    std::shared_ptr<SftpFile> file;
    std::exception_ptr failure;
    try {
        file = co_await guarded(connection, remote->timeout,
                                sftp->open(temporary, SftpOpenMode::Write | SftpOpenMode::Create |
                                                          SftpOpenMode::Exclusive, 0600));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    bool closed = false;
    try {
        // The umask does not widen 0600, but a server may ignore the mode.
        SftpAttributes mode;
        mode.permissions = 0600;
        // Data reaches the temporary file only; the target is replaced in one rename at the end,
        // after an fsync when the server supports it.
        co_await guardedVoid(connection, remote->timeout, sftp->fsetstat(file, mode));
        co_await guardedVoid(connection, remote->timeout, sftp->write(file, data));
        if (sftp->canFsync()) {
            co_await guardedVoid(connection, remote->timeout, sftp->fsync(file));
        }
        // Set before the close call, so a failed close is not tried a second time during cleanup.
        closed = true;
        co_await guardedVoid(connection, remote->timeout, sftp->close(file));
        if (sftp->renameReplaces()) {
            co_await guardedVoid(connection, remote->timeout, sftp->rename(temporary, target));
        } else {
            // A server whose rename does not replace needs the target removed first. A target that
            // does not exist yet is fine, and any other removal error stops the write before the
            // rename.
            std::exception_ptr removeFailure;
            try {
                co_await guardedVoid(connection, remote->timeout, sftp->remove(target));
            } catch (...) {
                removeFailure = std::current_exception();
            }
            if (removeFailure && !isNoSuchFile(removeFailure)) {
                std::rethrow_exception(removeFailure);
            }
            co_await guardedVoid(connection, remote->timeout, sftp->rename(temporary, target));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // The old file stays as it was; the temporary one goes.
    if (!closed && !connection->isClosed()) {
        try {
            co_await guardedVoid(connection, remote->timeout, sftp->close(file));
        } catch (...) {
        }
    }
    if (!connection->isClosed()) {
        try {
            co_await guardedVoid(connection, remote->timeout, sftp->remove(temporary));
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<std::vector<json>> ProjectTransferService::_readRemoteProjectMaps(Remote *remote, QString path) {
    QCoro::Task<std::optional<QByteArray>> reading = _readFile(remote, path, false);
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    // No file yet means no remote projects, and the export creates the file.
    if (!bytes) {
        co_return std::vector<json>{};
    }
    std::optional<json> parsed;
    try {
        parsed = parseRemoteJson(*bytes, path);
    } catch (const AppError &) {
    }
    // A file that does not parse, or lacks a "projects" array, is renamed to
    // "<path>.corrupt-yyyyMMdd-HHmmss" in local time. An empty list is returned so the export
    // writes a fresh file. If the rename fails, that error ends the export.
    if (!parsed || !parsed->is_object() || !parsed->contains("projects") || !(*parsed)["projects"].is_array()) {
        // Not ours to overwrite unseen: kept aside on the host.
        const QString aside = path + QStringLiteral(".corrupt-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        co_await guardedVoid(remote->connection.get(), remote->timeout, remote->sftp->rename(path, aside));
        qDebug().noquote() << QStringLiteral("ProjectTransferService: unreadable projects file moved to ") + aside;
        co_return std::vector<json>{};
    }
    std::vector<json> objects;
    // Entries that are not objects are dropped here, and mergeProjects also drops those without a
    // string name.
    for (const json &element : (*parsed)["projects"]) {
        if (element.is_object()) {
            objects.push_back(element);
        }
    }
    co_return objects;
}

// --- operations ------------------------------------------------------------------

QCoro::Task<void> ProjectTransferService::exportProjects(Agent server, QList<Project> projects) {
    // A failure to open propagates before the try, since there is nothing to close yet. Any later
    // failure is kept until _close has run.
    QCoro::Task<std::unique_ptr<Remote>> opening = _open(std::move(server));
    std::unique_ptr<Remote> remote = co_await std::move(opening);
    std::exception_ptr failure;
    try {
        co_await _makeDirectory(remote.get(), remote->directory());
        QCoro::Task<std::vector<json>> reading = _readRemoteProjectMaps(remote.get(), remote->projectsFile());
        const std::vector<json> existing = co_await std::move(reading);
        // Remote entries whose names are not local are kept, so an export adds to and updates the
        // host's list and never removes from it.
        const QByteArray text = encodeProjectsFile(mergeProjects(existing, projects), Timestamp::now());
        co_await _writeFile(remote.get(), remote->directory(), QStringLiteral("projects.json"), text);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await _close(remote.get());
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<QList<Project>> ProjectTransferService::fetchRemoteProjects(Agent server) {
    QCoro::Task<std::unique_ptr<Remote>> opening = _open(std::move(server));
    std::unique_ptr<Remote> remote = co_await std::move(opening);
    std::exception_ptr failure;
    QList<Project> projects;
    try {
        const QString path = remote->projectsFile();
        QCoro::Task<std::optional<QByteArray>> reading = _readFile(remote.get(), path, false);
        const std::optional<QByteArray> bytes = co_await std::move(reading);
        // No file: nothing was exported here (or only agents were).
        if (bytes) {
            const json parsed = parseRemoteJson(*bytes, path);
            // Unlike an export, a fetch treats a malformed file as an error and leaves it where it
            // is.
            if (!parsed.is_object() || !parsed.contains("projects") || !parsed["projects"].is_array()) {
                throw AppError(remoteError(path, QStringLiteral("expected an object with a \"projects\" array")));
            }
            for (const json &element : parsed["projects"]) {
                try {
                    projects.append(projectFromExportJson(element, Timestamp::now()));
                } catch (const AppError &error) {
                    // Each project error gets the file path as a prefix, and the first bad entry
                    // fails the whole fetch.
                    throw AppError(remoteError(path, error.message()));
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await _close(remote.get());
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return projects;
}

QCoro::Task<void> ProjectTransferService::exportAgents(Agent server, QList<Agent> agents) {
    QCoro::Task<std::unique_ptr<Remote>> opening = _open(std::move(server));
    std::unique_ptr<Remote> remote = co_await std::move(opening);
    std::exception_ptr failure;
    try {
        co_await _makeDirectory(remote.get(), remote->directory());
        co_await _makeDirectory(remote.get(), remote->agentsDirectory());
        // Agents are written one file at a time. A failure stops the rest, and files written
        // before it stay in place.
        for (const Agent &agent : agents) {
            co_await _writeFile(remote.get(), remote->agentsDirectory(), agentFileName(agent.name),
                                encodeAgentFile(agent));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await _close(remote.get());
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<QList<Agent>> ProjectTransferService::fetchRemoteAgents(Agent server) {
    const QString fallbackHost = server.host;
    const QString fallbackUser = server.username;
    QCoro::Task<std::unique_ptr<Remote>> opening = _open(std::move(server));
    std::unique_ptr<Remote> remote = co_await std::move(opening);
    std::exception_ptr failure;
    QList<Agent> agents;
    try {
        QList<SftpEntry> entries;
        bool listed = true;
        try {
            // Any SftpError while listing, such as a missing directory, means no agents. Other
            // errors, a time-out among them, fail the fetch.
            entries = co_await guarded(remote->connection.get(), remote->timeout,
                                       remote->sftp->list(remote->agentsDirectory()));
        } catch (const SftpError &) {
            // No agents directory: no agents.
            listed = false;
        }
        if (listed) {
            for (const SftpEntry &entry : entries) {
                if (!entry.name.endsWith(QStringLiteral(".json"))) {
                    continue;
                }
                const QString path = remote->agentsDirectory() + QLatin1Char('/') + entry.name;
                // The listing tells regular files without a round trip;
                // links are followed by a stat of their own.
                const quint32 type = entry.permissions & 0170000;
                if (entry.permissions != 0 && type != 0100000 && type != 0120000) {
                    continue;
                }
                // Only regular entries skip the stat. A link is stat'ed, which follows it, and
                // skipIfNotRegular drops one that leads to a directory or a missing file.
                QCoro::Task<std::optional<QByteArray>> reading =
                    _readFile(remote.get(), path, true, type == 0100000);
                const std::optional<QByteArray> bytes = co_await std::move(reading);
                if (!bytes) {
                    continue;
                }
                // JSON that does not parse fails the whole fetch, while valid JSON that is not an
                // object is skipped.
                const json parsed = parseRemoteJson(*bytes, path);
                if (!parsed.is_object()) {
                    continue;
                }
                // Without a "name" key the agent is named after its file, which has already gone
                // through agentFileName. "team_bot.json" gives "team_bot", not "team/bot".
                const QString baseName = entry.name.chopped(5);
                agents.append(agentFromExportJson(parsed, fallbackHost, baseName, fallbackUser));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await _close(remote.get());
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return agents;
}
