#include "core/services/secure_storage_service.h"
#include "features/agents/agent_form_model.h"
#include "features/agents/agents_model.h"
#include "features/agents/port_forward_rows_model.h"
#include "features/agents/port_forwards_model.h"
#include "lib/platform/file_picker.h"
#include "shared/l10n_scope.h"

#include "support/sshd_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace agent_form;

namespace {

PortForward local(int bind, const QString &host, int target, const QString &address = {}, bool enabled = true) {
    return PortForward(PortForwardDirection::local, address, bind, host, target, enabled);
}

Agent agentNamed(qint64 id, const QString &name, const QString &type = QStringLiteral("custom")) {
    Agent agent;
    agent.id = id;
    agent.name = name;
    agent.agentType = type;
    agent.host = QStringLiteral("h%1").arg(id);
    agent.username = QStringLiteral("u");
    return agent;
}

QStringList names(const QList<Agent> &agents) {
    QStringList list;
    for (const Agent &agent : agents) {
        list.append(agent.name);
    }
    return list;
}

} // namespace

TEST(AgentFormModel, SessionNameLocaleTagAndDefaultTools) {
    const QList<std::pair<QString, QString>> slugs = {
        {QStringLiteral("My Agent #1"), QStringLiteral("my_agent_1")},
        {QStringLiteral("--"), QString()},
        {QStringLiteral("  Ümlaut  Box "), QStringLiteral("mlaut_box")},
        {QStringLiteral("a__b"), QStringLiteral("a_b")},
    };
    for (const auto &[name, slug] : slugs) {
        EXPECT_EQ(sessionNameFor(name), slug) << name.toStdString();
    }
    EXPECT_EQ(systemLocaleTag(QStringLiteral("und"), QStringLiteral("US")), QStringLiteral("en_US"));
    EXPECT_EQ(systemLocaleTag(QString(), QString()), QStringLiteral("en_US"));
    EXPECT_EQ(systemLocaleTag(QStringLiteral("de"), QStringLiteral("DE")), QStringLiteral("de_DE"));
    EXPECT_EQ(systemLocaleTag(QStringLiteral("fr"), QString()), QStringLiteral("fr"));

    EXPECT_EQ(agentTypes().size(), 7);
    EXPECT_EQ(defaultToolFor(u"claude-code"), QStringLiteral("claude"));
    EXPECT_EQ(defaultToolFor(u"openai-codex"), QStringLiteral("codex"));
    EXPECT_EQ(defaultToolFor(u"custom"), std::nullopt);
    EXPECT_EQ(readWholeNumber(u" 70000 "), 70000);
    EXPECT_EQ(readWholeNumber(u"99999999999"), std::nullopt); // beyond int: not a number
    EXPECT_EQ(readWholeNumber(u"-1"), std::nullopt);
}

// What a paste into a host field does, side by side with what was there.
TEST(AgentFormModel, PasteTable) {
    const PortForward existing = local(8080, QStringLiteral("localhost"), 80);
    struct Case {
        QString text;
        QList<PortForward> before;
        bool applies;
        PasteSide side;
        int added;
        bool notify;
    };
    const QString full = QStringLiteral("ssh -p 2222 -L 8080:localhost:80 deploy@192.0.2.10");
    const QList<Case> cases = {
        {full, {}, true, {QStringLiteral("192.0.2.10"), QStringLiteral("2222"), QStringLiteral("deploy")}, 1, true},
        // The same paste again adds no forward; the notice has no forwards part.
        {full, {existing}, true, {QStringLiteral("192.0.2.10"), QStringLiteral("2222"), QStringLiteral("deploy")}, 0,
         true},
        {QStringLiteral("192.0.2.10"), {}, false, {}, 0, false},
        {QStringLiteral("  "), {}, false, {}, 0, false},
        {QStringLiteral("deploy@192.0.2.10"), {}, true, {QStringLiteral("192.0.2.10"), QStringLiteral("22"),
                                                         QStringLiteral("deploy")}, 0, true},
        // A host behind a command word: the host alone, silently.
        {QStringLiteral("ssh 192.0.2.10"), {}, true, {QStringLiteral("192.0.2.10"), QStringLiteral("22"), QString()},
         0, false},
    };
    for (const Case &c : cases) {
        const auto result = applyPaste({c.text, QStringLiteral("22"), QString()}, c.before);
        ASSERT_EQ(result.has_value(), c.applies) << c.text.toStdString();
        if (!result) {
            continue;
        }
        EXPECT_EQ(result->side.host, c.side.host) << c.text.toStdString();
        EXPECT_EQ(result->side.port, c.side.port) << c.text.toStdString();
        EXPECT_EQ(result->side.username, c.side.username) << c.text.toStdString();
        EXPECT_EQ(result->addedForwards, c.added) << c.text.toStdString();
        EXPECT_EQ(result->forwards.size(), c.before.size() + c.added) << c.text.toStdString();
        EXPECT_EQ(result->notify, c.notify) << c.text.toStdString();
    }
    EXPECT_EQ(pasteNotice(1), l10n().agentPasteApplied() + QStringLiteral(" \u00b7 ") + l10n().agentPasteForwardsAdded(1));
    EXPECT_EQ(pasteNotice(0), l10n().agentPasteApplied());
    EXPECT_TRUE(isPasteGrowth(u"", u"ab"));
    EXPECT_FALSE(isPasteGrowth(u"a", u"ab"));
}

