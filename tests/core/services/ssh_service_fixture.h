/*
 * Gives each SSH service test a fresh SshService and PortForwardService over one sshd that is
 * started once for the whole test program, plus helpers that build agents aimed at that sshd and
 * store their credentials. A test calls makeService before using the service. TearDown then
 * disconnects every session, waits for sessions that are still winding down, and drains deferred
 * deletions so nothing outlives its test. hostRun and hostFile reach the host directly, without
 * the service, to prepare or check its state.
 */
#pragma once

// Shared by the SSH service tests: one real sshd per test program, a
// temporary HOME per test (credentials, known hosts, logs), and agents that
// point at the sshd.
#include "core/models/agent.h"
#include "core/services/port_forward_service.h"
#include "core/services/secure_storage_service.h"
#include "core/services/ssh_service.h"
#include "lib/ssh/ssh_connection.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <memory>

class SshServiceTestBase : public ::testing::Test {
protected:
    // Static, so every test and every static helper shares this sshd and its user, key and log.
    static void SetUpTestSuite() { sshd = new SshdFixture(); }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }

    void TearDown() override {
        if (service) {
            await(service->disconnectAll());
            // Wind-downs started by channel ends finish too.
            runUntil([&] { return service->sessions().isEmpty(); }, std::chrono::seconds(10));
        }
        // The service goes first because it was built with a raw pointer to forwards.
        service.reset();
        forwards.reset();
        drainEvents();
    }

    static void drainEvents() {
        // processEvents alone does not deliver DeferredDelete outside a running event loop, so
        // those events are sent explicitly. The repeated rounds let a deletion that posts further
        // deletions finish too.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    SshService &makeService(SshServiceLimits limits = {}) {
        // Replaces any earlier pair. limits defaults to an empty SshServiceLimits, which leaves
        // the service's own limits in place.
        forwards = std::make_unique<PortForwardService>();
        service = std::make_unique<SshService>(forwards.get(), std::move(limits));
        return *service;
    }

    // An agent of the sshd's user, logging in with the client key.
    Agent agent(qint64 id, const QString &name, const QString &sessionManager = QStringLiteral("none"),
                const QString &tool = QStringLiteral("sh")) {
        // Stores no credentials. Tests either save them under the same id or call keyAgent
        // instead.
        Agent a;
        a.id = id;
        a.name = name;
        a.agentType = QStringLiteral("custom");
        a.host = sshd->host();
        a.port = sshd->port();
        a.username = sshd->user().name;
        a.sessionManager = sessionManager;
        a.tool = tool;
        return a;
    }
    Agent keyAgent(qint64 id, const QString &name, const QString &sessionManager = QStringLiteral("none"),
                   const QString &tool = QStringLiteral("sh")) {
        saveKey(id);
        return agent(id, name, sessionManager, tool);
    }
    void saveKey(qint64 id) {
        await(SecureStorageService().saveSshPrivateKey(id, QString::fromUtf8(sshd->clientKey().privateKey)));
    }

    // A command as the sshd's user, outside the service.
    static QByteArray hostRun(const QString &command) {
        // A separate connection that logs in with the client key, so setup and checks never pass
        // through the service under test.
        SshConnection connection;
        await(connection.connectTo(sshd->host(), sshd->port()));
        await(connection.authenticate(sshd->user().name, SshCredentials{sshd->clientKey().privateKey, {}}));
        QByteArray output = await(connection.exec(command)).output;
        await(connection.close());
        return output;
    }

    static QString hostFile(const QString &relative) { return sshd->user().home + QLatin1Char('/') + relative; }

    static QString readText(const QString &path) {
        QFile file(path);
        // A missing or unreadable file yields an empty string, and tests compare that like any
        // other text.
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll());
    }

    TempHome home;
    std::unique_ptr<PortForwardService> forwards;
    std::unique_ptr<SshService> service;
    static inline SshdFixture *sshd = nullptr;
};
