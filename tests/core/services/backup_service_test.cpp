#include "core/services/backup_service.h"

#include "core/database/database_helper.h"
#include "core/repositories/agent_repository.h"
#include "core/repositories/project_repository.h"
#include "core/services/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/future_wait.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <qcoro/qcorofuture.h>

namespace {

const char *const kAgent = R"({"id": 1, "name": "%1", "agent_type": "claude-code", "host": "h", "port": 22,
    "username": "u", "legacy_screen_color_fix": 1, "created_at": "2024-01-01T10:00:00.000"%2})";

QByteArray agentJson(const QString &name, const QString &extra = QString()) {
    return QString::fromLatin1(kAgent).arg(name, extra).toUtf8();
}

class BackupServiceTest : public ::testing::Test {
protected:
    QString dir() const { return home.documents() + "/.velmast"; }
    void write(const QString &name, const QByteArray &content) {
        QDir().mkpath(dir());
        QFile file(dir() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    BackupFile only() {
        const auto list = await(service.listBackups());
        EXPECT_EQ(list.size(), 1);
        return list.value(0);
    }

    TempHome home;
    DatabaseHelper database;
    AgentRepository agents{database};
    ProjectRepository projects{database};
    BackupService service{agents, projects};
};

} // namespace

TEST_F(BackupServiceTest, ListingMakesTheDirectoryAndKeepsOnlyUsableFiles) {
    EXPECT_EQ(BackupService::backupDirectoryPath(), dir());
    EXPECT_TRUE(await(service.listBackups()).isEmpty());
    EXPECT_TRUE(QFileInfo(dir()).isDir());

    write("a.json", R"({"created_at": "2024-01-02T10:00:00", "agents": [{}, {}], "projects": [{}]})");
    write("b.json", "not json");
    write("c.txt", R"({"created_at": "2024-01-02T10:00:00"})");
    QDir().mkpath(dir() + "/d.json");
    write("e.json", R"({"created_at": "someday", "agents": []})");
    write("f.json", R"({"created_at": "2024-01-02T10:00:00", "agents": {}})");
    write("g.json", R"(["created_at"])");
    write("march.json", R"({"created_at": "2024-03-01T08:00:00", "projects": []})");
    write(".hidden.json", R"({"created_at": "2024-02-01T08:00:00Z"})");
    QFile::link(dir() + "/a.json", dir() + "/link.json");
    // Too large to be read at all, though it would parse.
    write("huge.json", "{\"created_at\": \"2024-05-01T08:00:00\", \"pad\": \"" +
                           QByteArray(BackupService::kMaxBackupSize, 'x') + "\"}");

    const QList<BackupFile> list = await(service.listBackups());
    QStringList names;
    for (const BackupFile &b : list) names << QFileInfo(b.file).fileName();
    EXPECT_EQ(names, QStringList({"march.json", ".hidden.json", "a.json", "link.json"}));
    EXPECT_EQ(list[0].agentCount, 0); // no "agents": listed with 0
    EXPECT_EQ(list[2].agentCount, 2);
    EXPECT_EQ(list[2].projectCount, 1);
    EXPECT_EQ(list[2].displayName(), "2024-01-02 10:00");
    EXPECT_EQ(list[1].displayName(), "2024-02-01 08:00"); // UTC fields, not converted

    // Failing to make the directory reaches the caller.
    QDir(dir()).removeRecursively();
    QFile blocker(dir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    EXPECT_THROW(await(service.listBackups()), AppError);
}

TEST_F(BackupServiceTest, DisplayName) {
    BackupFile backup{"x", Timestamp::parse(u"2024-03-07T09:05:30"), 0, 0};
    EXPECT_EQ(backup.displayName(), "2024-03-07 09:05");
}

TEST_F(BackupServiceTest, RestoreStoresAgentsWithTheirSecretsUnderTheNewIds) {
    Agent existing = Agent::fromMap(RecordMap{{"name", QStringLiteral("existing")},
                                              {"agent_type", QStringLiteral("aider")},
                                              {"host", QStringLiteral("h")},
                                              {"username", QStringLiteral("u")},
                                              {"created_at", QStringLiteral("2024-01-01T00:00:00")}});
    awaitFuture(agents.insert(existing)); // takes id 1
    write("full.json", R"({"created_at": "2024-01-02T10:00:00", "jobs": [{"id": 1}], "agents": [)" +
                           agentJson("keyed", R"(, "_ssh_key": "-----BEGIN KEY-----", "_ssh_password": null)") + "," +
                           agentJson("passworded", R"(, "id": 7, "_ssh_password": "secret")") +
                           R"(], "projects": [{"id": 3, "name": "web", "status": "archived",
                               "created_at": "2024-01-01T10:00:00", "updated_at": "2024-01-03T10:00:00"}]})");
    await(service.restore(only()));

    const QList<Agent> all = awaitFuture(agents.getAll());
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[1].name, "keyed");
    EXPECT_EQ(all[1].id, 2);
    EXPECT_TRUE(all[1].legacyScreenColorFix);
    EXPECT_EQ(all[2].name, "passworded");
    EXPECT_EQ(all[2].id, 3); // not the 7 it carried

    SecureStorageService storage;
    EXPECT_EQ(await(storage.getSshPrivateKey(2)), "-----BEGIN KEY-----");
    EXPECT_FALSE(await(storage.getSshPassword(2)));
    EXPECT_EQ(await(storage.getSshPassword(3)), "secret");
    EXPECT_FALSE(await(storage.getSshPassword(1)));
    EXPECT_FALSE(await(storage.getSshPassword(7)));

    const QList<Project> restored = awaitFuture(projects.getAll());
    ASSERT_EQ(restored.size(), 1);
    EXPECT_EQ(restored[0].name, "web");
    EXPECT_EQ(restored[0].status, "archived");
    EXPECT_EQ(restored[0].id, 1);
}

