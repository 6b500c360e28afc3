#pragma once

// What the benchmarks against the test sshd share: an agent that logs in to
// it with the fixture's client key, and a main() that keeps the credentials
// and known hosts they write out of the user's home.
#include "core/models/agent.h"
#include "core/services/secure_storage_service.h"

#include "support/event_loop.h"
#include "support/sshd_fixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace bench {

// Agent `id`, called `name`, logging in to `sshd` as its user; the fixture's
// client key is saved as that agent's key.
inline Agent sshdAgent(SshdFixture &sshd, qint64 id, const QString &name) {
    Agent agent;
    agent.id = id;
    agent.name = name;
    agent.host = sshd.host();
    agent.port = sshd.port();
    agent.username = sshd.user().name;
    await(SecureStorageService().saveSshPrivateKey(id, QString::fromUtf8(sshd.clientKey().privateKey)));
    return agent;
}

// Runs the benchmarks named on the command line in a home of their own.
inline int runInOwnHome(int argc, char **argv) {
    QTemporaryDir home;
    setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
