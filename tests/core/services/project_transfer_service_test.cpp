// Configuration transfer: the file formats as pure functions, and every
// remote side against the real sshd's throwaway user.
#include "core/database/database_helper.h"
#include "core/repositories/agent_repository.h"
#include "core/repositories/project_repository.h"
#include "core/services/project_transfer_service.h"
#include "core/services/secure_storage_service.h"
#include "core/services/ssh_service.h"
#include "lib/async/errors.h"

#include "support/event_loop.h"
#include "support/future_wait.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>
#include <unistd.h>

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Blocks on a QFuture through the support helper; used for repository futures, while the service's
// results go through await.
template <typename T>
T wait(QFuture<T> future) {
    return awaitFuture(std::move(future));
}

// Every test time falls in one fixed month at noon by default, so day numbers alone order updates:
// at(2) is earlier than at(4).
Timestamp at(int day, int hour = 12) { return Timestamp::fromParts(2025, 3, day, hour, 0, 0); }

// createdAt is always day 1, so entries differ only in name, updatedAt and description.
Project project(const QString &name, const Timestamp &updated, std::optional<QString> description = std::nullopt) {
    Project p;
    p.name = name;
    p.description = std::move(description);
    p.createdAt = at(1);
    p.updatedAt = updated;
    return p;
}

// Catches any std::exception and returns its display text, or an empty string on success, so a
// test can compare a message or check emptiness in one expression.
QString errorOf(const std::function<void()> &run) {
    try {
        run();
    } catch (const std::exception &error) {
        return errorText(error);
    }
    return {};
}

} // namespace

// --- formats ----------------------------------------------------------------

TEST(TransferFormat, AgentFileFieldsFallBackByTheirOwnRules) {
    // Each case parses one JSON object and checks only the fields its fallback rule concerns.
    struct Case {
        const char *json;
        std::function<void(const Agent &)> check;
    };
    const Case cases[] = {
        {R"({"host": "h.example"})",
         [](const Agent &a) {
             // Absent fields take the fallbacks passed in: the name and user name arguments, type
             // custom, port 22, session manager screen, and no port forwards, environment or id.
             EXPECT_EQ(a.name, QStringLiteral("from-file"));
             EXPECT_EQ(a.agentType, QStringLiteral("custom"));
             EXPECT_EQ(a.host, QStringLiteral("h.example"));
             EXPECT_EQ(a.port, 22);
             EXPECT_EQ(a.username, QStringLiteral("fallback-user"));
             EXPECT_EQ(a.sessionManager, QStringLiteral("screen"));
             EXPECT_FALSE(a.portForwards);
             EXPECT_FALSE(a.envVars);
             EXPECT_FALSE(a.id);
         }},
        {R"({"agent-type": "claude", "port": "2222", "alt_port": 2222.5})",
         [](const Agent &a) {
             // "claude" is not kept as a type and becomes custom, the host falls back to the
             // argument, a numeric string port is accepted, and a fractional alt port falls back
             // to 22.
             EXPECT_EQ(a.agentType, QStringLiteral("custom"));
             EXPECT_EQ(a.host, QStringLiteral("server.example"));
             EXPECT_EQ(a.port, 2222);
             EXPECT_EQ(a.altPort, 22);
         }},
        {R"({"port": 70000, "alt_port": 0, "agent-type": "aider"})",
         [](const Agent &a) {
             EXPECT_EQ(a.port, 22); // never wrapped to 4464
             // Zero is out of range for a port like 70000 and falls back, while aider is kept as
             // given.
             EXPECT_EQ(a.altPort, 22);
             EXPECT_EQ(a.agentType, QStringLiteral("aider"));
         }},
        {R"({"port": -5, "alt_port": " 2200 ", "legacy_screen_color_fix": "true"})",
         [](const Agent &a) {
             // A negative port falls back, a padded numeric string is trimmed and accepted, and
             // the flag given as the string "true" is not taken as a boolean.
             EXPECT_EQ(a.port, 22);
             EXPECT_EQ(a.altPort, 2200);
             EXPECT_FALSE(a.legacyScreenColorFix);
         }},
        {R"({"name": 5, "host": null, "username": ["x"], "session_manager": "zellij", "tool": 3,
             "legacy_screen_color_fix": true, "environment": ["A=1", 2, true], "port_forwards": "L 1 h 2",
             "alternate_host": "", "screen-session-name": "s"})",
         [](const Agent &a) {
             // A value of the wrong JSON type, null included, falls back as if it were absent.
             EXPECT_EQ(a.name, QStringLiteral("from-file"));
             EXPECT_EQ(a.host, QStringLiteral("server.example"));
             EXPECT_EQ(a.username, QStringLiteral("fallback-user"));
             EXPECT_EQ(a.sessionManager, QStringLiteral("zellij"));
             EXPECT_FALSE(a.tool);
             EXPECT_TRUE(a.legacyScreenColorFix);
             // Every element of the environment array is kept as text, numbers and booleans too,
             // joined by newlines; port forwards given as a single string are dropped.
             EXPECT_EQ(a.envVars, QStringLiteral("A=1\n2\ntrue"));
             EXPECT_FALSE(a.portForwards);
             EXPECT_EQ(a.altHost, QString());
             EXPECT_EQ(a.screenName, QStringLiteral("s"));
         }},
        {R"({"environment": [], "port_forwards": [""]})",
         [](const Agent &a) {
             // Empty arrays, or arrays of empty strings, give no value at all, not an empty one.
             EXPECT_FALSE(a.envVars);
             EXPECT_FALSE(a.portForwards);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // The fallback host, name and user given here are what the checks above expect.
        const Agent agent = ProjectTransferService::agentFromExportJson(
            json::parse(c.json), QStringLiteral("server.example"), QStringLiteral("from-file"),
            QStringLiteral("fallback-user"));
        c.check(agent);
    }
}

