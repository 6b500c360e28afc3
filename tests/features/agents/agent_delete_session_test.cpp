/*
 * Drives agent deletion end to end against a local sshd. An agent with a local port forward and an
 * end script is connected first, then deleted through its detail screen and the confirmation
 * dialog. The test then waits for the forward's port to refuse connections, the end script's
 * marker to hold exactly one line, the session list to empty, and the stored private key to be
 * gone.
 */
#include "agents_harness.h"

#include "core/services/secure_storage_service.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/buttons.h"
#include "shared/widgets/text_field.h"

#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"

#include <QFile>

namespace {

// Returns an empty string when the file cannot be read, so the waits keep polling until it
// appears.
QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Deleting an agent whose session runs first ends that session: its local
// forward's port is free again and its end script runs once.
TEST(AgentDeletion, EndsTheAgentsLiveSessionFirst) {
    SshdFixture sshd;
    AgentsHarness h;
    const quint16 port = freeTcpPort();
    // The marker name carries the free port, so separate runs do not share a marker file.
    const QString marker = QStringLiteral("ended-%1").arg(port);
    Agent agent = AgentsHarness::agent(QStringLiteral("live"));
    agent.host = sshd.host();
    agent.port = sshd.port();
    agent.username = sshd.user().name;
    agent.sessionManager = QStringLiteral("none");
    agent.tool = QStringLiteral("sleep 600");
    agent.endScript = QStringLiteral("echo end >> ~/") + marker;
    // The forward listens on the free local port and leads to sshd itself, so it accepts
    // connections only while the session lives.
    agent.portForwards = QStringLiteral("L %1:127.0.0.1:%2").arg(port).arg(sshd.port());
    const qint64 id = h.insert(agent);
    agent.id = id;
    await(SecureStorageService().saveSshCredentials(id, QString::fromUtf8(sshd.clientKey().privateKey), QString()));

    const SshConnectionResult result = await(h.context->sshServiceProvider().connect(agent));
    ASSERT_TRUE(result.ok) << result.message.value_or(QString()).toStdString();
    // Waits until the forward is really listening. Otherwise the later check that the port refuses
    // would prove nothing.
    ASSERT_TRUE(runUntil([&] { return !tcpPortRefuses(port); }));

    auto *screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/%1").arg(id));
    ASSERT_TRUE(runUntil([&] { return screen->nameField()->text() == u"live"; }));
    screen->deleteButton()->click();
    ASSERT_TRUE(runUntil([&] { return h.dialogButton(l10n().actionDelete()) != nullptr; }));
    h.dialogButton(l10n().actionDelete())->click();

    ASSERT_TRUE(runUntil([&] { return h.agents().isEmpty(); }));
    EXPECT_TRUE(runUntil([&] { return tcpPortRefuses(port); }));
    const QString ended = sshd.user().home + QLatin1Char('/') + marker;
    EXPECT_TRUE(runUntil([&] { return readText(ended) == u"end\n"; }, std::chrono::seconds(20)));
    EXPECT_TRUE(runUntil([&] { return h.context->sshServiceProvider().sessions().isEmpty(); }));
    // A pause after the marker first shows one line lets a second run of the end script, if one
    // happened, append a second line before the final check.
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(readText(ended), QStringLiteral("end\n"));
    EXPECT_FALSE(await(SecureStorageService().getSshPrivateKey(id)).has_value());
}