TEST_F(BackupServiceTest, AFailingAgentStopsTheRestoreAndTheEarlierOnesStay) {
    write("x.json", R"({"created_at": "2024-01-02T10:00:00", "agents": [)" + agentJson("first") + "," +
                        agentJson("second", R"(, "_ssh_password": 1234)") + "," + agentJson("third") +
                        R"(], "projects": [{"name": "p", "created_at": "2024-01-01", "updated_at": "2024-01-01"}]})");
    try {
        await(service.restore(only()));
        FAIL() << "the restore should fail";
    } catch (const AppError &e) {
        EXPECT_EQ(e.displayText(), "Exception: Backup agent 2: \"_ssh_password\" must be a text");
    }
    const QList<Agent> all = awaitFuture(agents.getAll());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].name, "first");
    EXPECT_TRUE(awaitFuture(projects.getAll()).isEmpty());
}

TEST_F(BackupServiceTest, MalformedBackupsFailBeforeAnythingIsStored) {
    const struct {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"no agents", R"({"created_at": "2024-01-02T10:00:00", "projects": []})"},
        {"agents not a list", R"({"created_at": "2024-01-02T10:00:00", "agents": {}, "projects": []})"},
        {"element not an object", "{\"created_at\": \"2024-01-02T10:00:00\", \"agents\": [" + agentJson("a") +
                                      ", 5], \"projects\": []}"},
        {"project without name", R"({"created_at": "2024-01-02T10:00:00", "agents": [],
            "projects": [{"created_at": "2024-01-01", "updated_at": "2024-01-01"}]})"},
        {"real number port", "{\"created_at\": \"2024-01-02T10:00:00\", \"agents\": [" +
                                 agentJson("a", R"(, "alt_port": 22.0)") + "], \"projects\": []}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        write("x.json", c.content);
        const BackupFile backup{dir() + "/x.json", Timestamp::parse(u"2024-01-02T10:00:00"), 0, 0};
        EXPECT_THROW(await(service.restore(backup)), AppError);
        EXPECT_TRUE(awaitFuture(agents.getAll()).isEmpty());
    }

    // A file that grew past the limit after it was listed is refused.
    QDir(dir()).removeRecursively();
    write("x.json", R"({"created_at": "2024-01-02T10:00:00", "agents": [], "projects": []})");
    const BackupFile listed = only();
    write("x.json", "{\"agents\": [], \"projects\": [], \"pad\": \"" + QByteArray(BackupService::kMaxBackupSize, ' ') + "\"}");
    try {
        await(service.restore(listed));
        FAIL();
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains("larger than 16 MiB"));
    }
}
