/*
 * UI tests for the agent detail screen. Each test opens the screen through AgentsHarness at
 * /agents/new or /agents/<id> and drives it through its widgets, the secure storage service and,
 * in some tests, a local sshd. The tests cover how a held key is shown and kept, how a failed
 * credentials write rolls back, pasted ssh command lines, key-exchange notices, device-key copy
 * and install, host-key mismatch reports, the tool following the type, and the Tab order. Helpers
 * in the anonymous namespaces save and wait, break the credentials directory, type and click like
 * a user, scroll and pick from dropdowns.
 */
#include "agents_harness.h"

#include "core/services/secure_storage_service.h"
#include "features/agents/agent_credentials_section.h"
#include "features/agents/port_forward_editor.h"
#include "lib/ssh/ssh_keys.h"
#include "shared/l10n_scope.h"
#include "shared/widgets/controls.h"
#include "shared/widgets/popup_menu.h"
#include "shared/widgets/text_field.h"

#include "support/focus_probe.h"
#include "support/sshd_fixture.h"
#include "support/tcp_peers.h"
#include "support/user_input.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScrollArea>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Blocks on the storage call. nullopt means nothing is stored for the id, which the tests tell
// apart from a stored empty string.
std::optional<QString> storedKey(qint64 id) { return await(SecureStorageService().getSshPrivateKey(id)); }
std::optional<QString> storedPassword(qint64 id) { return await(SecureStorageService().getSshPassword(id)); }

// Fills the three fields that validation requires before any save can proceed.
void fillRequired(AgentDetailScreen *screen, const QString &name = QStringLiteral("Box")) {
    screen->nameField()->setText(name);
    screen->hostField()->setText(QStringLiteral("h"));
    screen->usernameField()->setText(QStringLiteral("u"));
}

// Clicks save and waits until the screen is either idle again or destroyed, since a successful
// save closes it. The QPointer keeps the wait from touching a deleted screen. The function returns
// false only if the wait times out.
bool saved(AgentsHarness &, AgentDetailScreen *screen) {
    QPointer<AgentDetailScreen> alive(screen);
    screen->saveButton()->click();
    return runUntil([&] { return !alive || !alive->isBusy(); });
}

// Makes the credentials directory unusable (a file in its place), and back.
void breakCredentials(const TempHome &home, bool broken) {
    // The credentials live under ~/.config/quorvane in the harness's temporary home.
    const QString path = home.file(QStringLiteral(".config/quorvane"));
    // Both removals run so that whichever is present, a directory or a file, is cleared before the
    // next state is set.
    QDir(path).removeRecursively();
    QFile::remove(path);
    if (broken) {
        QDir().mkpath(home.file(QStringLiteral(".config")));
        // Opening the file write-only creates an empty file where the directory belongs, so
        // writing credentials fails.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
}

// A click into a field, then the text typed key by key.
void typeInto(TextField *field, const QString &text) {
    user::click(field->editor());
    user::type(field->editor(), text);
}

// Turns the wheel over the form's margin until `widget` is wholly shown.
void scrollTo(AgentDetailScreen *screen, QWidget *widget) {
    // The form's scroll area is found by its object name.
    auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("qaAgentFormList"));
    ASSERT_TRUE(scroll);
    QWidget *viewport = scroll->viewport();
    // Gives up after 60 wheel steps and records a failure instead of looping forever.
    for (int i = 0; i < 60; ++i) {
        const QRect area(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        if (viewport->rect().contains(area)) {
            return;
        }
        // Turns the wheel up (+120) when the widget lies above the viewport and down otherwise.
        // The pointer sits 4 pixels in from the left edge, at half height.
        user::wheel(viewport, area.top() < 0 ? 120 : -120, QPoint(4, viewport->height() / 2));
    }
    ADD_FAILURE() << "the form does not scroll to " << widget->objectName().toStdString();
}

// Opens the type dropdown with a click and clicks the entry with that label.
void chooseType(QComboBox *combo, const QString &label) {
    // Only a Dropdown exposes the menu whose open state and item buttons are needed here.
    auto *dropdown = qobject_cast<Dropdown *>(combo);
    ASSERT_NE(dropdown, nullptr);
    user::click(combo);
    ASSERT_TRUE(runUntil([&] { return dropdown->menu()->isOpen(); }));
    // The row is looked up by label text, and its button in the open menu is the one clicked.
    const int row = combo->findText(label);
    ASSERT_GE(row, 0) << label.toStdString();
    user::click(dropdown->menu()->itemButton(row));
    // Waits for the menu to close, so the next step sees the new choice in effect.
    ASSERT_TRUE(runUntil([&] { return !dropdown->menu()->isOpen(); }));
}

} // namespace