TEST(TransferFormat, AgentFileTextAndNamesAndTheProjectMerge) {
    Agent a;
    a.name = QStringLiteral("team/alpha");
    a.agentType = QStringLiteral("claude-code");
    a.host = QStringLiteral("build.example");
    a.port = 2222;
    a.username = QStringLiteral("dev");
    a.sessionManager = QStringLiteral("tmux");
    // Padding and blank lines check that encoding trims each environment line and drops empty
    // ones, as the expected text shows.
    a.envVars = QStringLiteral("  TOKEN=abc  \n\n LANG=de_DE.UTF-8\n");
    a.portForwards = QStringLiteral("L 8080 localhost 80\n");
    a.tool = QStringLiteral("claude \"--x\"");
    // The slash becomes an underscore so the agent name is a single file name.
    EXPECT_EQ(ProjectTransferService::agentFileName(a.name), QStringLiteral("team_alpha.json"));
    // The expected text fixes key order, two-space indentation, null for every unset optional and
    // 22 as the default alt_port.
    EXPECT_EQ(QString::fromUtf8(ProjectTransferService::encodeAgentFile(a)), QStringLiteral(R"({
  "name": "team/alpha",
  "agent-type": "claude-code",
  "host": "build.example",
  "port": 2222,
  "username": "dev",
  "alternate_host": null,
  "alt_port": 22,
  "alt_username": null,
  "session_manager": "tmux",
  "legacy_screen_color_fix": false,
  "screen-session-name": null,
  "tool": "claude \"--x\"",
  "environment": [
    "TOKEN=abc",
    "LANG=de_DE.UTF-8"
  ],
  "start_script": null,
  "end_script": null,
  "port_forwards": [
    "L 8080 localhost 80"
  ]
})"));

    // Host x, y; local y, z: x, the local y in y's place, z. Local duplicates
    // give way to the one updated last; a host object without a text name goes.
    const std::vector<json> remote = {
        json::parse(R"({"name": "x", "extra": [1, 2.5]})"),
        json::parse(R"({"name": "y", "description": "old"})"),
        json::parse(R"({"name": 7})"),
    };
    // Two y's, on day 2 and day 4, and two z's with the same time; the y of day 4 wins, and
    // merged[2] having a null description shows the first z is kept on a tie.
    const QList<Project> local = {
        project(QStringLiteral("y"), at(2), QStringLiteral("stale")),
        project(QStringLiteral("z"), at(3)),
        project(QStringLiteral("y"), at(4), QStringLiteral("new")),
        project(QStringLiteral("z"), at(3), QStringLiteral("same time, later")),
    };
    const std::vector<json> merged = ProjectTransferService::mergeProjects(remote, local);
    // Three entries: x and y in host order, then z appended; the host object whose name is the
    // number 7 is dropped.
    ASSERT_EQ(merged.size(), 3u);
    // A host-only entry passes through untouched, unknown fields and number formats included.
    EXPECT_EQ(merged[0].dump(), R"({"name":"x","extra":[1,2.5]})");
    EXPECT_EQ(merged[1]["description"], "new");
    EXPECT_EQ(merged[2]["name"], "z");
    EXPECT_TRUE(merged[2]["description"].is_null());
    // A local entry replaces the host's whole object, so the host's "old" description is gone;
    // times carry milliseconds and no zone.
    EXPECT_EQ(merged[1].dump(),
              R"({"name":"y","project_slug":null,"description":"new","project_directory":null,"git_clone_url":null,)"
              R"("status":"active","created_at":"2025-03-01T12:00:00.000","updated_at":"2025-03-04T12:00:00.000"})");
    // The entries are wrapped with a version and the given export time.
    const QString file = QString::fromUtf8(ProjectTransferService::encodeProjectsFile(merged, at(5)));
    EXPECT_TRUE(file.startsWith(QStringLiteral("{\n  \"version\": 1,\n  \"exported_at\": \"2025-03-05T12:00:00.000\",\n"
                                               "  \"projects\": [\n    {\n      \"name\": \"x\",")))
        << file.toStdString();

    // Reading entries back: missing times become now, ids go, types are checked.
    const Timestamp now = at(9);
    // The id is dropped, a null created_at and a missing updated_at both become the given now, and
    // status defaults to active.
    const Project back = ProjectTransferService::projectFromExportJson(
        json::parse(R"({"id": 4, "name": "p", "created_at": null})"), now);
    EXPECT_FALSE(back.id);
    EXPECT_EQ(back.createdAt, now);
    EXPECT_EQ(back.updatedAt, now);
    EXPECT_EQ(back.status, QStringLiteral("active"));
    // Each of these is refused: a name of the wrong type, a status of the wrong type, a missing
    // name, an unparseable time, and a top level that is not an object.
    for (const char *bad : {R"({"name": 1.5})", R"({"name": "p", "status": false})", R"({"description": "no name"})",
                            R"({"name": "p", "created_at": "yesterday"})", R"("text")"}) {
        EXPECT_FALSE(errorOf([&] { ProjectTransferService::projectFromExportJson(json::parse(bad), now); }).isEmpty())
            << bad;
    }
    // 100,000 levels is refused with a message naming the limit, while exactly 64 levels still
    // parses, so 64 itself is allowed.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_TRUE(errorOf([&] { ProjectTransferService::parseRemoteJson(deep, QStringLiteral("f.json")); })
                    .contains(QStringLiteral("deeper than 64")));
    const QByteArray justDeepEnough = QByteArray(64, '[') + QByteArray(64, ']');
    EXPECT_NO_THROW(ProjectTransferService::parseRemoteJson(justDeepEnough, QStringLiteral("f.json")));
    // Brackets inside strings do not count toward the depth.
    EXPECT_NO_THROW(ProjectTransferService::parseRemoteJson(R"(["[[[[", "\"{{{{"])", QStringLiteral("f.json")));
    // Malformed UTF-8 is replaced, not refused.
    EXPECT_EQ(ProjectTransferService::parseRemoteJson("\"a\xff\"", QStringLiteral("f.json")), "a\xef\xbf\xbd");
}

// --- against the sshd ---------------------------------------------------------

class TransferTest : public ::testing::Test {
protected:
    // The sshd fixture is shared by the whole suite and is started only when running as root; the
    // umask is set first so the modes of files this process creates are predictable.
    static void SetUpTestSuite() {
        if (!SshdFixture::runningAsRoot()) {
            return;
        }
        ::umask(022);
        sshd = new SshdFixture();
    }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    // Without the fixture every test skips; otherwise it clears any leftover directory or mount,
    // describes the sshd as agent 1 and stores the client key under id 1 so the service can log
    // in.
    void SetUp() override {
        if (!sshd) {
            GTEST_SKIP() << "needs root for the sshd's throwaway user (never a real home)";
        }
        // Clears what an earlier test may have left, including a tmpfs mounted on the directory.
        root(QStringLiteral("rm -rf %1 && umount %1 2>/dev/null; rm -rf %1").arg(quorvane()));
        server.id = 1;
        server.name = QStringLiteral("Server");
        server.agentType = QStringLiteral("custom");
        server.host = sshd->host();
        server.port = sshd->port();
        server.username = sshd->user().name;
        // Saved under id 1 to match server.id, which is how the service finds the key for this
        // agent.
        await(SecureStorageService().saveSshPrivateKey(1, QString::fromUtf8(sshd->clientKey().privateKey)));
    }

    void TearDown() override {
        if (sshd) {
            // Unmounts before removing, since a test may have mounted a tmpfs on the directory.
            root(QStringLiteral("umount %1 2>/dev/null; rm -rf %1").arg(quorvane()));
        }
    }

    // The config directory under the throwaway user's home, which the service reaches over ssh and
    // the tests read directly.
    static QString quorvane() { return sshd->user().home + QStringLiteral("/.quorvane"); }
    static QString remote(const QString &relative) { return quorvane() + QLatin1Char('/') + relative; }
    // A shell command as root on the "host" (the same machine).
    static int root(const QString &command) {
        QByteArray output;
        return runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, &output);
    }
    // Gives everything under .quorvane to the throwaway user.
    static void handOver() {
        // Files the test writes as root must belong to the throwaway user before the service,
        // logged in as that user, can read or replace them.
        root(QStringLiteral("chown -R %1 %2").arg(sshd->user().name, quorvane()));
    }
    static QByteArray readRemote(const QString &relative) {
        QFile file(remote(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void writeRemote(const QString &relative, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(remote(relative)).path());
        QFile file(remote(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // Hands the file over so the service can read and replace it as the remote user.
        handOver();
    }
    static int modeOf(const QString &path) {
        struct stat st {};
        // lstat so a symlink reports its own mode; only the permission bits are kept, and -1 marks
        // a path that cannot be examined.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }
    static QStringList remoteEntries(const QString &relative) {
        // Hidden entries are included so a leftover temporary dot-file would show up in the
        // comparisons.
        return QDir(remote(relative)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    TempHome home;
    Agent server;
    ProjectTransferService service;
    static inline SshdFixture *sshd = nullptr;
};

TEST_F(TransferTest, RoundTripWritesBothFormatsPrivatelyAndMergesWithTheHost) {
    Agent alpha;
    alpha.name = QStringLiteral("team/alpha");
    alpha.agentType = QStringLiteral("aider");
    alpha.host = QStringLiteral("alpha.example");
    alpha.port = 2200;
    alpha.username = QStringLiteral("al");
    alpha.envVars = QStringLiteral("TOKEN=secret-ish");
    Agent beta = alpha;
    beta.name = QStringLiteral("beta");
    beta.portForwards = QStringLiteral("L 8080 localhost 80");
    await(service.exportAgents(server, {alpha, beta}));

    // The remote bytes equal the pure encoder's output exactly, under the underscored file name.
    EXPECT_EQ(readRemote(QStringLiteral("agents/team_alpha.json")), ProjectTransferService::encodeAgentFile(alpha));
    // Directories are 0700 and files 0600 even though the umask would allow more.
    EXPECT_EQ(modeOf(quorvane()), 0700);
    EXPECT_EQ(modeOf(remote(QStringLiteral("agents"))), 0700);
    EXPECT_EQ(modeOf(remote(QStringLiteral("agents/beta.json"))), 0600);
    // Exactly the two agent files: nothing temporary remains.
    EXPECT_EQ(remoteEntries(QStringLiteral("agents")), (QStringList{QStringLiteral("beta.json"), QStringLiteral("team_alpha.json")}));
    // Only agents so far: the host has no projects, and that is no error.
    EXPECT_TRUE(await(service.fetchRemoteProjects(server)).isEmpty());

    // The host already has x and y; the export brings y and z.
    writeRemote(QStringLiteral("projects.json"),
                R"({"version": 1, "projects": [{"name": "x", "kept": true}, {"name": "y", "description": "host"}]})");
    // Made world-readable so the 0600 check below shows the export sets the mode when it replaces
    // the file.
    root(QStringLiteral("chmod 0644 %1").arg(remote(QStringLiteral("projects.json"))));
    await(service.exportProjects(server, {project(QStringLiteral("y"), at(2), QStringLiteral("local")),
                                          project(QStringLiteral("z"), at(3))}));
    const QByteArray written = readRemote(QStringLiteral("projects.json"));
    QString text = QString::fromUtf8(written);
    // The export time changes from run to run, so it is masked before comparing the whole text.
    text.replace(QRegularExpression(QStringLiteral("\"exported_at\": \"[^\"]+\"")), QStringLiteral("\"exported_at\": \"T\""));
    EXPECT_EQ(text, QStringLiteral(R"({
  "version": 1,
  "exported_at": "T",
  "projects": [
    {
      "name": "x",
      "kept": true
    },
    {
      "name": "y",
      "project_slug": null,
      "description": "local",
      "project_directory": null,
      "git_clone_url": null,
      "status": "active",
      "created_at": "2025-03-01T12:00:00.000",
      "updated_at": "2025-03-02T12:00:00.000"
    },
    {
      "name": "z",
      "project_slug": null,
      "description": null,
      "project_directory": null,
      "git_clone_url": null,
      "status": "active",
      "created_at": "2025-03-01T12:00:00.000",
      "updated_at": "2025-03-03T12:00:00.000"
    }
  ]
})"));
    EXPECT_EQ(modeOf(remote(QStringLiteral("projects.json"))), 0600);
    // The directory holds only the agents folder and the projects file, with no temporary
    // leftovers.
    EXPECT_EQ(remoteEntries(QString()), (QStringList{QStringLiteral("agents"), QStringLiteral("projects.json")}));

    const QList<Agent> agents = await(service.fetchRemoteAgents(server));
    ASSERT_EQ(agents.size(), 2);
    QStringList names{agents[0].name, agents[1].name};
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("beta"), QStringLiteral("team/alpha")}));
    // Fetched agents carry no id and equal the exported ones except createdAt, which is copied
    // over before comparing.
    for (Agent a : agents) {
        EXPECT_FALSE(a.id);
        Agent expected = a.name == QStringLiteral("beta") ? beta : alpha;
        expected.createdAt = a.createdAt;
        EXPECT_EQ(a, expected);
    }
    // The fetch keeps file order: x from the host, y with the local description, then z.
    const QList<Project> projects = await(service.fetchRemoteProjects(server));
    ASSERT_EQ(projects.size(), 3);
    EXPECT_EQ(projects[0].name, QStringLiteral("x"));
    EXPECT_EQ(projects[1].description, QStringLiteral("local"));
    EXPECT_EQ(projects[2].updatedAt, at(3));
}

TEST_F(TransferTest, UnreadableProjectsFileIsKeptAsideAndAFailedWriteLeavesTheOldFile) {
    // Not JSON: the fetch fails naming the file, the export keeps it aside.
    const QByteArray garbage = "{\"projects\": [ truncated";
    writeRemote(QStringLiteral("projects.json"), garbage);
    // The fetch of an unparseable file fails with an error that names the file.
    const QString fetchError = errorOf([&] { await(service.fetchRemoteProjects(server)); });
    EXPECT_TRUE(fetchError.contains(QStringLiteral("projects.json"))) << fetchError.toStdString();
    // The export does not fail on the unreadable file; it keeps it aside and writes a fresh one.
    await(service.exportProjects(server, {project(QStringLiteral("a"), at(2))}));
    QStringList aside = QDir(quorvane()).entryList({QStringLiteral("projects.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << remoteEntries(QString()).join(u' ').toStdString();
    // The suffix is eight digits, a dash and six more, read here as a date and time.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^projects\\.json\\.corrupt-\\d{8}-\\d{6}$")).match(aside[0]).hasMatch());
    EXPECT_EQ(readRemote(aside[0]), garbage);
    // The fresh file holds only a, since the unreadable file contributed nothing to the merge.
    EXPECT_EQ(await(service.fetchRemoteProjects(server)).size(), 1);

    // A write cut off by a full disk: a clear error, the old file as it was,
    // no temporary file left behind.
    root(QStringLiteral("rm -rf %1").arg(quorvane()));
    QDir().mkpath(quorvane());
    // A 64 KiB tmpfs gives a disk that fills up quickly; the test is skipped if mounting is
    // refused.
    if (root(QStringLiteral("mount -t tmpfs -o size=64k,mode=0700 tmpfs %1").arg(quorvane())) != 0) {
        GTEST_SKIP() << "mounting a tmpfs was refused";
    }
    handOver();
    await(service.exportProjects(server, {project(QStringLiteral("small"), at(2))}));
    const QByteArray before = readRemote(QStringLiteral("projects.json"));
    ASSERT_FALSE(before.isEmpty());
    QList<Project> many;
    // 400 descriptions of 300 characters are 120,000 bytes before any JSON, far over the 64 KiB
    // mount.
    for (int i = 0; i < 400; ++i) {
        many.append(project(QStringLiteral("project %1").arg(i), at(3), QString(300, QLatin1Char('d'))));
    }
    const QString writeError = errorOf([&] { await(service.exportProjects(server, many)); });
    EXPECT_FALSE(writeError.isEmpty());
    // The old file is byte-identical and is the only entry left.
    EXPECT_EQ(readRemote(QStringLiteral("projects.json")), before);
    EXPECT_EQ(remoteEntries(QString()), QStringList{QStringLiteral("projects.json")});
}

TEST_F(TransferTest, HostileRemoteFilesEndInAClearErrorOrASkipWithinSeconds) {
    struct Case {
        const char *what;
        std::function<void(const QString &agentsDir)> prepare;
        bool fails;
        std::function<void(const QList<Agent> &)> check;
    };
    const QString good = QStringLiteral(R"({"name": "good", "port": 2222})");
    // Each case adds one entry beside a valid good.json: an oversized file or deep nesting fails
    // the whole fetch naming the agents folder, while a symlink to an endless device, a FIFO or a
    // directory with a .json name is skipped and good.json is still read.
    const Case cases[] = {
        {"17 MiB file",
         [](const QString &dir) { root(QStringLiteral("head -c 17825792 /dev/zero | tr '\\0' ' ' > %1/big.json").arg(dir)); },
         true, nullptr},
        {"link to /dev/zero", [](const QString &dir) { root(QStringLiteral("ln -s /dev/zero %1/zero.json").arg(dir)); },
         false, nullptr},
        {"FIFO", [](const QString &dir) { root(QStringLiteral("mkfifo %1/fifo.json").arg(dir)); }, false, nullptr},
        {"directory", [](const QString &dir) { root(QStringLiteral("mkdir %1/x.json").arg(dir)); }, false, nullptr},
        {"100,000-deep nesting",
         [](const QString &dir) {
             // 100,000 opening brackets, then as many closing ones, far past the nesting limit.
             root(QStringLiteral("(head -c 100000 /dev/zero | tr '\\0' '['; head -c 100000 /dev/zero | tr '\\0' ']') > "
                                 "%1/deep.json").arg(dir));
         },
         true, nullptr},
        {"ports and wrong types",
         [](const QString &dir) {
             // p1 and p2 fall back field by field; array.json is not an object and notes.txt is
             // not .json, so both are skipped, leaving good, p1 and p2 as the three agents.
             root(QStringLiteral(R"(printf '%s' '{"name":"p1","port":70000,"alt_port":"2222"}' > %1/p1.json;)"
                                 R"(printf '%s' '{"name":"p2","port":2222.5,"host":7,"environment":"A=1"}' > %1/p2.json;)"
                                 R"(printf '%s' '[1,2]' > %1/array.json; printf 'x' > %1/notes.txt)")
                      .arg(dir));
         },
         false,
         [](const QList<Agent> &agents) {
             ASSERT_EQ(agents.size(), 3);
             for (const Agent &a : agents) {
                 if (a.name == QStringLiteral("p1")) {
                     EXPECT_EQ(a.port, 22);
                     EXPECT_EQ(a.altPort, 2222);
                 } else if (a.name == QStringLiteral("p2")) {
                     EXPECT_EQ(a.port, 22);
                     // Host 7 is not text, so it falls back to the host connected to.
                     EXPECT_EQ(a.host, QStringLiteral("127.0.0.1"));
                     EXPECT_FALSE(a.envVars);
                 }
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty directory so earlier cases leave nothing behind.
        root(QStringLiteral("rm -rf %1").arg(quorvane()));
        const QString dir = remote(QStringLiteral("agents"));
        QDir().mkpath(dir);
        writeRemote(QStringLiteral("agents/good.json"), good.toUtf8());
        c.prepare(dir);
        handOver();
        QElapsedTimer clock;
        clock.start();
        QList<Agent> agents;
        const QString error = errorOf([&] { agents = await(service.fetchRemoteAgents(server)); });
        // A 15 s bound catches a read that blocks on the FIFO or keeps streaming from /dev/zero.
        EXPECT_LT(clock.elapsed(), 15000);
        if (c.fails) {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_TRUE(error.contains(QStringLiteral("agents/"))) << error.toStdString();
        } else {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            if (c.check) {
                c.check(agents);
            } else {
                ASSERT_EQ(agents.size(), 1);
                EXPECT_EQ(agents[0].name, QStringLiteral("good"));
                EXPECT_EQ(agents[0].port, 2222);
            }
        }
    }
    // The last case's files are still in place and still fetch without error.
    EXPECT_EQ(errorOf([&] { await(service.fetchRemoteAgents(server)); }), QString());

    // The projects file under the same limits; a fetch of a FIFO or a huge
    // file fails, and so does an export (which then writes nothing).
    const QString big = QStringLiteral("head -c 17825792 /dev/zero | tr '\\0' ' ' > %1").arg(remote(QStringLiteral("projects.json")));
    // For projects.json an oversized file and a FIFO both make the fetch and the export fail.
    for (const QString &prepare : {big, QStringLiteral("mkfifo %1").arg(remote(QStringLiteral("projects.json")))}) {
        root(QStringLiteral("rm -f %1").arg(remote(QStringLiteral("projects.json"))));
        root(prepare);
        handOver();
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(errorOf([&] { await(service.fetchRemoteProjects(server)); }).isEmpty()) << prepare.toStdString();
        const QString exportError = errorOf([&] { await(service.exportProjects(server, {project(QStringLiteral("a"), at(2))})); });
        EXPECT_FALSE(exportError.isEmpty()) << prepare.toStdString();
        EXPECT_LT(clock.elapsed(), 20000);
        // No hidden .tmp file may remain after the failed export.
        EXPECT_EQ(QDir(quorvane()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
    }
    const QString tooLarge = errorOf([&] { await(service.fetchRemoteProjects(server)); });
    Q_UNUSED(tooLarge);
}

TEST_F(TransferTest, AnAgentFileIsReadUpToTheCapAndRefusedPastIt) {
    // A valid agent file of exactly `size` bytes: its notes fill it up.
    auto agentFile = [](qint64 size) {
        QByteArray body("{\"name\": \"big\", \"port\": 2200, \"notes\": \"");
        // Fills the notes so the body is exactly size bytes: the prefix is 40 bytes and the
        // closing quote and brace 2, so size 100 gives 58 x's.
        body += QByteArray(size - body.size() - 2, 'x');
        body += "\"}";
        return body;
    };
    const qint64 cap = ProjectTransferService::fileLimit;
    const QString refused = QStringLiteral("agents/big.json: ") + SshService::fileTooLargeText(cap);
    struct Case {
        qint64 size;
        bool read;
    };
    // A file exactly at the cap is read, one byte over is refused, and so is 17 MiB; refusals end
    // with the file name and the shared too-large text.
    for (const Case &c : {Case{cap, true}, Case{cap + 1, false}, Case{17 * 1024 * 1024, false}}) {
        SCOPED_TRACE(c.size);
        root(QStringLiteral("rm -rf %1").arg(quorvane()));
        writeRemote(QStringLiteral("agents/big.json"), agentFile(c.size));
        QList<Agent> agents;
        const QString error = errorOf([&] { agents = await(service.fetchRemoteAgents(server)); });
        if (c.read) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            ASSERT_EQ(agents.size(), 1);
            EXPECT_EQ(agents[0].port, 2200);
        } else {
            EXPECT_TRUE(error.endsWith(refused)) << error.toStdString();
        }
    }
}

TEST_F(TransferTest, ConnectFailuresAndMissingCredentials) {
    Agent nothing = server;
    nothing.id = 9; // no key, no password stored
    nothing.name = QStringLiteral("Bare");
    nothing.altHost = QStringLiteral("127.0.0.1");
    nothing.altPort = sshd->port();
    // With no stored key or password the fetch fails, naming the agent.
    EXPECT_EQ(errorOf([&] { await(service.fetchRemoteAgents(nothing)); }),
              QStringLiteral("Exception: No credentials configured for agent \"Bare\"."));

    // The alternate host is tried after a refused primary.
    Agent fallback = server;
    fallback.port = 1; // nothing listens on 127.0.0.1:1 here
    fallback.altHost = QStringLiteral("127.0.0.1");
    fallback.altPort = sshd->port();
    // The refused primary port is not an error, since the alternate host answers.
    EXPECT_NO_THROW(await(service.fetchRemoteAgents(fallback)));

    // The device's key through its marker.
    SecureStorageService storage;
    await(storage.saveDeviceEcdsaKeyPair(QString::fromUtf8(sshd->clientKey().privateKey), QStringLiteral("unused")));
    // The marker in place of a key makes the service use the device's saved key pair, whose
    // private key is the client key the sshd accepts.
    await(storage.saveSshPrivateKey(3, SecureStorageService::deviceEcdsaKeyMarker));
    Agent device = server;
    device.id = 3;
    EXPECT_NO_THROW(await(service.fetchRemoteAgents(device)));

    // A host that does not answer a request in time: the connection is
    // closed under the request, which ends with a time-out at once.
    ProjectTransferService::Options hurried;
    // A 1 ms request limit is short enough that even a local sshd cannot answer in time.
    hurried.requestTimeout = std::chrono::milliseconds(1);
    ProjectTransferService impatient(SecureStorageService(), hurried);
    EXPECT_EQ(errorOf([&] { await(impatient.fetchRemoteAgents(server)); }),
              QStringLiteral("TimeoutException: The host did not answer within the time limit"));
}

TEST_F(TransferTest, UpsertsByNameAndAMovedAgentLosesItsPassword) {
    DatabaseHelper database(home.file(QStringLiteral("data/quorvane.db")));
    AgentRepository agents(database);
    ProjectRepository projects(database);
    SecureStorageService storage;

    Agent local;
    local.name = QStringLiteral("Box");
    local.agentType = QStringLiteral("custom");
    local.host = QStringLiteral("box.example");
    local.username = QStringLiteral("me");
    local.createdAt = at(1);
    // The password and the key are stored under the new agent's id.
    const qint64 id = wait(agents.insert(local));
    await(storage.saveSshPassword(id, QStringLiteral("pw")));
    await(storage.saveSshPrivateKey(id, QStringLiteral("KEY")));

    struct Case {
        const char *what;
        std::function<void(Agent &)> change;
        bool passwordKept;
    };
    // Changing the tool, or clearing an alternate user name, keeps the password; another host or
    // alternate port drops it, while the key always stays.
    const Case cases[] = {
        {"same host, other tool", [](Agent &a) { a.tool = QStringLiteral("aider"); }, true},
        {"blank alternate user name is no change", [](Agent &a) { a.altUsername = QString(); }, true},
        {"another host", [](Agent &a) { a.host = QStringLiteral("elsewhere.example"); }, false},
        {"another alternate port", [](Agent &a) { a.altPort = 2022; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The password is stored again each round so every case starts with one.
        await(storage.saveSshPassword(id, QStringLiteral("pw")));
        QList<Agent> all = wait(agents.getAll());
        // The stored agent without its id stands for an imported agent matched only by name.
        Agent incoming = all.first();
        incoming.id.reset();
        c.change(incoming);
        // A name match updates the existing row and returns its id instead of inserting.
        EXPECT_EQ(await(service.upsertAgentByName(agents, incoming, all)), id);
        EXPECT_EQ(await(storage.getSshPassword(id)).has_value(), c.passwordKept);
        EXPECT_EQ(await(storage.getSshPrivateKey(id)), QStringLiteral("KEY"));
        EXPECT_EQ(wait(agents.getById(id))->host, incoming.host);
    }

    // Letter case differs: a new agent.
    Agent other = local;
    // Name matching is case-sensitive: "box" does not match "Box", so a second agent is inserted.
    other.name = QStringLiteral("box");
    const QList<Agent> all = wait(agents.getAll());
    const qint64 added = await(service.upsertAgentByName(agents, other, all));
    EXPECT_NE(added, id);
    EXPECT_EQ(wait(agents.getAll()).size(), 2);

    Project p = project(QStringLiteral("web"), at(2));
    // With no existing projects the upsert inserts and returns the new id.
    const qint64 pid = await(service.upsertProjectByName(projects, p, {}));
    Project changed = p;
    changed.description = QStringLiteral("now");
    // The same name updates the existing project in place.
    EXPECT_EQ(await(service.upsertProjectByName(projects, changed, wait(projects.getAll()))), pid);
    EXPECT_EQ(wait(projects.getById(pid))->description, QStringLiteral("now"));
}
