/*
 * Holds the agent editor's form logic as free functions that work on values rather than widgets:
 * the fixed list of agent types with their default tools, session-name slugs, locale tags, number
 * and port checks, folding a pasted connection string into host fields, and converting between
 * FormValues and Agent records. Credentials travel beside the record: choiceFromStored turns what
 * storage holds into a CredentialChoice, and credentialsToSave turns a choice back into a key and
 * password pair. Device key markers stand in the key slot in place of key text, and importKeyFile
 * checks a picked file before its text becomes a held key.
 */
#include "features/agents/agent_form_model.h"

#include "core/models/connection_string.h"
#include "core/models/text_rules.h"
#include "core/services/secure_storage_service.h"
#include "lib/ssh/ssh_keys.h"
#include "shared/l10n_scope.h"

#include <QLocale>
#include <QStringDecoder>

#include <limits>

namespace agent_form {

const QList<AgentTypeOption> &agentTypes() {
    // Built once on first call. The third column is the default tool, and "custom" has none, so
    // choosing it suggests no tool.
    static const QList<AgentTypeOption> types = {
        {QStringLiteral("claude-code"), QStringLiteral("claude"), QStringLiteral("claude")},
        {QStringLiteral("aider"), QStringLiteral("aider"), QStringLiteral("aider")},
        {QStringLiteral("openai-codex"), QStringLiteral("codex"), QStringLiteral("codex")},
        {QStringLiteral("opencode"), QStringLiteral("opencode"), QStringLiteral("opencode")},
        {QStringLiteral("pi"), QStringLiteral("pi"), QStringLiteral("pi")},
        {QStringLiteral("cline"), QStringLiteral("cline"), QStringLiteral("cline")},
        {QStringLiteral("custom"), QStringLiteral("custom"), std::nullopt},
    };
    return types;
}

// An unknown type also yields nullopt, so callers cannot tell it apart from "custom".
std::optional<QString> defaultToolFor(QStringView type) {
    for (const AgentTypeOption &option : agentTypes()) {
        if (option.value == type) {
            return option.defaultTool;
        }
    }
    return std::nullopt;
}

// Lowercases, then keeps only ASCII letters and digits, turning each run of other characters
// between kept ones into a single underscore; leading and trailing runs add nothing. Example: "
// My Agent #2 " gives "my_agent_2". A name with no a-z or 0-9 yields an empty string.
QString sessionNameFor(QStringView name) {
    const QString lower = name.toString().toLower().trimmed();
    QString slug;
    bool gap = false;
    for (QChar c : lower) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            if (gap && !slug.isEmpty()) {
                slug += u'_';
            }
            gap = false;
            slug += c;
        } else {
            gap = true;
        }
    }
    return slug;
}

// An empty or "und" language falls back to en_US, and the country is joined only when present, so
// ("de", "") gives "de" and ("pt", "BR") gives "pt_BR".
QString systemLocaleTag(const QString &language, const QString &country) {
    if (language.isEmpty() || language == u"und") {
        return QStringLiteral("en_US");
    }
    if (!country.isEmpty()) {
        return language + u'_' + country;
    }
    return language;
}

QString systemLocaleTag() {
    const QLocale locale = QLocale::system();
    QString language;
    QString country;
    // The C locale and AnyLanguage leave the language empty so that the en_US fallback applies.
    if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage) {
        language = QLocale::languageToCode(locale.language());
        if (locale.territory() != QLocale::AnyTerritory) {
            country = QLocale::territoryToCode(locale.territory());
        }
    }
    return systemLocaleTag(language, country);
}

// After trimming, only ASCII digits are accepted; a sign, an inner space or a decimal point
// rejects the whole text.
std::optional<int> readWholeNumber(QStringView text) {
    const QString digits = trimText(text);
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
        // Checking after every digit keeps the running value within qint64, since it can be at
        // most the int maximum times ten plus nine. Example: "2147483648" is rejected at its last
        // digit.
        if (value > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
    }
    return int(value);
}

std::optional<QString> validateRequired(const QString &text) {
    if (trimText(text).isEmpty()) {
        return l10n().validatorRequired();
    }
    return std::nullopt;
}

std::optional<QString> validatePort(const QString &text) {
    if (!parsePort(text)) {
        return l10n().validatorInvalid();
    }
    return std::nullopt;
}