// A stored key is held, never shown: only its type and fingerprint appear.
// An untouched save keeps it; removing it and saving stores the device key.
TEST(AgentDetailScreen, StoredKeyIsHeldNotShown) {
    AgentsHarness h;
    QTemporaryDir keys;
    // A fresh Ed25519 pair is stored as this agent's private key, and the detail screen must then
    // show it only as held.
    const auto pair = SshdFixture::generateKeyPair(keys.path(), QStringLiteral("id"), SshdFixture::KeyType::Ed25519);
    const qint64 id = h.insert(AgentsHarness::agent(QStringLiteral("Keyed")));
    await(SecureStorageService().saveSshCredentials(id, QString::fromUtf8(pair.privateKey), QString()));

    auto *screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/%1").arg(id));
    // The held-key label appears only once the stored key has been loaded.
    ASSERT_TRUE(runUntil([&] { return screen->credentials()->heldKeyLabel()->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return screen->nameField()->text() == u"Keyed"; }));

    QByteArray output;
    ASSERT_EQ(runProgram(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), pair.privateKeyPath}, &output), 0);
    // ssh-keygen -lf prints bits, fingerprint and comment. The second field is the SHA256
    // fingerprint that the label must show.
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

    // A save with the key untouched rewrites the same private key, and the password is stored as
    // an empty string rather than left absent.
    ASSERT_TRUE(saved(h, screen));
    EXPECT_EQ(storedKey(id), QString::fromUtf8(pair.privateKey));
    EXPECT_EQ(storedPassword(id), QString());

    screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/%1").arg(id));
    ASSERT_TRUE(runUntil([&] { return screen->credentials()->heldKeyLabel()->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return screen->nameField()->text() == u"Keyed"; }));
    // Removing the held key and saving stores the device key marker in place of a key.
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
    // The trailing space checks that the password is stored exactly as typed, without trimming.
    screen->credentials()->passwordField()->setText(QStringLiteral("secret "));
    breakCredentials(h.home, true);
    ASSERT_TRUE(saved(h, screen));
    // The new row was removed again. The screen stays open with an error notice and the typed name
    // intact.
    EXPECT_TRUE(h.agents().isEmpty());
    EXPECT_TRUE(h.waitForNotice(QStringLiteral("Error: ")));
    EXPECT_EQ(h.router->currentPage(), screen);
    EXPECT_EQ(screen->nameField()->text(), QStringLiteral("Fresh"));

    breakCredentials(h.home, false);
    QPointer<AgentDetailScreen> alive(screen);
    ASSERT_TRUE(saved(h, screen));
    // Once the credentials can be written again, the save succeeds and closes the screen.
    ASSERT_TRUE(runUntil([&] { return !alive; }));
    const QList<Agent> rows = h.agents();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(storedPassword(*rows[0].id), QStringLiteral("secret "));
    // The key is stored as an empty string, not missing, because a password was given instead.
    EXPECT_EQ(storedKey(*rows[0].id), QString());

    // Edit mode: the loaded row is written back.
    screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/%1").arg(*rows[0].id));
    ASSERT_TRUE(runUntil([&] { return screen->nameField()->text() == u"Fresh"; }));
    screen->nameField()->setText(QStringLiteral("Renamed"));
    breakCredentials(h.home, true);
    ASSERT_TRUE(saved(h, screen));
    // The failed edit wrote the loaded name back, so the row still reads Fresh until the retry
    // succeeds.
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
    // Waits until the provider has finished its lookup of id 999, which finds no agent.
    ASSERT_TRUE(runUntil([&] { return h.context->agentDetailProvider().state(999).hasValue(); }));
    ASSERT_TRUE(saved(h, screen)); // required fields stop it first
    EXPECT_TRUE(screen->nameField()->error().has_value());
    fillRequired(screen);
    ASSERT_TRUE(saved(h, screen));
    // With the fields filled, the save reaches the missing row and reports it. Nothing is written
    // to the table or to storage, and the screen stays open.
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
    // The screen name is derived from the name: "My Agent #1" becomes "my_agent_1" (lower case, a
    // blank turned into "_", "#" dropped). The tool starts as claude.
    EXPECT_EQ(screen->screenNameField()->text(), QStringLiteral("my_agent_1"));
    EXPECT_EQ(screen->toolField()->text(), QStringLiteral("claude"));

    // Setting the host to a whole ssh command line splits it into host, port, user and one forward
    // row.
    screen->hostField()->setText(QStringLiteral("ssh -p 2222 -L 8080:localhost:80 deploy@192.0.2.10"));
    EXPECT_EQ(screen->hostField()->text(), QStringLiteral("192.0.2.10"));
    EXPECT_EQ(screen->portField()->text(), QStringLiteral("2222"));
    EXPECT_EQ(screen->usernameField()->text(), QStringLiteral("deploy"));
    EXPECT_EQ(screen->forwardEditor()->rows().size(), 1);
    EXPECT_TRUE(h.waitForNotice(l10n().agentPasteForwardsAdded(1)));

    // The alternate port stays hidden until the alternate host has text. A "user@host:port" value
    // then fills all three fields.
    EXPECT_FALSE(screen->altPortField()->isVisibleTo(screen));
    screen->altHostField()->setText(QStringLiteral("ops@10.0.0.2:2200"));
    EXPECT_TRUE(screen->altPortField()->isVisibleTo(screen));
    EXPECT_EQ(screen->altPortField()->text(), QStringLiteral("2200"));
    EXPECT_EQ(screen->altUsernameField()->text(), QStringLiteral("ops"));

    PortForwardRowCard *row = screen->forwardEditor()->rows().value(0);
    ASSERT_TRUE(row);
    // "db:5432" is rejected as a target host, and the save stores nothing. Plain "db" is accepted,
    // and the stored forward keeps 8080 and 80 from the paste.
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
    // Applied to each editor the harness opens. It sets a 400 ms authentication time-out, a
    // known-hosts file in the temporary home, and a file picker that reads /dev/zero up to the key
    // file limit.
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
    // The sink server accepts connections but never answers, so authentication runs into the 400
    // ms limit.
    screen->portField()->setText(QString::number(silent.port()));
    screen->hostField()->setText(QStringLiteral("127.0.0.1"));
    // In the first credentials mode there is no key-exchange button.
    EXPECT_FALSE(credentials->keyExchangeButton()->isVisibleTo(credentials));
    credentials->passwordField()->setText(QStringLiteral("pw"));
    credentials->modeChoice()->setSelectedIndex(1);
    // The signal is emitted by hand after the index is set, because it is what the section reacts
    // to.
    emit credentials->modeChoice()->selected(1);
    ASSERT_TRUE(credentials->keyExchangeButton()->isVisibleTo(credentials));
    // No device key stored: nothing to install.
    credentials->keyExchangeButton()->click();
    EXPECT_TRUE(h.waitForNotice(QStringLiteral("No public key available to install")));
    ASSERT_TRUE(runUntil([&] { return !screen->isBusy(); }));

    QTemporaryDir keys;
    const auto pair = SshdFixture::generateKeyPair(keys.path(), QStringLiteral("id"), SshdFixture::KeyType::Ed25519);
    // With a key in the field, the exchange has a public key to install. While it runs, the screen
    // is busy and the button is disabled.
    credentials->keyField()->setText(QString::fromUtf8(pair.privateKey));
    credentials->keyExchangeButton()->click();
    EXPECT_TRUE(screen->isBusy());
    EXPECT_FALSE(credentials->keyExchangeButton()->isEnabled());
    EXPECT_TRUE(h.waitForNotice(l10n().sshKeyExchangeFailed(QStringLiteral("TimeoutException: Authentication timed out"))));
    ASSERT_TRUE(runUntil([&] { return !screen->isBusy(); }));

    // The picked file cannot be read, so no key becomes held.
    credentials->importButton()->click();
    EXPECT_TRUE(h.waitForNotice(QStringLiteral("The file cannot be read.")));
    EXPECT_FALSE(credentials->choice().heldKey);

    QPointer<AgentDetailScreen> alive(screen);
    // After the failed exchange and import, the form still saves a single agent.
    ASSERT_TRUE(saved(h, screen));
    ASSERT_TRUE(runUntil([&] { return !alive; }));
    EXPECT_EQ(h.agents().size(), 1);
}

