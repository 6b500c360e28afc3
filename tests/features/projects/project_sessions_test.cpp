/*
 * Runs a real sshd once per suite and checks that deleting a project, or changing its ID, ends the
 * app's live session for that project. A custom agent logs in by key as the sshd's user and runs a
 * shell inside screen. startSession connects the project's session through the ssh service and
 * marks the job running. The test then drives the detail screen's edit or delete dialog and checks
 * the session list, the stored job and project, and the host's screen sessions. TearDown
 * disconnects everything and quits the host's matching screen sessions before the base TearDown
 * destroys the context.
 */
#include "projects_harness.h"

#include "core/services/secure_storage_service.h"
#include "features/projects/project_dialogs.h"
#include "lib/ssh/ssh_connection.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/text_field.h"

#include "support/sshd_fixture.h"

namespace {

class ProjectSessions : public ProjectsHarness {
protected:
    // The fixture is built once and shared through the static pointer, so hostRun and every test
    // reach the same host, port, user and client key.
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    // disconnectAll must run here, while the context still exists, because
    // ProjectsHarness::TearDown resets it.
    void TearDown() override {
        if (context) {
            await(context->sshServiceProvider().disconnectAll());
        }
        // Our screen sessions on the host go too.
        hostRun(QStringLiteral("screen -ls | grep -o '[0-9]*\\.quorvane_[^[:space:]]*' | "
                               "while read s; do screen -S \"$s\" -X quit; done; true"));
        ProjectsHarness::TearDown();
    }

    // An agent of the sshd's user (key login) running a shell in screen.
    Agent screenAgent(const QString &name) {
        // agentNamed supplies the name and creation time; the connection fields it sets are all
        // overwritten here so the agent points at the fixture's sshd.
        Agent agent = agentNamed(name);
        agent.agentType = QStringLiteral("custom");
        agent.host = sshd->host();
        agent.port = sshd->port();
        agent.username = sshd->user().name;
        agent.sessionManager = QStringLiteral("screen");
        agent.tool = QStringLiteral("sh");
        // The key is stored under the database id, so the agent has to be inserted before its
        // private key can be saved.
        const qint64 id = await(toTask(context->agentRepoProvider().insert(agent)));
        agent.id = id;
        await(SecureStorageService().saveSshPrivateKey(id, QString::fromUtf8(sshd->clientKey().privateKey)));
        return agent;
    }

    // Connects the project's session as the job screen does and marks its
    // job running.
    QString startSession(const Agent &agent, qint64 projectId, const QString &slug, qint64 jobId) {
        SshConnectRequest request;
        request.projectId = projectId;
        request.projectSlug = slug;
        // The project id and slug travel with the request; the returned key is built from the same
        // agent and slug by effectiveScreenName.
        const SshConnectionResult result = await(context->sshServiceProvider().connect(agent, request));
        EXPECT_TRUE(result.ok) << result.message.value_or(QString()).toStdString();
        // The job is set to running and busy so the test can later see that ending the session
        // turns it back to idle; the invalidate makes the running-jobs provider read it again.
        await(toTask(context->jobRepoProvider().updateStatus(jobId, QStringLiteral("running"), QStringLiteral("busy"))));
        context->runningJobsProvider().invalidate();
        return SshService::effectiveScreenName(agent, slug);
    }

    // Opens a fresh SSH connection of its own for each command, apart from the app's ssh service,
    // so it reports the host's state whatever the app has done, and returns only the command's
    // output.
    static QByteArray hostRun(const QString &command) {
        SshConnection connection;
        await(connection.connectTo(sshd->host(), sshd->port()));
        await(connection.authenticate(sshd->user().name, SshCredentials{sshd->clientKey().privateKey, {}}));
        QByteArray output = await(connection.exec(command)).output;
        await(connection.close());
        return output;
    }

    static inline SshdFixture *sshd = nullptr;
};

} // namespace

