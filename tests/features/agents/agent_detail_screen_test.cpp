#include "agents_harness.h"

#include "core/services/secure_storage_service.h"
#include "features/agents/agent_credentials_section.h"
#include "features/agents/port_forward_editor.h"
#include "lib/ssh/ssh_keys.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/text_field.h"

#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

std::optional<QString> storedKey(qint64 id) { return await(SecureStorageService().getSshPrivateKey(id)); }
std::optional<QString> storedPassword(qint64 id) { return await(SecureStorageService().getSshPassword(id)); }

void fillRequired(AgentDetailScreen *screen, const QString &name = QStringLiteral("Box")) {
    screen->nameField()->setText(name);
    screen->hostField()->setText(QStringLiteral("h"));
    screen->usernameField()->setText(QStringLiteral("u"));
}

bool saved(AgentsHarness &, AgentDetailScreen *screen) {
    QPointer<AgentDetailScreen> alive(screen);
    screen->saveButton()->click();
    return runUntil([&] { return !alive || !alive->isBusy(); });
}

// Makes the credentials directory unusable (a file in its place), and back.
void breakCredentials(const TempHome &home, bool broken) {
    const QString path = home.file(QStringLiteral(".config/quorvane"));
    QDir(path).removeRecursively();
    QFile::remove(path);
    if (broken) {
        QDir().mkpath(home.file(QStringLiteral(".config")));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
}

} // namespace

// A stored key is held, never shown: only its type and fingerprint appear.
// An untouched save keeps it; removing it and saving stores the device key.
TEST(AgentDetailScreen, StoredKeyIsHeldNotShown) {
    AgentsHarness h;
    QTemporaryDir keys;
    const auto pair = SshdFixture::generateKeyPair(keys.path(), QStringLiteral("id"), SshdFixture::KeyType::Ed25519);
    const qint64 id = h.insert(AgentsHarness::agent(QStringLiteral("Keyed")));
    await(SecureStorageService().saveSshCredentials(id, QString::fromUtf8(pair.privateKey), QString()));

    auto *screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/%1").arg(id));
    ASSERT_TRUE(runUntil([&] { return screen->credentials()->heldKeyLabel()->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return screen->nameField()->text() == u"Keyed"; }));

    QByteArray output;
    ASSERT_EQ(runProgram(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), pair.privateKeyPath}, &output), 0);
    const QString fingerprint = QString::fromLatin1(output).split(u' ').value(1);
    ASSERT_TRUE(fingerprint.startsWith(u"SHA256:"));
    EXPECT_EQ(screen->credentials()->heldKeyLabel()->text(), QStringLiteral("Private key: ssh-ed25519 ") + fingerprint);

    QStringList body;
    for (const QByteArray &line : pair.privateKey.split('\n')) {
        if (!line.startsWith("-----") && line.size() > 20) {
            body << QString::fromLatin1(line);
        }
    }
    ASSERT_FALSE(body.isEmpty());
    for (const QString &text : h.visibleTexts()) {
        EXPECT_FALSE(text.contains(QStringLiteral("PRIVATE KEY"))) << text.toStdString();
        for (const QString &line : body) {
            EXPECT_FALSE(text.contains(line));
        }
    }

    ASSERT_TRUE(saved(h, screen));
    EXPECT_EQ(storedKey(id), QString::fromUtf8(pair.privateKey));
    EXPECT_EQ(storedPassword(id), QString());

    screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/%1").arg(id));
    ASSERT_TRUE(runUntil([&] { return screen->credentials()->heldKeyLabel()->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return screen->nameField()->text() == u"Keyed"; }));
    screen->credentials()->removeHeldKeyButton()->click();
    EXPECT_FALSE(screen->credentials()->heldKeyLabel()->isVisible());
    ASSERT_TRUE(saved(h, screen));
    EXPECT_EQ(storedKey(id), SecureStorageService::deviceRsaKeyMarker);
}