// With the key field left blank the device key is used: copying its public
// key and installing it on a real host both work from the window, for either
// device key format.
TEST(AgentDetailScreen, DeviceKeyIsCopiedAndInstalledFromTheWindow) {
    SshdFixture sshd;
    if (!sshd.hasPasswordUser()) {
        GTEST_SKIP() << "needs a password login (tests run as root)";
    }
    struct Case {
        const char *format;
        int segment;
        SshdFixture::KeyType type;
    };
    // The format choice has RSA at segment 0 and ECDSA at segment 1. Each case stores a PEM device
    // pair of that type.
    for (const Case &c : {Case{"RSA", 0, SshdFixture::KeyType::Rsa}, Case{"ECDSA", 1, SshdFixture::KeyType::Ecdsa}}) {
        SCOPED_TRACE(c.format);
        AgentsHarness h;
        QTemporaryDir keys;
        const auto device =
            SshdFixture::generateKeyPair(keys.path(), QStringLiteral("device"), c.type, SshdFixture::KeyFormat::Pem);
        SecureStorageService storage;
        if (c.type == SshdFixture::KeyType::Rsa) {
            await(storage.saveDeviceRsaKeyPair(QString::fromUtf8(device.privateKey), QString::fromUtf8(device.publicKey)));
        } else {
            await(storage.saveDeviceEcdsaKeyPair(QString::fromUtf8(device.privateKey),
                                                 QString::fromUtf8(device.publicKey)));
        }
        h.onEditor = [&](AgentDetailScreen *screen) {
            KeyExchangeLimits limits;
            KnownHostsFiles files;
            files.own = h.home.file(QStringLiteral("known_hosts"));
            limits.knownHosts = files;
            screen->setKeyExchangeLimits(limits);
        };
        auto *screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/new"));
        ASSERT_TRUE(user::showWindow(h.window.get()));
        AgentCredentialsSection *credentials = screen->credentials();
        // Port: a click, Ctrl+A to select the existing text, then typing, so the new port replaces
        // the old one instead of being appended.
        typeInto(screen->hostField(), sshd.host());
        user::click(screen->portField()->editor());
        user::key(h.window.get(), Qt::Key_A, Qt::ControlModifier);
        user::type(h.window.get(), QString::number(sshd.port()));
        ASSERT_EQ(screen->portField()->text(), QString::number(sshd.port()));
        typeInto(screen->usernameField(), sshd.user().name);
        typeInto(credentials->passwordField(), sshd.user().password);
        // Clicks the centre of the second mode segment, which shows the copy and exchange buttons.
        user::click(credentials->modeChoice(), credentials->modeChoice()->segmentRect(1).center());
        ASSERT_TRUE(credentials->copyButton()->isVisible());
        // The key field stays blank, so the device key of the chosen format is used.
        EXPECT_TRUE(credentials->keyField()->text().isEmpty());
        user::click(credentials->formatChoice(), credentials->formatChoice()->segmentRect(c.segment).center());

        // Clearing the clipboard first keeps earlier text from passing the check.
        QGuiApplication::clipboard()->clear();
        user::click(credentials->copyButton());
        ASSERT_TRUE(h.waitForNotice(l10n().sshPublicKeyCopied())) << h.notice().toStdString();
        const QString copied = QGuiApplication::clipboard()->text();
        const QStringList expected = QString::fromUtf8(device.publicKey).trimmed().split(u' ');
        ASSERT_GE(expected.size(), 2);
        // Only the key type and base64 are compared, so the comment on the key line may differ.
        EXPECT_TRUE(copied.startsWith(expected[0] + u' ' + expected[1])) << copied.toStdString();

        ASSERT_TRUE(credentials->keyExchangeButton()->isVisible());
        user::click(credentials->keyExchangeButton());
        ASSERT_TRUE(h.waitForNotice(l10n().sshKeyExchangeSucceeded())) << h.notice().toStdString();
        QFile authorized(sshd.user().home + QStringLiteral("/.ssh/authorized_keys"));
        ASSERT_TRUE(authorized.open(QIODevice::ReadOnly));
        // The exchange logged in with the password and appended the device key's base64 to
        // authorized_keys.
        EXPECT_TRUE(QString::fromUtf8(authorized.readAll()).contains(expected[1]));
    }
}