// Deleting a project, or giving it another ID, ends its live session (the
// host's screen session stays) and leaves its running job idle and
// "Disconnected"; a deleted project's jobs lose their project.
TEST_F(ProjectSessions, DeleteAndIdChangeEndTheProjectsSessions) {
    // The process id keeps this run's agent name apart from other runs on the same host.
    const QString suffix = QString::number(QCoreApplication::applicationPid());
    const Agent agent = screenAgent(QStringLiteral("quorvane_") + suffix);
    enum class Change { id, removal };
    // Two passes share the one agent; each adds its own project ("web" or "api"), job and session,
    // so the second pass does not see the first one's leftovers.
    for (Change change : {Change::id, Change::removal}) {
        SCOPED_TRACE(change == Change::id ? "id change" : "removal");
        const QString slug = change == Change::id ? QStringLiteral("web") : QStringLiteral("api");
        const qint64 projectId = addProject(QStringLiteral("Project ") + slug, slug);
        const qint64 jobId = addJob(*agent.id, projectId, QStringLiteral("idle"));
        const QString key = startSession(agent, projectId, slug, jobId);
        ASSERT_TRUE(context->sshServiceProvider().isConnected(key));
        // The connection can report success before screen shows up in the host's list, so this
        // polls the host.
        ASSERT_TRUE(runUntil([&] { return hostRun(QStringLiteral("screen -ls")).contains(key.toUtf8()); }));

        // Only the first pass builds the window; the second reuses it and just navigates.
        if (!window) {
            open(QStringLiteral("/projects/%1").arg(projectId));
        } else {
            router->go(QStringLiteral("/projects/%1").arg(projectId));
        }
        auto *screen = page<ProjectDetailScreen>();
        ASSERT_TRUE(runUntil([&] { return screen->project().has_value(); }));
        if (change == Change::id) {
            user::click(screen->findChild<QWidget *>(QStringLiteral("actionEdit")));
            auto *dialog = overlays->findChild<EditProjectDialog *>();
            ASSERT_NE(dialog, nullptr);
            // Ctrl+A selects the current ID so that typing replaces "web" with "web2".
            user::click(dialog->idField()->editor());
            user::key(window.get(), Qt::Key_A, Qt::ControlModifier);
            user::type(window.get(), QStringLiteral("web2"));
            user::click(dialog->saveButton());
        } else {
            user::click(screen->findChild<QWidget *>(QStringLiteral("actionDelete")));
            auto *dialog = overlays->findChild<DeleteProjectDialog *>();
            ASSERT_NE(dialog, nullptr);
            user::click(dialog->deleteButton());
        }
        // Closing the dialog and tearing down the session both go over SSH, hence the long waits.
        ASSERT_TRUE(runUntil([&] { return overlays->count() == 0; }, std::chrono::seconds(30)));
        ASSERT_TRUE(runUntil([&] { return context->sshServiceProvider().sessions().isEmpty(); },
                             std::chrono::seconds(30)));

        const std::optional<Job> job = await(toTask(context->jobRepoProvider().getById(jobId)));
        ASSERT_TRUE(job.has_value());
        EXPECT_EQ(job->status, QStringLiteral("idle"));
        EXPECT_EQ(job->summary, QStringLiteral("Disconnected"));
        const std::optional<Project> stored = await(toTask(context->projectRepoProvider().getById(projectId)));
        if (change == Change::id) {
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->projectSlug, QStringLiteral("web2"));
            // An ID change keeps the job attached to the same project row.
            EXPECT_EQ(job->projectId, projectId);
        } else {
            EXPECT_FALSE(stored.has_value());
            // After a deletion the job stays but loses its project, and the router falls back to
            // the list.
            EXPECT_EQ(job->projectId, std::nullopt);
            EXPECT_EQ(router->location(), QStringLiteral("/projects"));
        }
        // The tool keeps running on the host, detached.
        EXPECT_TRUE(hostRun(QStringLiteral("screen -ls")).contains(key.toUtf8()));
    }
}