// When the credentials cannot be written, a new agent's row goes again and
// an edited one gets its loaded values back; the screen stays with a notice,
// and a retry once the file can be written saves exactly one row.
TEST(AgentDetailScreen, AFailedSaveLeavesNothingHalfSaved) {
    AgentsHarness h;
    auto *screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/new"));
    fillRequired(screen, QStringLiteral("Fresh"));
    screen->credentials()->passwordField()->setText(QStringLiteral("secret "));
    breakCredentials(h.home, true);
    ASSERT_TRUE(saved(h, screen));
    EXPECT_TRUE(h.agents().isEmpty());
    EXPECT_TRUE(h.waitForNotice(QStringLiteral("Error: ")));
    EXPECT_EQ(h.router->currentPage(), screen);
    EXPECT_EQ(screen->nameField()->text(), QStringLiteral("Fresh"));

    breakCredentials(h.home, false);
    QPointer<AgentDetailScreen> alive(screen);
    ASSERT_TRUE(saved(h, screen));
    ASSERT_TRUE(runUntil([&] { return !alive; }));
    const QList<Agent> rows = h.agents();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(storedPassword(*rows[0].id), QStringLiteral("secret "));
    EXPECT_EQ(storedKey(*rows[0].id), QString());

    // Edit mode: the loaded row is written back.
    screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/%1").arg(*rows[0].id));
    ASSERT_TRUE(runUntil([&] { return screen->nameField()->text() == u"Fresh"; }));
    screen->nameField()->setText(QStringLiteral("Renamed"));
    breakCredentials(h.home, true);
    ASSERT_TRUE(saved(h, screen));
    EXPECT_EQ(h.agents().value(0).name, QStringLiteral("Fresh"));
    EXPECT_EQ(h.router->currentPage(), screen);
    breakCredentials(h.home, false);
    ASSERT_TRUE(saved(h, screen));
    EXPECT_EQ(h.agents().value(0).name, QStringLiteral("Renamed"));
    EXPECT_EQ(h.agents().size(), 1);
}

// An editor whose agent does not exist writes nothing.
TEST(AgentDetailScreen, MissingAgentIsNotSaved) {
    AgentsHarness h;
    auto *screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/999"));
    ASSERT_TRUE(runUntil([&] { return h.context->agentDetailProvider().state(999).hasValue(); }));
    ASSERT_TRUE(saved(h, screen)); // required fields stop it first
    EXPECT_TRUE(screen->nameField()->error().has_value());
    fillRequired(screen);
    ASSERT_TRUE(saved(h, screen));
    EXPECT_TRUE(h.waitForNotice(l10n().agentNotFound())) << h.notice().toStdString();
    EXPECT_TRUE(h.agents().isEmpty());
    EXPECT_EQ(storedKey(999), std::nullopt);
    EXPECT_EQ(storedPassword(999), std::nullopt);
    EXPECT_EQ(h.router->currentPage(), screen);
}

// A pasted ssh command line fills the side's fields and forwards; the
// alternate side's fields appear; a forward row that cannot be stored
// refuses the save.
TEST(AgentDetailScreen, PasteFillsTheSideAndForwardRowsAreChecked) {
    AgentsHarness h;
    auto *screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/new"));
    screen->nameField()->setText(QStringLiteral("My Agent #1"));
    EXPECT_EQ(screen->screenNameField()->text(), QStringLiteral("my_agent_1"));
    EXPECT_EQ(screen->toolField()->text(), QStringLiteral("claude"));

    screen->hostField()->setText(QStringLiteral("ssh -p 2222 -L 8080:localhost:80 deploy@192.0.2.10"));
    EXPECT_EQ(screen->hostField()->text(), QStringLiteral("192.0.2.10"));
    EXPECT_EQ(screen->portField()->text(), QStringLiteral("2222"));
    EXPECT_EQ(screen->usernameField()->text(), QStringLiteral("deploy"));
    EXPECT_EQ(screen->forwardEditor()->rows().size(), 1);
    EXPECT_TRUE(h.waitForNotice(l10n().agentPasteForwardsAdded(1)));

    EXPECT_FALSE(screen->altPortField()->isVisibleTo(screen));
    screen->altHostField()->setText(QStringLiteral("ops@10.0.0.2:2200"));
    EXPECT_TRUE(screen->altPortField()->isVisibleTo(screen));
    EXPECT_EQ(screen->altPortField()->text(), QStringLiteral("2200"));
    EXPECT_EQ(screen->altUsernameField()->text(), QStringLiteral("ops"));

    PortForwardRowCard *row = screen->forwardEditor()->rows().value(0);
    ASSERT_TRUE(row);
    row->targetHostField()->setText(QStringLiteral("db:5432"));
    ASSERT_TRUE(saved(h, screen));
    EXPECT_EQ(row->targetHostField()->error(), l10n().validatorInvalid());
    EXPECT_TRUE(h.agents().isEmpty());
    row->targetHostField()->setText(QStringLiteral("db"));
    QPointer<AgentDetailScreen> alive(screen);
    ASSERT_TRUE(saved(h, screen));
    ASSERT_TRUE(runUntil([&] { return !alive; }));
    const Agent stored = h.agents().value(0);
    EXPECT_EQ(stored.portForwards, QStringLiteral("L 8080:db:80"));
    EXPECT_EQ(stored.altHost, QStringLiteral("10.0.0.2"));
    EXPECT_EQ(stored.altPort, 2200);
    EXPECT_EQ(stored.screenName, QStringLiteral("my_agent_1"));
}