// A host whose key changed since it was recorded: installing the key from
// the window is refused with the lines that hold the old key, in the user's
// known hosts and in ours, and the commands that remove them; nothing is
// installed and neither file changes.
TEST(AgentDetailScreen, KeyInstallOnAHostWhoseKeyChangedSaysWhereTheOldKeyIs) {
    SshdFixture sshd;
    if (!sshd.hasPasswordUser()) {
        GTEST_SKIP() << "needs a password login (tests run as root)";
    }
    AgentsHarness h;
    QTemporaryDir keys;
    // The type and base64 of an unrelated key, which serves as the old recorded key for the test
    // port.
    const QByteArray wrong = SshdFixture::generateKeyPair(keys.path(), QStringLiteral("wrong"),
                                                          SshdFixture::KeyType::Ed25519)
                                 .publicKey.split(' ')
                                 .mid(0, 2)
                                 .join(' ');
    const auto device = SshdFixture::generateKeyPair(keys.path(), QStringLiteral("device"),
                                                     SshdFixture::KeyType::Ecdsa, SshdFixture::KeyFormat::Pem);
    await(SecureStorageService().saveDeviceEcdsaKeyPair(QString::fromUtf8(device.privateKey),
                                                        QString::fromUtf8(device.publicKey)));
    KnownHostsFiles files;
    files.user = h.home.file(QStringLiteral(".ssh/known_hosts"));
    files.own = h.home.file(QStringLiteral("known_hosts"));
    const QByteArray line = QStringLiteral("[127.0.0.1]:%1 ").arg(sshd.port()).toUtf8() + wrong + '\n';
    QDir().mkpath(h.home.file(QStringLiteral(".ssh")));
    for (const auto &[path, text] : {std::pair{files.user, "other.example " + wrong + '\n' + line},
                                     std::pair{files.own, line}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Contents and permissions are taken before the exchange, so the test can show that the
    // refusal changes neither file.
    const QFile::Permissions unchanged = QFile::permissions(files.own);
    const auto readAll = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray userBefore = readAll(files.user);
    const QByteArray ownBefore = readAll(files.own);

    h.onEditor = [&](AgentDetailScreen *screen) {
        KeyExchangeLimits limits;
        limits.knownHosts = files;
        screen->setKeyExchangeLimits(limits);
    };
    auto *screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/new"));
    ASSERT_TRUE(user::showWindow(h.window.get()));
    AgentCredentialsSection *credentials = screen->credentials();
    typeInto(screen->hostField(), sshd.host());
    user::click(screen->portField()->editor());
    user::key(h.window.get(), Qt::Key_A, Qt::ControlModifier);
    user::type(h.window.get(), QString::number(sshd.port()));
    typeInto(screen->usernameField(), sshd.user().name);
    typeInto(credentials->passwordField(), sshd.user().password);
    user::click(credentials->modeChoice(), credentials->modeChoice()->segmentRect(1).center());
    user::click(credentials->formatChoice(), credentials->formatChoice()->segmentRect(1).center()); // ECDSA
    ASSERT_TRUE(credentials->keyExchangeButton()->isVisible());
    user::click(credentials->keyExchangeButton());
    // The exchange may take a while against the real sshd, so the wait allows up to 30 seconds for
    // any notice.
    ASSERT_TRUE(runUntil([&] { return !h.notice().isEmpty(); }, std::chrono::seconds(30)));

    const QString place = QStringLiteral("The old key is in %1 line 2 and %2 line 1. ").arg(files.user, files.own);
    // The expected advice is one ssh-keygen -R command per file, each naming the bracketed host
    // and port.
    const QString commands =
        QStringLiteral("remove the old one with: ssh-keygen -R \"[127.0.0.1]:%1\" -f \"%2\" and "
                       "ssh-keygen -R \"[127.0.0.1]:%1\" -f \"%3\"")
            .arg(sshd.port())
            .arg(files.user, files.own);
    ASSERT_TRUE(h.waitForNotice(QStringLiteral("Host key verification failed: 127.0.0.1 port %1 offered the key SHA256:")
                                    .arg(sshd.port())))
        << h.notice().toStdString();
    const QString notice = h.notice();
    EXPECT_TRUE(notice.startsWith(l10n().sshKeyExchangeFailed(QStringLiteral("Host key verification failed: "))))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains(place)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(commands)) << notice.toStdString();
    // Neither known-hosts file changed, and the device key did not reach authorized_keys.
    EXPECT_EQ(readAll(files.user), userBefore);
    EXPECT_EQ(readAll(files.own), ownBefore);
    EXPECT_EQ(QFile::permissions(files.own), unchanged);
    EXPECT_FALSE(readAll(sshd.user().home + QStringLiteral("/.ssh/authorized_keys"))
                     .contains(device.publicKey.split(' ').value(1)));
}

// In a new agent the tool follows the chosen type until the user types in
// it: "aider" gives its own tool, "custom" (which has none) keeps it, and
// after typing, type changes leave the text alone.
TEST(AgentDetailScreen, ToolFollowsTheTypeUntilTyped) {
    AgentsHarness h;
    auto *screen = h.open<AgentDetailScreen>(QStringLiteral("/agents/new"));
    ASSERT_TRUE(user::showWindow(h.window.get()));
    // The type combo's item data holds type ids, so the labels are looked up by id rather than by
    // text.
    auto *type = screen->findChild<QComboBox *>(QStringLiteral("agentFieldType"));
    ASSERT_TRUE(type);
    EXPECT_EQ(screen->toolField()->text(), QStringLiteral("claude"));

    const QString aiderLabel = type->itemText(type->findData(QStringLiteral("aider")));
    const QString customLabel = type->itemText(type->findData(QStringLiteral("custom")));
    const QString claudeLabel = type->itemText(type->findData(QStringLiteral("claude-code")));
    // "aider" sets its own tool. "custom" has no tool of its own, so the field keeps aider.
    // "claude-code" sets claude.
    chooseType(type, aiderLabel);
    EXPECT_EQ(screen->toolField()->text().toStdString(), "aider");
    chooseType(type, customLabel);
    EXPECT_EQ(screen->toolField()->text().toStdString(), "aider");
    chooseType(type, claudeLabel);
    EXPECT_EQ(screen->toolField()->text().toStdString(), "claude");

    // Typed by the user: the type no longer moves it.
    scrollTo(screen, screen->toolField());
    // Typing by the user marks the tool as the user's own, so the next type change leaves it
    // alone.
    typeInto(screen->toolField(), QStringLiteral(" --resume"));
    EXPECT_EQ(screen->toolField()->text().toStdString(), "claude --resume");
    scrollTo(screen, type);
    chooseType(type, aiderLabel);
    EXPECT_EQ(screen->toolField()->text().toStdString(), "claude --resume");
}

TEST(AgentDetailScreen, TheFormOpensInItsFirstFieldAndTabReadsItInOrder) {
    // Runs once for a new agent and once for an existing one. The existing agent's name is loaded
    // asynchronously.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "edit" : "new");
        AgentsHarness h;
        QString location = QStringLiteral("/agents/new");
        if (existing) {
            location = QStringLiteral("/agents/%1").arg(h.insert(AgentsHarness::agent(QStringLiteral("Box"))));
        }
        auto *screen = h.open<AgentDetailScreen>(location);
        ASSERT_NE(screen, nullptr);
        // Focus must land in the name field when the screen opens, before anything is clicked.
        ASSERT_TRUE(runUntil([&] { return focus::isOrInside(focus::current(), screen->nameField()); }))
            << focus::describe({focus::current()});
        if (existing) {
            ASSERT_TRUE(runUntil([&] { return screen->nameField()->text() == u"Box"; }));
        }

        // Typing goes into the name at once.
        user::type(h.window.get(), QStringLiteral("X"));
        EXPECT_TRUE(screen->nameField()->text().endsWith(u'X'));

        auto *form = screen->findChild<QScrollArea *>(QStringLiteral("qaAgentFormList"));
        ASSERT_NE(form, nullptr);
        // Twelve Tab presses, keeping only the distinct stops inside the form. The walk starts
        // from the name field, so the type choice is expected first.
        const QList<QWidget *> forward = focus::distinctInside(focus::tabWalk(h.window.get(), 12), form->widget());
        EXPECT_GE(forward.size(), 8) << focus::describe(forward);
        EXPECT_TRUE(focus::inReadingOrder(forward, form->widget())) << focus::describe(forward);
        EXPECT_TRUE(focus::isOrInside(forward.value(0), screen->typeChoice())) << focus::describe(forward);
        EXPECT_TRUE(std::any_of(forward.begin(), forward.end(),
                                [&](QWidget *w) { return focus::isOrInside(w, screen->hostField()); }));
        // The Shift+Tab walk, reversed, must also follow reading order.
        QList<QWidget *> back = focus::distinctInside(focus::tabWalk(h.window.get(), 12, true), form->widget());
        std::reverse(back.begin(), back.end());
        EXPECT_TRUE(focus::inReadingOrder(back, form->widget())) << focus::describe(back);
    }
}