// Counts a growth of two or more characters in one edit as a paste, since typing adds one;
// deleting gives a negative difference. Example: "" to "ab" counts, "ab" to "abc" does not.
bool isPasteGrowth(QStringView lastText, QStringView newText) { return newText.size() - lastText.size() >= 2; }

std::optional<PasteResult> applyPaste(const PasteSide &side, const QList<PortForward> &forwards) {
    const QString trimmed = trimText(side.host);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<ParsedConnection> parsed = ConnectionString::parse(trimmed);
    if (!parsed) {
        return std::nullopt;
    }
    // Nothing to apply when the text parses to exactly itself as a host with no extras.
    if (!parsed->hasExtras() && parsed->host == trimmed) {
        return std::nullopt;
    }
    PasteResult result;
    result.side = side;
    result.forwards = forwards;
    // Forwards already in the list are skipped and not counted, so pasting the same string twice
    // adds nothing the second time.
    for (const PortForward &forward : parsed->forwards) {
        if (!forwards.contains(forward)) {
            result.forwards.append(forward);
            ++result.addedForwards;
        }
    }
    // Parts missing from the pasted string keep the values the side already had.
    if (parsed->host) {
        result.side.host = *parsed->host;
    }
    if (parsed->port) {
        result.side.port = QString::number(*parsed->port);
    }
    if (parsed->username) {
        result.side.username = *parsed->username;
    }
    // A notice is asked for only when the parse reports extras; a result can still rewrite the
    // host fields without one.
    result.notify = parsed->hasExtras();
    return result;
}

QString pasteNotice(int addedForwards) {
    QString text = l10n().agentPasteApplied();
    // The forwards count is appended only when at least one was added.
    if (addedForwards >= 1) {
        text += QStringLiteral(" \u00b7 ") + l10n().agentPasteForwardsAdded(addedForwards);
    }
    return text;
}