// The alternate destination as a save stores it.
TEST(AgentFormModel, AlternateFieldsTable) {
    struct Case {
        QString altHost, altPort, altUser;
        std::optional<QString> host;
        int port;
        std::optional<QString> user;
    };
    const QList<Case> cases = {
        {QString(), QStringLiteral("abc"), QStringLiteral("ghost"), std::nullopt, 22, std::nullopt},
        {QStringLiteral("  "), QStringLiteral("70000"), QStringLiteral("ghost"), std::nullopt, 22, std::nullopt},
        {QString(), QStringLiteral(" 2200 "), QString(), std::nullopt, 2200, std::nullopt},
        {QStringLiteral(" alt "), QStringLiteral(" 2222 "), QStringLiteral(" bob "), QStringLiteral("alt"), 2222,
         QStringLiteral("bob")},
        {QStringLiteral("alt"), QStringLiteral("22"), QStringLiteral("  "), QStringLiteral("alt"), 22, std::nullopt},
    };
    for (const Case &c : cases) {
        FormValues form;
        form.name = QStringLiteral(" n ");
        form.host = QStringLiteral(" h ");
        form.port = QStringLiteral(" 2222 ");
        form.username = QStringLiteral("u");
        form.altHost = c.altHost;
        form.altPort = c.altPort;
        form.altUsername = c.altUser;
        form.screenName = QStringLiteral("  ");
        form.envVars = QStringLiteral("\n A=1 \n");
        const Agent agent = buildAgent(form, std::nullopt, Timestamp::now());
        EXPECT_EQ(agent.altHost, c.host) << c.altHost.toStdString();
        EXPECT_EQ(agent.altPort, c.port) << c.altPort.toStdString();
        EXPECT_EQ(agent.altUsername, c.user) << c.altUser.toStdString();
        EXPECT_EQ(agent.port, 2222);
        EXPECT_EQ(agent.name, QStringLiteral("n"));
        EXPECT_EQ(agent.screenName, std::nullopt);
        EXPECT_EQ(agent.envVars, QStringLiteral("A=1"));
        EXPECT_EQ(agent.portForwards, std::nullopt);
    }
}