namespace {

// Tabs through the whole form and back to its first stop, and fails at each
// stop whose control does not lie wholly inside the form's view.
QList<QWidget *> tabThroughForm(AgentsHarness &h, QScrollArea *form, int steps) {
    // Each press is followed by a check that the focused control lies wholly inside the viewport.
    // Stops outside the form are recorded but not checked.
    QList<QWidget *> order;
    for (int i = 0; i < steps; ++i) {
        user::key(h.window.get(), Qt::Key_Tab);
        QWidget *now = focus::current();
        order.append(now);
        if (now && form->widget()->isAncestorOf(now)) {
            const QRect shown(now->mapTo(form->viewport(), QPoint(0, 0)), now->size());
            EXPECT_TRUE(form->viewport()->rect().contains(shown)) << focus::describe({now});
        }
    }
    // Repeated stops collapse, leaving the form's controls in the order they were first reached.
    return focus::distinctInside(order, form->widget());
}

// Where each control of the forward cards stands in the walk; -1 when the
// walk never reached it.
QList<qsizetype> cardStops(const QList<QWidget *> &walk, PortForwardEditor *editor) {
    // Seven controls per card, in order, card after card. The result is sorted only when Tab reads
    // the cards top to bottom.
    QList<qsizetype> at;
    for (PortForwardRowCard *row : editor->rows()) {
        for (QWidget *control : QList<QWidget *>{row->directionChoice(), row->removeButton(),
                                                 row->listenPortField(), row->targetHostField(),
                                                 row->targetPortField(), row->enabledSwitch(), row->bindToggle()}) {
            const auto found = std::find_if(walk.begin(), walk.end(),
                                             [&](QWidget *w) { return focus::isOrInside(w, control); });
            // -1 marks a control that the walk never reached.
            at.append(found == walk.end() ? -1 : found - walk.begin());
        }
    }
    return at;
}

} // namespace

