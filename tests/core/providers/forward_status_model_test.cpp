/*
 * Checks, against a real SSH server from the fixture, that the forward status model reports a
 * forward that started before the model existed, publishes a change when the forward stops, and
 * that destroying the context closes forwards still running. The connection must be open and
 * authenticated first, since start takes it.
 */
#include "core/providers/app_context.h"
#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

TEST(ForwardStatusProvider, ShowsTheCurrentStatusesToALateWatcherAndEachChange) {
    SshdFixture sshd;
    TempHome home;
    auto context = std::make_unique<AppContext>();
    SshConnection connection;
    await(connection.connectTo(sshd.host(), sshd.port()));
    await(connection.authenticate(sshd.user().name, SshCredentials{sshd.clientKey().privateKey, {}}));

    Agent agent;
    agent.id = 4;
    agent.name = QStringLiteral("Build box");
    agent.host = QStringLiteral("127.0.0.1");
    agent.username = sshd.user().name;
    const quint16 port = freeTcpPort();
    // The local port is found free just before use, so the later refusal checks reflect only this
    // forward.
    agent.portForwards = QStringLiteral("L %1:127.0.0.1:9").arg(port);
    PortForwardService &forwards = context->portForwardServiceProvider();
    await(forwards.start(&connection, agent, QStringLiteral("build")));

    // Made after the forward started: it begins with the current statuses.
    ForwardStatusModel &model = context->forwardStatusProvider();
    ASSERT_EQ(model.statuses().size(), 1);
    EXPECT_EQ(model.statuses().first().state, ForwardState::active);
    EXPECT_EQ(model.statuses().first().agentName, QStringLiteral("Build box"));

    int changes = 0;
    QObject::connect(&model, &ForwardStatusModel::changed, [&] { ++changes; });
    await(forwards.stop(QStringLiteral("build")));
    // The stop reaches the model through the event loop, so the test spins it until a change has
    // arrived and the list is empty.
    ASSERT_TRUE(runUntil([&] { return changes > 0 && model.statuses().isEmpty(); }));

    // Disposing of the context stops the forwards it still runs.
    await(forwards.start(&connection, agent, QStringLiteral("build")));
    // The port accepts while the forward runs. It must refuse once the context is reset, which
    // shows that disposal stopped the forward.
    EXPECT_FALSE(tcpPortRefuses(port));
    context.reset();
    ASSERT_TRUE(runUntil([&] { return tcpPortRefuses(port); }));
    await(connection.close());
}