namespace {

std::optional<QString> trimmedOrAbsent(const QString &text) {
    QString trimmed = trimText(text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

} // namespace

// A port field that parsePort rejects, blank or not, is stored as 22. The alternate username is
// kept only when an alternate host is set, while the alternate port is stored either way.
Agent buildAgent(const FormValues &form, std::optional<qint64> id, const Timestamp &createdAt) {
    Agent agent;
    agent.id = id;
    agent.name = trimText(form.name);
    agent.agentType = form.agentType;
    agent.host = trimText(form.host);
    agent.port = parsePort(form.port).value_or(22);
    agent.username = trimText(form.username);
    agent.altHost = trimmedOrAbsent(form.altHost);
    agent.altPort = parsePort(form.altPort).value_or(22);
    agent.altUsername = agent.altHost ? trimmedOrAbsent(form.altUsername) : std::nullopt;
    agent.sessionManager = form.sessionManager;
    agent.legacyScreenColorFix = form.legacyScreenColorFix;
    agent.screenName = trimmedOrAbsent(form.screenName);
    agent.tool = trimmedOrAbsent(form.tool);
    agent.envVars = trimmedOrAbsent(form.envVars);
    agent.startScript = trimmedOrAbsent(form.startScript);
    agent.endScript = trimmedOrAbsent(form.endScript);
    agent.portForwards = PortForward::formatList(form.forwards);
    agent.createdAt = createdAt;
    return agent;
}

// Carries only the id, name, type, primary connection, alternate host and creation time; every
// other field keeps its Agent default.
Agent draftAgent(const FormValues &form, std::optional<qint64> id, const Timestamp &createdAt) {
    Agent agent;
    agent.id = id;
    agent.name = trimText(form.name);
    agent.agentType = form.agentType;
    agent.host = trimText(form.host);
    agent.port = parsePort(form.port).value_or(22);
    agent.username = trimText(form.username);
    agent.altHost = trimmedOrAbsent(form.altHost);
    agent.createdAt = createdAt;
    return agent;
}

// The reverse of buildAgent: absent optionals become empty text and ports become decimal strings.
FormValues formFromAgent(const Agent &agent) {
    FormValues form;
    form.name = agent.name;
    form.agentType = agent.agentType;
    form.host = agent.host;
    form.port = QString::number(agent.port);
    form.username = agent.username;
    form.altHost = agent.altHost.value_or(QString());
    form.altPort = QString::number(agent.altPort);
    form.altUsername = agent.altUsername.value_or(QString());
    form.sessionManager = agent.sessionManager;
    form.legacyScreenColorFix = agent.legacyScreenColorFix;
    form.screenName = agent.screenName.value_or(QString());
    form.tool = agent.tool.value_or(QString());
    form.forwards = PortForward::parseList(agent.portForwards);
    form.envVars = agent.envVars.value_or(QString());
    form.startScript = agent.startScript.value_or(QString());
    form.endScript = agent.endScript.value_or(QString());
    return form;
}

// Password mode stores an empty key. Key mode prefers real key text; with none, it stores a device
// marker, and any format other than "ecdsa" picks the RSA marker.
StoredCredentials credentialsToSave(const CredentialChoice &choice) {
    if (!choice.useKey) {
        return {QString(), choice.password};
    }
    if (const auto key = chosenKeyText(choice)) {
        return {*key, QString()};
    }
    return {choice.keyFormat == u"ecdsa" ? SecureStorageService::deviceEcdsaKeyMarker
                                         : SecureStorageService::deviceRsaKeyMarker,
            QString()};
}

// Empty strings count as absent, and a stored key wins over a stored password. A marker sets only
// the format, while other key text becomes the held key.
CredentialChoice choiceFromStored(const std::optional<QString> &privateKey, const std::optional<QString> &password) {
    CredentialChoice choice;
    if (privateKey && !privateKey->isEmpty()) {
        choice.useKey = true;
        if (*privateKey == SecureStorageService::deviceRsaKeyMarker) {
            choice.keyFormat = QStringLiteral("rsa");
        } else if (*privateKey == SecureStorageService::deviceEcdsaKeyMarker) {
            choice.keyFormat = QStringLiteral("ecdsa");
        } else {
            choice.heldKey = *privateKey;
        }
    } else if (password && !password->isEmpty()) {
        choice.password = *password;
    }
    return choice;
}

// Text in the key field wins over the held key; the held key is returned untrimmed.
std::optional<QString> chosenKeyText(const CredentialChoice &choice) {
    const QString pasted = choice.keyField.trimmed();
    if (!pasted.isEmpty()) {
        return pasted;
    }
    if (choice.heldKey && !choice.heldKey->trimmed().isEmpty()) {
        return choice.heldKey;
    }
    return std::nullopt;
}

QString heldKeyDescription(const QString &keyText) {
    // The key is read from its UTF-8 bytes, and every failure other than a missing passphrase is
    // reported as unreadable.
    const PrivateKeyInfo info = readPrivateKeyInfo(keyText.toUtf8());
    if (info.ok()) {
        return l10n().sshHeldKeyDescription(info.type, info.fingerprint);
    }
    if (info.problem == PrivateKeyInfo::Problem::needsPassphrase) {
        return l10n().sshHeldKeyNeedsPassphrase();
    }
    return l10n().sshHeldKeyUnreadable();
}

ImportResult importKeyFile(const PickedFile &file) {
    switch (file.outcome) {
    // Cancelling gives a default result, carrying no error message text.
    case PickedFile::Outcome::cancelled:
        return {};
    case PickedFile::Outcome::tooLarge:
        return {std::nullopt, l10n().sshImportTooLarge()};
    case PickedFile::Outcome::unreadable:
        return {std::nullopt, l10n().sshImportUnreadable()};
    case PickedFile::Outcome::picked:
        break;
    }
    // Stateless decoding makes hasError reflect only this file, so bytes that are not UTF-8 are
    // refused before any key parsing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(file.contents);
    if (decoder.hasError()) {
        return {std::nullopt, l10n().sshImportNotUtf8()};
    }
    // The raw bytes are parsed, not the decoded text, and a passphrase-protected key gets its own
    // message instead of the general one.
    const PrivateKeyInfo info = readPrivateKeyInfo(file.contents);
    if (info.problem == PrivateKeyInfo::Problem::needsPassphrase) {
        return {std::nullopt, l10n().sshImportNeedsPassphrase()};
    }
    if (!info.ok()) {
        return {std::nullopt, l10n().sshImportNoPrivateKey()};
    }
    return {text.trimmed(), QString()};
}

} // namespace agent_form