// Forward cards that come with a loaded agent, and cards added with the
// button, are read by Tab where they stand: after the fields above them and
// before everything below, each control scrolled into view as it is reached.
TEST(AgentDetailScreen, TabReadsTheForwardCardsWhereTheyStand) {
    for (const bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "loaded with the agent" : "added with the button");
        AgentsHarness h;
        QString location = QStringLiteral("/agents/new");
        if (loaded) {
            Agent agent = AgentsHarness::agent(QStringLiteral("Box"));
            // Two forwards, one local and one remote, give two cards when the agent loads.
            agent.portForwards = QStringLiteral("L 8080:localhost:80\nR 9090:localhost:90");
            location = QStringLiteral("/agents/%1").arg(h.insert(agent));
        }
        auto *screen = h.open<AgentDetailScreen>(location);
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(user::showWindow(h.window.get()));
        auto *editor = screen->findChild<PortForwardEditor *>(QStringLiteral("portForwardEditor"));
        ASSERT_NE(editor, nullptr);
        auto *form = screen->findChild<QScrollArea *>(QStringLiteral("qaAgentFormList"));
        ASSERT_NE(form, nullptr);
        if (loaded) {
            // Loaded cards appear asynchronously, while added cards appear at once.
            ASSERT_TRUE(runUntil([&] { return editor->rows().size() == 2; }));
        } else {
            for (int i = 0; i < 2; ++i) {
                // The add button is scrolled into view before each click, because the first card
                // can push it down.
                scrollTo(screen, editor->addButton());
                user::click(editor->addButton());
            }
            ASSERT_EQ(editor->rows().size(), 2);
        }
        ASSERT_TRUE(runUntil([&] { return !screen->findChildren<PortForwardRowCard *>().isEmpty(); }));
        // The walk starts from the name field, the first field of the form.
        scrollTo(screen, screen->nameField());
        user::click(screen->nameField()->editor());

        // Sixty presses are enough to pass through the whole form, including both cards.
        const QList<QWidget *> walk = tabThroughForm(h, form, 60);
        EXPECT_TRUE(focus::inReadingOrder(walk, form->widget())) << focus::describe(walk);
        const QList<qsizetype> stops = cardStops(walk, editor);
        EXPECT_FALSE(stops.contains(-1)) << focus::describe(walk);
        EXPECT_TRUE(std::is_sorted(stops.begin(), stops.end())) << focus::describe(walk);
        // The button under the cards comes right after them.
        const auto add = std::find(walk.begin(), walk.end(), editor->addButton());
        ASSERT_NE(add, walk.end()) << focus::describe(walk);
        // The add button is the very next stop after the last control of the last card.
        EXPECT_EQ(add - walk.begin(), stops.last() + 1) << focus::describe(walk);
    }
}