// A key exchange with a host that never answers ends in its time-out notice,
// and the form can be saved afterwards; a key import that fails says why.
TEST(AgentDetailScreen, KeyExchangeTimeOutAndImportNotices) {
    AgentsHarness h;
    TcpTestServer silent(TcpTestServer::Mode::Sink);
    h.onEditor = [&](AgentDetailScreen *screen) {
        KeyExchangeLimits limits;
        limits.authenticationTimeout = std::chrono::milliseconds(400);
        KnownHostsFiles files;
        files.own = h.home.file(QStringLiteral("known_hosts"));
        limits.knownHosts = files;
        screen->setKeyExchangeLimits(limits);
        screen->setFilePicker([](QWidget *) -> QCoro::Task<PickedFile> {
            co_return readPickedFile(QStringLiteral("/dev/zero"), agent_form::kKeyFileLimit);
        });
    };
    auto *screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/new"));
    AgentCredentialsSection *credentials = screen->credentials();
    fillRequired(screen);
    screen->portField()->setText(QString::number(silent.port()));
    screen->hostField()->setText(QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(credentials->keyExchangeButton()->isVisibleTo(credentials));
    credentials->passwordField()->setText(QStringLiteral("pw"));
    credentials->modeChoice()->setSelectedIndex(1);
    emit credentials->modeChoice()->selected(1);
    ASSERT_TRUE(credentials->keyExchangeButton()->isVisibleTo(credentials));
    // No device key stored: nothing to install.
    credentials->keyExchangeButton()->click();
    EXPECT_TRUE(h.waitForNotice(QStringLiteral("No public key available to install")));
    ASSERT_TRUE(runUntil([&] { return !screen->isBusy(); }));

    QTemporaryDir keys;
    const auto pair = SshdFixture::generateKeyPair(keys.path(), QStringLiteral("id"), SshdFixture::KeyType::Ed25519);
    credentials->keyField()->setText(QString::fromUtf8(pair.privateKey));
    credentials->keyExchangeButton()->click();
    EXPECT_TRUE(screen->isBusy());
    EXPECT_FALSE(credentials->keyExchangeButton()->isEnabled());
    EXPECT_TRUE(h.waitForNotice(l10n().sshKeyExchangeFailed(QStringLiteral("TimeoutException: Authentication timed out"))));
    ASSERT_TRUE(runUntil([&] { return !screen->isBusy(); }));

    credentials->importButton()->click();
    EXPECT_TRUE(h.waitForNotice(QStringLiteral("The file cannot be read.")));
    EXPECT_FALSE(credentials->choice().heldKey);

    QPointer<AgentDetailScreen> alive(screen);
    ASSERT_TRUE(saved(h, screen));
    ASSERT_TRUE(runUntil([&] { return !alive; }));
    EXPECT_EQ(h.agents().size(), 1);
}