TEST(AgentFormModel, CredentialsSavedAndLoaded) {
    const QString key = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----");
    struct Case {
        CredentialChoice choice;
        StoredCredentials stored;
    };
    const QList<Case> cases = {
        {{false, QStringLiteral("rsa"), QString(), std::nullopt, QStringLiteral("pw ")}, {QString(), QStringLiteral("pw ")}},
        {{false, QStringLiteral("rsa"), QString(), key, QString()}, {QString(), QString()}},
        {{true, QStringLiteral("ecdsa"), QString(), std::nullopt, QStringLiteral("pw")},
         {SecureStorageService::deviceEcdsaKeyMarker, QString()}},
        {{true, QStringLiteral("rsa"), QStringLiteral("\n\n") + key + QStringLiteral("\n\n"), std::nullopt, QString()},
         {key, QString()}},
        {{true, QStringLiteral("rsa"), QStringLiteral("  "), key, QString()}, {key, QString()}},
        {{true, QStringLiteral("rsa"), QString(), std::nullopt, QString()},
         {SecureStorageService::deviceRsaKeyMarker, QString()}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(credentialsToSave(c.choice), c.stored);
    }
    // Loading: a stored key wins over a password and is held, never put in a field.
    CredentialChoice both = choiceFromStored(key, QStringLiteral("pw"));
    EXPECT_TRUE(both.useKey);
    EXPECT_EQ(both.heldKey, key);
    EXPECT_TRUE(both.keyField.isEmpty());
    EXPECT_TRUE(both.password.isEmpty());
    CredentialChoice marker = choiceFromStored(SecureStorageService::deviceEcdsaKeyMarker, QString());
    EXPECT_TRUE(marker.useKey);
    EXPECT_EQ(marker.keyFormat, QStringLiteral("ecdsa"));
    EXPECT_FALSE(marker.heldKey);
    CredentialChoice password = choiceFromStored(QString(), QStringLiteral("pw"));
    EXPECT_FALSE(password.useKey);
    EXPECT_EQ(password.password, QStringLiteral("pw"));
    CredentialChoice none = choiceFromStored(std::nullopt, std::nullopt);
    EXPECT_FALSE(none.useKey);
    EXPECT_TRUE(none.password.isEmpty());
}

// A key file is taken only when it is a small regular UTF-8 file that reads
// as a private key without a passphrase; otherwise a notice says why.
TEST(AgentFormModel, KeyImportTable) {
    QTemporaryDir dir;
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const auto ed25519 = SshdFixture::generateKeyPair(dir.path(), QStringLiteral("ed"), SshdFixture::KeyType::Ed25519);
    const auto rsaPem = SshdFixture::generateKeyPair(dir.path(), QStringLiteral("rsa"), SshdFixture::KeyType::Rsa,
                                                     SshdFixture::KeyFormat::Pem);
    const auto encrypted = SshdFixture::generateKeyPair(dir.path(), QStringLiteral("enc"),
                                                        SshdFixture::KeyType::Ed25519, SshdFixture::KeyFormat::OpenSsh,
                                                        "secret phrase");
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString tooLarge = write(QStringLiteral("big"), QByteArray(kKeyFileLimit + 1, 'a'));
    const QString pub = write(QStringLiteral("ed.pub"), ed25519.publicKey);
    const QString latin1 = write(QStringLiteral("latin1"), QByteArray("-----BEGIN \xE9 KEY-----\n"));

    enum class Expect { taken, notice };
    struct Case {
        QString path;
        Expect expect;
        QString notice;
    };
    const QList<Case> cases = {
        {QStringLiteral("/dev/zero"), Expect::notice, QStringLiteral("cannot be read")},
        {fifo, Expect::notice, QStringLiteral("cannot be read")},
        {tooLarge, Expect::notice, QStringLiteral("larger than 64 KiB")},
        {pub, Expect::notice, QStringLiteral("does not hold a private key")},
        {latin1, Expect::notice, QStringLiteral("not UTF-8")},
        {encrypted.privateKeyPath, Expect::notice, QStringLiteral("passphrase")},
        {rsaPem.privateKeyPath, Expect::taken, {}},
        {ed25519.privateKeyPath, Expect::taken, {}},
    };
    for (const Case &c : cases) {
        const ImportResult result = importKeyFile(readPickedFile(c.path, kKeyFileLimit));
        if (c.expect == Expect::taken) {
            ASSERT_TRUE(result.key.has_value()) << c.path.toStdString() << " " << result.notice.toStdString();
            EXPECT_TRUE(result.notice.isEmpty());
        } else {
            EXPECT_FALSE(result.key.has_value()) << c.path.toStdString();
            EXPECT_TRUE(result.notice.contains(c.notice)) << c.path.toStdString() << ": " << result.notice.toStdString();
        }
    }
    // A cancelled pick says nothing.
    const ImportResult cancelled = importKeyFile(PickedFile{});
    EXPECT_FALSE(cancelled.key);
    EXPECT_TRUE(cancelled.notice.isEmpty());
}

// The import's notices and the held key's line come from the catalogue, in
// every language.
TEST(AgentFormModel, KeyImportTextsAreInTheInterfaceLanguage) {
    QTemporaryDir dir;
    const auto ed25519 = SshdFixture::generateKeyPair(dir.path(), QStringLiteral("ed"), SshdFixture::KeyType::Ed25519);
    const auto encrypted = SshdFixture::generateKeyPair(dir.path(), QStringLiteral("enc"),
                                                        SshdFixture::KeyType::Ed25519, SshdFixture::KeyFormat::OpenSsh,
                                                        "secret phrase");
    QFile latin1(dir.filePath(QStringLiteral("latin1")));
    ASSERT_TRUE(latin1.open(QIODevice::WriteOnly));
    latin1.write("-----BEGIN \xE9 KEY-----\n");
    latin1.close();
    QFile publicKey(dir.filePath(QStringLiteral("ed.pub")));
    ASSERT_TRUE(publicKey.open(QIODevice::WriteOnly));
    publicKey.write(ed25519.publicKey);
    publicKey.close();
    const QString english = QStringLiteral("Private key: ");
    for (const LocaleTag &locale : AppL10n::supportedLocales()) {
        SCOPED_TRACE(locale.toString().toStdString());
        L10nScope::instance().setLocale(locale);
        const bool isEnglish = locale.language() == u"en";
        const struct {
            QString path;
            QString notice;
        } notices[] = {
            {QStringLiteral("/dev/zero"), l10n().sshImportUnreadable()},
            {latin1.fileName(), l10n().sshImportNotUtf8()},
            {encrypted.privateKeyPath, l10n().sshImportNeedsPassphrase()},
            {publicKey.fileName(), l10n().sshImportNoPrivateKey()},
        };
        for (const auto &c : notices) {
            EXPECT_EQ(importKeyFile(readPickedFile(c.path, kKeyFileLimit)).notice, c.notice) << c.path.toStdString();
        }
        EXPECT_EQ(importKeyFile(PickedFile{PickedFile::Outcome::tooLarge, {}, {}}).notice, l10n().sshImportTooLarge());
        const QString held = heldKeyDescription(QString::fromUtf8(ed25519.privateKey));
        EXPECT_TRUE(held.contains(QStringLiteral("ssh-ed25519 SHA256:"))) << held.toStdString();
        EXPECT_EQ(held.startsWith(english), isEnglish) << held.toStdString();
        EXPECT_EQ(heldKeyDescription(QString::fromUtf8(encrypted.privateKey)), l10n().sshHeldKeyNeedsPassphrase());
        EXPECT_EQ(heldKeyDescription(QStringLiteral("not a key")), l10n().sshHeldKeyUnreadable());
        EXPECT_EQ(l10n().sshHeldKeyUnreadable().startsWith(english), isEnglish);
    }
    L10nScope::instance().setLocale(LocaleTag(u"en"));
}

// A row's rule must read back from its stored line; where it cannot, the
// field that keeps it from doing so carries the message.
TEST(ForwardRowsModel, ValidationAndRoundTripTable) {
    struct Case {
        forward_rows::RowTexts texts;
        bool listen, host, target, bind;
    };
    const QString invalid = l10n().validatorInvalid();
    const QList<Case> cases = {
        {{QStringLiteral("8080"), QStringLiteral("localhost"), QStringLiteral("80"), QString(), false}, false, false,
         false, false},
        {{QStringLiteral("0"), QStringLiteral("localhost"), QStringLiteral("80"), QString(), false}, true, false, false,
         false},
        {{QStringLiteral("123456"), QStringLiteral("localhost"), QStringLiteral("80"), QString(), false}, true, false,
         false, false},
        {{QStringLiteral("8080"), QStringLiteral("  "), QStringLiteral("80"), QString(), false}, false, true, false,
         false},
        {{QStringLiteral("8080"), QStringLiteral("db:5432"), QStringLiteral("80"), QString(), false}, false, true,
         false, false},
        {{QStringLiteral("8080"), QStringLiteral("localhost"), QStringLiteral("80"), QStringLiteral("::1"), true},
         false, false, false, true},
        {{QStringLiteral("8080"), QStringLiteral("localhost"), QStringLiteral("80"), QStringLiteral("0.0.0.0"), true},
         false, false, false, false},
    };
    for (const Case &c : cases) {
        const auto errors = forward_rows::validate(c.texts, PortForwardDirection::local, true);
        const std::string what = (c.texts.listenPort + u' ' + c.texts.targetHost + u' ' + c.texts.bindAddress).toStdString();
        EXPECT_EQ(errors.listenPort.has_value(), c.listen) << what;
        EXPECT_EQ(errors.targetHost.has_value(), c.host) << what;
        EXPECT_EQ(errors.targetPort.has_value(), c.target) << what;
        EXPECT_EQ(errors.bindAddress.has_value(), c.bind) << what;
        if (!errors.ok()) {
            continue;
        }
        // What passes reads back from its line unchanged.
        const PortForward rule = forward_rows::emitted(forward_rows::defaultForward(), c.texts);
        EXPECT_EQ(PortForward::parse(rule.format()), rule) << what;
    }
    // Texts that do not read keep the rule's values; the bind address is taken trimmed.
    const PortForward current = local(8080, QStringLiteral("web"), 80, QStringLiteral("10.0.0.1"));
    const PortForward next = forward_rows::emitted(
        current, {QStringLiteral("99999999999"), QStringLiteral(" "), QStringLiteral("70000"), QStringLiteral(" a "), true});
    EXPECT_EQ(next, local(8080, QStringLiteral("web"), 70000, QStringLiteral("a")));
}

TEST(AgentsListModel, SortTableAndDrops) {
    const QList<Agent> agents = {agentNamed(1, QStringLiteral("beta"), QStringLiteral("pi")),
                                 agentNamed(2, QStringLiteral("Alpha"), QStringLiteral("claude-code")),
                                 agentNamed(3, QStringLiteral("alpha2"), QStringLiteral("aider")),
                                 agentNamed(4, QStringLiteral("zed"), QStringLiteral("aider"))};
    struct Case {
        AgentSort sort;
        QStringList order;
    };
    const QList<Case> cases = {
        {AgentSort::custom, {"beta", "Alpha", "alpha2", "zed"}},
        {AgentSort::nameAsc, {"Alpha", "alpha2", "beta", "zed"}},
        {AgentSort::nameDesc, {"zed", "beta", "alpha2", "Alpha"}},
        {AgentSort::typeAsc, {"alpha2", "zed", "Alpha", "beta"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(names(agents_list::sorted(agents, c.sort)), c.order) << agentSortName(c.sort).toStdString();
    }
    const QList<Agent> three = agents.mid(0, 3);
    EXPECT_EQ(names(agents_list::moved(three, 0, 3)), (QStringList{"Alpha", "alpha2", "beta"}));
    EXPECT_EQ(names(agents_list::moved(three, 2, 0)), (QStringList{"alpha2", "beta", "Alpha"}));
    EXPECT_EQ(names(agents_list::moved(three, 1, 1)), names(three));
    EXPECT_EQ(names(agents_list::moved(three, 5, 0)), names(three));
    EXPECT_EQ(agents_list::cardSubtitle(agents[1]), QStringLiteral("claude \u00b7 u@h2"));
}

TEST(ForwardsOverviewModel, GroupsConflictsAndFirstEqualStatus) {
    Agent a = agentNamed(1, QStringLiteral("A"));
    a.host = QStringLiteral("shared");
    a.portForwards = QStringLiteral("L 8080:localhost:80\nL 8080:localhost:80\nnot a rule\nR 9000:localhost:22\n#L 80:x:80");
    Agent b = agentNamed(2, QStringLiteral("B"));
    b.portForwards = QStringLiteral("L 8080:localhost:80\nL 443:localhost:443");
    Agent none = agentNamed(3, QStringLiteral("none"));
    none.portForwards = QStringLiteral("garbage");
    ForwardStatus active{1, QStringLiteral("A"), QStringLiteral("a"), local(8080, QStringLiteral("localhost"), 80),
                         ForwardState::active};
    ForwardStatus second = active;
    second.state = ForwardState::failed;
    second.error = QStringLiteral("boom");
    const auto overview = forwards_overview::build({a, b, none}, {active, second});
    ASSERT_EQ(overview.groups.size(), 2);
    EXPECT_EQ(overview.groups[0].agent.name, QStringLiteral("A"));
    ASSERT_EQ(overview.groups[0].rows.size(), 4);
    // Both equal rows show the first equal status.
    EXPECT_EQ(overview.groups[0].rows[0].status->state, ForwardState::active);
    EXPECT_EQ(overview.groups[0].rows[1].status->state, ForwardState::active);
    EXPECT_FALSE(overview.groups[0].rows[2].status);
    // Disabled rules never conflict; the duplicate shows on the second row only.
    EXPECT_TRUE(overview.groups[0].rows[3].conflicts.isEmpty());
    bool sameAgentOnSecond = false;
    for (const auto &conflict : overview.groups[0].rows[1].conflicts) {
        sameAgentOnSecond |= conflict.kind == ForwardConflictKind::duplicateWithinAgent;
    }
    EXPECT_TRUE(sameAgentOnSecond);
    for (const auto &conflict : overview.groups[0].rows[0].conflicts) {
        EXPECT_NE(conflict.kind, ForwardConflictKind::duplicateWithinAgent);
    }
    EXPECT_EQ(overview.conflictCount, int(findAllConflicts({a, b, none}).size()));
    EXPECT_GE(overview.conflictCount, 4); // across agents both ways, same agent, port 443
}
